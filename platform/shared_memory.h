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
    // A second descriptor of the same object, for a second reading thread
    // (AddSharedMemoryReader); none until asked for.
    intptr_t secondHandle = kNoHandle;
};

// Which descriptor a read goes through.
enum class SharedMemoryReader { First, Second };

enum class SharedMemoryResult {
    Ok,
    NameInUse,     // the name belongs to something that is not a shared-memory object
    Failed,        // the object could not be created or opened
    NotOwner,      // it belongs to another user (POSIX)
    OpenToOthers,  // group or others may write it (POSIX)
    ViewFailed,    // the object exists but cannot be mapped with `size` bytes
    Missing,       // AttachSharedMemory and ReplaceSharedMemory: no object has the name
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

// Copies the first `size` bytes of the object to `out` without touching the
// view, so that an object another process has shortened cannot fault: false
// when fewer than `size` bytes could be read, and `out` then holds anything.
// Where objects cannot shrink (Windows) this is a copy from the view. The
// second reader reads through the second descriptor, where there is one.
bool ReadSharedMemory(const SharedMemory& memory, void* out, std::size_t size,
                      SharedMemoryReader reader = SharedMemoryReader::First);

// Where reads go through a descriptor (POSIX), gives `memory` a second one of
// its own object, opened anew (not a duplicate, which would share the first's
// open file): two threads that read at the same moment through one open file
// move the kernel's count of its users between their cores at every read.
// ReplaceSharedMemory and CloseSharedMemory take care of it. False, and the
// second reader reads through the first descriptor, where none can be opened
// or none is needed (Windows).
bool AddSharedMemoryReader(SharedMemory& memory);

// Writes `size` bytes at `offset` of the object, again without the view.
// Writes nothing and returns false when the object is shorter than
// `offset + size`: a shortened object is not grown back.
bool WriteSharedMemory(const SharedMemory& memory, std::size_t offset, const void* bytes, std::size_t size);

// Where a name can be given to a new object while the old one lives on in
// the processes holding it (POSIX), an identity of the object `name` refers to
// now, and of the one `memory` holds: equal for the same object, 0 for none.
// Always 0 where a name stays with its object while any handle is open
// (Windows).
uint64_t SharedMemoryNameIdentity(const char* name);
uint64_t SharedMemoryIdentity(const SharedMemory& memory);

// Opens the object `name` refers to now (never creating one), with the
// checks and growth of OpenSharedMemory, and puts it in place of the one
// `memory` holds. The handle value and the view address stay the same, so a
// ReadSharedMemory on another thread reads either object whole. Missing when
// the name is gone; on any result but Ok `memory` is unchanged.
SharedMemoryResult ReplaceSharedMemory(const char* name, SharedMemory& memory);

// What a diagnostic finds under a name, found without creating, growing or
// writing anything: for an existing object the result OpenSharedMemory would
// give on its owner, type and mode (Ok, NameInUse, NotOwner, OpenToOthers);
// Missing when there is none; Failed when it cannot be looked at (`error`).
struct SharedMemoryProbe {
    SharedMemoryResult result = SharedMemoryResult::Missing;
    uint64_t size = 0;   // bytes of the object (Windows: of its view, whole pages)
    uint32_t owner = 0;  // POSIX user id of the owner, and the caller's
    uint32_t user = 0;
    uint32_t mode = 0;  // POSIX permission bits
    int error = 0;      // errno or GetLastError when Failed
    std::size_t copied = 0;
};

// For an Ok object also copies up to `copySize` of its first bytes to `copy`.
SharedMemoryProbe ProbeSharedMemory(const char* name, void* copy, std::size_t copySize);

// Where the object lives, for messages: its path under /dev/shm (POSIX) or
// the name itself (Windows), cut to fit `size` bytes with the terminator.
void SharedMemoryLocation(const char* name, char* out, std::size_t size);

// Removes the name where objects outlive their last user (POSIX); a no-op
// returning true where they do not (Windows). The driver never calls it.
bool RemoveSharedMemory(const char* name);

}  // namespace morvane::platform
