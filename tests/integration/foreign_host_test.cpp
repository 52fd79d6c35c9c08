// A real runtime's interface objects are of its own classes, never of the
// driver's declarations of the older versions: this host serves the server
// driver host and the settings through classes of the same slot layout and
// other names. The sanitizer build checks each virtual call's object type, so
// there this is what a real runtime looks like to the driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <variant>

#include "tests/integration/device_fixture.h"

namespace host_side {

// IVRServerDriverHost_005 as a runtime declares it for itself.
class ServerDriverHostV5 {
public:
    // The declaration order is the contract: a virtual call picks its function by position in the
    // table, not by name. Moving, adding or removing a function here would make the driver's calls
    // land on a different one, with no compile error.
    virtual bool TrackedDeviceAdded(const char* serial, vr::ETrackedDeviceClass deviceClass,
                                    vr::ITrackedDeviceServerDriver* driver) = 0;
    // The pose travels by reference together with its size in bytes, so both have to be passed on
    // exactly as received.
    virtual void TrackedDevicePoseUpdated(uint32_t index, const vr::DriverPose_t& pose, uint32_t size) = 0;
    virtual void VsyncEvent(double offset) = 0;
    virtual void VendorSpecificEvent(uint32_t index, vr::EVREventType type, const vr::VREvent_Data_t& data,
                                     double offset) = 0;
    virtual bool IsExiting() = 0;
    virtual bool PollNextEvent(vr::VREvent_t* event, uint32_t size) = 0;
    virtual void GetRawTrackedDevicePoses(float seconds, vr::TrackedDevicePose_t* poses, uint32_t count) = 0;
    // The two matrices are passed by value. Changing them to references would still compile, but
    // caller and callee would then disagree on how the arguments are laid out.
    virtual void TrackedDeviceDisplayTransformUpdated(uint32_t index, vr::HmdMatrix34_t left,
                                                      vr::HmdMatrix34_t right) = 0;
    virtual void RequestRestart(const char* reason, const char* executable, const char* arguments,
                                const char* directory) = 0;
    virtual uint32_t GetFrameTimings(vr::Compositor_FrameTiming* timing, uint32_t frames) = 0;

protected:
    // Being non-virtual, the destructor takes no slot in the table, and being protected, it stops
    // anyone from deleting a host through this base.
    ~ServerDriverHostV5() = default;
};

// IVRSettings_002 likewise.
class SettingsV2 {
public:
    // As with the host class above, position decides which function a call reaches, so the order
    // from here to RemoveKeyInSection must stay as it is.
    virtual const char* GetSettingsErrorNameFromEnum(vr::EVRSettingsError error) = 0;
    virtual bool Sync(bool force, vr::EVRSettingsError* error) = 0;
    virtual void SetBool(const char* section, const char* key, bool value, vr::EVRSettingsError* error) = 0;
    virtual void SetInt32(const char* section, const char* key, int32_t value, vr::EVRSettingsError* error) = 0;
    virtual void SetFloat(const char* section, const char* key, float value, vr::EVRSettingsError* error) = 0;
    virtual void SetString(const char* section, const char* key, const char* value, vr::EVRSettingsError* error) = 0;
    virtual bool GetBool(const char* section, const char* key, vr::EVRSettingsError* error) = 0;
    virtual int32_t GetInt32(const char* section, const char* key, vr::EVRSettingsError* error) = 0;
    virtual float GetFloat(const char* section, const char* key, vr::EVRSettingsError* error) = 0;
    virtual void GetString(const char* section, const char* key, char* value, uint32_t length,
                           vr::EVRSettingsError* error) = 0;
    virtual void RemoveSection(const char* section, vr::EVRSettingsError* error) = 0;
    virtual void RemoveKeyInSection(const char* section, const char* key, vr::EVRSettingsError* error) = 0;

protected:
    // Non-virtual to keep the table to the functions above, and protected so that no settings
    // object is deleted through this base.
    ~SettingsV2() = default;
};

// Both forward to the recording fakes, so the test reads what arrived.
class ServerDriverHost final : public ServerDriverHostV5 {
public:
    explicit ServerDriverHost(morvane::IVRServerDriverHost005& to) : fake(to) {}
    bool TrackedDeviceAdded(const char* serial, vr::ETrackedDeviceClass deviceClass,
                            vr::ITrackedDeviceServerDriver* driver) override {
        // The driver's device pointer goes through unwrapped, so the DeviceAdded record holds the
        // object the driver registered, and the test can activate it directly.
        return fake.TrackedDeviceAdded(serial, deviceClass, driver);
    }
    void TrackedDevicePoseUpdated(uint32_t index, const vr::DriverPose_t& pose, uint32_t size) override {
        fake.TrackedDevicePoseUpdated(index, pose, size);
    }
    void VsyncEvent(double offset) override { fake.VsyncEvent(offset); }
    void VendorSpecificEvent(uint32_t index, vr::EVREventType type, const vr::VREvent_Data_t& data,
                             double offset) override {
        fake.VendorSpecificEvent(index, type, data, offset);
    }
    bool IsExiting() override { return fake.IsExiting(); }
    // The event is filled in by the fake straight into the caller's buffer, so an event queued on
    // the fake host can be polled through this class.
    bool PollNextEvent(vr::VREvent_t* event, uint32_t size) override { return fake.PollNextEvent(event, size); }
    void GetRawTrackedDevicePoses(float seconds, vr::TrackedDevicePose_t* poses, uint32_t count) override {
        fake.GetRawTrackedDevicePoses(seconds, poses, count);
    }
    void TrackedDeviceDisplayTransformUpdated(uint32_t index, vr::HmdMatrix34_t left,
                                              vr::HmdMatrix34_t right) override {
        fake.TrackedDeviceDisplayTransformUpdated(index, left, right);
    }
    void RequestRestart(const char* reason, const char* executable, const char* arguments,
                        const char* directory) override {
        fake.RequestRestart(reason, executable, arguments, directory);
    }
    uint32_t GetFrameTimings(vr::Compositor_FrameTiming* timing, uint32_t frames) override {
        return fake.GetFrameTimings(timing, frames);
    }

private:
    // Not owned: the fake has to outlive this object, since each call goes through the reference.
    morvane::IVRServerDriverHost005& fake;
};

// Keeps no values of its own. Reads and writes both go to the one fake store, so a value set
// through this class and one set on the fake directly cannot drift apart, and the test finds the
// driver's writes among the usual SettingWrite records.
class Settings final : public SettingsV2 {
public:
    explicit Settings(morvane::IVRSettings002& to) : fake(to) {}
    const char* GetSettingsErrorNameFromEnum(vr::EVRSettingsError error) override {
        return fake.GetSettingsErrorNameFromEnum(error);
    }
    bool Sync(bool force, vr::EVRSettingsError* error) override { return fake.Sync(force, error); }
    void SetBool(const char* section, const char* key, bool value, vr::EVRSettingsError* error) override {
        fake.SetBool(section, key, value, error);
    }
    void SetInt32(const char* section, const char* key, int32_t value, vr::EVRSettingsError* error) override {
        fake.SetInt32(section, key, value, error);
    }
    void SetFloat(const char* section, const char* key, float value, vr::EVRSettingsError* error) override {
        fake.SetFloat(section, key, value, error);
    }
    void SetString(const char* section, const char* key, const char* value, vr::EVRSettingsError* error) override {
        fake.SetString(section, key, value, error);
    }
    bool GetBool(const char* section, const char* key, vr::EVRSettingsError* error) override {
        return fake.GetBool(section, key, error);
    }
    int32_t GetInt32(const char* section, const char* key, vr::EVRSettingsError* error) override {
        return fake.GetInt32(section, key, error);
    }
    float GetFloat(const char* section, const char* key, vr::EVRSettingsError* error) override {
        return fake.GetFloat(section, key, error);
    }
    void GetString(const char* section, const char* key, char* value, uint32_t length,
                   vr::EVRSettingsError* error) override {
        // The buffer and its length belong to the caller and pass through together, which leaves
        // any truncation or termination to the fake.
        fake.GetString(section, key, value, length, error);
    }
    void RemoveSection(const char* section, vr::EVRSettingsError* error) override {
        fake.RemoveSection(section, error);
    }
    void RemoveKeyInSection(const char* section, const char* key, vr::EVRSettingsError* error) override {
        fake.RemoveKeyInSection(section, key, error);
    }

private:
    morvane::IVRSettings002& fake;
};

// Swaps in the foreign-typed objects for two interface versions and leaves every other request to
// the fake host. It holds both wrappers by value, so the pointers it hands out are valid only as
// long as the context itself.
class Context final : public vr::IVRDriverContext {
public:
    // Both wrappers are bound to the fake host's own objects, so what the driver does through them
    // shows up in the same records that Host() and Records() give the test.
    explicit Context(morvane::standin::FakeHost& to)
        : fake(to), serverDriverHost(to.ServerDriverHost()), settings(to.Settings()) {}
    // The version string must match exactly and must not be null, as strcmp reads it at once. For
    // the two names served here the error argument is left untouched; for others the fake decides
    // the result and the error.
    void* GetGenericInterface(const char* version, vr::EVRInitError* error) override {
        if (std::strcmp(version, "IVRServerDriverHost_005") == 0) {
            // The pointer becomes void* and loses its type, so the receiver relies on the table
            // layout alone. That works because the class has a single polymorphic base, whose
            // table pointer sits at the start of the object.
            return &serverDriverHost;
        }
        if (std::strcmp(version, "IVRSettings_002") == 0) {
            return &settings;
        }
        return fake.GetGenericInterface(version, error);
    }
    vr::DriverHandle_t GetDriverHandle() override { return fake.GetDriverHandle(); }

private:
    morvane::standin::FakeHost& fake;
    ServerDriverHost serverDriverHost;
    Settings settings;
};

}  // namespace host_side

namespace morvane::integration {
namespace {

using ForeignHostTest = DeviceTest;

// Plays the runtime's part by hand, from the factory call to Cleanup, because runtime.Init() would
// not pass this test's context to the driver.
TEST_F(ForeignHostTest, TheDriverRunsWithAHostOfItsOwnTypes) {
    // Set before Init, since the device count is checked right after it: two controllers from
    // these flags and the headset make the three expected below.
    Block().deviceFlags = kDeviceLeftController | kDeviceRightController;
    // Declared ahead of the provider calls and destroyed at the end of the test, so the interfaces
    // are still there while Cleanup runs.
    host_side::Context context(Host());
    int code = 0;
    auto* provider = static_cast<vr::IServerTrackedDeviceProvider*>(runtime.Factory(kProviderVersion, &code));
    ASSERT_NE(provider, nullptr);
    ASSERT_EQ(provider->Init(&context), vr::VRInitError_None);

    const auto settings = Records().Of<standin::SettingWrite>();
    // An assertion that ends the test, because the next line indexes the first element. Exactly
    // one write also shows that Init changes no other setting.
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0].key, "preferredRefreshRate");
    const auto devices = Records().Of<standin::DeviceAdded>();
    ASSERT_EQ(devices.size(), 3u);
    // Devices get the ids 0, 1 and 2 in the order they were added.
    for (uint32_t index = 0; index < devices.size(); ++index) {
        ASSERT_EQ(devices[index].driver->Activate(index), vr::VRInitError_None);
    }
    // Queued before RunFrame, so that an event is already waiting when the frame starts.
    Host().QueueEvent(standin::MakeEvent(vr::VREvent_ButtonPress, 0));
    provider->RunFrame();
    // Waits up to five seconds for ten headset poses, with no further RunFrame call meanwhile.
    // EXPECT rather than ASSERT lets a timeout still go on to the shutdown below.
    EXPECT_TRUE(Records().WaitForPoses(10, std::chrono::seconds(5), kHmdIndex));
    // Devices are deactivated while the provider is still up, and only then is it cleaned up; the
    // device pointers are not used after that.
    for (const auto& device : devices) {
        device.driver->Deactivate();
    }
    provider->Cleanup();
}

}  // namespace
}  // namespace morvane::integration
