#pragma once
// What SteamVR's server log (vrserver.txt) says about the driver: its last
// lines, and the meaning of the lines that tell of a known failure.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane::setup {

struct LogFinding {
    bool failure = false;  // false: a hint, not a failure
    std::string line;
    std::string meaning;  // what it means and what to do
};

struct ServerLogReport {
    bool mentionsDriver = false;  // any line is the driver's or names it
    bool started = false;         // the driver's "Server starting up" was seen
    bool hmdActivated = false;    // in the last session
    bool controllerActivated = false;
    int hapticRequests = 0;
    std::vector<std::string> lastLines;  // the driver's last lines, oldest first
    std::vector<LogFinding> findings;    // of the last session, in log order
};

// The driver's lines are those that name it and those with its level tags.
// The last session starts at the last "Server starting up".
ServerLogReport AnalyseServerLog(const std::string& text, std::size_t lastLineCount = 12);

// The log's last `maxBytes` (it grows over a session); false when unreadable.
bool ReadLogTail(const std::filesystem::path& file, std::string& text, std::size_t maxBytes = 4u << 20);

}  // namespace morvane::setup
