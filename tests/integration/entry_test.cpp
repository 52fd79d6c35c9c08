// HmdDriverFactory, called through the loaded library as the runtime calls it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/driver_fixture.h"

namespace morvane::integration {
namespace {

// Start value for the error code, so a call that writes nothing can be told from one that writes a
// result. Starting at 0 would hide a factory that stores VRInitError_None.
constexpr int kUntouched = 0x5A5A5A5A;

using EntryTest = DriverTest;

// The fixture has loaded the library but not called Init, so the provider must be available before
// Init.
TEST_F(EntryTest, HandsOutTheSameProviderEveryTimeAndLeavesTheCodeAlone) {
    int code = kUntouched;
    void* first = runtime.Factory(kProviderVersion, &code);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(runtime.Factory(kProviderVersion, &code), first);
    EXPECT_EQ(runtime.Factory(kProviderVersion, nullptr), first);
    EXPECT_EQ(code, kUntouched);

    // The address is the provider interface itself: its calls answer.
    auto* provider = static_cast<vr::IServerTrackedDeviceProvider*>(first);
    EXPECT_FALSE(provider->ShouldBlockStandbyMode());
}

TEST_F(EntryTest, AnswersEveryOtherNameWithNullAnd105) {
    for (const char* name : expectations::kRefusedFactoryNames) {
        SCOPED_TRACE(name != nullptr ? "\"" + std::string(name) + "\"" : "null name");
        // Reset for each name, so a code left by the previous name cannot satisfy the check below.
        int code = kUntouched;
        EXPECT_EQ(runtime.Factory(name, &code), nullptr);
        EXPECT_EQ(code, vr::VRInitError_Init_InterfaceNotFound);
        // Without somewhere to put the code, nothing is written and nothing breaks.
        EXPECT_EQ(runtime.Factory(name, nullptr), nullptr);
    }
}

TEST_F(EntryTest, LogsOnlyOnceInitHasInstalledTheHostLog) {
    int code = kUntouched;
    runtime.Factory(kProviderVersion, &code);
    runtime.Factory("IVRWatchdogProvider_001", &code);
    EXPECT_TRUE(LogLines().empty());

    ASSERT_EQ(runtime.Init(), vr::VRInitError_None);
    // Init may log lines of its own, so they are counted here and skipped. With n lines logged so
    // far, LogLinesAfter(n) returns just what the next two calls add.
    const std::size_t afterInit = LogLines().size();
    runtime.Factory(kProviderVersion, &code);
    runtime.Factory("IVRWatchdogProvider_001", &code);
    EXPECT_EQ(LogLinesAfter(afterInit),
              (std::vector<std::string>{"[INF] Returning SERVER instance\n",
                                        "[INF] Requested Interface Not Found (IVRWatchdogProvider_001)\n"}));
}

}  // namespace
}  // namespace morvane::integration
