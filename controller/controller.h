#pragma once
// A hand controller: pose, buttons, trackpad and trigger from its record in
// the block, vibration requests back into the same record. It has no thread of
// its own: every call comes from the runtime's threads, and its poses and
// inputs go out from Server::RunFrame.
#include <openvr_driver.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "controller/input_map.h"
#include "hmd/tracked_device.h"
#include "platform/thread_safety.h"
#include "provider/provider_data.h"
#include "provider/provider_link.h"

namespace morvane {

inline constexpr int32_t kControllerLeft = vr::TrackedControllerRole_LeftHand;
inline constexpr int32_t kControllerRight = vr::TrackedControllerRole_RightHand;

class Controller : public vr::ITrackedDeviceServerDriver {
public:
    // Runtime thread, inside Server::Init; registers the device. Reads the
    // link's snapshot and writes the object through it; `link` is never null
    // and outlives the controller.
    Controller(ProviderLink* link, int32_t controllerType);
    // Ends a vibration in progress: Cleanup and unload alike.
    virtual ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Runtime threads, any time after registration.
    vr::EVRInitError Activate(uint32_t unObjectId) override;
    void Deactivate() override;
    void EnterStandby() override;
    void* GetComponent(const char* pchComponentNameAndVersion) override;
    void DebugRequest(const char* pchRequest, char* pchResponseBuffer, uint32_t unResponseBufferSize) override;
    // The runtime, whenever it asks: the snapshot's record as a pose. Also
    // pushes the inputs, as every frame does.
    vr::DriverPose_t GetPose() override;

    // Runtime thread, inside Server::RunFrame: every event, then one frame
    // from the block as the frame read it. An inactive controller ignores
    // haptic requests.
    void HandleEvent(const vr::VREvent_t& event) EXCLUDES(inputMutex, hapticMutex);
    void UpdateFrame(const ProviderData& block) EXCLUDES(inputMutex, hapticMutex);

private:
    // `record` (null for a controller without one) to the runtime: the
    // battery property and the inputs pushed, the pose returned. Any
    // thread; one push of inputs at a time.
    vr::DriverPose_t PoseAndInputs(const ControllerTrackingData* record) EXCLUDES(inputMutex);
    // The record's buttons and axes into a state and the per-button codes,
    // the trigger's click included.
    vr::VRControllerState_t ReadControllerState(const ControllerTrackingData* record) REQUIRES(inputMutex);
    // Creates every input component in `container`; `handles` by InputComponentIndex.
    void CreateInputComponents(vr::PropertyContainerHandle_t container,
                               vr::VRInputComponentHandle_t (&handles)[kInputComponentCount]);
    void PushInputs(const vr::VRControllerState_t& state) REQUIRES(inputMutex);
    void StopVibration() EXCLUDES(hapticMutex);
    bool HasRecord() const { return recordOffset != 0; }
    // The record, from the snapshot, in whole words.
    ControllerTrackingData Record() const {
        static_assert(sizeof(ControllerTrackingData) % 8 == 0, "whole words");
        static_assert(kLeftRecordOffset % 8 == 0 && kRightRecordOffset % 8 == 0, "records start on whole words");
        ControllerTrackingData record;
        link->LoadInto<uint64_t, sizeof record>(recordOffset, &record);
        return record;
    }
    void WriteAmplitude(float amplitude) REQUIRES(hapticMutex);

    // Activate and Deactivate may come from another runtime thread than RunFrame.
    std::atomic<uint32_t> objectId{vr::k_unTrackedDeviceIndexInvalid};
    // The input state, across UpdateControllerState calls and Activate.
    Mutex inputMutex;
    // Both set by Activate.
    vr::PropertyContainerHandle_t propertyContainer GUARDED_BY(inputMutex) = vr::k_ulInvalidPropertyContainer;
    // Indexed by InputComponentIndex; 0 until Activate creates them.
    vr::VRInputComponentHandle_t components[kInputComponentCount] GUARDED_BY(inputMutex) = {};
    std::atomic<bool> activated{false};
    ProviderLink* link;
    // The record's samples and velocities.
    RecordMotion* motion;
    // Where the record starts in the block; 0 for a type without a record.
    std::size_t recordOffset = 0;
    int32_t controllerType;
    uint32_t packetNum GUARDED_BY(inputMutex) = 0;
    uint16_t buttonStates[kButtonCodeSlots] GUARDED_BY(inputMutex) = {};
    // The trigger click's last answer, so that it keeps its hysteresis; false after Activate.
    bool triggerClicked GUARDED_BY(inputMutex) = false;
    // One of the fixed serial numbers, by controllerType.
    const char* serialNumber;
    // The vibration: hapticEnd, the amplitude written (WriteAmplitude) and
    // the activated check before it.
    Mutex hapticMutex;
    // Monotonic, so a step of the wall clock neither prolongs nor cuts a vibration.
    std::chrono::steady_clock::time_point hapticEnd GUARDED_BY(hapticMutex);
    // A non-zero amplitude was written and may still be in the object.
    // Written under hapticMutex; only HandleEvent, on the frame's thread,
    // sets it, so UpdateFrame may read it first without the lock.
    std::atomic<bool> amplitudeWritten{false};
    NonFiniteRecordLog recordLog;
};

}  // namespace morvane
