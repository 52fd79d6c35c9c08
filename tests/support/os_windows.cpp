/*
 * Gives tests the process id and a named Win32 event that stays open from a NameHolder's
 * construction until its destruction.
 */
#include "platform/windows_api.h"

#include "tests/support/os.h"

namespace morvane::testing_support {

std::string ProcessId() { return std::to_string(GetCurrentProcessId()); }

std::string BlockIsolationProblem() { return ""; }

NameHolder::NameHolder(const std::string& name) : event(CreateEventA(nullptr, FALSE, FALSE, name.c_str())) {
    held = event != nullptr;
}

NameHolder::~NameHolder() {
    if (event != nullptr) {
        CloseHandle(static_cast<HANDLE>(event));
    }
}

}  // namespace morvane::testing_support
