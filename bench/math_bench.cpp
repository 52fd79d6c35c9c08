/*
 * Times the driver's pure computations one at a time, with no block, host or thread behind them.
 * Each BENCHMARK line registers its function during static initialization, and the main at the end
 * runs what was registered. Inputs are built before the timed loop, or cheaply inside it.
 * DoNotOptimize makes the compiler treat an input as changed and a result as used; without it a
 * call with constant arguments could be folded or dropped.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>

#include "display/monitor_hash.h"
#include "hmd/distortion.h"
#include "hmd/motion_estimate.h"
#include "hmd/orientation.h"

namespace morvane {
namespace {

// Shared by the single-call and the mesh benchmark, so that their times per call are for the same
// lens.
LensParameters TypicalLens() {
    LensParameters lens{};
    lens.scale = 1.0f;
    lens.zoom = 0.9f;
    lens.k0 = 1.0f;
    lens.k1 = 0.22f;
    lens.k2 = 0.24f;
    lens.k3 = 0.01f;
    lens.centerOffsetX = 0.05f;
    lens.centerOffsetY = 0.01f;
    lens.red0 = 0.996f;
    lens.red1 = -0.004f;
    lens.blue0 = 1.014f;
    lens.blue1 = 0.0f;
    lens.aspect = 0.8f;
    return lens;
}

void BM_LensDistortionCall(benchmark::State& state) {
    const LensParameters lens = TypicalLens();
    float u = 0.3f;
    float v = 0.7f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(u);
        benchmark::DoNotOptimize(v);
        vr::DistortionCoordinates_t out = ComputeLensDistortion(lens, vr::Eye_Left, u, v);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_LensDistortionCall);

// The runtime samples a mesh per eye when it builds its distortion map.
void BM_LensDistortionMesh64(benchmark::State& state) {
    constexpr int kSize = 64;
    const LensParameters lens = TypicalLens();
    for (auto _ : state) {
        for (vr::EVREye eye : {vr::Eye_Left, vr::Eye_Right}) {
            for (int j = 0; j < kSize; ++j) {
                for (int i = 0; i < kSize; ++i) {
                    // Dividing by kSize - 1 puts samples on both edges: i = 0 gives 0 and i = 63
                    // gives exactly 1.
                    const float u = static_cast<float>(i) / (kSize - 1);
                    const float v = static_cast<float>(j) / (kSize - 1);
                    vr::DistortionCoordinates_t out = ComputeLensDistortion(lens, eye, u, v);
                    benchmark::DoNotOptimize(out);
                }
            }
        }
    }
    // Counts calls, not meshes: 2 * 64 * 64 = 8192 per iteration, so the reported rate compares
    // with the single call.
    state.SetItemsProcessed(state.iterations() * 2 * kSize * kSize);
}
BENCHMARK(BM_LensDistortionMesh64);

void BM_Slerp(benchmark::State& state) {
    const vr::HmdQuaternion_t from{1.0, 0.0, 0.0, 0.0};
    // A unit quaternion holds the half angle, so this is 0.6 rad about y from the identity.
    const vr::HmdQuaternion_t to{std::cos(0.3), 0.0, std::sin(0.3), 0.0};
    double t = 0.1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t);
        vr::HmdQuaternion_t out = Slerp(from, to, t);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Slerp);

void BM_RotationSmootherSmooth(benchmark::State& state) {
    RotationSmoother smoother(0.1f);
    const vr::HmdQuaternion_t samples[2] = {{std::cos(0.3), 0.0, std::sin(0.3), 0.0},
                                            {std::cos(0.2), std::sin(0.2), 0.0, 0.0}};
    std::size_t i = 0;
    for (auto _ : state) {
        // Alternates the two samples, so no call gets the same target as the one before; the
        // smoother lives across iterations and keeps its state.
        vr::HmdQuaternion_t out = smoother.Smooth(samples[i & 1]);
        benchmark::DoNotOptimize(out);
        ++i;
    }
}
BENCHMARK(BM_RotationSmootherSmooth);

void BM_EulerRecordToQuaternion(benchmark::State& state) {
    EulerAngles angles{0.0, 30.0, -12.5, 4.0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(angles);
        vr::HmdQuaternion_t out = EulerRecordToQuaternion(angles);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_EulerRecordToQuaternion);

void BM_HashMonitorName(benchmark::State& state) {
    const char* name = "\\\\.\\DISPLAY1";
    for (auto _ : state) {
        benchmark::DoNotOptimize(name);
        // 12 is the length of the unescaped name, four characters of prefix and eight of DISPLAY1,
        // without the terminator.
        benchmark::DoNotOptimize(HashMonitorName(name, 12));
    }
}
BENCHMARK(BM_HashMonitorName);

// One new sample at 1 kHz with the history full (64 samples in the 100 ms
// window): what the estimate costs per sample, on whichever thread saw it.
void BM_MotionEstimatorAddSample(benchmark::State& state) {
    MotionEstimator estimator;
    int64_t n = 0;
    for (auto _ : state) {
        const double t = static_cast<double>(n) * 0.001;
        // Steady motion on the same clock as the timestamp: t grows 0.001 s while the stamp grows
        // 1,000,000 ns. As t is the half angle, the turn is 2 rad/s about y.
        const vr::HmdQuaternion_t q{std::cos(t), 0.0, std::sin(t), 0.0};
        const double position[3] = {t, 1.5, -0.2 * t};
        estimator.AddSample(n * 1'000'000, &q, position);
        ++n;
    }
    // Untimed; asks for one period after the last sample, so the accumulated history is used.
    benchmark::DoNotOptimize(estimator.At(n * 1'000'000));
}
BENCHMARK(BM_MotionEstimatorAddSample);

}  // namespace
}  // namespace morvane

BENCHMARK_MAIN();
