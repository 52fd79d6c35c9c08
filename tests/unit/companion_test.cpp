// The companion stand-in names the block's fields for integration tests and
// the demo: a wrong offset or width there would test the driver against a
// layout that no companion application uses.
#include "tools/companion/companion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <utility>

#include "tests/support/os.h"

namespace morvane::companion {
namespace {

// The offsets can be checked against each other: left.hapticAmplitude at 320 and
// right.hapticAmplitude at 480 put the two controller records 160 bytes apart, so right begins at
// 168 + 160 = 328. hmd.yaw and hmd.rotation.x share offset 120 because they are two names for the
// same number.
TEST(CompanionFieldsTest, NamesSitAtTheBlockOffsets) {
    struct Case {
        const char* name;
        std::size_t offset;
        FieldType type;
    };
    const Case cases[] = {
        {"statusFlags", 0, FieldType::U32},
        {"monitorHash", 8, FieldType::U32},
        {"ipd", 16, FieldType::F32},
        {"stretchVertical", 80, FieldType::U8},
        {"rotationSmoothing", 84, FieldType::F32},
        {"hmd.mode", 88, FieldType::U32},
        {"hmd.rotation.w", 112, FieldType::F64},
        {"hmd.yaw", 120, FieldType::F64},
        {"hmd.rotation.x", 120, FieldType::F64},
        {"hmd.roll", 136, FieldType::F64},
        {"hmd.position.z", 160, FieldType::F64},
        {"left.mode", 168, FieldType::U32},
        {"left.buttons", 264, FieldType::U64},
        {"left.axes.2", 288, FieldType::F32},
        {"left.hapticAmplitude", 320, FieldType::F32},
        {"right.rotation.z", 376, FieldType::F64},
        {"right.axes.0", 440, FieldType::F32},
        {"right.hapticAmplitude", 480, FieldType::F32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Field* field = FindField(c.name);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->offset, c.offset);
        EXPECT_EQ(field->type, c.type);
    }
    // Lookup answers null for a name that is not a field, such as a controller field asked of the
    // HMD.
    EXPECT_EQ(FindField("hmd.buttons"), nullptr);
    EXPECT_EQ(FindField("reserved0"), nullptr);
}

// Every field writes exactly its own bytes and reads back what was written.
TEST(CompanionFieldsTest, EachFieldWritesOnlyItsOwnBytes) {
    const std::pair<FieldType, std::size_t> widths[] = {
        {FieldType::U8, 1}, {FieldType::U32, 4}, {FieldType::F32, 4}, {FieldType::U64, 8}, {FieldType::F64, 8},
    };
    for (const auto& [type, width] : widths) {
        EXPECT_EQ(FieldSize(type), width) << TypeName(type);
    }
    for (const Field& field : Fields()) {
        SCOPED_TRACE(field.name);
        ProviderData data{};
        // "3" parses as every field type and is not zero in any of them, so a write always leaves
        // a trace in the zeroed block.
        ASSERT_TRUE(WriteField(data, field, "3"));
        const auto* bytes = reinterpret_cast<const unsigned char*>(&data);
        bool inside = false;
        for (std::size_t i = 0; i < sizeof data; ++i) {
            if (i >= field.offset && i < field.offset + FieldSize(field.type)) {
                // One byte that is not zero is enough: 3.0f is 0x40400000, which has zero bytes of
                // its own.
                inside = inside || bytes[i] != 0;
            } else {
                ASSERT_EQ(bytes[i], 0) << "byte " << i;
            }
        }
        EXPECT_TRUE(inside);
        EXPECT_EQ(ReadField(data, field).substr(0, 1), "3");
    }
}

TEST(CompanionFieldsTest, AssignRejectsWhatDoesNotFit) {
    // Several values lie just outside their type: 256 is one past a byte, 4294967296 is 2^32, and
    // 1e39 exceeds the largest float, about 3.4e38. Others lack the '=', the value or a known
    // name.
    for (const char* assignment : {"nosuch=1", "ipd", "stretchVertical=256", "deviceFlags=-1", "deviceFlags=4294967296",
                                   "ipd=abc", "ipd=1e39", "left.buttons=1.5", "hmd.yaw="}) {
        SCOPED_TRACE(assignment);
        ProviderData data{};
        std::string error;
        EXPECT_FALSE(Assign(data, assignment, error));
        EXPECT_FALSE(error.empty());
        // A rejected assignment must leave the block as it was, so all of its bytes are compared,
        // not only the named field.
        const ProviderData zero{};
        EXPECT_EQ(std::memcmp(&data, &zero, sizeof data), 0);
    }
    ProviderData data{};
    std::string error;
    // Integers may also be given in hexadecimal.
    EXPECT_TRUE(Assign(data, "deviceFlags=0x6", error));
    EXPECT_TRUE(Assign(data, "right.axes.2=0.75", error));
    EXPECT_EQ(data.deviceFlags, 6u);
    EXPECT_EQ(data.right.axes[2], 0.75f);
}

class CompanionCommandTest : public ::testing::Test {
protected:
    void TearDown() override { Block::Unlink(name); }

    // Puts the block's name before the command and empties both streams, so the text checked
    // afterwards comes from the latest command alone.
    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--name", name});
        out.str("");
        err.str("");
        return RunCommand(args, out, err);
    }

    // The process id keeps test runs that overlap from sharing a block.
    std::string name = "Local\\morvane-companion-test-" + testing_support::ProcessId();
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(CompanionCommandTest, SetDumpAndClearWorkOnTheNamedBlock) {
    Block block(name);  // keeps the block alive between commands where objects die with their last handle
    EXPECT_EQ(Run({"set", "ipd=0.064", "right.hapticAmplitude=0.5", "hmd.mode=1"}), 0) << err.str();
    // Read through the test's own Block rather than the command's, which shows that both reach the
    // same memory.
    EXPECT_EQ(block.Data()->ipd, 0.064f);
    EXPECT_EQ(block.Data()->right.hapticAmplitude, 0.5f);

    // One bad assignment: nothing is written.
    EXPECT_EQ(Run({"set", "ipd=0.07", "nosuch=1"}), 2);
    // ipd=0.07 is valid by itself and comes first, so the old value shows that one bad assignment
    // holds back those before it too.
    EXPECT_EQ(block.Data()->ipd, 0.064f);

    EXPECT_EQ(Run({"dump"}), 0);
    EXPECT_NE(out.str().find("   480  f32   right.hapticAmplitude      0.5\n"), std::string::npos) << out.str();

    EXPECT_EQ(Run({"clear"}), 0);
    const ProviderData zero{};
    EXPECT_EQ(std::memcmp(block.Data(), &zero, sizeof zero), 0);

    EXPECT_EQ(Run({"fields"}), 0);
    EXPECT_NE(out.str().find("\n480 f32 right.hapticAmplitude\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("\n80 u8 stretchVertical\n"), std::string::npos) << out.str();

    // Status 2 marks a command line that cannot be carried out, here an unknown command and then
    // an unknown field.
    EXPECT_EQ(Run({"frobnicate"}), 2);
    EXPECT_EQ(Run({"watch", "nosuch", "0"}), 2);
    // The last argument is the time to watch in seconds. With 0 the command still prints the
    // current value once and then ends by itself, so the whole output can be compared.
    EXPECT_EQ(Run({"watch", "hmd.mode", "0"}), 0);
    EXPECT_EQ(out.str(), "0 s  hmd.mode = 0 (0x00000000)\n");
}

}  // namespace
}  // namespace morvane::companion
