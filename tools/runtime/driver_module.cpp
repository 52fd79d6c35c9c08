/*
 * Holds at most one driver library at a time and passes factory calls through to it. Load lets go
 * of the current library before it tries the new one, and Factory reaches the library only between
 * a successful Load and the next Unload.
 */
#include "tools/runtime/driver_module.h"

#include "tools/runtime/dynamic_library.h"

namespace morvane::standin {

DriverModule::~DriverModule() { Unload(); }

bool DriverModule::Load(const std::string& libraryPath, std::string* error) {
    Unload();
    std::string message;
    void* opened = os::OpenLibrary(libraryPath, message);
    if (opened == nullptr) {
        if (error != nullptr) {
            *error = message;
        }
        return false;
    }
    os::Symbol symbol = os::FindSymbol(opened, "HmdDriverFactory");
    if (symbol == nullptr) {
        os::CloseLibrary(opened);
        if (error != nullptr) {
            *error = libraryPath + " exports no HmdDriverFactory";
        }
        return false;
    }
    // The members are set only after both steps have succeeded, so a failed load leaves library
    // and factory null.
    library = opened;
    factory = reinterpret_cast<FactoryFunction>(symbol);
    path = libraryPath;
    return true;
}

void DriverModule::Unload() {
    if (library != nullptr) {
        os::CloseLibrary(library);
    }
    library = nullptr;
    factory = nullptr;
}

void* DriverModule::Factory(const char* interfaceName, int* returnCode) const {
    return factory != nullptr ? factory(interfaceName, returnCode) : nullptr;
}

bool DriverModule::IsResident(const std::string& libraryPath) { return os::IsLibraryLoaded(libraryPath); }

}  // namespace morvane::standin
