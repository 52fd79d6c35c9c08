/*
 * Turns the text of a SteamVR server log into a report on the driver. ReadLogTail loads the end of
 * the file, and AnalyseServerLog splits it into lines and makes two passes. The first finds where
 * the last run and the driver's last start in it begin; the second explains driver lines from a
 * table of known messages, keeping those before that start apart from those after it.
 * DriverFolderOfLibrary turns a library path into the driver folder.
 */
#include "tools/setup/server_log.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace morvane::setup {
namespace {

// Fragments match as case-sensitive substrings, so they must equal the logged text exactly. The
// fragment also serves as the key by which repeated earlier findings are merged. An entry that
// names no topic gets LogTopic::Other.
struct KnownLine {
    const char* fragment;
    bool failure;
    const char* meaning;
    LogTopic topic = LogTopic::Other;
};

// The first entry whose fragment a line holds explains it, so the specific
// memory-map messages come before the general one.
constexpr KnownLine kKnownLines[] = {
    {"Create memory map failed, the name specified is already in use.", true,
     "something that is not a shared-memory object holds the block's name (Linux: a directory or other file at "
     "/dev/shm/Velyra; Windows: an event or mutex called Local\\Velyra): remove it, start the companion, "
     "restart SteamVR",
     LogTopic::Block},
    {"Unable to view mapped memory.", true,
     "the block exists but could not be mapped with 512 bytes (the companion created it smaller): the companion "
     "must create 512 bytes; restart SteamVR",
     LogTopic::Block},
    {"Pipe creation to Morvane provider failed.", true,
     "the driver refused the block: on Linux it belongs to another user, or group or others may write it (see the "
     "block lines); remove /dev/shm/Velyra, start the companion as the user who runs SteamVR, restart SteamVR",
     LogTopic::Block},
    {"Error setting up controller:", true,
     "SteamVR refused a controller input (the number is its input error): check that "
     "resources/input/morvane_controller_profile.json is in the driver folder, restart SteamVR",
     LogTopic::InputProfile},
    {"Driver input interface IVRDriverInput_003 not available", true,
     "this SteamVR does not offer the input interface the driver uses, so the controllers have no inputs: update "
     "SteamVR"},
    {"Tracking thread could not be started", true,
     "the system refused the driver a thread, so the headset gets no poses: restart SteamVR"},
    {"VRInitError_Init_FileNotFound", true,
     "SteamVR found no driver library for this system below bin/ (see the driver binary line)"},
    {"VRInitError_Init_FactoryNotFound", true, "the driver library does not export HmdDriverFactory"},
    {"VRInitError_Init_InterfaceNotFound", true, "SteamVR and the driver share no interface version: update SteamVR"},
    {"VRInitError_VendorSpecific_HmdFound_CantOpenDevice", true,
     "the driver could not open the block; its \"Fatal:\" line says why", LogTopic::Block},
    {"could not get monitor info", false,
     "a monitor could not be described and was skipped; harmless unless it is the headset's"},
    {"exit requested from host application", false,
     "the companion asked SteamVR to quit (statusFlags bit 0); if SteamVR quits right after starting, a block "
     "left over from an earlier session still has that bit set",
     LogTopic::ExitRequest},
};

std::string Lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Decides which lines the report considers at all. A known message on a line with neither the
// name, in any letter case, nor one of these tags is ignored, even if the table lists it.
bool IsDriverLine(const std::string& line) {
    if (Lower(line).find("morvane") != std::string::npos) {
        return true;
    }
    for (const char* tag : {"[INF] ", "[DBG] ", "[TRC] ", "[---] ", "[ERR] "}) {
        if (line.find(tag) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool Holds(const std::string& line, const char* fragment) { return line.find(fragment) != std::string::npos; }

const KnownLine* Known(const std::string& line) {
    for (const KnownLine& known : kKnownLines) {
        if (Holds(line, known.fragment)) {
            return &known;
        }
    }
    return nullptr;
}

// "Tue Dec 22 2026 21:30:00.001" of "Tue Dec 22 2026 21:30:00.001 - ...".
std::string TimeStamp(const std::string& line) {
    // The stamp in the example is 28 characters long, so its dash is found at 28. The limit of 40
    // keeps a " - " further along in the message of an unstamped line from being taken for the end
    // of a stamp.
    const std::size_t dash = line.find(" - ");
    return dash == std::string::npos || dash > 40 ? "" : line.substr(0, dash);
}

}  // namespace

// Works on indexes into one list of lines: runStart is the last log start, session the driver's
// last start at or after it. With log starts at 10 and 50 and driver starts at 20, 60 and 75,
// runStart is 50 and session 75, so a known message at 70 goes to earlier and one at 80 to
// findings.
ServerLogReport AnalyseServerLog(const std::string& text, std::size_t lastLineCount) {
    ServerLogReport report;
    std::vector<std::string> all;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        all.push_back(line);
    }
    // Stays 0 when the text holds no log start, as when a tail was cut after it; the whole text
    // then counts as one run.
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (Holds(all[i], "SteamVR Log Start")) {
            runStart = i;
        }
    }
    // False only for empty text, where all[0] would not exist.
    if (runStart < all.size()) {
        report.lastRunStart = TimeStamp(all[runStart]);
    }
    // Without a driver start in the last run, session stays at the run's start, so all of that
    // run's known messages still become findings.
    std::size_t session = runStart;
    const std::string loaded = std::string("Loaded server driver ") + "morvane";
    std::vector<std::string> driverLines;
    std::vector<std::string> runLines;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!IsDriverLine(all[i])) {
            continue;
        }
        driverLines.push_back(all[i]);
        if (i < runStart) {
            continue;
        }
        runLines.push_back(all[i]);
        // Later matches overwrite earlier ones, so the last start in the run wins.
        if (Holds(all[i], "Server starting up")) {
            session = i;
            report.started = true;
        }
        const std::size_t from = all[i].find(" from ");
        // Taken from the whole last run, not just from session on, so a load line written before
        // the driver's start still counts. The 6 is the length of " from "; the rest of the line
        // is the library path.
        if (Holds(all[i], loaded.c_str()) && from != std::string::npos) {
            report.loadedFrom = all[i].substr(from + 6);
        }
    }
    report.mentionsDriver = !driverLines.empty();
    report.lastRunHasDriver = !runLines.empty();
    // A second pass is needed because session is final only once every line has been seen.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!IsDriverLine(all[i])) {
            continue;
        }
        const KnownLine* known = Known(all[i]);
        if (i < session) {
            if (known != nullptr) {
                // Each kind once, the newest where it was.
                auto same = std::find_if(report.earlier.begin(), report.earlier.end(),
                                         [&](const LogFinding& f) { return Holds(f.line, known->fragment); });
                if (same != report.earlier.end()) {
                    // Erasing before appending orders the list by newest occurrence: messages A,
                    // B, A leave B, A. Findings since the last start are not merged, so repeats
                    // stay there.
                    report.earlier.erase(same);
                }
                report.earlier.push_back({known->failure, all[i], known->meaning, known->topic});
            }
            continue;
        }
        report.hmdActivated = report.hmdActivated || Holds(all[i], "HMD activate..");
        report.controllerActivated = report.controllerActivated || Holds(all[i], "Activating controller..");
        report.hapticRequests += Holds(all[i], "Haptic feedback requested by steamvr") ? 1 : 0;
        if (known != nullptr) {
            report.findings.push_back({known->failure, all[i], known->meaning, known->topic});
        }
    }
    // The last run's own lines when it has any; else the newest there are.
    const std::vector<std::string>& shown = runLines.empty() ? driverLines : runLines;
    // Comparing first keeps the unsigned subtraction from wrapping: 30 lines with a limit of 12
    // start at 18, while 5 lines start at 0.
    const std::size_t first = shown.size() > lastLineCount ? shown.size() - lastLineCount : 0;
    report.lastLines.assign(shown.begin() + static_cast<std::ptrdiff_t>(first), shown.end());
    return report;
}

// For /x/morvane/bin/linux64/driver_morvane.so the result is /x/morvane. If the folder two levels
// up is not called "bin", the folder holding the library is returned instead.
std::filesystem::path DriverFolderOfLibrary(const std::string& library) {
    const std::filesystem::path path = std::filesystem::u8path(library);
    const std::filesystem::path platform = path.parent_path();
    if (platform.parent_path().filename() == "bin") {
        return platform.parent_path().parent_path();
    }
    return platform;
}

bool ReadLogTail(const std::filesystem::path& file, std::string& text, std::size_t maxBytes) {
    // Opening at the end makes tellg give the file size. With 1000 bytes and a limit of 300,
    // reading starts at 700.
    std::ifstream stream(file, std::ios::binary | std::ios::ate);
    if (!stream) {
        return false;
    }
    const std::streamoff size = stream.tellg();
    const std::streamoff start =
        size > static_cast<std::streamoff>(maxBytes) ? size - static_cast<std::streamoff>(maxBytes) : 0;
    stream.seekg(start);
    text.assign(static_cast<std::size_t>(size - start), '\0');
    stream.read(text.data(), static_cast<std::streamsize>(text.size()));
    // The file can change between measuring and reading, so the text is cut to the bytes that
    // really arrived.
    text.resize(static_cast<std::size_t>(stream.gcount()));
    if (start > 0) {
        // Drop the partial first line.
        const std::size_t newline = text.find('\n');
        // A cut tail without any newline is a piece of one long line, and the text ends up empty;
        // the function still returns true.
        text.erase(0, newline == std::string::npos ? text.size() : newline + 1);
    }
    return true;
}

}  // namespace morvane::setup
