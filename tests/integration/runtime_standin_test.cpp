// The runtime stand-in itself: what the other tests rely on it to do.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "integration/driver_fixture.h"
#include "tools/runtime/driver_module.h"

namespace morvane::integration {
namespace {

using standin::ComponentCreated;
using standin::ComponentKind;
using standin::DriverModule;
using standin::EventPolled;
using standin::FakeHost;
using standin::PoseUpdate;
using standin::PropertyWrite;
using standin::Recorder;
using standin::Runtime;

// Looks interfaces up by their full version string. A near match, such as another number, other
// letter case or no number at all, has to give null and the not-found error.
TEST(FakeHostTest, ServesExactVersionsOnly) {
    FakeHost host;
    for (const char* version : {"IVRServerDriverHost_005", "IVRSettings_002", "IVRProperties_001", "IVRDriverLog_001",
                                "IVRDriverManager_001", "IVRResources_001", "IVRDriverInput_003"}) {
        // Starts as an error, so that None afterwards shows that the call wrote it. The refused
        // versions below start from None for the same reason.
        vr::EVRInitError error = vr::VRInitError_Unknown;
        EXPECT_NE(host.GetGenericInterface(version, &error), nullptr) << version;
        EXPECT_EQ(error, vr::VRInitError_None) << version;
    }
    // The header's own newer versions have other layouts and must not be served.
    for (const char* version : {"IVRServerDriverHost_006", "IVRSettings_003", "ivrdriverlog_001", "", "IVRDriverLog"}) {
        vr::EVRInitError error = vr::VRInitError_None;
        EXPECT_EQ(host.GetGenericInterface(version, &error), nullptr) << version;
        EXPECT_EQ(error, vr::VRInitError_Init_InterfaceNotFound) << version;
    }
    // With no version and nowhere to put the error, the host must still return null instead of
    // following either pointer.
    EXPECT_EQ(host.GetGenericInterface(nullptr, nullptr), nullptr);

    // Takes away an interface that was served above, which lets a test run a driver against a host
    // that lacks it.
    host.Omit("IVRDriverLog_001");
    vr::EVRInitError error = vr::VRInitError_None;
    EXPECT_EQ(host.GetGenericInterface("IVRDriverLog_001", &error), nullptr);
    EXPECT_EQ(error, vr::VRInitError_Init_InterfaceNotFound);
    const std::vector<standin::InterfaceRequest> requests = host.Records().Of<standin::InterfaceRequest>();
    ASSERT_FALSE(requests.empty());
    // Refused requests are recorded as well, with served set to false, so a test can tell what a
    // driver asked for in vain.
    EXPECT_EQ(requests.back().version, "IVRDriverLog_001");
    EXPECT_FALSE(requests.back().served);
}

// Polls four times: once with a wrong size, twice for the two queued events and once on the empty
// queue. Only the two in the middle may deliver.
TEST(FakeHostTest, PollNextEventHandsOutInOrderAndRefusesAWrongSize) {
    FakeHost host;
    host.QueueEvent(standin::MakeEvent(vr::VREvent_ButtonPress, 1));
    // The arguments are the component handle, amplitude, duration in seconds, frequency and
    // container, in that order, as the field checks below show.
    host.QueueEvent(standin::MakeHapticVibrationEvent(0x10005, 0.8f, 0.5f, 160.0f, FakeHost::ContainerOf(2)));

    vr::VREvent_t event;
    // A known fill keeps leftover stack bytes from passing for a delivered field.
    std::memset(&event, 0xAB, sizeof event);
    // A size of another build's layout: refused, and the event stays queued.
    EXPECT_FALSE(host.ServerDriverHost().PollNextEvent(&event, sizeof(vr::VREvent_t) - 4));
    EXPECT_EQ(host.PendingEvents(), 2u);

    ASSERT_TRUE(host.ServerDriverHost().PollNextEvent(&event, sizeof event));
    EXPECT_EQ(event.eventType, static_cast<uint32_t>(vr::VREvent_ButtonPress));
    EXPECT_EQ(event.trackedDeviceIndex, 1u);
    ASSERT_TRUE(host.ServerDriverHost().PollNextEvent(&event, sizeof event));
    EXPECT_EQ(event.eventType, static_cast<uint32_t>(vr::VREvent_Input_HapticVibration));
    // Copied out first: the header packs the event to 4 bytes on Linux, so
    // its 64-bit fields may not be aligned for a reference.
    const vr::VREvent_HapticVibration_t haptic = event.data.hapticVibration;
    EXPECT_EQ(haptic.componentHandle, 0x10005u);
    EXPECT_EQ(haptic.containerHandle, FakeHost::ContainerOf(2));
    EXPECT_EQ(haptic.fAmplitude, 0.8f);
    EXPECT_EQ(haptic.fDurationSeconds, 0.5f);
    EXPECT_EQ(haptic.fFrequency, 160.0f);
    // The queue is empty now, so even the right size gets false.
    EXPECT_FALSE(host.ServerDriverHost().PollNextEvent(&event, sizeof event));

    const std::vector<EventPolled> polled = host.Records().Of<EventPolled>();
    // Three records for four polls: the refused size is recorded as not delivered, while the poll
    // of the empty queue leaves no record.
    ASSERT_EQ(polled.size(), 3u);
    EXPECT_FALSE(polled[0].delivered);
    EXPECT_EQ(polled[0].size, sizeof(vr::VREvent_t) - 4);
    EXPECT_TRUE(polled[1].delivered);
    EXPECT_TRUE(polled[2].delivered);
}

// Handles rise across all kinds of component, and zero stands for a failed creation. The requested
// failure touches haptic components only.
TEST(FakeHostTest, HandsOutDistinctHandlesAndFailsHapticCreationOnRequest) {
    FakeHost host;
    vr::IVRDriverInput& input = host.DriverInput();
    const vr::PropertyContainerHandle_t container = FakeHost::ContainerOf(1);
    vr::VRInputComponentHandle_t click = 0;
    vr::VRInputComponentHandle_t axis = 0;
    vr::VRInputComponentHandle_t haptic = 0;
    EXPECT_EQ(input.CreateBooleanComponent(container, "/input/a/click", &click), vr::VRInputError_None);
    EXPECT_EQ(input.CreateScalarComponent(container, "/input/trigger/value", &axis, vr::VRScalarType_Absolute,
                                          vr::VRScalarUnits_NormalizedTwoSided),
              vr::VRInputError_None);
    EXPECT_EQ(input.CreateHapticComponent(container, "/output/haptic", &haptic), vr::VRInputError_None);
    // Zero is what a failed creation hands back, so no working component may have it.
    EXPECT_NE(click, 0u);
    EXPECT_GT(axis, click);
    EXPECT_GT(haptic, axis);

    host.FailHapticCreation(vr::VRInputError_InvalidHandle);
    // Any value but zero does here: the check below then shows that a failure overwrites the
    // caller's handle instead of leaving it alone.
    vr::VRInputComponentHandle_t failed = 77;
    EXPECT_EQ(input.CreateHapticComponent(container, "/output/haptic", &failed), vr::VRInputError_InvalidHandle);
    EXPECT_EQ(failed, 0u);
    vr::VRInputComponentHandle_t stillFine = 0;
    EXPECT_EQ(input.CreateBooleanComponent(container, "/input/system/click", &stillFine), vr::VRInputError_None);
    // A boolean component can still be made after the haptic failure, and its handle continues the
    // rising order.
    EXPECT_GT(stillFine, haptic);

    const std::vector<ComponentCreated> created = host.Records().Of<ComponentCreated>();
    // Four creations that worked and one that failed. The failed one keeps its place as the fourth
    // record, with its error and a zero handle.
    ASSERT_EQ(created.size(), 5u);
    EXPECT_EQ(created[1].kind, ComponentKind::Scalar);
    EXPECT_EQ(created[1].units, vr::VRScalarUnits_NormalizedTwoSided);
    EXPECT_EQ(created[3].kind, ComponentKind::Haptic);
    EXPECT_EQ(created[3].result, vr::VRInputError_InvalidHandle);
    EXPECT_EQ(created[3].handle, 0u);
}

// An answer belongs to a section, a key and a type together. Reading it with another section or as
// another type reports it unset and gives false or 0.
TEST(FakeHostTest, SettingsAnswerWhatWasChosenAndOtherwiseReportUnset) {
    FakeHost host;
    host.AnswerBool("driver_morvane", "on", true);
    // The value comes back as true together with the error, so a driver that ignores the error
    // gets caught using it.
    host.AnswerBool("driver_morvane", "broken", true, vr::VRSettingsError_ReadFailed);
    host.AnswerInt32("driver_morvane", "rate", 250);
    struct Case {
        const char* key;
        bool boolValue;
        int32_t int32Value;
        vr::EVRSettingsError boolError;
        vr::EVRSettingsError int32Error;
    };
    // Each key is read both as bool and as int32. For example, "rate" gives 250 as int32, but
    // false and the unset error as bool.
    const Case cases[] = {
        {"on", true, 0, vr::VRSettingsError_None, vr::VRSettingsError_UnsetSettingHasNoDefault},
        {"broken", true, 0, vr::VRSettingsError_ReadFailed, vr::VRSettingsError_UnsetSettingHasNoDefault},
        {"rate", false, 250, vr::VRSettingsError_UnsetSettingHasNoDefault, vr::VRSettingsError_None},
        {"unset", false, 0, vr::VRSettingsError_UnsetSettingHasNoDefault, vr::VRSettingsError_UnsetSettingHasNoDefault},
    };
    standin::FakeSettings& settings = host.Settings();
    for (const Case& c : cases) {
        vr::EVRSettingsError error = vr::VRSettingsError_None;
        EXPECT_EQ(settings.GetBool("driver_morvane", c.key, &error), c.boolValue) << c.key;
        EXPECT_EQ(error, c.boolError) << c.key;
        // The error variable still holds what GetBool left in it. For "rate" that is the unset
        // error, so None here shows that a successful read clears it.
        EXPECT_EQ(settings.GetInt32("driver_morvane", c.key, &error), c.int32Value) << c.key;
        EXPECT_EQ(error, c.int32Error) << c.key;
    }
    vr::EVRSettingsError error = vr::VRSettingsError_None;
    // The key "on" has an answer, but only in the driver's own section.
    EXPECT_FALSE(settings.GetBool("other_section", "on", &error));
    EXPECT_EQ(error, vr::VRSettingsError_UnsetSettingHasNoDefault);
}

// The watcher is called for each push, whether or not the recorder still stores the pose, so
// timing tests are not cut short by the storage limit.
TEST(FakeHostTest, PoseWatcherSeesEveryPushWithItsTimeBeyondTheRecorderLimit) {
    FakeHost host;
    struct Seen {
        uint32_t index;
        double x;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Seen> seen;
    host.WatchPoses([&seen](const PoseUpdate& update, std::chrono::steady_clock::time_point at) {
        seen.push_back({update.index, update.pose.vecPosition[0], at});
    });
    // Five more than the recorder stores by default, so the last pushes reach the watcher only if
    // it does not depend on storage.
    const std::size_t pushes = Recorder::kDefaultPoseLimit + 5;
    const auto before = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < pushes; ++i) {
        vr::DriverPose_t pose{};
        pose.vecPosition[0] = static_cast<double>(i);
        // Spreads the pushes over devices 0 to 2 while x carries the running number: push 4 goes
        // to device 1 with x 4. A lost or swapped push shows up in the checks below.
        host.ServerDriverHost().TrackedDevicePoseUpdated(static_cast<uint32_t>(i % 3), pose, sizeof pose);
    }
    const auto after = std::chrono::steady_clock::now();
    ASSERT_EQ(seen.size(), pushes);
    for (std::size_t i = 0; i < pushes; ++i) {
        EXPECT_EQ(seen[i].index, i % 3);
        EXPECT_EQ(seen[i].x, static_cast<double>(i));
        // Each time is compared with the one before it, and the first with the start of the loop.
        // Together with the check against the end, this places all of them within the loop.
        EXPECT_GE(seen[i].at, i == 0 ? before : seen[i - 1].at);
    }
    EXPECT_LE(seen.back().at, after);
    EXPECT_EQ(host.Records().PoseCount(), pushes);
}

// The host accepts a batch as sent and records its bytes. The refusal happens later, in the typed
// readers, which give no value when the tag or the size does not fit.
TEST(FakeHostTest, PropertyReadersRefuseAWrongTagOrSize) {
    FakeHost host;
    EXPECT_NE(host.Properties().TrackedDeviceToPropertyContainer(0),
              host.Properties().TrackedDeviceToPropertyContainer(1));
    // The invalid device index maps to the invalid container, and IndexOf below gives no index for
    // that container.
    EXPECT_EQ(host.Properties().TrackedDeviceToPropertyContainer(vr::k_unTrackedDeviceIndexInvalid),
              vr::k_ulInvalidPropertyContainer);
    EXPECT_EQ(FakeHost::IndexOf(FakeHost::ContainerOf(3)), 3u);
    EXPECT_FALSE(FakeHost::IndexOf(vr::k_ulInvalidPropertyContainer).has_value());

    float value = 1.5f;
    char padded[8] = "HTC";  // a string sent with its whole buffer
    vr::PropertyWrite_t batch[3] = {};
    // A float's four bytes sent under the int32 tag: the size fits, the tag does not.
    batch[0] = {
        vr::Prop_UserIpdMeters_Float, vr::PropertyWrite_Set,          vr::TrackedProp_Success, &value, sizeof value,
        vr::k_unInt32PropertyTag,     vr::TrackedProp_UnknownProperty};
    batch[1] = {vr::Prop_ManufacturerName_String,
                vr::PropertyWrite_Set,
                vr::TrackedProp_Success,
                padded,
                sizeof padded,
                vr::k_unStringPropertyTag,
                vr::TrackedProp_UnknownProperty};
    // The right tag, but only two of the float's four bytes.
    batch[2] = {vr::Prop_UserIpdMeters_Float, vr::PropertyWrite_Set,          vr::TrackedProp_Success, &value, 2,
                vr::k_unFloatPropertyTag,     vr::TrackedProp_UnknownProperty};
    EXPECT_EQ(host.Properties().WritePropertyBatch(FakeHost::ContainerOf(0), batch, 3), vr::TrackedProp_Success);
    for (const vr::PropertyWrite_t& entry : batch) {
        // Each entry started out as UnknownProperty, so Success shows that the host set the result
        // of every entry, the malformed ones included.
        EXPECT_EQ(entry.eError, vr::TrackedProp_Success);
    }

    const std::vector<PropertyWrite> writes = host.Records().Of<PropertyWrite>();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_FALSE(writes[0].AsFloat().has_value());
    // 1.5f has the exponent bits 0x3F800000 and the half in its mantissa adds 0x00400000, which
    // makes 0x3FC00000.
    EXPECT_EQ(writes[0].AsInt32(), 0x3FC00000);  // the bytes as sent, under the tag as sent
    // Eight bytes were sent for three letters and a terminator, so the size does not match the
    // string.
    EXPECT_FALSE(writes[1].AsString().has_value());
    EXPECT_FALSE(writes[2].AsFloat().has_value());
}

// The limit bounds only the stored poses. The counts, and the waits built on them, go on past it.
TEST(RecorderTest, CountsPosesBeyondTheStoredOnesAndWaitsForThem) {
    Recorder recorder(5);
    std::thread pusher([&recorder] {
        for (uint32_t i = 0; i < 50; ++i) {
            // Alternates between devices 0 and 1, which gives each of them 25 of the 50 poses.
            recorder.Add(PoseUpdate{i % 2, vr::DriverPose_t{}, sizeof(vr::DriverPose_t)});
        }
    });
    // Waits while the other thread is still adding. The ten seconds are only an upper limit, since
    // the wait ends once the count is reached.
    EXPECT_TRUE(recorder.WaitForPoses(50, std::chrono::seconds(10)));
    pusher.join();
    EXPECT_EQ(recorder.Of<PoseUpdate>().size(), 5u);
    EXPECT_EQ(recorder.PoseCount(), 50u);
    EXPECT_EQ(recorder.PoseCount(1), 25u);
    // All 50 poses are in and the pusher is joined, so a 51st cannot come and the wait has to time
    // out.
    EXPECT_FALSE(recorder.WaitForPoses(51, std::chrono::milliseconds(20)));
    // The last argument limits the wait to one device. Device 7 never got a pose, so the 50 from
    // the others must not satisfy it.
    EXPECT_FALSE(recorder.WaitForPoses(1, std::chrono::milliseconds(20), 7));
}

// The observer is called before a record is stored, and its answer decides whether the record is
// kept. Pose counts and the last pose are updated either way.
TEST(RecorderTest, AnObserverSeesEveryRecordInOrderAndKeepsOnlyWhatItAnswersTrueFor) {
    Recorder recorder(5);
    std::vector<std::size_t> seen;
    // Keeps host calls only: log lines and poses are the observer's.
    recorder.Observe([&seen](const standin::Record& record) {
        // The index of the variant's alternative is enough to tell the kinds of record apart.
        seen.push_back(record.index());
        return std::holds_alternative<standin::HostCall>(record);
    });
    recorder.Add(standin::LogLine{"one\n"});
    recorder.Add(standin::HostCall{"IVRSettings::Sync"});
    vr::DriverPose_t pose{};
    pose.vecPosition[1] = 1.5;
    recorder.Add(PoseUpdate{0, pose, sizeof pose});
    // The expected indices come from sample records rather than fixed numbers, so reordering the
    // variant's alternatives does not break the test.
    EXPECT_EQ(seen, (std::vector<std::size_t>{standin::Record(standin::LogLine{}).index(),
                                              standin::Record(standin::HostCall{}).index(),
                                              standin::Record(PoseUpdate{}).index()}));
    EXPECT_TRUE(recorder.LogLines().empty());
    EXPECT_EQ(recorder.Of<standin::HostCall>().size(), 1u);
    // A pose not kept still counts and is the last one.
    EXPECT_TRUE(recorder.Of<PoseUpdate>().empty());
    EXPECT_EQ(recorder.PoseCount(0), 1u);
    ASSERT_TRUE(recorder.LastPose(0).has_value());
    EXPECT_EQ(recorder.LastPose(0)->pose.vecPosition[1], 1.5);

    // An empty function removes the observer, and from then on records are kept again without
    // being asked about.
    recorder.Observe({});
    recorder.Add(standin::LogLine{"two\n"});
    EXPECT_EQ(recorder.LogLines(), std::vector<std::string>{"two\n"});
}

// A failed load must explain itself in the error string and leave the module unloaded but still
// usable.
TEST(DriverModuleTest, RefusesALibraryThatIsNotThere) {
    DriverModule module;
    std::string error;
    EXPECT_FALSE(module.Load(kDriverPath + ".missing", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(module.Loaded());
    int code = 0;
    // With no library loaded there is no entry point to call, so Factory has to return null.
    EXPECT_EQ(module.Factory(kProviderVersion, &code), nullptr);
}

// Loads the same library twice in one process. If the first copy stayed resident, its static state
// would carry over and the tests that follow would depend on their order.
TEST(DriverModuleTest, UnloadLeavesNothingBehindSoTheNextLoadStartsFresh) {
    Runtime runtime;
    std::string error;
    ASSERT_TRUE(runtime.Load(kDriverPath, &error)) << error;
    // Init points the driver's log at this host, which outlives both loads.
    ASSERT_EQ(runtime.Init(), vr::VRInitError_None);
    runtime.Unload();
    // Asks whether the library is still in the process, which a reference left open anywhere would
    // cause even though Unload returned.
    EXPECT_FALSE(DriverModule::IsResident(kDriverPath));

    ASSERT_TRUE(runtime.Load(kDriverPath, &error)) << error;
    EXPECT_TRUE(DriverModule::IsResident(kDriverPath));
    // The recorder keeps the lines of the first load, so the check compares counts instead of
    // expecting an empty log. Init is not run again, so the new copy has no sink to write to.
    const std::size_t before = runtime.Host().Records().LogLines().size();
    int code = 0;
    runtime.Factory("IVRWatchdogProvider_001", &code);
    // A surviving static log would still have the sink and write this line.
    EXPECT_EQ(runtime.Host().Records().LogLines().size(), before);
}

// Follows one driver from load to unload. Unload is called on active devices, so it has to
// deactivate them and run the driver's cleanup itself before the library goes.
TEST(RuntimeTest, ActivatesInRegistrationOrderAndShutsDownBeforeUnloading) {
    Runtime runtime;
    std::string error;
    ASSERT_TRUE(runtime.Load(kDriverPath, &error)) << error;
    ASSERT_EQ(runtime.Init(), vr::VRInitError_None);
    ASSERT_GE(runtime.DeviceCount(), 1u);
    EXPECT_EQ(runtime.ActivateAll(), vr::VRInitError_None);
    for (uint32_t index = 0; index < runtime.DeviceCount(); ++index) {
        EXPECT_TRUE(runtime.IsActive(index)) << index;
    }

    // The HMD registers first and so is device 0.
    EXPECT_EQ(runtime.Serial(0), "MorvaneHMD_2.0");
    // Shows that the HMD's tracking thread is really pushing poses. Without this, the check at the
    // end that none arrive would also pass for a thread that never started.
    ASSERT_TRUE(runtime.Host().Records().WaitForPoses(10, std::chrono::seconds(10), 0));

    const std::size_t lines = runtime.Host().Records().LogLines().size();
    runtime.Unload();
    EXPECT_FALSE(runtime.Loaded());
    // The recorder belongs to the host and not to the driver, so what was logged during the unload
    // can still be read afterwards.
    const std::vector<std::string> after = runtime.Host().Records().LogLines();
    // Keeps only the lines written during Unload, so that the first of them shows what the
    // shutdown began with.
    const std::vector<std::string> shutdown(after.begin() + static_cast<std::ptrdiff_t>(lines), after.end());
    // Deactivation came first, Cleanup after it.
    ASSERT_FALSE(shutdown.empty());
    EXPECT_EQ(shutdown.front(), "[INF] HMD deactivate\n");
    EXPECT_NE(std::find(shutdown.begin(), shutdown.end(), "[INF] Server cleaning up\n"), shutdown.end());

    // The tracking thread was joined: no pose arrives once the library is gone.
    const std::size_t poses = runtime.Host().Records().PoseCount();
    // Gives a thread that was still running time to push another pose. Comparing at once could
    // pass by luck.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(runtime.Host().Records().PoseCount(), poses);
}

}  // namespace
}  // namespace morvane::integration
