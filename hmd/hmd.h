#pragma once
// The head-mounted display: a tracked device with its display component as
// second base. Poses go out from a tracking thread of its own.
#include <openvr_driver.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace morvane {

class DisplayManager;
class ProviderLink;

class HMD : public vr::ITrackedDeviceServerDriver, public vr::IVRDisplayComponent {
public:
    // Tests: called in Activate just before the tracking thread is created.
    // False keeps the thread from starting (the runtime's calls alone then
    // step the smoother); an exception counts as a thread that could not be
    // started.
    class StartHook {
    public:
        virtual bool BeforeThreadStart() = 0;

    protected:
        ~StartHook() = default;
    };

    // Runtime thread, inside Server::Init. Samples the block, finds the
    // monitor, writes the preferred refresh rate and registers the device.
    // Every read of the block is of the link's snapshot; `link` is never
    // null and outlives the HMD.
    HMD(ProviderLink* link, DisplayManager* displayManager, StartHook* startHook = nullptr);
    // Stops and joins a tracking thread still running.
    virtual ~HMD();
    HMD(const HMD&) = delete;
    HMD& operator=(const HMD&) = delete;

    // Runtime threads, any time after registration; Activate, Deactivate and
    // the destructor one at a time.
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

private:
    // The tracking thread and what it shares with the runtime's calls: the
    // thread, its waits, the smoother and their locks (hmd.cpp).
    struct Tracking;

    vr::PropertyContainerHandle_t propertyContainer = vr::k_ulInvalidPropertyContainer;
    DisplayManager* displayManager;
    // From the renderWidth and renderHeight settings, at construction.
    int32_t renderWidth = 1920;
    int32_t renderHeight = 1080;
    float secondsFromVsyncToPhotons = 0.0f;
    float ipd = 0.0f;
    // The block's last finite projection fields, for GetProjectionRaw on any
    // runtime thread: a value that is not finite keeps the one before.
    std::atomic<float> projectionX{0.0f};
    std::atomic<float> projectionY{0.0f};
    ProviderLink* link;
    std::unique_ptr<Tracking> tracking;
};

}  // namespace morvane
