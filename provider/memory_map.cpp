#include "provider/memory_map.h"

#include <stdexcept>

namespace morvane {

const char* MemoryMapFailure(platform::SharedMemoryResult result) {
    switch (result) {
        case platform::SharedMemoryResult::Ok:
            return nullptr;
        case platform::SharedMemoryResult::NameInUse:
            return "Create memory map failed, the name specified is already in use.";
        case platform::SharedMemoryResult::ViewFailed:
            return "Create memory map failed. Unable to view mapped memory.";
        case platform::SharedMemoryResult::Missing:  // the driver creates; only attaching tools see it
            return "Open memory map failed, no object has the name.";
        case platform::SharedMemoryResult::Failed:
            break;
    }
    return "Create memory map failed.";
}

MemoryMap::~MemoryMap() { Close(); }

void MemoryMap::Create(const char* name, int size) {
    platform::SharedMemoryResult result = platform::SharedMemoryResult::Failed;
    if (name != nullptr && size > 0) {
        result = platform::OpenSharedMemory(name, static_cast<std::size_t>(size), mapping);
    }
    if (result != platform::SharedMemoryResult::Ok) {
        throw std::runtime_error(MemoryMapFailure(result));
    }
}

void* MemoryMap::Data() const { return mapping.view; }

void MemoryMap::Close() { platform::CloseSharedMemory(mapping); }

}  // namespace morvane
