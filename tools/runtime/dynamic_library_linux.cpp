/*
 * Wraps the dlopen family of calls to load, search, close and probe a shared library.
 */
#include <dlfcn.h>

#include <cstring>

#include "tools/runtime/dynamic_library.h"

namespace morvane::standin::os {

void* OpenLibrary(const std::string& path, std::string& error) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror may return null, and a std::string must not be built from null, hence the
        // fallback text.
        const char* message = dlerror();
        error = message != nullptr ? message : "dlopen failed";
    }
    return library;
}

Symbol FindSymbol(void* library, const char* name) {
    void* address = dlsym(library, name);
    // An object pointer cannot be cast to a function pointer portably.
    Symbol symbol = nullptr;
    static_assert(sizeof symbol == sizeof address);
    std::memcpy(&symbol, &address, sizeof symbol);
    return symbol;
}

void CloseLibrary(void* library) { dlclose(library); }

bool IsLibraryLoaded(const std::string& path) {
    // RTLD_NOLOAD yields a handle only for a library already resident, so the probe never maps it
    // in itself.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        return false;
    }
    dlclose(library);  // NOLOAD still took a reference
    return true;
}

}  // namespace morvane::standin::os
