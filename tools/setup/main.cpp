// morvane-setup: registers the driver folder with SteamVR and checks a set-up.
#include <iostream>
#include <string>
#include <vector>

#include "tools/setup/driver_folder.h"
#include "tools/setup/setup_cli.h"
#include "tools/setup/system_paths.h"

// Both paths are looked up here and handed over in the environment. An empty installedDriverFolder
// means no manifest was found near the executable. The command's result becomes the exit status.
int main(int argc, char** argv) {
    morvane::setup::SetupEnvironment environment;
    environment.vrpathFile = morvane::setup::DefaultVrPathFile();
    environment.installedDriverFolder = morvane::setup::InstalledDriverFolder(morvane::setup::ExecutablePath());
    const std::vector<std::string> args(argv + 1, argv + argc);
    return morvane::setup::RunSetupCommand(args, environment, std::cout, std::cerr);
}
