#pragma once
// Named, memory-backed shared objects: created or attached by name, mapped
// read-write and shared with every other process that opens the same name.
#include <cstddef>
#include <cstdint>

namespace morvane::platform {

inline constexpr intptr_t kNoHandle = -1;

// Closed: no handle, null view, size 0.
struct SharedMemory {
    intptr_t handle = kNoHandle;
    void* view = nullptr;
    std::size_t size = 0;
};

enum class SharedMemoryResult {
    Ok,
    NameInUse,   // the name belongs to something that is not a shared-memory object
    Failed,      // the object could not be created or opened, or may not be trusted
    ViewFailed,  // the object exists but cannot be mapped with `size` bytes
    Missing,     // AttachSharedMemory only: no object has the name
};

// Creates the object `name` with `size` bytes, zero-filled, or attaches to the
// existing one, and maps `size` bytes of it. "Local\" and "Global\" prefixes
// name the session and global namespaces where the system has them. On any
// result other than Ok, `out` is left closed and nothing is held.
SharedMemoryResult OpenSharedMemory(const char* name, std::size_t size, SharedMemory& out);

// Like OpenSharedMemory, but only attaches: Missing when no object has the
// name, ViewFailed when it has fewer than `size` bytes (it is not grown).
// For tools that watch a companion's block and must not conjure one up.
SharedMemoryResult AttachSharedMemory(const char* name, std::size_t size, SharedMemory& out);

// Unmaps and releases; harmless on a closed object.
void CloseSharedMemory(SharedMemory& memory);

// Removes the name where objects outlive their last user (POSIX); a no-op
// returning true where they do not (Windows). The driver never calls it.
bool RemoveSharedMemory(const char* name);

}  // namespace morvane::platform
