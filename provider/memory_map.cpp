/*
 * Ties one named shared-memory mapping to the name it was opened by and turns the platform's
 * result codes into exceptions or booleans. Create fills the mapping and then the name; Read and
 * Write go through the mapping alone. ReplacedBy and Reattach look the stored name up again, to
 * notice a newer object and to take it on.
 */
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
        // These share the generic message after the switch; with no default label, compilers that
        // check enum switches can point out a newly added result.
        case platform::SharedMemoryResult::Failed:
        case platform::SharedMemoryResult::NotOwner:
        case platform::SharedMemoryResult::OpenToOthers:
            break;
    }
    return "Create memory map failed.";
}

MemoryMap::~MemoryMap() { Close(); }

void MemoryMap::Create(const char* blockName, int size) {
    // Stays Failed for a null name or a size below 1, which then throws the generic message
    // without any platform call.
    platform::SharedMemoryResult result = platform::SharedMemoryResult::Failed;
    if (blockName != nullptr && size > 0) {
        result = platform::OpenSharedMemory(blockName, static_cast<std::size_t>(size), mapping);
    }
    if (result != platform::SharedMemoryResult::Ok) {
        throw std::runtime_error(MemoryMapFailure(result));
    }
    // Without it the second reader shares the first descriptor: slower
    // beside the first, as correct.
    platform::AddSharedMemoryReader(mapping);
    name = blockName;
}

void* MemoryMap::Data() const { return mapping.view; }

bool MemoryMap::Read(void* out, std::size_t size, platform::SharedMemoryReader reader) const {
    return platform::ReadSharedMemory(mapping, out, size, reader);
}

bool MemoryMap::Write(std::size_t offset, const void* bytes, std::size_t size) const {
    return platform::WriteSharedMemory(mapping, offset, bytes, size);
}

uint64_t MemoryMap::ReplacedBy() const {
    if (mapping.view == nullptr) {
        return 0;
    }
    const uint64_t named = platform::SharedMemoryNameIdentity(name.c_str());
    // With object 5 held, a name that now leads to 7 gives 7; one that still leads to 5, or to
    // nothing (0), gives 0.
    return named != 0 && named != platform::SharedMemoryIdentity(mapping) ? named : 0;
}

bool MemoryMap::Reattach() {
    if (mapping.view == nullptr) {
        return false;
    }
    const platform::SharedMemoryResult result = platform::ReplaceSharedMemory(name.c_str(), mapping);
    // Sorted out before the general check, which would throw for a name that is merely gone.
    if (result == platform::SharedMemoryResult::Missing) {
        return false;
    }
    if (result != platform::SharedMemoryResult::Ok) {
        throw std::runtime_error(MemoryMapFailure(result));
    }
    return true;
}

void MemoryMap::Close() {
    platform::CloseSharedMemory(mapping);
    name.clear();
}

}  // namespace morvane
