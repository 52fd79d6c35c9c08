#pragma once
// Scoring a run: each pushed pose extrapolated as the runtime extrapolates
// it, against the truth at the moment of the push plus a horizon; and the
// checks the estimate has to pass. Plain functions of recorded poses, so the
// tests can feed them poses of their own making.
#include <openvr_driver.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "tools/motion-eval/samples.h"
#include "tools/motion-eval/session.h"
#include "tools/motion-eval/trajectory.h"

namespace morvane::motion {

inline constexpr std::array<double, 4> kHorizons = {0.011, 0.020, 0.033, 0.050};
inline constexpr std::size_t kCheckedHorizon = 1;  // 20 ms
inline constexpr double kFrameInterval = 1.0 / 90.0;

// The limits above which no velocity may go, whatever the samples.
inline constexpr double kAngularSpeedLimit = 40.0;  // rad/s
inline constexpr double kSpeedLimit = 30.0;         // m/s

// What the runtime shows `seconds` after the pose's time: the rotation
// integrated in the device's own frame, q·exp(ω·Δ), and p + v·Δ. The pose's
// time is its push plus poseTimeOffset, so a pose shown `h` after its push
// is extrapolated over Δ = h - poseTimeOffset.
State Extrapolate(const vr::DriverPose_t& pose, double seconds);
State ShownAfterPush(const vr::DriverPose_t& pose, double h);

struct Stat {
    std::size_t count = 0;
    double rms = 0, p95 = 0, max = 0;
};
Stat Summarise(std::vector<double> values);

// One kind of motion of one run: orientation (degrees) and position (mm)
// errors at each horizon, with the estimate and with zero velocity.
// E1's p95 at 20 ms is taken over the poses pushed while the newest new
// sample was younger than the stall limit: later ones must carry no
// velocity (E5), so they show the samples' age whatever the estimate.
struct KindScore {
    Kind kind = Kind::Still;
    std::array<Stat, kHorizons.size()> angle, zeroAngle, position, zeroPosition;
    Stat fedAngle, fedZeroAngle;  // 20 ms, outside the stall limit's gaps
};

// The orientation errors (degrees) and position errors (mm) at `h` of the
// poses of `device` pushed inside segments of `kind`, from each segment's
// scoreFrom on and no later than `h` before its end.
struct Errors {
    std::vector<double> angle, position;
};
Errors KindErrors(const std::vector<Pushed>& poses, const Program& program, uint32_t device, Kind kind, double h);
KindScore ScoreKind(const std::vector<Pushed>& on, const std::vector<Pushed>& off, const Scene& scene,
                    const std::vector<uint32_t>& devices, Kind kind, const RunRecord& record);

// The poses of `device` (in push order) pushed while its newest new sample
// (not a duplicate) was written at most min(1.5 intervals, 50 ms) before:
// the ones outside the gaps in which the stall rule zeroes the velocity. A
// write that ended less than 0.25 ms before the push does not count (the
// pose may have been built from a read just before it). Nor does a pose
// without velocity built from an older sample written more than that limit
// before the push: the driver had not read the newer ones yet, and zeroed by
// the stall rule on what it had.
std::vector<Pushed> OutsideStalls(const std::vector<Pushed>& poses, const RunRecord& record, uint32_t device);

// The poses of one device, in push order.
std::vector<Pushed> OfDevice(const std::vector<Pushed>& poses, uint32_t device);

// Stillness: at frames 1/90 s apart over the still segment, the newest pose
// pushed by each frame as shown 20 ms after it; the RMS of its change from
// frame to frame, degrees and mm.
struct Stillness {
    std::size_t frames = 0;
    double angle = 0, zeroAngle = 0, position = 0, zeroPosition = 0;
};
Stillness ScoreStillness(const std::vector<Pushed>& on, const std::vector<Pushed>& off, const Program& program,
                         uint32_t device);

// The stop: how far the shown pose (20 ms) goes past the resting
// orientation along the motion, over the poses pushed once a new sample
// taken at least one interval and kStopShows after the stop, and not the
// first new one from the stop on, has been written; and the
// error of the poses pushed 100 ms and more after the stop, against zero
// velocity's over the same poses.
struct StopScore {
    bool found = false;
    double rate = 0;            // rad/s before the stop
    double overshoot = 0;       // degrees, largest
    double settleError = 0;     // degrees, largest error from 100 ms after the stop
    double settleZeroP95 = 0;   // degrees, zero velocity's p95 over the same span
    double firstSeenAfter = 0;  // seconds from the stop to that sample's write
};
inline constexpr double kStopShows = 0.005;
StopScore ScoreStop(const std::vector<Pushed>& on, const std::vector<Pushed>& off, const Program& program,
                    uint32_t device, const RunRecord& record);

// The frame cases: per case, the RMS error at 20 ms against ω·h, over the
// poses pushed while the newest new sample was younger than the stall limit
// (min(1.5 intervals, 50 ms)): later ones must carry no velocity (E5) and
// tell nothing of its frame.
struct FrameScore {
    std::string label;
    uint32_t device = 0;
    std::size_t count = 0;
    std::size_t stalled = 0;  // poses left out
    double rms = 0;           // degrees
    double zeroRms = 0;       // degrees
    double omegaH = 0;        // degrees
};
std::vector<FrameScore> ScoreFrames(const std::vector<Pushed>& on, const std::vector<Pushed>& off, const Scene& scene,
                                    const RunRecord& record);

// The throw: the velocity of the pose pushed nearest the release (a frame's
// pose: what a game reads as the hand lets go) against the true velocity at
// that pose's time (its push plus its time offset); of the poses pushed
// while the newest new sample was younger than the stall limit
// (OutsideStalls): when a repeated write leaves the release in a stall, its
// pose must carry no velocity (E5).
struct ThrowScore {
    bool found = false;
    double trueSpeed = 0, speed = 0;  // m/s
    double speedError = 0;            // share of the true speed
    double directionError = 0;        // degrees
    double poseAge = 0;               // seconds from that pose's push to the release (negative: after)
};
ThrowScore ScoreThrow(const std::vector<Pushed>& on, const Program& program, uint32_t device, const RunRecord& record);

// Robustness: over every pose of the run.
struct Robustness {
    std::size_t poses = 0;
    std::size_t nonFinite = 0;
    double largestAngularSpeed = 0;  // rad/s
    double largestSpeed = 0;         // m/s
    // The stalls: poses pushed from the last write before a stall plus
    // min(1.5 intervals, 50 ms) plus `margin` to the next write, and how many
    // of them still carried a velocity.
    std::size_t stallPoses = 0;
    std::size_t stallMoving = 0;
    double margin = 0;
};
Robustness ScoreRobustness(const std::vector<Pushed>& on, const RunRecord& record, const Conditions& conditions,
                           double margin);

// Setting off: every pose exactly as the driver has always built it from a
// written sample, byte for byte. A read may fall in the middle of a write,
// so each of the orientation's and position's words may come from any of the
// few samples written around the push (or of an older sample: a thread may
// be held up between its read and its push); the HMD scales such a mix to
// unit length, which is compared to within 1e-12, and may negate a sample
// whole (its smoother keeps to the hemisphere of its last output). Around the hostile segments (flipped
// and non-finite samples, whose handling is not the setting's business) the
// motion fields alone are checked: velocities, accelerations and the time
// offset all zero bytes.
struct OffCheck {
    std::size_t poses = 0;    // compared byte for byte
    std::size_t torn = 0;     // of those, HMD orientations read torn and scaled to unit length
    std::size_t stale = 0;    // of those, with a word of a sample written over 50 ms before the push
    std::size_t negated = 0;  // of those, HMD orientations that are a sample negated
    std::size_t hostile = 0;  // motion fields only
    std::size_t mismatched = 0;
    std::string first;  // the first mismatch, described
};
OffCheck CheckOff(const std::vector<Pushed>& off, const RunRecord& record);
// The pose the driver has always pushed for a quaternion sample.
vr::DriverPose_t PlainPose(const Quat& q, const Vec3& p);

// Whether the setting on gave any pose on a moving segment a non-zero
// angular velocity: without it, the checks that rely on the estimate fail.
bool EstimatePresent(const std::vector<Pushed>& on, const Scene& scene);

}  // namespace morvane::motion
