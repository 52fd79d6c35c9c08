#include "controller/controller.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "driver/driver_log.h"
#include "driver/host_interfaces.h"
#include "hmd/tracked_device.h"
#include "hmd/tracked_pose.h"

namespace morvane {
namespace {

// The serial number of a controller of neither type keeps only the prefix.
constexpr const char* kSerialNumberPrefix = "MorvaneCtrl_2.0_";
constexpr const char* kLeftSerialNumber = "MorvaneCtrl_2.0_L";
constexpr const char* kRightSerialNumber = "MorvaneCtrl_2.0_R";
constexpr const char* kModelNumber = "MorvaneCtrl";
constexpr const char* kRenderModel = "vr_controller_vive_1_5";
constexpr const char* kInputProfile = "{morvane}/input/morvane_controller_profile.json";
constexpr const char* kLeftModelNumber = "Vive Controller MV HTC LHR-00000000";
constexpr const char* kRightModelNumber = "Vive Controller MV HTC LHR-00000001";
constexpr uint64_t kAllButtons = 0xFFFFFFFFFFFFFFFFull;

}  // namespace

Controller::Controller(ProviderLink* blockLink, int32_t type)
    : link(blockLink),
      motion(&blockLink->Motion(0)),
      controllerType(type),
      serialNumber(kSerialNumberPrefix),
      recordLog(type == kControllerLeft    ? "Left controller"
                : type == kControllerRight ? "Right controller"
                                           : "Controller") {
    switch (controllerType) {
        case kControllerLeft:
            serialNumber = kLeftSerialNumber;
            recordOffset = kLeftRecordOffset;
            motion = &link->Motion(recordOffset);
            break;
        case kControllerRight:
            serialNumber = kRightSerialNumber;
            recordOffset = kRightRecordOffset;
            motion = &link->Motion(recordOffset);
            break;
        default:
            DriverLog::Log(LogLevel::Failure, "Tracking data could not be matched to any supported controller type!");
            break;
    }
    // No vibration pending: the first active frame finds the deadline passed.
    hapticEnd = std::chrono::steady_clock::now();
    if (IVRServerDriverHost005* serverHost = host::ServerDriverHost()) {
        serverHost->TrackedDeviceAdded(serialNumber, vr::TrackedDeviceClass_Controller, this);
    }
}

Controller::~Controller() { StopVibration(); }

void Controller::StopVibration() {
    LockGuard<Mutex> lock(hapticMutex);
    hapticEnd = std::chrono::steady_clock::now();
    WriteAmplitude(0.0f);
}

void Controller::WriteAmplitude(float amplitude) {
    if (!HasRecord()) {
        return;
    }
    // A clearing write that finds the object short is made again by a later
    // frame, as long as the object's amplitude is not 0.
    const bool written = link->Write(recordOffset + kHapticAmplitudeInRecord, &amplitude, sizeof amplitude);
    amplitudeWritten.store(amplitude != 0.0f || (amplitudeWritten.load(std::memory_order_relaxed) && !written),
                           std::memory_order_relaxed);
}

vr::EVRInitError Controller::Activate(uint32_t unObjectId) {
    DriverLog::Log(LogLevel::Info, "Activating controller..");
    objectId = unObjectId;
    const vr::PropertyContainerHandle_t c = host::PropertyContainer(unObjectId);
    host::WriteStringProperty(c, vr::Prop_RenderModelName_String, kModelNumber);
    host::WriteUint64Property(c, vr::Prop_CurrentUniverseId_Uint64, kUniverseId);
    host::WriteInt32Property(c, vr::Prop_ControllerRoleHint_Int32, controllerType);
    host::WriteBoolProperty(c, vr::Prop_WillDriftInYaw_Bool, false);
    host::WriteBoolProperty(c, vr::Prop_DeviceIsWireless_Bool, true);
    host::WriteBoolProperty(c, vr::Prop_BlockServerShutdown_Bool, false);
    host::WriteStringProperty(c, vr::Prop_RenderModelName_String, kRenderModel);
    host::WriteStringProperty(c, vr::Prop_InputProfilePath_String, kInputProfile);
    host::WriteUint64Property(c, vr::Prop_SupportedButtons_Uint64, kAllButtons);
    host::WriteInt32Property(c, vr::Prop_Axis0Type_Int32, vr::k_eControllerAxis_TrackPad);
    host::WriteInt32Property(c, vr::Prop_Axis1Type_Int32, vr::k_eControllerAxis_Trigger);
    host::WriteBoolProperty(c, vr::Prop_DeviceProvidesBatteryStatus_Bool, true);
    host::WriteBoolProperty(c, vr::Prop_ViveSystemButtonFixRequired_Bool, false);
    const char* model = controllerType == kControllerLeft    ? kLeftModelNumber
                        : controllerType == kControllerRight ? kRightModelNumber
                                                             : kModelNumber;
    host::WriteStringProperty(c, vr::Prop_ModelNumber_String, model);

    vr::VRInputComponentHandle_t created[kInputComponentCount] = {};
    CreateInputComponents(c, created);

    const bool estimate = ReadEstimateVelocitySetting(serialNumber);
    if (HasRecord()) {
        const ControllerTrackingData cleared{};
        link->Write(recordOffset, &cleared, sizeof cleared);
        link->Refresh();  // a GetPose before the next frame sees the cleared record
        // The cleared record is no sample; the companion's next write is.
        motion->Enable(estimate, cleared.head);
    }
    {
        // A runtime thread's GetPose may be pushing inputs meanwhile.
        LockGuard<Mutex> lock(inputMutex);
        propertyContainer = c;
        std::copy(std::begin(created), std::end(created), std::begin(components));
        triggerClicked = false;
    }
    activated = true;
    return vr::VRInitError_None;
}

void Controller::CreateInputComponents(vr::PropertyContainerHandle_t container,
                                       vr::VRInputComponentHandle_t (&handles)[kInputComponentCount]) {
    vr::IVRDriverInput* input = host::DriverInput();
    if (input == nullptr) {
        DriverLog::Log(LogLevel::Failure, "Driver input interface %s not available: controller has no inputs",
                       kDriverInputVersion);
        return;
    }
    for (std::size_t i = 0; i < kInputComponentCount; ++i) {
        const InputComponentEntry& component = kInputComponents[i];
        vr::VRInputComponentHandle_t handle = vr::k_ulInvalidInputComponentHandle;
        switch (component.kind) {
            case InputKind::Boolean:
                input->CreateBooleanComponent(container, component.path, &handle);
                break;
            case InputKind::Scalar:
                input->CreateScalarComponent(container, component.path, &handle, vr::VRScalarType_Absolute,
                                             vr::VRScalarUnits_NormalizedTwoSided);
                break;
            case InputKind::Haptic: {
                const vr::EVRInputError error = input->CreateHapticComponent(container, component.path, &handle);
                if (error > vr::VRInputError_None) {
                    DriverLog::Log(LogLevel::Failure, "Error setting up controller: %d", static_cast<int>(error));
                }
                break;
            }
        }
        handles[i] = handle;
    }
}

void Controller::Deactivate() {
    DriverLog::Log(LogLevel::Info, "Deactivating controller..");
    objectId = vr::k_unTrackedDeviceIndexInvalid;
    activated = false;
    // No frame ends the vibration of an inactive controller.
    StopVibration();
}

void Controller::EnterStandby() { DriverLog::Log(LogLevel::Info, "Controller entering standby.."); }

void* Controller::GetComponent(const char* /*pchComponentNameAndVersion*/) { return nullptr; }

void Controller::DebugRequest(const char* /*pchRequest*/, char* pchResponseBuffer, uint32_t unResponseBufferSize) {
    AnswerDebugRequest(pchResponseBuffer, unResponseBufferSize);
}

vr::VRControllerState_t Controller::ReadControllerState(const ControllerTrackingData* record) {
    vr::VRControllerState_t state{};
    // A controller without a record reads as all released and centred.
    uint64_t buttons = 0;
    if (record != nullptr) {
        buttons = record->buttons;
        state.rAxis[0].x = AxisValue(record->axes[0]);
        state.rAxis[0].y = AxisValue(record->axes[1]);
        state.rAxis[1].x = AxisValue(record->axes[2]);
    }
    ButtonCodesFromBits(buttons, buttonStates);
    // No bit carries the trigger's click: it follows the trigger's travel.
    triggerClicked = TriggerClicked(triggerClicked, state.rAxis[1].x);
    if (triggerClicked) {
        buttonStates[kInputComponents[kTriggerClick].codeSlot] = kCodePressed;
    }
    return state;
}

vr::DriverPose_t Controller::PoseAndInputs(const ControllerTrackingData* record) {
    {
        // RunFrame and a runtime thread's GetPose may both be here: one
        // rewrite of buttonStates and its push at a time, or one could push
        // the other's half-rewritten codes (a held button as released).
        LockGuard<Mutex> lock(inputMutex);
        host::WriteFloatProperty(propertyContainer, vr::Prop_DeviceBatteryPercentage_Float, 1.0f);
        vr::VRControllerState_t state = ReadControllerState(record);
        state.unPacketNum = packetNum++;
        PushInputs(state);
    }
    // No smoother: a controller's quaternion goes out as the companion wrote
    // it. One pose variable on every path, so that it is built in the
    // caller's: a pose is some 300 bytes to copy.
    vr::DriverPose_t pose = PoseFromRecord(record != nullptr ? &record->head : nullptr);
    if (record != nullptr) {
        recordLog.Note(pose);
        motion->Apply(pose);
    }
    return pose;
}

void Controller::PushInputs(const vr::VRControllerState_t& state) {
    vr::IVRDriverInput* input = host::DriverInput();
    if (input == nullptr) {
        return;
    }
    for (InputComponentIndex index : kScalarUpdateOrder) {
        const InputComponentEntry& component = kInputComponents[index];
        const vr::VRControllerAxis_t& axis = state.rAxis[component.axis];
        input->UpdateScalarComponent(components[index], component.coordinate == 0 ? axis.x : axis.y, 0.0);
    }
    input->UpdateBooleanComponent(components[kTrackpadTouch], (buttonStates[kTrackpadSlot] & kCodeTouched) != 0, 0.0);
    input->UpdateBooleanComponent(components[kTrackpadClick], false, 0.0);
    // Pressed buttons first, then released ones: one update per component.
    for (InputComponentIndex index : kClickUpdateOrder) {
        if (buttonStates[kInputComponents[index].codeSlot] == kCodePressed) {
            input->UpdateBooleanComponent(components[index], true, 0.0);
        }
    }
    for (InputComponentIndex index : kClickUpdateOrder) {
        if (buttonStates[kInputComponents[index].codeSlot] == kCodeReleased) {
            input->UpdateBooleanComponent(components[index], false, 0.0);
        }
    }
}

void Controller::HandleEvent(const vr::VREvent_t& event) {
    if (event.eventType != vr::VREvent_Input_HapticVibration) {
        return;
    }
    // A copy: the header packs events to 4 bytes on Linux, so the 64-bit
    // handles inside may be misaligned for a reference.
    const vr::VREvent_HapticVibration_t request = event.data.hapticVibration;
    // Handle 0 is what every controller holds before its first activation.
    vr::VRInputComponentHandle_t haptic = vr::k_ulInvalidInputComponentHandle;
    {
        LockGuard<Mutex> lock(inputMutex);  // Activate may be on another runtime thread
        haptic = components[kHaptic];
    }
    if (request.componentHandle == vr::k_ulInvalidInputComponentHandle || request.componentHandle != haptic) {
        return;
    }
    LockGuard<Mutex> lock(hapticMutex);
    // Nothing would end it: frames skip an inactive controller.
    if (!activated) {
        return;
    }
    DriverLog::Log(LogLevel::Trace, "Haptic feedback requested by steamvr: amp=%f, dur=%f, freq=%f",
                   static_cast<double>(request.fAmplitude), static_cast<double>(request.fDurationSeconds),
                   static_cast<double>(request.fFrequency));
    WriteAmplitude(HapticAmplitude(request.fAmplitude));
    hapticEnd =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(HapticMilliseconds(request.fDurationSeconds));
}

void Controller::UpdateFrame(const ProviderData& block) {
    const uint32_t index = objectId.load();
    if (!activated || index == vr::k_unTrackedDeviceIndexInvalid || !HasRecord()) {
        return;
    }
    // The frame's own read, not the snapshot: the frame already holds the
    // whole block, and every device of the frame sees the same moment.
    ControllerTrackingData record;
    std::memcpy(&record, reinterpret_cast<const unsigned char*>(&block) + recordOffset, sizeof record);
    // Valid, or telling the runtime that tracking is lost: every pose goes.
    host::PushPose(index, PoseAndInputs(&record));
    // A system call per write: only when there is something to clear. Most
    // frames have no vibration: then neither the lock nor the clock. Nothing
    // written stays nothing written until this thread's next HandleEvent.
    if (!amplitudeWritten.load(std::memory_order_relaxed) && record.hapticAmplitude == 0.0f) {
        return;
    }
    LockGuard<Mutex> lock(hapticMutex);
    // Written since (HandleEvent runs on this thread, before the frame) or
    // still in the object as the frame read it.
    const bool mayVibrate = amplitudeWritten.load(std::memory_order_relaxed) || record.hapticAmplitude != 0.0f;
    if (mayVibrate && std::chrono::steady_clock::now() >= hapticEnd) {
        WriteAmplitude(0.0f);
    }
}

vr::DriverPose_t Controller::GetPose() {
    if (!HasRecord()) {
        return PoseAndInputs(nullptr);
    }
    // One load: pose and inputs from the same sample.
    const ControllerTrackingData record = Record();
    return PoseAndInputs(&record);
}

}  // namespace morvane
