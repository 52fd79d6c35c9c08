#include "hmd/motion_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "hmd/orientation.h"

namespace morvane {
namespace {

constexpr double kNsPerSecond = 1e9;
// Below this spread of sample times (s², the fit's Σ(τ − τ̄)²) a slope is
// no rate: two samples 0.2 ms apart.
constexpr double kMinTimeSpread = 0.5 * 0.0002 * 0.0002;
// The shortest interval a jump is measured over: samples may come closer
// than this at 1 kHz with jitter, and noise over a microsecond is no speed.
constexpr int64_t kMinJumpIntervalNs = 1'000'000;
// The shortest window of the nested fits, s.
constexpr double kShortestWindow = 0.006;

bool Finite3(const double (&v)[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Equal values (the pose's position is a copy of its record's).
bool SamePosition(const double (&a)[3], const double (&b)[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

double Norm3(const double (&v)[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// `q` at unit length; false when it is no rotation (non-finite or zero).
bool ToUnit(const vr::HmdQuaternion_t& q, vr::HmdQuaternion_t& out) {
    if (!std::isfinite(q.w) || !std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) {
        return false;
    }
    const double scale =
        std::fmax(std::fmax(std::fabs(q.w), std::fabs(q.x)), std::fmax(std::fabs(q.y), std::fabs(q.z)));
    if (scale == 0.0) {
        return false;
    }
    const double w = q.w / scale;
    const double x = q.x / scale;
    const double y = q.y / scale;
    const double z = q.z / scale;
    const double length = std::sqrt(w * w + x * x + y * y + z * z);
    out = {w / length, x / length, y / length, z / length};
    return true;
}

// The rotation vector (axis × angle, rad) of q0* · q1: the turn from q0 to
// q1 in q0's own frame. The sign of the product is made w ≥ 0 first, so the
// shorter of the two turns is taken; ln q is half the rotation vector,
// hence the 2.
void RelativeRotationVector(const vr::HmdQuaternion_t& q0, const vr::HmdQuaternion_t& q1, double (&out)[3]) {
    // conj(q0) · q1
    double w = q0.w * q1.w + q0.x * q1.x + q0.y * q1.y + q0.z * q1.z;
    double x = q0.w * q1.x - q0.x * q1.w - q0.y * q1.z + q0.z * q1.y;
    double y = q0.w * q1.y + q0.x * q1.z - q0.y * q1.w - q0.z * q1.x;
    double z = q0.w * q1.z - q0.x * q1.y + q0.y * q1.x - q0.z * q1.w;
    if (w < 0.0) {
        w = -w;
        x = -x;
        y = -y;
        z = -z;
    }
    const double s2 = x * x + y * y + z * z;
    double factor = 0.0;
    if (s2 < 0.01 * w * w) {
        // Under about 11°, the common case (samples close in time), the
        // series of atan(u)/u in u² = s²/w², exact to 1e-10: a fraction of
        // the cost of atan2 and a square root, and no 0/0 at s = 0.
        const double u2 = s2 / (w * w);
        factor = 2.0 / w * (1.0 - u2 * (1.0 / 3.0 - u2 * (1.0 / 5.0 - u2 * (1.0 / 7.0 - u2 / 9.0))));
    } else {
        const double s = std::sqrt(s2);
        factor = 2.0 * std::atan2(s, w) / s;
    }
    out[0] = factor * x;
    out[1] = factor * y;
    out[2] = factor * z;
}

// Least-squares line through (τ_i, y_i), y in three dimensions.
struct LineFit {
    double sumT = 0.0;
    double sumTT = 0.0;
    double sumY[3] = {0.0, 0.0, 0.0};
    double sumTY[3] = {0.0, 0.0, 0.0};
    double sumYY = 0.0;  // Σ|y|²
    double n = 0.0;

    void Add(double t, const double (&y)[3]) {
        n += 1.0;
        sumT += t;
        sumTT += t * t;
        for (int k = 0; k < 3; ++k) {
            sumY[k] += y[k];
            sumTY[k] += t * y[k];
            sumYY += y[k] * y[k];
        }
    }
    // Σ(τ − τ̄)²
    double TimeSpread() const { return n > 0.0 ? sumTT - sumT * sumT / n : 0.0; }
    // False, leaving `slope` alone, when the times are too close for a rate.
    bool Slope(double (&slope)[3]) const {
        const double spread = TimeSpread();
        if (n < 2.0 || !(spread >= kMinTimeSpread)) {
            return false;
        }
        for (int k = 0; k < 3; ++k) {
            slope[k] = (sumTY[k] - sumT * sumY[k] / n) / spread;
        }
        return true;
    }
    // t² of the slope: |slope|² over its variance, the variance from the
    // residuals pooled over the three axes. 0 when there are too few samples
    // to tell (fewer than three); very large when the line is exact.
    double SlopeSignificance(const double (&slope)[3]) const {
        const double spread = TimeSpread();
        if (n < 3.0 || !(spread >= kMinTimeSpread)) {
            return 0.0;
        }
        // Σ|y − ȳ|² − spread·|b|²: the residual sum of squares.
        double centred = sumYY;
        double explained = 0.0;
        for (int k = 0; k < 3; ++k) {
            centred -= sumY[k] * sumY[k] / n;
            explained += slope[k] * slope[k];
        }
        explained *= spread;
        const double residual = std::fmax(centred - explained, 0.0);
        const double variance = residual / (3.0 * (n - 2.0));
        if (!(variance > explained * 1e-18)) {
            return explained > 0.0 ? 1e18 : 0.0;
        }
        return explained / variance;
    }
};

// Scales `v` by the stillness gate for t².
void Gate(double (&v)[3], double significance) {
    const double gain =
        significance > MotionEstimator::kStillness ? 1.0 - MotionEstimator::kStillness / significance : 0.0;
    for (double& component : v) {
        component *= gain;
    }
}

// Scales `v` down to `limit` where it is longer, its direction kept; a
// vector that is not finite becomes zero.
void ClampTo(double (&v)[3], double limit) {
    const double norm = Norm3(v);
    const double gain = !std::isfinite(norm) ? 0.0 : norm > limit ? limit / norm : 1.0;
    for (double& component : v) {
        component = gain == 0.0 ? 0.0 : component * gain;
    }
}

}  // namespace

void MotionEstimator::Reset() {
    ClearSamples();
    std::fill(std::begin(arrivedPosition), std::end(arrivedPosition), 0.0);
    arrivedLead = 0;
    intervalCount = 0;
    interval = 0;
    longInterval = 0;
    arrived = false;
    lastArrival = 0;
}

void MotionEstimator::ClearSamples() {
    next = 0;
    count = 0;
    hasPending = false;
    std::fill(std::begin(angular), std::end(angular), 0.0);
    std::fill(std::begin(linear), std::end(linear), 0.0);
}

void MotionEstimator::NoteArrival(int64_t stampNs) {
    if (arrived) {
        intervals[intervalCount % kIntervals] = stampNs - lastArrival;
        ++intervalCount;
        const std::size_t filled = std::min(intervalCount, kIntervals);
        // An insertion sort of at most seven: std::sort's unrolled prologue
        // reads past so small an array as far as GCC's bounds check can tell.
        int64_t sorted[kIntervals] = {};
        for (std::size_t i = 0; i < filled; ++i) {
            std::size_t j = i;
            for (; j > 0 && sorted[j - 1] > intervals[i]; --j) {
                sorted[j] = sorted[j - 1];
            }
            sorted[j] = intervals[i];
        }
        interval = sorted[filled / 2];
        // The second longest: one late sample or duplicate write among the
        // last seven is no reason to call the next gap a stall.
        longInterval = sorted[filled >= 3 ? filled - 2 : filled - 1];
    }
    arrived = true;
    lastArrival = stampNs;
}

bool MotionEstimator::Jumps(const Sample& from, Sample& to) {
    const int64_t gap = to.stamp - from.stamp;
    const double seconds = static_cast<double>(std::max(gap, kMinJumpIntervalNs)) / kNsPerSecond;
    double step[3] = {to.position[0] - from.position[0], to.position[1] - from.position[1],
                      to.position[2] - from.position[2]};
    bool jump = !(Norm3(step) <= 2.0 * kMaxLinearSpeed * seconds);
    if (to.hasRotation && from.hasRotation) {
        const vr::HmdQuaternion_t& q = from.rotation;
        vr::HmdQuaternion_t& r = to.rotation;
        if (q.w * r.w + q.x * r.x + q.y * r.y + q.z * r.z < 0.0) {
            r = {-r.w, -r.x, -r.y, -r.z};  // the same rotation, on the near side
        }
        RelativeRotationVector(q, r, step);
        jump = jump || !(Norm3(step) <= 2.0 * kMaxAngularSpeed * seconds);
    }
    return jump;
}

void MotionEstimator::Push(const Sample& sample) {
    samples[next] = sample;
    next = (next + 1) % kHistory;
    count = std::min(count + 1, kHistory);
}

void MotionEstimator::AddSample(int64_t stampNs, const vr::HmdQuaternion_t* rotation, const double (&position)[3],
                                int64_t leadNs) {
    if (arrived && stampNs < lastArrival) {
        return;  // late: a newer sample was taken already
    }
    // Every arrival counts for the companion's pace, a sample it spoilt too.
    NoteArrival(stampNs);
    std::memcpy(arrivedPosition, position, sizeof arrivedPosition);
    arrivedLead = std::max<int64_t>(leadNs, 0);
    Sample sample{};
    sample.stamp = stampNs;
    sample.lead = arrivedLead;
    sample.hasRotation = rotation != nullptr;
    if ((rotation != nullptr && !ToUnit(*rotation, sample.rotation)) || !Finite3(position)) {
        return;
    }
    std::memcpy(sample.position, position, sizeof sample.position);
    if (count > 0) {
        if (Jumps(FromNewest(0), sample)) {
            // A jump no device makes: one such sample is ignored (a glitch),
            // two in a row that agree start the history afresh (a recentred
            // pose, a companion that restarted).
            if (hasPending && !Jumps(pending, sample)) {
                const Sample first = pending;
                ClearSamples();
                Push(first);
                Push(sample);
                Estimate();
            } else {
                pending = sample;
                hasPending = true;
            }
            return;
        }
        if (stampNs - FromNewest(0).stamp > kLongWindowNs) {
            ClearSamples();  // too long a gap to fit over
        }
    }
    hasPending = false;
    Push(sample);
    Estimate();
}

namespace {

// Per axis: the variance of the samples' noise, from the second differences
// of neighbouring samples (which a smooth motion leaves near zero), robust to
// a kink or an outlier: the median of the three-axis values over the median
// of χ² with three degrees of freedom. 0 with fewer than three samples.
double NoiseVariance(const double* t, const double (*y)[3], std::size_t n) {
    double values[MotionEstimator::kHistory];
    std::size_t count = 0;
    for (std::size_t i = 2; i < n; ++i) {
        const double later = t[i - 2] - t[i - 1];
        const double earlier = t[i - 1] - t[i];
        if (!(later > 1e-5) || !(earlier > 1e-5)) {
            continue;  // (nearly) simultaneous samples: no difference to take
        }
        const double r = later / earlier;
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double e = (y[i - 2][k] - y[i - 1][k]) - (y[i - 1][k] - y[i][k]) * r;
            sum += e * e;
        }
        values[count++] = sum / (1.0 + (1.0 + r) * (1.0 + r) + r * r);
    }
    if (count == 0) {
        return 0.0;
    }
    std::nth_element(values, values + count / 2, values + count);
    return values[count / 2] / 2.366;
}

// A companion that samples at a steady pace, stamped when each write was
// seen: the stamps are its pace plus a delay that differs from write to
// write (a fraction of a millisecond to write, up to a refresh period to be
// seen). At 90/s a third of a millisecond of it between the two ends of a
// three-sample fit is a 3 % error of slope. The samples' places on the
// companion's clock (whole intervals apart, a missed or repeated write being
// a whole interval more) fitted with a line give their times without that
// delay; `t` (seconds before the newest, newest first) is replaced by them
// when every stamp lies within kClockSlack intervals of that line. Otherwise
// (a companion with no steady pace, or one too fast for its delays to be
// told from its pace) the stamps stand.
void OnCompanionClock(double* t, std::size_t n, double interval) {
    constexpr double kClockSlack = 0.4;
    if (n < 4 || !(interval > 0.0)) {
        return;
    }
    double ticks[MotionEstimator::kHistory];
    ticks[0] = 0.0;
    for (std::size_t i = 1; i < n; ++i) {
        const double whole = std::round((t[i - 1] - t[i]) / interval);
        if (!(whole >= 1.0)) {
            return;  // closer than the pace allows: no steady pace here
        }
        ticks[i] = ticks[i - 1] + whole;
    }
    // t ≈ a - b·tick, least squares.
    double sumK = 0.0, sumT = 0.0, sumKK = 0.0, sumKT = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sumK += ticks[i];
        sumT += t[i];
        sumKK += ticks[i] * ticks[i];
        sumKT += ticks[i] * t[i];
    }
    const double count = static_cast<double>(n);
    const double spread = sumKK - sumK * sumK / count;
    if (!(spread > 0.0)) {
        return;
    }
    const double period = -(sumKT - sumK * sumT / count) / spread;
    const double offset = (sumT + period * sumK) / count;
    if (!(std::fabs(period - interval) <= kClockSlack * interval)) {
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (std::fabs(t[i] - (offset - period * ticks[i])) > kClockSlack * period) {
            return;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        t[i] = -period * ticks[i];
    }
}

}  // namespace

void MotionEstimator::Estimate() {
    const Sample& newest = FromNewest(0);
    const int64_t longWindow = std::max<int64_t>(kLongWindowNs, interval * 6);
    // The samples of the long window in the newest one's tangent space,
    // newest first; orientation only back to the first without one.
    double times[kHistory];
    double turned[kHistory][3];
    double moved[kHistory][3];
    std::size_t samplesInWindow = 0;
    std::size_t turnedInWindow = 0;
    bool turning = newest.hasRotation;
    for (std::size_t back = 0; back < count; ++back) {
        const Sample& s = FromNewest(back);
        const int64_t age = newest.stamp - s.stamp;
        if (age > longWindow) {
            break;
        }
        times[back] = -static_cast<double>(age) / kNsPerSecond;
        for (int k = 0; k < 3; ++k) {
            moved[back][k] = s.position[k] - newest.position[k];
        }
        turning = turning && s.hasRotation;
        if (turning) {
            RelativeRotationVector(newest.rotation, s.rotation, turned[back]);
            ++turnedInWindow;
        }
        ++samplesInWindow;
    }
    OnCompanionClock(times, samplesInWindow, static_cast<double>(interval) / kNsPerSecond);
    const double shortWindow =
        static_cast<double>(std::max<int64_t>(kShortWindowNs, interval * 22 / 10)) / kNsPerSecond;
    Rate(times, turned, turnedInWindow, shortWindow, angular);
    ClampTo(angular, kMaxAngularSpeed);
    Rate(times, moved, samplesInWindow, shortWindow, linear);
    ClampTo(linear, kMaxLinearSpeed);
}

void MotionEstimator::Rate(const double* t, const double (*y)[3], std::size_t n, double shortWindow,
                           double (&rate)[3]) {
    std::fill(std::begin(rate), std::end(rate), 0.0);
    LineFit whole;
    for (std::size_t i = 0; i < n; ++i) {
        whole.Add(t[i], y[i]);
    }
    double longRate[3];
    if (!whole.Slope(longRate)) {
        return;
    }
    const double significance = whole.SlopeSignificance(longRate);
    // Lines over nested windows, each twice the last, from the two newest
    // samples (and at least kShortestWindow: over a shorter span one late
    // write would read as a sudden change of rate) up to the short window;
    // the longest whose rate agrees with every shorter one's (within
    // kAgreement standard errors of each) is taken. Steady motion: the
    // short window, its noise low. A stop or a turn: a shorter one, whose
    // rate has already moved. After a gap (missed writes) the short window
    // reaches back to the third newest sample, so that the first sample
    // after it has a rate again.
    const double noise = std::sqrt(NoiseVariance(t, y, n));
    if (n >= 3) {
        shortWindow = std::max(shortWindow, -t[2]);
    }
    double rates[16][3];
    double errors[16];
    std::size_t windows = 0;
    LineFit fit;
    double bound = n >= 2 ? -t[1] : 0.0;
    for (std::size_t i = 0; i < n && -t[i] <= shortWindow + 1e-12; ++i) {
        fit.Add(t[i], y[i]);
        const bool last = i + 1 == n || -t[i + 1] > shortWindow + 1e-12;
        if (((-t[i] >= bound && -t[i] >= kShortestWindow) || last) && windows < 16 && fit.Slope(rates[windows])) {
            errors[windows] = noise / std::sqrt(fit.TimeSpread());
            ++windows;
            bound = 2.0 * -t[i];
        }
    }
    if (windows == 0) {
        return;
    }
    std::size_t chosen = 0;
    for (std::size_t k = 1; k < windows; ++k) {
        bool agrees = true;
        for (std::size_t j = 0; j < k && agrees; ++j) {
            double d2 = 0.0;
            for (int a = 0; a < 3; ++a) {
                const double d = rates[k][a] - rates[j][a];
                d2 += d * d;
            }
            const double allowed = kAgreement * (errors[j] + errors[k]);
            agrees = d2 <= allowed * allowed;
        }
        if (!agrees) {
            break;
        }
        chosen = k;
    }
    std::copy(std::begin(rates[chosen]), std::end(rates[chosen]), std::begin(rate));
    Gate(rate, significance);
}

MotionEstimate MotionEstimator::At(int64_t nowNs) const {
    return count == 0 ? MotionEstimate{} : OfAge(std::max<int64_t>(nowNs - FromNewest(0).stamp, 0), FromNewest(0).lead);
}

MotionEstimate MotionEstimator::At(int64_t nowNs, const double (&shownPosition)[3]) const {
    if (count == 0) {
        return {};
    }
    // The last arrival (a spoilt or ignored one included), else the newest
    // of the recent samples (the last 50 ms, at most 16) at that position
    // (exactly: the pose copies the record's doubles); none: a sample newer
    // than any here, read a moment ago.
    constexpr std::size_t kLookBack = 16;
    if (SamePosition(arrivedPosition, shownPosition)) {
        return OfAge(std::max<int64_t>(nowNs - lastArrival, 0), arrivedLead);
    }
    int64_t age = 0;
    int64_t lead = 0;
    for (std::size_t back = 0; back < std::min(count, kLookBack); ++back) {
        const Sample& s = FromNewest(back);
        if (nowNs - s.stamp > kMaxStallNs) {
            break;
        }
        if (SamePosition(s.position, shownPosition)) {
            age = std::max<int64_t>(nowNs - s.stamp, 0);
            lead = s.lead;
            break;
        }
    }
    return OfAge(age, lead);
}

MotionEstimate MotionEstimator::OfAge(int64_t ageNs, int64_t leadNs) const {
    MotionEstimate motion;
    // 1.5 of the second longest of the recent intervals (a single late or
    // repeated write is no stall), but never more than 1.5 of their median
    // and a refresh's slack: at 1 kHz, where two of seven intervals are
    // often 2–3 ms long with jitter alone, the second longest would hold a
    // real stall's velocity for 4.5 ms.
    const auto stall =
        longInterval > 0
            ? std::min({static_cast<int64_t>(kStallIntervals * static_cast<double>(longInterval)),
                        static_cast<int64_t>(kStallIntervals * static_cast<double>(interval)) + kStallSlackNs,
                        kMaxStallNs})
            : kMaxStallNs;
    const bool moving = angular[0] != 0.0 || angular[1] != 0.0 || angular[2] != 0.0 || linear[0] != 0.0 ||
                        linear[1] != 0.0 || linear[2] != 0.0;
    if (ageNs > stall || !moving) {
        return motion;
    }
    std::copy(std::begin(angular), std::end(angular), std::begin(motion.angularVelocity));
    std::copy(std::begin(linear), std::end(linear), std::begin(motion.velocity));
    motion.poseTimeOffset = -static_cast<double>(ageNs + leadNs) / kNsPerSecond;
    return motion;
}

void MotionSampler::Reset() {
    seen = false;
    lastStamp = INT64_MIN;
    std::memset(last, 0, sizeof last);
    estimator.Reset();
}

void MotionSampler::Prime(const HmdTrackingData& record) {
    seen = true;
    std::memcpy(last, &record, sizeof last);
    lastStamp = INT64_MIN;
}

bool MotionSampler::Observe(const HmdTrackingData& record, int64_t stampNs, int64_t leadNs) {
    // Bytes, not values: -0 after +0, or another NaN, is a write all the same.
    unsigned char bytes[sizeof record];
    std::memcpy(bytes, &record, sizeof bytes);
    if (seen && std::memcmp(bytes, last, sizeof bytes) == 0) {
        return false;
    }
    if (seen && stampNs < lastStamp) {
        // Another reader saw a newer record first: this one is old news.
        return false;
    }
    seen = true;
    std::memcpy(last, bytes, sizeof last);
    lastStamp = stampNs;
    vr::HmdQuaternion_t rotation{};
    const vr::HmdQuaternion_t* orientation = nullptr;
    if (record.mode == kModeEuler) {
        rotation = EulerRecordToQuaternion(record.euler);
        orientation = &rotation;
    } else if ((record.mode & kModeQuaternionBit) != 0) {
        rotation = ToHmdQuaternion(record.rotation);
        orientation = &rotation;
    }
    estimator.AddSample(stampNs, orientation, record.position, leadNs);
    return true;
}

void ApplyMotion(const MotionEstimate& motion, vr::DriverPose_t& pose) {
    for (int k = 0; k < 3; ++k) {
        pose.vecAngularVelocity[k] = motion.angularVelocity[k];
        pose.vecVelocity[k] = motion.velocity[k];
    }
    pose.poseTimeOffset = motion.poseTimeOffset;
}

}  // namespace morvane
