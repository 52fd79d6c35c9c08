// The provider as the runtime drives it: Init, frames, standby, cleanup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "driver/interface_versions.h"
#include "integration/driver_fixture.h"

namespace morvane::integration {
namespace {

using standin::DeviceAdded;
using standin::EventPolled;
using standin::InterfaceRequest;
using standin::LogLine;
using standin::Record;
using standin::SettingWrite;

// Exercises the driver through the calls a runtime makes and judges it by what a fake host
// recorded: interface requests, log lines, polled events, added devices and setting writes. Tests
// that need a running driver call Init first, then make their call and inspect the records it
// left. Order matters in several checks, which look at the first log line or the first requests.
// This helper reduces the request records to their version strings, so that a test can compare
// them with an expected list.
std::vector<std::string> RequestedVersions(const standin::FakeHost& host) {
    std::vector<std::string> versions;
    for (const InterfaceRequest& request : host.Records().Of<InterfaceRequest>()) {
        versions.push_back(request.version);
    }
    return versions;
}

using ServerTest = DriverTest;

TEST_F(ServerTest, InitFetchesTheHostAndWritesStartingUpAsOneLine) {
    ASSERT_EQ(runtime.Init(), vr::VRInitError_None);

    const std::vector<std::string> lines = LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), expectations::kStartingUpLine);

    const std::vector<std::string>& startup = expectations::kStartupInterfaces;
    const std::vector<std::string> requested = RequestedVersions(Host());
    // The three-iterator std::equal below reads startup.size() elements from `requested`, so a
    // shorter list has to end the test here. A longer one is accepted: only its beginning must
    // match.
    ASSERT_GE(requested.size(), startup.size());
    EXPECT_TRUE(std::equal(startup.begin(), startup.end(), requested.begin()));
    // The input interface is fetched at first use, and nothing is active yet.
    EXPECT_EQ(std::count(requested.begin(), requested.end(), expectations::kDriverInputInterface), 0);
}

// The parameter is the full version string of the one interface the host withholds in that run.
class MissingHostInterfaceTest : public DriverTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MissingHostInterfaceTest, InitFailsWith105AndLeavesNoTrace) {
    // Has to precede Init, the call that is expected to fail for want of this interface.
    Host().Omit(GetParam());
    EXPECT_EQ(runtime.Init(), vr::VRInitError_Init_InterfaceNotFound);

    EXPECT_TRUE(LogLines().empty());
    EXPECT_TRUE(Host().Records().Of<DeviceAdded>().empty());
    EXPECT_TRUE(Host().Records().Of<SettingWrite>().empty());
    // The log sink was not installed either.
    int code = 0;
    // The returned pointer and the code are ignored; all that counts is whether the call adds a
    // log line.
    runtime.Factory("IVRWatchdogProvider_001", &code);
    EXPECT_TRUE(LogLines().empty());
}

INSTANTIATE_TEST_SUITE_P(EachRequiredInterface, MissingHostInterfaceTest,
                         ::testing::Values("IVRServerDriverHost_005", "IVRSettings_002", "IVRDriverLog_001",
                                           "IVRDriverManager_001", "IVRResources_001"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             const std::string name = param.param;
                             // gtest accepts only letters, digits and underscores in a parameter's
                             // name and needs each name to be unique. Cutting at the first
                             // underscore turns "IVRSettings_002" into "IVRSettings", and the five
                             // prefixes differ. Two versions of one interface in the list would
                             // clash.
                             return name.substr(0, name.find('_'));
                         });

TEST_F(ServerTest, InitSucceedsWithoutThePropertiesInterface) {
    // Unlike the five interfaces of the suite above, this one is optional: Init must succeed and
    // the log must still begin with the starting-up line.
    Host().Omit("IVRProperties_001");
    EXPECT_EQ(runtime.Init(), vr::VRInitError_None);
    const std::vector<std::string> lines = LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), expectations::kStartingUpLine);
}

// The strings themselves are tied to the header at configure time
// (cmake/OpenVRInterfaceVersions.cmake); here: the runtime walks the list up to
// its null entry, and finds in it, once each, the driver's versions it claims.
TEST_F(ServerTest, ListsEachImplementedInterfaceOnceThenNull) {
    ASSERT_EQ(runtime.Init(), vr::VRInitError_None);
    const char* const* versions = runtime.Provider()->GetInterfaceVersions();
    ASSERT_NE(versions, nullptr);

    std::vector<std::string> listed;
    for (std::size_t i = 0; versions[i] != nullptr; ++i) {
        // Keeps a list without a null entry from being read without end. With eleven versions the
        // indexes 0 to 10 pass and versions[11] must be null; anything else there fails before the
        // loop reads on.
        ASSERT_LT(i, expectations::kInterfaceVersionCount) << "no null entry after the eleven versions";
        listed.emplace_back(versions[i]);
    }
    // The bound in the loop catches a list that is too long, this one a list that ends early.
    EXPECT_EQ(listed.size(), expectations::kInterfaceVersionCount);
    for (const std::string& version : expectations::kInterfaceVersionsListedOnce) {
        // A count of exactly 1 fails for a missing version as well as for a repeated one.
        EXPECT_EQ(std::count(listed.begin(), listed.end(), version), 1) << version;
    }
}

TEST_F(ServerTest, RunFrameDrainsEveryQueuedEventInOneCall) {
    ASSERT_EQ(runtime.Init(), vr::VRInitError_None);
    // Three different types, so that the comparison by index below also proves the order of
    // delivery.
    const vr::EVREventType types[] = {vr::VREvent_ButtonPress, vr::VREvent_PropertyChanged, vr::VREvent_ButtonUnpress};
    for (vr::EVREventType type : types) {
        Host().QueueEvent(standin::MakeEvent(type, 0));
    }

    runtime.RunFrame();
    EXPECT_EQ(Host().PendingEvents(), 0u);
    const std::vector<EventPolled> polled = Host().Records().Of<EventPolled>();
    ASSERT_EQ(polled.size(), 3u);
    for (std::size_t i = 0; i < polled.size(); ++i) {
        EXPECT_TRUE(polled[i].delivered) << "event " << i;
        EXPECT_EQ(polled[i].eventType, static_cast<uint32_t>(types[i])) << "event " << i;
        EXPECT_EQ(polled[i].size, sizeof(vr::VREvent_t)) << "event " << i;
    }

    runtime.RunFrame();
    // A frame with an empty queue leaves the count at three, so no event is delivered a second
    // time.
    EXPECT_EQ(Host().Records().Of<EventPolled>().size(), 3u);
}

TEST_F(ServerTest, StandbyOnlyLogsAtLevel3) {
    ASSERT_EQ(runtime.Init(), vr::VRInitError_None);
    vr::IServerTrackedDeviceProvider* provider = runtime.Provider();
    EXPECT_FALSE(provider->ShouldBlockStandbyMode());

    // Pairs a provider method with the line it must log, so that both calls go through the same
    // checks.
    struct Step {
        void (vr::IServerTrackedDeviceProvider::*call)();
        const char* line;
    };
    const Step steps[] = {{&vr::IServerTrackedDeviceProvider::EnterStandby, expectations::kServerEnteringStandbyLine},
                          {&vr::IServerTrackedDeviceProvider::LeaveStandby, expectations::kServerLeavingStandbyLine}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        // A vector of its own, which the record added by the call cannot change.
        const std::vector<Record> before = Host().Records().All();
        (provider->*step.call)();
        const std::vector<Record> after = Host().Records().All();
        // One record more, and it is the line: no other host call.
        ASSERT_EQ(after.size(), before.size() + 1);
        // get_if gives null when the last record is of another kind, hence the check before its
        // text is read.
        const LogLine* line = std::get_if<LogLine>(&after.back());
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->text, step.line);
    }
}

TEST_F(ServerTest, CleanupLogsOnEveryCall) {
    ASSERT_EQ(runtime.Init(), vr::VRInitError_None);
    for (int call = 1; call <= 3; ++call) {
        SCOPED_TRACE("Cleanup call " + std::to_string(call));
        // Counted anew in each round, so that lines of an earlier Cleanup cannot satisfy the
        // checks of a later one.
        const std::size_t before = LogLines().size();
        runtime.Cleanup();
        const std::vector<std::string> lines = LogLinesAfter(before);
        ASSERT_FALSE(lines.empty());
        // The first new line is fixed; the display manager's line may stand anywhere among the new
        // ones.
        EXPECT_EQ(lines.front(), expectations::kCleaningUpLine);
        EXPECT_NE(std::find(lines.begin(), lines.end(), expectations::kDisplayManagerCleaningUpLine), lines.end());
    }
}

TEST_F(ServerTest, CleanupBeforeInitIsHarmlessAndSilent) {
    int code = 0;
    // The provider comes straight from the factory, with no Init before it. The cast checks
    // nothing at run time, so the version requested must be that of the type named here.
    auto* provider = static_cast<vr::IServerTrackedDeviceProvider*>(runtime.Factory(kProviderVersion, &code));
    ASSERT_NE(provider, nullptr);
    provider->Cleanup();
    provider->Cleanup();
    EXPECT_TRUE(LogLines().empty());
    EXPECT_TRUE(Host().Records().Of<DeviceAdded>().empty());
}

}  // namespace
}  // namespace morvane::integration
