// What the doctor reads out of SteamVR's server log.
#include "tools/setup/server_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace morvane::setup {
namespace {

// Reads the whole sample log in binary mode, so its line endings reach the analyser unchanged. A
// file that cannot be opened gives an empty string rather than an error here, and the failure then
// shows up in the expectations of the calling test.
std::string Fixture() {
    std::ifstream file(std::string(MORVANE_SOURCE_DIR) + "/tests/setup/fixtures/vrserver.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(ServerLog, TheLastSessionOfAnExcerpt) {
    const ServerLogReport report = AnalyseServerLog(Fixture(), 5);
    EXPECT_TRUE(report.mentionsDriver);
    EXPECT_TRUE(report.started);
    EXPECT_TRUE(report.hmdActivated);
    EXPECT_TRUE(report.controllerActivated);
    EXPECT_EQ(report.hapticRequests, 2);
    // The count equals the limit of 5 passed to AnalyseServerLog. It is an ASSERT because front()
    // and back() on an empty vector would be undefined.
    ASSERT_EQ(report.lastLines.size(), 5u);
    EXPECT_NE(report.lastLines.back().find("Server cleaning up"), std::string::npos);
    EXPECT_NE(report.lastLines.front().find("Activating controller.."), std::string::npos);
    // The first session's failures are history; the lighthouse lines are not ours.
    ASSERT_EQ(report.findings.size(), 3u);
    // The order of the findings is part of the expectation: a notice, a failure, then another
    // notice. Lines that are not failures are therefore reported too, with the flag set to false.
    EXPECT_FALSE(report.findings[0].failure);
    EXPECT_NE(report.findings[0].line.find("could not get monitor info"), std::string::npos);
    EXPECT_TRUE(report.findings[1].failure);
    EXPECT_NE(report.findings[1].meaning.find("morvane_controller_profile.json"), std::string::npos);
    EXPECT_FALSE(report.findings[2].failure);
    EXPECT_NE(report.findings[2].meaning.find("statusFlags bit 0"), std::string::npos);
    for (const std::string& line : report.lastLines) {
        EXPECT_EQ(line.find("lighthouse"), std::string::npos) << line;
    }
}

TEST(ServerLog, KnownFailureLinesAndWhatTheyMean) {
    // The third line is the beginning of the second, so a line can fit both a general and a more
    // specific explanation. The specific one has to win, and only one finding may come out.
    const struct {
        const char* line;
        const char* meaning;
    } cases[] = {
        {"morvane: [---] Fatal: Pipe creation to Morvane provider failed. Create memory map failed, the name "
         "specified is already in use.",
         "not a shared-memory object"},
        {"morvane: [---] Fatal: Pipe creation to Morvane provider failed. Create memory map failed. Unable to view "
         "mapped memory.",
         "512 bytes"},
        {"morvane: [---] Fatal: Pipe creation to Morvane provider failed. Create memory map failed.",
         "belongs to another user"},
        {"morvane: [---] Driver input interface IVRDriverInput_003 not available: controller has no inputs",
         "update SteamVR"},
        {"morvane: [---] Tracking thread could not be started: Resource temporarily unavailable", "no poses"},
        {"Unable to load driver morvane because of error VRInitError_Init_FileNotFound(103).", "below bin/"},
        {"Unable to load driver morvane: VRInitError_Init_FactoryNotFound", "HmdDriverFactory"},
    };
    for (const auto& c : cases) {
        // Each message gets a date prefix and a CRLF ending, so it has to be recognised in the
        // middle of a line.
        const ServerLogReport report = AnalyseServerLog(std::string("Tue Dec 22 2026 - ") + c.line + "\r\n");
        ASSERT_EQ(report.findings.size(), 1u) << c.line;
        EXPECT_TRUE(report.findings[0].failure) << c.line;
        EXPECT_NE(report.findings[0].meaning.find(c.meaning), std::string::npos) << report.findings[0].meaning;
        EXPECT_NE(report.findings[0].line.back(), '\r') << "the carriage return is dropped";
    }
}

TEST(ServerLog, ALogThatNeverNamesTheDriver) {
    // Three lines go in and none come back, because lastLines keeps only lines that concern the
    // driver.
    const ServerLogReport report =
        AnalyseServerLog("Tue - lighthouse: startup\nTue - Loading drivers\nTue - vrserver: shutting down\n");
    EXPECT_FALSE(report.mentionsDriver);
    EXPECT_FALSE(report.started);
    EXPECT_TRUE(report.lastLines.empty());
}

}  // namespace
}  // namespace morvane::setup
