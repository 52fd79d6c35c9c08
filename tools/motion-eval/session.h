#pragma once
// One run in real time: the real driver, loaded twice through the runtime
// stand-in (the setting on in one copy, not given in the other), both
// reading the one block that a companion thread writes the slots into, while
// this thread runs the runtime's frames. Every pose either copy pushes is
// kept with the moment of its push.
#include <openvr_driver.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/motion-eval/samples.h"

namespace morvane::motion {

struct Pushed {
    uint32_t device = 0;
    double at = 0;  // program seconds
    vr::DriverPose_t pose{};
};

struct SessionOptions {
    std::string driver;       // the built library
    std::string scratch;      // a folder of the run's own for the second copy
    int trackingRate = 1000;  // the HMD's paced loop; 0 unpaced
    double frameRate = 90;    // the runtime's frames
};

struct RunRecord {
    std::vector<Slot> slots;
    std::vector<double> written;  // program seconds at which each slot's write ended; -1 when none
    std::size_t missed = 0;       // slots not written: the companion thread woke a whole period late
    std::vector<Pushed> on, off;  // the setting on; not given
    std::vector<std::string> onLog, offLog;
    int frames = 0;
};

// Empty on success, otherwise why the run could not be made. The block is
// the real name's: call it only with a private /dev/shm.
std::string RunSession(const SessionOptions& options, const Scene& scene, std::vector<Slot> slots, RunRecord& record);

// The settings both copies get, and the one only the first gets.
inline constexpr const char* kSettingsSection = "driver_morvane";
inline constexpr const char* kEstimateKey = "estimateVelocity";
inline constexpr const char* kTrackingRateKey = "trackingRate";

}  // namespace morvane::motion
