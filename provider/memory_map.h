#pragma once
// The driver's view of the named shared-memory object of the companion
// application. Either side may create it first; the other attaches.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/shared_memory.h"

namespace morvane {

// The fixed message for a result other than Ok, as MemoryMap::Create throws
// it; null for Ok.
const char* MemoryMapFailure(platform::SharedMemoryResult result);

class MemoryMap {
public:
    MemoryMap() = default;
    ~MemoryMap();
    MemoryMap(const MemoryMap&) = delete;
    MemoryMap& operator=(const MemoryMap&) = delete;

    // Creates the object with `size` bytes or attaches to the existing one,
    // and maps all of it read-write, with a second descriptor for a second
    // reading thread where the system reads through descriptors. Throws
    // std::runtime_error with one of the four fixed messages of
    // MemoryMapFailure on failure and leaves the map closed.
    void Create(const char* name, int size);

    // The mapped view, or null when nothing is mapped. The companion may
    // shorten the object at any time, and touching the view past the
    // object's end then raises SIGBUS: the driver uses Read and Write.
    void* Data() const;

    // The first `size` bytes of the object; false, and `out` holds anything,
    // while the object is shorter or nothing is mapped. Two threads that
    // read at once each take a reader of their own.
    bool Read(void* out, std::size_t size,
              platform::SharedMemoryReader reader = platform::SharedMemoryReader::First) const;
    // Writes nothing and returns false while the object is shorter than
    // `offset + size` or nothing is mapped.
    bool Write(std::size_t offset, const void* bytes, std::size_t size) const;

    // An identity of the object the name refers to now when that is not the
    // one held, else 0: also 0 when the name is gone, and always on Windows,
    // where a name stays with its object while it is held.
    uint64_t ReplacedBy() const;
    // Attaches the object the name refers to now in place of the one held,
    // with the checks of Create. True when attached, false when the name is
    // gone; throws as Create does, keeping the old object, when it refuses.
    bool Reattach();

    // Releases the view and the object; harmless on a closed map.
    void Close();

private:
    platform::SharedMemory mapping;
    std::string name;
};

}  // namespace morvane
