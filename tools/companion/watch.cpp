/*
 * Samples the block at short intervals and, far less often, draws its contents as text. WatchBlock
 * gives each whole read to WatchState::Sample, which keeps the trigger clicks and the times at
 * which the HMD record changed. When a frame is due it fills a WatchHeader, and RenderWatchFrame
 * makes text of the header, the state and the last whole read. Because sampling and drawing are
 * separate, changes between two frames are still counted.
 */
#include "tools/companion/watch.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <thread>

#include "controller/input_map.h"
#include "tools/companion/interrupt.h"

namespace morvane::companion {
namespace {

constexpr double kDegrees = 180.0 / 3.14159265358979323846;
// The sleep between samples, so the real rate stays below 4000 a second, and changes that come
// faster are not told apart.
constexpr auto kSamplePeriod = std::chrono::microseconds(250);
constexpr auto kTerminalFrame = std::chrono::milliseconds(50);
// Slower than on a terminal because these frames are added to the output one after another, not
// drawn over each other.
constexpr auto kPlainFrame = std::chrono::seconds(1);
constexpr auto kNameCheck = std::chrono::milliseconds(100);

const char* const kBold = "\x1b[1m";
const char* const kPlain = "\x1b[0m";
// Clears from the cursor to the end of the line.
const char* const kClearLine = "\x1b[K";

// printf into a std::string.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void Append(std::string& text, const char* format, ...) {
    // Room for 255 characters and the terminator. vsnprintf cuts what is longer, the newline at
    // its end included, so the text of one call has to stay below that.
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    text += buffer;
}

// `value` of `low` to `high` as a bar of `width` cells; a two-sided range
// fills from its middle. Non-finite values draw an empty bar.
std::string Bar(double value, double low, double high, int width) {
    std::string bar(static_cast<std::size_t>(width), '.');
    // std::clamp does not remove a NaN, and lround has no defined result for one.
    if (!std::isfinite(value)) {
        return "[" + bar + "]";
    }
    const double clamped = std::clamp(value, low, high);
    // Gives a boundary between cells, from 0 to `width`. In a bar of 20 cells from -1 to 1, 0.0
    // gives 10 and 0.5 gives 15: cells 10 to 14 are filled, and cell 10 then becomes the middle
    // mark.
    const auto cell = [&](double v) {
        return std::clamp(static_cast<int>(std::lround((v - low) / (high - low) * width)), 0, width);
    };
    const int zero = low < 0.0 ? cell(0.0) : 0;
    const int end = cell(clamped);
    for (int i = std::min(zero, end); i < std::max(zero, end); ++i) {
        bar[static_cast<std::size_t>(i)] = '#';
    }
    if (low < 0.0 && zero < width) {
        // Drawn after the fill, which would otherwise cover the middle when the value is positive.
        bar[static_cast<std::size_t>(zero)] = '|';
    }
    return "[" + bar + "]";
}

// Euler is matched as an exact value and before the quaternion bit is tested. Other modes with
// that bit set count as quaternions, whatever else they contain.
std::string ModeName(uint32_t mode) {
    if (mode == kModeEuler) {
        return "Euler angles";
    }
    if ((mode & kModeQuaternionBit) != 0) {
        return "quaternion";
    }
    return "no orientation";
}

// The lines every record shares: mode, orientation as written and as angles,
// position.
void AppendHead(std::string& text, const char* label, const HmdTrackingData& head, const std::string& bold,
                const std::string& plain) {
    Append(text, "%s%-6s%s mode %u (%s)\n", bold.c_str(), label, plain.c_str(), head.mode, ModeName(head.mode).c_str());
    if (head.mode == kModeEuler) {
        Append(text, "       written   yaw %9.3f  pitch %9.3f  roll %9.3f  degrees\n", head.euler.yaw, head.euler.pitch,
               head.euler.roll);
    } else {
        // The rotation is printed even when the mode selects no orientation, marked as not used,
        // so that what was written can still be seen.
        const vr::HmdQuaternion_t q = ToHmdQuaternion(head.rotation);
        Append(text, "       written   w %8.5f  x %8.5f  y %8.5f  z %8.5f%s\n", q.w, q.x, q.y, q.z,
               (head.mode & kModeQuaternionBit) != 0 ? "" : "  (not used)");
        if ((head.mode & kModeQuaternionBit) != 0) {
            // Converted only for a quaternion that is in use; the angles can then be compared with
            // those of a record in Euler mode.
            const EulerAngles angles = BlockAnglesOf(q);
            Append(text, "       angles    yaw %9.3f  pitch %9.3f  roll %9.3f  degrees\n", angles.yaw, angles.pitch,
                   angles.roll);
        }
    }
    Append(text, "       position  x %8.4f  y %8.4f  z %8.4f  m\n", head.position[0], head.position[1],
           head.position[2]);
}

// `clicked` comes from the caller, because a click depends on the sample before as well, which a
// single record does not hold.
void AppendController(std::string& text, const char* label, const ControllerTrackingData& record, bool clicked,
                      const std::string& bold, const std::string& plain) {
    AppendHead(text, label, record.head, bold, plain);
    struct Named {
        uint64_t bit;
        const char* name;
    };
    static constexpr Named kNames[] = {
        {0x1, "system"}, {0x2, "menu"}, {0x4, "grip"}, {0x80, "A"}, {0x8000, "trackpad-touch"},
    };
    std::string pressed;
    // Starts with all the bits and loses each one that has a name; the rest is shown in hex.
    // Buttons 0x104 print as "grip  (bits 0x100 not interpreted)".
    uint64_t other = record.buttons;
    for (const Named& named : kNames) {
        if ((record.buttons & named.bit) != 0) {
            pressed += pressed.empty() ? "" : " ";
            pressed += named.name;
        }
        other &= ~named.bit;
    }
    // Means no named bit: "none" can still be followed by uninterpreted ones.
    if (pressed.empty()) {
        pressed = "none";
    }
    if (other != 0) {
        char extra[48];
        std::snprintf(extra, sizeof extra, "  (bits 0x%llx not interpreted)", static_cast<unsigned long long>(other));
        pressed += extra;
    }
    Append(text, "       buttons   %s\n", pressed.c_str());
    const double x = record.axes[0];
    const double y = record.axes[1];
    const double trigger = record.axes[2];
    Append(text, "       trackpad  x %s %7.3f   y %s %7.3f\n", Bar(x, -1.0, 1.0, 20).c_str(), x,
           Bar(y, -1.0, 1.0, 20).c_str(), y);
    Append(text, "       trigger     %s %7.3f   click %s   haptic %.3f%s\n", Bar(trigger, 0.0, 1.0, 20).c_str(),
           trigger, clicked ? "on " : "off", static_cast<double>(record.hapticAmplitude),
           record.hapticAmplitude != 0.0f ? " (vibrating)" : "");
}

}  // namespace

// Divides by the length first, so a scaled quaternion gives the same angles. One of zero or
// non-finite length has no direction and yields NaN, which the frame prints as such instead of as
// a plausible angle.
EulerAngles BlockAnglesOf(const vr::HmdQuaternion_t& rotation) {
    const double norm = std::sqrt(rotation.w * rotation.w + rotation.x * rotation.x + rotation.y * rotation.y +
                                  rotation.z * rotation.z);
    // The negated comparison is also true for NaN, which `norm <= 0.0` would let through.
    if (!(norm > 0.0) || !std::isfinite(norm)) {
        const double nan = std::nan("");
        return {0.0, nan, nan, nan};
    }
    const double w = rotation.w / norm;
    const double x = rotation.x / norm;
    const double y = rotation.y / norm;
    const double z = rotation.z / norm;
    // The driver builds qY(yaw) qX(pitch) qZ(roll) with the block's yaw
    // negated: read the angles back off the matrix of that product.
    const double r02 = 2.0 * (x * z + w * y);
    const double r22 = 1.0 - 2.0 * (x * x + y * y);
    const double r12 = 2.0 * (y * z - w * x);
    const double r10 = 2.0 * (x * y + w * z);
    const double r11 = 1.0 - 2.0 * (x * x + z * z);
    // A quarter turn about y, w = y = 0.7071, gives r02 = 1 and r22 = 0: atan2 returns 90 degrees
    // and the negation makes it a yaw of -90, with pitch and roll 0. The clamp is for pitches near
    // 90 degrees, where rounding can push the sine just past 1 and asin would return NaN.
    return {0.0, -std::atan2(r02, r22) * kDegrees, std::asin(std::clamp(-r12, -1.0, 1.0)) * kDegrees,
            std::atan2(r10, r11) * kDegrees};
}

// Counts a change when the bytes of the HMD record differ from the sample before. The first sample
// only sets the baseline, rewriting equal bytes does not count, and several writes between two
// samples count as one. Calls must come in time order, since HmdChangesPerSecond expects the
// oldest change in front.
void WatchState::Sample(const ProviderData& snapshot, Clock::time_point now) {
    if (sampled && std::memcmp(&lastHmd, &snapshot.hmd, sizeof lastHmd) != 0) {
        changes.push_back(now);
    }
    std::memcpy(&lastHmd, &snapshot.hmd, sizeof lastHmd);
    sampled = true;
    // The former click state goes in again, so samples must not be fed twice or out of order.
    leftClicked = TriggerClicked(leftClicked, snapshot.left.axes[2]);
    rightClicked = TriggerClicked(rightClicked, snapshot.right.axes[2]);
}

// Drops changes one second old or older and counts the rest. Sample only adds to the queue, so
// without regular calls here it would keep growing.
int WatchState::HmdChangesPerSecond(Clock::time_point now) {
    while (!changes.empty() && changes.front() <= now - std::chrono::seconds(1)) {
        changes.pop_front();
    }
    return static_cast<int>(changes.size());
}

std::string RenderWatchFrame(const ProviderData& b, const WatchState& state, const WatchHeader& header, bool ansi) {
    // Without ANSI the codes are empty strings, so both kinds of output go through the same
    // formats.
    const std::string bold = ansi ? kBold : "";
    const std::string plain = ansi ? kPlain : "";
    std::string text;
    if (header.seconds >= 1.0) {
        Append(text, "%smorvane-companion watch%s  %s  %.1f s   HMD record changes: %d/s (sampled %.0f/s)\n",
               bold.c_str(), plain.c_str(), header.blockName.c_str(), header.seconds, header.hmdChanges,
               header.sampleHz);
    } else {
        // Less than a second of samples: a count, not yet a rate.
        Append(text, "%smorvane-companion watch%s  %s  %.1f s   HMD record changes: %d so far\n", bold.c_str(),
               plain.c_str(), header.blockName.c_str(), header.seconds, header.hmdChanges);
    }
    if (header.blockShort) {
        Append(text, "%sblock shorter than %d bytes: waiting%s (its last whole contents below)\n", bold.c_str(),
               kProviderBlockSize, plain.c_str());
    }

    Append(text, "%sstatus%s 0x%08x%s   devices 0x%08x:%s%s%s\n", bold.c_str(), plain.c_str(), b.statusFlags,
           (b.statusFlags & kStatusExitRequested) != 0 ? " exit requested" : "", b.deviceFlags,
           (b.deviceFlags & kDeviceLeftController) != 0 ? " left" : "",
           (b.deviceFlags & kDeviceRightController) != 0 ? " right" : "",
           (b.deviceFlags & (kDeviceLeftController | kDeviceRightController)) == 0 ? " no controllers" : "");

    AppendHead(text, "HMD", b.hmd, bold, plain);
    Append(text, "       ipd %.4f m   rotation smoothing %.3f\n", static_cast<double>(b.ipd),
           static_cast<double>(b.rotationSmoothing));
    AppendController(text, "left", b.left, state.LeftClicked(), bold, plain);
    AppendController(text, "right", b.right, state.RightClicked(), bold, plain);

    Append(text, "%sdisplay%s monitor hash 0x%08x   vsync to photons %.4f s   projection x %.4f  y %.4f\n",
           bold.c_str(), plain.c_str(), b.monitorHash, static_cast<double>(b.secondsFromVsyncToPhotons),
           static_cast<double>(b.projectionX), static_cast<double>(b.projectionY));
    Append(text, "%slens%s    scale %g  zoom %g  K %g %g %g %g  centre offset %g %g\n", bold.c_str(), plain.c_str(),
           static_cast<double>(b.distortionScale), static_cast<double>(b.distortionZoom),
           static_cast<double>(b.distortionK0), static_cast<double>(b.distortionK1),
           static_cast<double>(b.distortionK2), static_cast<double>(b.distortionK3),
           static_cast<double>(b.lensCenterOffsetX), static_cast<double>(b.lensCenterOffsetY));
    Append(text, "        red %g %g  blue %g %g  aspect %g  vertical stretch %s\n", static_cast<double>(b.chromaRed0),
           static_cast<double>(b.chromaRed1), static_cast<double>(b.chromaBlue0), static_cast<double>(b.chromaBlue1),
           static_cast<double>(b.distortionAspect), b.stretchVertical != 0 ? "on" : "off");

    if (ansi) {
        // Puts the clearing code before each newline, because a frame is drawn over the last one
        // and a shorter line would leave the end of the old one visible. Text after the last
        // newline would be lost, so the frame has to end with one.
        std::string cleared;
        std::size_t start = 0;
        for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            cleared.append(text, start, end - start).append(kClearLine).append("\n");
            start = end + 1;
        }
        return cleared;
    }
    return text;
}

// Runs until an interrupt, or with `once` until the first frame, which is due after one second.
int WatchBlock(Block& block, bool once, bool terminal, std::ostream& out) {
    using Clock = WatchState::Clock;
    // Without this, Ctrl-C would end the process before the cursor is shown again below.
    CatchInterrupt();
    WatchState state;
    const Clock::time_point start = Clock::now();
    const auto framePeriod = terminal ? std::chrono::duration_cast<Clock::duration>(kTerminalFrame)
                                      : std::chrono::duration_cast<Clock::duration>(kPlainFrame);
    // --once samples for a second so that the write rate means something.
    Clock::time_point nextFrame = once ? start + std::chrono::seconds(1) : start;
    long samples = 0;
    if (terminal && !once) {
        out << "\x1b[?25l\x1b[2J";  // hide the cursor, clear the screen
    }
    // The last whole read of the block: each is one copy, however the
    // companion writes meanwhile.
    ProviderData last{};
    // A buffer of its own, so `last` keeps whole contents whatever a failed read leaves here. The
    // frame still shows them under its notice.
    ProviderData fresh;
    bool blockShort = false;
    for (;;) {
        const Clock::time_point now = Clock::now();
        block.FollowName(kNameCheck);
        blockShort = !block.Read(fresh);
        if (!blockShort) {
            last = fresh;
            state.Sample(last, now);
        }
        // Counts failed reads too, as the header shows how often the block was looked at.
        ++samples;
        // An interrupt does not wait for the next due time: it draws one last frame at once and
        // then leaves the loop.
        if (now >= nextFrame || Interrupted()) {
            WatchHeader header;
            header.blockName = block.Name();
            header.seconds = std::chrono::duration<double>(now - start).count();
            header.hmdChanges = state.HmdChangesPerSecond(now);
            // The first pass can fall on the very tick of `start`, where this would divide by
            // zero.
            header.sampleHz = header.seconds > 0.0 ? static_cast<double>(samples) / header.seconds : 0.0;
            header.blockShort = blockShort;
            const std::string frame = RenderWatchFrame(last, state, header, terminal);
            if (terminal && !once) {
                // Goes to the top left, draws over the old frame and then clears what is below it.
                // Clearing the whole screen first would make it flicker.
                out << "\x1b[H" << frame << "\x1b[J";
            } else {
                out << frame;
                if (!once) {
                    out << '\n';
                }
            }
            out.flush();
            if (once || Interrupted()) {
                break;
            }
            // Counts from the due time, not from now, so small delays do not slow the frame rate.
            // After a stall the overdue frames are drawn one per sample until the schedule is met.
            nextFrame += framePeriod;
        }
        std::this_thread::sleep_for(kSamplePeriod);
    }
    if (terminal && !once) {
        out << "\x1b[?25h" << std::flush;  // the cursor back
    }
    return 0;
}

}  // namespace morvane::companion
