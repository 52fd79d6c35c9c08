#pragma once
// Tests that open the block's real name must see the private /dev/shm that
// tools/isolated.sh mounts, or they would read and overwrite the block of a
// companion running on this machine.
#include <string>

#if !defined(_WIN32)
#include <fstream>
#include <sstream>
#endif

namespace morvane::testing_support {

// Empty when this process sees a private /dev/shm (or runs on Windows, whose
// tests run in a throw-away Wine prefix); otherwise why not.
inline std::string BlockIsolationProblem() {
#if defined(_WIN32)
    return "";
#else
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
#endif
}

}  // namespace morvane::testing_support
