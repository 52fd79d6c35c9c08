/*
 * Finds out why SteamVR may not run the driver as expected and reports each finding as a Check
 * with a state, a text and, for a failure, a remedy. RunDoctor goes through the driver folder, the
 * registration with SteamVR's settings, the companion's shared-memory block and last the server
 * log. That order matters: a LogContext built from the earlier results decides how the log lines
 * are explained. A group returns early once a failure leaves it nothing more to examine, and
 * AllPassed then looks for failures alone.
 */
#include "tools/setup/doctor.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "display/monitor_hash.h"
#include "platform/monitors.h"
#include "tools/setup/binary_exports.h"
#include "tools/setup/driver_folder.h"
#include "tools/setup/server_log.h"
#include "tools/setup/system_paths.h"

namespace morvane::setup {

namespace fs = std::filesystem;

namespace {

// The values follow the order of Check's fields: state, name, finding, fix and details. Of the
// four helpers only Fail takes a fix, and Fail is the one state for which FormatCheck prints it.
Check Pass(std::string name, std::string finding) {
    return {CheckState::Pass, std::move(name), std::move(finding), "", {}};
}

Check Fail(std::string name, std::string finding, std::string fix) {
    return {CheckState::Fail, std::move(name), std::move(finding), std::move(fix), {}};
}

// For something the user should read that does not make AllPassed return false.
Check Note(std::string name, std::string finding) {
    return {CheckState::Note, std::move(name), std::move(finding), "", {}};
}

// For a check that could not be made because what it examines is not there. It does not count as a
// failure either; the cause is expected to have its own line where it is one.
Check Skip(std::string name, std::string why) { return {CheckState::Skip, std::move(name), std::move(why), "", {}}; }

std::string Hex(uint32_t value) {
    char text[16];
    // Pads to eight upper-case digits, so 10 gives 0x0000000A. With the prefix and the closing
    // zero that takes 11 of the 16 characters.
    std::snprintf(text, sizeof text, "0x%08" PRIX32, value);
    return text;
}

// In C++17 u8string() returns a std::string that holds UTF-8 on every platform, so names outside
// the system's code page survive on Windows. No quotation marks are added.
std::string Quote(const fs::path& path) { return path.u8string(); }

std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts) {
        // Empty text means that nothing has been written yet, which keeps the separator between
        // the parts: "a" and "b" with ", " give "a, b", and an empty list gives an empty text.
        text += (text.empty() ? "" : separator) + part;
    }
    return text;
}

// The estimateVelocity setting as the driver will read it: `driver`, the
// driver's section of SteamVR's settings (null without one), else the
// driver's own default, off. Both are sound; which one depends on the
// companion, so the line says what each means.
Check CheckVelocityEstimate(const nlohmann::json* driver, const std::string& where) {
    constexpr const char* kName = "velocity estimate";
    const std::string section = std::string("driver_") + kDriverName;
    // A value of another type, such as the string "true", counts as not set and is reported as the
    // default. The order of the tests matters: [] on a const object needs a key that exists, and
    // get<bool>() throws on anything but a boolean.
    const bool set =
        driver != nullptr && driver->contains("estimateVelocity") && (*driver)["estimateVelocity"].is_boolean();
    if (set && (*driver)["estimateVelocity"].get<bool>()) {
        return Note(kName, "on (" + section + ".estimateVelocity true in " + where +
                               "): poses carry velocities for SteamVR's prediction. A companion that predicts its "
                               "own poses must leave it off, or every pose is predicted twice");
    }
    // A set value can only be false here, as true has returned above. The text still tells an
    // explicit false from an absent value.
    return Pass(kName, std::string("off (") +
                           (set ? section + ".estimateVelocity false in " + where : "the driver's default") +
                           "): poses carry no velocities. Switch it on only for a companion that writes its samples "
                           "as taken, without predicting them itself (double prediction)");
}

// "driver_morvane": {"enable": false} or {"blocked_by_safe_mode": true} in
// SteamVR's own settings keep a registered driver from loading; the same
// section holds estimateVelocity.
std::vector<Check> CheckSteamVrSettings(const Json& registry) {
    // The first config folder whose steamvr.vrsettings can be opened decides the result, and later
    // folders are not read. Each way out returns two checks, one on the settings and one on the
    // velocity estimate, so the report keeps both lines in each case.
    for (const std::string& entry : FolderList(registry, "config")) {
        const fs::path file = FolderFromEntry(entry) / "steamvr.vrsettings";
        std::ifstream stream(file, std::ios::binary);
        if (!stream) {
            continue;
        }
        const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        nlohmann::json settings;
        try {
            settings = nlohmann::json::parse(text);
        } catch (const nlohmann::json::parse_error& error) {
            // A file that does not parse is a note, so it does not fail the whole run. The
            // velocity estimate is then reported as if the driver had no section.
            return {Note("SteamVR settings", Quote(file) + " " + DescribeJsonError(text, error) + "; not checked"),
                    CheckVelocityEstimate(nullptr, Quote(file))};
        }
        const std::string section = std::string("driver_") + kDriverName;
        // A file without a section for the driver cannot disable it, hence the pass. contains() is
        // asked before [], because [] on this non-const value would insert a missing key.
        if (!settings.is_object() || !settings.contains(section) || !settings[section].is_object()) {
            return {Pass("SteamVR settings", "the driver is not disabled in " + Quote(file)),
                    CheckVelocityEstimate(nullptr, Quote(file))};
        }
        const nlohmann::json& driver = settings[section];
        // Worked out before the tests for a disabled driver, because each of the three results
        // below carries it.
        const Check velocity = CheckVelocityEstimate(&driver, Quote(file));
        // Looked at before enable, so if both values keep the driver from loading, the report
        // names safe mode alone and enable shows up in the next run.
        if (driver.value("blocked_by_safe_mode", false)) {
            return {Fail("SteamVR settings",
                         "SteamVR's safe mode blocks the driver (" + section + ".blocked_by_safe_mode in " +
                             Quote(file) + ")",
                         "enable it again in SteamVR's settings (Startup / Shutdown > Manage Add-ons), or set that "
                         "value to false while SteamVR is closed"),
                    velocity};
        }
        // Only a boolean false switches the driver off here; an absent value or one of another
        // type goes on to the pass.
        if (driver.contains("enable") && driver["enable"].is_boolean() && !driver["enable"].get<bool>()) {
            return {Fail("SteamVR settings",
                         "the driver is switched off (" + section + ".enable false in " + Quote(file) + ")",
                         "switch it on in SteamVR's settings (Startup / Shutdown > Manage Add-ons), or set that "
                         "value to true while SteamVR is closed"),
                    velocity};
        }
        return {Pass("SteamVR settings", "the driver is not disabled in " + Quote(file)), velocity};
    }
    return {Skip("SteamVR settings", "no steamvr.vrsettings in the registry's config folders"),
            CheckVelocityEstimate(nullptr, "")};
}

// The controllers' input profile, which the driver names to SteamVR: without
// it (or with a broken one) SteamVR refuses the controllers' inputs.
Check CheckInputProfile(const fs::path& folder) {
    const fs::path relative = fs::path("resources") / "input" / (std::string(kDriverName) + "_controller_profile.json");
    std::ifstream stream(folder / relative, std::ios::binary);
    if (!stream) {
        return Fail("input profile", relative.u8string() + " is missing",
                    "copy the whole driver folder again (resources/ comes with it)");
    }
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    try {
        // Tests that the file parses and that its outermost value is an object. What the profile
        // says about the inputs is not examined.
        const nlohmann::json profile = nlohmann::json::parse(text);
        if (!profile.is_object()) {
            return Fail("input profile", relative.u8string() + " is not a JSON object",
                        "copy the whole driver folder again");
        }
    } catch (const nlohmann::json::parse_error& error) {
        return Fail("input profile", relative.u8string() + " " + DescribeJsonError(text, error),
                    "copy the whole driver folder again");
    }
    return Pass("input profile", relative.u8string());
}

}  // namespace

// Lists the folders in which SteamVR finds a driver of this name: first those registered by path,
// marked true, then those in each runtime's drivers folder, marked false. CheckRegistration uses
// the list to find rival copies.
std::vector<Candidate> DriverCandidates(const Json& registry) {
    std::vector<Candidate> candidates;
    for (const std::string& entry : FolderList(registry, "external_drivers")) {
        const fs::path folder = FolderFromEntry(entry);
        const Manifest manifest = ReadManifest(folder);
        // The name in the manifest decides, not the name of the folder, so a renamed copy is still
        // found. An entry without a readable manifest is passed over.
        if (manifest.ok && manifest.name == kDriverName) {
            candidates.push_back({folder, true});
        }
    }
    for (const std::string& entry : FolderList(registry, "runtime")) {
        std::error_code error;
        // Given an error code, the iterator for a missing or unreadable drivers folder starts at
        // its end and does not throw, so the loop is simply not entered.
        for (const fs::directory_entry& item : fs::directory_iterator(FolderFromEntry(entry) / "drivers", error)) {
            const Manifest manifest = ReadManifest(item.path());
            if (manifest.ok && manifest.name == kDriverName) {
                candidates.push_back({item.path(), false});
            }
        }
    }
    return candidates;
}

// Works inwards from the folder to its manifest, input profile, library and the library's exports.
// A failure returns at once where the later steps depend on it. A bad input profile does not, so
// its line can be followed by a failure of the library in the same run.
std::vector<Check> CheckDriverFolder(const fs::path& folder) {
    std::vector<Check> checks;
    std::error_code error;
    // The error code turns a path that cannot be examined into "is no folder" where the other
    // overload would throw.
    if (folder.empty() || !fs::is_directory(folder, error)) {
        checks.push_back(Fail("driver folder",
                              folder.empty() ? "none beside this tool" : Quote(folder) + " is no folder",
                              "name the driver folder: morvane-setup doctor FOLDER"));
        return checks;
    }
    checks.push_back(Pass("driver folder", Quote(folder)));
    const Manifest manifest = ReadManifest(folder);
    if (!manifest.ok) {
        checks.push_back(Fail("manifest", manifest.problem,
                              "copy the whole driver folder again (driver.vrdrivermanifest comes with it)"));
        return checks;
    }
    if (manifest.name != kDriverName) {
        checks.push_back(Fail("manifest",
                              std::string("names the driver \"") + manifest.name + "\", not \"" + kDriverName + "\"",
                              "copy the driver folder again; the library is looked up by that name"));
        return checks;
    }
    checks.push_back(Pass("manifest", std::string(kManifestFile) + " names the driver \"" + kDriverName + "\""));
    checks.push_back(CheckInputProfile(folder));

    const fs::path binary = DriverBinary(kDriverName);
    if (!fs::is_regular_file(folder / binary, error)) {
        checks.push_back(Fail("driver library", binary.u8string() + " is missing",
                              "use a driver folder built for this system (the release archive has both)"));
        return checks;
    }
    // A library for another system or processor is caught here with the reader's own reason, for
    // example "not a PE file", so the search for the export below starts from a table that was
    // read in full.
    const ExportTable exports = ReadExportsFromFile(folder / binary, NativeBinaryFormat());
    if (!exports.ok) {
        checks.push_back(Fail("driver library", binary.u8string() + ": " + exports.problem,
                              "replace it with the library of the release archive or a fresh build"));
        return checks;
    }
    checks.push_back(Pass("driver library", binary.u8string()));
    // A table can be ok and still hold no names, as for a DLL without an export directory. That
    // case fails below with "none" as the list of exports. The comparison is exact, case included.
    bool factory = false;
    for (const std::string& name : exports.names) {
        factory = factory || name == "HmdDriverFactory";
    }
    if (factory) {
        checks.push_back(Pass("export", "HmdDriverFactory"));
    } else {
        checks.push_back(Fail("export",
                              "HmdDriverFactory is not exported (exports: " +
                                  (exports.names.empty() ? std::string("none") : Join(exports.names, ", ")) + ")",
                              "this is no morvane driver library: replace it with the release archive's"));
    }
    return checks;
}

// Compares the drivers that SteamVR would find with the folder under examination, then adds the
// checks of SteamVR's settings. If the registry is absent or unusable, one failure is the whole
// answer: the config folders that lead to the settings are listed in that same registry.
std::vector<Check> CheckRegistration(const fs::path& folder, const fs::path& vrpathFile, const VrPathFile& registry,
                                     bool vrpathNamed) {
    std::vector<Check> checks;
    switch (registry.status) {
        case VrPathStatus::Ok:
            break;
        case VrPathStatus::Absent:
            // vrpathNamed changes the advice, not the outcome. A file named by the user points to
            // a wrong name, while the usual file is missing when SteamVR has not run yet or when
            // no place for it is known.
            if (vrpathNamed) {
                checks.push_back(Fail("registration", Quote(vrpathFile) + ", named with --vrpath, does not exist",
                                      "check the name given with --vrpath"));
            } else {
                checks.push_back(Fail("registration",
                                      vrpathFile.empty()
                                          ? "no place for openvrpaths.vrpath (HOME unset?)"
                                          : Quote(vrpathFile) + " does not exist: SteamVR never ran for this user",
                                      "start SteamVR once, close it, then: morvane-setup register"));
            }
            return checks;
        default:
            checks.push_back(Fail("registration", DescribeVrPathProblem(vrpathFile, registry),
                                  "let SteamVR rewrite it (move it away and start SteamVR), or repair it by hand"));
            return checks;
    }
    bool registered = false;
    for (const std::string& entry : FolderList(registry.document, "external_drivers")) {
        // Any entry that leads to the folder counts, whatever its manifest says, unlike in
        // DriverCandidates. Without a folder there is nothing to compare, and registered stays
        // false.
        registered = registered || (!folder.empty() && SameFolder(FolderFromEntry(entry), folder));
    }
    const std::vector<Candidate> candidates = DriverCandidates(registry.document);
    std::vector<std::string> others;
    for (const Candidate& candidate : candidates) {
        // What is left after taking out the folder itself are rival copies, both registered ones
        // and those in a runtime's drivers folder. If no folder was given, each candidate goes
        // into the list.
        if (folder.empty() || !SameFolder(candidate.folder, folder)) {
            others.push_back(Quote(candidate.folder));
        }
    }
    // A rival copy fails the check even if the folder is registered, because SteamVR loads just
    // one driver of a name. The pass is reached only with registered true and no rivals, so folder
    // is not empty there.
    if (!registered && others.empty()) {
        checks.push_back(
            Fail("registration", "SteamVR does not know the driver folder",
                 "morvane-setup register" + (folder.empty() ? std::string(" FOLDER") : " " + Quote(folder))));
    } else if (!others.empty()) {
        checks.push_back(Fail("registration",
                              std::string(registered ? "registered, but " : "not registered; ") +
                                  "SteamVR also finds a driver \"" + kDriverName + "\" in " + Join(others, ", ") +
                                  " and loads only one of them",
                              "keep one: morvane-setup unregister OTHER-FOLDER (or remove the copy from SteamVR's "
                              "drivers folder)"));
    } else {
        checks.push_back(Pass("registration", "SteamVR loads " + Quote(folder)));
    }
    // The loop keeps the returned vector alive until it ends, so its checks can be moved out one
    // by one.
    for (Check& check : CheckSteamVrSettings(registry.document)) {
        checks.push_back(std::move(check));
    }
    return checks;
}

// Turns one probe of the block into checks of access, size, flags and monitor. data has to hold
// what that same probe read; it is looked at only when the result is Ok. A null monitors means the
// platform's own enumeration.
std::vector<Check> CheckBlock(const platform::SharedMemoryProbe& probe, const ProviderData& data,
                              const std::string& location, DisplayManager::MonitorSource monitors) {
    using platform::SharedMemoryResult;
    std::vector<Check> checks;
    // The names of the checks that follow the first one. When the block cannot be read, skipRest
    // adds a skip under each, so the report has the same lines in either case. A check renamed or
    // added below has to change here as well.
    const char* const followers[] = {"block size", "exit request", "controllers", "headset monitor"};
    auto skipRest = [&] {
        for (const char* name : followers) {
            checks.push_back(Skip(name, "no block to read"));
        }
    };
    char mode[8];
    // Written in octal with four digits, as chmod takes it: a mode of 384 is shown as 0600. The
    // line for a readable block leaves out a mode of 0.
    std::snprintf(mode, sizeof mode, "%04" PRIo32, probe.mode);
    switch (probe.result) {
        case SharedMemoryResult::Ok:
            checks.push_back(Pass("block", location + (probe.mode != 0 ? std::string(", mode ") + mode : "")));
            break;
        case SharedMemoryResult::Missing:
            checks.push_back(Fail("block", "no " + location + ": the companion application is not running",
                                  "start the companion application before SteamVR (it writes deviceFlags and "
                                  "monitorHash, which the driver reads once at start)"));
            skipRest();
            return checks;
        case SharedMemoryResult::NameInUse:
            checks.push_back(Fail("block", location + " is not a shared-memory object (a directory?)",
                                  "remove it (Linux: rm -r " + location + "), start the companion, restart SteamVR"));
            skipRest();
            return checks;
        case SharedMemoryResult::NotOwner:
            checks.push_back(Fail("block",
                                  location + " belongs to user " + std::to_string(probe.owner) + ", not to you (" +
                                      std::to_string(probe.user) + "): the driver refuses it",
                                  "remove it as that user or root (rm " + location +
                                      "), then start the companion as the user who runs SteamVR"));
            skipRest();
            return checks;
        case SharedMemoryResult::OpenToOthers:
            checks.push_back(Fail("block",
                                  location + " has mode " + mode +
                                      ": group or others may write it, so the driver "
                                      "refuses it",
                                  "chmod 600 " + location + ", and have the companion create it with mode 0600"));
            skipRest();
            return checks;
        default:
            checks.push_back(Fail("block", location + " cannot be read (error " + std::to_string(probe.error) + ")",
                                  "remove it, start the companion, restart SteamVR"));
            skipRest();
            return checks;
    }

    // A block larger than needed passes. A short one fails but does not return, so the checks
    // below still judge data, which RunDoctor sets to zeros before the probe.
    if (probe.size < static_cast<uint64_t>(kProviderBlockSize)) {
        checks.push_back(Fail("block size", std::to_string(probe.size) + " bytes, not 512",
                              "the companion must create the block with 512 bytes"));
    } else {
        checks.push_back(Pass("block size", std::to_string(probe.size) + " bytes"));
    }

    if ((data.statusFlags & kStatusExitRequested) != 0) {
        checks.push_back(Fail("exit request", "statusFlags bit 0 is set: SteamVR quits as soon as the driver starts",
                              "the companion must clear it; a block left from an earlier session: remove it (rm " +
                                  location + ") and restart the companion"));
    } else {
        checks.push_back(Pass("exit request", "not set"));
    }

    const bool left = (data.deviceFlags & kDeviceLeftController) != 0;
    const bool right = (data.deviceFlags & kDeviceRightController) != 0;
    // One controller is enough to pass. With bit 1 for left and bit 2 for right, 0x00000006 asks
    // for both, 0x00000002 for the left one, and 0x00000001 for neither, which fails.
    if (!left && !right) {
        checks.push_back(Fail("controllers", "deviceFlags " + Hex(data.deviceFlags) + ": no controller requested",
                              "the companion sets bit 1 (left) and bit 2 (right) before SteamVR starts; restart "
                              "SteamVR after setting them"));
    } else {
        checks.push_back(Pass("controllers", std::string("deviceFlags ") + Hex(data.deviceFlags) + ": " +
                                                 (left && right ? "left and right"
                                                  : left        ? "left only"
                                                                : "right only")));
    }

    // The walk and the hash are the driver's own: what it would select now.
    std::vector<std::string> seen;
    // The same source is walked twice, once to list what is connected and once for DisplayManager
    // to select from, so the list in a failure comes from where the selection looked.
    const DisplayManager::MonitorSource source = monitors != nullptr ? monitors : platform::EnumerateMonitors;
    auto list = [&seen](platform::MonitorInfo& info) {
        // Monitors without information are left out of the list, because their name and edges
        // could not be shown. If all are like that, the report says that no monitors were found.
        if (info.infoAvailable) {
            platform::UpperCaseName(info.deviceName);
            // Hashes the name after it was put in upper case, and shows it in that form too, so
            // the hash in the report belongs to the text beside it.
            const uint32_t hash = HashMonitorName(info.deviceName, std::strlen(info.deviceName));
            // The size is the difference of the edges: left 1920, right 4480, top 0 and bottom
            // 1600 read as 2560 x 1600 at 1920, 0.
            seen.push_back(std::string("'") + info.deviceName + "' " + Hex(hash) + " (" +
                           std::to_string(info.right - info.left) + " x " + std::to_string(info.bottom - info.top) +
                           " at " + std::to_string(info.left) + ", " + std::to_string(info.top) + ")");
        }
        return true;
    };
    source(list);
    DisplayManager manager;
    // The hash must be set before the walk, as the walk makes the selection that Found() reports.
    manager.SetMonitorHash(data.monitorHash);
    manager.EnumerateMonitors(source);
    // Tells three cases apart. A selected monitor passes, or gives a note if it reported no
    // refresh rate. With none selected, an empty list points to a session without a display, and a
    // filled one to a wrong hash, which needs different advice.
    if (manager.Found()) {
        char rate[32];
        // Rounds to whole hertz, so a rate of 89.95 is shown as 90 Hz.
        std::snprintf(rate, sizeof rate, "%.0f Hz", static_cast<double>(manager.GetRefreshRate()));
        const std::string selected = "monitorHash " + Hex(data.monitorHash) + " selects '" + manager.MonitorName() +
                                     "': " + std::to_string(manager.GetWidth()) + " x " +
                                     std::to_string(manager.GetHeight()) + " at " + std::to_string(manager.GetX()) +
                                     ", " + std::to_string(manager.GetY()) + ", ";
        if (manager.RefreshRateReported()) {
            checks.push_back(Pass("headset monitor", selected + rate));
        } else {
            // Works, but SteamVR paces frames for a rate the headset may not have.
            checks.push_back(Note("headset monitor", selected + "which reports no refresh rate: SteamVR is told " +
                                                         rate +
                                                         " (check the mode of its output in the display settings)"));
        }
    } else if (seen.empty()) {
        checks.push_back(Fail("headset monitor",
                              "monitorHash " + Hex(data.monitorHash) +
                                  ": no monitors found (no display reachable: DISPLAY unset, or no X server with "
                                  "RandR?)",
                              "run this where SteamVR runs, in the desktop session"));
    } else {
        Check check = Fail("headset monitor",
                           "monitorHash " + Hex(data.monitorHash) +
                               " matches no connected monitor: SteamVR gets a 1920 x 1080 window at 0, 0",
                           "the companion writes the hash of the headset's monitor (morvane-monitors lists them)");
        // Puts the name and hash of each connected monitor under the failure, so the user can see
        // which value monitorHash would need.
        for (const std::string& monitor : seen) {
            check.details.push_back("connected: " + monitor);
        }
        checks.push_back(std::move(check));
    }
    manager.Cleanup();
    return checks;
}

Check CheckBlockActivity(const ProviderData& first, const ProviderData& second) {
    // The tracking records, but for the haptic amplitudes, which the driver
    // writes itself.
    ProviderData a = first;
    ProviderData b = second;
    // Giving both copies the same amplitude hides a change made by the driver, which would
    // otherwise pass for a sign of the companion. The snapshots themselves stay as they were.
    a.left.hapticAmplitude = b.left.hapticAmplitude = 0.0f;
    a.right.hapticAmplitude = b.right.hapticAmplitude = 0.0f;
    const std::size_t start = offsetof(ProviderData, hmd);
    // Compares bytes from hmd to the end of the block, so a change in the fields before hmd does
    // not count. Bytes also treat two identical NaN values as unchanged, which a comparison of
    // floats would not.
    if (std::memcmp(reinterpret_cast<const unsigned char*>(&a) + start,
                    reinterpret_cast<const unsigned char*>(&b) + start, sizeof(ProviderData) - start) != 0) {
        return Pass("companion activity", "the tracking records are changing");
    }
    // A note and not a failure, since equal snapshots cannot tell a companion that stopped from a
    // headset lying still.
    return Note("companion activity",
                "the tracking records did not change while watched: no companion is writing now, or nothing moves "
                "(a block left from an earlier session keeps its last bytes)");
}

// Gives the write time of a file in local time together with its age. The result is empty if the
// time cannot be read, and CheckServerLog then shows the path alone.
std::string DescribeWriteTime(const fs::path& file, std::chrono::system_clock::time_point now) {
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(file, error);
    if (error) {
        return "";
    }
    // The file clock has no portable conversion in C++17: the distance from now.
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::now() - written);
    // The age comes from the file clock and is taken off now: a file 90 seconds old is dated 90
    // seconds before now. The caller's now should therefore be the present moment, or the date
    // shifts by the difference.
    const std::time_t stamp = std::chrono::system_clock::to_time_t(now - age);
    char text[32] = "";
    // localtime returns null for a time it cannot convert; text then keeps the empty string it was
    // initialised with.
    if (const std::tm* local = std::localtime(&stamp)) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", local);
    }
    const long long seconds = age.count();
    std::string ago;
    // A file dated in the future has a negative age and gets no age text. The divisions below
    // round down, so 7199 seconds are 1 hours. Hours run on to two days: 172799 seconds are 47
    // hours and 172800 are 2 days.
    if (seconds < 0) {
        ago = "";
    } else if (seconds < 60) {
        ago = " (less than a minute ago)";
    } else if (seconds < 3600) {
        ago = " (" + std::to_string(seconds / 60) + " minutes ago)";
    } else if (seconds < 2 * 86400) {
        ago = " (" + std::to_string(seconds / 3600) + " hours ago)";
    } else {
        ago = " (" + std::to_string(seconds / 86400) + " days ago)";
    }
    return std::string("written ") + text + ago;
}

namespace {

// A current line's meaning in the light of the checks above: what they found
// now wins over the advice the line alone would give.
LogFinding Now(LogFinding finding, const LogContext& context) {
    // Changes the meaning alone. The line and its failure flag stay, so a failure in the log is
    // still reported as one, but with advice that fits the present state. finding is a copy, which
    // leaves the report's own entry as it was.
    if (finding.topic == LogTopic::Block && context.blockPasses) {
        finding.meaning =
            "the driver refused or could not open the block in that run; the block passes its checks "
            "above now, so restart SteamVR";
    } else if (finding.topic == LogTopic::InputProfile && context.inputProfilePasses) {
        finding.meaning =
            "SteamVR refused a controller input in that run (the number is its input error); the input "
            "profile passes its check above now, so restart SteamVR, and update SteamVR if it comes back";
    } else if (finding.topic == LogTopic::ExitRequest && !context.exitRequested) {
        finding.meaning = "the companion asked SteamVR to quit (statusFlags bit 0) in that run; the bit is clear now";
    }
    return finding;
}

}  // namespace

// Finds vrserver.txt through the registry and judges SteamVR's last run from its tail. The cases
// are sorted out in turn: no log, a log without the driver, a last run without it, a run with the
// driver from another folder, and a run with the one under examination. Only this last case turns
// single log lines into failures.
std::vector<Check> CheckServerLog(const VrPathFile& registry, const LogContext& context) {
    std::vector<Check> checks;
    // A skip is enough, because CheckRegistration has already failed on the same registry and
    // given the remedy.
    if (registry.status != VrPathStatus::Ok) {
        checks.push_back(Skip("SteamVR log", "no usable openvrpaths.vrpath to find it by"));
        return checks;
    }
    const std::vector<std::string> folders = FolderList(registry.document, "log");
    if (folders.empty()) {
        // SteamVR records its log folder there when it runs: without one
        // the driver's lines cannot be read, so the check does not pass.
        checks.push_back(Fail("SteamVR log", "openvrpaths.vrpath names no log folder",
                              "start SteamVR once; it records its log folder in openvrpaths.vrpath"));
        return checks;
    }
    fs::path file;
    // The first log folder that has a vrserver.txt wins. If none has one, file stays empty, and
    // the test below must see that before ReadLogTail is called.
    for (const std::string& folder : folders) {
        std::error_code error;
        if (fs::is_regular_file(FolderFromEntry(folder) / "vrserver.txt", error)) {
            file = FolderFromEntry(folder) / "vrserver.txt";
            break;
        }
    }
    std::string text;
    if (file.empty() || !ReadLogTail(file, text)) {
        checks.push_back(Fail("SteamVR log", "no vrserver.txt in " + Join(folders, ", "),
                              "start SteamVR once; it writes its server log there"));
        return checks;
    }
    const std::string written = DescribeWriteTime(file, context.now);
    const std::string where = Quote(file) + (written.empty() ? "" : ", " + written);
    const ServerLogReport report = AnalyseServerLog(text);
    if (!report.mentionsDriver) {
        checks.push_back(Fail("SteamVR log", where + ", never mentions the driver: SteamVR did not load it",
                              "see the registration lines; then restart SteamVR"));
        return checks;
    }
    const std::string run =
        "SteamVR's last run" + (report.lastRunStart.empty() ? std::string() : " (" + report.lastRunStart + ")");
    const fs::path loaded = report.loadedFrom.empty() ? fs::path() : DriverFolderOfLibrary(report.loadedFrom);
    // Two folders can only differ if both are known. When the log does not say where the driver
    // came from, or no folder was given, the lines are taken to concern the folder under
    // examination.
    const bool otherFolder =
        !loaded.empty() && !context.driverFolder.empty() && !SameFolder(loaded, context.driverFolder);
    // Lines from earlier runs become notes, whatever their failure flag, since they may describe a
    // state that has long changed. Each of the three cases below calls this right after its
    // summary, so they stand before the current lines.
    auto earlierNotes = [&] {
        for (const LogFinding& finding : report.earlier) {
            checks.push_back(Note("log line", "an earlier run of SteamVR: " + finding.line));
        }
    };
    // The driver appears in the log but not in the last run. That is one failure, with the last
    // lines as details; reporting old lines as failures too would mix up past and present trouble.
    if (!report.lastRunHasDriver) {
        Check summary = Fail("SteamVR log", where + ": " + run + " did not load the driver; its lines below are older",
                             "see the registration lines; then restart SteamVR");
        summary.details = report.lastLines;
        checks.push_back(std::move(summary));
        earlierNotes();
        return checks;
    }
    if (otherFolder) {
        // The lines of this run concern another copy of the driver, so they say nothing certain
        // about this folder. They are kept as notes without advice, and the summary names both
        // folders.
        Check summary =
            Note("SteamVR log", where + ": " + run + " loaded the driver from " + Quote(loaded) + ", not from " +
                                    Quote(context.driverFolder) + "; its lines below are about that folder");
        summary.details = report.lastLines;
        checks.push_back(std::move(summary));
        earlierNotes();
        for (const LogFinding& finding : report.findings) {
            checks.push_back(Note("log line", "a run of SteamVR that loaded " + Quote(loaded) + ": " + finding.line));
        }
        return checks;
    }
    // The pass stands for the driver having been loaded. Whether it also started is told in the
    // text, and the trouble that the log records follows line by line.
    Check summary = Pass(
        "SteamVR log",
        where + ": " + run + (loaded.empty() ? "" : " loaded " + Quote(loaded) + " and") +
            (report.started ? " the driver started; its last lines:" : " the driver never started; its last lines:"));
    summary.details = report.lastLines;
    checks.push_back(std::move(summary));
    earlierNotes();
    for (const LogFinding& found : report.findings) {
        // Brings the explanation up to date with the checks made in this run. For a failure the
        // explanation goes in as the fix, so FormatCheck prints it after the arrow; for a note it
        // is joined to the line.
        const LogFinding finding = Now(found, context);
        if (finding.failure) {
            checks.push_back(Fail("log line", finding.line, finding.meaning));
        } else {
            checks.push_back(Note("log line", finding.line + ": " + finding.meaning));
        }
    }
    const uint32_t controllers = kDeviceLeftController | kDeviceRightController;
    // deviceFlags has no value if the block could not be read, so that is tested before it is
    // used. An activated headset shows that the session got as far as activating devices; without
    // that, missing controllers would prove nothing about the flags.
    if (context.deviceFlags && (*context.deviceFlags & controllers) != 0 && report.hmdActivated &&
        !report.controllerActivated) {
        checks.push_back(Fail("controllers in log",
                              "the block asks for controllers, but SteamVR's last session activated none: deviceFlags "
                              "was written after SteamVR started",
                              "restart SteamVR (the driver reads deviceFlags once, when SteamVR starts it)"));
    }
    // A count of requests says something only if a controller was active to receive them. Both
    // outcomes are notes, as a game may simply not have asked for vibration.
    if (report.controllerActivated) {
        checks.push_back(Note("vibration", report.hapticRequests == 0
                                               ? "no vibration request reached the driver in the last session"
                                               : std::to_string(report.hapticRequests) +
                                                     " vibration requests reached the driver; if nothing vibrated, "
                                                     "the companion does not read hapticAmplitude"));
    }
    return checks;
}

// Runs the groups of checks in order and gathers them in one list, which is both the result and
// the source for the log context near the end.
std::vector<Check> RunDoctor(const DoctorSettings& settings) {
    std::vector<Check> checks = CheckDriverFolder(settings.driverFolder);
    const VrPathFile registry = LoadVrPath(settings.vrpathFile);
    for (Check& check : CheckRegistration(settings.driverFolder, settings.vrpathFile, registry, settings.vrpathNamed)) {
        checks.push_back(std::move(check));
    }
    // Starts as zeros, so the fields have defined values even if the probe copies nothing.
    ProviderData data{};
    const platform::SharedMemoryProbe probe =
        platform::ProbeSharedMemory(settings.blockName.c_str(), &data, sizeof data);
    char location[512];
    platform::SharedMemoryLocation(settings.blockName.c_str(), location, sizeof location);
    for (Check& check : CheckBlock(probe, data, location, settings.monitors)) {
        checks.push_back(std::move(check));
    }
    // A second snapshot is worth taking only after a good first one. The wait between them is the
    // time in which a change can be seen. If the block is gone by then, the activity line is left
    // out.
    if (probe.result == platform::SharedMemoryResult::Ok) {
        std::this_thread::sleep_for(std::chrono::milliseconds(settings.activityMilliseconds));
        ProviderData later{};
        const platform::SharedMemoryProbe again =
            platform::ProbeSharedMemory(settings.blockName.c_str(), &later, sizeof later);
        if (again.result == platform::SharedMemoryResult::Ok) {
            checks.push_back(CheckBlockActivity(data, later));
        }
    }
    LogContext context;
    context.driverFolder = settings.driverFolder;
    // Taken from the first snapshot, the one that CheckBlock judged. Without a readable block
    // deviceFlags stays unset, and CheckServerLog then leaves out its comparison with the
    // controllers in the log.
    if (probe.result == platform::SharedMemoryResult::Ok) {
        context.deviceFlags = data.deviceFlags;
        context.exitRequested = (data.statusFlags & kStatusExitRequested) != 0;
    }
    // Finds a result by its name, so the names used here must match those given by CheckBlock and
    // CheckInputProfile to the letter. A check that was not made counts as not passed: after a bad
    // manifest there is no input profile line, and the answer is false.
    auto passed = [&checks](const char* name) {
        return std::any_of(checks.begin(), checks.end(),
                           [&](const Check& check) { return check.name == name && check.state == CheckState::Pass; });
    };
    // Means that the block can be opened and is large enough. What it contains, such as a wrong
    // monitor hash, does not matter for explaining a refusal in the log.
    context.blockPasses = passed("block") && passed("block size");
    context.inputProfilePasses = passed("input profile");
    for (Check& check : CheckServerLog(registry, context)) {
        checks.push_back(std::move(check));
    }
    return checks;
}

std::string FormatCheck(const Check& check) {
    // Indexed by the number of the state, so the order has to match CheckState. Each word fills
    // four characters, which lines up the names that follow.
    static const char* const kStates[] = {"ok  ", "FAIL", "note", "skip"};
    std::string text = std::string(kStates[static_cast<int>(check.state)]) + "  " + check.name + ": " + check.finding;
    // A failure named "block" with the finding "x" and the fix "y" becomes "FAIL  block: x -> y".
    if (check.state == CheckState::Fail && !check.fix.empty()) {
        text += " -> " + check.fix;
    }
    text += '\n';
    for (const std::string& detail : check.details) {
        text += "        | " + detail + '\n';
    }
    return text;
}

// Notes and skips do not count against the result, and an empty list passes too.
bool AllPassed(const std::vector<Check>& checks) {
    for (const Check& check : checks) {
        if (check.state == CheckState::Fail) {
            return false;
        }
    }
    return true;
}

}  // namespace morvane::setup
