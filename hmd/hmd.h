#pragma once
// The head-mounted display: a tracked device with its display component as
// second base. Poses go out from a tracking thread of its own.
#include <openvr_driver.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "hmd/orientation.h"
#include "hmd/spin_lock.h"
#include "hmd/tracked_device.h"
#include "platform/deadline_wait.h"
#include "provider/provider_data.h"
#include "provider/provider_link.h"

namespace morvane {

class DisplayManager;

class HMD : public vr::ITrackedDeviceServerDriver, public vr::IVRDisplayComponent {
public:
    // Starts the tracking thread; tests replace it to see a failed start.
    using ThreadLauncher = std::function<std::thread(HMD& hmd)>;
    static std::thread LaunchTrackingThread(HMD& hmd);

    // Runtime thread, inside Server::Init. Samples the block, finds the
    // monitor, writes the preferred refresh rate and registers the device.
    // Every read of the block is of the link's snapshot; `link` is never
    // null and outlives the HMD.
    HMD(ProviderLink* link, DisplayManager* displayManager, ThreadLauncher launcher = &HMD::LaunchTrackingThread);
    // Stops and joins a tracking thread still running.
    virtual ~HMD();
    HMD(const HMD&) = delete;
    HMD& operator=(const HMD&) = delete;

    // Runtime threads, any time after registration.
    vr::EVRInitError Activate(uint32_t unObjectId) override;
    void Deactivate() override;
    void EnterStandby() override;
    void* GetComponent(const char* pchComponentNameAndVersion) override;
    void DebugRequest(const char* pchRequest, char* pchResponseBuffer, uint32_t unResponseBufferSize) override;
    // The unpaced tracking thread on every iteration, after refreshing the
    // snapshot, and the runtime whenever it asks. Beside a paced thread the
    // runtime's calls leave the smoother alone: it steps once per period.
    vr::DriverPose_t GetPose() override;

    // Display component: any runtime thread; reads only.
    void GetWindowBounds(int32_t* pnX, int32_t* pnY, uint32_t* pnWidth, uint32_t* pnHeight) override;
    bool IsDisplayOnDesktop() override;
    bool IsDisplayRealDisplay() override;
    void GetRecommendedRenderTargetSize(uint32_t* pnWidth, uint32_t* pnHeight) override;
    void GetEyeOutputViewport(vr::EVREye eEye, uint32_t* pnX, uint32_t* pnY, uint32_t* pnWidth,
                              uint32_t* pnHeight) override;
    void GetProjectionRaw(vr::EVREye eEye, float* pfLeft, float* pfRight, float* pfTop, float* pfBottom) override;
    vr::DistortionCoordinates_t ComputeDistortion(vr::EVREye eEye, float fU, float fV) override;

    // Runtime thread, inside Server::RunFrame.
    void RequestQuit();
    void UpdateIpd(float newIpd);

    // Body of the tracking thread.
    void TrackingThread();

private:
    void StartTracking();
    void StopTracking();
    // Runtime thread, in Activate: the trackingRate setting, the waiter for
    // a paced loop, and the log line that says which loop runs.
    int32_t ChooseTrackingRate();
    // The tracking thread's two loops: as fast as it goes, or one pose per
    // period of 1/rate s.
    void RunUnpaced();
    void RunPaced(int32_t rate);
    // The snapshot's record as a pose, a quaternion one step of the smoother
    // on: the paced thread's pose, and GetPose's without one.
    vr::DriverPose_t SteppedPose();
    // GetPose beside a paced thread: the record as a pose with the smoother's
    // output as it stands.
    vr::DriverPose_t HeldPose();

    std::atomic<uint32_t> objectId{vr::k_unTrackedDeviceIndexInvalid};
    vr::PropertyContainerHandle_t propertyContainer = vr::k_ulInvalidPropertyContainer;
    DisplayManager* displayManager;
    // From the renderWidth and renderHeight settings, at construction.
    int32_t renderWidth = 1920;
    int32_t renderHeight = 1080;
    float secondsFromVsyncToPhotons = 0.0f;
    float ipd = 0.0f;
    std::atomic<bool> running{false};
    // Wakes the thread from its idle wait when it is to stop.
    std::mutex idleMutex;
    std::condition_variable idleWake;
    std::thread trackingThread;
    // Poses per second of the running thread, 0 unpaced; set before it starts.
    int32_t trackingRate = 0;
    // A paced thread is running, and so the only one to step the smoother.
    std::atomic<bool> pacedSteps{false};
    NonFiniteRecordLog recordLog{"HMD"};
    // The block's last finite projection fields, for GetProjectionRaw on any
    // runtime thread: a value that is not finite keeps the one before.
    std::atomic<float> projectionX{0.0f};
    std::atomic<float> projectionY{0.0f};
    // The paced loop's waits; StopTracking wakes it.
    platform::DeadlineWaiter paceWaiter;
    ProviderLink* link;
    // GetPose may run on the tracking thread and a runtime thread at once;
    // only a quaternion sample steps or reads the smoother, under the lock
    // beside it.
    // One cache line for both: a step moves one line between the threads'
    // cores, and nothing else of the HMD shares it.
    struct alignas(64) Smoothing {
        SpinLock lock;
        RotationSmoother smoother{0.0001f};
    };
    Smoothing smoothing;
    ThreadLauncher launcher;
};

}  // namespace morvane
