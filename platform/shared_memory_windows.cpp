#include "platform/windows_api.h"

#include <cstdint>
#include <cstring>

#include "platform/shared_memory.h"

namespace morvane::platform {
namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Bytes of committed view from `view` on. An object that another program
// created with fewer bytes gives a shorter view; reading past it would fault.
std::size_t ViewExtent(void* view) {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(view, &region, sizeof region) == 0 || region.State != MEM_COMMIT) {
        return 0;
    }
    const auto start = reinterpret_cast<uintptr_t>(view);
    const auto end = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    return end > start ? static_cast<std::size_t>(end - start) : 0;
}

// Maps all of `mapping` and checks that it holds `size` bytes; closes the
// handle on failure.
SharedMemoryResult MapView(HANDLE mapping, std::size_t size, SharedMemory& out) {
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (view == nullptr) {
        CloseHandle(mapping);
        return SharedMemoryResult::ViewFailed;
    }
    if (ViewExtent(view) < size) {
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        return SharedMemoryResult::ViewFailed;
    }
    out.handle = reinterpret_cast<intptr_t>(mapping);
    out.view = view;
    out.size = size;
    return SharedMemoryResult::Ok;
}

}  // namespace

SharedMemoryResult OpenSharedMemory(const char* name, std::size_t size, SharedMemory& out) {
    out = SharedMemory{};
    const auto size64 = static_cast<uint64_t>(size);
    // Backed by the paging file; an existing object of the name is attached.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size64 >> 32),
                                        static_cast<DWORD>(size64 & 0xFFFFFFFFu), name);
    if (mapping == nullptr) {
        // ERROR_INVALID_HANDLE: an event, mutex or the like holds the name.
        return GetLastError() == ERROR_INVALID_HANDLE ? SharedMemoryResult::NameInUse : SharedMemoryResult::Failed;
    }
    return MapView(mapping, size, out);
}

SharedMemoryResult AttachSharedMemory(const char* name, std::size_t size, SharedMemory& out) {
    out = SharedMemory{};
    if (size == 0) {
        return SharedMemoryResult::Failed;
    }
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (mapping == nullptr) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return SharedMemoryResult::Missing;
        }
        return error == ERROR_INVALID_HANDLE ? SharedMemoryResult::NameInUse : SharedMemoryResult::Failed;
    }
    return MapView(mapping, size, out);
}

void CloseSharedMemory(SharedMemory& memory) {
    if (memory.view != nullptr) {
        UnmapViewOfFile(memory.view);
    }
    if (memory.handle != kNoHandle) {
        CloseHandle(AsHandle(memory.handle));
    }
    memory = SharedMemory{};
}

// A mapping never shrinks while it is mapped: the view itself is safe.
bool ReadSharedMemory(const SharedMemory& memory, void* out, std::size_t size, SharedMemoryReader /*reader*/) {
    if (memory.view == nullptr || size > memory.size) {
        return false;
    }
    std::memcpy(out, memory.view, size);
    return true;
}

// Reads copy from the view: no descriptor to share.
bool AddSharedMemoryReader(SharedMemory& /*memory*/) { return false; }

bool WriteSharedMemory(const SharedMemory& memory, std::size_t offset, const void* bytes, std::size_t size) {
    if (memory.view == nullptr || offset > memory.size || size > memory.size - offset) {
        return false;
    }
    std::memcpy(static_cast<unsigned char*>(memory.view) + offset, bytes, size);
    return true;
}

// A name stays with its object while any handle is open, so the object held
// is always the one the name refers to.
uint64_t SharedMemoryNameIdentity(const char*) { return 0; }
uint64_t SharedMemoryIdentity(const SharedMemory&) { return 0; }

SharedMemoryResult ReplaceSharedMemory(const char*, SharedMemory&) { return SharedMemoryResult::Missing; }

SharedMemoryProbe ProbeSharedMemory(const char* name, void* copy, std::size_t copySize) {
    SharedMemoryProbe probe;
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
    if (mapping == nullptr) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            probe.result = SharedMemoryResult::Missing;
        } else if (error == ERROR_INVALID_HANDLE) {
            probe.result = SharedMemoryResult::NameInUse;
        } else {
            probe.result = SharedMemoryResult::Failed;
            probe.error = static_cast<int>(error);
        }
        return probe;
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) {
        probe.result = SharedMemoryResult::Failed;
        probe.error = static_cast<int>(GetLastError());
        CloseHandle(mapping);
        return probe;
    }
    probe.result = SharedMemoryResult::Ok;
    probe.size = ViewExtent(view);
    if (copy != nullptr) {
        probe.copied = copySize < probe.size ? copySize : static_cast<std::size_t>(probe.size);
        std::memcpy(copy, view, probe.copied);
    }
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return probe;
}

void SharedMemoryLocation(const char* name, char* out, std::size_t size) {
    if (size == 0) {
        return;
    }
    const char* text = name != nullptr ? name : "";
    const std::size_t length = std::strlen(text) < size - 1 ? std::strlen(text) : size - 1;
    std::memcpy(out, text, length);
    out[length] = '\0';
}

// The object disappears with the last handle; there is no name to remove.
bool RemoveSharedMemory(const char*) { return true; }

}  // namespace morvane::platform
