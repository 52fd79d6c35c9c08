#include <sys/stat.h>
#include <unistd.h>

#include "platform/shared_memory.h"
#include "tests/support/os.h"

namespace morvane::testing_support {

std::string ProcessId() { return std::to_string(getpid()); }

NameHolder::NameHolder(const std::string& name) : path("/dev/shm/" + name.substr(name.find_last_of('\\') + 1)) {
    platform::RemoveSharedMemory(name.c_str());
    held = mkdir(path.c_str(), 0700) == 0;
}

NameHolder::~NameHolder() {
    if (held) {
        rmdir(path.c_str());
    }
}

}  // namespace morvane::testing_support
