// MemoryMap on POSIX shared memory: the objects in /dev/shm, their owners and
// sizes, and a companion application in a child process.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "provider/memory_map.h"
#include "provider/provider_data.h"
#include "tests/support/os.h"
#include "unit/memory_map_fixture.h"

namespace morvane {
namespace {

// Takes the bare name: the "Local\" that tests put in front for Create is no part of the file
// name, so "Local\x" is looked up as /dev/shm/x.
std::string ObjectPath(const std::string& name) { return "/dev/shm/" + name; }

// The unpaced tracking thread reads the object hundreds of thousands of
// times a second: no read may note an access time (a clock read and the
// mount's rules in each). Under relatime a read notes one older than a day.
TEST_F(MemoryMapTest, ReadsNoteNoAccessTime) {
    const std::string name = NewName();
    const std::string path = ObjectPath(name);
    MemoryMap map;
    map.Create(("Local\\" + name).c_str(), kProviderBlockSize);
    // The first entry sets the access time three days back, 3 * 86400 = 259200 seconds, well past
    // the one-day limit of relatime. UTIME_OMIT leaves the modification time alone. The map is
    // created before this, so nothing done while opening the object can disturb the old time.
    const timespec old[2] = {{time(nullptr) - 3 * 86400, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    ProviderData out;
    // Both readers are tried because each reading thread has a descriptor of its own, and one that
    // noted access times would go unseen if only the other were read.
    for (platform::SharedMemoryReader reader :
         {platform::SharedMemoryReader::First, platform::SharedMemoryReader::Second}) {
        ASSERT_TRUE(map.Read(&out, sizeof out, reader));
    }
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // A read that noted its time would move this value forward by about three days, so comparing
    // whole seconds is enough.
    EXPECT_EQ(status.st_atim.tv_sec, old[0].tv_sec);
}

// Private to this user, exactly one block long.
TEST_F(MemoryMapTest, NewObjectIsPrivateAndOneBlockLong) {
    const std::string name = NewName();
    MemoryMap map;
    map.Create(("Local\\" + name).c_str(), kProviderBlockSize);
    ASSERT_NE(map.Data(), nullptr);
    struct stat status {};
    ASSERT_EQ(stat(ObjectPath(name).c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    // The mask drops the file type bits, which S_ISREG has already looked at, and leaves read and
    // write for the owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_uid, geteuid());
    EXPECT_EQ(status.st_size, kProviderBlockSize);
}

// POSIX names hold no further slash and are not empty.
TEST_F(MemoryMapTest, MalformedPosixNameFails) {
    MemoryMap map;
    // The first name keeps a slash after its prefix is taken off, and the second has nothing left
    // at all. Both must fail with the general message, not the one for a name in use.
    for (const std::string& name : {"Local\\" + NewName() + "/inner", std::string("Local\\")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CreateFailure(map, name), "Create memory map failed.");
        EXPECT_EQ(map.Data(), nullptr);
    }
}

// The companion application runs in a child process: it creates the block,
// writes a few fields, and checks what the driver writes back.
TEST_F(MemoryMapTest, AttachesToTheCompanionsBlockAcrossProcesses) {
    const std::string name = "Local\\" + NewName();
    // One pipe for each direction: toParent says that the block is filled in, toChild that the
    // driver has written its answer. Index 0 is the reading end and index 1 the writing end.
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Each process drops the ends it does not use. With toChild[1] closed here, the read below
        // returns 0 if the parent goes away, and the child does not wait forever on a pipe it
        // holds open itself.
        close(toParent[0]);
        close(toChild[1]);
        // Stays 3 when the exchange over the pipes breaks off. The other results are 0 for the
        // expected amplitude, 1 for a different one and 2 for an exception.
        int code = 3;
        try {
            companion::Block block(name);
            block.Data()->ipd = 0.0635f;
            block.Data()->monitorHash = 0xD6C20E85u;
            block.Data()->left.axes[2] = 0.25f;
            char ready = 'r';
            if (write(toParent[1], &ready, 1) == 1 && read(toChild[0], &ready, 1) == 1) {
                code = block.Data()->right.hapticAmplitude == 0.5f ? 0 : 1;
            }
        } catch (...) {
            code = 2;
        }
        // The child is a copy of the whole test process. _exit ends it without running exit
        // handlers or flushing copied output buffers, and it never returns into the test framework
        // or the fixture's TearDown.
        _exit(code);
    }
    // As long as the parent held this writing end, its read below could never report end of file,
    // and a child that died early would hang the test.
    close(toParent[1]);
    close(toChild[0]);
    char signal = 0;
    // Waits until the child has filled in the fields. A result of 0 means that the child ended
    // without sending its byte.
    ASSERT_EQ(read(toParent[0], &signal, 1), 1) << "the companion could not open the block";

    MemoryMap map;
    map.Create(name.c_str(), kProviderBlockSize);
    auto* data = static_cast<ProviderData*>(map.Data());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->ipd, 0.0635f);
    EXPECT_EQ(data->monitorHash, 0xD6C20E85u);
    EXPECT_EQ(data->left.axes[2], 0.25f);
    data->right.hapticAmplitude = 0.5f;
    // Sent only after the amplitude is stored, since the child checks the field as soon as this
    // byte arrives.
    ASSERT_EQ(write(toChild[1], &signal, 1), 1);

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the companion did not see the haptic amplitude";
    close(toParent[0]);
    close(toChild[1]);
    // The companion is gone; the block and its bytes stay.
    EXPECT_EQ(data->ipd, 0.0635f);
}

// "Local\", "Global\", no prefix and a POSIX name all reach /dev/shm/<name>,
// where the companion application finds them.
TEST_F(MemoryMapTest, NamesMapToTheSameObject) {
    const std::string name = NewName();
    MemoryMap first;
    first.Create(("Local\\" + name).c_str(), kProviderBlockSize);
    // A new object reads zero, so a 6 seen through another name can only come from this object. An
    // alias that led elsewhere would show 0.
    static_cast<ProviderData*>(first.Data())->deviceFlags = 6;
    struct stat status {};
    ASSERT_EQ(stat(ObjectPath(name).c_str(), &status), 0);

    for (const std::string& alias : {"Global\\" + name, name, "/" + name}) {
        SCOPED_TRACE(alias);
        MemoryMap other;
        other.Create(alias.c_str(), kProviderBlockSize);
        EXPECT_EQ(static_cast<ProviderData*>(other.Data())->deviceFlags, 6u);
    }
}

// Counts this process's open descriptors whose link in /proc/self/fd is exactly the given path.
// Returns -1 when the directory cannot be listed, which matches none of the expected counts.
int DescriptorsOf(const std::string& path) {
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        return -1;
    }
    while (dirent* entry = readdir(fds)) {
        char target[512] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink adds no terminating zero, so the string is built from the returned length.
        // Entries that are not links, such as "." and "..", give -1 and are passed over.
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0 && path == std::string(target, static_cast<std::size_t>(length))) {
            ++count;
        }
    }
    closedir(fds);
    return count;
}

// Looks for a line of /proc/self/maps that ends in the path, since the file name is the last
// column there. The size check comes first because the subtraction would wrap around on a shorter
// line.
bool Mapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) {
            return true;
        }
    }
    return false;
}

// Views and descriptors are checked separately, because a mapping outlives the descriptor it was
// made from and either could be left behind alone.
TEST_F(MemoryMapTest, CloseAndDestructorReleaseViewAndDescriptor) {
    const std::string name = NewName();
    const std::string path = ObjectPath(name);
    MemoryMap map;
    map.Create(("Local\\" + name).c_str(), kProviderBlockSize);
    EXPECT_TRUE(Mapped(path));
    EXPECT_EQ(DescriptorsOf(path), 2) << "one for each reading thread";
    map.Close();
    EXPECT_FALSE(Mapped(path));
    EXPECT_EQ(DescriptorsOf(path), 0);
    {
        // This map is never closed by hand, so only its destructor can make the two checks after
        // the block pass.
        MemoryMap scoped;
        scoped.Create(("Local\\" + name).c_str(), kProviderBlockSize);
        EXPECT_TRUE(Mapped(path));
    }
    EXPECT_FALSE(Mapped(path));
    EXPECT_EQ(DescriptorsOf(path), 0);
}

// A name taken by something that is not a shared memory object gets its own message, unlike a
// malformed name. Held() is asserted first, as a free name would prove nothing.
TEST_F(MemoryMapTest, NameHeldByADirectoryIsInUse) {
    const std::string name = "Local\\" + NewName();
    const testing_support::NameHolder directory(name);
    ASSERT_TRUE(directory.Held());
    MemoryMap map;
    EXPECT_EQ(CreateFailure(map, name), "Create memory map failed, the name specified is already in use.");
    EXPECT_EQ(map.Data(), nullptr);
}

// A companion application that made a smaller object keeps its bytes and its
// own mapping; the driver sees a whole block and never faults past the end.
TEST_F(MemoryMapTest, SmallerObjectIsGrownNotOverrun) {
    struct Case {
        off_t existing;
        int requested;
        off_t sizeAfter;
    };
    // The first two cases grow an object of 100 bytes, the second to 3 * 4096 = 12288 bytes so
    // that the request spans several pages. The last one starts at 1024 bytes and must keep that
    // size, since a larger object is never cut down.
    for (const Case& c : {Case{100, kProviderBlockSize, kProviderBlockSize}, Case{100, 3 * 4096, 3 * 4096},
                          Case{1024, kProviderBlockSize, 1024}}) {
        SCOPED_TRACE("existing " + std::to_string(c.existing) + ", requested " + std::to_string(c.requested));
        const std::string name = NewName();
        const int fd = shm_open(("/" + name).c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, c.existing), 0);
        auto* theirs = static_cast<unsigned char*>(
            mmap(nullptr, static_cast<std::size_t>(c.existing), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        ASSERT_NE(theirs, MAP_FAILED);
        std::memset(theirs, 0x5A, static_cast<std::size_t>(c.existing));

        {
            MemoryMap map;
            map.Create(("Local\\" + name).c_str(), c.requested);
            auto* ours = static_cast<unsigned char*>(map.Data());
            ASSERT_NE(ours, nullptr);
            for (int i = 0; i < c.requested; ++i) {
                // The old bytes must survive and the added ones must read zero: with 100 existing
                // bytes, 0 to 99 hold 0x5A and those from 100 on hold 0.
                ASSERT_EQ(ours[i], i < c.existing ? 0x5A : 0) << "byte " << i;
            }
            // Touches the far end of the view. In the 12288-byte case this is byte 12287 in the
            // third page, where an object still 100 bytes long would raise SIGBUS.
            ours[c.requested - 1] = 0x11;
            ours[0] = 0x22;
            EXPECT_EQ(theirs[0], 0x22);
        }
        struct stat status {};
        ASSERT_EQ(fstat(fd, &status), 0);
        EXPECT_EQ(status.st_size, c.sizeAfter);
        theirs[c.existing - 1] = 0x33;  // the companion's mapping is still usable
        munmap(theirs, static_cast<std::size_t>(c.existing));
        close(fd);
    }
}

// Another user could feed poses or read the haptics through such a block.
TEST_F(MemoryMapTest, RefusesObjectsOthersControl) {
    struct Case {
        const char* what;
        uid_t owner;
        mode_t mode;
    };
    const uid_t self = geteuid();
    for (const Case& c : {Case{"another owner", 65534, 0600}, Case{"writable by all", self, 0666},
                          Case{"writable by the group", self, 0620}}) {
        SCOPED_TRACE(c.what);
        const std::string name = NewName();
        const std::string path = ObjectPath(name);
        const int fd = shm_open(("/" + name).c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, kProviderBlockSize), 0);
        // Sets the exact mode after creation, because the mode given to shm_open is cut by the
        // umask: under 022, 0666 would become 0644 and the case would test nothing.
        ASSERT_EQ(fchmod(fd, c.mode), 0);
        // The group id of -1 leaves the group unchanged. Without the right to change owners only
        // this case is skipped, and the two mode cases still run.
        if (c.owner != self && fchown(fd, c.owner, static_cast<gid_t>(-1)) != 0) {
            close(fd);
            std::printf("skipping the case '%s': changing an owner needs root\n", c.what);
            continue;
        }
        // Closed before Create so that the descriptor count below sees only what the refused
        // attempt left open.
        close(fd);

        MemoryMap map;
        EXPECT_EQ(CreateFailure(map, "Local\\" + name), "Create memory map failed.");
        EXPECT_EQ(map.Data(), nullptr);
        EXPECT_EQ(DescriptorsOf(path), 0);
        EXPECT_FALSE(Mapped(path));
    }
}

// The watching tools attach only: a missing block is reported, never made,
// and a short one is left as it is; otherwise the driver's checks apply.
TEST_F(MemoryMapTest, AttachOnlyNeitherCreatesNorGrows) {
    platform::SharedMemory memory;
    const std::string missing = NewName();
    EXPECT_EQ(platform::AttachSharedMemory(("Local\\" + missing).c_str(), kProviderBlockSize, memory),
              platform::SharedMemoryResult::Missing);
    EXPECT_EQ(memory.view, nullptr);
    struct stat status {};
    // The failed attach must not have made the object as a side effect.
    EXPECT_NE(stat(ObjectPath(missing).c_str(), &status), 0);

    struct Case {
        off_t size;
        mode_t mode;
        platform::SharedMemoryResult expected;
    };
    // The mode 0622 lets group and others write. The short object has a good mode, so its size
    // alone decides the result.
    for (const Case& c : {Case{kProviderBlockSize, 0600, platform::SharedMemoryResult::Ok},
                          Case{100, 0600, platform::SharedMemoryResult::ViewFailed},
                          Case{kProviderBlockSize, 0622, platform::SharedMemoryResult::OpenToOthers}}) {
        // The mode is printed in decimal: 0600 shows as 384 and 0622 as 402.
        SCOPED_TRACE("size " + std::to_string(c.size) + ", mode " + std::to_string(c.mode));
        const std::string name = NewName();
        const int fd = shm_open(("/" + name).c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, c.size), 0);
        ASSERT_EQ(fchmod(fd, c.mode), 0);
        // A marker at offset 0, inside even the 100-byte object, so writing it changes no size.
        ASSERT_EQ(pwrite(fd, "\x5A", 1, 0), 1);

        EXPECT_EQ(platform::AttachSharedMemory(("Local\\" + name).c_str(), kProviderBlockSize, memory), c.expected);
        if (c.expected == platform::SharedMemoryResult::Ok) {
            ASSERT_NE(memory.view, nullptr);
            EXPECT_EQ(static_cast<unsigned char*>(memory.view)[0], 0x5A);
            platform::CloseSharedMemory(memory);
        }
        // Holds on both paths: a refused attach leaves no view, and closing clears it. The next
        // case uses the same variable again.
        EXPECT_EQ(memory.view, nullptr);
        ASSERT_EQ(fstat(fd, &status), 0);
        EXPECT_EQ(status.st_size, c.size);
        close(fd);
        EXPECT_EQ(DescriptorsOf(ObjectPath(name)), 0);
    }
}

}  // namespace
}  // namespace morvane
