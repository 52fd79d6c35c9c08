#pragma once
// The driver's view of the named shared-memory object of the companion
// application. Either side may create it first; the other attaches.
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
    // and maps all of it read-write. Throws std::runtime_error with one of the
    // three fixed messages on failure and leaves the map closed.
    void Create(const char* name, int size);

    // The mapped view, or null when nothing is mapped.
    void* Data() const;

    // Releases the view and the object; harmless on a closed map.
    void Close();

private:
    platform::SharedMemory mapping;
};

}  // namespace morvane
