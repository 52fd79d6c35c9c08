/*
 * Gets what the tests need from Linux itself: the process id, the mount table, a folder's entries
 * and the names under /dev/shm. A NameHolder owns its directory from construction to destruction,
 * provided that it could create it.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/shared_memory.h"
#include "tests/support/os.h"

namespace morvane::testing_support {

std::string ProcessId() { return std::to_string(getpid()); }

std::string BlockIsolationProblem() {
    // The last mount on /dev/shm is the one this process sees.
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    std::string source;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint, field;
        fields >> id >> parent >> device >> root >> mountPoint;
        if (mountPoint != "/dev/shm") {
            continue;
        }
        // The number of optional fields varies, so skip to the separator: in "- tmpfs morvane-shm"
        // the type and source follow it.
        while (fields >> field && field != "-") {
        }
        std::string type;
        fields >> type >> source;
    }
    if (source == "morvane-shm") {
        return "";
    }
    return "/dev/shm is not the private one of tools/isolated.sh; run the tests as "
           "`bash tools/isolated.sh ctest ...` (or tools/test.sh), so that a companion's block stays untouched";
}

std::size_t CountEntries(const char* folder) {
    std::size_t count = 0;
    if (DIR* dir = opendir(folder)) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                ++count;
            }
        }
        closedir(dir);
    }
    return count;
}

// "Local\Name" becomes /dev/shm/Name. Without a backslash, npos + 1 wraps to 0 and the whole name
// is kept.
NameHolder::NameHolder(const std::string& name) : path("/dev/shm/" + name.substr(name.find_last_of('\\') + 1)) {
    platform::RemoveSharedMemory(name.c_str());
    // mkdir fails if the path still exists, and the destructor then leaves that object alone.
    held = mkdir(path.c_str(), 0700) == 0;
}

NameHolder::~NameHolder() {
    if (held) {
        rmdir(path.c_str());
    }
}

}  // namespace morvane::testing_support
