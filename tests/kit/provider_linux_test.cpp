// The kit's library on Linux: the object it makes, and that opening refuses
// exactly what the driver's MemoryMap refuses.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "tests/kit/provider_fixture.h"

namespace {

using morvane::kit_testing::kNameInUse;
using morvane::kit_testing::OpenCase;
using morvane::kit_testing::ProviderTest;

// Owner-only, and of the block's size from the start.
TEST_F(ProviderTest, NewBlockIsOwnerOnlyAndFullSize) {
    struct stat status {};
    ASSERT_EQ(stat(("/dev/shm/" + name.substr(6)).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_size, MORVANE_BLOCK_SIZE);
}

// Whatever the driver would refuse, the library refuses, and its message
// quotes the driver's log line for that case.
TEST_F(ProviderTest, RefusesWhatTheDriverRefuses) {
    const OpenCase cases[] = {
        {"a directory holds the name", MORVANE_ERROR_NAME_IN_USE, kNameInUse},
        {"writable by all", MORVANE_ERROR_OPEN_TO_OTHERS, "Create memory map failed."},
        {"writable by the group", MORVANE_ERROR_OPEN_TO_OTHERS, "Create memory map failed."},
        {"another owner", MORVANE_ERROR_NOT_OWNER, "Create memory map failed."},
        {"empty name", MORVANE_ERROR_OPEN_FAILED, "Create memory map failed."},
        {"a further slash", MORVANE_ERROR_OPEN_FAILED, "Create memory map failed."},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string blockName = NewName();
        const std::string what = c.what;
        std::optional<morvane::testing_support::NameHolder> directory;
        if (what == "a directory holds the name") {
            directory.emplace(blockName);
            ASSERT_TRUE(directory->Held());
        } else if (what == "empty name") {
            blockName = "Local\\";
        } else if (what == "a further slash") {
            blockName += "/inner";
        } else {
            const int fd = shm_open(("/" + blockName.substr(6)).c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(ftruncate(fd, MORVANE_BLOCK_SIZE), 0);
            ASSERT_EQ(fchmod(fd, what == "writable by all" ? 0666 : what == "writable by the group" ? 0620 : 0600), 0);
            if (what == "another owner" && fchown(fd, 65534, static_cast<gid_t>(-1)) != 0) {
                close(fd);
                std::printf("skipping the case '%s': changing an owner needs root\n", c.what);
                continue;
            }
            close(fd);
        }
        ExpectKitAndDriverAgree(blockName, c.expected, c.driverMessage);
    }
}

// A smaller object (left by another program) is grown as the driver grows it.
TEST_F(ProviderTest, SmallerObjectIsGrown) {
    const std::string blockName = NewName();
    const int fd = shm_open(("/" + blockName.substr(6)).c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 100), 0);
    close(fd);
    MorvaneBlock* grown = nullptr;
    ASSERT_EQ(morvane_open(blockName.c_str(), &grown), MORVANE_OK);
    EXPECT_EQ(morvane_set_buttons(grown, MORVANE_RIGHT, 1), MORVANE_OK);  // byte 424, past the old end
    struct stat status {};
    ASSERT_EQ(stat(("/dev/shm/" + blockName.substr(6)).c_str(), &status), 0);
    EXPECT_EQ(status.st_size, MORVANE_BLOCK_SIZE);
    EXPECT_EQ(morvane_close(&grown), MORVANE_OK);
}

}  // namespace
