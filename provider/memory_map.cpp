#include "provider/memory_map.h"

#include <stdexcept>

namespace morvane {

MemoryMap::~MemoryMap() { Close(); }

void MemoryMap::Create(const char* name, int size) {
    platform::SharedMemoryResult result = platform::SharedMemoryResult::Failed;
    if (name != nullptr && size > 0) {
        result = platform::OpenSharedMemory(name, static_cast<std::size_t>(size), mapping);
    }
    switch (result) {
        case platform::SharedMemoryResult::Ok:
            return;
        case platform::SharedMemoryResult::NameInUse:
            throw std::runtime_error("Create memory map failed, the name specified is already in use.");
        case platform::SharedMemoryResult::ViewFailed:
            throw std::runtime_error("Create memory map failed. Unable to view mapped memory.");
        case platform::SharedMemoryResult::Failed:
            break;
    }
    throw std::runtime_error("Create memory map failed.");
}

void* MemoryMap::Data() const { return mapping.view; }

void MemoryMap::Close() { platform::CloseSharedMemory(mapping); }

}  // namespace morvane
