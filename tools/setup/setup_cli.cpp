/*
 * Runs one set-up command and turns its outcome into an exit status. RunSetupCommand answers help
 * first, then calls Run inside a try block, so refusals thrown as exceptions become a message and
 * a status. Run settles the registry file and the driver folder, then hands both to the function
 * for the command. Register, Unregister and Status read the registry through LoadForEdit and stop
 * with 1 when it refuses; the first two change the document in memory and save it only when
 * something changed. Doctor skips that gate and leaves the checks to RunDoctor.
 */
#include "tools/setup/setup_cli.h"

#include <algorithm>
#include <exception>
#include <ostream>

#include "tools/cli/arguments.h"
#include "tools/setup/doctor.h"
#include "tools/setup/driver_folder.h"
#include "tools/setup/vrpath.h"

namespace morvane::setup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgram = "morvane-setup";
// Run checks the command against this list and quotes it in its messages, but dispatches by
// separate comparisons. A name added here without its own branch there would run Doctor.
const std::vector<std::string> kCommands = {"register", "unregister", "status", "doctor"};

void Usage(std::ostream& to) {
    to << "usage: morvane-setup [--vrpath FILE] COMMAND [FOLDER]\n"
          "  register [FOLDER]    add the driver folder to SteamVR's external_drivers\n"
          "  unregister [FOLDER]  remove it again\n"
          "  status [FOLDER]      whether it is registered, and which folder SteamVR loads\n"
          "  doctor [FOLDER]      check the set-up, one line per check; exit 0 when all pass\n"
          "FOLDER defaults to the driver folder this tool was installed with. The registry\n"
          "is openvrpaths.vrpath ($XDG_CONFIG_HOME/openvr or ~/.config/openvr on Linux,\n"
          "%LOCALAPPDATA%\\openvr on Windows) unless --vrpath names another. SteamVR reads it\n"
          "when it starts: restart SteamVR after a change.\n";
}

// UTF-8 on each system, the same encoding EntryFromFolder writes into the registry, so a printed
// folder matches its entry.
std::string Show(const fs::path& path) { return path.u8string(); }

// The registry, or a message and false. Absent is refused too: without the
// file SteamVR has never run, and creating one would guess its other keys.
bool LoadForEdit(const fs::path& file, bool named, VrPathFile& registry, std::ostream& err) {
    // DefaultVrPathFile gives an empty path when the variables that locate the registry are unset,
    // so there is no name to put in a message about a file.
    if (file.empty()) {
        err << kProgram
            << ": cannot tell where openvrpaths.vrpath lives (HOME or LOCALAPPDATA unset); name it with --vrpath "
               "FILE\n";
        return false;
    }
    registry = LoadVrPath(file);
    switch (registry.status) {
        case VrPathStatus::Ok:
            return true;
        case VrPathStatus::Absent:
            // `named` changes the advice, not the outcome: a wrong --vrpath calls for another
            // name, while a missing default file calls for a first start of SteamVR.
            if (named) {
                err << kProgram << ": " << Show(file)
                    << ", named with --vrpath, does not exist; check the name (nothing was created)\n";
            } else {
                err << kProgram << ": " << Show(file)
                    << " does not exist: SteamVR has not run for this user yet; start SteamVR once, close it and "
                       "try again (nothing was created)\n";
            }
            return false;
        // Unreadable, not JSON or of the wrong shape: callers would otherwise edit and save a
        // document that does not hold what the file holds.
        default:
            err << kProgram << ": " << DescribeVrPathProblem(file, registry) << "; the file was left untouched\n";
            return false;
    }
}

// The manifest is read before the registry, so a folder that holds no driver is refused before
// anything is loaded or changed. The new entry exists only in memory until SaveVrPath succeeds,
// and the success message waits for that.
int Register(const fs::path& folder, const fs::path& file, bool named, std::ostream& out, std::ostream& err) {
    const Manifest manifest = ReadManifest(folder);
    if (!manifest.ok) {
        err << kProgram << ": " << Show(folder) << " is no driver folder: " << manifest.problem << "\n";
        return 1;
    }
    VrPathFile registry;
    if (!LoadForEdit(file, named, registry, err)) {
        return 1;
    }
    // False means an entry already names this folder, perhaps in another spelling. That counts as
    // success, and skipping the save keeps the existing backup from being overwritten with an
    // identical copy.
    if (!AddExternalDriver(registry.document, folder)) {
        out << Show(NormalFolder(folder)) << " is already registered in " << Show(file) << "; nothing changed\n";
        return 0;
    }
    std::string error;
    if (!SaveVrPath(file, registry.document, error)) {
        err << kProgram << ": " << error << "; the file was left as it was\n";
        return 1;
    }
    out << "registered " << Show(NormalFolder(folder)) << " in " << Show(file) << " (previous file kept as "
        << Show(BackupOf(file)) << "); SteamVR loads it when it next starts\n";
    // The document already holds the new entry here, so the folder just registered can be among
    // the candidates and is skipped. Other folders earn a note, but the status stays 0 because the
    // registration itself worked.
    for (const Candidate& candidate : DriverCandidates(registry.document)) {
        if (!SameFolder(candidate.folder, folder)) {
            out << "note: " << Show(candidate.folder) << " also holds a driver \"" << kDriverName
                << "\"; SteamVR loads only one: remove that one\n";
        }
    }
    return 0;
}

// Unlike Register, this reads no manifest, so an entry can still be removed after its folder was
// deleted or its manifest broken. A folder that was not registered gives 0, since the wanted state
// already holds.
int Unregister(const fs::path& folder, const fs::path& file, bool named, std::ostream& out, std::ostream& err) {
    VrPathFile registry;
    if (!LoadForEdit(file, named, registry, err)) {
        return 1;
    }
    if (!RemoveExternalDriver(registry.document, folder)) {
        out << Show(NormalFolder(folder)) << " is not registered in " << Show(file) << "; nothing changed\n";
        return 0;
    }
    std::string error;
    if (!SaveVrPath(file, registry.document, error)) {
        err << kProgram << ": " << error << "; the file was left as it was\n";
        return 1;
    }
    out << "unregistered " << Show(NormalFolder(folder)) << " from " << Show(file) << " (previous file kept as "
        << Show(BackupOf(file)) << ")\n";
    return 0;
}

// Exits with 0 only when the folder is registered and exactly one candidate is found. A registered
// folder with a second candidate elsewhere gives 1, and so does a single candidate while the
// folder itself is not registered.
int Status(const fs::path& folder, const fs::path& file, bool named, std::ostream& out, std::ostream& err) {
    VrPathFile registry;
    if (!LoadForEdit(file, named, registry, err)) {
        return 1;
    }
    bool registered = false;
    for (const std::string& entry : FolderList(registry.document, "external_drivers")) {
        // SameFolder rather than string equality, so an entry with a trailing slash or one that
        // goes through a link still counts.
        registered = registered || SameFolder(FolderFromEntry(entry), folder);
    }
    out << "registry: " << Show(file) << "\n";
    out << "driver folder: " << Show(NormalFolder(folder))
        << (registered ? " is registered\n" : " is not registered\n");
    const std::vector<Candidate> candidates = DriverCandidates(registry.document);
    if (candidates.empty()) {
        out << "SteamVR will load no driver \"" << kDriverName << "\"\n";
        return 1;
    }
    if (candidates.size() == 1) {
        out << "SteamVR will load: " << Show(candidates[0].folder)
            << (candidates[0].registered ? "\n" : " (from SteamVR's drivers folder)\n");
        return registered ? 0 : 1;
    }
    out << "SteamVR finds " << candidates.size() << " folders with a driver \"" << kDriverName
        << "\" and loads only one of them; keep one:\n";
    for (const Candidate& candidate : candidates) {
        out << "  " << Show(candidate.folder) << (candidate.registered ? "\n" : " (in SteamVR's drivers folder)\n");
    }
    return 1;
}

// Takes the registry path unopened, and the folder may be empty, because Run lets this command
// through without one. Results go to `out`, failed checks included; the status is 1 as soon as one
// check fails.
int Doctor(const fs::path& folder, const SetupEnvironment& environment, std::ostream& out) {
    DoctorSettings settings;
    settings.driverFolder = folder;
    settings.vrpathFile = environment.vrpathFile;
    settings.vrpathNamed = environment.vrpathNamed;
    settings.blockName = environment.blockName;
    settings.monitors = environment.monitors;
    const std::vector<Check> checks = RunDoctor(settings);
    for (const Check& check : checks) {
        out << FormatCheck(check);
    }
    const bool passed = AllPassed(checks);
    out << (passed ? "every check passed\n" : "some checks failed: see the FAIL lines\n");
    return passed ? 0 : 1;
}

int Run(const std::vector<std::string>& args, const SetupEnvironment& environment, std::ostream& out,
        std::ostream& err) {
    // A copy, because --vrpath overrides two fields and the caller's environment is const. Both
    // are set together, since `vrpathNamed` decides which advice a missing file gets.
    SetupEnvironment settings = environment;
    const cli::ParsedArguments parsed = cli::ParseArguments(args, {{"--vrpath", "FILE"}});
    if (const std::string* file = parsed.Value("--vrpath")) {
        settings.vrpathFile = fs::u8path(*file);
        settings.vrpathNamed = true;
    }
    // With "--vrpath reg register /opt/d" the operands are "register" and "/opt/d": words[0] is
    // the command and words[1] the folder.
    const std::vector<std::string>& words = parsed.operands;
    if (words.empty()) {
        throw cli::UsageError("no command; the commands are " + cli::JoinAnd(kCommands) +
                              " (--help says what each does)");
    }
    const std::string& command = words[0];
    if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end()) {
        throw cli::UsageError(
            cli::UnknownWord("command", command, "", kCommands, "the commands are " + cli::JoinAnd(kCommands)));
    }
    // Comes after the command check, so an unknown command is reported as such even when too many
    // words follow it. words[2] is the first word too many.
    if (words.size() > 2) {
        throw cli::UsageError(command + " takes one FOLDER, got '" + words[2] + "' too: morvane-setup " + command +
                              " [FOLDER]");
    }
    fs::path folder = words.size() == 2 ? fs::u8path(words[1]) : settings.installedDriverFolder;
    // Doctor may go on without a folder; the other commands need one to compare or store.
    if (folder.empty() && command != "doctor") {
        throw cli::UsageError("no driver folder beside this tool; name one: morvane-setup " + command + " FOLDER");
    }
    // Made absolute once here, so later messages and comparisons do not depend on how the folder
    // was typed. An empty path is left empty for Doctor.
    if (!folder.empty()) {
        folder = NormalFolder(folder);
    }
    const bool named = settings.vrpathNamed;
    if (command == "register") {
        return Register(folder, settings.vrpathFile, named, out, err);
    }
    if (command == "unregister") {
        return Unregister(folder, settings.vrpathFile, named, out, err);
    }
    if (command == "status") {
        return Status(folder, settings.vrpathFile, named, out, err);
    }
    return Doctor(folder, settings, out);
}

}  // namespace

// Help is looked for before parsing, so "register --help" prints the usage and changes nothing,
// and a mistake elsewhere in the arguments cannot hide it. Exceptions derived from std::exception
// end here as a message on `err`. The UsageError handler stands first because handlers are tried
// in order, and it gives misuse a status constant of its own.
int RunSetupCommand(const std::vector<std::string>& args, const SetupEnvironment& environment, std::ostream& out,
                    std::ostream& err) {
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            Usage(out);
            return 0;
        }
    }
    try {
        return Run(args, environment, out, err);
    } catch (const cli::UsageError& refusal) {
        return cli::Refuse(err, kProgram, refusal.what(), cli::kUsageError);
    } catch (const std::exception& failure) {
        return cli::Refuse(err, kProgram, failure.what(), cli::kFailure);
    }
}

}  // namespace morvane::setup
