#pragma once
// A companion's POSIX object driven with the system calls a companion makes:
// create, shorten, re-create with O_TRUNC, unlink. Reads and writes go
// through the descriptor, so the test itself never faults on a short object.
// Linux only.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <utility>

#include "provider/provider_data.h"

namespace morvane::testing_support {

class PosixObject {
public:
    // Creates or opens `objectName` ("/Velyra") and makes it a whole block
    // with `mode`, past the umask.
    explicit PosixObject(std::string objectName, mode_t mode = 0600) : name(std::move(objectName)) {
        fd = shm_open(name.c_str(), O_CREAT | O_RDWR, mode);
        if (fd >= 0) {
            fchmod(fd, mode);
            Resize(kProviderBlockSize);
        }
    }
    ~PosixObject() {
        if (fd >= 0) close(fd);
    }
    PosixObject(const PosixObject&) = delete;
    PosixObject& operator=(const PosixObject&) = delete;

    bool Valid() const { return fd >= 0; }
    bool Resize(off_t size) { return ftruncate(fd, size) == 0; }
    // What a restarting companion does: O_TRUNC empties the object in place,
    // then it is given its size again.
    bool Restart() {
        const int again = shm_open(name.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
        if (again < 0) return false;
        close(fd);
        fd = again;
        return Resize(kProviderBlockSize);
    }
    bool Unlink() { return shm_unlink(name.c_str()) == 0; }
    off_t Size() const {
        struct stat status {};
        fstat(fd, &status);
        return status.st_size;
    }

    bool Put(std::size_t offset, const void* bytes, std::size_t size) {
        return pwrite(fd, bytes, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
    }
    template <typename T>
    bool Put(T ProviderData::*member, const T& value) {
        return Put(OffsetOf(member), &value, sizeof value);
    }
    // The whole block; false while the object is short.
    bool Get(ProviderData& out) const { return pread(fd, &out, sizeof out, 0) == static_cast<ssize_t>(sizeof out); }

    template <typename T>
    static std::size_t OffsetOf(T ProviderData::*member) {
        static const ProviderData probe{};
        return static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(&(probe.*member)) -
                                        reinterpret_cast<const unsigned char*>(&probe));
    }

private:
    std::string name;
    int fd = -1;
};

}  // namespace morvane::testing_support
