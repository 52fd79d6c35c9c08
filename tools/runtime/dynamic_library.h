#pragma once
// The operating system's calls for loading a library; one implementation
// file per system, chosen by the build.
#include <string>

namespace morvane::standin::os {

using Symbol = void (*)();

// Loads the library with every symbol resolved at once and kept private to
// it, as the runtime loads a driver. Null with a message on failure.
void* OpenLibrary(const std::string& path, std::string& error);
// Null when the library has no such export.
Symbol FindSymbol(void* library, const char* name);
void CloseLibrary(void* library);
// Whether the library at `path` is still mapped into this process.
bool IsLibraryLoaded(const std::string& path);

}  // namespace morvane::standin::os
