// morvane-monitors [--hash HEX|DEC] [--name NAME] [--log]
// What a companion-application author needs to fill monitorHash: every monitor
// with the name the driver hashes, and which one a given hash selects.
#include <openvr_driver.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/display_manager.h"
#include "display/monitor_hash.h"
#include "driver/driver_log.h"
#include "platform/monitors.h"
#include "tools/cli/arguments.h"

// --log shows the driver's own log lines of the selection. Host interface
// implementations stay out of anonymous namespaces.
class StderrLog : public vr::IVRDriverLog {
public:
    // Adds no newline: each message must bring its own.
    void Log(const char* pchLogMessage) override { std::fputs(pchLogMessage, stderr); }
};

namespace {

void Usage(FILE* to) {
    std::fputs(
        "usage: morvane-monitors [--hash HEX|DEC] [--name NAME] [--log]\n"
        "  Lists the monitors in the order the driver walks them, with the hash of each\n"
        "  upper-cased name: the value the companion application writes to monitorHash.\n"
        "  --hash VALUE  say which monitor VALUE selects (0x prefix or hex letters: hex)\n"
        "  --name NAME   the same for the hash of NAME, upper-cased as the driver does\n"
        "  --log         print the driver's log lines of the selection\n",
        to);
}

// Decimal unless a 0x prefix or a hex letter says otherwise: "12" gives 12, "0x12" gives 18 and
// "1f" gives 31. A hexadecimal hash made only of decimal digits therefore needs the prefix. On
// false, `hash` is left as it was.
bool ParseHash(const std::string& text, uint32_t& hash) {
    std::string digits = text;
    int base = 10;
    // A bare "0x" is too short to count as a prefix, so its x fails the digit check below.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
        base = 16;
    }
    if (digits.empty()) {
        return false;
    }
    // Checking each character first refuses the signs and leading spaces strtoull would accept;
    // "-1" would otherwise be negated into a huge value. The cast is needed because isxdigit is
    // undefined for negative char values.
    for (char c : digits) {
        const auto byte = static_cast<unsigned char>(c);
        if (!std::isxdigit(byte)) {
            return false;
        }
        if (!std::isdigit(byte)) {
            base = 16;
        }
    }
    // strtoull reports overflow only through errno and never clears it. The range check then
    // accepts 4294967295 and refuses 4294967296.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(digits.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || value > UINT32_MAX) {
        return false;
    }
    hash = static_cast<uint32_t>(value);
    return true;
}

// Upper-casing works in place on a terminated string, hence the writable copy with its own
// terminator. The length is measured after upper-casing and leaves the terminator out of the hash.
uint32_t HashOfUpperCased(std::string name) {
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    morvane::platform::UpperCaseName(buffer.data());
    return morvane::HashMonitorName(buffer.data(), std::strlen(buffer.data()));
}

int ListMonitors() {
    int index = 0;
    morvane::platform::EnumerateMonitors([&index](morvane::platform::MonitorInfo& info) {
        // Counted before the information check, so a monitor the driver skips still takes a number
        // and the others keep their place in the walk.
        ++index;
        if (!info.infoAvailable) {
            std::printf("#%d  no information from the system (the driver skips it)\n", index);
            return true;
        }
        std::printf("#%d  '%s'  %s\n", index, info.deviceName, info.primary ? "primary" : "extended");
        // This overwrites the name in `info`, so the line with the original spelling has to be
        // printed before it.
        morvane::platform::UpperCaseName(info.deviceName);
        const uint32_t hash = morvane::HashMonitorName(info.deviceName, std::strlen(info.deviceName));
        std::printf("    upper-cased  %s\n", info.deviceName);
        std::printf("    monitorHash  0x%08" PRIX32 "  (%" PRIu32 ")\n", hash, hash);
        // Width and height are differences of the edges: left 1920 and right 3840 give a width of
        // 1920.
        std::printf("    rectangle    %" PRId32 ", %" PRId32 ", %" PRId32 " x %" PRId32 "  (left %" PRId32
                    ", top %" PRId32 ", right %" PRId32 ", bottom %" PRId32 ")\n",
                    info.left, info.top, info.right - info.left, info.bottom - info.top, info.left, info.top,
                    info.right, info.bottom);
        std::printf("    refresh      %" PRIu32 " Hz%s\n", info.refreshHz,
                    morvane::IsReportedRefreshRate(info.refreshHz) ? "" : " (not reported: the driver assumes 60 Hz)");
        return true;
    });
    if (index == 0) {
        std::printf(
            "no monitors found: no display system reachable (on Linux: DISPLAY unset, or no X server\n"
            "with RandR 1.5); the driver then uses 0, 0, 1920 x 1080 at 60 Hz\n");
    }
    return index;
}

// Asks the driver's own DisplayManager instead of comparing hashes here, so the answer follows the
// driver's selection rules. The hash must be set before the enumeration that looks for it. Each
// call uses a fresh manager, so one hash's result cannot carry over to the next.
void ShowSelection(uint32_t hash) {
    std::fflush(stdout);  // keeps the listing ahead of --log's lines on stderr
    morvane::DisplayManager manager;
    manager.SetMonitorHash(hash);
    manager.EnumerateMonitors();
    if (manager.Found()) {
        std::printf("\nmonitorHash 0x%08" PRIX32 " (%" PRIu32 ") selects %s: %d, %d, %d x %d at %.0f Hz\n", hash, hash,
                    manager.MonitorName().c_str(), manager.GetX(), manager.GetY(), manager.GetWidth(),
                    manager.GetHeight(), static_cast<double>(manager.GetRefreshRate()));
    } else {
        // The same getters are read when nothing matched; they then hold the driver's fallback
        // rectangle and rate.
        std::printf("\nmonitorHash 0x%08" PRIX32 " (%" PRIu32
                    ") selects no monitor: the driver uses %d, %d, %d x %d "
                    "at %.0f Hz\n",
                    hash, hash, manager.GetX(), manager.GetY(), manager.GetWidth(), manager.GetHeight(),
                    static_cast<double>(manager.GetRefreshRate()));
    }
    manager.Cleanup();
}

// Handles all options before listing, so a bad one throws before any monitor is printed. Lines for
// earlier --name options are already out by then: "--name A --hash zz" prints the hash of A and
// then fails.
int Run(const std::vector<std::string>& args) {
    const morvane::cli::ParsedArguments parsed =
        morvane::cli::ParseArguments(args, {{"--hash", "VALUE"}, {"--name", "NAME"}, {"--log", ""}});
    if (!parsed.operands.empty()) {
        throw morvane::cli::UsageError("unexpected '" + parsed.operands[0] +
                                       "'; it takes only --hash VALUE, --name NAME and --log");
    }
    std::vector<uint32_t> hashes;
    for (const morvane::cli::ParsedOption& option : parsed.options) {
        uint32_t hash = 0;
        if (option.name == "--hash" && !ParseHash(option.value, hash)) {
            throw morvane::cli::UsageError(
                "--hash must be a 32-bit hash (decimal, or hexadecimal with 0x or hex letters), got '" + option.value +
                "'");
        }
        if (option.name == "--name") {
            hash = HashOfUpperCased(option.value);
            std::printf("name '%s' hashes to 0x%08" PRIX32 " (%" PRIu32 ")\n", option.value.c_str(), hash, hash);
        }
        // --log reaches this point with `hash` still 0, which must not be queued as a hash to look
        // up.
        if (option.name != "--log") {
            hashes.push_back(hash);
        }
    }
    ListMonitors();
    // Static, so the pointer given to the log stays valid after Run returns. The sink is set after
    // the listing, which leaves the listing's own enumeration out of the log output.
    static StderrLog stderrLog;
    if (parsed.Has("--log")) {
        morvane::DriverLog::SetSink(&stderrLog);
    }
    for (uint32_t hash : hashes) {
        ShowSelection(hash);
    }
    // A hash that selects no monitor is still a successful run; only the printed text tells the
    // difference.
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Looked for before any parsing, so help wins wherever it stands, even as an option's value or
    // beside invalid arguments.
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        }
    }
    try {
        return Run(args);
    } catch (const morvane::cli::UsageError& refusal) {
        std::fprintf(stderr, "morvane-monitors: %s\n", refusal.what());
        return morvane::cli::kUsageError;
    }
}
