/*
 * Checks how the driver obtains the runtime's interfaces and calls through them. Acquire asks a
 * context for the startup interfaces in a fixed order and the accessors hand out what it cached,
 * asking again for whatever they lack. A FakeHost plays the context: it records the requests,
 * property writes and poses that reach it, and can be told to omit an interface. The tests compare
 * those records with the expected sequence. The cached interfaces are shared by the whole process,
 * so each test ends by releasing them.
 */
#include "driver/host_interfaces.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tools/runtime/fake_host.h"

namespace morvane {
namespace {

using standin::FakeHost;
using standin::InterfaceRequest;
using standin::PropertyWrite;

// In the order Acquire requests them. The tests use the positions too: the parameterized one takes
// an index into this list as the interface to leave out.
const std::vector<std::string> kStartupVersions = {"IVRServerDriverHost_005", "IVRSettings_002",
                                                   "IVRProperties_001",       "IVRDriverLog_001",
                                                   "IVRDriverManager_001",    "IVRResources_001"};

std::vector<std::string> Requested(const FakeHost& host) {
    std::vector<std::string> versions;
    // Keeps the order and the repeats, and includes requests that were not served, so a lookup
    // made twice shows up twice.
    for (const InterfaceRequest& request : host.Records().Of<InterfaceRequest>()) {
        versions.push_back(request.version);
    }
    return versions;
}

class HostInterfacesTest : public ::testing::Test {
protected:
    // The accessors are process-wide; none may keep a host that is gone.
    void TearDown() override { host::Acquire(nullptr); }

    FakeHost fake;
};

TEST_F(HostInterfacesTest, AcquiresTheSixStartupInterfacesInOrder) {
    ASSERT_EQ(host::Acquire(&fake), vr::VRInitError_None);
    EXPECT_EQ(Requested(fake), kStartupVersions);

    // Every accessor hands out the fake at the layout the driver calls through.
    EXPECT_EQ(host::ServerDriverHost(), &fake.ServerDriverHost());
    EXPECT_EQ(host::Settings(), &fake.Settings());
    EXPECT_EQ(host::Properties(), &fake.Properties());
    EXPECT_EQ(host::DriverLog(), &fake.DriverLog());
    EXPECT_EQ(host::DriverManager(), &fake.DriverManager());
    EXPECT_EQ(host::Resources(), &fake.Resources());
    // Cached: none of the accessors asked again.
    EXPECT_EQ(Requested(fake), kStartupVersions);
}

TEST_F(HostInterfacesTest, FetchesDriverInputAtFirstUseOnly) {
    ASSERT_EQ(host::Acquire(&fake), vr::VRInitError_None);
    ASSERT_EQ(fake.Records().Of<InterfaceRequest>().size(), kStartupVersions.size());

    EXPECT_EQ(host::DriverInput(), &fake.DriverInput());
    // The second call is there for the request list below, which must show a single request for
    // this interface.
    EXPECT_EQ(host::DriverInput(), &fake.DriverInput());
    std::vector<std::string> expected = kStartupVersions;
    expected.push_back("IVRDriverInput_003");
    EXPECT_EQ(Requested(fake), expected);
}

// The parameter is the index in kStartupVersions of the interface that the host lacks.
class MissingInterfaceTest : public HostInterfacesTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(MissingInterfaceTest, StopsAtAMissingRequiredInterface) {
    const std::size_t missing = GetParam();
    const std::string& version = kStartupVersions[missing];
    fake.Omit(version);
    // The one startup interface whose absence does not make Acquire fail: the remaining ones are
    // still requested and the result is None.
    const bool optional = version == "IVRProperties_001";

    EXPECT_EQ(host::Acquire(&fake), optional ? vr::VRInitError_None : vr::VRInitError_Init_InterfaceNotFound);

    // A missing required interface is itself requested and nothing after it. For index 3,
    // IVRDriverLog_001, the list is the first four versions, hence the + 1.
    const std::vector<std::string> expected(
        kStartupVersions.begin(),
        optional ? kStartupVersions.end() : kStartupVersions.begin() + static_cast<std::ptrdiff_t>(missing) + 1);
    EXPECT_EQ(Requested(fake), expected);
    for (const InterfaceRequest& request : fake.Records().Of<InterfaceRequest>()) {
        EXPECT_EQ(request.served, request.version != version) << request.version;
    }
}

// The range stops before 6, so it covers the indices 0 to 5. It has to follow the length of
// kStartupVersions if that list changes.
INSTANTIATE_TEST_SUITE_P(EachStartupInterface, MissingInterfaceTest, ::testing::Range<std::size_t>(0, 6),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                             std::string name = kStartupVersions[param.param];
                             // Names the case after the interface without its version:
                             // IVRSettings_002 becomes IVRSettings.
                             return name.substr(0, name.find('_'));
                         });

TEST_F(HostInterfacesTest, AccessorsAskAgainWhileTheyHaveNone) {
    fake.Omit("IVRProperties_001");
    fake.Omit("IVRDriverInput_003");
    ASSERT_EQ(host::Acquire(&fake), vr::VRInitError_None);
    // Drops the startup requests, so that the list below holds only what the accessors ask for.
    fake.Records().Clear();

    EXPECT_EQ(host::Properties(), nullptr);
    // Asked twice on purpose: a null answer is not cached, so each call makes a request of its
    // own.
    EXPECT_EQ(host::Properties(), nullptr);
    EXPECT_EQ(host::DriverInput(), nullptr);
    EXPECT_EQ(Requested(fake),
              (std::vector<std::string>{"IVRProperties_001", "IVRProperties_001", "IVRDriverInput_003"}));
}

TEST_F(HostInterfacesTest, AcquireForgetsTheInterfacesOfAnEarlierContext) {
    ASSERT_EQ(host::Acquire(&fake), vr::VRInitError_None);
    // Acquire does not fetch this interface, so it is used once here. Otherwise there would be no
    // old pointer for the next Acquire to forget.
    ASSERT_EQ(host::DriverInput(), &fake.DriverInput());

    FakeHost second;
    ASSERT_EQ(host::Acquire(&second), vr::VRInitError_None);
    EXPECT_EQ(host::ServerDriverHost(), &second.ServerDriverHost());
    EXPECT_EQ(host::Properties(), &second.Properties());
    EXPECT_EQ(host::DriverInput(), &second.DriverInput());

    // A failed acquisition forgets them too, instead of keeping the old host's.
    FakeHost broken;
    broken.Omit("IVRSettings_002");
    EXPECT_EQ(host::Acquire(&broken), vr::VRInitError_Init_InterfaceNotFound);
    // Served before the acquisition failed at IVRSettings_002, the second in the order, and kept.
    EXPECT_EQ(host::ServerDriverHost(), &broken.ServerDriverHost());
    EXPECT_EQ(host::Settings(), nullptr);
    // The failed Acquire never got as far as the log. The accessor asks the new context for it
    // now, which shows that the context is kept even after a failure.
    EXPECT_EQ(host::DriverLog(), &broken.DriverLog());
    // The local hosts are destroyed when this body ends, before TearDown runs, so they are
    // released here.
    host::Acquire(nullptr);
    EXPECT_EQ(host::ServerDriverHost(), nullptr);
}

TEST_F(HostInterfacesTest, PropertyHelpersWriteOneTaggedEntryEach) {
    ASSERT_EQ(host::Acquire(&fake), vr::VRInitError_None);
    const vr::PropertyContainerHandle_t container = host::PropertyContainer(2);
    EXPECT_EQ(container, FakeHost::ContainerOf(2));
    EXPECT_NE(container, FakeHost::ContainerOf(1));

    host::WriteFloatProperty(container, vr::Prop_UserIpdMeters_Float, 0.064f);
    // A negative value shows that the sign survives, and the all-ones value below that none of the
    // 64 bits is lost.
    host::WriteInt32Property(container, vr::Prop_EdidVendorID_Int32, -55629);
    host::WriteUint64Property(container, vr::Prop_SupportedButtons_Uint64, 0xFFFFFFFFFFFFFFFFull);
    host::WriteBoolProperty(container, vr::Prop_DeviceIsWireless_Bool, true);
    host::WriteStringProperty(container, vr::Prop_ModelNumber_String, "Vive MV");
    host::WriteStringProperty(container, vr::Prop_RenderModelName_String, "");

    const std::vector<PropertyWrite> writes = fake.Records().Of<PropertyWrite>();
    ASSERT_EQ(writes.size(), 6u);
    for (const PropertyWrite& write : writes) {
        EXPECT_EQ(write.container, container);
        EXPECT_EQ(write.writeType, vr::PropertyWrite_Set);
    }
    EXPECT_EQ(writes[0].prop, vr::Prop_UserIpdMeters_Float);
    EXPECT_EQ(writes[0].AsFloat(), 0.064f);
    EXPECT_EQ(writes[1].AsInt32(), -55629);
    EXPECT_EQ(writes[2].AsUint64(), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(writes[3].AsBool(), true);
    // Strings go with their terminator and nothing after it.
    EXPECT_EQ(writes[4].AsString(), "Vive MV");
    // Seven characters and the terminator.
    EXPECT_EQ(writes[4].value.size(), 8u);
    EXPECT_EQ(writes[5].AsString(), "");
}

TEST_F(HostInterfacesTest, HelpersDoNothingWithoutTheirInterface) {
    fake.Omit("IVRProperties_001");
    ASSERT_EQ(host::Acquire(&fake), vr::VRInitError_None);
    EXPECT_EQ(host::PropertyContainer(0), vr::k_ulInvalidPropertyContainer);
    // The container is a valid one, taken from the fake directly, so that only the missing
    // interface can stop the write.
    host::WriteFloatProperty(FakeHost::ContainerOf(0), vr::Prop_UserIpdMeters_Float, 0.064f);
    EXPECT_TRUE(fake.Records().Of<PropertyWrite>().empty());

    host::Acquire(nullptr);
    // With no host at all the pose is dropped. The fake still exists and can be asked whether
    // anything reached it.
    host::PushPose(0, vr::DriverPose_t{});
    EXPECT_EQ(fake.Records().PoseCount(), 0u);
}

TEST_F(HostInterfacesTest, PushPosePassesTheTrueStructSize) {
    ASSERT_EQ(host::Acquire(&fake), vr::VRInitError_None);
    vr::DriverPose_t pose{};
    pose.poseIsValid = true;
    pose.vecPosition[1] = 1.7;
    host::PushPose(3, pose);

    const std::vector<standin::PoseUpdate> poses = fake.Records().Of<standin::PoseUpdate>();
    ASSERT_EQ(poses.size(), 1u);
    EXPECT_EQ(poses[0].index, 3u);
    // The runtime is told the size of the struct along with the pose, so it has to be that of the
    // struct the driver was built with.
    EXPECT_EQ(poses[0].size, sizeof(vr::DriverPose_t));
    EXPECT_TRUE(poses[0].pose.poseIsValid);
    EXPECT_EQ(poses[0].pose.vecPosition[1], 1.7);
}

}  // namespace
}  // namespace morvane
