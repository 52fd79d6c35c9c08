// What the driver's calls cost beyond their work: each call the runtime makes
// beside a baseline that reads the same fields by other means and does the
// same arithmetic (the model's functions) inline, with no virtual call. The
// baselines know nothing of the driver's snapshot: a call's baseline loads
// the fields from a mapping of the block of its own, as a driver that did
// not guard against a truncating companion would, and a frame's baseline
// reads the whole object with one pread and makes the same host calls as the
// frame. The two run in alternating batches in one loop, so both see the same
// machine; the counters give the cost per call of each (median and 99th
// percentile of the batches) and driver / baseline as a ratio.
//
// hmd_active:1 runs the HMD's tracking thread beside the calls, as in the
// runtime, unpaced (rate:0) or paced (rate:1000, the trackingRate setting);
// hmd_active:0 leaves the HMD registered but inactive. Beside the unpaced
// thread both threads step the HMD's one smoother, which the behaviour
// requires: there the smoothed baseline shares its smoother, under one lock,
// with a thread of its own that reads the object, steps and yields as the
// tracking thread does.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "bench/running_driver.h"
#include "controller/input_map.h"
#include "driver/interface_versions.h"
#include "hmd/distortion.h"
#include "hmd/orientation.h"
#include "provider/provider_data.h"

namespace morvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

// Times `batch` calls of `driver`, then of `baseline` (the order swapped
// every iteration), and reports the per-call costs and their ratios.
template <typename Driver, typename Baseline>
void Compare(benchmark::State& state, int batch, Driver&& driver, Baseline&& baseline) {
    std::vector<double> driverNs;
    std::vector<double> baselineNs;
    const auto timeBatch = [batch](auto& call) {
        const auto start = Clock::now();
        for (int i = 0; i < batch; ++i) call();
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / batch;
    };
    bool driverFirst = true;
    for (auto _ : state) {
        if (driverFirst) {
            driverNs.push_back(timeBatch(driver));
            baselineNs.push_back(timeBatch(baseline));
        } else {
            baselineNs.push_back(timeBatch(baseline));
            driverNs.push_back(timeBatch(driver));
        }
        driverFirst = !driverFirst;
    }
    const double driverP50 = Quantile(driverNs, 0.5);
    const double baselineP50 = Quantile(baselineNs, 0.5);
    const double driverP99 = Quantile(driverNs, 0.99);
    const double baselineP99 = Quantile(baselineNs, 0.99);
    state.counters["driver_p50_ns"] = driverP50;
    state.counters["base_p50_ns"] = baselineP50;
    state.counters["ratio_p50"] = driverP50 / baselineP50;
    state.counters["driver_p99_ns"] = driverP99;
    state.counters["base_p99_ns"] = baselineP99;
    state.counters["ratio_p99"] = driverP99 / baselineP99;
}

// The block's object as POSIX names it; the baselines open it with the plain
// system calls.
constexpr const char* kObjectName = "/Velyra";

// The baselines' own view of the block, read-only.
class Mapping {
public:
    Mapping() {
        const int fd = shm_open(kObjectName, O_RDONLY, 0);
        if (fd < 0) return;
        void* view = mmap(nullptr, sizeof(ProviderData), PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (view != MAP_FAILED) data = static_cast<const ProviderData*>(view);
    }
    ~Mapping() {
        if (data != nullptr) munmap(const_cast<ProviderData*>(data), sizeof(ProviderData));
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    const ProviderData* data = nullptr;
};

// The baselines' own descriptor of the object, for whole-object reads.
class ObjectReader {
public:
    ObjectReader() : fd(shm_open(kObjectName, O_RDONLY, 0)) {}
    ~ObjectReader() {
        if (fd >= 0) close(fd);
    }
    ObjectReader(const ObjectReader&) = delete;
    ObjectReader& operator=(const ObjectReader&) = delete;

    bool Read(ProviderData& out) const { return pread(fd, &out, sizeof out, 0) == static_cast<ssize_t>(sizeof out); }

private:
    int fd;
};

vr::DriverPose_t ValidPose(const HmdTrackingData& record) {
    vr::DriverPose_t pose{};
    pose.qWorldFromDriverRotation = {1.0, 0.0, 0.0, 0.0};
    pose.qDriverFromHeadRotation = {1.0, 0.0, 0.0, 0.0};
    pose.result = vr::TrackingResult_Running_OK;
    pose.poseIsValid = true;
    pose.deviceIsConnected = true;
    pose.vecPosition[0] = record.position[0];
    pose.vecPosition[1] = record.position[1];
    pose.vecPosition[2] = record.position[2];
    return pose;
}

// Nothing that is not finite may reach the runtime: the driver checks every
// pose it builds, and so do the baselines.
bool Finite(const vr::DriverPose_t& pose) {
    const vr::HmdQuaternion_t& q = pose.qRotation;
    return std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) &&
           std::isfinite(pose.vecPosition[0]) && std::isfinite(pose.vecPosition[1]) &&
           std::isfinite(pose.vecPosition[2]);
}

// The block the runtime reads in these benchmarks: a head turn, moved and
// pressed controllers, a lens. A frame then takes it into the driver's
// snapshot, which nothing else refreshes while the HMD is inactive.
void FillBlock(RunningDriver& driver, bool quaternion) {
    ProviderData& data = *driver.block.Data();
    data.rotationSmoothing = 0.05f;
    if (quaternion) {
        data.hmd.rotation = {0.9238795, 0.0, 0.3826834, 0.0};
        data.hmd.mode = 1;
    } else {
        data.hmd.euler = {0.0, 30.0, -10.0, 5.0};
    }
    data.hmd.position[1] = 1.7;
    data.distortionK2 = 0.24f;
    data.lensCenterOffsetX = 0.05f;
    data.chromaRed0 = 0.996f;
    data.chromaBlue0 = 1.014f;
    driver.server.RunFrame();
}

// A smoother two threads step, under the least lock there is: one exchange
// to take it, a plain store to give it back, in the smoother's cache line.
struct alignas(64) SharedSmoother {
    std::atomic<bool> taken{false};
    RotationSmoother smoother{0.0001f};

    template <typename Step>
    auto Locked(Step&& step) {
        while (taken.exchange(true, std::memory_order_acquire)) {
            while (taken.load(std::memory_order_relaxed)) {
            }
        }
        auto result = step(smoother);
        taken.store(false, std::memory_order_release);
        return result;
    }
};

// The baseline's stand-in for the unpaced tracking thread: a whole-object
// read, a step of the shared smoother, a yield, for as long as it lives.
class Stepper {
public:
    Stepper(SharedSmoother& shared, const ObjectReader& object)
        : thread([this, &shared, &object] {
              while (running.load(std::memory_order_relaxed)) {
                  ProviderData block;
                  if (object.Read(block)) {
                      shared.Locked([&](RotationSmoother& smoother) {
                          smoother.SetFactor(block.rotationSmoothing);
                          return smoother.Smooth(ToHmdQuaternion(block.hmd.rotation));
                      });
                  }
                  sched_yield();
              }
          }) {}
    ~Stepper() {
        running.store(false);
        thread.join();
    }
    Stepper(const Stepper&) = delete;
    Stepper& operator=(const Stepper&) = delete;

private:
    std::atomic<bool> running{true};
    std::thread thread;
};

void GetPoseAgainstBaseline(benchmark::State& state, bool quaternion) {
    const bool active = state.range(0) != 0;
    const int32_t rate = static_cast<int32_t>(state.range(1));
    RunningDriver driver(active, rate);
    if (!driver.ok) return state.SkipWithError("no driver");
    FillBlock(driver, quaternion);
    Mapping mapping;
    ObjectReader object;
    if (mapping.data == nullptr) return state.SkipWithError("no mapping");
    vr::ITrackedDeviceServerDriver* hmd = driver.Hmd();
    // Beside a paced thread the runtime's call takes no step: it reads the
    // output of the thread's last one, under the lock.
    const bool paced = active && rate > 0;
    SharedSmoother shared;
    shared.smoother.Smooth(ToHmdQuaternion(driver.block.Data()->hmd.rotation));
    std::unique_ptr<Stepper> stepper;
    if (quaternion && active && rate == 0) stepper = std::make_unique<Stepper>(shared, object);
    const ProviderData& block = *mapping.data;
    Compare(
        state, 64, [&] { benchmark::DoNotOptimize(hmd->GetPose()); },
        [&] {
            const HmdTrackingData record = block.hmd;
            vr::DriverPose_t pose = ValidPose(record);
            const bool quaternionMode = (record.mode & kModeQuaternionBit) != 0;
            pose.qRotation = quaternionMode ? ToHmdQuaternion(record.rotation) : EulerRecordToQuaternion(record.euler);
            if (!Finite(pose)) {
                pose.poseIsValid = false;
            } else if (quaternionMode && paced) {
                pose.qRotation =
                    shared.Locked([&](RotationSmoother& smoother) { return smoother.Current(pose.qRotation); });
            } else if (quaternionMode) {
                const float factor = block.rotationSmoothing;
                pose.qRotation = shared.Locked([&](RotationSmoother& smoother) {
                    smoother.SetFactor(factor);
                    return smoother.Smooth(pose.qRotation);
                });
            }
            benchmark::DoNotOptimize(pose);
        });
}

void BM_HmdGetPoseEulerVsInline(benchmark::State& state) { GetPoseAgainstBaseline(state, false); }
BENCHMARK(BM_HmdGetPoseEulerVsInline)->ArgNames({"hmd_active", "rate"})->Args({0, 0})->Args({1, 0})->Args({1, 1000});

void BM_HmdGetPoseSmoothedVsInline(benchmark::State& state) { GetPoseAgainstBaseline(state, true); }
BENCHMARK(BM_HmdGetPoseSmoothedVsInline)->ArgNames({"hmd_active", "rate"})->Args({0, 0})->Args({1, 0})->Args({1, 1000});

// `points` points per eye (1: one call for the left eye; 49: the 49 × 49
// mesh of both eyes the runtime samples for its distortion map).
void ComputeDistortionAgainstBaseline(benchmark::State& state, int points) {
    RunningDriver driver(state.range(0) != 0);
    if (!driver.ok) return state.SkipWithError("no driver");
    FillBlock(driver, false);
    Mapping mapping;
    if (mapping.data == nullptr) return state.SkipWithError("no mapping");
    const ProviderData& block = *mapping.data;
    vr::IVRDisplayComponent* display = driver.Display();
    const int batch = points == 1 ? 64 : 1;
    const auto mesh = [points](auto&& call) {
        if (points == 1) {
            float u = 0.3f;
            float v = 0.7f;
            benchmark::DoNotOptimize(u);
            benchmark::DoNotOptimize(v);
            benchmark::DoNotOptimize(call(vr::Eye_Left, u, v));
            return;
        }
        for (vr::EVREye eye : {vr::Eye_Left, vr::Eye_Right}) {
            for (int j = 0; j < points; ++j) {
                for (int i = 0; i < points; ++i) {
                    const float u = static_cast<float>(i) / static_cast<float>(points - 1);
                    const float v = static_cast<float>(j) / static_cast<float>(points - 1);
                    benchmark::DoNotOptimize(call(eye, u, v));
                }
            }
        }
    };
    Compare(
        state, batch,
        [&] { mesh([display](vr::EVREye eye, float u, float v) { return display->ComputeDistortion(eye, u, v); }); },
        [&] {
            mesh([&block](vr::EVREye eye, float u, float v) {
                return ComputeLensDistortion(ReadLensParameters(block), eye, u, v);
            });
        });
}

void BM_ComputeDistortionVsInline(benchmark::State& state) { ComputeDistortionAgainstBaseline(state, 1); }
BENCHMARK(BM_ComputeDistortionVsInline)->ArgName("hmd_active")->Arg(0)->Arg(1);

void BM_ComputeDistortionMesh49VsInline(benchmark::State& state) { ComputeDistortionAgainstBaseline(state, 49); }
BENCHMARK(BM_ComputeDistortionMesh49VsInline)->ArgName("hmd_active")->Arg(0)->Arg(1);

// A frame with both controllers active. The baseline reads the whole object
// once, as the frame does, and builds from its copy what the frame hands the
// host, with the same host calls: the event poll, each controller's battery
// property, input updates and pose, and the status and IPD.
class InlineFrame {
public:
    explicit InlineFrame(vr::IVRDriverContext& context)
        : host(static_cast<IVRServerDriverHost005*>(context.GetGenericInterface(kServerDriverHostVersion, nullptr))),
          properties(static_cast<vr::IVRProperties*>(context.GetGenericInterface(kPropertiesVersion, nullptr))),
          input(static_cast<vr::IVRDriverInput*>(context.GetGenericInterface(kDriverInputVersion, nullptr))) {}

    void Run() {
        ProviderData block;
        if (!object.Read(block)) return;
        vr::VREvent_t event{};
        while (host->PollNextEvent(&event, sizeof event)) {
        }
        for (Hand& hand : hands) Run(hand, block);
        benchmark::DoNotOptimize(block.statusFlags & kStatusExitRequested);
        benchmark::DoNotOptimize(block.ipd);
    }

private:
    struct Hand {
        uint32_t index;
        const ControllerTrackingData ProviderData::*record;
        uint16_t codes[kButtonCodeSlots] = {};
        bool clicked = false;
        uint32_t packet = 0;
        vr::VRInputComponentHandle_t handles[kInputComponentCount] = {};
    };

    void Run(Hand& hand, const ProviderData& block) {
        const ControllerTrackingData& data = block.*hand.record;
        const float battery = 1.0f;
        vr::PropertyWrite_t write{};
        write.prop = vr::Prop_DeviceBatteryPercentage_Float;
        write.writeType = vr::PropertyWrite_Set;
        write.pvBuffer = const_cast<float*>(&battery);
        write.unBufferSize = sizeof battery;
        write.unTag = vr::k_unFloatPropertyTag;
        properties->WritePropertyBatch(hand.index + 1, &write, 1);
        vr::VRControllerState_t state{};
        state.unPacketNum = hand.packet++;
        state.rAxis[0].x = data.axes[0];
        state.rAxis[0].y = data.axes[1];
        state.rAxis[1].x = data.axes[2];
        ButtonCodesFromBits(data.buttons, hand.codes);
        hand.clicked = TriggerClicked(hand.clicked, state.rAxis[1].x);
        if (hand.clicked) hand.codes[kInputComponents[kTriggerClick].codeSlot] = kCodePressed;
        for (InputComponentIndex index : kScalarUpdateOrder) {
            const InputComponentEntry& component = kInputComponents[index];
            const vr::VRControllerAxis_t& axis = state.rAxis[component.axis];
            input->UpdateScalarComponent(hand.handles[index], component.coordinate == 0 ? axis.x : axis.y, 0.0);
        }
        input->UpdateBooleanComponent(hand.handles[kTrackpadTouch], (hand.codes[kTrackpadSlot] & kCodeTouched) != 0,
                                      0.0);
        input->UpdateBooleanComponent(hand.handles[kTrackpadClick], false, 0.0);
        for (uint16_t code : {kCodePressed, kCodeReleased}) {
            for (InputComponentIndex index : kClickUpdateOrder) {
                if (hand.codes[kInputComponents[index].codeSlot] == code) {
                    input->UpdateBooleanComponent(hand.handles[index], code == kCodePressed, 0.0);
                }
            }
        }
        vr::DriverPose_t pose = ValidPose(data.head);
        pose.qRotation = (data.head.mode & kModeQuaternionBit) == 0 ? EulerRecordToQuaternion(data.head.euler)
                                                                    : ToHmdQuaternion(data.head.rotation);
        pose.poseIsValid = Finite(pose);
        host->TrackedDevicePoseUpdated(hand.index, pose, sizeof pose);
        benchmark::DoNotOptimize(data.hapticAmplitude);
    }

    ObjectReader object;
    IVRServerDriverHost005* host;
    vr::IVRProperties* properties;
    vr::IVRDriverInput* input;
    // Device indices as RunningDriver activates them: the right hand registers first.
    Hand hands[2] = {{1, &ProviderData::right}, {2, &ProviderData::left}};
};

void BM_RunFrameVsInline(benchmark::State& state) {
    RunningDriver driver(state.range(0) != 0, static_cast<int32_t>(state.range(1)));
    if (!driver.ok) return state.SkipWithError("no driver");
    FillBlock(driver, false);
    InlineFrame frame(driver.context);
    Compare(
        state, 4, [&] { driver.server.RunFrame(); }, [&] { frame.Run(); });
}
BENCHMARK(BM_RunFrameVsInline)->ArgNames({"hmd_active", "rate"})->Args({0, 0})->Args({1, 0})->Args({1, 1000});

}  // namespace
}  // namespace morvane::bench
