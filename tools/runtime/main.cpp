// morvane-runtime: loads a driver folder as SteamVR does, activates what the
// driver registers, runs frames and shows what SteamVR would see, live, then
// a summary.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "provider/provider_data.h"
#include "tools/cli/arguments.h"
#include "tools/companion/companion.h"
#include "tools/companion/interrupt.h"
#include "tools/companion/terminal.h"
#include "tools/runtime/live.h"
#include "tools/runtime/runtime.h"
#include "tools/setup/driver_folder.h"
#include "tools/setup/system_paths.h"

namespace {

using namespace morvane::standin;
namespace cli = morvane::cli;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The defaults named in this text, 90 frames per second and no time limit, repeat the initial
// values in Options, so a change to either has to be made in both.
constexpr const char* kUsage =
    "usage: morvane-runtime [FOLDER] [--seconds N] [--rate HZ] [--vibrate HAND:AMPLITUDE:SECONDS[:AT]]...\n"
    "  FOLDER           the driver folder to load (default: the one this program came with)\n"
    "  --seconds N      stop after N seconds and print the summary (default: at Ctrl-C)\n"
    "  --rate HZ        frames per second (default 90)\n"
    "  --vibrate left:0.8:0.5[:2]\n"
    "                   ask that hand to vibrate at that amplitude (above 0, at most 1) for that\n"
    "                   many seconds, AT seconds after the first frame (default 0); repeatable\n";

// What the command line settles. An empty `folder` stands for the driver folder this program came
// with, and an empty `seconds` for a run without a time limit.
struct Options {
    std::string folder;
    std::optional<double> seconds;
    double rate = 90.0;
    std::vector<Vibration> vibrations;
};

// Prints the reason and gives the exit code for a command line that is not accepted. It is 2, so a
// script can tell it from the 1 that main returns for a driver that fails.
int Refuse(const std::string& message) {
    std::fprintf(stderr, "morvane-runtime: %s\n", message.c_str());
    return 2;
}

// 0 to go on, -1 after --help, otherwise the exit code.
int ParseOptions(int argc, char** argv, Options& options) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Help is looked for before anything is parsed, so it is printed even when the other arguments
    // are wrong.
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return -1;
        }
    }
    try {
        const cli::ParsedArguments parsed = cli::ParseArguments(
            args, {{"--seconds", "N"}, {"--rate", "HZ"}, {"--vibrate", "HAND:AMPLITUDE:SECONDS[:AT]"}});
        // Thrown inside the try, so this refusal takes the same way out as the ones from the
        // parser: the catch below turns it into exit code 2.
        if (parsed.operands.size() > 1) {
            throw cli::UsageError("one driver folder only, got '" + parsed.operands[0] + "' and '" +
                                  parsed.operands[1] + "'");
        }
        if (!parsed.operands.empty()) {
            options.folder = parsed.operands[0];
        }
        for (const cli::ParsedOption& option : parsed.options) {
            if (option.name == "--seconds") {
                options.seconds = cli::ParseNumber("--seconds", option.value, {0.01, 86400.0});
            } else if (option.name == "--rate") {
                // The lower bound of 1 also keeps the frame period, 1 / rate, finite.
                options.rate = cli::ParseNumber("--rate", option.value, {1.0, 10000.0});
            } else {
                // Only three options are declared to the parser, so what is left here is
                // --vibrate. Each one adds an entry, while the other two overwrite their single
                // value.
                Vibration vibration;
                std::string error;
                if (!ParseVibration(option.value, vibration, error)) {
                    throw cli::UsageError(error);
                }
                options.vibrations.push_back(vibration);
            }
        }
    } catch (const cli::UsageError& refusal) {
        return Refuse(refusal.what());
    }
    return 0;
}

// The driver library a folder (or a library named directly) stands for.
bool DriverLibrary(const Options& options, std::string& library, std::string& error) {
    fs::path folder = fs::u8path(options.folder);
    if (folder.empty()) {
        folder = morvane::setup::InstalledDriverFolder(morvane::setup::ExecutablePath());
        if (folder.empty()) {
            error = "no driver folder beside this program; name one: morvane-runtime FOLDER";
            return false;
        }
    }
    // With an error code the file checks answer false for a path that cannot be looked at, rather
    // than throwing, so the user gets one of the messages below.
    std::error_code code;
    if (fs::is_regular_file(folder, code)) {
        // A library named directly is used as given: no manifest is read and the path is not made
        // absolute.
        library = folder.u8string();
        return true;
    }
    if (!fs::is_directory(folder, code)) {
        error = "'" + folder.u8string() + "' does not exist";
        return false;
    }
    const morvane::setup::Manifest manifest = morvane::setup::ReadManifest(folder);
    if (!manifest.ok) {
        error = "'" + folder.u8string() + "' is no driver folder: " + manifest.problem;
        return false;
    }
    // The library's place in the folder follows from the name in the manifest, not from the
    // folder's own name, so a renamed folder still loads.
    const fs::path binary = folder / morvane::setup::DriverBinary(manifest.name);
    if (!fs::is_regular_file(binary, code)) {
        error = "'" + folder.u8string() + "' has no " + morvane::setup::DriverBinary(manifest.name).u8string() +
                " for this system";
        return false;
    }
    library = fs::absolute(binary, code).lexically_normal().u8string();
    return true;
}

// Records the view takes from the host as they come, on the driver's
// threads; the frame loop takes them over. Only what the runtime's own
// bookkeeping needs stays in the recorder.
class Inbox {
public:
    // The answer goes back to the recorder: true keeps the record there. The three kinds kept are
    // read again later with Of: devices by View, components by Prepare and interface requests by
    // main at the end. The call runs under the recorder's lock, so nothing here may call the
    // recorder.
    bool Take(const Record& record) {
        if (std::holds_alternative<DeviceAdded>(record) || std::holds_alternative<ComponentCreated>(record) ||
            std::holds_alternative<InterfaceRequest>(record)) {
            return true;
        }
        if (std::holds_alternative<LogLine>(record) || std::holds_alternative<InputUpdate>(record) ||
            std::holds_alternative<PropertyWrite>(record) || std::holds_alternative<VendorEvent>(record)) {
            std::lock_guard<std::mutex> lock(mutex);
            records.push_back(record);
        }
        // Poses are counted and the last one kept by the recorder; host
        // calls and polls are not shown.
        return false;
    }

    // Hands over everything gathered so far, in order of arrival, and leaves the inbox empty, so
    // each record is handled once. The swap keeps the lock short: a driver thread that adds a
    // record does not wait while the frame loop works through the old ones.
    std::vector<Record> Drain() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Record> taken;
        taken.swap(records);
        return taken;
    }

private:
    std::mutex mutex;
    std::vector<Record> records;
};

// Prints lines that stay (the driver's log, new property writes) and the view
// below them: redrawn in place on a terminal, once a second otherwise.
class Screen {
public:
    explicit Screen(bool ansi) : terminal(ansi) {}

    // Only collects the line; it reaches the output with the next Show.
    void Line(const std::string& line) { pending += line + "\n"; }

    // On a terminal the view is redrawn when `view` is set; elsewhere it is
    // printed when `plainView` is set. Lines go out at once either way.
    void Show(const std::string* view, bool plainView) {
        std::string out;
        if (terminal) {
            if (!pending.empty() || view != nullptr) {
                // Moves the cursor up to the first line of the old view and clears from there
                // down. After a view with 12 line feeds it writes "up 12", a carriage return and
                // "erase to the end of the screen". The pending lines then take the old view's
                // place and the view is drawn below them, which makes them scroll up and stay.
                if (drawnLines > 0) {
                    out += "\x1b[" + std::to_string(drawnLines) + "A\r\x1b[J";
                }
                out += pending;
                // Without a new view the last one is drawn again, since making room for the
                // pending lines erased it.
                const std::string& shown = view != nullptr ? *view : lastView;
                out += shown;
                drawnLines = CountLines(shown);
                if (view != nullptr) {
                    lastView = *view;
                }
            }
        } else {
            out += pending;
            if (plainView && view != nullptr) {
                out += *view + "\n";
            }
        }
        pending.clear();
        if (!out.empty()) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            std::fflush(stdout);
        }
    }

private:
    static int CountLines(const std::string& text) {
        int lines = 0;
        for (const char c : text) {
            lines += c == '\n' ? 1 : 0;
        }
        return lines;
    }

    bool terminal;
    std::string pending;
    std::string lastView;
    int drawnLines = 0;
};

// Everything one run works on. The driver's threads reach the inbox through the recorder's
// observer, which is why it has a lock; the input table, the property log and the counters change
// only on the main thread and have none.
struct Session {
    Runtime runtime;
    Inbox inbox;
    InputTable inputs;
    PropertyLog properties;
    std::vector<Vibration> vibrations;
    std::size_t logLines = 0;
    bool quitRequested = false;
    std::optional<DisplayAnswers> display;
    std::unique_ptr<morvane::companion::Block> block;
    std::string blockProblem;
};

// Gives "device 1 ABC-L", or just "device 1" when the serial is empty.
std::string DeviceLabel(const Runtime& runtime, uint32_t index) {
    const std::string serial = runtime.Serial(index);
    return "device " + std::to_string(index) + (serial.empty() ? "" : " " + serial);
}

// Drops one line feed, as Screen::Line adds its own, and marks a text that came without one.
// "ready\n" becomes "ready"; "ready" becomes "ready  (no line feed)".
std::string LogText(std::string text) {
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    } else {
        text += "  (no line feed)";
    }
    return text;
}

// Sorts what has come in since the last call into the session's tables and the screen's lines. It
// runs after Init, after each frame and once more after the driver is unloaded, so the driver's
// last words are shown and counted too.
void TakeRecords(Session& session, Screen& screen) {
    for (const Record& record : session.inbox.Drain()) {
        if (const LogLine* line = std::get_if<LogLine>(&record)) {
            ++session.logLines;
            screen.Line("driver: " + LogText(line->text));
        } else if (const InputUpdate* update = std::get_if<InputUpdate>(&record)) {
            session.inputs.Update(*update);
        } else if (const PropertyWrite* write = std::get_if<PropertyWrite>(&record)) {
            // Add answers true only for a value new to that property and container, so repeated
            // writes print nothing. A new entry goes to the end of the list, which is why back()
            // is the one just written.
            if (session.properties.Add(*write)) {
                const std::optional<vr::TrackedDeviceIndex_t> index = FakeHost::IndexOf(write->container);
                screen.Line("property: " + (index ? DeviceLabel(session.runtime, *index) : std::string("no device")) +
                            " " + PropertyName(write->prop) + " = " + session.properties.Entries().back().value);
            }
        } else if (const VendorEvent* event = std::get_if<VendorEvent>(&record)) {
            if (event->type == vr::VREvent_DriverRequestedQuit) {
                // The flag is looked at before the next frame, so the frame that brought the
                // request is still finished and shown.
                session.quitRequested = true;
                screen.Line("event: " + DeviceLabel(session.runtime, event->index) +
                            " asks SteamVR to quit (the block's exit request): stopping");
            } else {
                screen.Line("event: " + DeviceLabel(session.runtime, event->index) + " sent vendor event " +
                            std::to_string(static_cast<int>(event->type)));
            }
        }
    }
}

// Queues each vibration whose time has come, once. `now` is the frame number divided by the rate,
// not the clock: at 90 frames per second, a vibration with AT 2 goes out just before the frame
// numbered 180, counted from 0, however long the frames before it took.
void SendVibrations(Session& session, double now) {
    for (Vibration& vibration : session.vibrations) {
        if (vibration.state != Vibration::State::Waiting || now < vibration.at) {
            continue;
        }
        std::optional<vr::VRInputComponentHandle_t> haptic;
        // The hand is told by the last letter of the serial, L or R. A device with the right
        // letter but no haptic output does not end the search; the first one that has both is
        // used.
        for (uint32_t index = 0; index < session.runtime.DeviceCount() && !haptic; ++index) {
            const std::string serial = session.runtime.Serial(index);
            if (!serial.empty() && serial.back() == (vibration.left ? 'L' : 'R')) {
                haptic = session.inputs.HapticOf(index);
            }
        }
        if (!haptic) {
            // This state is final: the vibration is not tried again if a controller turns up
            // later.
            vibration.state = Vibration::State::NoController;
            continue;
        }
        session.runtime.Host().QueueEvent(
            MakeHapticVibrationEvent(*haptic, vibration.amplitude, vibration.seconds, 160.0f));
        vibration.state = Vibration::State::Sent;
    }
}

// Fills either the haptic values or the reason they are absent. The block is read anew for each
// view, so a failed read shows up in that view alone.
void ReadBlock(Session& session, ViewState& view) {
    if (!session.block) {
        view.blockProblem = session.blockProblem;
        return;
    }
    ProviderData data{};
    if (session.block->Read(data)) {
        view.block = BlockHaptics{data.left.hapticAmplitude, data.right.hapticAmplitude};
    } else {
        view.blockProblem = morvane::companion::ShortBlockMessage(*session.block);
    }
}

// Gathers one picture of the session. Devices, poses, display answers and haptics are copied, but
// inputs, vibrations and properties are pointers into the session: the result must not outlive it,
// and shows what is added to them afterwards.
ViewState View(Session& session, const std::string& library, double seconds, long frames, double rate,
               const std::map<uint32_t, double>& rates) {
    ViewState view;
    view.driver = library;
    view.seconds = seconds;
    view.frames = frames;
    view.rate = rate;
    const Recorder& records = session.runtime.Host().Records();
    const std::vector<DeviceAdded> added = records.Of<DeviceAdded>();
    // A device's index is its place among the DeviceAdded records, which holds only as long as
    // Inbox::Take leaves all of them in the recorder.
    for (uint32_t index = 0; index < added.size(); ++index) {
        DeviceView device;
        device.index = index;
        device.serial = added[index].serial;
        device.deviceClass = added[index].deviceClass;
        if (const std::optional<PoseUpdate> last = records.LastPose(index)) {
            device.pose = last->pose;
        }
        device.poses = records.PoseCount(index);
        const auto rateOf = rates.find(index);
        // No rate exists until the first full second has been measured; 0 is shown until then.
        device.posesPerSecond = rateOf != rates.end() ? rateOf->second : 0.0;
        view.devices.push_back(device);
    }
    view.inputs = &session.inputs;
    view.vibrations = &session.vibrations;
    view.display = session.display;
    view.properties = &session.properties;
    ReadBlock(session, view);
    return view;
}

// Has to run after ActivateAll and before the next TakeRecords. The input table ignores updates of
// handles it does not know, so updates sent during activation would be lost if the inbox were
// drained first.
void Prepare(Session& session) {
    for (const ComponentCreated& component : session.runtime.Host().Records().Of<ComponentCreated>()) {
        session.inputs.Created(component);
    }
    for (uint32_t index = 0; index < session.runtime.DeviceCount(); ++index) {
        vr::ITrackedDeviceServerDriver* device = session.runtime.Device(index);
        if (device == nullptr || !session.runtime.IsActive(index)) {
            continue;
        }
        if (auto* display =
                static_cast<vr::IVRDisplayComponent*>(device->GetComponent(vr::IVRDisplayComponent_Version))) {
            // Asked once, of the first active device with a display component. The answers are
            // kept as values, so they can still be printed when the driver is gone.
            session.display = AskDisplay(*display);
            break;
        }
    }
    // The companion's block, only read: a missing one is not made here.
    try {
        session.block = std::make_unique<morvane::companion::Block>(morvane::kProviderBlockName,
                                                                    morvane::companion::Block::Access::AttachOnly);
    } catch (const std::exception& error) {
        // A run without the block is normal: the reason is kept for ReadBlock to show, and the
        // session goes on.
        session.blockProblem = error.what();
    }
}

}  // namespace

// Loads, initialises and activates the driver, runs frames until the limit, an interrupt or a quit
// request, then shuts down and prints the summary. The exit code is 2 for a refused command line,
// 1 when the library is not found, does not load, or its Init or an Activate fails, and otherwise
// 0.
int main(int argc, char** argv) {
    Options options;
    if (const int code = ParseOptions(argc, argv, options); code != 0) {
        return code < 0 ? 0 : code;
    }
    std::string library, error;
    if (!DriverLibrary(options, library, error)) {
        std::fprintf(stderr, "morvane-runtime: %s\n", error.c_str());
        return 1;
    }

    Session session;
    session.vibrations = options.vibrations;
    // Set before the library is loaded, so that no record of the driver's goes past the inbox.
    session.runtime.Host().Records().Observe([&session](const Record& record) { return session.inbox.Take(record); });
    Screen screen(morvane::companion::StdoutIsAnsiTerminal());
    morvane::companion::CatchInterrupt();

    if (!session.runtime.Load(library, &error)) {
        std::fprintf(stderr, "morvane-runtime: cannot load '%s': %s\n", library.c_str(), error.c_str());
        return 1;
    }
    screen.Line("loaded " + library);
    int exitCode = 0;
    const vr::EVRInitError initResult = session.runtime.Init();
    // Drained before the result is looked at, so that what the driver logged during a failing Init
    // is printed ahead of the error.
    TakeRecords(session, screen);
    if (initResult != vr::VRInitError_None) {
        screen.Line("the driver's Init returned error " + std::to_string(static_cast<int>(initResult)));
        screen.Show(nullptr, false);
        std::fprintf(stderr, "morvane-runtime: the driver did not start (Init returned %d)\n",
                     static_cast<int>(initResult));
        return 1;
    }
    const vr::EVRInitError activateResult = session.runtime.ActivateAll();
    if (activateResult != vr::VRInitError_None) {
        screen.Line("a device's Activate returned error " + std::to_string(static_cast<int>(activateResult)));
        // A failed Activate does not end the run; it only shows in the exit code.
        exitCode = 1;
    }
    Prepare(session);

    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options.rate));
    // The limit is counted in frames: 2.5 seconds at 90 per second are 225. At least one frame
    // runs, as 0.01 seconds at 1 per second would round to 0; -1 means no limit.
    const long lastFrame = options.seconds ? std::max(1L, std::lround(*options.seconds * options.rate)) : -1;
    const Clock::time_point start = Clock::now();
    Clock::time_point nextDraw = start;
    Clock::time_point nextPlain = start + std::chrono::seconds(1);
    // Starting from the present counts keeps poses pushed during activation out of the first rate.
    std::map<uint32_t, std::size_t> countsAtMark = session.runtime.Host().Records().PoseCounts();
    Clock::time_point mark = start;
    std::map<uint32_t, double> rates;
    long frames = 0;
    while (!session.quitRequested && !morvane::companion::Interrupted() && (lastFrame < 0 || frames < lastFrame)) {
        // Each frame is due at a multiple of the period from the start, not from the frame before,
        // so one late frame does not shift all later ones.
        const Clock::time_point due = start + period * frames;
        if (!morvane::companion::SleepUntil(due)) {
            break;
        }
        SendVibrations(session, static_cast<double>(frames) / options.rate);
        session.runtime.RunFrame();
        ++frames;
        TakeRecords(session, screen);

        const Clock::time_point now = Clock::now();
        // Divides by the time really passed, since the check comes only once per frame: 225 new
        // poses in 1.25 seconds give 180 per second.
        if (now - mark >= std::chrono::seconds(1)) {
            const std::map<uint32_t, std::size_t> counts = session.runtime.Host().Records().PoseCounts();
            const double elapsed = std::chrono::duration<double>(now - mark).count();
            for (const auto& [index, count] : counts) {
                rates[index] = static_cast<double>(count - countsAtMark[index]) / elapsed;
            }
            countsAtMark = counts;
            mark = now;
        }
        // A terminal gets a new view about every 100 ms, plain output one a second. Both times are
        // set from now, so after a stall there is no burst of views to catch up.
        const bool draw = now >= nextDraw;
        const bool plain = now >= nextPlain;
        if (draw || plain) {
            const std::string view = ViewText(View(session, library, std::chrono::duration<double>(now - start).count(),
                                                   frames, options.rate, rates));
            screen.Show(&view, plain);
            nextDraw = now + std::chrono::milliseconds(100);
            if (plain) {
                nextPlain = now + std::chrono::seconds(1);
            }
        } else {
            // No view is due, but lines collected in this frame still go out.
            screen.Show(nullptr, false);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Taken while the driver still runs, so poses it pushes during shutdown do not replace the
    // last ones shown. Property writes and inputs that arrive later still appear, through the
    // pointers.
    ViewState last = View(session, library, seconds, frames, options.rate, rates);
    // The library goes last, because the devices and the provider are code inside it.
    session.runtime.DeactivateAll();
    session.runtime.Cleanup();
    session.runtime.Unload();
    TakeRecords(session, screen);
    const std::string view = ViewText(last);
    screen.Show(&view, true);

    std::vector<std::string> notServed;
    // Read after unloading, so requests made during shutdown count too. An interface asked for
    // twice is listed twice.
    for (const InterfaceRequest& request : session.runtime.Host().Records().Of<InterfaceRequest>()) {
        if (!request.served) {
            notServed.push_back(request.version);
        }
    }
    const std::string summary = SummaryText(last, session.logLines, notServed);
    std::fputs("\n", stdout);
    std::fputs(summary.c_str(), stdout);
    return exitCode;
}
