#pragma once
// The true motions the evaluation plays into the block: per device a
// program of segments back to back, each a function of time, so the truth
// is known at any instant (the moment of a push plus a horizon).
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tools/motion-eval/rotation.h"

namespace morvane::motion {

struct State {
    Quat q;  // device to world
    Vec3 p;  // metres
};

enum class Kind {
    Still,         // a head held still
    Sinus,         // sinusoidal yaw
    HeadTurn,      // minimum-jerk turns of 60° in 300 ms and back
    Aggressive,    // 300°/s about a random axis
    ConstantRate,  // 30 to 300°/s about a random axis, from a random orientation
    Frame,         // a fixed rate about x, y or z from a named orientation
    Stop,          // 200°/s, then still
    Throw,         // a hand swinging along an arc to 4 m/s, then stopping
    Hostile,       // moving, with flipped, late, non-finite and absurd samples and a stall
};
const char* KindName(Kind kind);

struct Segment {
    Kind kind = Kind::Still;
    std::string label;
    double start = 0, end = 0;  // program seconds
    // Poses pushed before this are not scored: the segment may begin with a
    // jump to a new orientation, which no estimate should extrapolate.
    double scoreFrom = 0;
    // Stop: the moment the rotation stops; Throw: the release; Hostile: the
    // start of the stall.
    double event = 0;
    double rate = 0;                      // rad/s of the rotation (Stop, Frame)
    std::function<State(double)> motion;  // of the time since `start`
};

// A device's segments, back to back from time 0.
class Program {
public:
    void Add(Segment segment, double duration);
    double Duration() const { return duration; }
    const std::vector<Segment>& Segments() const { return segments; }
    // The segment holding `t` (the last one past the end); null when empty.
    const Segment* At(double t) const;
    // The true state at `t`; after the end, the last segment's final state.
    State Truth(double t) const;
    // The velocity, m/s, at `t` (a central difference of the truth).
    Vec3 Velocity(double t) const;

private:
    std::vector<Segment> segments;
    double duration = 0;
};

// What one run plays on each device.
struct Scene {
    Program hmd, right, left;
};

// How the programs are drawn.
struct SceneOptions {
    bool full = false;  // longer segments and more random cases
    uint64_t seed = 1;
};

// The orientations and axes the frame cases start from and turn about: each
// tells a rate in the device's frame from one in the world's, except where
// the axis stays put under the orientation (a yaw about y).
struct FrameCase {
    const char* orientation;
    Quat start;
    const char* axisName;
    Vec3 axis;  // world axis
};
std::vector<FrameCase> FrameCases();

inline constexpr double kFrameRate = 200.0 * kRadiansPerDegree;  // the frame cases' rate
inline constexpr double kStopRate = 200.0 * kRadiansPerDegree;
inline constexpr double kAggressiveRate = 300.0 * kRadiansPerDegree;
inline constexpr double kThrowSpeed = 4.0;    // m/s at release
inline constexpr double kStallSeconds = 0.1;  // the hostile segment's pause in writes
inline constexpr double kTurnDegrees = 60.0;  // a head turn
inline constexpr double kTurnSeconds = 0.3;

Scene MakeScene(const SceneOptions& options);

// Minimum-jerk profile from 0 to 1 over [0, 1]: 10s³ - 15s⁴ + 6s⁵.
double MinimumJerk(double s);

}  // namespace morvane::motion
