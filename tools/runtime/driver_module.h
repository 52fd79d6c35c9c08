#pragma once
// The driver library, loaded and unloaded the way the runtime does it.
#include <string>

namespace morvane::standin {

class DriverModule {
public:
    using FactoryFunction = void* (*)(const char* pInterfaceName, int* pReturnCode);

    DriverModule() = default;
    ~DriverModule();
    DriverModule(const DriverModule&) = delete;
    DriverModule& operator=(const DriverModule&) = delete;

    // Loads the library and looks up HmdDriverFactory; false with a message
    // when either fails (the library is then not kept loaded).
    bool Load(const std::string& path, std::string* error = nullptr);
    // Unloads it. The core is built without unique symbols, so the library
    // really leaves the process and the next load gets fresh statics.
    void Unload();

    bool Loaded() const { return library != nullptr; }
    const std::string& Path() const { return path; }
    // Calls the factory; null without a loaded library.
    void* Factory(const char* interfaceName, int* returnCode) const;

    // Whether a library at `path` is mapped into this process at all.
    static bool IsResident(const std::string& path);

private:
    void* library = nullptr;
    FactoryFunction factory = nullptr;
    std::string path;
};

}  // namespace morvane::standin
