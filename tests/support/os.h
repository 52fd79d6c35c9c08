#pragma once
// The little the tests need from the operating system beyond the driver's own
// platform layer, with one implementation per system (os_linux.cpp,
// os_windows.cpp).
#include <cstddef>
#include <string>

namespace morvane::testing_support {

// This process's id, for object names no parallel test process shares.
std::string ProcessId();

// Tests that open the block's real name must see the private /dev/shm that
// tools/isolated.sh mounts, or they would read and overwrite the block of a
// companion running on this machine. Empty when this process sees it (or runs
// on Windows, whose tests run in a throw-away Wine prefix); otherwise why not.
std::string BlockIsolationProblem();

#ifndef _WIN32
// How many entries `folder` holds, names starting with '.' left out; 0 when it
// cannot be opened. On /proc/self/task and /proc/self/fd: this process's
// threads and open descriptors (the count's own descriptor among them).
std::size_t CountEntries(const char* folder);
#endif

// Holds a shared-memory name ("Local\Name") with an object of another kind, so
// that opening the name as shared memory fails: a directory /dev/shm/Name on
// Linux (after removing any object of that name), an event on Windows.
class NameHolder {
public:
    explicit NameHolder(const std::string& name);
    ~NameHolder();
    NameHolder(const NameHolder&) = delete;
    NameHolder& operator=(const NameHolder&) = delete;

    bool Held() const { return held; }

private:
    std::string path;
    void* event = nullptr;
    bool held = false;
};

}  // namespace morvane::testing_support
