// The real DLL driven the way the runtime drives it on Windows: every call
// into the driver comes from code compiled for MSVC's ABI (msvc/), and every
// answer is checked against the expectations the Linux integration tests use.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "hmd/distortion.h"
#include "provider/provider_data.h"
#include "tests/msvc_host/host_bridge.h"
#include "tests/msvc_host/seam.h"
#include "tests/support/driver_expectations.h"
#include "tools/companion/companion.h"
#include "tools/runtime/driver_module.h"

namespace morvane::msvc_host {
namespace {

namespace expected = expectations;
using expected::kHmdIndex;
using expected::kLeftIndex;
using expected::kRightIndex;
using standin::ComponentCreated;
using standin::PropertyWrite;

// MORVANE_MSVC_HOST_DRIVER names another build of the driver (the one without
// the MSVC-shaped slots, for tools/msvc-host-without-forwarders.sh).
std::string DriverPath() {
    const char* other = std::getenv("MORVANE_MSVC_HOST_DRIVER");
    // An unset and an empty variable both fall back to the path fixed at build time. The result is
    // a std::string, so the environment's own buffer is not kept.
    return other != nullptr && *other != '\0' ? other : MORVANE_DRIVER_PATH;
}

// Holds one loaded driver per test, together with the recording host and the block of data the
// driver reads. A test body starts with the provider fetched but not initialised, so it can fill
// the block first and then call Init or InitAndActivate. The flags and the active list note how
// far the driver got, and TearDown undoes just that much.
class MsvcHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Connected before Load, so that the driver finds a host behind the bridge from its first
        // call on.
        SetBridgeHost(&host);
        ASSERT_NO_THROW(block = std::make_unique<companion::Block>());
        // Cleared before the driver is loaded, so that no value left in the block can steer its
        // startup.
        block->Clear();
        // An ASSERT inside a helper leaves only the helper. This wrapper ends the caller as well;
        // without it a failed Load would let the test body run with a null provider.
        ASSERT_NO_FATAL_FAILURE(Load());
    }

    // What the runtime does before it lets the driver go, then FreeLibrary.
    void TearDown() override {
        // Devices stop before the provider is cleaned up, as the HMD pushes poses from a thread of
        // its own until it is deactivated.
        for (void* device : active) {
            MsvcDeviceDeactivate(device);
        }
        active.clear();
        // False when Init failed or was never called, and when the test did the cleanup itself.
        if (initialised) {
            MsvcProviderCleanup(provider);
        }
        if (loaded) {
            // An EXPECT and not an ASSERT, so that the bridge and the block are still released
            // when unloading fails.
            EXPECT_TRUE(MsvcUnloadDriver());
        }
        // Detached only after the unload, because the driver still logs through the host during
        // cleanup.
        SetBridgeHost(nullptr);
        block.reset();
    }

    void Load() {
        ASSERT_EQ(MsvcLoadDriver(DriverPath().c_str()), 0u) << DriverPath();
        // Set before the factory is asked, so that TearDown unloads the DLL even if no provider
        // comes back.
        loaded = true;
        int code = 0;
        provider = MsvcFactory(expected::kProviderVersion, &code);
        ASSERT_NE(provider, nullptr);
    }

    void Init(uint32_t deviceFlags = 0) {
        // Has to be in the block before the provider's Init, which registers the devices the flags
        // ask for. With the default 0 only the HMD is registered.
        Block().deviceFlags = deviceFlags;
        ASSERT_EQ(MsvcProviderInit(provider), vr::VRInitError_None);
        initialised = true;
    }

    // Activates the devices in the order the driver registered them and uses the position in that
    // order as the device index. kHmdIndex, kRightIndex and kLeftIndex depend on this order.
    void InitAndActivate(uint32_t deviceFlags) {
        ASSERT_NO_FATAL_FAILURE(Init(deviceFlags));
        // A copy of the records, so whatever the driver reports during activation does not disturb
        // the loop.
        const auto devices = Records().Of<standin::DeviceAdded>();
        for (uint32_t index = 0; index < devices.size(); ++index) {
            ASSERT_EQ(MsvcDeviceActivate(devices[index].driver, index), vr::VRInitError_None) << "device " << index;
            // Added only after a successful Activate, so TearDown never deactivates a device that
            // did not start.
            active.push_back(devices[index].driver);
        }
    }

    void Deactivate(uint32_t index) {
        void* device = Device(index);
        MsvcDeviceDeactivate(device);
        // Takes the device off the list, or TearDown would deactivate it a second time.
        active.erase(std::remove(active.begin(), active.end(), device), active.end());
    }

    // The registered device of `index`, as the driver handed it to TrackedDeviceAdded.
    void* Device(uint32_t index) {
        const auto devices = Records().Of<standin::DeviceAdded>();
        // Read from the records on each call: an index that was not registered gives null, and so
        // does every index after Records().Clear() until devices are registered again.
        return index < devices.size() ? static_cast<void*>(devices[index].driver) : nullptr;
    }

    // Asks the HMD for its display component. This needs Init but no activation.
    void* Display() { return MsvcDeviceGetComponent(Device(kHmdIndex), expected::kDisplayComponentName); }

    // The live data the driver reads, not a copy. What a test writes here takes effect when the
    // driver next reads the block.
    ProviderData& Block() { return *block->Data(); }
    standin::Recorder& Records() { return host.Records(); }
    std::vector<std::string> LogLines() const { return host.Records().LogLines(); }

    // Picks out the writes to one device's container and keeps them in the order they were
    // recorded, which ExpectProperties relies on when it compares by position.
    std::vector<PropertyWrite> PropertiesOf(uint32_t index) const {
        std::vector<PropertyWrite> writes;
        for (const PropertyWrite& write : host.Records().Of<PropertyWrite>()) {
            if (write.container == standin::FakeHost::ContainerOf(index)) {
                writes.push_back(write);
            }
        }
        return writes;
    }

    // Same selection by container for the created components, again in the order of creation.
    std::vector<ComponentCreated> ComponentsOf(uint32_t index) const {
        std::vector<ComponentCreated> found;
        for (const ComponentCreated& c : host.Records().Of<ComponentCreated>()) {
            if (c.container == standin::FakeHost::ContainerOf(index)) {
                found.push_back(c);
            }
        }
        return found;
    }

    // Returns the invalid handle when the device has no haptic component. Callers check for that
    // before queueing an event with it.
    vr::VRInputComponentHandle_t HapticOf(uint32_t index) const {
        for (const ComponentCreated& c : ComponentsOf(index)) {
            if (c.path == expected::kHapticComponent) {
                return c.handle;
            }
        }
        return vr::k_ulInvalidInputComponentHandle;
    }

    // Compares the first want.size() writes, in order. Further writes are accepted, so a test that
    // wants the exact number has to compare the sizes itself.
    void ExpectProperties(const std::vector<PropertyWrite>& writes,
                          const std::vector<expected::PropertyExpectation>& want) {
        // Must be fatal, because the loop indexes writes up to want.size().
        ASSERT_GE(writes.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            // Counted from 1 in the failure message: trace 3 is writes[2].
            SCOPED_TRACE(i + 1);
            EXPECT_EQ(writes[i].prop, want[i].prop);
            EXPECT_EQ(writes[i].tag, want[i].tag);
            EXPECT_EQ(writes[i].writeType, vr::PropertyWrite_Set);
            EXPECT_EQ(expected::PropertyText(writes[i]), want[i].text);
        }
    }

    standin::FakeHost host;
    std::unique_ptr<companion::Block> block;
    void* provider = nullptr;
    // A test that unloads or cleans up on its own has to reset these two flags, or TearDown
    // repeats the step on a driver that is gone.
    bool loaded = false;
    bool initialised = false;
    // Devices activated and not yet deactivated, in order of activation.
    std::vector<void*> active;
};

TEST_F(MsvcHostTest, FactoryHandsOutOneProviderAndRefusesEveryOtherName) {
    // A marker that shows whether the factory wrote to code at all.
    constexpr int kUntouched = 0x5A5A5A5A;
    int code = kUntouched;
    EXPECT_EQ(MsvcFactory(expected::kProviderVersion, &code), provider);
    EXPECT_EQ(MsvcFactory(expected::kProviderVersion, nullptr), provider);
    // Still holds the marker after the first call, which shows that a successful request leaves
    // the code alone. The second call shows that a null code pointer is accepted.
    EXPECT_EQ(code, kUntouched);
    for (const char* name : expected::kRefusedFactoryNames) {
        SCOPED_TRACE(name != nullptr ? "\"" + std::string(name) + "\"" : "null name");
        // Put back for each name, so that each refusal has to write the error itself and cannot
        // profit from the one before.
        code = kUntouched;
        EXPECT_EQ(MsvcFactory(name, &code), nullptr);
        EXPECT_EQ(code, vr::VRInitError_Init_InterfaceNotFound);
    }
    // The address is the provider interface itself: its slots answer.
    EXPECT_FALSE(MsvcProviderShouldBlockStandbyMode(provider));
}

TEST_F(MsvcHostTest, InitFetchesTheHostAtTheDriversVersionsAndSetsUpTheHmd) {
    // Filled in before Init because these values are read during startup. The hash matches no
    // monitor, which is why the fallback refresh rate is expected further down.
    Block().ipd = expected::kStartupIpd;
    Block().secondsFromVsyncToPhotons = expected::kStartupSecondsFromVsyncToPhotons;
    Block().monitorHash = expected::kUnmatchedMonitorHash;
    ASSERT_NO_FATAL_FAILURE(Init());

    const auto requests = Records().Of<standin::InterfaceRequest>();
    // Fatal, as the loop uses one index for both lists. The comparison by position also fixes the
    // order in which the driver asks for its interfaces.
    ASSERT_EQ(requests.size(), expected::kStartupInterfaces.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].version, expected::kStartupInterfaces[i]);
        EXPECT_TRUE(requests[i].served) << requests[i].version;
    }
    // Lines about monitors are taken out first; the remaining log must match in full and in order.
    EXPECT_EQ(expected::WithoutMonitorLines(LogLines()), expected::kHmdStartupLog);

    // A float through IVRSettings_002's SetFloat: through _003's slot order it
    // would arrive as an integer.
    const auto settings = Records().Of<standin::SettingWrite>();
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0].section, expected::kRefreshRateSection);
    EXPECT_EQ(settings[0].key, expected::kRefreshRateKey);
    // Fatal, because std::get<float> below throws if the setting arrived as another type.
    ASSERT_TRUE(std::holds_alternative<float>(settings[0].value));
    EXPECT_EQ(std::get<float>(settings[0].value), expected::kFallbackRefreshRate);

    const auto devices = Records().Of<standin::DeviceAdded>();
    // No device flags were set, so the HMD is the only device that may appear.
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].serial, expected::kHmdSerial);
    EXPECT_EQ(devices[0].deviceClass, vr::TrackedDeviceClass_HMD);
}

TEST_F(MsvcHostTest, GetInterfaceVersionsListsEachImplementedInterfaceOnceThenNull) {
    ASSERT_NO_FATAL_FAILURE(Init());
    const char* const* versions = MsvcProviderGetInterfaceVersions(provider);
    ASSERT_NE(versions, nullptr);
    std::vector<std::string> listed;
    for (std::size_t i = 0; versions[i] != nullptr; ++i) {
        // Keeps the loop from running on when the closing null is missing. With eleven versions,
        // indexes 0 to 10 pass and index 11 must be the null that ends the loop.
        ASSERT_LT(i, expected::kInterfaceVersionCount) << "no null entry after the eleven versions";
        listed.emplace_back(versions[i]);
    }
    EXPECT_EQ(listed.size(), expected::kInterfaceVersionCount);
    for (const std::string& version : expected::kInterfaceVersionsListedOnce) {
        // Exactly one: 0 would be a missing version, 2 a duplicate.
        EXPECT_EQ(std::count(listed.begin(), listed.end(), version), 1) << version;
    }
}

TEST_F(MsvcHostTest, RunFrameDrainsMsvcLaidOutEventsAndHapticRequestsReachTheBlock) {
    // Both compilers lay the event out alike, or no event could cross.
    EXPECT_EQ(MsvcEventSize(), sizeof(vr::VREvent_t));
    // Equal sizes alone would not show a payload that starts at a different place, so the offset
    // is compared too.
    EXPECT_EQ(MsvcEventDataOffset(), offsetof(vr::VREvent_t, data));
    ASSERT_NO_FATAL_FAILURE(InitAndActivate(kDeviceLeftController | kDeviceRightController));
    const vr::VRInputComponentHandle_t right = HapticOf(kRightIndex);
    const vr::VRInputComponentHandle_t left = HapticOf(kLeftIndex);
    ASSERT_NE(right, vr::k_ulInvalidInputComponentHandle);
    ASSERT_NE(left, vr::k_ulInvalidInputComponentHandle);

    // Button events surround the two haptic ones, so a single RunFrame must get past events of
    // other types and go on until the queue is empty.
    ASSERT_TRUE(MsvcQueueEvent(vr::VREvent_ButtonPress, kHmdIndex));
    // The container is invalid on purpose: the driver has to find the controller by its component
    // handle. Different amplitudes for right and left would reveal swapped hands.
    ASSERT_TRUE(MsvcQueueHapticEvent(right, 0.25f, 1.0f, 160.0f, vr::k_ulInvalidPropertyContainer));
    ASSERT_TRUE(MsvcQueueHapticEvent(left, 0.75f, 1.0f, 80.0f, vr::k_ulInvalidPropertyContainer));
    ASSERT_TRUE(MsvcQueueEvent(vr::VREvent_ButtonUnpress, kHmdIndex));
    MsvcProviderRunFrame(provider);

    EXPECT_EQ(MsvcPendingEvents(), 0u);
    const std::vector<uint32_t> types = {vr::VREvent_ButtonPress, vr::VREvent_Input_HapticVibration,
                                         vr::VREvent_Input_HapticVibration, vr::VREvent_ButtonUnpress};
    const auto polled = Records().Of<standin::EventPolled>();
    // Four events give four records, because a poll of the empty queue is not recorded.
    ASSERT_EQ(polled.size(), types.size());
    for (std::size_t i = 0; i < polled.size(); ++i) {
        EXPECT_TRUE(polled[i].delivered) << "event " << i;
        EXPECT_EQ(polled[i].eventType, types[i]) << "event " << i;
        EXPECT_EQ(polled[i].size, MsvcEventSize()) << "event " << i;
    }
    // Exact comparison is sound here: 0.25 and 0.75 have exact float values, and nothing is
    // calculated with them on the way.
    EXPECT_EQ(Block().right.hapticAmplitude, 0.25f);
    EXPECT_EQ(Block().left.hapticAmplitude, 0.75f);
    std::vector<std::string> haptic;
    for (const std::string& line : LogLines()) {
        // rfind with position 0 can match only at the start of the line, so this is a test for the
        // prefix.
        if (line.rfind("[TRC] Haptic", 0) == 0) haptic.push_back(line);
    }
    EXPECT_EQ(haptic, (std::vector<std::string>{expected::HapticLine(0.25f, 1.0f, 160.0f),
                                                expected::HapticLine(0.75f, 1.0f, 80.0f)}));
}

TEST_F(MsvcHostTest, ProviderStandbyCallsOnlyLog) {
    ASSERT_NO_FATAL_FAILURE(Init());
    EXPECT_FALSE(MsvcProviderShouldBlockStandbyMode(provider));
    // Each row pairs a call with the one log line it must cause.
    const struct {
        void (*call)(void*);
        const char* line;
    } steps[] = {{MsvcProviderEnterStandby, expected::kServerEnteringStandbyLine},
                 {MsvcProviderLeaveStandby, expected::kServerLeavingStandbyLine}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.line);
        const std::size_t before = Records().Size();
        step.call(provider);
        const auto after = Records().All();
        // Exactly one new record of any kind, so any other call to the host fails the test. No
        // device is active here, so no pose thread adds records in between.
        ASSERT_EQ(after.size(), before + 1);
        const auto* line = std::get_if<standin::LogLine>(&after.back());
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->text, step.line);
    }
}

TEST_F(MsvcHostTest, ActivateWritesEveryDevicesPropertiesAndComponents) {
    Block().ipd = 0.064f;
    Block().secondsFromVsyncToPhotons = 0.02f;
    ASSERT_NO_FATAL_FAILURE(InitAndActivate(kDeviceLeftController | kDeviceRightController));

    const std::vector<PropertyWrite> hmd = PropertiesOf(kHmdIndex);
    // Checked separately because ExpectProperties would let extra writes pass.
    EXPECT_EQ(hmd.size(), expected::HmdProperties(0.064f, 0.02f).size());
    ExpectProperties(hmd, expected::HmdProperties(0.064f, 0.02f));
    for (uint32_t index : {kRightIndex, kLeftIndex}) {
        const bool left = index == kLeftIndex;
        SCOPED_TRACE(left ? "left" : "right");
        ExpectProperties(PropertiesOf(index), expected::ControllerProperties(left));
        const std::vector<ComponentCreated> components = ComponentsOf(index);
        // Fatal, since the loop indexes the expected table by the position of the created
        // component.
        ASSERT_EQ(components.size(), expected::kControllerComponents.size());
        for (std::size_t i = 0; i < components.size(); ++i) {
            SCOPED_TRACE(expected::kControllerComponents[i].path);
            EXPECT_EQ(components[i].path, expected::kControllerComponents[i].path);
            EXPECT_EQ(components[i].kind, expected::kControllerComponents[i].kind);
            EXPECT_EQ(components[i].result, vr::VRInputError_None);
            // Type and units are arguments of CreateScalarComponent alone, so the other kinds have
            // nothing to compare.
            if (components[i].kind == standin::ComponentKind::Scalar) {
                EXPECT_EQ(components[i].scalarType, expected::kScalarType);
                EXPECT_EQ(components[i].units, expected::kScalarUnits);
            }
        }
    }
    // The HMD's own thread pushes poses through the MSVC-ABI host.
    ASSERT_TRUE(Records().WaitForPoses(10, std::chrono::seconds(5), kHmdIndex));
    // The size the driver passed must equal this compiler's sizeof. LastPose can be dereferenced
    // because the wait above has already seen poses of this device.
    EXPECT_EQ(Records().LastPose(kHmdIndex)->size, sizeof(vr::DriverPose_t));
}

TEST_F(MsvcHostTest, GetPoseFillsTheCallersBufferForEveryDevice) {
    ASSERT_NO_FATAL_FAILURE(InitAndActivate(kDeviceLeftController | kDeviceRightController));
    // Activation cleared the records.
    HmdTrackingData& head = Block().hmd;
    head.euler.yaw = expected::kYawRightDegrees;
    head.position[0] = 0.5;
    head.position[1] = 1.7;
    head.position[2] = -0.25;
    ControllerTrackingData& right = Block().right;
    right.head.mode = 1;
    // The squares add up to 0.25 + 0.25 + 0.25 + 0.0625 = 0.8125 and not 1, so a driver that
    // normalised the rotation would fail the byte comparison below.
    right.head.rotation = {0.5, 0.5, 0.5, 0.25};  // not unit: passed on bit for bit
    right.head.position[0] = -0.3;
    Block().left.head.position[2] = 0.4;
    // Lets the driver take up the new block values before the poses are asked for.
    MsvcProviderRunFrame(provider);

    vr::DriverPose_t poses[3];
    for (uint32_t index : {kHmdIndex, kRightIndex, kLeftIndex}) {
        SCOPED_TRACE(index);
        // Zeros, not a pattern: called the MinGW way, the driver takes this
        // buffer for its object, and zeros make that fail at once instead of
        // chasing a pattern as pointers.
        std::memset(&poses[index], 0, sizeof poses[index]);
        // A struct this large comes back through a hidden pointer. MSVC passes it after the object
        // pointer of a member function, MinGW before it, so with the wrong order object and buffer
        // change places.
        EXPECT_TRUE(MsvcDeviceGetPose(Device(index), &poses[index])) << "the slot returns the caller's buffer";
        EXPECT_TRUE(poses[index].poseIsValid);
        EXPECT_TRUE(poses[index].deviceIsConnected);
        EXPECT_EQ(poses[index].result, vr::TrackingResult_Running_OK);
        EXPECT_EQ(poses[index].qWorldFromDriverRotation.w, 1.0);
        EXPECT_EQ(poses[index].qDriverFromHeadRotation.w, 1.0);
    }
    const vr::DriverPose_t& hmd = poses[kHmdIndex];
    // The rotation is worked out from an angle in degrees and so gets a tolerance. The positions
    // further down are handed through and must be exact.
    EXPECT_NEAR(hmd.qRotation.w, expected::kYawRightRotation.w, expected::kRotationTolerance);
    EXPECT_NEAR(hmd.qRotation.x, expected::kYawRightRotation.x, expected::kRotationTolerance);
    EXPECT_NEAR(hmd.qRotation.y, expected::kYawRightRotation.y, expected::kRotationTolerance);
    EXPECT_NEAR(hmd.qRotation.z, expected::kYawRightRotation.z, expected::kRotationTolerance);
    EXPECT_EQ(hmd.vecPosition[0], 0.5);
    EXPECT_EQ(hmd.vecPosition[1], 1.7);
    EXPECT_EQ(hmd.vecPosition[2], -0.25);
    EXPECT_EQ(std::memcmp(&poses[kRightIndex].qRotation, &right.head.rotation, sizeof(vr::HmdQuaternion_t)), 0);
    EXPECT_EQ(poses[kRightIndex].vecPosition[0], -0.3);
    // The left controller's mode and rotation were not set, so it must answer with w = 1.0 while
    // its position still comes through.
    EXPECT_EQ(poses[kLeftIndex].qRotation.w, 1.0);
    EXPECT_EQ(poses[kLeftIndex].vecPosition[2], 0.4);

    // The same poses the driver pushes itself, byte for byte, and the device
    // objects were not written over: they go on pushing.
    MsvcProviderRunFrame(provider);
    // Only the controllers are compared byte for byte. The HMD pushes from its own thread and is
    // checked by its pose count below.
    for (uint32_t index : {kRightIndex, kLeftIndex}) {
        const auto pushed = Records().LastPose(index);
        ASSERT_TRUE(pushed);
        EXPECT_EQ(std::memcmp(&pushed->pose, &poses[index], sizeof(vr::DriverPose_t)), 0) << "device " << index;
    }
    // Counted now, so that the wait can be met only by ten poses pushed after the GetPose calls.
    const std::size_t seen = Records().PoseCount(kHmdIndex);
    ASSERT_TRUE(Records().WaitForPoses(seen + 10, std::chrono::seconds(5), kHmdIndex));
    EXPECT_EQ(Records().LastPose(kHmdIndex)->pose.vecPosition[1], 1.7);
}

TEST_F(MsvcHostTest, DevicesAnswerStandbyGetComponentAndDebugRequest) {
    ASSERT_NO_FATAL_FAILURE(InitAndActivate(kDeviceLeftController | kDeviceRightController));
    const struct {
        uint32_t index;
        const char* standbyLine;
        bool hasDisplay;
    } devices[] = {{kHmdIndex, expected::kHmdStandbyLine, true},
                   {kRightIndex, expected::kControllerStandbyLine, false},
                   {kLeftIndex, expected::kControllerStandbyLine, false}};
    for (const auto& d : devices) {
        SCOPED_TRACE(d.index);
        void* device = Device(d.index);
        MsvcDeviceEnterStandby(device);
        EXPECT_EQ(LogLines().back(), d.standbyLine);

        void* display = MsvcDeviceGetComponent(device, expected::kDisplayComponentName);
        EXPECT_EQ(display != nullptr, d.hasDisplay);
        // The name in lower case must find the same component, so the lookup ignores case. For a
        // controller both answers are null.
        EXPECT_EQ(MsvcDeviceGetComponent(device, "ivrdisplaycomponent_002"), display);
        for (const char* other : expected::kOtherComponentNames) {
            EXPECT_EQ(MsvcDeviceGetComponent(device, other), nullptr) << other;
        }

        char response[sizeof expected::kDebugResponse];
        std::memcpy(response, expected::kDebugResponse, sizeof response);
        // With a buffer size of 0 the driver must not write, so the first character survives.
        MsvcDeviceDebugRequest(device, "anything", response, 0);
        EXPECT_EQ(response[0], expected::kDebugResponse[0]);
        // With the full size only the terminator is written: the first byte becomes '\0' and the
        // second keeps its old value.
        MsvcDeviceDebugRequest(device, "anything", response, sizeof response);
        EXPECT_EQ(response[0], '\0');
        EXPECT_EQ(response[1], expected::kDebugResponse[1]);
    }
}

TEST_F(MsvcHostTest, DeactivateStopsEveryDevicesPushesAndActivateStartsThemAgain) {
    ASSERT_NO_FATAL_FAILURE(InitAndActivate(kDeviceLeftController | kDeviceRightController));
    // Makes sure the HMD thread is really pushing, or the silence checked later would prove
    // nothing.
    ASSERT_TRUE(Records().WaitForPoses(100, std::chrono::seconds(5), kHmdIndex));
    MsvcProviderRunFrame(provider);
    Deactivate(kHmdIndex);
    const std::vector<std::string> lines = LogLines();
    // At least two lines are needed for lines.end() - 2 to be valid.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()), expected::kHmdDeactivateLines);
    Deactivate(kRightIndex);
    Deactivate(kLeftIndex);

    // Taken once all three Deactivate calls have returned; from here on no count may change.
    const auto counts = Records().PoseCounts();
    // Gives a thread that is still running time to betray itself. The three frames after it do the
    // same for poses pushed from RunFrame.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int frame = 0; frame < 3; ++frame) {
        MsvcProviderRunFrame(provider);
    }
    EXPECT_EQ(Records().PoseCounts(), counts) << "no pose after Deactivate returned";

    ASSERT_EQ(MsvcDeviceActivate(Device(kHmdIndex), kHmdIndex), vr::VRInitError_None);
    // Activated here without the helper, so it must be listed by hand for TearDown to stop its
    // thread again.
    active.push_back(Device(kHmdIndex));
    // Counts go on from the old total, so 100 more poses must arrive after the new Activate.
    EXPECT_TRUE(Records().WaitForPoses(counts.at(kHmdIndex) + 100, std::chrono::seconds(5), kHmdIndex));
}

TEST_F(MsvcHostTest, DisplayComponentAnswersThroughEverySlotButDistortion) {
    Block().projectionX = expected::kProjectionX;
    Block().projectionY = expected::kProjectionY;
    ASSERT_NO_FATAL_FAILURE(Init());
    void* display = Display();
    ASSERT_NE(display, nullptr);

    int32_t x = -1, y = -1;
    uint32_t w = 0, h = 0;
    MsvcDisplayGetWindowBounds(display, &x, &y, &w, &h);
    // int64_t holds the signed position and the unsigned size without loss, so one comparison
    // covers all four.
    EXPECT_EQ(std::vector<int64_t>({x, y, w, h}), expected::kWindowBounds);
    EXPECT_EQ(LogLines().back(), expected::kWindowBoundsLine);
    EXPECT_EQ(MsvcDisplayIsDisplayOnDesktop(display), expected::kDisplayOnDesktop);
    EXPECT_EQ(MsvcDisplayIsDisplayRealDisplay(display), expected::kDisplayRealDisplay);
    // Reset, so that the sizes from GetWindowBounds cannot pass for the answer of the next call.
    w = h = 0;
    MsvcDisplayGetRecommendedRenderTargetSize(display, &w, &h);
    EXPECT_EQ(std::vector<int64_t>({w, h}), expected::kRenderTargetSize);
    uint32_t vx, vy, vw, vh;
    MsvcDisplayGetEyeOutputViewport(display, vr::Eye_Left, &vx, &vy, &vw, &vh);
    EXPECT_EQ(std::vector<int64_t>({vx, vy, vw, vh}), expected::kLeftViewport);
    MsvcDisplayGetEyeOutputViewport(display, vr::Eye_Right, &vx, &vy, &vw, &vh);
    EXPECT_EQ(std::vector<int64_t>({vx, vy, vw, vh}), expected::kRightViewport);
    for (vr::EVREye eye : {vr::Eye_Left, vr::Eye_Right}) {
        float l = 0, r = 0, t = 0, b = 0;
        MsvcDisplayGetProjectionRaw(display, eye, &l, &r, &t, &b);
        EXPECT_EQ(std::vector<float>({l, r, t, b}), expected::kProjection) << "eye " << eye;
    }
}

TEST_F(MsvcHostTest, ComputeDistortionFillsTheCallersBuffer) {
    ASSERT_NO_FATAL_FAILURE(Init());
    void* display = Display();
    ASSERT_NE(display, nullptr);
    vr::DistortionCoordinates_t result;
    // The order matters: the plain case needs the block without a lens, and the lens written in
    // the second round stays in place for the loops further down.
    for (bool lens : {false, true}) {
        SCOPED_TRACE(lens ? "example lens" : "no lens yet");
        if (lens) {
            expected::WriteExampleLens(Block());
            MsvcProviderRunFrame(provider);  // seen from the next read of the block on
        }
        const expected::DistortionCase& c = lens ? expected::kExampleLensDistortion : expected::kUndistorted;
        std::memset(&result, 0, sizeof result);  // zeros, as for GetPose
        EXPECT_TRUE(MsvcDisplayComputeDistortion(display, c.eye, c.u, c.v, &result))
            << "the slot returns the caller's buffer";
        EXPECT_EQ(expected::Channels(result), expected::Channels(c));
    }
    // Both eyes across the viewport, exactly what the lens model gives
    // for the block's lens: no argument is lost or moved on the way in.
    const LensParameters lens = ReadLensParameters(Block());
    for (vr::EVREye eye : {vr::Eye_Left, vr::Eye_Right}) {
        // 2 eyes, 3 values of u and 3 of v make 18 calls. 0.25 and 0.75 occur only as u, 0.5 and
        // 1.0 only as v, so exchanged arguments lead to a different point.
        for (float u : {0.0f, 0.25f, 0.75f}) {
            for (float v : {0.0f, 0.5f, 1.0f}) {
                SCOPED_TRACE(testing::Message() << "eye " << eye << ", u " << u << ", v " << v);
                // Cleared before each call, so a result left from the previous point cannot pass
                // for this one.
                std::memset(&result, 0, sizeof result);
                ASSERT_TRUE(MsvcDisplayComputeDistortion(display, eye, u, v, &result));
                EXPECT_EQ(expected::Channels(result), expected::Channels(ComputeLensDistortion(lens, eye, u, v)));
            }
        }
    }
    // The component was not written over: its other slots still answer.
    uint32_t w = 0, h = 0;
    MsvcDisplayGetRecommendedRenderTargetSize(display, &w, &h);
    EXPECT_EQ(std::vector<int64_t>({w, h}), expected::kRenderTargetSize);
}

TEST_F(MsvcHostTest, CleanupThenFreeLibraryLetTheDriverGo) {
    ASSERT_NO_FATAL_FAILURE(InitAndActivate(kDeviceLeftController | kDeviceRightController));
    MsvcProviderRunFrame(provider);
    for (uint32_t index : {kHmdIndex, kRightIndex, kLeftIndex}) {
        Deactivate(index);
    }
    // The number of lines so far is also the index of the first line that Cleanup logs.
    const std::size_t before = LogLines().size();
    MsvcProviderCleanup(provider);
    // Tells TearDown that the cleanup is done. It is set again by the Init near the end.
    initialised = false;
    const std::vector<std::string> lines = LogLines();
    ASSERT_GT(lines.size(), before);
    EXPECT_EQ(lines[before], expected::kCleaningUpLine);
    // The search starts at the first cleanup line, so an equal line from before does not count.
    EXPECT_NE(std::find(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(),
                        expected::kDisplayManagerCleaningUpLine),
              lines.end());

    EXPECT_TRUE(MsvcUnloadDriver());
    loaded = false;
    // FreeLibrary can succeed and still leave the module loaded while another reference exists, so
    // the absence of the DLL is checked separately.
    EXPECT_FALSE(standin::DriverModule::IsResident(DriverPath()));

    // A new load starts from fresh statics.
    Records().Clear();
    // Also replaces provider, whose old address pointed into the unloaded DLL, and sets loaded so
    // that TearDown unloads this second copy.
    ASSERT_NO_FATAL_FAILURE(Load());
    ASSERT_NO_FATAL_FAILURE(Init());
    ASSERT_FALSE(LogLines().empty());
    EXPECT_EQ(LogLines().front(), expected::kStartingUpLine);
}

}  // namespace
}  // namespace morvane::msvc_host
