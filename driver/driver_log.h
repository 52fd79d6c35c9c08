#pragma once
// The driver's only diagnostic output: tagged lines to the host log.
#include <openvr_driver.h>

#include <atomic>
#include <cstddef>

#if defined(__GNUC__)
#define MORVANE_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define MORVANE_PRINTF(fmt, args)
#endif

namespace morvane {

// Working buffers of one line: 1023 characters and the terminator.
inline constexpr std::size_t kLogBufferSize = 1024;

// "ERR", "INF", "DBG", "TRC" for 0, 2, 3, 4; "---" for every other level.
const char* LogLevelTag(int level);

// "[TAG] message\n" into out, cutting the message so the line feed always fits.
// Returns the length of the line.
std::size_t FormatLogLine(char (&out)[kLogBufferSize], int level, const char* message);

class DriverLog {
public:
    // Called by Server::Init once the host interfaces are known; cleared only
    // when the Server is destroyed.
    static void SetSink(vr::IVRDriverLog* sink);

    // Safe from any thread, before Init (writes nothing) and after Cleanup.
    // Levels of 5 and above are dropped.
    static void Log(int level, const char* format, ...) MORVANE_PRINTF(2, 3);

private:
    static std::atomic<vr::IVRDriverLog*> sink;
};

}  // namespace morvane
