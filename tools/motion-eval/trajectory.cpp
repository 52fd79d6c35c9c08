/*
 * Builds the motions that devices are scored on, as exact functions of time. Each segment's motion
 * is a closure over the seconds since that segment began; Program::Add lays segments end to end
 * and moves their scoring and event times onto the program's clock. Truth finds the segment for a
 * moment through At and evaluates its closure, and Velocity differentiates Truth. MakeScene fills
 * one program per device from a single seeded generator, so the order of its draws is part of what
 * a seed means.
 */
#include "tools/motion-eval/trajectory.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>

namespace morvane::motion {
namespace {

constexpr Vec3 kX{1, 0, 0};
constexpr Vec3 kY{0, 1, 0};
constexpr Vec3 kZ{0, 0, 1};

// The head turns about the neck: its centre sits this far from the pivot.
constexpr Vec3 kNeckPivot{0, 1.6, 0};
constexpr Vec3 kHeadLever{0, 0.1, -0.08};
// A controller turns about the wrist.
constexpr Vec3 kControllerLever{0, 0, -0.05};

constexpr double kHold = 0.1;     // still at the start orientation after a jump to it
constexpr double kSettle = 0.12;  // after a step of the rate, before poses are scored

// Turning the head also moves its position, because the lever turns with it: at identity it is at
// (0, 1.7, -0.08), after Yaw of +90 degrees at (-0.08, 1.7, 0).
State Head(Quat q) { return {q, kNeckPivot + Rotate(q, kHeadLever)}; }
State Hand(Vec3 anchor, Quat q) { return {q, anchor + Rotate(q, kControllerLever)}; }

// Positive turns left, the usual sense about +y, while the Yaw that reads a heading from a
// quaternion counts right as positive: the heading of Yaw(0.1) is -0.1.
Quat Yaw(double radians) { return AxisAngle(kY, radians); }

// A random orientation, uniform over all rotations.
Quat RandomOrientation(std::mt19937_64& random) {
    std::normal_distribution<double> normal;
    // Independent normal draws favour no direction, so scaling them to unit length leaves the
    // rotation uniform; uniform draws per component would crowd towards the corners of a cube.
    return Normalised(Quat{normal(random), normal(random), normal(random), normal(random)});
}
Vec3 RandomAxis(std::mt19937_64& random) {
    std::normal_distribution<double> normal;
    return Normalised(Vec3{normal(random), normal(random), normal(random)});
}
double Uniform(std::mt19937_64& random, double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[96];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Still for kHold at `start`, then `rate` about the world axis `axis`.
Segment Rotation(Kind kind, std::string label, Quat start, Vec3 axis, double rate, Vec3 anchor, bool head) {
    Segment segment;
    segment.kind = kind;
    segment.label = std::move(label);
    segment.rate = rate;
    segment.scoreFrom = kHold + kSettle;
    segment.motion = [=](double t) {
        // The turn is multiplied on the left, which makes `axis` a world axis whatever `start` is.
        // At 150 deg/s and t = 0.35 the angle is 150 * 0.25 = 37.5 degrees.
        const Quat q = AxisAngle(axis, rate * std::max(0.0, t - kHold)) * start;
        return head ? Head(q) : Hand(anchor, q);
    };
    return segment;
}

Segment Still(Quat start) {
    Segment segment;
    segment.kind = Kind::Still;
    segment.label = "still";
    segment.scoreFrom = kHold + kSettle;
    segment.motion = [=](double) { return Head(start); };
    return segment;
}

Segment Sinus(Quat base, double frequency, double amplitude) {
    Segment segment;
    segment.kind = Kind::Sinus;
    segment.label = Format("%.2f Hz, +-%.0f deg", frequency, amplitude / kRadiansPerDegree);
    segment.scoreFrom = kHold + kSettle;
    segment.motion = [=](double t) {
        // The sine starts at its steepest, so the rate steps from zero to its peak when the hold
        // ends, 2 * pi * 30 = 188 deg/s for 1 Hz and 30 degrees. Scoring therefore waits for kHold
        // and kSettle.
        const double phase = 2.0 * kPi * frequency * std::max(0.0, t - kHold);
        return Head(Yaw(amplitude * std::sin(phase)) * base);
    };
    return segment;
}

// Holds, a turn of kTurnDegrees to the right, a hold, the turn back, a hold.
Segment HeadTurns(Quat base, double hold) {
    Segment segment;
    segment.kind = Kind::HeadTurn;
    segment.label = Format("%.0f deg in %.0f ms", kTurnDegrees, kTurnSeconds * 1000.0);
    // Only the jump to the start pose has to settle, as the turns begin without a step in rate.
    // The hold should outlast kSettle if the whole first turn is to be scored.
    segment.scoreFrom = kSettle;
    const double turn = -kTurnDegrees * kRadiansPerDegree;  // a right turn is negative about +y
    segment.motion = [=](double t) {
        double s = 0;
        if (t < hold) {
            s = 0;
        } else if (t < hold + kTurnSeconds) {
            s = MinimumJerk((t - hold) / kTurnSeconds);
        } else if (t < 2 * hold + kTurnSeconds) {
            s = 1;
        } else {
            s = 1 - MinimumJerk(std::min(1.0, (t - 2 * hold - kTurnSeconds) / kTurnSeconds));
        }
        return Head(Yaw(turn * s) * base);
    };
    return segment;
}

Segment Stop(Quat base) {
    Segment segment;
    segment.kind = Kind::Stop;
    segment.label = "200 deg/s, stop";
    segment.rate = kStopRate;
    constexpr double kTurning = 0.3;
    segment.event = kHold + kTurning;
    segment.scoreFrom = kHold + kSettle;
    segment.motion = [=](double t) {
        // The turning time stops growing at 0.3 s, so the rate drops to zero in a single step at
        // `event`, 0.4 s into the segment.
        const double turning = std::clamp(t - kHold, 0.0, kTurning);
        return Head(Yaw(kStopRate * turning) * base);
    };
    return segment;
}

// Underarm: the hand swings on a circle about the shoulder in the y-z plane,
// from behind, speeding up smoothly to kThrowSpeed at the release (past the
// lowest point, rising), then slowing to a stop; the controller turns with
// the arm.
Segment Throw(Vec3 shoulder) {
    constexpr double kRadius = 0.6;
    constexpr double kSpeedUp = 0.3;
    constexpr double kSlowDown = 0.2;
    constexpr double kFrom = -0.6;  // radians from straight down, negative behind
    Segment segment;
    segment.kind = Kind::Throw;
    segment.label = Format("%.0f m/s at release", kThrowSpeed);
    segment.event = 2 * kHold + kSpeedUp;
    segment.scoreFrom = kHold + kSettle;
    segment.motion = [=](double t) {
        const double u = t - 2 * kHold;
        double arc = 0;  // metres along the circle
        if (u <= 0) {
            arc = 0;
        } else if (u < kSpeedUp) {
            // The integral of a speed that rises as (1 - cos) / 2 from zero to kThrowSpeed. The
            // slowing branch mirrors it and meets it at the release, where both give 0.15 s *
            // kThrowSpeed; the arc ends at 0.25 s * kThrowSpeed.
            arc = 0.5 * kThrowSpeed * (u - kSpeedUp / kPi * std::sin(kPi * u / kSpeedUp));
        } else {
            const double w = std::min(u - kSpeedUp, kSlowDown);
            arc = 0.5 * kThrowSpeed * (kSpeedUp + w + kSlowDown / kPi * std::sin(kPi * w / kSlowDown));
        }
        const double angle = kFrom + arc / kRadius;
        // This is the straight-down arm turned by `angle` about +x, the same rotation the
        // controller gets, so the two move as one rigid body. Positive angles are toward -z.
        const Vec3 p = shoulder + Vec3{0, -std::cos(angle), -std::sin(angle)} * kRadius;
        return State{AxisAngle(kX, angle), p};
    };
    return segment;
}

Segment Hostile(Quat base, Vec3 anchor, bool head) {
    constexpr double kRate = 150.0 * kRadiansPerDegree;
    Segment segment = Rotation(Kind::Hostile, "150 deg/s, bad samples", base, kY, kRate, anchor, head);
    // The truth turns evenly throughout; MakeSlots does the spoiling, and pauses the samples for
    // kStallSeconds from this moment.
    segment.event = 0.35;
    return segment;
}

}  // namespace

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Still:
            return "still";
        case Kind::Sinus:
            return "sinus yaw";
        case Kind::HeadTurn:
            return "head turns";
        case Kind::Aggressive:
            return "300 deg/s";
        case Kind::ConstantRate:
            return "constant rate";
        case Kind::Frame:
            return "frame cases";
        case Kind::Stop:
            return "stop";
        case Kind::Throw:
            return "throw";
        case Kind::Hostile:
            return "hostile";
    }
    return "?";
}

double MinimumJerk(double s) {
    s = std::clamp(s, 0.0, 1.0);
    // 10s^3 - 15s^4 + 6s^5: speed and acceleration are zero at both ends, 0.5 maps to 0.5, and the
    // speed there peaks at 1.875 times the average.
    return s * s * s * (10.0 + s * (-15.0 + 6.0 * s));
}

// Takes a segment whose scoreFrom and event count from its own start. Added to a program 0.5 s
// long, a scoreFrom of 0.22 becomes 0.72. An event of 0 means none and must stay 0. Appending
// keeps the ends ascending, which the search in At relies on.
void Program::Add(Segment segment, double length) {
    segment.start = duration;
    segment.end = duration + length;
    segment.scoreFrom += duration;
    if (segment.event != 0) {
        segment.event += duration;
    }
    duration = segment.end;
    segments.push_back(std::move(segment));
}

const Segment* Program::At(double t) const {
    if (segments.empty()) {
        return nullptr;
    }
    // Finds the first segment that ends after t, so a shared boundary belongs to the later
    // segment. Moments before the program get the first segment, those past it the last. The
    // pointer holds only until the next Add.
    auto found = std::upper_bound(segments.begin(), segments.end(), t,
                                  [](double time, const Segment& segment) { return time < segment.end; });
    return found == segments.end() ? &segments.back() : &*found;
}

State Program::Truth(double t) const {
    const Segment* segment = At(t);
    if (segment == nullptr) {
        return {};
    }
    // Past the program's end the final pose is held. Before its start the motion gets a negative
    // time, for which the motions built here return their start pose.
    return segment->motion(std::min(t, segment->end) - segment->start);
}

Vec3 Program::Velocity(double t) const {
    constexpr double kStep = 1e-5;
    // A central difference over 20 microseconds. Within one step of a segment boundary it would
    // span the jump between poses, where 0.1 m reads as 5000 m/s, so ask for moments inside a
    // segment.
    return (Truth(t + kStep).p - Truth(t - kStep).p) * (0.5 / kStep);
}

std::vector<FrameCase> FrameCases() {
    const struct {
        const char* name;
        Quat q;
    } orientations[] = {
        {"identity", Quat{}},
        {"yaw 90", Yaw(90 * kRadiansPerDegree)},
        {"yaw 180", Yaw(180 * kRadiansPerDegree)},
        {"yaw 270", Yaw(270 * kRadiansPerDegree)},
        {"pitch 60", AxisAngle(kX, 60 * kRadiansPerDegree)},
        {"pitch -60", AxisAngle(kX, -60 * kRadiansPerDegree)},
        {"roll 90", AxisAngle(kZ, 90 * kRadiansPerDegree)},
    };
    const struct {
        const char* name;
        Vec3 axis;
    } axes[] = {{"x", kX}, {"y", kY}, {"z", kZ}};
    std::vector<FrameCase> cases;
    for (const auto& orientation : orientations) {
        for (const auto& axis : axes) {
            cases.push_back({orientation.name, orientation.q, axis.name, axis.axis});
        }
    }
    return cases;
}

Scene MakeScene(const SceneOptions& options) {
    std::mt19937_64 random(options.seed);
    const double stretch = options.full ? 2.0 : 1.0;
    const Vec3 rightHand{0.25, 1.1, -0.35};
    const Vec3 leftHand{-0.25, 1.1, -0.35};
    Scene scene;

    // The head: a little pitch and a random heading, so no segment starts at identity.
    const auto headBase = [&random] {
        const double heading = Uniform(random, -kPi, kPi);
        const double pitch = Uniform(random, -25, 25) * kRadiansPerDegree;
        return Yaw(heading) * AxisAngle(kX, pitch);
    };
    scene.hmd.Add(Still(headBase()), 0.5 * stretch);
    const int sinusCount = options.full ? 2 : 1;
    for (int i = 0; i < sinusCount; ++i) {
        const double frequency = Uniform(random, 0.5, 2.0);
        const double amplitude = Uniform(random, 30, 60) * kRadiansPerDegree;
        scene.hmd.Add(Sinus(headBase(), frequency, amplitude), kHold + 1.0);
    }
    for (int i = 0; i < sinusCount; ++i) {
        // Three holds and two turns; the 0.15 here must match the hold passed to HeadTurns, or the
        // turn back is cut short or followed by a longer rest.
        scene.hmd.Add(HeadTurns(headBase(), 0.15), 3 * 0.15 + 2 * kTurnSeconds);
    }
    for (int i = 0; i < sinusCount; ++i) {
        // Drawn in statements of their own: the order in which a call's arguments are evaluated is
        // unspecified, so draws made inside the call could give one seed different scenes under
        // different compilers.
        const Quat start = RandomOrientation(random);
        const Vec3 axis = RandomAxis(random);
        scene.hmd.Add(Rotation(Kind::Aggressive, "300 deg/s, random axis", start, axis, kAggressiveRate, {}, true),
                      kHold + 0.5 * stretch);
    }
    scene.hmd.Add(Stop(headBase()), kHold + 0.7);
    scene.hmd.Add(Hostile(headBase(), {}, true), 0.6);

    // The hands: the frame cases split between them, then random rates on
    // the right and the throw on the left.
    const std::vector<FrameCase> cases = FrameCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const FrameCase& c = cases[i];
        // The 21 cases alternate, 11 to the right hand and 10 to the left.
        const bool right = i % 2 == 0;
        std::string label = std::string(c.orientation) + ", about " + c.axisName;
        (right ? scene.right : scene.left)
            .Add(Rotation(Kind::Frame, label, c.start, c.axis, kFrameRate, right ? rightHand : leftHand, false),
                 kHold + 0.3);
        if (options.full) {
            // The head too: its poses come from another thread of the driver.
            scene.hmd.Add(Rotation(Kind::Frame, label, c.start, c.axis, kFrameRate, {}, true), kHold + 0.3);
        }
    }
    const int rateCount = options.full ? 8 : 2;
    for (int i = 0; i < rateCount; ++i) {
        const Quat start = RandomOrientation(random);
        const Vec3 axis = RandomAxis(random);
        const double rate = Uniform(random, 30, 300) * kRadiansPerDegree;
        scene.right.Add(Rotation(Kind::ConstantRate, Format("%.0f deg/s", rate / kRadiansPerDegree), start, axis, rate,
                                 rightHand, false),
                        kHold + 0.3 * stretch);
    }
    // Two holds, the speeding up, the slowing down and 0.3 s at rest, 1.0 s in all. The literals
    // repeat kHold and the constants inside Throw, so change them together.
    scene.left.Add(Throw({-0.2, 1.4, 0}), 2 * 0.1 + 0.3 + 0.2 + 0.3);
    scene.left.Add(Hostile(Quat{}, leftHand, false), 0.6);
    if (options.full) {
        scene.right.Add(Hostile(Quat{}, rightHand, false), 0.6);
    }
    return scene;
}

}  // namespace morvane::motion
