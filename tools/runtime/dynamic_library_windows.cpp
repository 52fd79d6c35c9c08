#include <windows.h>

#include "tools/runtime/dynamic_library.h"

namespace morvane::standin::os {

void* OpenLibrary(const std::string& path, std::string& error) {
    HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr) {
        error = "LoadLibraryA failed with error " + std::to_string(GetLastError());
    }
    return library;
}

Symbol FindSymbol(void* library, const char* name) {
    // void (*)() is the one function type every export may be cast to.
    return reinterpret_cast<Symbol>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

bool IsLibraryLoaded(const std::string& path) { return GetModuleHandleA(path.c_str()) != nullptr; }

}  // namespace morvane::standin::os
