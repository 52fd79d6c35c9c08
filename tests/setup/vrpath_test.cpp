// register, unregister and status against registries shaped like SteamVR's.
#include <gtest/gtest.h>

#include "setup/setup_fixture.h"
#include "tools/setup/vrpath.h"

namespace morvane::setup::testing {
namespace {

// Starts each test from a registry on disk that lists two foreign drivers, while the driver folder
// under test exists but is not yet registered. Tests run a command through Setup and then read the
// file again, so they judge what was really written and not only what was printed.
class Registry : public TemporaryHome {
protected:
    // The base SetUp has to run first, since it fills in home and vrpath, from which the paths
    // below are built. The lighthouse folder is only named and never created, so an entry may
    // point at a folder that does not exist.
    void SetUp() override {
        TemporaryHome::SetUp();
        ours = MakeDriverFolder(home / "drivers" / "morvane");
        lighthouse = home / "steam" / "SteamVR" / "drivers" / "lighthouse";
        other = MakeDriverFolder(home / "drivers" / "other", "other");
        original = SteamVrRegistry({lighthouse, other});
        WriteFile(vrpath, original);
    }

    std::vector<std::string> Drivers() { return FolderList(LoadVrPath(vrpath).document, "external_drivers"); }

    // The document is kept in a local because items() refers to the object it is called on.
    // Looping over a temporary's items would leave that reference dangling.
    std::vector<std::string> Keys() {
        std::vector<std::string> keys;
        const Json document = LoadVrPath(vrpath).document;
        for (const auto& item : document.items()) {
            keys.push_back(item.key());
        }
        return keys;
    }

    fs::path ours;
    fs::path lighthouse;
    fs::path other;
    std::string original;
};

TEST_F(Registry, RegisterAppendsTheFolderKeepingEverythingElseAndABackup) {
    const Run run = Setup({"register", ours.u8string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Drivers(), (std::vector<std::string>{lighthouse.u8string(), other.u8string(), ours.u8string()}));
    // The expected order is both the order in the fixture's text and the alphabetical one.
    EXPECT_EQ(Keys(), (std::vector<std::string>{"config", "external_drivers", "jsonid", "log", "runtime", "version"}));
    const Json after = LoadVrPath(vrpath).document;
    // Comparing parsed documents lets the layout of the rewritten file differ while every value
    // must stay the same. The backup below is compared byte for byte instead.
    Json before = ParseVrPath(original).document;
    before["external_drivers"].push_back(ours.u8string());
    EXPECT_EQ(after, before);
    EXPECT_EQ(ReadFile(BackupOf(vrpath)), original);
    // Nothing but the registry and its backup is left in the folder.
    std::size_t files = 0;
    // The scan would catch a temporary file left behind by the write.
    for (const auto& entry : fs::directory_iterator(vrpath.parent_path())) {
        ++files;
        EXPECT_TRUE(entry.path() == vrpath || entry.path() == BackupOf(vrpath)) << entry.path();
    }
    EXPECT_EQ(files, 2u);
}

TEST_F(Registry, RegisterAndUnregisterChangeNothingTheSecondTime) {
    ASSERT_EQ(Setup({"register", ours.u8string()}).status, 0);
    const std::string registered = ReadFile(vrpath);
    const std::string backup = ReadFile(BackupOf(vrpath));
    // Another spelling of the same folder is the same entry.
    for (const std::string& spelling : {ours.u8string(), ours.u8string() + "/", (ours / ".." / "morvane").u8string()}) {
        const Run again = Setup({"register", spelling});
        EXPECT_EQ(again.status, 0) << spelling;
        EXPECT_NE(again.out.find("already registered"), std::string::npos) << again.out;
        EXPECT_EQ(ReadFile(vrpath), registered) << spelling;
        EXPECT_EQ(ReadFile(BackupOf(vrpath)), backup) << "an unchanged file needs no new backup";
    }

    ASSERT_EQ(Setup({"unregister", ours.u8string() + "/"}).status, 0);
    EXPECT_EQ(Drivers(), (std::vector<std::string>{lighthouse.u8string(), other.u8string()}));
    // There is one backup, and it holds the state before the latest change. After register it was
    // the original text; after unregister it is the registered text.
    EXPECT_EQ(ReadFile(BackupOf(vrpath)), registered);
    const std::string unregistered = ReadFile(vrpath);
    const Run again = Setup({"unregister", ours.u8string()});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("not registered"), std::string::npos) << again.out;
    EXPECT_EQ(ReadFile(vrpath), unregistered);
}

TEST_F(Registry, UnregisterRemovesEveryEntryNamingTheFolder) {
    // The two entries for our folder differ by a trailing slash and have another driver between
    // them. Removing only the first match, or only exact matches, would leave one behind, and the
    // remaining drivers must keep their order.
    WriteFile(vrpath, SteamVrRegistry({ours, lighthouse, fs::u8path(ours.u8string() + "/"), other}));
    ASSERT_EQ(Setup({"unregister", ours.u8string()}).status, 0);
    EXPECT_EQ(Drivers(), (std::vector<std::string>{lighthouse.u8string(), other.u8string()}));
}

TEST_F(Registry, TheInstalledFolderIsTheDefault) {
    EXPECT_EQ(Setup({"register"}, ours).status, 0);
    EXPECT_EQ(Drivers().back(), ours.u8string());
    EXPECT_EQ(Setup({"status"}, ours).status, 0);
    EXPECT_EQ(Setup({"unregister"}, ours).status, 0);
    EXPECT_EQ(Drivers().size(), 2u);
    // Without an installed folder a FOLDER is needed.
    EXPECT_EQ(Setup({"register"}).status, 2);
}

TEST_F(Registry, ANullOrMissingListIsCreatedOnRegister) {
    // Each pass overwrites the file, so the second text does not inherit the entry registered by
    // the first.
    for (const std::string& text : {std::string("{\"jsonid\": \"vrpathreg\", \"external_drivers\": null}"),
                                    std::string("{\"jsonid\": \"vrpathreg\"}")}) {
        WriteFile(vrpath, text);
        ASSERT_EQ(Setup({"register", ours.u8string()}).status, 0) << text;
        EXPECT_EQ(Drivers(), std::vector<std::string>{ours.u8string()});
        EXPECT_EQ(LoadVrPath(vrpath).document["jsonid"], "vrpathreg");
    }
}

TEST_F(Registry, FilesOfTheWrongKindAreRefusedAndLeftUntouched) {
    // An empty file counts as damaged, not as a fresh registry, and one entry of the wrong type is
    // enough to refuse the whole list.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"{\"external_drivers\": [\"/a\",]", "not valid JSON"},
        {"", "not valid JSON"},
        {"[\"/opt/morvane\"]", "not a JSON object"},
        {"{\"external_drivers\": \"/opt/morvane\"}", "not a list"},
        {"{\"external_drivers\": [\"/opt/a\", 7]}", "not a folder name"},
    };
    for (const auto& c : cases) {
        WriteFile(vrpath, c.text);
        // Clearing any backup first makes the check below prove that the refused command did not
        // write one. Removing a file that does not exist is not an error.
        fs::remove(BackupOf(vrpath));
        for (const char* command : {"register", "unregister", "status"}) {
            const Run run = Setup({command, ours.u8string()});
            EXPECT_EQ(run.status, 1) << command << " " << c.text;
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("untouched"), std::string::npos) << run.err;
            EXPECT_EQ(ReadFile(vrpath), c.text);
            EXPECT_FALSE(fs::exists(BackupOf(vrpath)));
        }
    }
}

TEST_F(Registry, WithoutARegistryNothingIsCreated) {
    // The whole folder goes, not just the file, so a command that created parent directories
    // before failing would be noticed.
    fs::remove_all(vrpath.parent_path());
    for (const char* command : {"register", "unregister", "status"}) {
        const Run run = Setup({command, ours.u8string()});
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_NE(run.err.find("SteamVR has not run"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(vrpath.parent_path())) << command;
    }
}

TEST_F(Registry, OnlyDriverFoldersAreRegistered) {
    // This folder exists and holds driver folders, but has no manifest of its own.
    const Run run = Setup({"register", (home / "drivers").u8string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no driver folder"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(vrpath), original);
}

TEST_F(Registry, StatusNamesTheFolderSteamVrLoads) {
    Run run = Setup({"status", ours.u8string()});
    // The answer goes to the normal output even though the status is 1, so a script can test the
    // status alone. The registry still lists two other drivers here, so "no driver" does not mean
    // an empty list.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("is not registered"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("will load no driver"), std::string::npos) << run.out;

    ASSERT_EQ(Setup({"register", ours.u8string()}).status, 0);
    run = Setup({"status", ours.u8string()});
    EXPECT_EQ(run.status, 0) << run.out;
    // The newline in the expected text pins the end of the path, so a longer path starting the
    // same way would not match.
    EXPECT_NE(run.out.find("SteamVR will load: " + ours.u8string() + "\n"), std::string::npos) << run.out;

    // A second copy in SteamVR's own drivers folder competes with ours.
    const fs::path copy = MakeDriverFolder(steam / "SteamVR" / "drivers" / "morvane");
    run = Setup({"status", ours.u8string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("loads only one"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(copy.u8string() + " (in SteamVR's drivers folder)"), std::string::npos) << run.out;
}

// The first argument counts only when it is an absolute path; relative, empty and null values all
// fall back to .config below the home folder. With no usable home either, the result is an empty
// path.
TEST(VrPathLocation, FollowsTheBaseDirectoryRule) {
    EXPECT_EQ(LinuxVrPathFile("/x/cfg", "/home/u"), fs::path("/x/cfg/openvr/openvrpaths.vrpath"));
    EXPECT_EQ(LinuxVrPathFile("relative", "/home/u"), fs::path("/home/u/.config/openvr/openvrpaths.vrpath"));
    EXPECT_EQ(LinuxVrPathFile("", "/home/u"), fs::path("/home/u/.config/openvr/openvrpaths.vrpath"));
    EXPECT_EQ(LinuxVrPathFile(nullptr, "/home/u"), fs::path("/home/u/.config/openvr/openvrpaths.vrpath"));
    EXPECT_TRUE(LinuxVrPathFile(nullptr, nullptr).empty());
    EXPECT_TRUE(LinuxVrPathFile(nullptr, "").empty());
}

// The environment is left at its defaults, with no registry path set, so these refusals depend on
// the arguments alone.
TEST(SetupCommandLine, RefusesWhatItDoesNotKnow) {
    SetupEnvironment environment;
    std::ostringstream out;
    std::ostringstream err;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"install"}, {"register", "a", "b"}, {"--force", "register"}, {"--vrpath"}}) {
        EXPECT_EQ(RunSetupCommand(args, environment, out, err), 2);
    }
    EXPECT_EQ(RunSetupCommand({"--help"}, environment, out, err), 0);
}

}  // namespace
}  // namespace morvane::setup::testing
