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

// A line's level, with its tag in the line beside it. Any other value of the
// underlying int is tagged "---"; 5 and above are dropped.
enum class LogLevel : int {
    Error = 0,    // "ERR" (no line of the driver uses it)
    Failure = 1,  // "---": fatal or failed steps, no tag of its own
    Info = 2,     // "INF"
    Debug = 3,    // "DBG"
    Trace = 4,    // "TRC"
};

// "ERR", "INF", "DBG", "TRC" for Error, Info, Debug, Trace; "---" for every
// other level, Failure included.
const char* LogLevelTag(LogLevel level);

// "[TAG] message\n" into out, cutting the message so the line feed always fits.
// Returns the length of the line.
std::size_t FormatLogLine(char (&out)[kLogBufferSize], LogLevel level, const char* message);

class DriverLog {
public:
    // Called by Server::Init once the host interfaces are known; cleared only
    // when the Server is destroyed.
    static void SetSink(vr::IVRDriverLog* sink);

    // Safe from any thread, before Init (writes nothing) and after Cleanup.
    // Levels of 5 and above are dropped.
    static void Log(LogLevel level, const char* format, ...) MORVANE_PRINTF(2, 3);

private:
    static std::atomic<vr::IVRDriverLog*> sink;
};

}  // namespace morvane
