/*
 * Linux answers to the system questions of the set-up tool: paths come from /proc and the
 * environment, and replacement rests on rename. The functions share no state and can be called in
 * any order.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/setup/system_paths.h"
#include "tools/setup/vrpath.h"

namespace morvane::setup {

std::filesystem::path ExecutablePath() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::filesystem::path DefaultVrPathFile() {
    // getenv gives null for an unset variable, which LinuxVrPathFile accepts.
    return LinuxVrPathFile(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

std::filesystem::path DriverBinary(const std::string& driverName) {
    return std::filesystem::path("bin") / "linux64" / ("driver_" + driverName + ".so");
}

BinaryFormat NativeBinaryFormat() { return BinaryFormat::Elf; }

bool ReplaceAtomically(const std::filesystem::path& source, const std::filesystem::path& target, std::string& error) {
    // rename swaps the name in one step but fails across file systems, so `source` must lie on the
    // same one as `target`.
    if (std::rename(source.c_str(), target.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

bool SamePathSpelling(const std::filesystem::path& a, const std::filesystem::path& b) { return a == b; }

}  // namespace morvane::setup
