/*
 * Formats a message on the stack, wraps it in its level's tag and a line feed, and hands the line
 * to the host's log. The sink pointer is the only shared state: SetSink stores it and Log reads it
 * atomically, so logging takes no lock here.
 */
#include "driver/driver_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace morvane {

std::atomic<vr::IVRDriverLog*> DriverLog::sink{nullptr};

const char* LogLevelTag(LogLevel level) {
    switch (level) {
        case LogLevel::Error:
            return "ERR";
        case LogLevel::Info:
            return "INF";
        case LogLevel::Debug:
            return "DBG";
        case LogLevel::Trace:
            return "TRC";
        case LogLevel::Failure:
            break;
    }
    return "---";
}

std::size_t FormatLogLine(char (&out)[kLogBufferSize], LogLevel level, const char* message) {
    const char* tag = LogLevelTag(level);
    // "[" tag "] " message "\n" and the terminator must fit.
    const std::size_t frame = std::strlen(tag) + 4;
    // With a three-letter tag the frame is 7, which leaves 1024 - 1 - 7 = 1016 characters for the
    // message.
    const std::size_t room = kLogBufferSize - 1 - frame;
    const std::size_t length = std::min(std::strlen(message), room);
    const int written = std::snprintf(out, kLogBufferSize, "[%s] %.*s\n", tag, static_cast<int>(length), message);
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

void DriverLog::SetSink(vr::IVRDriverLog* newSink) { sink.store(newSink, std::memory_order_release); }

void DriverLog::Log(LogLevel level, const char* format, ...) {
    // Loaded once, so the pointer checked for null is the one called below even if SetSink runs
    // meanwhile.
    vr::IVRDriverLog* host = sink.load(std::memory_order_acquire);
    if (static_cast<int>(level) >= 5 || host == nullptr) {
        return;
    }
    char buf[kLogBufferSize];
    va_list args;
    va_start(args, format);
    // A message too long for buf is cut by the bounded formatter.
    const int formatted = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (formatted < 0) {
        // After a formatting error the buffer's content cannot be relied on, so the line goes out
        // with its tag and no message.
        buf[0] = '\0';
    }
    char bufFinal[kLogBufferSize];
    FormatLogLine(bufFinal, level, buf);
    host->Log(bufFinal);
}

}  // namespace morvane
