/*
 * Checks what DriverLog hands to the host: the tag of each level, which levels are dropped, and
 * how long messages are cut. The fixture points the process-wide sink at a FakeHost and reads the
 * lines back from its records, so the tests see what the host would receive. A second fixture
 * built on it repeats one test for message lengths around the buffer's limit. The last test calls
 * FormatLogLine directly and needs no sink.
 */
#include "driver/driver_log.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "tools/runtime/fake_host.h"

namespace morvane {
namespace {

using standin::FakeHost;

class DriverLogTest : public ::testing::Test {
protected:
    void SetUp() override { DriverLog::SetSink(&host.DriverLog()); }
    // The sink is process-wide; no test may leave it pointing at its host.
    void TearDown() override { DriverLog::SetSink(nullptr); }

    std::vector<std::string> Lines() const { return host.Records().LogLines(); }

    FakeHost host;
};

// Levels outside the enumerators, as a caller's int may carry them.
LogLevel Level(int value) { return static_cast<LogLevel>(value); }

TEST_F(DriverLogTest, WritesNothingWithoutASink) {
    DriverLog::SetSink(nullptr);
    for (int level : {INT_MIN, -1, 0, 1, 2, 3, 4}) {
        DriverLog::Log(Level(level), "lost %d", level);
    }
    // Messages logged without a sink are lost and not kept for later: only the line written after
    // this call may appear.
    DriverLog::SetSink(&host.DriverLog());
    DriverLog::Log(LogLevel::Info, "kept");
    EXPECT_EQ(Lines(), std::vector<std::string>{"[INF] kept\n"});
}

struct LevelCase {
    LogLevel level;
    const char* line;  // null: dropped
};

TEST_F(DriverLogTest, TagsEachLevelAndDropsFiveAndAbove) {
    const LevelCase cases[] = {
        {LogLevel::Error, "[ERR] message\n"},
        {LogLevel::Failure, "[---] message\n"},
        {LogLevel::Info, "[INF] message\n"},
        {LogLevel::Debug, "[DBG] message\n"},
        {LogLevel::Trace, "[TRC] message\n"},
        {Level(-1), "[---] message\n"},
        {Level(INT_MIN), "[---] message\n"},
        {Level(5), nullptr},
        {Level(6), nullptr},
        {Level(INT_MAX), nullptr},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE("level " + std::to_string(static_cast<int>(c.level)));
        host.Records().Clear();
        DriverLog::Log(c.level, "message");
        // A null line turns into an empty list, so a dropped level fails if it logs anything at
        // all.
        const std::vector<std::string> expected =
            c.line != nullptr ? std::vector<std::string>{c.line} : std::vector<std::string>{};
        EXPECT_EQ(Lines(), expected);
    }
}

TEST_F(DriverLogTest, HandsTheHostOneCompleteLinePerCall) {
    DriverLog::Log(LogLevel::Info, "Server starting up");
    // The number is above the largest 32-bit signed int, so printing it as signed would show a
    // negative value.
    DriverLog::Log(LogLevel::Trace, "[%u] not the desired monitor. trying next if any..", 3735928559u);
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"[INF] Server starting up\n",
                                        "[TRC] [3735928559] not the desired monitor. trying next if any..\n"}));
}

TEST_F(DriverLogTest, DroppedLevelsAreNotEvenFormatted) {
    // Formatting this argument would read from address 1 and crash.
    const char* unreadable = reinterpret_cast<const char*>(1);
    DriverLog::Log(Level(5), "%s", unreadable);
    DriverLog::Log(Level(INT_MAX), "%s", unreadable);
    EXPECT_TRUE(Lines().empty());
}

struct LengthCase {
    const char* name;
    LogLevel level;
    std::size_t messageLength;
};

class DriverLogLengthTest : public DriverLogTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(DriverLogLengthTest, CutsToTheBufferKeepingTagAndLineFeed) {
    const LengthCase& c = GetParam();
    const std::string message(c.messageLength, 'x');
    // Through %s, as monitor names and exception messages arrive.
    DriverLog::Log(c.level, "%s", message.c_str());

    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = std::string("[") + LogLevelTag(c.level) + "] ";
    // 1023 characters at most: the tag frame, the message as far as it fits, the line feed.
    const std::size_t kept = std::min(c.messageLength, kLogBufferSize - 1 - prefix.size() - 1);
    // The message gives way, never the frame around it: the tag and the line feed survive every
    // cut.
    EXPECT_EQ(lines[0], prefix + message.substr(0, kept) + "\n");
    EXPECT_LE(lines[0].size(), kLogBufferSize - 1);
}

// A prefix such as "[INF] " takes 6 characters, which leaves 1023 - 6 - 1 = 1016 for the message.
// So 1016 is the longest that stays whole and 1017 the first to lose a character.
INSTANTIATE_TEST_SUITE_P(
    Lengths, DriverLogLengthTest,
    ::testing::Values(LengthCase{"Fits1016", LogLevel::Info, 1016}, LengthCase{"Cut1017", LogLevel::Info, 1017},
                      LengthCase{"Cut1023", LogLevel::Info, 1023}, LengthCase{"Cut5000", LogLevel::Info, 5000},
                      LengthCase{"Cut5000DashTag", Level(-1), 5000}, LengthCase{"Empty", LogLevel::Debug, 0}),
    [](const ::testing::TestParamInfo<LengthCase>& param) { return std::string(param.param.name); });

TEST(DriverLogFormatTest, ReportsTheLengthOfTheLine) {
    char line[kLogBufferSize];
    // The terminating zero is not counted: 6 for the prefix, 3 for the message and 1 for the line
    // feed.
    EXPECT_EQ(FormatLogLine(line, LogLevel::Debug, "abc"), 10u);
    EXPECT_STREQ(line, "[DBG] abc\n");
    const std::string longMessage(2000, 'y');
    // For a cut message the result is the length actually written, unlike snprintf, which would
    // report the length the whole text needed.
    EXPECT_EQ(FormatLogLine(line, LogLevel::Error, longMessage.c_str()), kLogBufferSize - 1);
}

}  // namespace
}  // namespace morvane
