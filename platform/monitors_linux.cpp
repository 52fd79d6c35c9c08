// X11 RandR monitors of the display named by DISPLAY. libX11 and libXrandr are
// loaded at run time, so the driver loads, and falls back to its defaults, on a
// machine without them or without an X server. Their headers give types only.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/monitors.h"

namespace morvane::platform {
namespace {

class Library {
public:
    explicit Library(const char* soname) : handle(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    template <typename Function>
    bool Bind(Function*& function, const char* symbol) const {
        function = handle != nullptr ? reinterpret_cast<Function*>(dlsym(handle, symbol)) : nullptr;
        return function != nullptr;
    }

private:
    void* handle;
};

// decltype names the functions' types without referring to their definitions.
struct XFunctions {
    decltype(&XOpenDisplay) openDisplay = nullptr;
    decltype(&XCloseDisplay) closeDisplay = nullptr;
    decltype(&XDefaultRootWindow) defaultRootWindow = nullptr;
    decltype(&XGetAtomName) getAtomName = nullptr;
    decltype(&XFree) free = nullptr;
    decltype(&XSetErrorHandler) setErrorHandler = nullptr;
    decltype(&XSetIOErrorHandler) setIOErrorHandler = nullptr;
    decltype(&XSetIOErrorExitHandler) setIOErrorExitHandler = nullptr;  // libX11 1.7 and later
    decltype(&XRRQueryExtension) queryExtension = nullptr;
    decltype(&XRRQueryVersion) queryVersion = nullptr;
    decltype(&XRRGetMonitors) getMonitors = nullptr;
    decltype(&XRRFreeMonitors) freeMonitors = nullptr;
    decltype(&XRRGetScreenResourcesCurrent) getScreenResources = nullptr;
    decltype(&XRRFreeScreenResources) freeScreenResources = nullptr;
    decltype(&XRRGetOutputInfo) getOutputInfo = nullptr;
    decltype(&XRRFreeOutputInfo) freeOutputInfo = nullptr;
    decltype(&XRRGetCrtcInfo) getCrtcInfo = nullptr;
    decltype(&XRRFreeCrtcInfo) freeCrtcInfo = nullptr;

    bool Bind(const Library& x11, const Library& xrandr) {
        x11.Bind(setIOErrorExitHandler, "XSetIOErrorExitHandler");
        return x11.Bind(openDisplay, "XOpenDisplay") && x11.Bind(closeDisplay, "XCloseDisplay") &&
               x11.Bind(defaultRootWindow, "XDefaultRootWindow") && x11.Bind(getAtomName, "XGetAtomName") &&
               x11.Bind(free, "XFree") && x11.Bind(setErrorHandler, "XSetErrorHandler") &&
               x11.Bind(setIOErrorHandler, "XSetIOErrorHandler") && xrandr.Bind(queryExtension, "XRRQueryExtension") &&
               xrandr.Bind(queryVersion, "XRRQueryVersion") && xrandr.Bind(getMonitors, "XRRGetMonitors") &&
               xrandr.Bind(freeMonitors, "XRRFreeMonitors") &&
               xrandr.Bind(getScreenResources, "XRRGetScreenResourcesCurrent") &&
               xrandr.Bind(freeScreenResources, "XRRFreeScreenResources") &&
               xrandr.Bind(getOutputInfo, "XRRGetOutputInfo") && xrandr.Bind(freeOutputInfo, "XRRFreeOutputInfo") &&
               xrandr.Bind(getCrtcInfo, "XRRGetCrtcInfo") && xrandr.Bind(freeCrtcInfo, "XRRFreeCrtcInfo");
    }
};

// Xlib's default handlers end the process. Ours ignores the error: a failed
// request then returns null or zero, which the code below treats as missing data.
int IgnoreError(Display*, XErrorEvent*) { return 0; }
// A lost connection (the server quits mid-walk) calls the I/O error handler,
// whose default prints and exits, and then the display's exit handler, whose
// default exits. With both replaced every later request on the display fails
// at once and the walk ends with what it has. Older libX11 has no exit
// handler; there nothing keeps the process alive.
int IgnoreConnectionLoss(Display*) { return 0; }
void StayAlive(Display*, void*) {}

// The monitor's name buffer, cut to fit and zero-terminated.
void CopyName(char (&out)[kMonitorNameSize], const char* name, std::size_t length) {
    length = std::min(strnlen(name, length), kMonitorNameSize - 1);
    std::memcpy(out, name, length);
    out[length] = '\0';
}

uint32_t ModeRefreshHz(const XRRModeInfo& mode) {
    if (mode.dotClock == 0 || mode.hTotal == 0 || mode.vTotal == 0) {
        return 0;
    }
    double rate = static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * mode.vTotal);
    if ((mode.modeFlags & RR_Interlace) != 0) {
        rate *= 2.0;
    }
    if ((mode.modeFlags & RR_DoubleScan) != 0) {
        rate /= 2.0;
    }
    return static_cast<uint32_t>(std::lround(std::min(rate, 1e6)));
}

class Session {
public:
    Session(const XFunctions& functions, Display* connection) : x(functions), display(connection) {}

    // Output name and refresh rate of the monitor's first output, when it has one.
    bool ReadOutput(RROutput output, MonitorInfo& info) {
        if (resources == nullptr) {
            resources = x.getScreenResources(display, x.defaultRootWindow(display));
            if (resources == nullptr) {
                return false;
            }
        }
        XRROutputInfo* outputInfo = x.getOutputInfo(display, resources, output);
        if (outputInfo == nullptr) {
            return false;
        }
        const bool named = outputInfo->name != nullptr && outputInfo->nameLen > 0;
        if (named) {
            CopyName(info.deviceName, outputInfo->name, static_cast<std::size_t>(outputInfo->nameLen));
        }
        if (outputInfo->crtc != None) {
            info.refreshHz = CrtcRefreshHz(outputInfo->crtc);
        }
        x.freeOutputInfo(outputInfo);
        return named;
    }

    ~Session() {
        if (resources != nullptr) {
            x.freeScreenResources(resources);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

private:
    uint32_t CrtcRefreshHz(RRCrtc crtc) {
        XRRCrtcInfo* crtcInfo = x.getCrtcInfo(display, resources, crtc);
        if (crtcInfo == nullptr) {
            return 0;
        }
        uint32_t hz = 0;
        for (int i = 0; i < resources->nmode; ++i) {
            if (resources->modes[i].id == crtcInfo->mode) {
                hz = ModeRefreshHz(resources->modes[i]);
                break;
            }
        }
        x.freeCrtcInfo(crtcInfo);
        return hz;
    }

    const XFunctions& x;
    Display* display;
    XRRScreenResources* resources = nullptr;
};

std::vector<MonitorInfo> ReadMonitors(const XFunctions& x, Display* display) {
    std::vector<MonitorInfo> result;
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // Monitors arrived with RandR 1.5.
    if (!x.queryExtension(display, &eventBase, &errorBase) || !x.queryVersion(display, &major, &minor) || major < 1 ||
        (major == 1 && minor < 5)) {
        return result;
    }
    int count = 0;
    XRRMonitorInfo* monitors = x.getMonitors(display, x.defaultRootWindow(display), True, &count);
    if (monitors == nullptr) {
        return result;
    }
    Session session(x, display);
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& monitor = monitors[i];
        MonitorInfo info;
        info.left = monitor.x;
        info.top = monitor.y;
        info.right = monitor.x + monitor.width;
        info.bottom = monitor.y + monitor.height;
        info.primary = monitor.primary != 0;
        bool named = monitor.noutput > 0 && monitor.outputs != nullptr && session.ReadOutput(monitor.outputs[0], info);
        if (!named) {
            if (char* atomName = x.getAtomName(display, monitor.name)) {
                CopyName(info.deviceName, atomName, kMonitorNameSize);
                x.free(atomName);
                named = true;
            }
        }
        info.infoAvailable = named;
        result.push_back(info);
    }
    x.freeMonitors(monitors);
    return result;
}

std::vector<MonitorInfo> QueryMonitors() {
    const Library x11("libX11.so.6");
    const Library xrandr("libXrandr.so.2");
    XFunctions x;
    if (!x.Bind(x11, xrandr)) {
        return {};
    }
    Display* display = x.openDisplay(nullptr);
    if (display == nullptr) {
        return {};
    }
    const bool survivesConnectionLoss = x.setIOErrorExitHandler != nullptr;
    XIOErrorHandler previousIOHandler = nullptr;
    if (survivesConnectionLoss) {
        x.setIOErrorExitHandler(display, StayAlive, nullptr);
        previousIOHandler = x.setIOErrorHandler(IgnoreConnectionLoss);
    }
    const XErrorHandler previousHandler = x.setErrorHandler(IgnoreError);
    std::vector<MonitorInfo> monitors = ReadMonitors(x, display);
    // Closing flushes the connection; its errors still go to our handlers.
    x.closeDisplay(display);
    x.setErrorHandler(previousHandler);
    if (survivesConnectionLoss) {
        x.setIOErrorHandler(previousIOHandler);
    }
    return monitors;
}

}  // namespace

void EnumerateMonitors(const MonitorVisitor& visit) {
    // Every X resource is released before the first visit.
    for (MonitorInfo& monitor : QueryMonitors()) {
        if (!visit(monitor)) {
            return;
        }
    }
}

}  // namespace morvane::platform
