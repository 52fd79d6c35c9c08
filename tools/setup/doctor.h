#pragma once
// morvane-setup doctor: one check per line, each with what to do when it
// fails. The checks reuse the driver's own code wherever the driver decides
// (the block's trust rules, the monitor walk and hash), so they cannot drift
// from what SteamVR will see.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "display/display_manager.h"
#include "platform/shared_memory.h"
#include "provider/provider_data.h"
#include "tools/setup/vrpath.h"

namespace morvane::setup {

enum class CheckState { Pass, Fail, Note, Skip };

struct Check {
    CheckState state = CheckState::Pass;
    std::string name;                  // "driver folder", "block", ...
    std::string finding;               // what was found
    std::string fix;                   // what to do, when it failed
    std::vector<std::string> details;  // quoted lines printed under it
};

struct DoctorSettings {
    std::filesystem::path driverFolder;
    std::filesystem::path vrpathFile;
    bool vrpathNamed = false;  // from --vrpath rather than the system's place
    std::string blockName = kProviderBlockName;
    // Where monitors come from; null: the system's, as the driver walks them.
    DisplayManager::MonitorSource monitors = nullptr;
    // How long to watch the block for a companion's writes.
    int activityMilliseconds = 250;
};

// Every check, in the order they are printed.
std::vector<Check> RunDoctor(const DoctorSettings& settings);

// The parts, for the tests.
std::vector<Check> CheckDriverFolder(const std::filesystem::path& folder);
// `vrpathNamed`: the file was named with --vrpath, so a missing one is a wrong name.
std::vector<Check> CheckRegistration(const std::filesystem::path& folder, const std::filesystem::path& vrpathFile,
                                     const VrPathFile& registry, bool vrpathNamed = false);
std::vector<Check> CheckBlock(const platform::SharedMemoryProbe& probe, const ProviderData& data,
                              const std::string& location, DisplayManager::MonitorSource monitors);
// Two reads of the block some time apart: whether a companion is writing it.
Check CheckBlockActivity(const ProviderData& first, const ProviderData& second);
// What the checks before the log found, so that its lines are read against
// the set-up as it is now.
struct LogContext {
    std::optional<uint32_t> deviceFlags;  // the block's, when it could be read
    std::filesystem::path driverFolder;   // the folder checked; empty: none
    bool blockPasses = false;             // the block checks passed
    bool inputProfilePasses = false;
    bool exitRequested = false;  // statusFlags bit 0 of the block now
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};
// The driver's lines of SteamVR's last run (and since the driver's last start
// in it) are checked; lines of earlier runs, or of a run that loaded another
// folder, are notes.
std::vector<Check> CheckServerLog(const VrPathFile& registry, const LogContext& context);
// "written 2026-12-22 21:40 (3 hours ago)", in local time; empty when unknown.
std::string DescribeWriteTime(const std::filesystem::path& file, std::chrono::system_clock::time_point now);

std::string FormatCheck(const Check& check);
bool AllPassed(const std::vector<Check>& checks);

// A folder SteamVR may load as the driver "morvane".
struct Candidate {
    std::filesystem::path folder;
    bool registered = false;  // from external_drivers; else from SteamVR's drivers/ folder
};
std::vector<Candidate> DriverCandidates(const Json& registry);

}  // namespace morvane::setup
