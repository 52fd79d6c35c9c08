/*
 * Reads, checks, edits and saves SteamVR's path registry, a JSON file whose "external_drivers"
 * list names driver folders. LoadVrPath reads the file and passes its text to ParseVrPath, which
 * yields either a document of a known shape or a status with a problem in words. AddExternalDriver
 * and RemoveExternalDriver change that document in memory and report whether anything changed;
 * SaveVrPath then writes it, after a backup. Folders are compared through SameFolder, so different
 * spellings of one folder count as one. For broken JSON, DescribeJsonError turns the parser's byte
 * position and message into a line, a column and a hint.
 */
#include "tools/setup/vrpath.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "tools/cli/arguments.h"
#include "tools/setup/system_paths.h"

namespace morvane::setup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExternalDrivers = "external_drivers";

// Starts from a fresh VrPathFile, so a refused result carries no half-checked document; callers
// must look at `status` before they use it.
VrPathFile Refuse(VrPathStatus status, std::string problem) {
    VrPathFile file;
    file.status = status;
    file.problem = std::move(problem);
    return file;
}

// Binary mode keeps line ends as they are, so the parser's byte positions fit the text and the
// backup is a byte-for-byte copy.
bool ReadText(const fs::path& file, std::string& text) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    return !stream.bad();
}

// The hints rest on the wording of nlohmann's messages. When no fragment matches, TokenStart
// leaves the place alone and JsonMistake returns an empty string, so the error still shows a
// position.
bool Says(const std::string& message, const char* fragment) { return message.find(fragment) != std::string::npos; }

// The parser reports the last character it read, at the end of the token it
// did not expect: the place shown is where that token begins.
std::size_t TokenStart(const std::string& text, std::size_t last, const std::string& message) {
    auto scanBack = [&](auto belongs) {
        while (last > 0 && belongs(static_cast<unsigned char>(text[last - 1]))) {
            --last;
        }
    };
    // `last` is on the closing quote. The walk back skips quotes that follow a backslash, as those
    // belong to the string, and stops at the opening one.
    if (Says(message, "unexpected string literal") && text[last] == '"') {
        while (last > 0) {
            --last;
            if (text[last] == '"' && (last == 0 || text[last - 1] != '\\')) {
                break;
            }
        }
    } else if (Says(message, "unexpected number literal")) {
        scanBack([](unsigned char c) {
            return std::isdigit(c) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
        });
    } else if (Says(message, "forbidden character after backslash") && last > 0) {
        --last;  // the backslash, not the letter after it
    } else if (Says(message, "invalid literal")) {
        // A word cut short, such as "tru" before a space, is only rejected at the space, so step
        // back onto the word before looking for its start.
        if (std::isspace(static_cast<unsigned char>(text[last])) && last > 0) {
            --last;
        }
        scanBack([](unsigned char c) { return std::isalnum(c) || c == '_'; });
    }
    return last;
}

// A value where a ',' or the closing bracket belongs.
bool CommaMissing(const std::string& message) {
    const bool value = Says(message, "unexpected string literal") || Says(message, "unexpected number literal") ||
                       Says(message, "unexpected true literal") || Says(message, "unexpected false literal") ||
                       Says(message, "unexpected null literal") || Says(message, "unexpected '{'") ||
                       Says(message, "unexpected '['");
    return value && (Says(message, "expected '}'") || Says(message, "expected ']'"));
}

// A ',' just before the closing bracket.
bool CommaDangles(const std::string& message) {
    return (Says(message, "object key") && Says(message, "unexpected '}'")) ||
           (Says(message, "while parsing value") && Says(message, "unexpected ']'"));
}

// What is wrong, in words, from the parser's message.
std::string JsonMistake(const std::string& message, char at) {
    // The order of the tests matters, because one message can hold several of these fragments. The
    // specific cases come first: a '}' after a comma also mentions the "object key", and would get
    // the vaguer hint if that were tested earlier.
    if (Says(message, "unexpected end of input")) {
        if (Says(message, "expected '}'")) {
            return "the file ends early: a '}' is missing";
        }
        if (Says(message, "expected ']'")) {
            return "the file ends early: a ']' is missing";
        }
        return "the file ends early";
    }
    if (CommaMissing(message)) {
        return "a ',' is missing";
    }
    if (CommaDangles(message)) {
        return "a ',' with nothing after it";
    }
    if (Says(message, "object key")) {
        return "a name in double quotes is expected";
    }
    if (Says(message, "expected ':'")) {
        return "a ':' is missing after the name";
    }
    if (Says(message, "forbidden character after backslash")) {
        return "a '\\' in a string is written '\\\\'";
    }
    if (Says(message, "control character")) {
        return "a string runs on past the end of its line: a '\"' is missing";
    }
    if (Says(message, "invalid literal")) {
        // `at` is the character at the place shown, which for a single-quoted string is the quote
        // itself.
        return at == '\'' ? "strings take double quotes, not single ones"
                          : "not a value (strings take double quotes; true, false and null are written in lower case)";
    }
    if (Says(message, "expected end of input")) {
        return "something follows the end (a '}' or ']' too many?)";
    }
    return "";
}

}  // namespace

// Works on a zero-based offset that is first moved to the start of the unexpected token, then, for
// comma mistakes, back to the comma's place. For "[1 23]" the parser stops on the 3, TokenStart
// moves to the 2, and skipping the space gives column 3, just after the 1. Columns count bytes, so
// a letter that takes two bytes in UTF-8 counts twice.
std::string DescribeJsonError(const std::string& text, const nlohmann::json::parse_error& error) {
    const std::string message = error.what();
    // Blank text has to leave here: with an empty string, text.size() - 1 below would wrap around
    // and text[last] would have no character to read.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        return "line 1, column 1: not valid JSON (the file is empty)";
    }
    // byte counts from 1; it can point one past the end.
    std::size_t last = error.byte == 0 ? 0 : std::min<std::size_t>(error.byte - 1, text.size() - 1);
    last = TokenStart(text, last, message);
    if (CommaMissing(message) || CommaDangles(message)) {
        // Where the ',' belongs, or stands: just after the value before.
        while (last > 0 && std::isspace(static_cast<unsigned char>(text[last - 1]))) {
            --last;
        }
        // A comma that is there is pointed at itself: in "[1,]" the offset moves from the ']' at 3
        // to the ',' at 2, shown as column 3.
        if (CommaDangles(message) && last > 0) {
            --last;
        }
    }
    std::size_t line = 1;
    std::size_t lineStart = 0;
    // Counts the line breaks before `last`; `lineStart` is the offset just after the newest one,
    // which makes the first column 1.
    for (std::size_t i = 0; i < last; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    const std::string mistake = JsonMistake(message, text[last]);
    return "line " + std::to_string(line) + ", column " + std::to_string(last - lineStart + 1) + ": not valid JSON" +
           (mistake.empty() ? "" : " (" + mistake + ")");
}

std::string DescribeVrPathProblem(const std::filesystem::path& file, const VrPathFile& registry) {
    const std::string where = file.u8string();
    switch (registry.status) {
        case VrPathStatus::Ok:
            return where + " is fine";
        case VrPathStatus::Absent:
            return where + " does not exist";
        // No colon here, since the problem text already starts with its own "line L, column C:".
        case VrPathStatus::InvalidJson:
            return where + " " + registry.problem;
        default:
            return where + ": " + registry.problem;
    }
}

// Accepts a document only when the editing functions can work on it: an object whose
// "external_drivers" is absent, null or a list of strings. Other keys are not examined and stay in
// the document, so a later save writes them back.
VrPathFile ParseVrPath(const std::string& text) {
    VrPathFile file;
    try {
        file.document = Json::parse(text);
    } catch (const Json::parse_error& error) {
        return Refuse(VrPathStatus::InvalidJson, DescribeJsonError(text, error));
    }
    // Must precede the lookup by key below, which needs an object.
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
    // Tested before `error`, because a missing file can set that as well and would then be
    // reported as unreadable. Links are followed, so a link to nothing counts as absent too.
    if (status.type() == fs::file_type::not_found) {
        return Refuse(VrPathStatus::Absent, "");
    }
    if (status.type() == fs::file_type::directory) {
        return Refuse(VrPathStatus::Unreadable, "cannot be read: it is a directory");
    }
    if (error || !fs::is_regular_file(status)) {
        return Refuse(VrPathStatus::Unreadable,
                      "cannot be read: " + (error ? error.message() : std::string("it is not a regular file")));
    }
    std::string text;
    // Cleared so that a code left by an earlier call is not given as the reason this read failed.
    errno = 0;
    if (!ReadText(path, text)) {
        return Refuse(VrPathStatus::Unreadable, "cannot be read: " + cli::WhyNotReadable(path, errno));
    }
    return ParseVrPath(text);
}

// Takes the variables' values as arguments, and either may be null. "/cfg" gives
// /cfg/openvr/openvrpaths.vrpath; with "cfg" or nothing there and "/home/u" as home it is
// /home/u/.config/openvr/openvrpaths.vrpath. The result is empty when neither value can be used.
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

// Tolerant on purpose of use with any key: a missing key, or a value that is not a list, gives an
// empty result, and entries that are not strings are passed over.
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

// Purely textual apart from the current directory: ".." is folded without asking the disk and
// links are not resolved, so a folder that does not exist works too. From /opt, "morvane/../x/"
// becomes "/opt/x".
fs::path NormalFolder(const fs::path& folder) {
    std::error_code error;
    fs::path absolute = fs::absolute(folder, error);
    // Without a current directory to build on, the folder is normalised as given and may stay
    // relative.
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

// Spelling comes first because it also works for folders that are gone, such as a stale entry to
// be removed. Only then is the disk asked, which finds two paths that meet through a link; if that
// check fails, the folders count as different.
bool SameFolder(const fs::path& a, const fs::path& b) {
    if (SamePathSpelling(NormalFolder(a), NormalFolder(b))) {
        return true;
    }
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

// `document` must have passed ParseVrPath: push_back throws on a value that is neither a list nor
// null. The entry is stored in its normal, absolute form, so it does not depend on the directory
// the tool ran in, and goes at the end, leaving the order of the others alone.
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

// Drops each entry that names the folder, duplicates and other spellings included, and keeps the
// rest in order. With three entries of which two match, `kept` has one; the smaller size is what
// reports a change.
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
    // += extends the file name itself, giving "openvrpaths.vrpath.bak" in the same folder, where
    // /= would add a path component.
    backup += ".bak";
    return backup;
}

// The order is read, back up, replace: the registry is not touched until its previous content has
// been stored, and a failed backup ends the save. A single backup is kept, so each save overwrites
// the one before. On false, `error` says which step failed.
bool SaveVrPath(const fs::path& requested, const Json& document, std::string& error) {
    std::error_code code;
    // A linked registry is edited where it really lives, so the link stays.
    fs::path file = requested;
    // Renaming onto a link would replace the link itself with a plain file.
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
    // Random digits make it unlikely that two runs pick the same temporary name. Both writes can
    // share the suffix because their targets differ.
    const std::string suffix = ".tmp" + std::to_string(random() % 1000000);
    // Both files are written beside their place and renamed into it, so
    // neither is ever seen half-written.
    auto writeReplacing = [&](const fs::path& target, const std::string& text) {
        fs::path temporary = target;
        temporary += suffix;
        {
            // The inner block closes the stream before the rename, as Windows would refuse to move
            // a file that is still open.
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << text;
            // Pushes buffered text out now, so that a full disk shows in the test below and not
            // unnoticed in the destructor.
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
        // `error` comes back holding the system's reason, and the message below wraps it. The
        // temporary file is removed so that a failed save leaves no stray file beside the
        // registry.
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
    // Indents by one tab per level. If this step fails, the old registry is still in place and the
    // backup holds the same text.
    return writeReplacing(file, document.dump(1, '\t') + "\n");
}

}  // namespace morvane::setup
