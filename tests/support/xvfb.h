/*
 * Starts a virtual X server for a test suite and gives it a known monitor layout. The suite's
 * set-up finds both tools on PATH, forks the server, reads the display number it reports through a
 * pipe, then runs xrandr against that display one step at a time. The outcome stays in static
 * members, which SetUp turns into a skip or a failure for each test. ScopedDisplay is separate: it
 * points this process at a display for one scope.
 */
#pragma once
// A private Xvfb with RandR monitors set up by xrandr, for the tests of the
// Linux monitor enumeration and of what the HMD makes of it. Linux only.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace morvane::testing_support {

// Empty PATH entries are skipped, and an empty result means not found. With "/a:/b" the first
// round tries /a and moves start to 3, the second tries /b and moves it to 6, past the size of 5,
// which ends the loop.
inline std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        // find gives npos for the last folder; min turns that into the end of the string.
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (end > start && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

// Sets DISPLAY (or removes it, for nullopt) for one scope.
class ScopedDisplay {
public:
    explicit ScopedDisplay(const std::optional<std::string>& display) {
        // Copied before the variable changes, because setenv and unsetenv may invalidate the
        // pointer getenv returned.
        if (const char* old = std::getenv("DISPLAY")) {
            previous = old;
        }
        if (display) {
            setenv("DISPLAY", display->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }
    ~ScopedDisplay() {
        if (previous) {
            setenv("DISPLAY", previous->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }
    ScopedDisplay(const ScopedDisplay&) = delete;
    ScopedDisplay& operator=(const ScopedDisplay&) = delete;

private:
    std::optional<std::string> previous;
};

// Meant for a forked child just before exec: the redirected descriptors survive exec, while the
// parent's own output is untouched.
inline void Silence() {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
}

// Runs a program with DISPLAY set; true when it exits with 0.
inline bool RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& display) {
    const pid_t child = fork();
    if (child == 0) {
        Silence();
        setenv("DISPLAY", display.c_str(), 1);
        // The pointers refer to the caller's strings, which live on in the child's copy of memory
        // until execv replaces it.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    int status = 0;
    // The check on child comes first: after a failed fork, waitpid(-1) would wait for any child,
    // the X server included.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One Xvfb for the suite: "screen" at 90 Hz and primary, and two monitors
// without outputs, HMD-A right of it and LEFT-B at x = -800.
class XvfbTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string xvfb = FindOnPath("Xvfb");
        const std::string xrandr = FindOnPath("xrandr");
        if (xvfb.empty() || xrandr.empty()) {
            skipReason = "Xvfb or xrandr is not on PATH (packages xvfb, x11-xserver-utils)";
            return;
        }
        int ready[2];
        if (pipe(ready) != 0) {
            failure = "pipe failed";
            return;
        }
        server = fork();
        if (server == 0) {
            // Gone with the test process, even when it crashes.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            Silence();
            close(ready[0]);
            const std::string fd = std::to_string(ready[1]);
            // -noreset: without it the server forgets the xrandr set-up when
            // the last client disconnects.
            execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "3200x1080x24", "-nolisten", "tcp",
                  "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        // With the parent's write end closed, a server that dies early ends the read at once
        // instead of using up the timeout.
        close(ready[1]);
        std::string number;
        pollfd wait{ready[0], POLLIN, 0};
        char c = 0;
        while (poll(&wait, 1, 10000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(ready[0]);
        if (server < 0 || number.empty()) {
            failure = "Xvfb did not report a display within 10 s";
            return;
        }
        display = ":" + number;
        // Order matters: a mode must exist before it is added to the output, and be added before
        // it is selected. The rate follows from 269.69 MHz / (2624 × 1142) ≈ 90 Hz. HMD-A spans x
        // = 1920 to 3200, the right edge of the screen.
        const std::vector<std::vector<std::string>> setUp = {
            {"--newmode", "1920x1080_90", "269.69", "1920", "2064", "2272", "2624", "1080", "1083", "1088", "1142",
             "-hsync", "+vsync"},
            {"--addmode", "screen", "1920x1080_90"},
            {"--output", "screen", "--mode", "1920x1080_90", "--primary"},
            {"--setmonitor", "HMD-A", "1280/120x720/68+1920+0", "none"},
            {"--setmonitor", "LEFT-B", "800/100x600/75+-800+0", "none"},
        };
        for (const auto& args : setUp) {
            if (!RunProgram(xrandr, args, display)) {
                failure = "xrandr " + args[0] + " " + args[1] + " failed on " + display;
                return;
            }
        }
    }

    // Waiting after the signal reaps the server, so no zombie is left. A skipped suite still has
    // -1 here and signals nothing.
    static void TearDownTestSuite() {
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
            server = -1;
        }
    }

    void SetUp() override {
        if (!skipReason.empty()) {
            GTEST_SKIP() << skipReason;
        }
        ASSERT_TRUE(failure.empty()) << failure;
    }

    static inline pid_t server = -1;
    static inline std::string display;
    static inline std::string skipReason;
    static inline std::string failure;
};

}  // namespace morvane::testing_support
