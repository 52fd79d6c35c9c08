// Opening the shared block from Init: either side may start first, and a
// name held by something else fails Init with 1101.
#include <gtest/gtest.h>

#include <string>

#include "tests/integration/driver_fixture.h"
#include "tests/support/os.h"
#include "tools/companion/companion.h"

namespace morvane::integration {
namespace {

class BlockTest : public DriverTest {};

TEST_F(BlockTest, ANameHeldByAnotherKindOfObjectFailsInitWith1101) {
    // A directory on Linux, an event on Windows.
    testing_support::NameHolder holder(kProviderBlockName);
    ASSERT_TRUE(holder.Held());
    EXPECT_EQ(runtime.Init(), vr::VRInitError_VendorSpecific_HmdFound_CantOpenDevice);
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[INF] Server starting up\n");
    EXPECT_EQ(lines[1],
              "[---] Fatal: Pipe creation to Morvane provider failed. Create memory map failed, the name specified is "
              "already in use.\n");
    EXPECT_TRUE(Host().Records().Of<standin::DeviceAdded>().empty());
}

TEST_F(BlockTest, TheDriverMayCreateTheBlockBeforeTheCompanionAttaches) {
    companion::Block::Unlink(kProviderBlockName);
    ASSERT_EQ(runtime.Init(), vr::VRInitError_None);
    ASSERT_EQ(runtime.ActivateAll(), vr::VRInitError_None);

    companion::Block block;  // attaches to the driver's zero-filled object
    for (int i = 0; i < kProviderBlockSize; ++i) {
        ASSERT_EQ(reinterpret_cast<const unsigned char*>(block.Data())[i], 0) << "offset " << i;
    }
    block.Data()->ipd = 0.0655f;
    runtime.RunFrame();
    const auto lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[INF] Received updated ipd 0.065500\n"), lines.end());
}

}  // namespace
}  // namespace morvane::integration
