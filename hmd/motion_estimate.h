#pragma once
// Velocities of a tracked device from the samples its companion writes, for
// the runtime's extrapolation to photon time and for games' throws. Plain
// computation, no clock of its own: every sample comes with the monotonic time
// the driver first saw it (and how long before that it was most likely
// written), every question with the time of the push.
//
// The method, per new sample:
//   - the samples of the last kLongWindow (at most kHistory of them) are put
//     into the tangent space of the newest one: rotvec(q_new* · q_i) for the
//     orientation, p_i − p_new for the position;
//   - a companion with a steady pace gets its samples' times from that pace
//     (a line through their stamps against whole intervals), not from the
//     stamps themselves, whose delays (the write, the next look at the
//     block) differ by up to a few milliseconds;
//   - least-squares lines through them over nested windows ending at the
//     newest sample, from its last two samples (spanning 6 ms at least),
//     each window twice the last, up to the short window (kShortWindow, at
//     least 2.2 sample intervals: three samples at 60 or 90 Hz, 25 at
//     1 kHz). The longest window whose slope agrees with every shorter
//     one's, within kAgreement times the sum of their standard errors,
//     gives the rates. The standard errors come from the samples' noise,
//     estimated from the median of their second differences (robust to a
//     kink or a bad sample). In steady motion that is the short window: a
//     lag of about half of it, and a noise gain of about 1.2 at 1 kHz where
//     a two-point difference has 29. At a stop or a sudden turn the short
//     windows that have seen it disagree, and the rate follows them within
//     a few samples;
//   - a line over the long window tells motion from noise: its slope over
//     its own standard error (from that fit's residuals) is t; the rate is
//     scaled by max(0, 1 − c/t²) (c = kStillness). A still device's rates
//     are noise whose t² is about 3 and go out as 0, so a still head does
//     not jitter; real motion has a t² of hundreds, and passes unchanged.
// Angular velocity comes out in the device's own frame (the frame the
// orientation maps from): the runtime integrates q · exp(ω h / 2) with ω on
// the right (a pure quaternion), whatever its documentation says about world space. The tangent
// space of the newest sample is that frame, so the slope needs no rotation.
// Linear velocity is in the driver's world frame, like the position.
#include <openvr_driver.h>

#include <cstddef>
#include <cstdint>

#include "provider/provider_data.h"

namespace morvane {

// The physical limits no estimate goes beyond (a faster head or hand is a
// fault of the samples): 40 rad/s is about 2300°/s, 30 m/s beyond a
// pitcher's hand.
inline constexpr double kMaxAngularSpeed = 40.0;
inline constexpr double kMaxLinearSpeed = 30.0;

struct MotionEstimate {
    double angularVelocity[3] = {0.0, 0.0, 0.0};  // rad/s, device frame
    double velocity[3] = {0.0, 0.0, 0.0};         // m/s, world frame
    double poseTimeOffset = 0.0;                  // s: minus the newest sample's age
};

// Not thread-safe: one caller at a time.
class MotionEstimator {
public:
    static constexpr std::size_t kHistory = 64;
    static constexpr int64_t kShortWindowNs = 25'000'000;
    static constexpr int64_t kLongWindowNs = 100'000'000;
    static constexpr double kStillness = 9.0;
    static constexpr double kAgreement = 6.0;
    // Stall: no new sample for 1.5 recent intervals (the second longest of
    // the last seven, at most the median and kStallSlackNs), and never more
    // than 50 ms.
    static constexpr double kStallIntervals = 1.5;
    static constexpr int64_t kStallSlackNs = 1'500'000;
    static constexpr int64_t kMaxStallNs = 50'000'000;

    // One new sample, stamped `stampNs` (steady clock). `rotation` null for a
    // record without orientation: its angular velocity is 0. A sample older
    // than the newest is dropped; one that is not finite is not used, but
    // counts for the pace of the samples (the stall limit). One that jumps
    // faster than twice a limit from the newest is ignored, unless the next
    // one agrees with it: then the two start the history afresh. The
    // estimate is computed here, once per sample. `leadNs`: how long before
    // its stamp the sample was most likely written (half a paced reader's
    // period); the poses built from it are extrapolated over that much
    // more, while the stall rule keeps to the stamp, the latest the write
    // can have been.
    void AddSample(int64_t stampNs, const vr::HmdQuaternion_t* rotation, const double (&position)[3],
                   int64_t leadNs = 0);
    // What a pose pushed at `nowNs` carries: the last sample's estimate, or
    // all zeros when there is none, when the newest sample is stale, or
    // when the estimate is zero (a still device's pose goes out exactly as
    // without estimation).
    MotionEstimate At(int64_t nowNs) const;
    // The same for a pose built from the sample at `shownPosition` (the
    // pose's own position, copied from its record): another thread may have
    // read the block between this estimate's newest sample and the pose's.
    // The age (time offset, stall) is that sample's: an older sample's among
    // the last few, or 0 for one newer than any taken yet (read a moment
    // ago, not yet added). The velocities are the estimate's.
    MotionEstimate At(int64_t nowNs, const double (&shownPosition)[3]) const;
    // Forgets every sample.
    void Reset();

    // The median of the recent intervals, ns; 0 before two samples.
    int64_t RecentIntervalNs() const { return interval; }

private:
    struct Sample {
        int64_t stamp;
        int64_t lead;
        vr::HmdQuaternion_t rotation;  // sign aligned with the sample before
        bool hasRotation;
        double position[3];
    };
    void Estimate();
    // The estimate for a pose whose sample was seen `ageNs` ago, written
    // `leadNs` before that.
    MotionEstimate OfAge(int64_t ageNs, int64_t leadNs) const;
    void ClearSamples();
    void Push(const Sample& sample);
    // The companion's pace: the intervals between arrivals.
    void NoteArrival(int64_t stampNs);
    // Whether `to` is further from `from` than any device moves; aligns
    // `to`'s sign with `from`'s first.
    static bool Jumps(const Sample& from, Sample& to);
    // The rate of one kind (orientation or position) from `n` samples of the
    // long window, newest first, into `rate`, gated for stillness, not yet
    // clamped.
    static void Rate(const double* t, const double (*y)[3], std::size_t n, double shortWindow, double (&rate)[3]);
    const Sample& FromNewest(std::size_t back) const { return samples[(next + kHistory - 1 - back) % kHistory]; }

    Sample samples[kHistory] = {};
    std::size_t next = 0;
    std::size_t count = 0;
    static constexpr std::size_t kIntervals = 7;
    int64_t intervals[kIntervals] = {};
    std::size_t intervalCount = 0;
    int64_t interval = 0;
    int64_t longInterval = 0;
    bool arrived = false;
    int64_t lastArrival = 0;
    double arrivedPosition[3] = {0.0, 0.0, 0.0};  // the last arrival's, as written
    int64_t arrivedLead = 0;
    // A sample that jumped from the history, kept to see whether the next
    // one confirms it.
    Sample pending{};
    bool hasPending = false;
    double angular[3] = {0.0, 0.0, 0.0};
    double linear[3] = {0.0, 0.0, 0.0};
};

// The samples of one tracking record: a record counts as a new sample only
// when its bytes differ from the last one taken. Euler records become
// quaternions first. Not thread-safe.
class MotionSampler {
public:
    // True when `record` was a new sample (taken, or dropped as unusable).
    // `leadNs` as for MotionEstimator::AddSample.
    bool Observe(const HmdTrackingData& record, int64_t stampNs, int64_t leadNs = 0);
    MotionEstimate At(int64_t nowNs) const { return estimator.At(nowNs); }
    MotionEstimate At(int64_t nowNs, const double (&shownPosition)[3]) const {
        return estimator.At(nowNs, shownPosition);
    }
    // Forgets the samples and the last record: the next record is new.
    void Reset();
    // `record` counts as seen, without being a sample: only a change of it
    // will be one.
    void Prime(const HmdTrackingData& record);
    const MotionEstimator& Estimator() const { return estimator; }

private:
    unsigned char last[sizeof(HmdTrackingData)] = {};
    bool seen = false;
    int64_t lastStamp = INT64_MIN;
    MotionEstimator estimator;
};

// Writes `motion` into the pose's velocity fields and time offset.
void ApplyMotion(const MotionEstimate& motion, vr::DriverPose_t& pose);

}  // namespace morvane
