// A second process on the shared block, written with plain Win32 the way the
// companion application would, so the driver's mapping is checked against an
// independent peer and not against itself.
//   mapping_peer create <name> <size> <seed> <ready-event> <done-event>
//     creates the object, fills it with Pattern(seed), signals ready and
//     holds the object until done is signalled.
//   mapping_peer check <name> <size> <seed> <reply-seed>
//     attaches to an existing object (never creates), exits 0 when it holds
//     Pattern(seed), and then fills it with Pattern(reply-seed).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "unit/mapping_pattern.h"

namespace {

enum ExitCode { kOk = 0, kUsage = 64, kNoObject = 65, kNoView = 66, kMismatch = 67, kNoEvent = 68, kTimeout = 69 };

unsigned long Number(const char* text) { return std::strtoul(text, nullptr, 0); }

int Create(const char* name, unsigned long size, unsigned long seed, const char* readyName, const char* doneName) {
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, readyName);
    HANDLE done = OpenEventA(SYNCHRONIZE, FALSE, doneName);
    if (ready == nullptr || done == nullptr) {
        return kNoEvent;
    }
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
    if (mapping == nullptr) {
        return kNoObject;
    }
    auto* view = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size));
    if (view == nullptr) {
        return kNoView;
    }
    morvane::test::FillPattern(view, size, static_cast<unsigned char>(seed));
    SetEvent(ready);
    const bool released = WaitForSingleObject(done, 30000) == WAIT_OBJECT_0;
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return released ? kOk : kTimeout;
}

int Check(const char* name, unsigned long size, unsigned long seed, unsigned long replySeed) {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (mapping == nullptr) {
        return kNoObject;
    }
    auto* view = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size));
    if (view == nullptr) {
        return kNoView;
    }
    const bool matches = morvane::test::HasPattern(view, size, static_cast<unsigned char>(seed));
    if (matches) {
        morvane::test::FillPattern(view, size, static_cast<unsigned char>(replySeed));
    }
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return matches ? kOk : kMismatch;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::strcmp(argv[1], "create") == 0) {
        return Create(argv[2], Number(argv[3]), Number(argv[4]), argv[5], argv[6]);
    }
    if (argc == 6 && std::strcmp(argv[1], "check") == 0) {
        return Check(argv[2], Number(argv[3]), Number(argv[4]), Number(argv[5]));
    }
    std::fprintf(stderr, "usage: mapping_peer create|check ...\n");
    return kUsage;
}
