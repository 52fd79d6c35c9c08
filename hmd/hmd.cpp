#include "hmd/hmd.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "display/display_manager.h"
#include "driver/driver_log.h"
#include "driver/host_interfaces.h"
#include "hmd/distortion.h"
#include "hmd/orientation.h"
#include "hmd/render_target.h"
#include "hmd/spin_lock.h"
#include "hmd/tracked_device.h"
#include "hmd/tracked_pose.h"
#include "hmd/tracking_pace.h"
#include "platform/deadline_wait.h"
#include "platform/thread_safety.h"
#include "provider/provider_data.h"
#include "provider/provider_link.h"

namespace morvane {
namespace {

constexpr const char* kDriverVersion = "0.9.9i";
constexpr const char* kSerialNumber = "MorvaneHMD_2.0";
constexpr const char* kModelNumber = "MorvaneHMD";
constexpr const char* kImitatedModelNumber = "Vive MV HTC LHR-00000000";
constexpr const char* kManufacturer = "HTC";
constexpr int32_t kEdidVendorId = 0xD94D;
constexpr int32_t kEdidProductId = 0x3B4;
constexpr auto kIdleSleep = std::chrono::milliseconds(100);
constexpr const char* kSettingsSection = "driver_morvane";
constexpr const char* kTrackingRateKey = "trackingRate";
constexpr const char* kRenderWidthKey = "renderWidth";
constexpr const char* kRenderHeightKey = "renderHeight";

// The ranges of the block each reader loads from the snapshot.
constexpr std::size_t kStartEnd = offsetof(ProviderData, ipd) + sizeof(float);
// From the word that holds rotationSmoothing.
constexpr std::size_t kPoseFirst = offsetof(ProviderData, rotationSmoothing) / 8 * 8;
constexpr std::size_t kPoseEnd = offsetof(ProviderData, hmd) + sizeof(HmdTrackingData);
constexpr std::size_t kProjectionFirst = offsetof(ProviderData, projectionX);
constexpr std::size_t kProjectionEnd = offsetof(ProviderData, projectionY) + sizeof(float);
constexpr std::size_t kLensFirst = offsetof(ProviderData, distortionScale);

// The lens fields lie in the block in the order and widths of
// LensParameters, padding included, so a copy of the range is the parameters
// (ComputeDistortion loads them so). ReadLensParameters would copy a copy,
// and its wide reads of the narrower stores of that first copy stall.
static_assert(sizeof(LensParameters) == offsetof(ProviderData, rotationSmoothing) - kLensFirst);
static_assert(offsetof(LensParameters, zoom) == offsetof(ProviderData, distortionZoom) - kLensFirst);
static_assert(offsetof(LensParameters, k0) == offsetof(ProviderData, distortionK0) - kLensFirst);
static_assert(offsetof(LensParameters, k3) == offsetof(ProviderData, distortionK3) - kLensFirst);
static_assert(offsetof(LensParameters, centerOffsetX) == offsetof(ProviderData, lensCenterOffsetX) - kLensFirst);
static_assert(offsetof(LensParameters, centerOffsetY) == offsetof(ProviderData, lensCenterOffsetY) - kLensFirst);
static_assert(offsetof(LensParameters, red0) == offsetof(ProviderData, chromaRed0) - kLensFirst);
static_assert(offsetof(LensParameters, blue1) == offsetof(ProviderData, chromaBlue1) - kLensFirst);
static_assert(offsetof(LensParameters, aspect) == offsetof(ProviderData, distortionAspect) - kLensFirst);
static_assert(offsetof(LensParameters, stretchVertical) == offsetof(ProviderData, stretchVertical) - kLensFirst);

void LoadPoseRange(const ProviderLink& link, ProviderData& into) {
    link.LoadInto<uint64_t, kPoseEnd - kPoseFirst>(kPoseFirst, reinterpret_cast<unsigned char*>(&into) + kPoseFirst);
}

// `value` when it is finite, which `last` then keeps; otherwise what `last` kept.
float LastFinite(std::atomic<float>& last, float value) {
    if (std::isfinite(value)) {
        last.store(value, std::memory_order_relaxed);
        return value;
    }
    return last.load(std::memory_order_relaxed);
}

// A driver setting, or none when the host has no settings or cannot read it.
std::optional<int32_t> Int32Setting(const char* key) {
    IVRSettings002* settings = host::Settings();
    if (settings == nullptr) {
        return std::nullopt;
    }
    vr::EVRSettingsError error = vr::VRSettingsError_None;
    const int32_t value = settings->GetInt32(kSettingsSection, key, &error);
    return error == vr::VRSettingsError_None ? std::optional<int32_t>(value) : std::nullopt;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (AsciiLower(*a) != AsciiLower(*b)) {
            return false;
        }
    }
    return *a == *b;
}

}  // namespace

struct HMD::Tracking {
    Tracking(HMD& hmd, ProviderLink* blockLink, StartHook* hook) : device(hmd), link(blockLink), startHook(hook) {}

    // Runtime threads, in Activate, Deactivate and the destructor.
    void StartTracking() REQUIRES(lifecycle);
    void StopTracking() REQUIRES(lifecycle);
    // The trackingRate setting, the waiter for a paced loop, and the log
    // line that says which loop runs.
    int32_t ChooseTrackingRate() REQUIRES(lifecycle);

    // Body of the tracking thread, and its two loops: as fast as it goes, or
    // one pose per period of 1/rate s.
    void TrackingThread(int32_t rate);
    void RunUnpaced();
    void RunPaced(int32_t rate);

    // The block's record as a pose, a quaternion one step of the smoother
    // on: the tracking thread's pose, and GetPose's without a paced thread.
    vr::DriverPose_t SteppedPose(const ProviderData& block);
    // GetPose beside a paced thread: the record as a pose with the smoother's
    // output as it stands.
    vr::DriverPose_t HeldPose(const ProviderData& block);
    // The pose pushed or returned: stepped or held, with the record's
    // velocities when they are estimated. The velocities come from the raw
    // samples, not the smoother's output: the head turns at the samples'
    // rate, which the smoothed pose follows. Built in place: a pose is some
    // 300 bytes, and a copy of it costs as much as the rest of the call.
    // `block`: the block as the caller has it (its own read, or the
    // snapshot's pose range).
    vr::DriverPose_t PoseWithMotion(bool held, const ProviderData& block) {
        vr::DriverPose_t pose = held ? HeldPose(block) : SteppedPose(block);
        motion.Apply(pose);
        return pose;
    }

    HMD& device;
    ProviderLink* link;
    // The HMD record's samples and velocities, and the estimateVelocity
    // setting as Activate read it.
    RecordMotion& motion = link->Motion(kHmdRecordOffset);
    bool estimateVelocity GUARDED_BY(lifecycle) = false;
    StartHook* startHook;
    std::atomic<uint32_t> objectId{vr::k_unTrackedDeviceIndexInvalid};
    // Activate, Deactivate and the destructor may come from different runtime
    // threads: one at a time starts, stops and replaces the thread.
    Mutex lifecycle;
    std::thread trackingThread GUARDED_BY(lifecycle);
    // Poses per second of the next thread, 0 unpaced.
    int32_t trackingRate GUARDED_BY(lifecycle) = 0;
    std::atomic<bool> running{false};
    // Wakes the thread from its idle wait when it is to stop.
    std::mutex idleMutex;
    std::condition_variable idleWake;
    // A paced thread is running, and so the only one to step the smoother.
    std::atomic<bool> pacedSteps{false};
    // Lines for a record whose pose is not finite, and for its end.
    NonFiniteRecordLog recordLog{"HMD"};
    // The paced loop's waits; StopTracking wakes it.
    platform::DeadlineWaiter paceWaiter;
    // GetPose may run on the tracking thread and a runtime thread at once;
    // only a quaternion sample steps or reads the smoother, under the lock
    // beside it.
    // One cache line for both: a step moves one line between the threads'
    // cores, and nothing else of the HMD shares it.
    struct alignas(64) Smoothing {
        SpinLock lock;
        RotationSmoother smoother GUARDED_BY(lock){0.0001f};
    };
    Smoothing smoothing;
};

HMD::HMD(ProviderLink* blockLink, DisplayManager* displays, StartHook* startHook)
    : displayManager(displays), link(blockLink), tracking(std::make_unique<Tracking>(*this, blockLink, startHook)) {
    DriverLog::Log(LogLevel::Debug, "creating HMD instance..");
    ProviderData start;
    link->Load(0, kStartEnd, start);
    ipd = start.ipd;
    secondsFromVsyncToPhotons = start.secondsFromVsyncToPhotons;

    displayManager->SetMonitorHash(start.monitorHash);
    displayManager->EnumerateMonitors();

    if (IVRSettings002* settings = host::Settings()) {
        settings->SetFloat("steamvr", "preferredRefreshRate", displayManager->GetRefreshRate(), nullptr);
    }
    const RenderTarget target =
        RenderTargetFromSettings({Int32Setting(kRenderWidthKey), Int32Setting(kRenderHeightKey)});
    renderWidth = target.width;
    renderHeight = target.height;

    DriverLog::Log(LogLevel::Info, "Morvane version: %s", kDriverVersion);
    DriverLog::Log(LogLevel::Info, "Serial Number: %s", kSerialNumber);
    DriverLog::Log(LogLevel::Info, "Model Number: %s", kModelNumber);
    DriverLog::Log(LogLevel::Debug, "Window: %d %d %d %d", displayManager->GetX(), displayManager->GetY(),
                   displayManager->GetWidth(), displayManager->GetHeight());
    DriverLog::Log(LogLevel::Info, "%s", target.line.c_str());
    DriverLog::Log(LogLevel::Debug, "Render Target: %d %d", renderWidth, renderHeight);
    DriverLog::Log(LogLevel::Debug, "Seconds from Vsync to Photons: %f",
                   static_cast<double>(secondsFromVsyncToPhotons));
    DriverLog::Log(LogLevel::Debug, "Display Frequency: %f", static_cast<double>(displayManager->GetRefreshRate()));
    DriverLog::Log(LogLevel::Debug, "IPD: %f", static_cast<double>(ipd));
    // The link is never null (the block was read through it above), so the
    // line always says true.
    DriverLog::Log(LogLevel::Debug, "Tracking data pointer valid: true");

    if (IVRServerDriverHost005* serverHost = host::ServerDriverHost()) {
        serverHost->TrackedDeviceAdded(kSerialNumber, vr::TrackedDeviceClass_HMD, this);
    }
}

HMD::~HMD() {
    // The runtime should have deactivated us; never leave a thread running
    // on a deleted object.
    LockGuard<Mutex> lock(tracking->lifecycle);
    tracking->StopTracking();
}

vr::EVRInitError HMD::Activate(uint32_t unObjectId) {
    DriverLog::Log(LogLevel::Info, "HMD activate..");
    LockGuard<Mutex> lifecycle(tracking->lifecycle);
    // A second activation replaces the running thread instead of terminating.
    tracking->StopTracking();
    {
        // Samples of an earlier activation say nothing about this one.
        LockGuard<SpinLock> lock(tracking->smoothing.lock);
        tracking->smoothing.smoother.Reset();
    }
    tracking->objectId = unObjectId;
    propertyContainer = host::PropertyContainer(unObjectId);

    const vr::PropertyContainerHandle_t c = propertyContainer;
    host::WriteStringProperty(c, vr::Prop_RenderModelName_String, kModelNumber);
    // A figure of the block that is not a finite number is not published:
    // the runtime keeps its own until a finite IPD comes.
    if (std::isfinite(ipd)) {
        host::WriteFloatProperty(c, vr::Prop_UserIpdMeters_Float, ipd);
    }
    host::WriteFloatProperty(c, vr::Prop_UserHeadToEyeDepthMeters_Float, 0.0f);
    host::WriteFloatProperty(c, vr::Prop_DisplayFrequency_Float, displayManager->GetRefreshRate());
    if (std::isfinite(secondsFromVsyncToPhotons)) {
        host::WriteFloatProperty(c, vr::Prop_SecondsFromVsyncToPhotons_Float, secondsFromVsyncToPhotons);
    }
    host::WriteUint64Property(c, vr::Prop_CurrentUniverseId_Uint64, kUniverseId);
    host::WriteBoolProperty(c, vr::Prop_WillDriftInYaw_Bool, false);
    host::WriteBoolProperty(c, vr::Prop_DeviceIsWireless_Bool, false);
    host::WriteBoolProperty(c, vr::Prop_BlockServerShutdown_Bool, false);
    host::WriteStringProperty(c, vr::Prop_ModelNumber_String, kImitatedModelNumber);
    host::WriteStringProperty(c, vr::Prop_ManufacturerName_String, kManufacturer);
    host::WriteInt32Property(c, vr::Prop_EdidVendorID_Int32, kEdidVendorId);
    host::WriteInt32Property(c, vr::Prop_EdidProductID_Int32, kEdidProductId);
    host::WriteBoolProperty(c, vr::Prop_IsOnDesktop_Bool, false);
    host::WriteBoolProperty(c, vr::Prop_DisplayDebugMode_Bool, false);

    tracking->trackingRate = tracking->ChooseTrackingRate();
    tracking->estimateVelocity = ReadEstimateVelocitySetting("HMD");
    tracking->StartTracking();
    DriverLog::Log(LogLevel::Debug, "activation went fine");
    return vr::VRInitError_None;
}

void HMD::Deactivate() {
    DriverLog::Log(LogLevel::Info, "HMD deactivate");
    LockGuard<Mutex> lock(tracking->lifecycle);
    tracking->StopTracking();
}

int32_t HMD::Tracking::ChooseTrackingRate() {
    vr::EVRSettingsError error = vr::VRSettingsError_None;
    int32_t value = 0;
    IVRSettings002* settings = host::Settings();
    if (settings != nullptr) {
        value = settings->GetInt32(kSettingsSection, kTrackingRateKey, &error);
    }
    const bool read = settings != nullptr && error == vr::VRSettingsError_None;
    const int32_t rate = TrackingRateFromSetting(value, read);
    if (!read) {
        DriverLog::Log(LogLevel::Info, "Tracking unpaced: no %s setting", kTrackingRateKey);
        return 0;
    }
    if (rate == 0) {
        DriverLog::Log(LogLevel::Info, "Tracking unpaced: %s is %d", kTrackingRateKey, value);
        return 0;
    }
    if (!paceWaiter.Open()) {
        DriverLog::Log(LogLevel::Info, "Tracking unpaced: no timer for %s %d", kTrackingRateKey, value);
        return 0;
    }
    if (rate != value) {
        DriverLog::Log(LogLevel::Info, "Tracking paced: %d poses per second (%s %d is above the limit)", rate,
                       kTrackingRateKey, value);
    } else {
        DriverLog::Log(LogLevel::Info, "Tracking paced: %d poses per second", rate);
    }
    DriverLog::Log(LogLevel::Debug, "Tracking waits: %s", paceWaiter.Mechanism());
    return rate;
}

void HMD::Tracking::StartTracking() {
    // Read back at once: the runtime may ask for a pose before the thread's
    // first refresh, and the snapshot still holds the last session's record.
    const HmdTrackingData cleared{};
    link->Write(kHmdRecordOffset, &cleared, sizeof cleared);
    link->Refresh();
    // The cleared record is no sample; the companion's next write is.
    motion.Enable(estimateVelocity, cleared);
    running.store(true);
    pacedSteps.store(trackingRate > 0);
    try {
        if (startHook == nullptr || startHook->BeforeThreadStart()) {
            trackingThread = std::thread(&Tracking::TrackingThread, this, trackingRate);
        }
    } catch (const std::exception& failure) {
        running.store(false);
        pacedSteps.store(false);
        DriverLog::Log(LogLevel::Failure, "Tracking thread could not be started: %s", failure.what());
    }
}

void HMD::Tracking::StopTracking() {
    // The flag first, then the index: the other order lets the thread see the
    // invalid index and start a 100 ms idle wait the join then sits out.
    {
        std::lock_guard<std::mutex> lock(idleMutex);
        running.store(false);
    }
    idleWake.notify_all();
    paceWaiter.Wake();
    objectId = vr::k_unTrackedDeviceIndexInvalid;
    if (trackingThread.joinable()) {
        trackingThread.join();
    }
    // With no thread to step it, the runtime's calls step the smoother again.
    pacedSteps.store(false);
    // On some systems a paced waiter holds a finer system timer period.
    paceWaiter.Close();
}

void HMD::EnterStandby() { DriverLog::Log(LogLevel::Debug, "entering standby"); }

void* HMD::GetComponent(const char* pchComponentNameAndVersion) {
    if (pchComponentNameAndVersion != nullptr &&
        EqualsIgnoringAsciiCase(pchComponentNameAndVersion, kDisplayComponentVersion)) {
        return static_cast<vr::IVRDisplayComponent*>(this);
    }
    return nullptr;
}

void HMD::DebugRequest(const char* /*pchRequest*/, char* pchResponseBuffer, uint32_t unResponseBufferSize) {
    DriverLog::Log(LogLevel::Trace, "debug request came in. Not sure what to do here...");
    AnswerDebugRequest(pchResponseBuffer, unResponseBufferSize);
}

vr::DriverPose_t HMD::GetPose() {
    // A step per call would make the paced smoothing depend on how often the
    // runtime asks, which no setting controls.
    ProviderData block;
    LoadPoseRange(*tracking->link, block);
    return tracking->PoseWithMotion(tracking->pacedSteps.load(std::memory_order_relaxed), block);
}

vr::DriverPose_t HMD::Tracking::SteppedPose(const ProviderData& block) {
    // The pose is built outside the lock and only the step is taken inside:
    // the unpaced thread steps at every pose, and a runtime thread waits for
    // no more than the step. Euler angles, poses without an orientation and
    // lost tracking leave the smoother alone, and so take no lock: the
    // factor only matters to a step.
    vr::DriverPose_t pose = PoseFromRecord(&block.hmd);
    if ((block.hmd.mode & kModeQuaternionBit) != 0 && !IsLostTracking(pose)) {
        LockGuard<SpinLock> lock(smoothing.lock);
        // Every step takes the block's factor of the moment.
        smoothing.smoother.SetFactor(block.rotationSmoothing);
        pose.qRotation = smoothing.smoother.Smooth(pose.qRotation);
    }
    recordLog.Note(pose);
    return pose;
}

vr::DriverPose_t HMD::Tracking::HeldPose(const ProviderData& block) {
    // The sample as it stands; the lock covers only the output's copy.
    vr::DriverPose_t pose = PoseFromRecord(&block.hmd);
    if ((block.hmd.mode & kModeQuaternionBit) != 0 && !IsLostTracking(pose)) {
        LockGuard<SpinLock> lock(smoothing.lock);
        pose.qRotation = smoothing.smoother.Current(pose.qRotation);
    }
    recordLog.Note(pose);
    return pose;
}

void HMD::Tracking::TrackingThread(int32_t rate) {
    DriverLog::Log(LogLevel::Debug, "Running tracking thread for HMD tracking..");
    if (rate > 0) {
        RunPaced(rate);
    } else {
        RunUnpaced();
    }
    DriverLog::Log(LogLevel::Debug, "Stopping tracking thread for HMD tracking..");
}

void HMD::Tracking::RunUnpaced() {
    ProviderData block;
    while (running.load(std::memory_order_relaxed)) {
        const uint32_t index = objectId.load();
        if (index == vr::k_unTrackedDeviceIndexInvalid) {
            std::unique_lock<std::mutex> lock(idleMutex);
            idleWake.wait_for(lock, kIdleSleep, [this] { return !running.load(); });
            continue;
        }
        // A read of the whole object per pose: a write reaches the runtime
        // within one read and one yield. The time taken first stamps a
        // change, which then needs no second read before its pose goes;
        // the pose is built from that read, not from a load of the snapshot.
        link->RefreshFrom(SteadyNanoseconds(), ProviderLink::Reader::Tracking, &block);
        // Valid, or telling the runtime that tracking is lost: every pose
        // goes. With no paced thread running, this one steps the smoother.
        host::PushPose(index, PoseWithMotion(false, block));
        std::this_thread::yield();
    }
}

void HMD::Tracking::RunPaced(int32_t rate) {
    platform::DeadlineWaiter::PrepareThisThread();
    // Every deadline counts from this one start, so waking late never
    // shifts the ones after it.
    const auto start = platform::DeadlineWaiter::Clock::now();
    int64_t tick = 0;
    ProviderData block;
    while (running.load(std::memory_order_relaxed)) {
        const uint32_t index = objectId.load();
        if (index != vr::k_unTrackedDeviceIndexInvalid) {
            // A fresh read at every deadline: the pose is as new as the
            // block at the moment it is due. The time of the wake stamps a
            // change, so a change costs no second read.
            link->RefreshFrom(SteadyNanoseconds(), ProviderLink::Reader::Tracking, &block);
            host::PushPose(index, PoseWithMotion(false, block));
        }
        tick = NextTick(tick, platform::DeadlineWaiter::Clock::now() - start, rate);
        if (!paceWaiter.WaitUntil(start + DeadlineOfTick(tick, rate))) {
            break;
        }
    }
}

void HMD::RequestQuit() {
    vr::VREvent_Data_t data;
    std::memset(&data, 0, sizeof data);
    if (IVRServerDriverHost005* serverHost = host::ServerDriverHost()) {
        serverHost->VendorSpecificEvent(tracking->objectId.load(), vr::VREvent_DriverRequestedQuit, data, 0.0);
    }
}

void HMD::UpdateIpd(float newIpd) {
    // A value that is not a finite number is no IPD: the last finite one stands.
    if (!std::isfinite(newIpd) || newIpd == ipd) {
        return;
    }
    ipd = newIpd;
    DriverLog::Log(LogLevel::Info, "Received updated ipd %f", static_cast<double>(ipd));
    host::WriteFloatProperty(propertyContainer, vr::Prop_UserIpdMeters_Float, ipd);
}

void HMD::GetWindowBounds(int32_t* pnX, int32_t* pnY, uint32_t* pnWidth, uint32_t* pnHeight) {
    const int32_t x = displayManager->GetX();
    const int32_t y = displayManager->GetY();
    const int32_t width = displayManager->GetWidth();
    const int32_t height = displayManager->GetHeight();
    *pnX = x;
    *pnY = y;
    *pnWidth = static_cast<uint32_t>(width);
    *pnHeight = static_cast<uint32_t>(height);
    DriverLog::Log(LogLevel::Trace, "GetWindowBounds = %dx%d @ %d,%d", width, height, x, y);
}

bool HMD::IsDisplayOnDesktop() { return true; }

bool HMD::IsDisplayRealDisplay() { return true; }

void HMD::GetRecommendedRenderTargetSize(uint32_t* pnWidth, uint32_t* pnHeight) {
    *pnWidth = static_cast<uint32_t>(renderWidth);
    *pnHeight = static_cast<uint32_t>(renderHeight);
}

void HMD::GetEyeOutputViewport(vr::EVREye eEye, uint32_t* pnX, uint32_t* pnY, uint32_t* pnWidth, uint32_t* pnHeight) {
    const int32_t halfWidth = displayManager->GetWidth() / 2;
    *pnY = 0;
    *pnWidth = static_cast<uint32_t>(halfWidth);
    *pnHeight = static_cast<uint32_t>(displayManager->GetHeight());
    *pnX = eEye == vr::Eye_Left ? 0u : static_cast<uint32_t>(halfWidth);
}

void HMD::GetProjectionRaw(vr::EVREye /*eEye*/, float* pfLeft, float* pfRight, float* pfTop, float* pfBottom) {
    ProviderData snapshot;
    link->Load(kProjectionFirst, kProjectionEnd - kProjectionFirst, snapshot);
    const float halfX = 1.0f + LastFinite(projectionX, snapshot.projectionX);
    const float halfY = 1.0f + LastFinite(projectionY, snapshot.projectionY);
    *pfLeft = -halfX;
    *pfRight = halfX;
    *pfTop = -halfY;
    *pfBottom = halfY;
}

vr::DistortionCoordinates_t HMD::ComputeDistortion(vr::EVREye eEye, float fU, float fV) {
    // Straight into the parameters, in their own widths: see kLensFirst.
    LensParameters lens;
    link->LoadInto<uint32_t, sizeof(LensParameters)>(kLensFirst, &lens);
    return ComputeLensDistortion(lens, eEye, fU, fV);
}

}  // namespace morvane
