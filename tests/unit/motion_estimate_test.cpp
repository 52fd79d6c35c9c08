#include "hmd/motion_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "hmd/orientation.h"
#include "tests/support/quaternion_math.h"

namespace morvane {
namespace {

using Quat = vr::HmdQuaternion_t;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr int64_t kMs = 1'000'000;

using testing_support::Exp;
using testing_support::Mul;

double AngleBetween(const Quat& a, const Quat& b) {
    const double dot = std::fabs(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z);
    return 2.0 * std::acos(std::fmin(1.0, dot));
}

// What the runtime does with a pose: q · exp(ω H), ω in the device frame.
Quat Predict(const Quat& q, const MotionEstimate& m, double horizon) {
    return Mul(q, Exp(m.angularVelocity[0] * horizon, m.angularVelocity[1] * horizon, m.angularVelocity[2] * horizon));
}

double Norm(const double (&v)[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

void ExpectWithinLimits(const MotionEstimate& m) {
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(std::isfinite(m.angularVelocity[k]));
        ASSERT_TRUE(std::isfinite(m.velocity[k]));
    }
    ASSERT_TRUE(std::isfinite(m.poseTimeOffset));
    EXPECT_LE(Norm(m.angularVelocity), kMaxAngularSpeed * (1.0 + 1e-12));
    EXPECT_LE(Norm(m.velocity), kMaxLinearSpeed * (1.0 + 1e-12));
    EXPECT_LE(m.poseTimeOffset, 0.0);
}

struct Start {
    const char* name;
    Quat orientation;
};

// Starting orientations where a world-frame rate and a device-frame rate
// differ (all but the first): at 180° of yaw a mix-up reads as a wrong sign.
const Start kStarts[] = {
    {"identity", {1.0, 0.0, 0.0, 0.0}},      {"yaw 90", Exp(0.0, 90 * kDeg, 0.0)},
    {"yaw 180", Exp(0.0, 180 * kDeg, 0.0)},  {"yaw 270", Exp(0.0, 270 * kDeg, 0.0)},
    {"pitch +60", Exp(60 * kDeg, 0.0, 0.0)}, {"pitch -60", Exp(-60 * kDeg, 0.0, 0.0)},
    {"roll 90", Exp(0.0, 0.0, 90 * kDeg)},   {"oblique", Mul(Exp(0.3, -1.1, 0.4), Exp(0.0, 0.0, 0.2))},
};

// A device turning at a constant rate in its own frame, moving at a
// constant world velocity; noiseless, every rate in the table recovered
// exactly, and what the runtime predicts from it lands on the truth.
TEST(MotionEstimator, RecoversDeviceFrameRatesAndWorldVelocityFromAnyStart) {
    const double rates[3][3] = {{2.0, 0.0, 0.0}, {0.0, -3.0, 0.0}, {0.7, 1.3, -2.9}};
    const double velocity[3] = {0.4, -1.5, 2.25};
    for (double hz : {90.0, 1000.0}) {
        for (const Start& start : kStarts) {
            for (const auto& w : rates) {
                SCOPED_TRACE(std::string(start.name) + " at " + std::to_string(hz) + " Hz, rate " +
                             std::to_string(w[0]) + " " + std::to_string(w[1]) + " " + std::to_string(w[2]));
                MotionEstimator estimator;
                const int64_t step = static_cast<int64_t>(1e9 / hz);
                Quat q{};
                int64_t t = 0;
                for (int i = 0; i < 40; ++i) {
                    t = 5 * kMs + i * step;
                    const double s = static_cast<double>(i * step) / 1e9;
                    q = Mul(start.orientation, Exp(w[0] * s, w[1] * s, w[2] * s));
                    const double p[3] = {velocity[0] * s, 1.7 + velocity[1] * s, velocity[2] * s};
                    estimator.AddSample(t, &q, p);
                }
                const int64_t age = step / 4;
                const MotionEstimate m = estimator.At(t + age);
                for (int k = 0; k < 3; ++k) {
                    EXPECT_NEAR(m.angularVelocity[k], w[k], 1e-6);
                    EXPECT_NEAR(m.velocity[k], velocity[k], 1e-6);
                }
                EXPECT_NEAR(m.poseTimeOffset, -static_cast<double>(age) / 1e9, 1e-12);
                // The runtime's extrapolation 20 ms past the push.
                const double horizon = 0.020 - m.poseTimeOffset;
                const double end = static_cast<double>(39 * step) / 1e9 + horizon;
                const Quat truth = Mul(start.orientation, Exp(w[0] * end, w[1] * end, w[2] * end));
                EXPECT_LT(AngleBetween(Predict(q, m, horizon), truth), 1e-6);
            }
        }
    }
}

// Euler records become quaternions before any difference: a yaw sweep
// across ±180° and a pitch near 90° neither wrap nor lock.
TEST(MotionSampler, EulerRecordsGiveTheRateOfTheirQuaternions) {
    struct Case {
        const char* name;
        double yaw0, pitch, roll, yawRate;  // degrees, degrees per second
    };
    const Case cases[] = {
        {"across the yaw wrap", 170.0, 20.0, -10.0, 200.0},
        {"near the pitch lock", 30.0, 89.0, 5.0, -120.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MotionSampler sampler;
        HmdTrackingData record{};
        record.mode = kModeEuler;
        int64_t t = 0;
        Quat last{};
        for (int i = 0; i < 20; ++i) {
            t = i * 4 * kMs;
            double yaw = c.yaw0 + c.yawRate * static_cast<double>(i) * 0.004;
            yaw = std::remainder(yaw, 360.0);  // the companion wraps its angles
            record.euler.yaw = yaw;
            record.euler.pitch = c.pitch;
            record.euler.roll = c.roll;
            ASSERT_TRUE(sampler.Observe(record, t));
            last = EulerRecordToQuaternion(record.euler);
        }
        const MotionEstimate m = sampler.At(t);
        // The oracle: the record 20 ms on, through the pose's own conversion.
        record.euler.yaw = std::remainder(c.yaw0 + c.yawRate * (19 * 0.004 + 0.020), 360.0);
        const Quat truth = EulerRecordToQuaternion(record.euler);
        EXPECT_NEAR(Norm(m.angularVelocity), std::fabs(c.yawRate) * kDeg, 1e-6);
        EXPECT_LT(AngleBetween(Predict(last, m, 0.020), truth), 1e-6);
    }
}

// Only changed bytes are a sample: a record written again unchanged is
// neither a sample nor a stop, and a change in the record's reserved bytes
// alone still is one (the sampler does not guess which bytes matter).
TEST(MotionSampler, SamplesOnlyChangedRecords) {
    MotionSampler sampler;
    HmdTrackingData record{};
    record.mode = kModeQuaternionBit;
    int64_t t = 0;
    for (int i = 0; i < 10; ++i) {
        t = i * 10 * kMs;
        const Quat q = Exp(0.0, 1.5 * static_cast<double>(i) * 0.010, 0.0);
        record.rotation = ToBlockQuaternion(q);
        EXPECT_TRUE(sampler.Observe(record, t));
        // The same bytes again, a few milliseconds later.
        EXPECT_FALSE(sampler.Observe(record, t + 4 * kMs));
    }
    EXPECT_NEAR(sampler.At(t + 5 * kMs).angularVelocity[1], 1.5, 1e-9);
    EXPECT_EQ(sampler.Estimator().RecentIntervalNs(), 10 * kMs);
    // Older than the newest: another reader's earlier read, dropped.
    HmdTrackingData older = record;
    older.position[0] = 1.0;
    EXPECT_FALSE(sampler.Observe(older, t - kMs));
    record.reserved0[3] = 7;
    EXPECT_TRUE(sampler.Observe(record, t + 10 * kMs));
}

// Sign flips are the same rotation: a companion that flips its quaternion's
// sign at random gives the rate it would give without.
TEST(MotionEstimator, SignFlipsChangeNothing) {
    MotionEstimator plain;
    MotionEstimator flipped;
    std::mt19937 random(20);
    const Quat start = Exp(0.2, 2.9, -0.5);
    int64_t t = 0;
    for (int i = 0; i < 30; ++i) {
        t = i * 4 * kMs;
        const double s = static_cast<double>(i) * 0.004;
        const Quat q = Mul(start, Exp(-1.0 * s, 0.5 * s, 3.0 * s));
        const double p[3] = {0.0, 0.0, 0.0};
        plain.AddSample(t, &q, p);
        const Quat negated{-q.w, -q.x, -q.y, -q.z};
        flipped.AddSample(t, random() % 2 == 0 ? &q : &negated, p);
    }
    const MotionEstimate a = plain.At(t);
    const MotionEstimate b = flipped.At(t);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(b.angularVelocity[k], a.angularVelocity[k], 1e-9);
    }
    EXPECT_NEAR(b.angularVelocity[2], 3.0, 1e-6);
}

// A device holding still, with tracker noise: the estimate is zero (the pose
// goes out as without estimation, offset 0 included) at nearly every
// sample, and what remains is far below the noise a two-point difference
// would give. Moving at 100°/s under the noise of a good tracker passes,
// never zeroed.
TEST(MotionEstimator, StillNoiseGivesZeroAndMotionPasses) {
    struct Case {
        double rate;   // rad/s
        double sigma;  // rad, per axis
    };
    for (double hz : {90.0, 250.0, 1000.0}) {
        for (const Case c : {Case{0.0, 0.3 * kDeg}, Case{0.0, 0.05 * kDeg}, Case{100.0 * kDeg, 0.05 * kDeg}}) {
            SCOPED_TRACE(std::to_string(hz) + " Hz, " + std::to_string(c.rate) + " rad/s, noise " +
                         std::to_string(c.sigma));
            MotionEstimator estimator;
            std::mt19937 random(7);
            std::normal_distribution<double> angleNoise(0.0, c.sigma);
            std::normal_distribution<double> positionNoise(0.0, 0.001);
            const int64_t step = static_cast<int64_t>(1e9 / hz);
            const Quat start = Exp(0.5, 0.9, 0.1);
            int zero = 0;
            int samples = 0;
            double sumSquares = 0.0;
            for (int i = 0; i < static_cast<int>(hz); ++i) {  // a second
                const int64_t t = i * step;
                const double s = static_cast<double>(t) / 1e9;
                const Quat q = Mul(Mul(start, Exp(0.0, 0.0, c.rate * s)),
                                   Exp(angleNoise(random), angleNoise(random), angleNoise(random)));
                const double p[3] = {positionNoise(random), positionNoise(random), positionNoise(random)};
                estimator.AddSample(t, &q, p);
                if (i < 20) {
                    continue;  // the windows fill
                }
                const MotionEstimate m = estimator.At(t + step / 2);
                ++samples;
                zero += m.angularVelocity[0] == 0.0 && m.angularVelocity[1] == 0.0 && m.angularVelocity[2] == 0.0;
                const double error[3] = {m.angularVelocity[0], m.angularVelocity[1], m.angularVelocity[2] - c.rate};
                sumSquares += error[0] * error[0] + error[1] * error[1] + error[2] * error[2];
                EXPECT_LT(Norm(m.velocity), 0.2);
                const bool still = Norm(m.angularVelocity) == 0.0 && Norm(m.velocity) == 0.0;
                EXPECT_EQ(m.poseTimeOffset, still ? 0.0 : -static_cast<double>(step / 2) / 1e9);
            }
            const double rms = std::sqrt(sumSquares / samples);
            if (c.rate == 0.0) {
                EXPECT_GT(zero, samples * 9 / 10);
                // A two-point difference: √2·σ·√3/Δt, 57°/s at 90 Hz and 0.3°.
                EXPECT_LT(rms, 0.1 * std::sqrt(6.0) * c.sigma * hz);
            } else {
                EXPECT_EQ(zero, 0);
                EXPECT_LT(rms, 0.1 * c.rate);
            }
        }
    }
}

// Samples stop: the estimate holds for up to 1.5 recent intervals, then is
// zero, and never later than 50 ms; one duplicate write among regular
// samples is no stall.
TEST(MotionEstimator, StallsGoToZero) {
    struct Case {
        const char* name;
        int64_t step;
        int64_t holdsUntil;  // still given at this age
        int64_t zeroFrom;    // zero at this age
    };
    const Case cases[] = {
        {"90 Hz", 11'111'111, 16 * kMs, 17 * kMs},
        {"1 kHz", kMs, 1'400'000, 1'600'000},
        {"10 Hz, the 50 ms cap", 100 * kMs, 49 * kMs, 51 * kMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MotionEstimator estimator;
        int64_t t = 0;
        for (int i = 0; i < 12; ++i) {
            t = i * c.step;
            const Quat q = Exp(0.0, 2.0 * static_cast<double>(t) / 1e9, 0.0);
            const double p[3] = {static_cast<double>(t) / 1e9, 0.0, 0.0};
            estimator.AddSample(t, &q, p);
        }
        const MotionEstimate held = estimator.At(t + c.holdsUntil);
        EXPECT_NEAR(held.angularVelocity[1], 2.0, 1e-6);
        EXPECT_NEAR(held.velocity[0], 1.0, 1e-6);
        EXPECT_NEAR(held.poseTimeOffset, -static_cast<double>(c.holdsUntil) / 1e9, 1e-12);
        const MotionEstimate stalled = estimator.At(t + c.zeroFrom);
        EXPECT_EQ(Norm(stalled.angularVelocity), 0.0);
        EXPECT_EQ(Norm(stalled.velocity), 0.0);
        EXPECT_EQ(stalled.poseTimeOffset, 0.0);
    }
    // A 1 kHz stream with jitter, its intervals 0.6 and 1.4 ms by turns: a
    // gap of 1.8 ms is no stall yet, one of 2.2 ms is.
    // Thirty samples of a 2 rad/s yaw, the i-th `interval(i)` after the one
    // before; the time of the last.
    const auto turn = [](MotionEstimator& into, const auto& interval) {
        int64_t at = 0;
        for (int i = 0; i < 30; ++i) {
            at += interval(i);
            const Quat q = Exp(0.0, 2.0 * static_cast<double>(at) / 1e9, 0.0);
            const double p[3] = {0.0, 0.0, 0.0};
            into.AddSample(at, &q, p);
        }
        return at;
    };
    MotionEstimator estimator;
    int64_t t = turn(estimator, [](int i) -> int64_t { return i % 2 == 0 ? 600'000 : 1'400'000; });
    EXPECT_NEAR(estimator.At(t + 1'800'000).angularVelocity[1], 2.0, 1e-6);
    EXPECT_EQ(estimator.At(t + 2'200'000).angularVelocity[1], 0.0);

    // 1 kHz whose last seven intervals hold two of 3 ms (a repeated write and
    // a late one): the stall still comes 1.5 ms of slack after 1.5 median
    // intervals, not 1.5 × 3 ms after the last sample.
    MotionEstimator slowed;
    t = turn(slowed, [](int i) -> int64_t { return i == 25 || i == 28 ? 3 * kMs : kMs; });
    EXPECT_NEAR(slowed.At(t + 2'900'000).angularVelocity[1], 2.0, 1e-6);
    EXPECT_EQ(slowed.At(t + 3'100'000).angularVelocity[1], 0.0);

    // 90 Hz with two writes missing in a row, a gap longer than the 25 ms
    // window: stalled within it, and the first sample after it has the rate
    // again.
    MotionEstimator gapped;
    const int64_t step = 11'111'111;
    for (int i = 0; i < 20; ++i) {
        if (i == 15 || i == 16) {
            continue;
        }
        const Quat q = Exp(0.0, 2.0 * static_cast<double>(i * step) / 1e9, 0.0);
        const double p[3] = {0.0, 0.0, 0.0};
        gapped.AddSample(i * step, &q, p);
        if (i == 14) {
            EXPECT_EQ(gapped.At(i * step + 20 * kMs).angularVelocity[1], 0.0);
        }
        if (i == 17) {
            EXPECT_NEAR(gapped.At(i * step + kMs).angularVelocity[1], 2.0, 1e-6);
        }
    }
}

// An abrupt stop from 200°/s: once the samples show it, the rate is taken
// over the shorter windows that have seen it, not over the whole 25 ms, so
// it has fallen to a fraction where the whole window would still give half
// the speed or more (at 90 Hz one still sample among three: 0.5; 250 Hz,
// three among seven: 0.5; 1 kHz, eight among 25: 0.74).
TEST(MotionEstimator, AStopShowsAsSoonAsTheSamplesDo) {
    const struct {
        double hz;
        int after;  // samples after the stop
    } cases[] = {{90.0, 1}, {250.0, 3}, {1000.0, 8}};
    for (const auto& c : cases) {
        const double hz = c.hz;
        SCOPED_TRACE(std::to_string(hz) + " Hz");
        MotionEstimator estimator;
        std::mt19937 random(3);
        std::normal_distribution<double> noise(0.0, 0.05 * kDeg);
        const int64_t step = static_cast<int64_t>(1e9 / hz);
        const Quat start = Exp(0.2, -1.0, 0.1);
        const double rate = 200.0 * kDeg;
        const int stopAt = static_cast<int>(hz / 2);
        double yaw = 0.0;
        for (int i = 0; i <= stopAt + c.after; ++i) {
            if (i <= stopAt) {
                yaw = rate * static_cast<double>(i * step) / 1e9;
            }
            const Quat q = Mul(Mul(start, Exp(0.0, yaw, 0.0)), Exp(noise(random), noise(random), noise(random)));
            const double p[3] = {0.0, 0.0, 0.0};
            estimator.AddSample(i * step, &q, p);
            if (i == stopAt) {
                EXPECT_NEAR(estimator.At(i * step).angularVelocity[1], rate, 0.05 * rate);
            }
            if (i == stopAt + c.after) {
                EXPECT_LT(std::fabs(estimator.At(i * step).angularVelocity[1]), 0.3 * rate);
            }
        }
    }
}

// Writes that come late by up to 1 ms at 1 kHz (a busy companion): two
// samples can be stamped a fraction of a millisecond apart while their
// positions are a whole millisecond apart. The shortest fit spans 6 ms, so
// such a pair is no sudden change of rate: a hand at 4 m/s stays within 25 %
// (with the two newest samples as the shortest fit, 17 m/s came out).
TEST(MotionEstimator, LateWritesAreNoChangeOfRate) {
    for (unsigned seed = 0; seed < 50; ++seed) {
        SCOPED_TRACE(seed);
        MotionEstimator estimator;
        std::mt19937 random(seed);
        std::normal_distribution<double> noise(0.0, 0.0002);
        std::uniform_real_distribution<double> delay(0.0, 0.001);
        for (int i = 0; i < 60; ++i) {
            const double taken = i * 0.001;
            const auto stamp = static_cast<int64_t>((taken + delay(random)) * 1e9);
            const Quat q{1.0, 0.0, 0.0, 0.0};
            const double p[3] = {4.0 * taken + noise(random), noise(random), noise(random)};
            estimator.AddSample(stamp, &q, p);
            if (i > 30) {
                ASSERT_NEAR(estimator.At(stamp).velocity[0], 4.0, 1.0) << i;
            }
        }
    }
}

// A companion with a steady pace whose writes are seen up to a quarter of
// an interval after it took them (2 ms at 90/s: the write and a refresh
// period), one write in twenty repeated: the rate of a steady turn is that
// of the samples' pace, not of their stamps. Taken from the stamps, the
// three-sample fit at 90/s was 15 % off, the 25 ms one at 250/s 9 %.
TEST(MotionEstimator, WriteDelaysAtASteadyPaceAreNoChangeOfRate) {
    for (double hz : {90.0, 250.0}) {
        SCOPED_TRACE(std::to_string(hz) + " Hz");
        MotionEstimator estimator;
        std::mt19937 random(5);
        std::uniform_real_distribution<double> delay(0.0, std::fmin(0.002, 0.25 / hz));
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        const Quat start = Exp(0.0, 90 * kDeg, 0.0);
        const double rate = 200.0 * kDeg;
        double worst = 0.0;
        for (int i = 0; i < static_cast<int>(hz); ++i) {
            if (i > 0 && uniform(random) < 0.05) {
                continue;  // a repeated write: no new sample
            }
            const double taken = i / hz;
            const auto stamp = static_cast<int64_t>((taken + delay(random)) * 1e9);
            const Quat q = Mul(start, Exp(rate * taken, 0.0, 0.0));
            const double p[3] = {0.0, 0.0, 0.0};
            estimator.AddSample(stamp, &q, p);
            if (i > static_cast<int>(hz / 10)) {
                const MotionEstimate m = estimator.At(stamp);
                const double off[3] = {m.angularVelocity[0] - rate, m.angularVelocity[1], m.angularVelocity[2]};
                worst = std::fmax(worst, Norm(off) / rate);
            }
        }
        EXPECT_LT(worst, 0.02);
    }
}

// Whatever the samples hold, the estimate stays finite and within the
// limits, and the sane samples after the faulty ones are followed.
TEST(MotionEstimator, FaultySamplesStayFiniteAndWithinLimits) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Fault {
        const char* name;
        std::function<void(int i, Quat& q, double (&p)[3], int64_t& t)> apply;
    };
    const Fault faults[] = {
        {"NaN quaternion", [&](int, Quat& q, double(&)[3], int64_t&) { q.x = nan; }},
        {"infinite position", [&](int, Quat&, double(&p)[3], int64_t&) { p[1] = inf; }},
        {"zero quaternion",
         [&](int, Quat& q, double(&)[3], int64_t&) {
             q = {0.0, 0.0, 0.0, 0.0};
         }},
        {"huge quaternion",
         [&](int, Quat& q, double(&)[3], int64_t&) {
             q = {1e300, -1e300, 1e300, 1e300};
         }},
        {"position jumps a kilometre", [&](int i, Quat&, double(&p)[3], int64_t&) { p[0] = i % 2 * 1000.0; }},
        {"position at 1e300", [&](int, Quat&, double(&p)[3], int64_t&) { p[2] = 1e300; }},
        {"orientation jumps half a turn",
         [&](int i, Quat& q, double(&)[3], int64_t&) { q = Mul(q, Exp(0.0, i % 2 * kPi, 0.0)); }},
        {"late stamps", [&](int, Quat&, double(&)[3], int64_t& t) { t -= 30 * kMs; }},
        {"same stamp", [&](int, Quat&, double(&)[3], int64_t& t) { t = t / (8 * kMs) * (8 * kMs); }},
        {"a stamp 1 ns on",
         [&](int i, Quat& q, double(&p)[3], int64_t& t) {
             t = 1 + t / (8 * kMs) * (8 * kMs);
             q = Exp(0.0, i % 2 * 0.01, 0.0);
             p[0] = i % 2 * 0.001;
         }},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        MotionEstimator estimator;
        int64_t t = 0;
        const auto sane = [&](int i) {
            t = i * 4 * kMs;
            const double s = static_cast<double>(t) / 1e9;
            const Quat q = Mul(Exp(0.1, 0.0, 0.0), Exp(0.0, 3.0 * s, 0.0));
            const double p[3] = {2.0 * s, 0.0, 0.0};
            estimator.AddSample(t, &q, p);
        };
        int i = 0;
        for (; i < 20; ++i) {
            sane(i);
        }
        for (; i < 40; ++i) {
            Quat q = Mul(Exp(0.1, 0.0, 0.0), Exp(0.0, 3.0 * static_cast<double>(i) * 0.004, 0.0));
            double p[3] = {0.008 * i, 0.0, 0.0};
            int64_t stamp = i * 4 * kMs;
            fault.apply(i, q, p, stamp);
            estimator.AddSample(stamp, &q, p);
            for (int64_t after : {int64_t{0}, kMs, 10 * kMs}) {
                ExpectWithinLimits(estimator.At(stamp + after));
            }
        }
        for (; i < 80; ++i) {
            sane(i);
            ExpectWithinLimits(estimator.At(t));
        }
        const MotionEstimate recovered = estimator.At(t);
        EXPECT_NEAR(recovered.angularVelocity[1], 3.0, 1e-3);
        EXPECT_NEAR(recovered.velocity[0], 2.0, 1e-3);
    }
}

// A pose built from another sample than the estimate's newest (a thread
// that read the block just before, or just after, the one that added the
// sample): its time offset is its own sample's age, the velocities the
// estimate's.
// A sample written most likely half a millisecond before its stamp (a look
// paced at 1 kHz): its poses are that much older, the stall rule still keeps
// to the stamp.
TEST(MotionEstimator, ALeadAgesThePosesNotTheStall) {
    MotionEstimator estimator;
    constexpr int64_t kLead = 500'000;
    int64_t t = 0;
    double p[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < 12; ++i) {
        t = i * kMs;
        const Quat q = Exp(0.0, 2.0 * static_cast<double>(t) / 1e9, 0.0);
        p[0] = static_cast<double>(t) / 1e9;
        estimator.AddSample(t, &q, p, kLead);
    }
    for (const MotionEstimate& held : {estimator.At(t + 1'400'000), estimator.At(t + 1'400'000, p)}) {
        EXPECT_NEAR(held.angularVelocity[1], 2.0, 1e-6);
        EXPECT_NEAR(held.poseTimeOffset, -0.0019, 1e-12);
    }
    EXPECT_EQ(Norm(estimator.At(t + 1'600'000).angularVelocity), 0.0);
    EXPECT_EQ(estimator.At(t + 1'600'000, p).poseTimeOffset, 0.0);
}

TEST(MotionEstimator, APoseOfAnotherSampleTakesThatSamplesAge) {
    MotionEstimator estimator;
    const int64_t step = 11'111'111;
    double positions[10][3] = {};
    for (int i = 0; i < 10; ++i) {
        const double s = static_cast<double>(i * step) / 1e9;
        const Quat q = Exp(0.0, 2.0 * s, 0.0);
        positions[i][0] = s;
        estimator.AddSample(i * step, &q, positions[i]);
    }
    const int64_t now = 9 * step + 3 * kMs;
    const double newer[3] = {0.105, 0.0, 0.0};  // read a moment ago, not added yet
    const struct {
        const double (*position)[3];
        double offset;
    } cases[] = {{&positions[9], -0.003}, {&positions[8], -0.003 - step / 1e9}, {&newer, 0.0}};
    for (const auto& c : cases) {
        const MotionEstimate m = estimator.At(now, *c.position);
        EXPECT_NEAR(m.angularVelocity[1], 2.0, 1e-6);
        EXPECT_NEAR(m.velocity[0], 1.0, 1e-6);
        EXPECT_NEAR(m.poseTimeOffset, c.offset, 1e-9);
    }
    // A newer sample no stall: the estimate's newest is past the stall limit
    // (17 ms at 90/s), the pose's own sample is not.
    const int64_t late = 9 * step + 20 * kMs;
    EXPECT_EQ(Norm(estimator.At(late).angularVelocity), 0.0);
    const MotionEstimate fresh = estimator.At(late, newer);
    EXPECT_NEAR(fresh.angularVelocity[1], 2.0, 1e-6);
    EXPECT_EQ(fresh.poseTimeOffset, 0.0);
    EXPECT_EQ(Norm(estimator.At(late, positions[9]).angularVelocity), 0.0);
    // A last sample that was not used (its orientation not finite) is no
    // newer sample: a stall after it is a stall.
    const Quat spoilt{std::nan(""), 0.0, 0.0, 0.0};
    const double there[3] = {0.111, 0.0, 0.0};
    estimator.AddSample(10 * step, &spoilt, there);
    EXPECT_EQ(Norm(estimator.At(10 * step + 20 * kMs, there).angularVelocity), 0.0);
    EXPECT_NEAR(estimator.At(10 * step + kMs, there).poseTimeOffset, -0.001, 1e-9);
}

// A sample stamped before the newest (a reader that lost the race to
// another) is old news: the estimate stays as it was, bit for bit.
TEST(MotionEstimator, ALateSampleChangesNothing) {
    MotionEstimator estimator;
    int64_t t = 0;
    for (int i = 0; i < 20; ++i) {
        t = i * 4 * kMs;
        const Quat q = Exp(0.0, 2.0 * static_cast<double>(t) / 1e9, 0.0);
        const double p[3] = {0.5 * static_cast<double>(t) / 1e9, 0.0, 0.0};
        estimator.AddSample(t, &q, p);
    }
    const MotionEstimate before = estimator.At(t + kMs);
    const Quat late = Exp(0.3, 0.0, 0.0);
    const double nowhere[3] = {0.0, 0.1, 0.0};
    estimator.AddSample(t - 2 * kMs, &late, nowhere);
    const MotionEstimate after = estimator.At(t + kMs);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

// One sample far off the track (a glitch) is ignored and the estimate goes
// on as before; two that agree (a recentred pose) start it afresh. NaN
// samples still count for the companion's pace, so a stall after them is
// called as soon as after good ones.
TEST(MotionEstimator, AGlitchIsIgnoredARecentringIsFollowed) {
    const auto stream = [](MotionEstimator& estimator, int from, int to, double offset) {
        for (int i = from; i < to; ++i) {
            const int64_t t = i * 4 * kMs;
            const Quat q = Exp(0.0, 2.0 * static_cast<double>(t) / 1e9, 0.0);
            const double p[3] = {offset + static_cast<double>(t) / 1e9, 0.0, 0.0};
            estimator.AddSample(t, &q, p);
        }
    };
    MotionEstimator estimator;
    stream(estimator, 0, 20, 0.0);
    const Quat away = Exp(2.5, 0.0, 0.0);
    const double far[3] = {5.0, 0.0, 0.0};
    estimator.AddSample(20 * 4 * kMs, &away, far);
    const MotionEstimate glitched = estimator.At(20 * 4 * kMs + kMs);
    EXPECT_NEAR(glitched.angularVelocity[1], 2.0, 1e-6);
    EXPECT_NEAR(glitched.velocity[0], 1.0, 1e-6);
    stream(estimator, 21, 30, 0.0);
    EXPECT_NEAR(estimator.At(29 * 4 * kMs).angularVelocity[1], 2.0, 1e-6);

    // Recentred by 3 m: two samples on, the old track is gone.
    stream(estimator, 30, 32, 3.0);
    EXPECT_EQ(estimator.At(31 * 4 * kMs).velocity[0], 0.0);  // two samples: no line to judge yet
    stream(estimator, 32, 40, 3.0);
    EXPECT_NEAR(estimator.At(39 * 4 * kMs).velocity[0], 1.0, 1e-6);

    // NaN samples between good ones: the pace stays 4 ms, so the stall
    // comes 6 ms after the last good sample, not 12.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int i = 40; i < 50; ++i) {
        const int64_t t = i * 4 * kMs;
        const Quat q = Exp(0.0, 2.0 * static_cast<double>(t) / 1e9, 0.0);
        const double p[3] = {i % 2 == 0 ? 3.0 + static_cast<double>(t) / 1e9 : nan, 0.0, 0.0};
        estimator.AddSample(t, &q, p);
    }
    EXPECT_EQ(estimator.RecentIntervalNs(), 4 * kMs);
    EXPECT_NEAR(estimator.At(48 * 4 * kMs + 5 * kMs).angularVelocity[1], 2.0, 1e-6);
    EXPECT_EQ(estimator.At(48 * 4 * kMs + 7 * kMs).angularVelocity[1], 0.0);
}

// Faster than the limits, smoothly (no jump): clamped, direction kept.
TEST(MotionEstimator, ClampsToThePhysicalLimits) {
    MotionEstimator estimator;
    int64_t t = 0;
    for (int i = 0; i < 40; ++i) {
        t = i * kMs;
        const double s = static_cast<double>(t) / 1e9;
        const Quat q = Exp(0.0, 0.0, 45.0 * s);
        const double p[3] = {0.0, 0.0, -35.0 * s};
        estimator.AddSample(t, &q, p);
    }
    const MotionEstimate m = estimator.At(t);
    EXPECT_NEAR(m.angularVelocity[2], kMaxAngularSpeed, 1e-9);
    EXPECT_NEAR(m.velocity[2], -kMaxLinearSpeed, 1e-9);
    EXPECT_EQ(m.angularVelocity[0], 0.0);
    EXPECT_EQ(m.velocity[0], 0.0);
}

// Under noise at 1 kHz, where a two-point difference is useless, the rate
// stays close: what the runtime predicts 20 ms on is better than no
// prediction by far.
TEST(MotionEstimator, NoisyFastSamplesPredictBetterThanNone) {
    for (double hz : {90.0, 1000.0}) {
        SCOPED_TRACE(std::to_string(hz) + " Hz");
        MotionEstimator estimator;
        std::mt19937 random(11);
        std::normal_distribution<double> noise(0.0, 0.3 * kDeg);
        const int64_t step = static_cast<int64_t>(1e9 / hz);
        const Quat start = Exp(-0.4, 2.0, 0.3);
        const double w[3] = {1.0, -4.0, 2.0};  // 4.6 rad/s, 260°/s
        double predicted = 0.0;
        double unpredicted = 0.0;
        for (int i = 0; i < static_cast<int>(hz / 2); ++i) {
            const int64_t t = i * step;
            const double s = static_cast<double>(t) / 1e9;
            const Quat q =
                Mul(Mul(start, Exp(w[0] * s, w[1] * s, w[2] * s)), Exp(noise(random), noise(random), noise(random)));
            const double p[3] = {0.0, 0.0, 0.0};
            estimator.AddSample(t, &q, p);
            if (i < 10) {
                continue;
            }
            const double e = s + 0.020;
            const Quat truth = Mul(start, Exp(w[0] * e, w[1] * e, w[2] * e));
            const double a = AngleBetween(Predict(q, estimator.At(t), 0.020), truth);
            const double b = AngleBetween(q, truth);
            predicted += a * a;
            unpredicted += b * b;
        }
        EXPECT_LT(std::sqrt(predicted / unpredicted), 0.25);
    }
}

}  // namespace
}  // namespace morvane
