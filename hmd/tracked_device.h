#pragma once
// What the HMD and the controllers publish and answer alike.
#include <openvr_driver.h>

#include <atomic>
#include <cstdint>

#include "driver/driver_log.h"
#include "hmd/tracked_pose.h"

namespace morvane {

// Every device of the driver lives in this one tracking universe.
inline constexpr uint64_t kUniverseId = 3;

// The devices have no debug commands: every request gets an empty answer.
inline void AnswerDebugRequest(char* responseBuffer, uint32_t responseBufferSize) {
    if (responseBufferSize >= 1 && responseBuffer != nullptr) {
        responseBuffer[0] = '\0';
    }
}

// Says at level 2 when a device's record turns non-finite, so that its poses
// tell the runtime that tracking is lost, and when it is finite again: one
// line each way, whichever of the threads that build the device's poses sees
// the change first, never one a pose.
class NonFiniteRecordLog {
public:
    explicit NonFiniteRecordLog(const char* deviceName) : device(deviceName) {}

    // Any thread, with each pose PoseFromRecord built.
    void Note(const vr::DriverPose_t& pose) {
        const bool lost = IsLostTracking(pose);
        // Most poses change nothing: a load, no write to the shared line.
        if (lost == nonFinite.load(std::memory_order_relaxed) || nonFinite.exchange(lost) == lost) {
            return;
        }
        if (lost) {
            DriverLog::Log(LogLevel::Info, "%s record holds a number that is not finite: tracking reported lost",
                           device);
        } else {
            DriverLog::Log(LogLevel::Info, "%s record is finite again: tracking resumed", device);
        }
    }

private:
    const char* device;
    std::atomic<bool> nonFinite{false};
};

// Runtime thread, in each device's Activate: the estimateVelocity setting,
// false when it is absent or the host cannot answer, and the level-2 line
// that says which, naming `device`.
bool ReadEstimateVelocitySetting(const char* device);

}  // namespace morvane
