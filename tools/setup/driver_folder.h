#pragma once
// A driver folder as SteamVR reads it: driver.vrdrivermanifest naming the
// driver, and the library bin/<platform>/driver_<name> beside it.
#include <filesystem>
#include <string>
#include <vector>

namespace morvane::setup {

inline constexpr const char* kDriverName = "morvane";
inline constexpr const char* kManifestFile = "driver.vrdrivermanifest";

struct Manifest {
    bool ok = false;
    std::string name;
    std::string problem;  // why it is unusable, when !ok
};

Manifest ReadManifest(const std::filesystem::path& folder);

bool IsDriverFolder(const std::filesystem::path& folder);

// The driver folder this tool came with: "morvane" beside the tool's own
// folder (an installed prefix) or one level further up (a build tree, the
// release archive). Empty when there is none.
std::filesystem::path InstalledDriverFolder(const std::filesystem::path& executable);

}  // namespace morvane::setup
