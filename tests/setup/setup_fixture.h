#pragma once
// Temporary homes for the set-up tool's tests: a throw-away folder with an
// openvrpaths.vrpath shaped like the one SteamVR writes, driver folders and
// logs. Nothing here reads or writes the user's own files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tools/setup/setup_cli.h"
#include "tools/setup/vrpath.h"

namespace morvane::setup::testing {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A JSON string literal of a path, as SteamVR writes it.
inline std::string JsonPath(const fs::path& path) { return Json(path.u8string()).dump(); }

class TemporaryHome : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        home = fs::temp_directory_path() / ("morvane-setup-test-" + std::to_string(random()));
        fs::create_directories(home);
        home = fs::canonical(home);
        vrpath = home / "config" / "openvr" / "openvrpaths.vrpath";
        steam = home / "steam";
    }
    void TearDown() override {
        std::error_code error;
        fs::remove_all(home, error);
    }

    // A driver folder whose manifest names `name`.
    fs::path MakeDriverFolder(const fs::path& folder, const std::string& name = "morvane") {
        WriteFile(folder / "driver.vrdrivermanifest", "{\n  \"name\": \"" + name + "\",\n  \"directory\": \"\"\n}\n");
        return folder;
    }

    // The registry as SteamVR leaves it: tab-indented, with two other drivers.
    std::string SteamVrRegistry(const std::vector<fs::path>& drivers) const {
        std::string list;
        for (const fs::path& driver : drivers) {
            list += std::string(list.empty() ? "" : ",\n") + "\t\t" + JsonPath(driver);
        }
        return "{\n\t\"config\" : \n\t[\n\t\t" + JsonPath(steam / "config") +
               "\n\t],\n\t\"external_drivers\" : \n\t[\n" + list + "\n\t],\n\t\"jsonid\" : \"vrpathreg\",\n" +
               "\t\"log\" : \n\t[\n\t\t" + JsonPath(steam / "logs") + "\n\t],\n\t\"runtime\" : \n\t[\n\t\t" +
               JsonPath(steam / "SteamVR") + "\n\t],\n\t\"version\" : 1\n}\n";
    }

    struct Run {
        int status;
        std::string out;
        std::string err;
    };
    Run Setup(const std::vector<std::string>& args, const fs::path& installed = {}) {
        SetupEnvironment environment;
        environment.vrpathFile = vrpath;
        environment.installedDriverFolder = installed;
        environment.blockName = blockName;
        environment.monitors = monitors;
        std::ostringstream out;
        std::ostringstream err;
        const int status = RunSetupCommand(args, environment, out, err);
        return {status, out.str(), err.str()};
    }

    fs::path home;
    fs::path vrpath;
    fs::path steam;
    std::string blockName = "Local\\MorvaneSetupTestNoBlock";
    DisplayManager::MonitorSource monitors = nullptr;
};

}  // namespace morvane::setup::testing
