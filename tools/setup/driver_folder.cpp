/*
 * Finds and reads the folder SteamVR loads a driver from. InstalledDriverFolder searches near the
 * executable and uses IsDriverFolder, which only asks whether a manifest file exists; ReadManifest
 * opens that file and checks its name.
 */
#include "tools/setup/driver_folder.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "tools/setup/vrpath.h"

namespace morvane::setup {

namespace fs = std::filesystem;

Manifest ReadManifest(const fs::path& folder) {
    Manifest manifest;
    std::ifstream file(folder / kManifestFile, std::ios::binary);
    if (!file) {
        manifest.problem = std::string("no ") + kManifestFile;
        return manifest;
    }
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& error) {
        manifest.problem = std::string(kManifestFile) + " " + DescribeJsonError(text, error);
        return manifest;
    }
    // The order matters: the object test and contains() must pass before document["name"], because
    // on a mutable json value operator[] adds a missing key and throws on a non-object such as an
    // array.
    if (!document.is_object() || !document.contains("name") || !document["name"].is_string() ||
        document["name"].get<std::string>().empty()) {
        manifest.problem = std::string(kManifestFile) + " has no \"name\"";
        return manifest;
    }
    manifest.name = document["name"].get<std::string>();
    manifest.ok = true;
    return manifest;
}

bool IsDriverFolder(const fs::path& folder) {
    std::error_code error;
    return fs::is_regular_file(folder / kManifestFile, error);
}

fs::path InstalledDriverFolder(const fs::path& executable) {
    if (executable.empty()) {
        return {};
    }
    const fs::path tools = executable.parent_path();
    // For /opt/x/tools/morvane-setup this tries /opt/x/morvane, then /opt/morvane; the first with
    // a manifest wins, even if that manifest is unusable.
    for (const fs::path& candidate :
         {tools.parent_path() / kDriverName, tools.parent_path().parent_path() / kDriverName}) {
        if (IsDriverFolder(candidate)) {
            return candidate.lexically_normal();
        }
    }
    return {};
}

}  // namespace morvane::setup
