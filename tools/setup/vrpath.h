#pragma once
// SteamVR's path registry, openvrpaths.vrpath: a JSON object whose
// "external_drivers" array lists the driver folders SteamVR loads besides its
// own, and whose "log", "config" and "runtime" arrays say where SteamVR keeps
// its logs, settings and installation. Edited with every other key and entry
// kept as it was, in its order.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace morvane::setup {

using Json = nlohmann::ordered_json;

enum class VrPathStatus {
    Ok,
    Absent,       // no file: SteamVR never ran for this user
    Unreadable,   // it exists but cannot be read
    InvalidJson,  // not JSON
    WrongShape,   // JSON, but not an object with a list of folder names
};

struct VrPathFile {
    VrPathStatus status = VrPathStatus::Absent;
    std::string problem;  // what is wrong, for Unreadable, InvalidJson ("line 3, column 7: ...") and WrongShape
    Json document;
};

VrPathFile LoadVrPath(const std::filesystem::path& file);
VrPathFile ParseVrPath(const std::string& text);
// "FILE line 3, column 7: not valid JSON (a ',' is missing)", "FILE does not
// exist", "FILE: cannot be read: it is a directory".
std::string DescribeVrPathProblem(const std::filesystem::path& file, const VrPathFile& registry);

// Where `text` stops being JSON and the likely slip, in words: "line 3,
// column 7: not valid JSON (a ',' is missing)". Lines and columns count from 1.
std::string DescribeJsonError(const std::string& text, const nlohmann::json::parse_error& error);

// The Linux rule: $XDG_CONFIG_HOME/openvr/openvrpaths.vrpath when that
// variable holds an absolute path, else $HOME/.config/openvr/...; empty when
// neither is usable.
std::filesystem::path LinuxVrPathFile(const char* xdgConfigHome, const char* home);

// The strings of array `key` ("external_drivers", "log", ...); non-strings
// and a missing or null key give nothing.
std::vector<std::string> FolderList(const Json& document, const char* key);
std::filesystem::path FolderFromEntry(const std::string& entry);
std::string EntryFromFolder(const std::filesystem::path& folder);

// Absolute, with "." and ".." resolved and no trailing separator.
std::filesystem::path NormalFolder(const std::filesystem::path& folder);
// The same folder, by spelling or by the disk (a symbolic link, say).
bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b);

// Add `folder` to external_drivers unless an entry already names it; remove
// every entry that names it. Both return whether the document changed.
bool AddExternalDriver(Json& document, const std::filesystem::path& folder);
bool RemoveExternalDriver(Json& document, const std::filesystem::path& folder);

// The previous file is kept as `file` + ".bak".
std::filesystem::path BackupOf(const std::filesystem::path& file);

// Copies the current file to its backup, writes `document` to a temporary
// file beside it and renames that over `file`. On failure the file is as it
// was and `error` says why.
bool SaveVrPath(const std::filesystem::path& file, const Json& document, std::string& error);

}  // namespace morvane::setup
