#pragma once
// The morvane-setup command line: register, unregister, status, doctor.
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "display/display_manager.h"
#include "provider/provider_data.h"

namespace morvane::setup {

// What the command would otherwise take from the system; the tests point
// every part of it at temporary files.
struct SetupEnvironment {
    std::filesystem::path vrpathFile;             // this user's openvrpaths.vrpath
    bool vrpathNamed = false;                     // vrpathFile came from --vrpath
    std::filesystem::path installedDriverFolder;  // the folder the tool came with, or empty
    std::string blockName = kProviderBlockName;
    DisplayManager::MonitorSource monitors = nullptr;  // null: the system's
};

// Arguments without the program name; returns the exit status.
int RunSetupCommand(const std::vector<std::string>& args, const SetupEnvironment& environment, std::ostream& out,
                    std::ostream& err);

}  // namespace morvane::setup
