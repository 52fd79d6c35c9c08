/*
 * Windows answers to the system questions of the set-up tool, through wide-character calls so that
 * paths outside the ANSI code page survive. The functions share no state and can be called in any
 * order.
 */
#include "platform/windows_api.h"

#include <cwchar>
#include <string>

#include "tools/setup/system_paths.h"

namespace morvane::setup {

std::filesystem::path ExecutablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        // A length equal to the buffer size means the path was cut off, so the buffer doubles and
        // the call is repeated: 260 characters, then 520, and so on. A path that fits returns a
        // smaller length, without the terminating null.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path DefaultVrPathFile() {
    const wchar_t* base = _wgetenv(L"LOCALAPPDATA");
    if (base == nullptr || *base == L'\0') {
        return {};
    }
    return std::filesystem::path(base) / "openvr" / "openvrpaths.vrpath";
}

std::filesystem::path DriverBinary(const std::string& driverName) {
    return std::filesystem::path("bin") / "win64" / ("driver_" + driverName + ".dll");
}

BinaryFormat NativeBinaryFormat() { return BinaryFormat::Pe; }

bool ReplaceAtomically(const std::filesystem::path& source, const std::filesystem::path& target, std::string& error) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy,
    // which a reader could catch half done.
    if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = "MoveFileEx failed with error " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

bool SamePathSpelling(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::wstring left = a.wstring();
    const std::wstring right = b.wstring();
    // TRUE ignores case by ordinal rules, independent of the user's locale. A failed call returns
    // 0, not CSTR_EQUAL, and so counts as different.
    return CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                                static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace morvane::setup
