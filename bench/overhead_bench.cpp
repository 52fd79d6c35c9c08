// What the driver's calls cost beyond their work: each call the runtime makes
// beside a baseline that does the same reads of the same snapshot and the
// same arithmetic inline, with no virtual call and no lock. The two run in
// alternating batches in one loop, so both see the same machine; the counters
// give the cost per call of each (median and 99th percentile of the batches)
// and driver / baseline as a ratio.
//
// hmd_active:1 runs the HMD's tracking thread beside the calls, as in the
// runtime, unpaced (rate:0) or paced (rate:1000, the trackingRate setting);
// hmd_active:0 leaves the HMD registered but inactive.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

#include "bench/running_driver.h"
#include "controller/input_map.h"
#include "hmd/distortion.h"
#include "hmd/orientation.h"
#include "provider/provider_data.h"
#include "provider/provider_link.h"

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

// The bytes HMD::GetPose loads: from the word holding rotationSmoothing to
// the end of the HMD record.
constexpr std::size_t kPoseFirst = offsetof(ProviderData, rotationSmoothing) / 8 * 8;
constexpr std::size_t kPoseEnd = offsetof(ProviderData, hmd) + sizeof(HmdTrackingData);
constexpr std::size_t kLensFirst = offsetof(ProviderData, distortionScale);

void LoadPoseRange(const ProviderLink& link, ProviderData& into) {
    link.LoadInto<uint64_t, kPoseEnd - kPoseFirst>(kPoseFirst, reinterpret_cast<unsigned char*>(&into) + kPoseFirst);
}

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

void GetPoseAgainstBaseline(benchmark::State& state, bool quaternion) {
    RunningDriver driver(state.range(0) != 0, static_cast<int32_t>(state.range(1)));
    if (!driver.ok) return state.SkipWithError("no driver");
    FillBlock(driver, quaternion);
    ProviderLink link;
    link.Open(kProviderBlockName, kProviderBlockSize);
    vr::ITrackedDeviceServerDriver* hmd = driver.Hmd();
    // Beside a paced thread the runtime's call takes no step: it reads the
    // output of the thread's last one.
    const bool paced = state.range(0) != 0 && state.range(1) > 0;
    RotationSmoother smoother(0.0001f);
    smoother.Smooth(ToHmdQuaternion(driver.block.Data()->hmd.rotation));
    Compare(
        state, 64, [&] { benchmark::DoNotOptimize(hmd->GetPose()); },
        [&] {
            ProviderData snapshot;
            LoadPoseRange(link, snapshot);
            vr::DriverPose_t pose = ValidPose(snapshot.hmd);
            if (snapshot.hmd.mode == kModeEuler) {
                pose.qRotation = EulerRecordToQuaternion(snapshot.hmd.euler);
            } else if (paced) {
                pose.qRotation = smoother.Current(ToHmdQuaternion(snapshot.hmd.rotation));
            } else {
                smoother.SetFactor(snapshot.rotationSmoothing);
                pose.qRotation = smoother.Smooth(ToHmdQuaternion(snapshot.hmd.rotation));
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
    ProviderLink link;
    link.Open(kProviderBlockName, kProviderBlockSize);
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
            mesh([&link](vr::EVREye eye, float u, float v) {
                LensParameters lens;
                link.LoadInto<uint32_t, sizeof(LensParameters)>(kLensFirst, &lens);
                return ComputeLensDistortion(lens, eye, u, v);
            });
        });
}

void BM_ComputeDistortionVsInline(benchmark::State& state) { ComputeDistortionAgainstBaseline(state, 1); }
BENCHMARK(BM_ComputeDistortionVsInline)->ArgName("hmd_active")->Arg(0)->Arg(1);

void BM_ComputeDistortionMesh49VsInline(benchmark::State& state) { ComputeDistortionAgainstBaseline(state, 49); }
BENCHMARK(BM_ComputeDistortionMesh49VsInline)->ArgName("hmd_active")->Arg(0)->Arg(1);

// A frame with both controllers active. The baseline reads the object once,
// as the frame does, and builds from the snapshot what the frame hands the
// host: each controller's input state and pose, and the status and IPD.
class InlineFrame {
public:
    InlineFrame() { link.Open(kProviderBlockName, kProviderBlockSize); }

    void Run() {
        link.Refresh();
        for (Hand& hand : hands) hand.Run(link);
        ProviderData start;
        link.Load(0, offsetof(ProviderData, ipd) + sizeof(float), start);
        benchmark::DoNotOptimize(start.statusFlags & kStatusExitRequested);
        benchmark::DoNotOptimize(start.ipd);
    }

private:
    struct Hand {
        std::size_t record;
        uint16_t codes[kButtonCodeSlots] = {};
        bool clicked = false;
        uint32_t packet = 0;

        void Run(const ProviderLink& from) {
            ControllerTrackingData data;
            auto* bytes = reinterpret_cast<unsigned char*>(&data);
            constexpr std::size_t first = offsetof(ControllerTrackingData, buttons);
            constexpr std::size_t end = offsetof(ControllerTrackingData, reserved3) + 4;
            from.LoadInto<uint64_t, end - first>(record + first, bytes + first);
            vr::VRControllerState_t state{};
            state.unPacketNum = packet++;
            state.rAxis[0].x = data.axes[0];
            state.rAxis[0].y = data.axes[1];
            state.rAxis[1].x = data.axes[2];
            ButtonCodesFromBits(data.buttons, codes);
            clicked = TriggerClicked(clicked, state.rAxis[1].x);
            benchmark::DoNotOptimize(state);
            benchmark::DoNotOptimize(codes);
            from.LoadInto<uint64_t, sizeof(HmdTrackingData)>(record, bytes);
            vr::DriverPose_t pose = ValidPose(data.head);
            pose.qRotation = data.head.mode == kModeEuler ? EulerRecordToQuaternion(data.head.euler)
                                                          : ToHmdQuaternion(data.head.rotation);
            benchmark::DoNotOptimize(pose);
            from.LoadInto<uint64_t, 8>(record + kHapticAmplitudeInRecord, bytes + kHapticAmplitudeInRecord);
            benchmark::DoNotOptimize(data.hapticAmplitude);
        }
    };

    ProviderLink link;
    Hand hands[2] = {{kRightRecordOffset}, {kLeftRecordOffset}};
};

void BM_RunFrameVsInline(benchmark::State& state) {
    RunningDriver driver(state.range(0) != 0, static_cast<int32_t>(state.range(1)));
    if (!driver.ok) return state.SkipWithError("no driver");
    FillBlock(driver, false);
    InlineFrame frame;
    Compare(
        state, 4, [&] { driver.server.RunFrame(); }, [&] { frame.Run(); });
}
BENCHMARK(BM_RunFrameVsInline)->ArgNames({"hmd_active", "rate"})->Args({0, 0})->Args({1, 0})->Args({1, 1000});

}  // namespace
}  // namespace morvane::bench
