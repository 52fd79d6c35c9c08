#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/shared_memory.h"

namespace morvane::platform {
namespace {

// POSIX has no namespaces: "Local\Velyra" and "Global\Velyra" both become
// "/Velyra", the name the companion application opens on this system.
std::string ObjectName(const char* name) {
    std::string result(name);
    for (const char* prefix : {"Local\\", "Global\\"}) {
        const std::size_t length = std::strlen(prefix);
        if (result.compare(0, length, prefix) == 0) {
            return "/" + result.substr(length);
        }
    }
    if (result.empty() || result[0] != '/') {
        result.insert(0, 1, '/');
    }
    return result;
}

bool ValidObjectName(const std::string& name) { return name.size() > 1 && name.find('/', 1) == std::string::npos; }

SharedMemoryResult Fail(int fd, SharedMemoryResult result) {
    close(fd);
    return result;
}

SharedMemoryResult Open(const char* name, std::size_t size, bool create, SharedMemory& out) {
    out = SharedMemory{};
    const std::string objectName = ObjectName(name);
    // shm_open reports a malformed name as EINVAL too; that is no name in use.
    if (!ValidObjectName(objectName) || size == 0) {
        return SharedMemoryResult::Failed;
    }
    const int fd = shm_open(objectName.c_str(), create ? O_CREAT | O_RDWR : O_RDWR, 0600);
    if (fd < 0) {
        if (!create && errno == ENOENT) {
            return SharedMemoryResult::Missing;
        }
        // EINVAL: /dev/shm/<name> exists but is no object (a directory, say).
        return errno == EINVAL ? SharedMemoryResult::NameInUse : SharedMemoryResult::Failed;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return Fail(fd, SharedMemoryResult::Failed);
    }
    if (!S_ISREG(status.st_mode)) {
        return Fail(fd, SharedMemoryResult::NameInUse);
    }
    // Root opens any user's object: a block that someone else owns or may
    // write could feed poses to the runtime and read the haptics.
    if (status.st_uid != geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Fail(fd, SharedMemoryResult::Failed);
    }
    // Touching a mapping past the object's end raises SIGBUS: grow it first.
    // The new bytes read zero, and a smaller mapping of the same object
    // elsewhere stays valid.
    if (static_cast<std::size_t>(status.st_size) < size) {
        if (!create) {
            return Fail(fd, SharedMemoryResult::ViewFailed);
        }
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            return Fail(fd, SharedMemoryResult::Failed);
        }
    }
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        return Fail(fd, SharedMemoryResult::ViewFailed);
    }
    out.handle = fd;
    out.view = view;
    out.size = size;
    return SharedMemoryResult::Ok;
}

}  // namespace

SharedMemoryResult OpenSharedMemory(const char* name, std::size_t size, SharedMemory& out) {
    return Open(name, size, true, out);
}

SharedMemoryResult AttachSharedMemory(const char* name, std::size_t size, SharedMemory& out) {
    return Open(name, size, false, out);
}

void CloseSharedMemory(SharedMemory& memory) {
    if (memory.view != nullptr) {
        munmap(memory.view, memory.size);
    }
    if (memory.handle != kNoHandle) {
        close(static_cast<int>(memory.handle));
    }
    memory = SharedMemory{};
}

bool RemoveSharedMemory(const char* name) {
    const std::string objectName = ObjectName(name);
    return ValidObjectName(objectName) && shm_unlink(objectName.c_str()) == 0;
}

}  // namespace morvane::platform
