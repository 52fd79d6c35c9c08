#pragma once
// What differs between the systems the set-up tool runs on: where SteamVR
// keeps its path registry, how the driver's library is named, how a file is
// replaced in one step.
#include <filesystem>
#include <string>

#include "tools/setup/binary_exports.h"

namespace morvane::setup {

// The running program's own file; empty when the system does not say.
std::filesystem::path ExecutablePath();

// This user's openvrpaths.vrpath: $XDG_CONFIG_HOME/openvr/ (else
// ~/.config/openvr/) on Linux, %LOCALAPPDATA%\openvr\ on Windows. Empty when
// the variables that locate it are unset.
std::filesystem::path DefaultVrPathFile();

// The driver library below a driver folder: "bin/linux64/driver_NAME.so" or
// "bin\win64\driver_NAME.dll", and the format SteamVR expects of it here.
std::filesystem::path DriverBinary(const std::string& driverName);
BinaryFormat NativeBinaryFormat();

// Puts `source` in the place of `target` in one step, so a reader sees the
// old file or the new one and never a half-written one.
bool ReplaceAtomically(const std::filesystem::path& source, const std::filesystem::path& target, std::string& error);

// Whether two spellings of a path name the same file by this system's rules
// for names (case-insensitive on Windows), without asking the disk.
bool SamePathSpelling(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace morvane::setup
