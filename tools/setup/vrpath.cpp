#include "tools/setup/vrpath.h"

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "tools/setup/system_paths.h"

namespace morvane::setup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExternalDrivers = "external_drivers";

VrPathFile Refuse(VrPathStatus status, std::string problem) {
    VrPathFile file;
    file.status = status;
    file.problem = std::move(problem);
    return file;
}

bool ReadText(const fs::path& file, std::string& text) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    return !stream.bad();
}

}  // namespace

VrPathFile ParseVrPath(const std::string& text) {
    VrPathFile file;
    try {
        file.document = Json::parse(text);
    } catch (const Json::parse_error& error) {
        return Refuse(VrPathStatus::InvalidJson, std::string("not valid JSON: ") + error.what());
    }
    if (!file.document.is_object()) {
        return Refuse(VrPathStatus::WrongShape, "the top level is not a JSON object");
    }
    if (file.document.contains(kExternalDrivers)) {
        const Json& drivers = file.document[kExternalDrivers];
        if (!drivers.is_null() && !drivers.is_array()) {
            return Refuse(VrPathStatus::WrongShape, "\"external_drivers\" is not a list");
        }
        if (drivers.is_array()) {
            for (const Json& entry : drivers) {
                if (!entry.is_string()) {
                    return Refuse(VrPathStatus::WrongShape,
                                  "\"external_drivers\" holds something that is not a folder name");
                }
            }
        }
    }
    file.status = VrPathStatus::Ok;
    return file;
}

VrPathFile LoadVrPath(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) {
        return Refuse(VrPathStatus::Absent, "");
    }
    if (error || !fs::is_regular_file(status)) {
        return Refuse(VrPathStatus::Unreadable, error ? error.message() : "not a regular file");
    }
    std::string text;
    if (!ReadText(path, text)) {
        return Refuse(VrPathStatus::Unreadable, "cannot be read");
    }
    return ParseVrPath(text);
}

fs::path LinuxVrPathFile(const char* xdgConfigHome, const char* home) {
    // The base-directory rule: a relative XDG_CONFIG_HOME is ignored.
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') {
        return fs::path(xdgConfigHome) / "openvr" / "openvrpaths.vrpath";
    }
    if (home != nullptr && home[0] != '\0') {
        return fs::path(home) / ".config" / "openvr" / "openvrpaths.vrpath";
    }
    return {};
}

std::vector<std::string> FolderList(const Json& document, const char* key) {
    std::vector<std::string> folders;
    if (!document.is_object() || !document.contains(key) || !document[key].is_array()) {
        return folders;
    }
    for (const Json& entry : document[key]) {
        if (entry.is_string()) {
            folders.push_back(entry.get<std::string>());
        }
    }
    return folders;
}

fs::path FolderFromEntry(const std::string& entry) { return fs::u8path(entry); }

std::string EntryFromFolder(const fs::path& folder) { return folder.u8string(); }

fs::path NormalFolder(const fs::path& folder) {
    std::error_code error;
    fs::path absolute = fs::absolute(folder, error);
    if (error) {
        absolute = folder;
    }
    fs::path normal = absolute.lexically_normal().make_preferred();
    // "/opt/morvane/" → "/opt/morvane", but a root stays a root.
    while (!normal.has_filename() && normal.has_relative_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

bool SameFolder(const fs::path& a, const fs::path& b) {
    if (SamePathSpelling(NormalFolder(a), NormalFolder(b))) {
        return true;
    }
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

bool AddExternalDriver(Json& document, const fs::path& folder) {
    for (const std::string& entry : FolderList(document, kExternalDrivers)) {
        if (SameFolder(FolderFromEntry(entry), folder)) {
            return false;
        }
    }
    if (!document.contains(kExternalDrivers) || document[kExternalDrivers].is_null()) {
        document[kExternalDrivers] = Json::array();
    }
    document[kExternalDrivers].push_back(EntryFromFolder(NormalFolder(folder)));
    return true;
}

bool RemoveExternalDriver(Json& document, const fs::path& folder) {
    if (!document.contains(kExternalDrivers) || !document[kExternalDrivers].is_array()) {
        return false;
    }
    Json& drivers = document[kExternalDrivers];
    Json kept = Json::array();
    for (const Json& entry : drivers) {
        if (!entry.is_string() || !SameFolder(FolderFromEntry(entry.get<std::string>()), folder)) {
            kept.push_back(entry);
        }
    }
    if (kept.size() == drivers.size()) {
        return false;
    }
    drivers = std::move(kept);
    return true;
}

fs::path BackupOf(const fs::path& file) {
    fs::path backup = file;
    backup += ".bak";
    return backup;
}

bool SaveVrPath(const fs::path& requested, const Json& document, std::string& error) {
    std::error_code code;
    // A linked registry is edited where it really lives, so the link stays.
    fs::path file = requested;
    if (fs::is_symlink(requested, code)) {
        file = fs::canonical(requested, code);
        if (code) {
            error = "cannot follow the link " + requested.u8string() + ": " + code.message();
            return false;
        }
    }
    std::string previous;
    if (!ReadText(file, previous)) {
        error = "cannot read " + file.u8string();
        return false;
    }
    std::random_device random;
    const std::string suffix = ".tmp" + std::to_string(random() % 1000000);
    // Both files are written beside their place and renamed into it, so
    // neither is ever seen half-written.
    auto writeReplacing = [&](const fs::path& target, const std::string& text) {
        fs::path temporary = target;
        temporary += suffix;
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << text;
            out.flush();
            if (!out) {
                out.close();
                fs::remove(temporary, code);
                error = "cannot write " + temporary.u8string();
                return false;
            }
        }
        // The new file gets the old one's permissions rather than the umask's.
        fs::permissions(temporary, fs::status(file, code).permissions(), code);
        if (!ReplaceAtomically(temporary, target, error)) {
            fs::remove(temporary, code);
            error = "cannot replace " + target.u8string() + ": " + error;
            return false;
        }
        return true;
    };
    if (!writeReplacing(BackupOf(file), previous)) {
        error = "cannot keep a backup: " + error;
        return false;
    }
    return writeReplacing(file, document.dump(1, '\t') + "\n");
}

}  // namespace morvane::setup
