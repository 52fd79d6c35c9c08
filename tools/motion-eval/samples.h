#pragma once
// The companion's side: what it writes into each device's record, sample by
// sample, and when. Drawn in advance from the programs and the conditions,
// so the thread that writes in real time only copies.
#include <array>
#include <cstdint>
#include <vector>

#include "tools/motion-eval/rotation.h"
#include "tools/motion-eval/trajectory.h"

namespace morvane::motion {

// The devices in the driver's registration order: the runtime's indexes.
enum Device : uint32_t { kHmd = 0, kRight = 1, kLeft = 2, kDeviceCount = 3 };
const char* DeviceName(uint32_t device);
const Program& ProgramOf(const Scene& scene, uint32_t device);

struct Conditions {
    double rate = 90;          // samples per second
    double angleNoise = 0;     // radians, standard deviation about each axis
    double positionNoise = 0;  // metres, standard deviation along each axis
    double jitter = 0;         // seconds: each write is late by 0 to 2 × this, uniformly
    double duplicates = 0.05;  // share of samples that repeat the one before, byte for byte
    uint64_t seed = 1;
};

// What happened to a sample on its way into the block.
enum SampleFlag : uint8_t {
    kClean = 0,
    kDuplicate = 1 << 0,  // the previous sample's bytes again
    kFlipped = 1 << 1,    // the quaternion negated (the same rotation)
    kLate = 1 << 2,       // an older sample's values again
    kNonFinite = 1 << 3,  // a NaN component
    kAbsurd = 1 << 4,     // a jump no body makes
    kSkipped = 1 << 5,    // not written at all (a stall)
    kMissed = 1 << 6,     // not written: the companion thread woke a whole period late
};

struct Written {
    Quat q;
    Vec3 p;
    uint8_t flags = kClean;
};

// A sample's noise and spoils, drawn in advance.
struct Draw {
    Vec3 angle;       // radians, the noise rotation
    Vec3 position;    // metres
    Vec3 absurdAxis;  // of an absurd sample's jump
};

struct Slot {
    // Program seconds: the moment the sample shows, and when it is written
    // (that moment plus `delay`). Planned one per 1/rate; a companion thread
    // that wakes late takes its sample late too (Realise), as a tracker's
    // loop does, so the delay between the two stays what was drawn.
    double taken = 0;
    double write = 0;
    double delay = 0;
    double due = 0;                               // the planned write
    std::array<Written, kDeviceCount> devices{};  // the flags drawn; values once realised
    std::array<Draw, kDeviceCount> draws{};
};

// Every sample slot over the scene's longest program, one per 1/rate, each
// realised at its planned moment. Hostile segments flip, repeat, spoil and
// pause their samples.
std::vector<Slot> MakeSlots(const Scene& scene, const Conditions& conditions);

// Takes slot k's sample at `taken`: the truth there with the slot's draws,
// spoilt as its flags say (a duplicate or a late sample from the earlier
// slots as they were realised).
void Realise(const Scene& scene, std::vector<Slot>& slots, std::size_t k, double taken);

// A hostile segment's share of each spoilt kind.
inline constexpr double kFlippedShare = 0.10;
inline constexpr double kLateShare = 0.05;
inline constexpr double kNonFiniteShare = 0.03;
inline constexpr double kAbsurdShare = 0.03;
inline constexpr int kLateBy = 3;  // a late sample repeats the values of this many slots before

}  // namespace morvane::motion
