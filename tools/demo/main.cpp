// morvane-demo: the real driver between the runtime stand-in and the
// companion stand-in. The companion side plays a timeline into the block
// (head turns, hand circles, buttons, trigger, trackpad, a new IPD, the quit
// request); the runtime side runs frames at 90 Hz, asks for a vibration,
// prints what it sees once a second and checks at the end that every step
// arrived. Exit code 0 only when all did.
#include <openvr_driver.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/cli/arguments.h"
#include "tools/companion/companion.h"
#include "tools/demo/scene.h"
#include "tools/runtime/runtime.h"

#ifndef MORVANE_DRIVER_PATH
#define MORVANE_DRIVER_PATH ""
#endif

namespace morvane::demo {
namespace {

using Clock = std::chrono::steady_clock;
using standin::ComponentKind;
using standin::FakeHost;
using standin::InputUpdate;
using standin::Recorder;

// Sets both the sleep between frames and the number of frames in a run: 5 seconds make 450 frames.
// The status is printed every kFrameRate frames, so changing this keeps one status per nominal
// second.
constexpr int kFrameRate = 90;
constexpr double kMinSeconds = 2.0;    // the vibration has to start and end within the run
constexpr double kMaxSeconds = 120.0;  // the records of the run stay in memory
constexpr uint32_t kHmdIndex = 0;
// Allowed error while the head is moving, where the pose is compared with the scene written a
// frame earlier. The hold at the end of the quaternion turn is judged by the tighter
// kConvergedDegrees, because nothing moves there.
constexpr double kFollowDegrees = 1.0;
constexpr double kConvergedDegrees = 0.5;

// The two hands: their device index (registration order: HMD, right, left),
// their part of the scene and their record in the block.
struct Side {
    const char* name;
    // Used for both the pose lookup and the property container, so it must match the order in
    // which the driver registers its devices.
    uint32_t index;
    // Passed to ButtonAt, which picks the order in which this hand presses its buttons.
    bool left;
    // Members are chosen through pointers, so one loop serves both hands: `scene.*side.scene` is
    // the hand to compare with, `block.*side.record` the shared record.
    Hand Scene::*scene;
    ControllerTrackingData ProviderData::*record;
};
// Tracks keep pointers to these elements and Inputs::Find compares addresses, so callers must pass
// an element of this array and not a copy. Demo::Run also relies on element 0 being the right hand
// when it looks for the haptic output.
constexpr Side kSides[] = {
    {"right", 1, false, &Scene::right, &ProviderData::right},
    {"left", 2, true, &Scene::left, &ProviderData::left},
};

// The values here are the defaults; ParseOptions overwrites a field only when its option was
// given.
struct Options {
    std::string driver = MORVANE_DRIVER_PATH;
    double seconds = 5.0;
};

// 0 to go on, -1 for a clean exit (help), otherwise the exit code.
int ParseOptions(int argc, char** argv, Options& options) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Help is looked for before the real parse, so it wins even when another argument is wrong:
    // `--seconds abc --help` prints the usage and not a refusal.
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::printf(
                "usage: morvane-demo [--seconds N] [--driver PATH]\n"
                "  --seconds N    length of the run, %g to %g (default 5)\n"
                "  --driver PATH  driver library to load (default: %s)\n",
                kMinSeconds, kMaxSeconds, MORVANE_DRIVER_PATH);
            return -1;
        }
    }
    try {
        const cli::ParsedArguments parsed = cli::ParseArguments(args, {{"--seconds", "N"}, {"--driver", "PATH"}});
        // Operands are what is left when the known options are taken out. The demo takes none, so
        // the first one is named in the refusal, which goes through the same catch as the other
        // usage errors.
        if (!parsed.operands.empty()) {
            throw cli::UsageError("unexpected '" + parsed.operands[0] +
                                  "'; it takes only --seconds N and --driver PATH");
        }
        if (const std::string* seconds = parsed.Value("--seconds")) {
            options.seconds = cli::ParseNumber("--seconds", *seconds, {kMinSeconds, kMaxSeconds});
        }
        if (const std::string* driver = parsed.Value("--driver")) {
            options.driver = *driver;
        }
    } catch (const cli::UsageError& refusal) {
        std::fprintf(stderr, "morvane-demo: %s\n", refusal.what());
        return cli::kUsageError;
    }
    return 0;
}

double SecondsSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

// Every input component of both hands and the newest value the runtime got
// for each, caught up from the records whenever asked.
class Inputs {
public:
    // The history of one component, reduced to what the final checks need, so that Check doesn't
    // have to walk all updates again for each step.
    struct Track {
        const Side* side = nullptr;
        vr::VRInputComponentHandle_t handle = vr::k_ulInvalidInputComponentHandle;
        std::string path;
        ComponentKind kind = ComponentKind::Boolean;
        // Empty until the first update arrives. Pressed skips such a track and Latest reports 0
        // for it.
        std::optional<InputUpdate> latest;
        bool seenTrue = false;
        // Set only by a false that follows a true. The updates false, true, false set it at the
        // third one; a component that only ever reports false leaves it unset.
        bool releasedAfterTrue = false;
        // Position of the first true update among all updates: the order in which inputs were first pressed.
        std::size_t firstTrue = std::numeric_limits<std::size_t>::max();
        // The infinities make the first scalar update replace both ends. A component that got no
        // scalar update keeps them and so fails both the "at most -0.7" and the "at least 0.7"
        // test in Check.
        float min = std::numeric_limits<float>::infinity();
        float max = -std::numeric_limits<float>::infinity();
    };

    // Has to run before CatchUp, which steps over updates for handles it doesn't know and doesn't
    // return to them. Components of devices other than the two hands are left out.
    void Learn(const Recorder& records) {
        for (const standin::ComponentCreated& created : records.Of<standin::ComponentCreated>()) {
            for (const Side& side : kSides) {
                if (created.container == FakeHost::ContainerOf(side.index)) {
                    // Creates the track on first sight of the handle. Only the identity fields are
                    // assigned below, so learning the same component again would keep its history.
                    Track& track = tracks[created.handle];
                    track.side = &side;
                    track.handle = created.handle;
                    track.path = created.path;
                    track.kind = created.kind;
                }
            }
        }
    }

    // Handles each update once: with 40 already taken and 45 on record it processes 40 to 44. This
    // relies on the records only growing and keeping their order.
    void CatchUp(const Recorder& records) {
        const std::vector<InputUpdate> updates = records.Of<InputUpdate>();
        for (; seen < updates.size(); ++seen) {
            const InputUpdate& update = updates[seen];
            auto found = tracks.find(update.handle);
            // An update for a component that Learn didn't assign to a hand. It still advances
            // `seen`, so positions count over all updates and can be compared between tracks.
            if (found == tracks.end()) {
                continue;
            }
            Track& track = found->second;
            track.latest = update;
            if (update.kind == ComponentKind::Boolean) {
                track.releasedAfterTrue |= track.seenTrue && !update.boolValue;
                // Must come before seenTrue is updated below, otherwise the first press would
                // already look like a repeated one and its position would not be stored.
                if (update.boolValue && !track.seenTrue) {
                    track.firstTrue = seen;
                }
                track.seenTrue |= update.boolValue;
            } else {
                track.min = std::min(track.min, update.scalarValue);
                track.max = std::max(track.max, update.scalarValue);
            }
        }
    }

    // Null when the hand has no component with this path. The pointer stays valid while CatchUp
    // runs, because that changes tracks in place and a std::map doesn't move its nodes.
    const Track* Find(const Side& side, const std::string& path) const {
        for (const auto& [handle, track] : tracks) {
            if (track.side == &side && track.path == path) {
                return &track;
            }
        }
        return nullptr;
    }

    // The paths whose newest boolean update is true, without "/input/".
    std::string Pressed(const Side& side) const {
        std::string text;
        // The map is ordered by handle, so the names come out in handle order and not in the order
        // of the presses.
        for (const auto& [handle, track] : tracks) {
            if (track.side == &side && track.latest && track.kind == ComponentKind::Boolean &&
                track.latest->boolValue) {
                // "/input/grip/click" as "grip", "/input/trackpad/touch" as "trackpad/touch".
                std::string name = track.path.substr(track.path.find('/', 1) + 1);
                const std::string click = "/click";
                // The size test comes first because the subtraction is unsigned: for a name
                // shorter than "/click" it would wrap around to a huge start position. For
                // "grip/click" it compares from position 4 and then cuts the name to four
                // characters.
                if (name.size() > click.size() && name.compare(name.size() - click.size(), click.size(), click) == 0) {
                    name.resize(name.size() - click.size());
                }
                text += (text.empty() ? "" : ",") + name;
            }
        }
        return text;
    }

    // For scalar components only, since it reads scalarValue without looking at the kind. An
    // unknown path and a component without updates both give 0, which suits a status line but
    // can't tell the two apart.
    float Latest(const Side& side, const std::string& path) const {
        const Track* track = Find(side, path);
        return track && track->latest ? track->latest->scalarValue : 0.0f;
    }

private:
    std::map<vr::VRInputComponentHandle_t, Track> tracks;
    // The number of updates already processed, and so the index of the next one.
    std::size_t seen = 0;
};

// What the runtime side saw frame by frame.
struct Observed {
    // Poses are summed per phase of the head's timeline and later set against the frames of the
    // same phase.
    std::size_t eulerPoses = 0;
    std::size_t quaternionPoses = 0;
    int eulerFrames = 0;
    int quaternionFrames = 0;
    // Counts only the sweep frames for which a head pose existed, so it can be smaller than
    // eulerFrames. It is the base of the 3 in 4 rule.
    int eulerCompared = 0;
    int eulerFollowed = 0;
    // Both ends start at 0, so a head that turned to one side only, or not at all, can't pass the
    // check for the other end.
    double minYaw = 0.0;
    double maxYaw = 0.0;
    std::optional<double> heldDegrees;  // pose to sample, at the last frame of the hold
    int handFrames = 0;
    // An entry appears only when a hand was misplaced, so Check asks whether the device index is
    // present at all and not how large the number is.
    std::map<uint32_t, int> handMisplaced;  // frames, by device index
    // Each is set once and in this order: the event was queued, the amplitude appeared in the
    // block, the amplitude was back at 0.
    std::optional<Clock::time_point> hapticSent, hapticSeen, hapticEnded;
    float leftHapticMax = 0.0f;
};

// Holds plain copies of the display's answers, so that they can be printed and checked after the
// driver has been unloaded.
struct DisplayAnswers {
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
    uint32_t renderWidth = 0, renderHeight = 0;
    // The rows are indexed by vr::EVREye, left 0 and right 1. A viewport row is x, y, width,
    // height; a projection row is left, right, top, bottom.
    uint32_t viewport[2][4] = {};
    float projection[2][4] = {};
    vr::DistortionCoordinates_t centre{}, corner{};
};

// Calls into the driver, so it must run while the library is loaded. Without an HMD or a display
// component the result is empty, which Check counts as a failed step.
std::optional<DisplayAnswers> AskDisplay(vr::ITrackedDeviceServerDriver* hmd) {
    auto* display =
        hmd ? static_cast<vr::IVRDisplayComponent*>(hmd->GetComponent(vr::IVRDisplayComponent_Version)) : nullptr;
    if (display == nullptr) {
        return std::nullopt;
    }
    DisplayAnswers a;
    display->GetWindowBounds(&a.x, &a.y, &a.width, &a.height);
    display->GetRecommendedRenderTargetSize(&a.renderWidth, &a.renderHeight);
    for (const vr::EVREye eye : {vr::Eye_Left, vr::Eye_Right}) {
        uint32_t* v = a.viewport[eye];
        display->GetEyeOutputViewport(eye, &v[0], &v[1], &v[2], &v[3]);
        float* p = a.projection[eye];
        display->GetProjectionRaw(eye, &p[0], &p[1], &p[2], &p[3]);
    }
    // Only the centre sample is checked, because the lens centre has to map onto itself; the
    // corner sample is there to be printed.
    a.centre = display->ComputeDistortion(vr::Eye_Left, 0.5f, 0.5f);
    a.corner = display->ComputeDistortion(vr::Eye_Left, 0.0f, 0.0f);
    return a;
}

void PrintDistortion(const char* where, const vr::DistortionCoordinates_t& d) {
    // The field is 16 wide because "centre (0.5,0.5)" has 16 characters, which keeps the columns
    // of both lines aligned.
    std::printf("    left eye %-16s red (%.4f, %.4f) green (%.4f, %.4f) blue (%.4f, %.4f)\n", where, d.rfRed[0],
                d.rfRed[1], d.rfGreen[0], d.rfGreen[1], d.rfBlue[0], d.rfBlue[1]);
}

void PrintDisplay(const DisplayAnswers& a) {
    std::printf("  display: window %d,%d %ux%u, render target %ux%u\n", a.x, a.y, a.width, a.height, a.renderWidth,
                a.renderHeight);
    for (const vr::EVREye eye : {vr::Eye_Left, vr::Eye_Right}) {
        const uint32_t* v = a.viewport[eye];
        const float* p = a.projection[eye];
        std::printf("    %-5s eye viewport %u,%u %ux%u, projection left %.3f right %.3f top %.3f bottom %.3f\n",
                    eye == vr::Eye_Left ? "left" : "right", v[0], v[1], v[2], v[3], static_cast<double>(p[0]),
                    static_cast<double>(p[1]), static_cast<double>(p[2]), static_cast<double>(p[3]));
    }
    PrintDistortion("centre (0.5,0.5)", a.centre);
    PrintDistortion("corner (0,0)", a.corner);
}

// The projection is ±(1 + the block's extents) for both eyes, and the lens
// centre maps onto itself in every channel.
bool DisplayFollowsBlock(const DisplayAnswers& a, const ProviderData& block) {
    // The comparison is exact, so the driver has to reach the same floats as this sum. Extents of
    // 0.25 and 0.5 need left -1.25, right 1.25, top -1.5 and bottom 1.5; note that top is the
    // negative side.
    for (const auto& p : a.projection) {
        const float x = 1.0f + block.projectionX;
        const float y = 1.0f + block.projectionY;
        if (p[0] != -x || p[1] != x || p[2] != -y || p[3] != y) {
            return false;
        }
    }
    for (const float* uv : {a.centre.rfRed, a.centre.rfGreen, a.centre.rfBlue}) {
        // Unlike the projection, the distortion result may carry rounding, so a small tolerance is
        // allowed here.
        if (std::fabs(uv[0] - 0.5f) > 1e-6f || std::fabs(uv[1] - 0.5f) > 1e-6f) {
            return false;
        }
    }
    // The render size is compared with fixed numbers and not with anything in the block.
    return a.renderWidth == 1920 && a.renderHeight == 1080;
}

// Plays the scene and keeps what came back. It holds references to the runtime and to the mapped
// block, so both must outlive it. Run has to finish before PrintSummary and Check, which only read
// what it collected, the runtime's records and the block.
class Demo {
public:
    Demo(standin::Runtime& theRuntime, companion::Block& companionBlock, int frameCount)
        : runtime(theRuntime), block(*companionBlock.Data()), frames(frameCount) {}

    void Run() {
        // Learnt once, so the devices must already be activated here; a component created later
        // would not be tracked.
        inputs.Learn(Records());
        const Inputs::Track* rightHaptic = inputs.Find(kSides[0], "/output/haptic");
        // The cast cuts the period to whole clock ticks: with nanosecond ticks a frame lasts
        // 11,111,111 ns.
        const auto period =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / kFrameRate));
        const Clock::time_point start = Clock::now();
        Clock::time_point lastStatus = start;
        std::size_t posesAtStatus = Records().PoseCount(kHmdIndex);
        std::size_t posesAtFrame = posesAtStatus;
        Scene previous = SceneAt(0.0);
        double previousT = 0.0;
        PrintStatusKey();

        Clock::time_point written = start;
        // Each frame first compares the head with the scene of the frame before, then writes the
        // new scene, runs the driver's frame and compares the hands with the new scene. The head
        // lags by a frame because its poses come from the driver's tracking thread, while the
        // hands are pushed inside RunFrame.
        for (int frame = 0; frame < frames; ++frame) {
            // A late frame catches up without bursting: the tracking thread
            // always has half a frame to push the scene written before it.
            std::this_thread::sleep_until(std::max(start + frame * period, written + period / 2));
            // The fraction of the run from 0 to just below 1, not a time in seconds: frame 449 of
            // 450 gives about 0.998. The timeline therefore stretches with --seconds.
            const double t = static_cast<double>(frame) / frames;
            // Read before the new scene is written, so the difference to the last frame counts the
            // poses made while the previous scene was in the block.
            const std::size_t poses = Records().PoseCount(kHmdIndex);
            if (frame > 0) {
                ObserveHead(previous, previousT, poses - posesAtFrame);
            }
            posesAtFrame = poses;

            const Scene scene = SceneAt(t);
            WriteScene(scene, block);
            written = Clock::now();
            // Tested with "at or after" because t moves in steps of 1/frames and may never equal
            // the timeline's value. hapticSent makes sure only one vibration is queued.
            if (rightHaptic && !observed.hapticSent && t >= kTimeline.haptic) {
                runtime.Host().QueueEvent(
                    standin::MakeHapticVibrationEvent(rightHaptic->handle, kHapticAmplitude, kHapticSeconds, 160.0f));
                // The length checked in HapticEndedInTime runs from here to the first frame that
                // reads 0 again, so it includes up to about a frame of delay on top of the
                // vibration.
                observed.hapticSent = Clock::now();
            }
            runtime.RunFrame();
            ObserveHands(scene);

            // True after frames 90, 180 and so on. The pose rate is divided by measured time and
            // not by one second, so it stays right when frames run late.
            if ((frame + 1) % kFrameRate == 0) {
                const Clock::time_point now = Clock::now();
                inputs.CatchUp(Records());
                PrintStatus(frame + 1, static_cast<double>(poses - posesAtStatus) / SecondsSince(lastStatus, now));
                lastStatus = now;
                posesAtStatus = poses;
            }
            previous = scene;
            previousT = t;
        }
        // Takes in the updates since the last status. Without it the checks would miss releases
        // near the end of the run, above all when the length isn't a whole number of seconds.
        inputs.CatchUp(Records());
    }

    void PrintSummary(const std::optional<DisplayAnswers>& display) const {
        std::printf("\nwhat the runtime saw:\n");
        // The records keep the order of registration, so the position in this list is the device
        // index used for the model number.
        const auto devices = Records().Of<standin::DeviceAdded>();
        for (std::size_t i = 0; i < devices.size(); ++i) {
            std::printf("  device %zu: %-18s %-10s model \"%s\"\n", i, devices[i].serial.c_str(),
                        devices[i].deviceClass == vr::TrackedDeviceClass_HMD ? "HMD" : "controller",
                        ModelNumber(static_cast<uint32_t>(i)).c_str());
        }
        if (display) {
            PrintDisplay(*display);
        }
        for (const standin::VendorEvent& event : Records().Of<standin::VendorEvent>()) {
            std::printf("  vendor event %d from device %u%s\n", static_cast<int>(event.type), event.index,
                        event.type == vr::VREvent_DriverRequestedQuit ? " (quit request)" : "");
        }
        std::printf("  HMD IPD property writes:");
        for (const float ipd : IpdWrites()) {
            std::printf(" %.4f", static_cast<double>(ipd));
        }
        std::printf("\n");
        if (observed.hapticSent && observed.hapticEnded) {
            std::printf("  vibration of the right hand: %.2f in the block for %.3f s\n",
                        static_cast<double>(kHapticAmplitude),
                        SecondsSince(*observed.hapticSent, *observed.hapticEnded));
        }
        std::printf(
            "  head poses: %zu in the Euler sweep, %zu in the quaternion turn; followed the sweep in %d of %d "
            "frames\n",
            observed.eulerPoses, observed.quaternionPoses, observed.eulerFollowed, observed.eulerCompared);
    }

    // Prints a FAILED line for every step that was not seen; true when none.
    bool Check(const std::optional<DisplayAnswers>& display) const {
        // Every step is evaluated into this list before anything is printed, so one failure
        // doesn't hide the others.
        struct Step {
            std::string what;
            bool seen;
        };
        const Observed& o = observed;
        // Steps that could pass with nothing observed carry a guard of their own. With no frame
        // compared, for instance, 0 * 4 >= 0 * 3 would hold, hence the test for eulerCompared > 0.
        // With 100 frames compared, 75 have to follow.
        std::vector<Step> steps = {
            {"HMD poses flowing in the Euler sweep", PosesFlowed(o.eulerPoses, o.eulerFrames)},
            {"head pose following the Euler sweep within 1 degree in 3 of 4 frames",
             o.eulerCompared > 0 && o.eulerFollowed * 4 >= o.eulerCompared * 3},
            {"head yaw from the pose reaching both ends of the sweep",
             o.maxYaw >= 0.9 * kSweepYaw && o.minYaw <= -0.9 * kSweepYaw},
            {"HMD poses flowing in the quaternion turn", PosesFlowed(o.quaternionPoses, o.quaternionFrames)},
            {"smoothed head pose converging on the held quaternion sample",
             o.heldDegrees && *o.heldDegrees < kConvergedDegrees},
            {"haptic amplitude 0.8 in the block at offset 480", o.hapticSeen.has_value()},
            {"haptic amplitude back to 0 once the 0.5 s were up", HapticEndedInTime()},
            {"left haptic amplitude left at 0", o.leftHapticMax == 0.0f},
            {"IPD property written with the new value", IpdWritten()},
            {"\"Received updated ipd\" logged with the new value", IpdLineLogged()},
            {"exactly one quit request (vendor event 704) from the HMD", QuitRequestedOnce()},
            {"display answers following the block", display && DisplayFollowsBlock(*display, block)},
        };
        for (const Side& side : kSides) {
            const std::string hand = side.name;
            steps.push_back({hand + " controller poses at the written positions",
                             o.handFrames > 0 && o.handMisplaced.count(side.index) == 0});
            for (const Button& button : kButtons) {
                const Inputs::Track* track = inputs.Find(side, button.path);
                // A missing component gives a null track and fails the step. A button that is
                // still down at the end fails too, because the release is required.
                steps.push_back({hand + " " + button.path + " true and then false again",
                                 track && track->seenTrue && track->releasedAfterTrue});
            }
            // A record read for the wrong hand presses the other hand's order.
            bool ordered = true;
            // Compares each button with the one before it in this hand's order. A button that was
            // never pressed holds the largest size_t as its position, so it can't count as pressed
            // before another one.
            for (std::size_t step = 1; step < kButtons.size(); ++step) {
                const Inputs::Track* before = inputs.Find(side, ButtonAt(step - 1, side.left).path);
                const Inputs::Track* after = inputs.Find(side, ButtonAt(step, side.left).path);
                ordered = ordered && before && after && before->firstTrue < after->firstTrue;
            }
            steps.push_back({hand + " buttons pressed in its own order", ordered});
            const Inputs::Track* trigger = inputs.Find(side, "/input/trigger/value");
            steps.push_back({hand + " trigger value reaching 0.99", trigger && trigger->max >= 0.99f});
            const Inputs::Track* click = inputs.Find(side, "/input/trigger/click");
            steps.push_back({hand + " trigger click at the end of the pull, released after it",
                             click && click->seenTrue && click->releasedAfterTrue});
            // Each axis has to reach both sides, -0.7 and 0.7; a finger resting on one half of the
            // pad would not do.
            for (const char* axis : {"/input/trackpad/x", "/input/trackpad/y"}) {
                const Inputs::Track* track = inputs.Find(side, axis);
                steps.push_back(
                    {hand + " " + axis + " swept across the pad", track && track->min <= -0.7f && track->max >= 0.7f});
            }
        }
        bool all = true;
        for (const Step& step : steps) {
            if (!step.seen) {
                std::printf("FAILED: %s\n", step.what.c_str());
                all = false;
            }
        }
        // Both texts take exactly one %zu, so the choice between them keeps the arguments
        // matching.
        std::printf(all ? "\nall %zu steps seen\n" : "\n%zu steps checked, see the FAILED lines\n", steps.size());
        return all;
    }

private:
    const Recorder& Records() const { return runtime.Host().Records(); }

    // `shown` is the scene written before the last frame: the tracking thread
    // has had a frame's time to push it.
    void ObserveHead(const Scene& shown, double t, std::size_t newPoses) {
        // `last` is empty until the HMD has sent a pose. Such a frame still counts towards the
        // phase's frames, which PosesFlowed needs, but takes no part in the comparisons.
        const auto last = Records().LastPose(kHmdIndex);
        if (kTimeline.eulerHead.Contains(t)) {
            ++observed.eulerFrames;
            observed.eulerPoses += newPoses;
            if (last) {
                const Angles seen = AnglesOf(last->pose.qRotation);
                observed.minYaw = std::min(observed.minYaw, seen.yaw);
                observed.maxYaw = std::max(observed.maxYaw, seen.yaw);
                ++observed.eulerCompared;
                // The position has to match exactly, since it is passed through as written, while
                // the orientation gets a tolerance for the conversion from angles. A frame counts
                // as followed only when both hold.
                const bool atPosition =
                    std::equal(shown.headPosition.begin(), shown.headPosition.end(), last->pose.vecPosition);
                if (atPosition && DegreesBetween(last->pose.qRotation, QuaternionOf(shown.head)) < kFollowDegrees) {
                    ++observed.eulerFollowed;
                }
            }
            return;
        }
        if (kTimeline.quaternionHead.Contains(t)) {
            ++observed.quaternionFrames;
            observed.quaternionPoses += newPoses;
        }
        // The head holds still from here to the end. The smoother steps once
        // per pose, so on a starved processor it needs more time to settle.
        if (last && kTimeline.quaternionHead.Progress(t) >= kTimeline.quaternionHold) {
            observed.heldDegrees = DegreesBetween(last->pose.qRotation, QuaternionOf(shown.head));
        }
    }

    // Controller poses and vibration amplitudes are pushed within the frame.
    void ObserveHands(const Scene& scene) {
        // Lets Check demand at least one frame, so that an empty handMisplaced isn't taken for
        // success when no frame ran.
        ++observed.handFrames;
        for (const Side& side : kSides) {
            const auto last = Records().LastPose(side.index);
            const Hand& hand = scene.*side.scene;
            // A hand without a pose counts as misplaced. One such frame is enough to fail the
            // hand's position step.
            if (!last || !std::equal(hand.position.begin(), hand.position.end(), last->pose.vecPosition)) {
                ++observed.handMisplaced[side.index];
            }
        }
        // Read once, so that both tests below judge the same value.
        const float right = block.right.hapticAmplitude;
        if (observed.hapticSent && !observed.hapticSeen && right == kHapticAmplitude) {
            observed.hapticSeen = Clock::now();
        }
        // Requiring hapticSeen first keeps the 0 from before the vibration from being taken for
        // its end.
        if (observed.hapticSeen && !observed.hapticEnded && right == 0.0f) {
            observed.hapticEnded = Clock::now();
        }
        // The absolute value lets a negative amplitude show up as well as a positive one.
        observed.leftHapticMax = std::max(observed.leftHapticMax, std::fabs(block.left.hapticAmplitude));
    }

    // The status block's key, printed once before the first block.
    static void PrintStatusKey() {
        std::printf(
            "each second: HMD poses the tracking thread pushed to the runtime per second of wall time since the\n"
            "last status, and the head's yaw, pitch and roll in degrees; per hand the position in metres, the\n"
            "trigger value, the haptic amplitude in the block and the pressed inputs in brackets\n");
    }

    // At most 120 columns: the hand lines' fixed part takes 56, the names of
    // all seven boolean inputs at once (without "/click") 62.
    void PrintStatus(int frame, double posesPerSecond) const {
        const auto head = Records().LastPose(kHmdIndex);
        const Angles angles = head ? AnglesOf(head->pose.qRotation) : Angles{};
        // The time is the nominal one, frames divided by the rate, so frame 180 prints 2.0 even
        // when the run is behind. The inputs shown below are those of the last CatchUp, which the
        // caller has to run first.
        std::printf("%5.1f s  HMD %7.0f poses/s  yaw %+6.1f pitch %+5.1f roll %+5.1f\n", double(frame) / kFrameRate,
                    posesPerSecond, angles.yaw, angles.pitch, angles.roll);
        for (const Side& side : kSides) {
            const auto pose = Records().LastPose(side.index);
            const double* p = pose ? pose->pose.vecPosition : nullptr;
            std::printf("  %-5s %+.2f %+.2f %+.2f  trigger %.2f  haptic %.2f  [%s]\n", side.name, p ? p[0] : 0.0,
                        p ? p[1] : 0.0, p ? p[2] : 0.0,
                        static_cast<double>(inputs.Latest(side, "/input/trigger/value")),
                        static_cast<double>((block.*side.record).hapticAmplitude), inputs.Pressed(side).c_str());
        }
        // Keeps the status appearing each second when the output goes to a pipe or a file.
        std::fflush(stdout);
    }

    // The last matching write wins. "?" stands for a model number that was never written or was
    // not written as a string.
    std::string ModelNumber(uint32_t index) const {
        std::string model = "?";
        for (const standin::PropertyWrite& write : Records().Of<standin::PropertyWrite>()) {
            if (write.container == FakeHost::ContainerOf(index) && write.prop == vr::Prop_ModelNumber_String) {
                model = write.AsString().value_or("?");
            }
        }
        return model;
    }

    // The tracking thread yields after every pose: on a busy machine it gets
    // a pose or two in per frame, on an idle one thousands.
    static bool PosesFlowed(std::size_t poses, int frames) {
        // Asks for three poses in four frames, in whole numbers: 90 frames need at least 68 poses,
        // as 68 * 4 = 272 reaches 270 and 67 * 4 = 268 doesn't. No frames at all is a failure.
        return frames > 0 && poses * 4 >= static_cast<std::size_t>(frames) * 3;
    }

    bool HapticEndedInTime() const {
        if (!observed.hapticSent || !observed.hapticSeen || !observed.hapticEnded) {
            return false;
        }
        // The driver ends the vibration at the first frame at or after its
        // deadline; a frame late on a busy machine still counts.
        const double lasted = SecondsSince(*observed.hapticSent, *observed.hapticEnded);
        // For a vibration of 0.5 s this accepts 0.49 s to 1.0 s. The upper margin is wide because
        // a late frame delays both the driver's stop and the moment it is noticed here.
        return lasted >= kHapticSeconds - 0.01 && lasted <= kHapticSeconds + 0.5;
    }

    // NaN for a write whose tag or size is not a float's.
    std::vector<float> IpdWrites() const {
        std::vector<float> values;
        for (const standin::PropertyWrite& write : Records().Of<standin::PropertyWrite>()) {
            if (write.container == FakeHost::ContainerOf(kHmdIndex) && write.prop == vr::Prop_UserIpdMeters_Float) {
                // NaN equals nothing, itself included, so IpdWritten can't match a malformed
                // write, yet the write still shows in the summary.
                values.push_back(write.AsFloat().value_or(std::numeric_limits<float>::quiet_NaN()));
            }
        }
        return values;
    }

    bool IpdWritten() const {
        const std::vector<float> writes = IpdWrites();
        return std::find(writes.begin(), writes.end(), kSecondIpd) != writes.end();
    }

    bool IpdLineLogged() const {
        char expected[64];
        // Has to be formatted like the driver's log line: %f gives six decimals, so 0.07 would
        // read 0.070000. The search is for a part of the line, so a prefix or a line end around it
        // does no harm.
        std::snprintf(expected, sizeof expected, "Received updated ipd %f", static_cast<double>(kSecondIpd));
        for (const std::string& line : Records().LogLines()) {
            if (line.find(expected) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    bool QuitRequestedOnce() const {
        int count = 0;
        bool fromHmd = true;
        for (const standin::VendorEvent& event : Records().Of<standin::VendorEvent>()) {
            if (event.type == vr::VREvent_DriverRequestedQuit) {
                ++count;
                fromHmd &= event.index == kHmdIndex;
            }
        }
        // A repeated request fails as well as a missing one. fromHmd starts true, so it means
        // something only together with the count.
        return count == 1 && fromHmd;
    }

    standin::Runtime& runtime;
    ProviderData& block;
    const int frames;
    Inputs inputs;
    Observed observed;
};

// Opens and fills the block before the driver is loaded, so the driver finds the setup from its
// first read. Any failure up to the device count ends the run with exit code 1 before a frame is
// played.
int Run(const Options& options) {
    std::unique_ptr<companion::Block> block;
    try {
        block = std::make_unique<companion::Block>();
    } catch (const std::exception& e) {
        std::printf("FAILED: the companion side cannot open the block: %s\n", e.what());
        return 1;
    }
    // The object may still hold the contents of an earlier run, quit request included. Clearing
    // has to come first, or it would wipe the setup written next.
    block->Clear();
    WriteSetup(*block->Data());

    // Declared after the block and so destroyed before it, which keeps the mapping in place for as
    // long as the runtime exists on every early return.
    standin::Runtime runtime;
    std::string error;
    if (!runtime.Load(options.driver, &error)) {
        std::printf("FAILED: cannot load %s: %s\n", options.driver.c_str(), error.c_str());
        return 1;
    }
    if (const vr::EVRInitError result = runtime.Init(); result != vr::VRInitError_None) {
        std::printf("FAILED: Init returned %d\n", static_cast<int>(result));
        return 1;
    }
    if (const vr::EVRInitError result = runtime.ActivateAll(); result != vr::VRInitError_None) {
        std::printf("FAILED: activation returned %d\n", static_cast<int>(result));
        return 1;
    }
    // The demo addresses devices by the fixed indices 0 to 2; with another number of devices those
    // lookups would not mean the HMD and the two hands.
    if (runtime.DeviceCount() != 3) {
        std::printf("FAILED: %zu devices registered, not the HMD and two controllers\n", runtime.DeviceCount());
        return 1;
    }

    // Rounded to the nearest frame: 2.01 s is 180.9 and becomes 181. The minimum of 2 s keeps the
    // count at 180 or more, so the division by `frames` in the loop is never by zero.
    const int frames = static_cast<int>(std::lround(options.seconds * kFrameRate));
    std::printf("morvane-demo: %d frames at %d Hz with %s\n", frames, kFrameRate, options.driver.c_str());
    std::fflush(stdout);
    Demo demo(runtime, *block, frames);
    demo.Run();

    // Asked after the run but before deactivation, while the HMD object still exists and the
    // library's code is loaded.
    const std::optional<DisplayAnswers> display = AskDisplay(runtime.Device(kHmdIndex));
    runtime.DeactivateAll();
    runtime.Cleanup();
    runtime.Unload();

    // From here on only the runtime's records, the copied display answers and the block are used,
    // not the driver. Check still reads the block's projection, so the block may be released only
    // after it.
    demo.PrintSummary(display);
    const bool passed = demo.Check(display);
    // The block would otherwise outlive the demo with the quit request set.
    block.reset();
    companion::Block::Unlink(kProviderBlockName);
    return passed ? 0 : 1;
}

}  // namespace
}  // namespace morvane::demo

int main(int argc, char** argv) {
    morvane::demo::Options options;
    if (const int code = morvane::demo::ParseOptions(argc, argv, options); code != 0) {
        // Help comes back as -1 and has to end the process with 0; a usage error keeps its own
        // code.
        return code < 0 ? 0 : code;
    }
    return morvane::demo::Run(options);
}
