// The doctor's look at a block judges it by the rules the driver's own
// attach applies, and never creates, grows or changes it. Objects of this
// test's own names only, in the private /dev/shm of tools/isolated.sh.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "platform/shared_memory.h"

namespace morvane::platform {
namespace {

// Puts objects under a random name in /dev/shm and compares what ProbeSharedMemory reports about
// them with what OpenSharedMemory decides for the same name. SetUp picks the name, the tests
// create the object through MakeObject or with plain mkdir and mkfifo, and TearDown removes it;
// the table test also calls TearDown itself, so that each row starts from an absent name. The
// other tests look at the owner, mode, size and bytes the probe returns, and at the object
// afterwards.
class BlockProbe : public ::testing::Test {
public:
    void SetUp() override {
        name = "MorvaneProbeTest" + std::to_string(std::random_device()());
        path = "/dev/shm/" + name;
    }
    // unlink refuses a directory and rmdir refuses everything else, so both are tried and the
    // failure of the one that does not apply is ignored. That also makes the call harmless when no
    // object exists.
    void TearDown() override {
        unlink(path.c_str());
        rmdir(path.c_str());
    }

    // An object made the way a companion might, outside the driver's code.
    void MakeObject(mode_t mode, off_t size) {
        const int fd = shm_open(("/" + name).c_str(), O_CREAT | O_RDWR, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        // Set afterwards because the umask may strip write bits from a mode given to shm_open;
        // 0666 could end up as 0644 there.
        ASSERT_EQ(fchmod(fd, mode), 0);
        close(fd);
    }

    std::string name;
    std::string path;
};

TEST_F(BlockProbe, JudgesAsTheDriverAttachDoes) {
    const struct {
        const char* what;
        std::function<void(BlockProbe&)> make;
        SharedMemoryResult result;  // the probe's, and the driver's attach
    } cases[] = {
        {"a private object", [](BlockProbe& t) { t.MakeObject(0600, 512); }, SharedMemoryResult::Ok},
        {"group-writable", [](BlockProbe& t) { t.MakeObject(0620, 512); }, SharedMemoryResult::OpenToOthers},
        {"world-writable", [](BlockProbe& t) { t.MakeObject(0666, 512); }, SharedMemoryResult::OpenToOthers},
        {"a directory", [](BlockProbe& t) { ASSERT_EQ(mkdir(t.path.c_str(), 0700), 0); },
         SharedMemoryResult::NameInUse},
        {"a FIFO", [](BlockProbe& t) { ASSERT_EQ(mkfifo(t.path.c_str(), 0600), 0); }, SharedMemoryResult::NameInUse},
    };
    for (const auto& c : cases) {
        // Without this, mkdir and mkfifo would fail on the object left by the row before.
        TearDown();
        c.make(*this);
        const SharedMemoryProbe probe = ProbeSharedMemory(name.c_str(), nullptr, 0);
        EXPECT_EQ(probe.result, c.result) << c.what;
        EXPECT_EQ(probe.owner, geteuid()) << c.what;
        SharedMemory memory;
        EXPECT_EQ(OpenSharedMemory(name.c_str(), 512, memory), c.result) << c.what;
        CloseSharedMemory(memory);
    }
}

TEST_F(BlockProbe, AnotherUsersObjectIsNamedWithItsOwner) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving an object to another user needs root";
    }
    MakeObject(0600, 512);
    ASSERT_EQ(chown(path.c_str(), 4321, 4321), 0);
    const SharedMemoryProbe probe = ProbeSharedMemory(name.c_str(), nullptr, 0);
    EXPECT_EQ(probe.result, SharedMemoryResult::NotOwner);
    EXPECT_EQ(probe.owner, 4321u);
    EXPECT_EQ(probe.user, 0u);
}

TEST_F(BlockProbe, ReadsWithoutCreatingGrowingOrWriting) {
    char copy[512];
    EXPECT_EQ(ProbeSharedMemory(name.c_str(), copy, sizeof copy).result, SharedMemoryResult::Missing);
    struct stat status {};
    EXPECT_NE(stat(path.c_str(), &status), 0) << "an absent block stays absent";

    MakeObject(0600, 100);
    const int fd = shm_open(("/" + name).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    char bytes[100];
    for (int i = 0; i < 100; ++i) {
        // The values run from 1 to 100, so a copy of zeroes cannot pass for the object's contents.
        bytes[i] = static_cast<char>(i + 1);
    }
    ASSERT_EQ(pwrite(fd, bytes, sizeof bytes, 0), 100);
    close(fd);

    // Marks the whole buffer, so that copy[100], the first byte past the 100-byte object, shows
    // whether the probe wrote too far.
    std::memset(copy, 0x55, sizeof copy);
    const SharedMemoryProbe probe = ProbeSharedMemory(name.c_str(), copy, sizeof copy);
    EXPECT_EQ(probe.result, SharedMemoryResult::Ok);
    EXPECT_EQ(probe.size, 100u);
    EXPECT_EQ(probe.mode, 0600u);
    ASSERT_EQ(probe.copied, 100u);
    EXPECT_EQ(std::memcmp(copy, bytes, 100), 0);
    EXPECT_EQ(static_cast<unsigned char>(copy[100]), 0x55u) << "nothing copied past the object's end";
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 100) << "a short block is not grown";
    char location[64];
    SharedMemoryLocation(("Local\\" + name).c_str(), location, sizeof location);
    EXPECT_EQ(location, path);
    // Six bytes hold five characters and the terminator, so the path is cut to "/dev/".
    SharedMemoryLocation(("Local\\" + name).c_str(), location, 6);
    EXPECT_STREQ(location, "/dev/");
}

}  // namespace
}  // namespace morvane::platform
