#pragma once
// What SteamVR's server log (vrserver.txt) says about the driver: its last
// lines, and the meaning of the lines that tell of a known failure.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane::setup {

// What a known line is about, so that the doctor can say how that stands now.
enum class LogTopic { Other, Block, InputProfile, ExitRequest };

struct LogFinding {
    bool failure = false;  // false: a hint, not a failure
    std::string line;
    std::string meaning;  // what it means and what to do
    LogTopic topic = LogTopic::Other;
};

struct ServerLogReport {
    bool mentionsDriver = false;    // any line of any run is the driver's or names it
    bool lastRunHasDriver = false;  // the last run of SteamVR has such a line
    bool started = false;           // the driver's "Server starting up" in the last run
    std::string lastRunStart;       // the time stamp of the last run's first line, or empty
    std::string loadedFrom;         // the library the last run loaded the driver from, or empty
    bool hmdActivated = false;      // since the driver's last start in the last run
    bool controllerActivated = false;
    int hapticRequests = 0;
    std::vector<std::string> lastLines;  // the driver's last lines, oldest first
    std::vector<LogFinding> findings;    // since the driver's last start in the last run, in log order
    std::vector<LogFinding> earlier;     // known lines from before that, each kind once (its newest)
};

// A run of SteamVR starts at a "SteamVR Log Start" line (the whole text is one
// run without any). The driver's lines are those that name it and those with
// its level tags; its session starts at the last "Server starting up" of the
// last run, or with the run when there is none.
ServerLogReport AnalyseServerLog(const std::string& text, std::size_t lastLineCount = 12);

// The driver folder of a library path from the log: .../FOLDER/bin/linux64/driver_morvane.so.
std::filesystem::path DriverFolderOfLibrary(const std::string& library);

// The log's last `maxBytes` (it grows over a session); false when unreadable.
bool ReadLogTail(const std::filesystem::path& file, std::string& text, std::size_t maxBytes = 4u << 20);

}  // namespace morvane::setup
