#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/shared_memory.h"

namespace morvane::platform {
namespace {

// Room for "/" and a name as long as the system allows.
using ObjectName = char[NAME_MAX + 2];

// POSIX has no namespaces: "Local\Velyra" and "Global\Velyra" both become
// "/Velyra", the name the companion application opens on this system. False
// for a name that names no object: empty, too long, or with a further '/'.
// Fixed storage and no C++ library anywhere in this file: the companion
// kit's C library is built from it too, and C programs link that library
// without the C++ runtime.
bool MakeObjectName(const char* name, ObjectName& out) {
    if (name == nullptr) {
        return false;
    }
    static const char* const prefixes[] = {"Local\\", "Global\\"};
    bool prefixed = false;
    for (const char* prefix : prefixes) {
        const std::size_t length = std::strlen(prefix);
        if (std::strncmp(name, prefix, length) == 0) {
            name += length;
            prefixed = true;
            break;
        }
    }
    if (!prefixed && *name == '/') {
        ++name;
    }
    const std::size_t length = std::strlen(name);
    if (length == 0 || length > NAME_MAX || std::strchr(name, '/') != nullptr) {
        return false;
    }
    out[0] = '/';
    std::memcpy(out + 1, name, length + 1);
    return true;
}

// Root opens any user's object: a block that someone else owns or may write
// could feed poses to the runtime and read the haptics.
SharedMemoryResult Judge(const struct stat& status) {
    if (!S_ISREG(status.st_mode)) {
        return SharedMemoryResult::NameInUse;
    }
    if (status.st_uid != geteuid()) {
        return SharedMemoryResult::NotOwner;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return SharedMemoryResult::OpenToOthers;
    }
    return SharedMemoryResult::Ok;
}

// glibc keeps its objects in /dev/shm.
constexpr char kObjectFolder[] = "/dev/shm";
using ObjectPath = char[sizeof kObjectFolder + NAME_MAX + 2];

void MakeObjectPath(const ObjectName& objectName, ObjectPath& out) {
    std::memcpy(out, kObjectFolder, sizeof kObjectFolder - 1);
    std::memcpy(out + sizeof kObjectFolder - 1, objectName, std::strlen(objectName) + 1);
}

SharedMemoryResult Fail(int fd, SharedMemoryResult result) {
    close(fd);
    return result;
}

// A read of a file notes its access time (a clock read and its checks in
// every pread) unless the open file says not to, which its owner may: the
// objects opened here are the user's own (Judge). Nothing reads the time.
void SkipAccessTimes(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, flags | O_NOATIME);
    }
}

enum class Mode {
    Create,  // create or attach, grow to the size
    Attach,  // attach only, never grow
    Follow,  // attach only, grow to the size as Create does
};

// Opens the object and checks that it may be trusted; the descriptor in `fd`
// on Ok.
SharedMemoryResult OpenObject(const char* objectName, std::size_t size, Mode mode, int& fd) {
    fd = shm_open(objectName, mode == Mode::Create ? O_CREAT | O_RDWR : O_RDWR, 0600);
    if (fd < 0) {
        if (mode != Mode::Create && errno == ENOENT) {
            return SharedMemoryResult::Missing;
        }
        // EINVAL: /dev/shm/<name> exists but is no object (a directory, say).
        return errno == EINVAL ? SharedMemoryResult::NameInUse : SharedMemoryResult::Failed;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return Fail(fd, SharedMemoryResult::Failed);
    }
    const SharedMemoryResult judged = Judge(status);
    if (judged != SharedMemoryResult::Ok) {
        return Fail(fd, judged);
    }
    SkipAccessTimes(fd);
    // Touching a mapping past the object's end raises SIGBUS: grow it first.
    // The new bytes read zero, and a smaller mapping of the same object
    // elsewhere stays valid.
    if (static_cast<std::size_t>(status.st_size) < size) {
        if (mode == Mode::Attach) {
            return Fail(fd, SharedMemoryResult::ViewFailed);
        }
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            return Fail(fd, SharedMemoryResult::Failed);
        }
    }
    return SharedMemoryResult::Ok;
}

SharedMemoryResult Open(const char* name, std::size_t size, Mode mode, SharedMemory& out) {
    out = SharedMemory{};
    ObjectName objectName;
    // shm_open reports a malformed name as EINVAL too; that is no name in use.
    if (!MakeObjectName(name, objectName) || size == 0) {
        return SharedMemoryResult::Failed;
    }
    int fd = -1;
    const SharedMemoryResult opened = OpenObject(objectName, size, mode, fd);
    if (opened != SharedMemoryResult::Ok) {
        return opened;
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

// A new open file of the object behind `fd`, read-only. /proc/self/fd opens
// the object itself, even after its name has gone or passed to another one;
// the identity check guards against a /proc that is not the process's own.
int ReopenReadOnly(int fd) {
    char path[sizeof "/proc/self/fd/" + 12];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int again = open(path, O_RDONLY | O_CLOEXEC);
    if (again < 0) {
        return -1;
    }
    struct stat held {};
    struct stat opened {};
    if (fstat(fd, &held) != 0 || fstat(again, &opened) != 0 || held.st_dev != opened.st_dev ||
        held.st_ino != opened.st_ino) {
        close(again);
        return -1;
    }
    SkipAccessTimes(again);
    return again;
}

uint64_t Identity(const struct stat& status) {
    const uint64_t identity = static_cast<uint64_t>(status.st_ino) * 0x9E3779B97F4A7C15ull ^ status.st_dev;
    return identity != 0 ? identity : 1;
}

}  // namespace

SharedMemoryResult OpenSharedMemory(const char* name, std::size_t size, SharedMemory& out) {
    return Open(name, size, Mode::Create, out);
}

SharedMemoryResult AttachSharedMemory(const char* name, std::size_t size, SharedMemory& out) {
    return Open(name, size, Mode::Attach, out);
}

bool ReadSharedMemory(const SharedMemory& memory, void* out, std::size_t size, SharedMemoryReader reader) {
    const intptr_t handle =
        reader == SharedMemoryReader::Second && memory.secondHandle != kNoHandle ? memory.secondHandle : memory.handle;
    // pread stops at the object's end, where the view would raise SIGBUS.
    return handle != kNoHandle && pread(static_cast<int>(handle), out, size, 0) == static_cast<ssize_t>(size);
}

bool AddSharedMemoryReader(SharedMemory& memory) {
    if (memory.handle == kNoHandle) {
        return false;
    }
    if (memory.secondHandle == kNoHandle) {
        const int fd = ReopenReadOnly(static_cast<int>(memory.handle));
        if (fd < 0) {
            return false;
        }
        memory.secondHandle = fd;
    }
    return true;
}

bool WriteSharedMemory(const SharedMemory& memory, std::size_t offset, const void* bytes, std::size_t size) {
    if (memory.handle == kNoHandle) {
        return false;
    }
    const int fd = static_cast<int>(memory.handle);
    // pwrite past the end would grow a shortened object, and a companion
    // mapping it could then fault on the bytes in between. The object can
    // still shrink between the check and the write; it then grows back to
    // `offset + size` bytes at most, which faults no one here.
    struct stat status {};
    if (fstat(fd, &status) != 0 || static_cast<std::size_t>(status.st_size) < offset + size) {
        return false;
    }
    return pwrite(fd, bytes, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

uint64_t SharedMemoryNameIdentity(const char* name) {
    ObjectName objectName;
    if (!MakeObjectName(name, objectName)) {
        return 0;
    }
    // glibc keeps its objects in /dev/shm.
    char path[sizeof "/dev/shm" + sizeof objectName];
    std::memcpy(path, "/dev/shm", sizeof "/dev/shm" - 1);
    std::memcpy(path + sizeof "/dev/shm" - 1, objectName, std::strlen(objectName) + 1);
    struct stat status {};
    if (stat(path, &status) != 0) {
        return 0;
    }
    return Identity(status);
}

uint64_t SharedMemoryIdentity(const SharedMemory& memory) {
    struct stat status {};
    if (memory.handle == kNoHandle || fstat(static_cast<int>(memory.handle), &status) != 0) {
        return 0;
    }
    return Identity(status);
}

SharedMemoryResult ReplaceSharedMemory(const char* name, SharedMemory& memory) {
    ObjectName objectName;
    if (!MakeObjectName(name, objectName) || memory.handle == kNoHandle || memory.view == nullptr) {
        return SharedMemoryResult::Failed;
    }
    int fd = -1;
    const SharedMemoryResult opened = OpenObject(objectName, memory.size, Mode::Follow, fd);
    if (opened != SharedMemoryResult::Ok) {
        return opened;
    }
    void* view = mmap(nullptr, memory.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        return Fail(fd, SharedMemoryResult::ViewFailed);
    }
    // dup2 swaps the object behind the handle in one step: a pread on
    // another thread reads the old object or the new one, never a closed or
    // reused descriptor. mremap likewise replaces the view in place.
    if (dup2(fd, static_cast<int>(memory.handle)) < 0) {
        munmap(view, memory.size);
        return Fail(fd, SharedMemoryResult::Failed);
    }
    if (memory.secondHandle != kNoHandle) {
        // The second reader follows in the same way, through an open file of
        // its own where one can be had. Until this dup2 it reads the old
        // object, whole.
        const int again = ReopenReadOnly(fd);
        dup2(again >= 0 ? again : fd, static_cast<int>(memory.secondHandle));
        if (again >= 0) {
            close(again);
        }
    }
    close(fd);
    if (mremap(view, memory.size, memory.size, MREMAP_MAYMOVE | MREMAP_FIXED, memory.view) == MAP_FAILED) {
        // The handle reads the new object already; only the view is stale.
        munmap(view, memory.size);
    }
    return SharedMemoryResult::Ok;
}

void CloseSharedMemory(SharedMemory& memory) {
    if (memory.view != nullptr) {
        munmap(memory.view, memory.size);
    }
    if (memory.handle != kNoHandle) {
        close(static_cast<int>(memory.handle));
    }
    if (memory.secondHandle != kNoHandle) {
        close(static_cast<int>(memory.secondHandle));
    }
    memory = SharedMemory{};
}

SharedMemoryProbe ProbeSharedMemory(const char* name, void* copy, std::size_t copySize) {
    SharedMemoryProbe probe;
    probe.user = geteuid();
    ObjectName objectName;
    if (!MakeObjectName(name, objectName)) {
        probe.result = SharedMemoryResult::Failed;
        probe.error = EINVAL;
        return probe;
    }
    // Read-only and non-blocking: a FIFO in the name's place must not hang us.
    const int fd = shm_open(objectName, O_RDONLY | O_NONBLOCK, 0);
    struct stat status {};
    if (fd < 0) {
        const int error = errno;
        ObjectPath path;
        MakeObjectPath(objectName, path);
        // Another user's private object cannot be opened, but its entry can
        // still be looked at.
        if (error != ENOENT && stat(path, &status) == 0) {
            probe.size = static_cast<uint64_t>(status.st_size);
            probe.owner = status.st_uid;
            probe.mode = status.st_mode & 07777;
            probe.result = Judge(status);
        } else {
            probe.result = error == ENOENT ? SharedMemoryResult::Missing : SharedMemoryResult::Failed;
        }
        if (probe.result == SharedMemoryResult::Ok || probe.result == SharedMemoryResult::Failed) {
            probe.result = SharedMemoryResult::Failed;
            probe.error = error;
        }
        return probe;
    }
    if (fstat(fd, &status) != 0) {
        probe.result = SharedMemoryResult::Failed;
        probe.error = errno;
        close(fd);
        return probe;
    }
    probe.size = static_cast<uint64_t>(status.st_size);
    probe.owner = status.st_uid;
    probe.mode = status.st_mode & 07777;
    probe.result = Judge(status);
    if (probe.result == SharedMemoryResult::Ok && copy != nullptr) {
        // pread rather than a mapping: a short object cannot fault.
        std::size_t wanted = static_cast<std::size_t>(status.st_size);
        wanted = wanted < copySize ? wanted : copySize;
        auto* bytes = static_cast<char*>(copy);
        while (probe.copied < wanted) {
            const ssize_t got =
                pread(fd, bytes + probe.copied, wanted - probe.copied, static_cast<off_t>(probe.copied));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            probe.copied += static_cast<std::size_t>(got);
        }
    }
    close(fd);
    return probe;
}

void SharedMemoryLocation(const char* name, char* out, std::size_t size) {
    if (size == 0) {
        return;
    }
    ObjectName objectName;
    ObjectPath path;
    const char* text = name != nullptr ? name : "";
    if (MakeObjectName(name, objectName)) {
        MakeObjectPath(objectName, path);
        text = path;
    }
    const std::size_t length = std::strlen(text) < size - 1 ? std::strlen(text) : size - 1;
    std::memcpy(out, text, length);
    out[length] = '\0';
}

bool RemoveSharedMemory(const char* name) {
    ObjectName objectName;
    return MakeObjectName(name, objectName) && shm_unlink(objectName) == 0;
}

}  // namespace morvane::platform
