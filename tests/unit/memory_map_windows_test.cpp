// MemoryMap on Win32 named mappings, against a second process that uses the
// plain API as the companion application does (mapping_peer_windows.cpp).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "provider/memory_map.h"
#include "unit/mapping_pattern.h"

namespace morvane {
namespace {

// The peer command lines below spell this size out as 512, so the two must change together.
constexpr int kBlockSize = 512;

// Unique per process and test, so parallel test processes never share a name.
std::string UniqueName(const char* kind) {
    // There is a current test only while one is running, so this may be called only from a test
    // body. The kind keeps the names within one test apart, which matters because events and
    // mappings share one name space.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("Local\\MorvaneTest-") + std::to_string(GetCurrentProcessId()) + "-" + test->name() + "-" + kind;
}

// Expects the peer next to the running test program: C:\out\tests.exe gives
// C:\out\mapping_peer.exe. The + 1 keeps the separator, and a path without one turns npos into 0
// and yields the bare file name.
std::string PeerPath() {
    char self[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path(self, length);
    return path.substr(0, path.find_last_of("\\/") + 1) + "mapping_peer.exe";
}

// Runs mapping_peer for the length of a scope. The constructor starts it, Wait() collects its exit
// code, and the destructor ends it if it is still running, so it cannot be copied.
class Peer {
public:
    explicit Peer(const std::string& arguments) {
        // The quotes keep a path with spaces together as one argument, since no separate program
        // name is passed. No handles are inherited: the peer has to find the objects by name, as
        // an unrelated process would.
        std::string commandLine = "\"" + PeerPath() + "\" " + arguments;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                 &process) != 0;
    }
    ~Peer() {
        if (started) {
            // A timeout of 0 only asks whether the peer is still running. This matters when a
            // failed assertion leaves the test early, as the peer would otherwise go on holding
            // the object.
            if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
                TerminateProcess(process.hProcess, 1);
            }
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool Started() const { return started; }

    // The peer's exit code, or -1 when it did not end within 30 s.
    long Wait() {
        if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
            return -1;
        }
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        return static_cast<long>(code);
    }

private:
    PROCESS_INFORMATION process{};
    bool started = false;
};

struct Event {
    // Manual reset and not signalled at first. Once set, it stays set, so a process that starts
    // waiting late still gets through.
    explicit Event(const std::string& name) : handle(CreateEventA(nullptr, TRUE, FALSE, name.c_str())) {}
    ~Event() {
        if (handle != nullptr) {
            CloseHandle(handle);
        }
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE handle;
};

const unsigned char* Bytes(const MemoryMap& map) { return static_cast<const unsigned char*>(map.Data()); }

// Turns the outcome into text, so that a Create that wrongly succeeds shows up as "no exception"
// in the comparison.
std::string CreateFailure(MemoryMap& map, const std::string& name, int size) {
    try {
        map.Create(name.c_str(), size);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no exception";
}

TEST(MemoryMapWin32, AttachesToTheObjectAnotherProcessCreatedAndSharesWrites) {
    const std::string name = UniqueName("block");
    const std::string readyName = UniqueName("ready");
    const std::string doneName = UniqueName("done");
    // Both events must exist before the peer starts, because it only opens them and exits with 68
    // when one is not there.
    Event ready(readyName);
    Event done(doneName);
    ASSERT_NE(ready.handle, nullptr);
    ASSERT_NE(done.handle, nullptr);
    Peer creator("create " + name + " 512 0x21 " + readyName + " " + doneName);
    ASSERT_TRUE(creator.Started()) << PeerPath();
    // The message, with its second wait, is evaluated only on failure. It then shows why the peer
    // stopped, for example 65 when it could not create the object.
    ASSERT_EQ(WaitForSingleObject(ready.handle, 30000), WAIT_OBJECT_0) << "peer exit code " << creator.Wait();

    MemoryMap map;
    ASSERT_NO_THROW(map.Create(name.c_str(), kBlockSize));
    ASSERT_NE(map.Data(), nullptr);
    // Every step uses another seed, so stale bytes cannot pass. The pattern also differs between
    // the two halves of the block: with 0x21, offset 0 holds 0x21 and offset 256 holds 0x22.
    EXPECT_TRUE(test::HasPattern(Bytes(map), kBlockSize, 0x21)) << "the creator's bytes at every offset";

    // A third process attaching now sees what this one writes.
    test::FillPattern(static_cast<unsigned char*>(map.Data()), kBlockSize, 0x5A);
    Peer checker("check " + name + " 512 0x5A 0x77");
    ASSERT_TRUE(checker.Started());
    EXPECT_EQ(checker.Wait(), 0);
    EXPECT_TRUE(test::HasPattern(Bytes(map), kBlockSize, 0x77)) << "the checker's reply";

    // Set last, so the creator holds its object through the whole exchange. It gives up after 30
    // seconds and would then exit with 69.
    SetEvent(done.handle);
    EXPECT_EQ(creator.Wait(), 0);
}

TEST(MemoryMapWin32, CreatesAZeroFilledObjectThatAnotherProcessAttachesTo) {
    const std::string name = UniqueName("block");
    MemoryMap map;
    ASSERT_NO_THROW(map.Create(name.c_str(), kBlockSize));
    ASSERT_NE(map.Data(), nullptr);
    const unsigned char zeros[kBlockSize] = {};
    EXPECT_EQ(std::memcmp(map.Data(), zeros, kBlockSize), 0);

    // Here the map is the only holder of the object, so the checker can attach only because Create
    // made it under this name.
    test::FillPattern(static_cast<unsigned char*>(map.Data()), kBlockSize, 0x42);
    Peer checker("check " + name + " 512 0x42 0x99");
    ASSERT_TRUE(checker.Started()) << PeerPath();
    EXPECT_EQ(checker.Wait(), 0) << "64 usage, 65 no object, 66 no view, 67 other bytes";
    EXPECT_TRUE(test::HasPattern(Bytes(map), kBlockSize, 0x99));
}

TEST(MemoryMapWin32, CloseReleasesTheObjectSoItVanishesWithTheLastHandle) {
    const std::string name = UniqueName("block");
    MemoryMap map;
    ASSERT_NO_THROW(map.Create(name.c_str(), kBlockSize));
    // Leaves bytes other than zero behind, so that the zeros at the end prove a new object and not
    // the old one.
    test::FillPattern(static_cast<unsigned char*>(map.Data()), kBlockSize, 0x13);
    map.Close();
    EXPECT_EQ(map.Data(), nullptr);
    map.Close();

    // A named mapping can be opened as long as any handle or view of it remains, so a null result
    // shows that Close gave up both.
    HANDLE leftover = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    EXPECT_EQ(leftover, nullptr) << "a handle or view of the object is still held";
    if (leftover != nullptr) {
        CloseHandle(leftover);
    }

    ASSERT_NO_THROW(map.Create(name.c_str(), kBlockSize));
    const unsigned char zeros[kBlockSize] = {};
    EXPECT_EQ(std::memcmp(map.Data(), zeros, kBlockSize), 0) << "a new object starts from zero";
}

TEST(MemoryMapWin32, NameHeldByAnotherKindOfObjectIsRefused) {
    struct Holder {
        const char* kind;
        HANDLE (*create)(const char* name);
    };
    const Holder holders[] = {
        {"event", [](const char* n) { return CreateEventA(nullptr, TRUE, FALSE, n); }},
        {"mutex", [](const char* n) { return CreateMutexA(nullptr, FALSE, n); }},
        {"semaphore", [](const char* n) { return CreateSemaphoreA(nullptr, 0, 1, n); }},
    };
    // These kinds share one name space with file mappings, so a mapping cannot be created under a
    // name that one of them holds.
    for (const Holder& holder : holders) {
        SCOPED_TRACE(holder.kind);
        const std::string name = UniqueName(holder.kind);
        HANDLE other = holder.create(name.c_str());
        ASSERT_NE(other, nullptr);

        MemoryMap map;
        EXPECT_EQ(CreateFailure(map, name, kBlockSize),
                  "Create memory map failed, the name specified is already in use.");
        EXPECT_EQ(map.Data(), nullptr);
        map.Close();
        CloseHandle(other);
    }
}

// Views are whole pages, so only an object smaller by at least a page shows
// as smaller: the driver must refuse it rather than touch bytes past its end.
TEST(MemoryMapWin32, ExistingObjectSmallerThanRequestedIsRefused) {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    // Taken from the system because page sizes differ. With pages of 4096 bytes the object has
    // 4096 and the request is for 8192.
    const DWORD page = system.dwPageSize;
    const std::string name = UniqueName("small");
    HANDLE existing = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, page, name.c_str());
    ASSERT_NE(existing, nullptr);

    MemoryMap map;
    // The object opens, but a view of two pages does not fit in it, hence the message about
    // viewing and not the one about a name in use.
    EXPECT_EQ(CreateFailure(map, name, static_cast<int>(2 * page)),
              "Create memory map failed. Unable to view mapped memory.");
    EXPECT_EQ(map.Data(), nullptr);

    // The refusal released everything: the creator's handle is the last one.
    CloseHandle(existing);
    HANDLE leftover = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    EXPECT_EQ(leftover, nullptr);
    if (leftover != nullptr) {
        CloseHandle(leftover);
    }
}

}  // namespace
}  // namespace morvane
