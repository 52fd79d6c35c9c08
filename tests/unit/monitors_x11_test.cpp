// The Linux monitor enumeration against a real X server (Xvfb with RandR
// monitors set up by xrandr), and its silence without one.
#ifndef _WIN32

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "display/display_manager.h"
#include "display/monitor_hash.h"
#include "platform/monitors.h"

// Last: Xlib defines macros such as None that clash with other headers.
#include <X11/Xlib.h>

namespace morvane {
namespace {

// Returns the first executable match in PATH order, or an empty string when there is none. For
// "/usr/bin:/bin" (13 characters) the colon at 8 ends the first folder. The second starts at 9 and
// ends at 13, and start = 14 then ends the loop.
std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        // The last folder has no colon after it, so find gives npos and min cuts that down to the
        // length.
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + program;
        // An empty entry is skipped; it would otherwise turn into "/" plus the program name.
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
        // The value is copied into a string before setenv runs, since changing the variable can
        // invalidate the pointer getenv gave.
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
    // A copy would restore DISPLAY a second time, at the end of its own scope.
    ScopedDisplay(const ScopedDisplay&) = delete;
    ScopedDisplay& operator=(const ScopedDisplay&) = delete;

private:
    // Empty when DISPLAY was not set at all, which the destructor must tell apart from a variable
    // set to an empty string.
    std::optional<std::string> previous;
};

// Called only in forked children, before exec, so the test's own output is unaffected. If
// /dev/null can't be opened, the child keeps the inherited streams.
void Silence() {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
}

// Runs a program with DISPLAY set; true when it exits with 0.
bool RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& display) {
    const pid_t child = fork();
    if (child == 0) {
        Silence();
        // Changes the child's environment only; the test process keeps its own DISPLAY.
        setenv("DISPLAY", display.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit runs no exit handlers and flushes no stdio buffers
        // copied from the test process, and the 127 makes the parent return false.
        _exit(127);
    }
    int status = 0;
    // child > 0 must come first: after a failed fork, waitpid(-1) would wait for any child, the
    // suite's Xvfb included.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The count includes "." and ".." and the descriptor opendir itself holds. These are the same in
// each call, so only the comparison of two counts means anything.
int OpenDescriptors() {
    int count = 0;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (readdir(fds) != nullptr) {
            ++count;
        }
        closedir(fds);
    }
    return count;
}

// Stores a copy of each visited monitor, so the result can be used after the walk. The callback
// returns true each time, and the tests below rely on that to get all three monitors.
std::vector<platform::MonitorInfo> Enumerate() {
    std::vector<platform::MonitorInfo> monitors;
    platform::EnumerateMonitors([&monitors](platform::MonitorInfo& info) {
        monitors.push_back(info);
        return true;
    });
    return monitors;
}

// Does no upper-casing itself: the caller passes "SCREEN" for the monitor named "screen".
uint32_t Hash(const char* upperName) { return HashMonitorName(upperName, std::strlen(upperName)); }

// One Xvfb for the suite: "screen" at 90 Hz and primary, and two monitors
// without outputs, HMD-A right of it and LEFT-B at x = -800.
class XvfbMonitorsTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test and only records problems: missing tools in
    // skipReason, anything later in failure. SetUp then reports them for each test.
    static void SetUpTestSuite() {
        const std::string xvfb = FindOnPath("Xvfb");
        const std::string xrandr = FindOnPath("xrandr");
        if (xvfb.empty() || xrandr.empty()) {
            skipReason = "Xvfb or xrandr is not on PATH (packages xvfb, x11-xserver-utils)";
            return;
        }
        // Xvfb writes its chosen display number and a newline to ready[1], and the parent reads
        // them from ready[0]. That way no display number has to be guessed, and the number's
        // arrival shows the server is ready.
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
        // With the parent's copy of the write end closed, a server that dies early gives end of
        // file at once. Left open, it would make the poll below run into its timeout.
        close(ready[1]);
        std::string number;
        pollfd wait{ready[0], POLLIN, 0};
        char c = 0;
        // Reads byte by byte up to the newline: '9', '9', '\n' gives "99", and display becomes
        // ":99". The 10000 ms limit applies to each byte, and end of file makes read return 0 and
        // ends the loop.
        while (poll(&wait, 1, 10000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(ready[0]);
        if (server < 0 || number.empty()) {
            failure = "Xvfb did not report a display within 10 s";
            return;
        }
        display = ":" + number;
        // The order matters: a mode must exist before it is added to an output, and be added
        // before it is selected. The rate follows from the mode line: 269.69 MHz / (2624 × 1142)
        // is about 89.998 Hz, which the tests expect as 90.
        const std::vector<std::vector<std::string>> setUp = {
            {"--newmode", "1920x1080_90", "269.69", "1920", "2064", "2272", "2624", "1080", "1083", "1088", "1142",
             "-hsync", "+vsync"},
            {"--addmode", "screen", "1920x1080_90"},
            {"--output", "screen", "--mode", "1920x1080_90", "--primary"},
            {"--setmonitor", "HMD-A", "1280/120x720/68+1920+0", "none"},
            {"--setmonitor", "LEFT-B", "800/100x600/75+-800+0", "none"},
        };
        // Stops at the first failure, as later steps build on earlier ones. The message uses
        // args[0] and args[1], so a step needs at least two arguments.
        for (const auto& args : setUp) {
            if (!RunProgram(xrandr, args, display)) {
                failure = "xrandr " + args[0] + " " + args[1] + " failed on " + display;
                return;
            }
        }
    }

    static void TearDownTestSuite() {
        // Nothing was started when the value is still -1, and kill(-1) would signal every process
        // the user may signal. waitpid then reaps the server so that no zombie is left.
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
            server = -1;
        }
    }

    // A skip or a failed assertion here keeps the test body from running, so the bodies can count
    // on a server that is fully set up.
    void SetUp() override {
        if (!skipReason.empty()) {
            GTEST_SKIP() << skipReason;
        }
        ASSERT_TRUE(failure.empty()) << failure;
    }

    // Static because the suite's set-up and tear-down are static functions and all tests share the
    // one server.
    static pid_t server;
    static std::string display;
    static std::string skipReason;
    static std::string failure;
};

pid_t XvfbMonitorsTest::server = -1;
std::string XvfbMonitorsTest::display;
std::string XvfbMonitorsTest::skipReason;
std::string XvfbMonitorsTest::failure;

TEST_F(XvfbMonitorsTest, ReportsNamesRectanglesPrimaryAndRefreshRates) {
    ScopedDisplay scoped(display);
    const std::vector<platform::MonitorInfo> monitors = Enumerate();
    // right and bottom are the origin plus the size given to xrandr: HMD-A ends at 1920 + 1280 =
    // 3200, LEFT-B at -800 + 800 = 0.
    struct Expected {
        const char* name;
        int32_t left, top, right, bottom;
        bool primary;
        uint32_t refreshHz;
    };
    // "screen" is backed by an output whose mode has a dot clock; monitors
    // made with `none` have no output and so no rate.
    const Expected expected[] = {
        {"screen", 0, 0, 1920, 1080, true, 90},
        {"HMD-A", 1920, 0, 3200, 720, false, 0},
        {"LEFT-B", -800, 0, 0, 600, false, 0},
    };
    // Must be fatal, since the loop below indexes expected by the position in monitors. The order
    // of the monitors is thus checked too.
    ASSERT_EQ(monitors.size(), std::size(expected));
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        const platform::MonitorInfo& m = monitors[i];
        EXPECT_TRUE(m.infoAvailable);
        EXPECT_STREQ(m.deviceName, expected[i].name);
        EXPECT_EQ(m.left, expected[i].left);
        EXPECT_EQ(m.top, expected[i].top);
        EXPECT_EQ(m.right, expected[i].right);
        EXPECT_EQ(m.bottom, expected[i].bottom);
        EXPECT_EQ(m.primary, expected[i].primary);
        EXPECT_EQ(m.refreshHz, expected[i].refreshHz);
    }
}

// The connection is closed and the process's X error handlers are the ones it
// had before: the runtime's own X code, if any, must not notice the walk.
TEST_F(XvfbMonitorsTest, LeavesNoConnectionAndRestoresTheErrorHandlers) {
    // Held open until the end, so libX11 can't be unloaded during the walk and lose the handlers
    // set here. The decltype uses of the Xlib functions are not evaluated and need no linking
    // against the library.
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(x11, nullptr);
    auto setErrorHandler = reinterpret_cast<decltype(&XSetErrorHandler)>(dlsym(x11, "XSetErrorHandler"));
    auto setIOErrorHandler = reinterpret_cast<decltype(&XSetIOErrorHandler)>(dlsym(x11, "XSetIOErrorHandler"));
    ASSERT_NE(setErrorHandler, nullptr);
    ASSERT_NE(setIOErrorHandler, nullptr);
    // Lambdas without captures convert to plain function pointers, and their addresses serve as
    // marks to recognise afterwards.
    const XErrorHandler sentinel = [](Display*, XErrorEvent*) { return 7; };
    const XIOErrorHandler ioSentinel = [](Display*) { return 7; };
    const XErrorHandler original = setErrorHandler(sentinel);
    const XIOErrorHandler ioOriginal = setIOErrorHandler(ioSentinel);

    ScopedDisplay scoped(display);
    const int before = OpenDescriptors();
    EXPECT_EQ(Enumerate().size(), 3u);
    EXPECT_EQ(OpenDescriptors(), before);

    // The setter returns the handler it replaces, so one call both checks that the sentinel was
    // still in place and puts the original back.
    EXPECT_EQ(setErrorHandler(original), sentinel);
    EXPECT_EQ(setIOErrorHandler(ioOriginal), ioSentinel);
    dlclose(x11);
}

TEST_F(XvfbMonitorsTest, DisplayManagerSelectsTheMonitorOfTheHash) {
    struct Case {
        const char* upperName;
        int32_t x, y, width, height;
        float refreshRate;
    };
    for (const Case& c : {Case{"SCREEN", 0, 0, 1920, 1080, 90.0f}, Case{"LEFT-B", -800, 0, 800, 600, 0.0f},
                          Case{"HMD-A", 1920, 0, 1280, 720, 0.0f}}) {
        SCOPED_TRACE(c.upperName);
        ScopedDisplay scoped(display);
        DisplayManager manager;
        // The hash has to be set before the walk, which selects by it.
        manager.SetMonitorHash(Hash(c.upperName));
        manager.EnumerateMonitors();
        EXPECT_TRUE(manager.Found());
        EXPECT_EQ(manager.MonitorName(), c.upperName);
        EXPECT_EQ(manager.GetX(), c.x);
        EXPECT_EQ(manager.GetY(), c.y);
        EXPECT_EQ(manager.GetWidth(), c.width);
        EXPECT_EQ(manager.GetHeight(), c.height);
        EXPECT_EQ(manager.GetRefreshRate(), c.refreshRate);
    }
}

// No X server is never an error: nothing is visited and the defaults stay.
TEST(MonitorsWithoutDisplayTest, YieldNothingAndKeepTheDefaults) {
    // Looks downwards from 4095 for a display number without a socket file, so that a server
    // running on the machine isn't reached by chance. If all 95 numbers tried are taken, ":4095"
    // stays.
    std::string missing = ":4095";
    for (int n = 4095; n > 4000; --n) {
        // The struct keyword is needed because the function stat has the same name.
        struct stat status {};
        if (stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &status) != 0) {
            missing = ":" + std::to_string(n);
            break;
        }
    }
    for (const std::optional<std::string>& display : {std::optional<std::string>{}, std::optional(missing)}) {
        SCOPED_TRACE(display.value_or("DISPLAY unset"));
        ScopedDisplay scoped(display);
        EXPECT_TRUE(Enumerate().empty());
        DisplayManager manager;
        // The hash of a monitor the Xvfb suite does have, so an accidental connection to such a
        // server would show up as a found monitor.
        manager.SetMonitorHash(Hash("SCREEN"));
        manager.EnumerateMonitors();
        EXPECT_FALSE(manager.Found());
        EXPECT_EQ(manager.GetX(), 0);
        EXPECT_EQ(manager.GetY(), 0);
        EXPECT_EQ(manager.GetWidth(), 1920);
        EXPECT_EQ(manager.GetHeight(), 1080);
        EXPECT_EQ(manager.GetRefreshRate(), 60.0f);
    }
}

}  // namespace
}  // namespace morvane

#endif
