// morvane-setup doctor: each check on its own, then the whole command on a
// temporary home, a block of a test's own name and a made-up desktop.
#include "tools/setup/doctor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "display/monitor_hash.h"
#include "platform/monitors.h"
#include "setup/setup_fixture.h"
#include "tools/setup/system_paths.h"

namespace morvane::setup::testing {
namespace {

using platform::SharedMemoryProbe;
using platform::SharedMemoryResult;

// Runs the doctor's checks one by one on hand-made input, then the whole command on a temporary
// home. The check functions mostly return lists of named Check values, from which the tests pick
// one with Find and compare its state, finding and fix. The fixture copies a working driver folder
// into the home; tests then damage it, or list it in a registry file that leads the checks to
// SteamVR's settings and log. The two command tests also create a real shared block, which they
// must close and remove themselves.
platform::MonitorInfo Monitor(const char* name, int32_t left, int32_t width, uint32_t refreshHz) {
    platform::MonitorInfo info;
    info.infoAvailable = true;
    std::strncpy(info.deviceName, name, sizeof info.deviceName - 1);
    info.left = left;
    info.right = left + width;
    info.bottom = 1080;
    info.refreshHz = refreshHz;
    return info;
}

// A made-up desktop of these monitors, walked as the system's would be.
DisplayManager::MonitorSource Desktop(std::vector<platform::MonitorInfo> desktop) {
    // The list is moved into the closure, so the source owns its monitors and can be walked again
    // on later calls.
    return [desktop = std::move(desktop)](const platform::MonitorVisitor& visit) {
        // Each visit gets a copy, so a visitor cannot alter the list for the next walk.
        for (platform::MonitorInfo monitor : desktop) {
            // A visitor that returns false ends the walk early.
            if (!visit(monitor)) {
                return;
            }
        }
    };
}

// The two stand side by side: the first covers x from 0 to 2560, the second from 2560 to 4480. The
// second is named in lower case while the tests hash "HMD-A", so a match shows that the upper-case
// form of the name is compared.
DisplayManager::MonitorSource TwoMonitors() {
    return Desktop({Monitor("DP-1", 0, 2560, 144), Monitor("hmd-a", 2560, 1920, 90)});
}

// The hash depends on case and nothing is converted here: Hash("hmd-a") is used below as a value
// that matches no connected monitor.
uint32_t Hash(const char* upperName) { return HashMonitorName(upperName, std::strlen(upperName)); }

// The log read against a block asking for these devices, no folder named.
LogContext Flags(uint32_t deviceFlags) {
    LogContext context;
    context.deviceFlags = deviceFlags;
    return context;
}

// Returns the first check of that name, which matters for "log line", a name several checks can
// share. The reference points into the given vector, so a caller that passes a temporary must use
// the result within the same expression or copy it.
const Check& Find(const std::vector<Check>& checks, const std::string& name) {
    for (const Check& check : checks) {
        if (check.name == name) {
            return check;
        }
    }
    // Static, so the returned reference stays valid; the caller can carry on after the recorded
    // failure.
    static const Check missing{CheckState::Skip, "missing", "no such check", "", {}};
    ADD_FAILURE() << "no check " << name;
    return missing;
}

std::vector<uint8_t> ReadBytes(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
    fs::create_directories(file.parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes can be read back
    // as soon as the function returns.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Adds a complete driver folder to the temporary home. The manifest and resources come from the
// source tree and the library from the build, so an untouched folder is expected to pass.
class Doctor : public TemporaryHome {
protected:
    void SetUp() override {
        TemporaryHome::SetUp();
        monitors = TwoMonitors();
        folder = home / "drivers" / "morvane";
        MakeFolder();
    }

    // Can be called again at any time to undo damage: it rebuilds the folder from nothing.
    void MakeFolder() {
        // Needed on repeated calls, because copy_file fails when its target exists, and files a
        // test had put there would otherwise remain.
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::copy_file(fs::path(MORVANE_SOURCE_DIR) / "driver.vrdrivermanifest", folder / "driver.vrdrivermanifest");
        fs::copy(fs::path(MORVANE_SOURCE_DIR) / "resources", folder / "resources", fs::copy_options::recursive);
        WriteBytes(folder / DriverBinary("morvane"), ReadBytes(MORVANE_DRIVER_PATH));
    }

    fs::path folder;
};

TEST_F(Doctor, ADriverFolderAsBuiltPasses) {
    const std::vector<Check> checks = CheckDriverFolder(folder);
    // Pins the number of checks, so the loop below cannot pass on an empty or shortened list.
    ASSERT_EQ(checks.size(), 5u);
    for (const Check& check : checks) {
        EXPECT_EQ(check.state, CheckState::Pass) << FormatCheck(check);
    }
    EXPECT_EQ(Find(checks, "export").finding, "HmdDriverFactory");
}

// Each row breaks one thing in a fresh folder and names the check that must fail, with a fix to
// offer. The number of checks is not compared here, since one that depends on the broken part may
// be left out.
TEST_F(Doctor, EachBrokenDriverFolderFailsItsOwnCheck) {
    const fs::path library = folder / DriverBinary("morvane");
    // Read before any damage, because some rows remove, shorten or rewrite the library itself and
    // start from these bytes.
    const std::vector<uint8_t> bytes = ReadBytes(library);
    const struct {
        const char* what;
        std::function<void()> damage;
        const char* failing;
        const char* finding;
    } cases[] = {
        {"no manifest", [&] { fs::remove(folder / "driver.vrdrivermanifest"); }, "manifest",
         "no driver.vrdrivermanifest"},
        {"manifest not JSON", [&] { WriteFile(folder / "driver.vrdrivermanifest", "{\"name\": morvane}"); }, "manifest",
         "not valid JSON"},
        {"manifest without a name", [&] { WriteFile(folder / "driver.vrdrivermanifest", "{\"directory\": \"\"}"); },
         "manifest", "has no \"name\""},
        {"another driver's manifest", [&] { WriteFile(folder / "driver.vrdrivermanifest", "{\"name\": \"other\"}"); },
         "manifest", "not \"morvane\""},
        {"no library", [&] { fs::remove(library); }, "driver library", "is missing"},
        {"a truncated library", [&] { WriteBytes(library, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 200)); },
         "driver library", ""},
        {"a library without the factory",
         [&] {
             // Every spelling of the name in the file, so the export table too.
             std::vector<uint8_t> renamed = bytes;
             const std::string name = "HmdDriverFactory";
             // Overwriting one letter keeps the length of the name, so every offset in the file
             // still holds. The export table then lists "XmdDriverFactory", which the finding has
             // to quote. Each search resumes one byte after the last hit.
             for (auto at = std::search(renamed.begin(), renamed.end(), name.begin(), name.end()); at != renamed.end();
                  at = std::search(at + 1, renamed.end(), name.begin(), name.end())) {
                 *at = 'X';
             }
             WriteBytes(library, renamed);
         },
         "export", "XmdDriverFactory"},
        {"no input profile", [&] { fs::remove_all(folder / "resources" / "input"); }, "input profile", "is missing"},
        {"an input profile that is not JSON",
         [&] { WriteFile(folder / "resources" / "input" / "morvane_controller_profile.json", "{\"jsonid\": "); },
         "input profile", "not valid JSON"},
    };
    for (const auto& c : cases) {
        // Undoes the damage of the row before, so a failure belongs to this row alone.
        MakeFolder();
        c.damage();
        const std::vector<Check> checks = CheckDriverFolder(folder);
        const Check& failed = Find(checks, c.failing);
        EXPECT_EQ(failed.state, CheckState::Fail) << c.what;
        EXPECT_FALSE(failed.fix.empty()) << c.what;
        EXPECT_NE(failed.finding.find(c.finding), std::string::npos) << c.what << ": " << failed.finding;
        // Every other check that was made passes.
        for (const Check& check : checks) {
            if (check.name != c.failing) {
                EXPECT_EQ(check.state, CheckState::Pass) << c.what << ": " << FormatCheck(check);
            }
        }
    }
    // A folder that does not exist is already reported by the first check.
    EXPECT_EQ(CheckDriverFolder(home / "nowhere").front().state, CheckState::Fail);
}

// Feeds CheckBlock a probe result and block contents filled in by hand. The same probe and data
// are changed step by step, so the later parts of the test build on the values left by the earlier
// ones.
TEST_F(Doctor, BlockVerdictsAndContents) {
    ProviderData data{};
    data.deviceFlags = kDeviceLeftController | kDeviceRightController;
    data.monitorHash = Hash("HMD-A");
    SharedMemoryProbe probe;
    probe.result = SharedMemoryResult::Ok;
    probe.size = 512;
    probe.mode = 0600;
    std::vector<Check> checks = CheckBlock(probe, data, "/dev/shm/Velyra", TwoMonitors());
    ASSERT_EQ(checks.size(), 5u);
    for (const Check& check : checks) {
        EXPECT_EQ(check.state, CheckState::Pass) << FormatCheck(check);
    }
    char hash[16];
    // Eight upper-case hex digits with leading zeros, as the findings print the hash; with "0x"
    // and the terminator that takes 11 of the 16 bytes.
    std::snprintf(hash, sizeof hash, "0x%08X", static_cast<unsigned>(Hash("HMD-A")));
    EXPECT_EQ(Find(checks, "headset monitor").finding,
              std::string("monitorHash ") + hash + " selects 'HMD-A': 1920 x 1080 at 2560, 0, 90 Hz");
    EXPECT_NE(Find(checks, "controllers").finding.find("left and right"), std::string::npos);

    // A block the driver refuses: one failing line, the rest not read.
    const struct {
        SharedMemoryResult result;
        const char* finding;
    } refusals[] = {
        {SharedMemoryResult::Missing, "the companion application is not running"},
        {SharedMemoryResult::NameInUse, "not a shared-memory object"},
        {SharedMemoryResult::NotOwner, "belongs to user 1001, not to you (1000)"},
        {SharedMemoryResult::OpenToOthers, "mode 0666"},
        {SharedMemoryResult::Failed, "cannot be read"},
    };
    // Owner, user and mode are the same in every row, so the finding has to follow from the result
    // alone.
    for (const auto& refusal : refusals) {
        SharedMemoryProbe refused;
        refused.result = refusal.result;
        refused.owner = 1001;
        refused.user = 1000;
        refused.mode = 0666;
        // The contents passed here are still the good ones from above, so the skipped lines come
        // from the refusal and not from the data.
        checks = CheckBlock(refused, data, "/dev/shm/Velyra", TwoMonitors());
        ASSERT_EQ(checks.size(), 5u);
        EXPECT_EQ(checks[0].state, CheckState::Fail);
        EXPECT_NE(checks[0].finding.find(refusal.finding), std::string::npos) << checks[0].finding;
        for (std::size_t i = 1; i < checks.size(); ++i) {
            EXPECT_EQ(checks[i].state, CheckState::Skip) << FormatCheck(checks[i]);
        }
    }

    // Contents the driver accepts but that break a set-up.
    const struct {
        const char* what;
        uint64_t size;
        uint32_t status;
        // 6 is 2 + 4 and asks for both controllers, 2 asks for the left one, and 9 is 8 + 1, which
        // has neither bit. One controller is enough to pass, as the last row shows.
        uint32_t devices;
        uint32_t hash;
        const char* failing;
        const char* finding;
    } contents[] = {
        {"a short block", 100, 0, 6, Hash("HMD-A"), "block size", "100 bytes, not 512"},
        {"the exit request left set", 512, 1, 6, Hash("HMD-A"), "exit request", "SteamVR quits"},
        {"no controllers", 512, 0, 0x9, Hash("HMD-A"), "controllers", "deviceFlags 0x00000009: no controller"},
        {"another monitor's name", 512, 0, 2, Hash("hmd-a"), "headset monitor", "matches no connected monitor"},
    };
    // Sets all four values on each pass, so nothing carries over from the row before. After the
    // loop, probe and data hold the last row: 512 bytes, the left controller and a hash that
    // matches nothing.
    for (const auto& c : contents) {
        probe.size = c.size;
        data.statusFlags = c.status;
        data.deviceFlags = c.devices;
        data.monitorHash = c.hash;
        checks = CheckBlock(probe, data, "/dev/shm/Velyra", TwoMonitors());
        for (const Check& check : checks) {
            EXPECT_EQ(check.state, check.name == c.failing ? CheckState::Fail : CheckState::Pass)
                << c.what << ": " << FormatCheck(check);
        }
        EXPECT_NE(Find(checks, c.failing).finding.find(c.finding), std::string::npos)
            << Find(checks, c.failing).finding;
    }
    // The wrong monitor's line lists what is connected, with the hashes to write.
    const Check& monitor = Find(checks, "headset monitor");
    // The reference points into `checks`, so these details must be read before `checks` is
    // assigned again below.
    ASSERT_EQ(monitor.details.size(), 2u);
    // The details follow the order of the desktop, so index 1 is the second monitor, with its name
    // shown in upper case.
    EXPECT_EQ(monitor.details[1], std::string("connected: 'HMD-A' ") + hash + " (1920 x 1080 at 2560, 0)");
    EXPECT_NE(Find(checks, "controllers").finding.find("left only"), std::string::npos);

    // With an empty desktop the visitor is not called at all, and the finding must differ from
    // that of a hash that matches none of the connected monitors.
    checks = CheckBlock(probe, data, "/dev/shm/Velyra", Desktop({}));
    EXPECT_NE(Find(checks, "headset monitor").finding.find("no monitors found"), std::string::npos);

    // A headset monitor that reports no rate works at the assumed 60 Hz: a
    // note, not a failure.
    data.monitorHash = Hash("HMD-A");
    // A refresh rate of 0 stands for a monitor that reports none. Size and flags are still those
    // of the last row above, which pass.
    checks = CheckBlock(probe, data, "/dev/shm/Velyra", Desktop({Monitor("hmd-a", 0, 1920, 0)}));
    const Check& unrated = Find(checks, "headset monitor");
    EXPECT_EQ(unrated.state, CheckState::Note);
    EXPECT_EQ(unrated.finding, std::string("monitorHash ") + hash +
                                   " selects 'HMD-A': 1920 x 1080 at 0, 0, which reports no refresh rate: SteamVR "
                                   "is told 60 Hz (check the mode of its output in the display settings)");
    // One of these checks is a note, so this also shows that AllPassed does not count notes as
    // failures.
    EXPECT_TRUE(AllPassed(checks));
}

// Compares two copies of the block as if taken one after the other. Equal copies give a note and
// not a failure, since a companion may be idle; a changed tracking record gives a pass.
TEST_F(Doctor, ACompanionIsSeenByItsWrites) {
    ProviderData first{};
    first.deviceFlags = 6;
    ProviderData second = first;
    EXPECT_EQ(CheckBlockActivity(first, second).state, CheckState::Note);
    second.left.hapticAmplitude = 0.5f;  // the driver's own write is no sign of a companion
    second.statusFlags = 0;
    EXPECT_EQ(CheckBlockActivity(first, second).state, CheckState::Note);
    // Starts again from the first copy, so the head position is the one difference and the pass
    // cannot come from the haptic value.
    second = first;
    second.right.head.position[2] = 0.25;
    EXPECT_EQ(CheckBlockActivity(first, second).state, CheckState::Pass);
}

// First registers the folder properly and varies the settings file, then spoils the registry
// itself in three ways: our folder left out, a second folder of the same driver, and a list of the
// wrong type.
TEST_F(Doctor, RegistrationAndSteamVrSettings) {
    // Another driver's folder is listed first, so ours must be found beyond the first entry.
    WriteFile(vrpath, SteamVrRegistry({home / "drivers" / "other", folder}));
    EXPECT_EQ(Find(CheckRegistration(folder, vrpath, LoadVrPath(vrpath)), "registration").state, CheckState::Pass);

    // CheckRegistration is not given this path and has to reach it through the registry.
    const fs::path settings = steam / "config" / "steamvr.vrsettings";
    // The velocity estimate's line says on or off and where from; on, it
    // warns of a companion's own prediction.
    const struct {
        const char* text;
        CheckState state;
        // Judged apart from the settings line: the row blocked by safe mode fails there and still
        // gets a note here. A value that is not a boolean, such as "yes", counts as not set, and a
        // file that cannot be parsed leaves the estimate reported as off.
        CheckState velocity;
        const char* says;
    } cases[] = {
        {"{\"steamvr\": {}, \"driver_morvane\": {\"enable\": true}}", CheckState::Pass, CheckState::Pass,
         "off (the driver's default)"},
        {"{\"driver_morvane\": {\"blocked_by_safe_mode\": true, \"estimateVelocity\": true}}", CheckState::Fail,
         CheckState::Note, "on (driver_morvane.estimateVelocity true in "},
        {"{\"driver_morvane\": {\"enable\": false}}", CheckState::Fail, CheckState::Pass, "off (the driver's"},
        {"{\"driver_morvane\": {\"estimateVelocity\": true}}", CheckState::Pass, CheckState::Note,
         "must leave it off, or every pose is predicted twice"},
        {"{\"driver_morvane\": {\"estimateVelocity\": false}}", CheckState::Pass, CheckState::Pass,
         "off (driver_morvane.estimateVelocity false in "},
        {"{\"driver_morvane\": {\"estimateVelocity\": \"yes\"}}", CheckState::Pass, CheckState::Pass,
         "off (the driver's default)"},
        {"{\"driver_lighthouse\": {\"enable\": false}}", CheckState::Pass, CheckState::Pass, "off"},
        {"{", CheckState::Note, CheckState::Pass, "off"},
    };
    for (const auto& c : cases) {
        WriteFile(settings, c.text);
        const std::vector<Check> checks = CheckRegistration(folder, vrpath, LoadVrPath(vrpath));
        EXPECT_EQ(Find(checks, "SteamVR settings").state, c.state) << c.text;
        const Check& velocity = Find(checks, "velocity estimate");
        EXPECT_EQ(velocity.state, c.velocity) << c.text;
        EXPECT_NE(velocity.finding.find(c.says), std::string::npos) << velocity.finding;
    }

    WriteFile(vrpath, SteamVrRegistry({home / "drivers" / "other"}));
    // A copy, because the vector that Find searches is a temporary and is gone after this
    // statement.
    Check check = Find(CheckRegistration(folder, vrpath, LoadVrPath(vrpath)), "registration");
    EXPECT_EQ(check.state, CheckState::Fail);
    // Compared in full, since the user is meant to run this command as it is printed.
    EXPECT_EQ(check.fix, "morvane-setup register " + folder.u8string());

    // Two folders of the same driver: SteamVR loads one, maybe not ours.
    const fs::path copy = MakeDriverFolder(home / "old" / "morvane");
    // The copy comes before our folder in the list; the finding has to name it so the user knows
    // which entry is in the way.
    WriteFile(vrpath, SteamVrRegistry({copy, folder}));
    check = Find(CheckRegistration(folder, vrpath, LoadVrPath(vrpath)), "registration");
    EXPECT_EQ(check.state, CheckState::Fail);
    EXPECT_NE(check.finding.find(copy.u8string()), std::string::npos) << check.finding;

    // Valid JSON with a number where the list of folders belongs; this must be reported as a
    // failure of its own kind and not read as an empty list.
    WriteFile(vrpath, "{\"external_drivers\": 3}");
    check = Find(CheckRegistration(folder, vrpath, LoadVrPath(vrpath)), "registration");
    EXPECT_EQ(check.state, CheckState::Fail);
    EXPECT_NE(check.finding.find("not a list"), std::string::npos);
}

// Walks the log check through its stages: no log file, a full sample log, a start without
// controllers, a registry without a log entry, and a log in which the driver does not appear.
TEST_F(Doctor, ServerLogLinesFoundThroughTheRegistry) {
    WriteFile(vrpath, SteamVrRegistry({folder}));
    // The registry already leads to the log folder, but no log has been written there yet.
    std::vector<Check> checks = CheckServerLog(LoadVrPath(vrpath), Flags(6u));
    EXPECT_EQ(Find(checks, "SteamVR log").state, CheckState::Fail);
    EXPECT_NE(Find(checks, "SteamVR log").finding.find("no vrserver.txt"), std::string::npos);

    WriteFile(steam / "logs" / "vrserver.txt",
              ReadFile(fs::path(MORVANE_SOURCE_DIR) / "tests" / "setup" / "fixtures" / "vrserver.txt"));
    checks = CheckServerLog(LoadVrPath(vrpath), Flags(6u));
    EXPECT_EQ(Find(checks, "SteamVR log").state, CheckState::Pass);
    // The sample's line counts are fixed: a change to the sample file, or to which lines the check
    // picks out, must be carried over to these numbers.
    EXPECT_EQ(Find(checks, "SteamVR log").details.size(), 12u);
    EXPECT_EQ(Find(checks, "log line").state, CheckState::Note) << "the monitor hint comes first";
    std::size_t failed = 0;
    // Counts failures over the whole list, so an unexpected second one is noticed as well.
    for (const Check& check : checks) {
        failed += check.state == CheckState::Fail ? 1 : 0;
    }
    EXPECT_EQ(failed, 1u) << "the controller set-up error";
    EXPECT_NE(Find(checks, "vibration").finding.find("2 vibration requests"), std::string::npos);

    // Controllers asked for, but SteamVR started the driver before they were.
    WriteFile(steam / "logs" / "vrserver.txt",
              "x - morvane: [INF] Server starting up\nx - morvane: [INF] HMD activate..\n");
    // This log shows the headset activated and no controller. Asking for both controllers makes
    // that a failure; the same file passes below when the block asks for none.
    EXPECT_EQ(Find(CheckServerLog(LoadVrPath(vrpath), Flags(6u)), "controllers in log").state, CheckState::Fail);
    checks = CheckServerLog(LoadVrPath(vrpath), Flags(0u));
    EXPECT_TRUE(AllPassed(checks)) << "no controllers asked for, none activated";

    // Without a log entry the log cannot be checked, which is no pass.
    WriteFile(vrpath, "{\"external_drivers\": [" + JsonPath(folder) + "]}");
    EXPECT_EQ(Find(CheckServerLog(LoadVrPath(vrpath), Flags(6u)), "SteamVR log").state, CheckState::Fail);
    // Puts the log entry back, so the next failure comes from the log's text and not from the
    // registry.
    WriteFile(vrpath, SteamVrRegistry({folder}));

    WriteFile(steam / "logs" / "vrserver.txt", "x - lighthouse: startup\n");
    EXPECT_NE(
        Find(CheckServerLog(LoadVrPath(vrpath), Flags(6u)), "SteamVR log").finding.find("never mentions the driver"),
        std::string::npos);
}

// A log of several runs of SteamVR: only the last run's lines since the
// driver's start are checked; older ones and another folder's are notes, and
// a line's advice gives way to what the checks find now.
TEST_F(Doctor, OnlyTheLastRunOfThisFolderCounts) {
    WriteFile(vrpath, SteamVrRegistry({folder}));
    const fs::path log = steam / "logs" / "vrserver.txt";
    const fs::path other = home / "old" / "morvane";
    // Builds one run of SteamVR: the start marker, the line that loads the driver, the driver's
    // own start line, then `lines`. With "Tue 11:00:00" the marker is stamped "Tue 11:00:00.000",
    // the time the summary quotes. The load line names the library three levels below `from`, so
    // the check must work back to the folder.
    auto runOf = [](const std::string& at, const fs::path& from, const std::string& lines) {
        return at + ".000 - ===== SteamVR Log Start =====\n" + at + ".100 - Loaded server driver morvane " +
               "(IServerTrackedDeviceProvider_004) from " +
               (from / "bin" / "linux64" / "driver_morvane.so").u8string() + "\n" + at +
               ".200 - morvane: [INF] Server starting up\n" + lines;
    };
    // These lines end in a newline because they serve as log text. Where an expected line goes on
    // after them, the newline is cut off with substr; where nothing follows, it doubles as the end
    // of the formatted check.
    const std::string refused =
        "x - morvane: [---] Fatal: Pipe creation to Morvane provider failed. Create memory map failed.\n";
    const std::string quit = "x - morvane: [INF] exit requested from host application\n";
    const std::string fine = "x - morvane: [INF] HMD activate..\n";
    struct Case {
        const char* what;
        std::string text;
        LogContext context;
        CheckState summary;
        std::string summarySays;
        std::vector<std::string> lines;  // the "log line" checks: state and finding, fix after " -> "
    };
    // The block verdict stays at its default here, which the last row shows to mean that the block
    // does not pass.
    LogContext ours;
    ours.driverFolder = folder;
    LogContext oursBlockFine = ours;
    // Tells the log check that the block is in order now. The advice for an old refusal then
    // changes from removing the block to restarting SteamVR, and the old quit request becomes a
    // note.
    oursBlockFine.blockPasses = true;
    // The line is a failure in the run that counts, but a note with this prefix when it comes from
    // an earlier run.
    const std::string earlier = "note  log line: an earlier run of SteamVR: " + refused;
    // In the first row Monday's refusal becomes a note and Tuesday's run decides the summary. In
    // the third, Tuesday has a start marker and nothing else, so the summary fails although
    // Monday's run did load the driver.
    const std::vector<Case> cases = {
        {"an earlier run failed, the last one of this folder did not",
         runOf("Mon 10:00:00", folder, refused) + runOf("Tue 11:00:00", folder, fine),
         ours,
         CheckState::Pass,
         ": SteamVR's last run (Tue 11:00:00.000) loaded " + folder.u8string() + " and the driver started",
         {earlier}},
        {"the last run loaded another folder",
         runOf("Tue 11:00:00", other, refused + quit),
         oursBlockFine,
         CheckState::Note,
         ": SteamVR's last run (Tue 11:00:00.000) loaded the driver from " + other.u8string() + ", not from " +
             folder.u8string(),
         {"note  log line: a run of SteamVR that loaded " + other.u8string() + ": " + refused,
          "note  log line: a run of SteamVR that loaded " + other.u8string() + ": " + quit}},
        {"the last run did not load the driver at all",
         runOf("Mon 10:00:00", folder, refused) + "Tue 11:00:00.000 - ===== SteamVR Log Start =====\n",
         ours,
         CheckState::Fail,
         ": SteamVR's last run (Tue 11:00:00.000) did not load the driver",
         {earlier}},
        {"this run's refusal, but the block passes now",
         runOf("Tue 11:00:00", folder, refused + quit),
         oursBlockFine,
         CheckState::Pass,
         "the driver started",
         {"FAIL  log line: " + refused.substr(0, refused.size() - 1) +
              " -> the driver refused or could not open the block in that run; the block passes its checks above "
              "now, so restart SteamVR\n",
          "note  log line: " + quit.substr(0, quit.size() - 1) +
              ": the companion asked SteamVR to quit (statusFlags bit 0) in that run; the bit is clear now\n"}},
        {"this run's refusal, and the block is still refused",
         runOf("Tue 11:00:00", folder, refused),
         ours,
         CheckState::Pass,
         "the driver started",
         {"FAIL  log line: " + refused.substr(0, refused.size() - 1) +
          " -> the driver refused the block: on Linux it belongs to another user, or group or others may write it "
          "(see the block lines); remove /dev/shm/Velyra, start the companion as the user who runs SteamVR, "
          "restart SteamVR\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(log, c.text);
        const std::vector<Check> checks = CheckServerLog(LoadVrPath(vrpath), c.context);
        const Check& summary = Find(checks, "SteamVR log");
        EXPECT_EQ(summary.state, c.summary);
        // rfind with position 0 tests for a prefix: the finding must open with the log's path and
        // its write time.
        EXPECT_EQ(summary.finding.rfind(log.u8string() + ", written ", 0), 0u) << summary.finding;
        EXPECT_NE(summary.finding.find(c.summarySays), std::string::npos) << summary.finding;
        std::vector<std::string> lines;
        for (const Check& check : checks) {
            if (check.name == "log line") {
                lines.push_back(FormatCheck(check));
            }
        }
        // Comparing the whole vectors checks the number and order of the lines as well as their
        // text.
        EXPECT_EQ(lines, c.lines);
    }

    // When the log was written, in the machine's time and as an age.
    const auto now = std::chrono::system_clock::now();
    // The file clock may count from another epoch than the system clock, so each time is worked
    // out from its own clock. The extra minute keeps the age clear of the edge: 181 minutes is
    // still "3 hours ago", even if the two clocks were read slightly apart.
    fs::last_write_time(log, fs::file_time_type::clock::now() - std::chrono::hours(3) - std::chrono::minutes(1));
    const std::time_t then =
        std::chrono::system_clock::to_time_t(now - std::chrono::hours(3) - std::chrono::minutes(1));
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", std::localtime(&then));
    EXPECT_EQ(DescribeWriteTime(log, now), std::string("written ") + stamp + " (3 hours ago)");
}

// The story of a set-up whose log held an earlier run's failure of another
// folder: the whole command passes, the old lines are notes, and a --vrpath
// that names no file says so.
TEST_F(Doctor, AnOldRunOfAnotherFolderFailsNothing) {
    // The random suffix keeps test runs side by side from sharing a block. The name is set before
    // Setup runs, so that the command looks at this block.
    blockName = "Local\\MorvaneSetupDoctorOld" + std::to_string(std::random_device()());
    platform::SharedMemory block;
    ASSERT_EQ(platform::OpenSharedMemory(blockName.c_str(), 512, block), platform::SharedMemoryResult::Ok);
    // Writes go straight into the mapped block, where the command finds them when it opens the
    // block by name.
    auto* data = static_cast<ProviderData*>(block.view);
    data->deviceFlags = kDeviceLeftController | kDeviceRightController;
    data->monitorHash = Hash("HMD-A");
    WriteFile(vrpath, SteamVrRegistry({folder}));
    const std::string other = (home / "old" / "morvane" / "bin" / "linux64" / "driver_morvane.so").u8string();
    const std::string library = (folder / "bin" / "linux64" / "driver_morvane.so").u8string();
    // Run "a" loads the other folder and is refused; run "b" loads ours and activates two
    // controllers, as many as the block asks for. The stamps need not be real times, as the
    // summary quotes them as they stand.
    WriteFile(steam / "logs" / "vrserver.txt",
              "a - ===== SteamVR Log Start =====\na - Loaded server driver morvane (x) from " + other +
                  "\na - morvane: [INF] Server starting up\n"
                  "a - morvane: [---] Fatal: Pipe creation to Morvane provider failed. Create memory map failed.\n"
                  "b - ===== SteamVR Log Start =====\nb - Loaded server driver morvane (x) from " +
                  library +
                  "\nb - morvane: [INF] Server starting up\nb - morvane: [INF] HMD activate..\n"
                  "b - morvane: [INF] Activating controller..\nb - morvane: [INF] Activating controller..\n");

    Run run = Setup({"doctor", folder.u8string()});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("note  log line: an earlier run of SteamVR: a - morvane: [---] Fatal: Pipe creation"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("SteamVR's last run (b) loaded " + folder.u8string() + " and the driver started"),
              std::string::npos)
        << run.out;

    // Nothing is created at this path. The block, folder and log are still the ones that just
    // passed, so the failure comes from the registry name.
    const fs::path missing = home / "flatpak" / "openvrpaths.vrpath";
    run = Setup({"--vrpath", missing.u8string(), "doctor", folder.u8string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("FAIL  registration: " + missing.u8string() +
                           ", named with --vrpath, does not exist -> check the name given with --vrpath\n"),
              std::string::npos)
        << run.out;
    platform::CloseSharedMemory(block);
    // On Linux closing drops the mapping but leaves the object in /dev/shm, where it would outlive
    // the test, so it is also removed by name.
    platform::RemoveSharedMemory(blockName.c_str());
}

// The whole command: a block of this test's own name, created by the
// driver's own code, never the companion's live one.
TEST_F(Doctor, TheCommandPassesOnlyWhenEveryCheckPasses) {
    // Uses another prefix than the test before it, so the two cannot meet on one block.
    blockName = "Local\\MorvaneSetupDoctor" + std::to_string(std::random_device()());
    platform::SharedMemory block;
    ASSERT_EQ(platform::OpenSharedMemory(blockName.c_str(), 512, block), platform::SharedMemoryResult::Ok);
    auto* data = static_cast<ProviderData*>(block.view);
    data->deviceFlags = kDeviceLeftController | kDeviceRightController;
    data->monitorHash = Hash("HMD-A");
    WriteFile(vrpath, SteamVrRegistry({home / "drivers" / "other", folder}));
    WriteFile(steam / "config" / "steamvr.vrsettings", "{\"driver_morvane\": {\"enable\": true}}");
    WriteFile(steam / "logs" / "vrserver.txt",
              "x - morvane: [INF] Server starting up\nx - morvane: [INF] HMD activate..\n"
              "x - morvane: [INF] Activating controller..\nx - morvane: [INF] Activating controller..\n");

    // No folder stands on the command line here; it is handed to Setup separately. The run further
    // down names it as an argument, so both ways are used.
    Run run = Setup({"doctor"}, folder);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("every check passed"), std::string::npos);
    // One line per check, each starting with its state.
    std::istringstream lines(run.out);
    std::string line;
    std::size_t checks = 0;
    while (std::getline(lines, line)) {
        // Detail lines begin with eight spaces and a bar, and the closing sentence is no check;
        // every other line counts as one.
        if (line.rfind("        | ", 0) != 0 && line != "every check passed") {
            ++checks;
            EXPECT_TRUE(line.rfind("ok    ", 0) == 0 || line.rfind("note  ", 0) == 0) << line;
        }
    }
    // Pins the number of lines, so a check that drops out of the command is noticed even though
    // the rest pass.
    EXPECT_EQ(checks, 16u) << run.out;
    // Nothing writes to the tracking records while the command runs, so this line is a note, and
    // the exit status of 0 shows that a note does not fail the command.
    EXPECT_NE(run.out.find("note  companion activity: the tracking records did not change"), std::string::npos)
        << run.out;

    // Set through the mapping that is still open. It is the one change to the block since the run
    // that passed, so the exit status of 1 can be put down to this bit.
    data->statusFlags = kStatusExitRequested;
    run = Setup({"doctor", folder.u8string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("FAIL  exit request: statusFlags bit 0 is set"), std::string::npos) << run.out;

    platform::CloseSharedMemory(block);
    platform::RemoveSharedMemory(blockName.c_str());
}

}  // namespace
}  // namespace morvane::setup::testing
