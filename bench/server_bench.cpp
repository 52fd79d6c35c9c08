// The driver as the runtime drives it, over the real shared object (run it
// through tools/isolated.sh): the tracking thread's pose rate, a frame, and
// the calls runtime threads make beside them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "bench/running_driver.h"
#include "provider/provider_data.h"
#include "provider/provider_link.h"
#include "tools/companion/companion.h"

namespace morvane::bench {
namespace {

// One iteration of the tracking thread: build, push, yield. Reported as the
// time between two pushed poses.
// Counts the HMD poses the running tracking thread pushes, 50 ms an iteration.
void CountPoses(benchmark::State& state, RunningDriver& driver) {
    uint64_t poses = 0;
    for (auto _ : state) {
        const uint64_t before = driver.context.serverDriverHost.hmdPoses.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        poses += driver.context.serverDriverHost.hmdPoses.load() - before;
    }
    state.counters["ns_per_pose"] =
        benchmark::Counter(static_cast<double>(poses), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TrackingThreadIteration(benchmark::State& state) {
    RunningDriver driver;
    if (!driver.ok) return state.SkipWithError("no driver");
    CountPoses(state, driver);
}
BENCHMARK(BM_TrackingThreadIteration)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with a companion writing 1000 samples a second, the velocity
// estimate off (estimate:0) or on (estimate:1): the estimate runs once per
// new sample, each pose only adds the sample's age.
void BM_TrackingThreadIterationWithSamples(benchmark::State& state) {
    RunningDriver driver(true, 0, state.range(0) != 0);
    if (!driver.ok) return state.SkipWithError("no driver");
    SampleWriter writer(*driver.block.Data(), 1000);
    CountPoses(state, driver);
}
BENCHMARK(BM_TrackingThreadIterationWithSamples)
    ->ArgName("estimate")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RunFrameWithSamples(benchmark::State& state) {
    RunningDriver driver(true, 0, state.range(0) != 0);
    if (!driver.ok) return state.SkipWithError("no driver");
    SampleWriter writer(*driver.block.Data(), 1000);
    for (auto _ : state) {
        driver.server.RunFrame();
    }
}
BENCHMARK(BM_RunFrameWithSamples)->ArgName("estimate")->Arg(0)->Arg(1);

void BM_RunFrame(benchmark::State& state) {
    RunningDriver driver(state.range(0) != 0);
    if (!driver.ok) return state.SkipWithError("no driver");
    for (auto _ : state) {
        driver.server.RunFrame();
    }
}
BENCHMARK(BM_RunFrame)->ArgName("hmd_active")->Arg(1)->Arg(0);

// GetPose and ComputeDistortion from a runtime thread, beside the tracking
// thread (hmd_active:1) or alone.
void BM_RuntimeThreadHmdGetPose(benchmark::State& state) {
    RunningDriver driver(state.range(0) != 0);
    if (!driver.ok) return state.SkipWithError("no driver");
    for (auto _ : state) {
        benchmark::DoNotOptimize(driver.Hmd()->GetPose());
    }
}
BENCHMARK(BM_RuntimeThreadHmdGetPose)->ArgName("hmd_active")->Arg(1)->Arg(0);

void BM_RuntimeThreadComputeDistortion(benchmark::State& state) {
    RunningDriver driver(state.range(0) != 0);
    if (!driver.ok) return state.SkipWithError("no driver");
    vr::IVRDisplayComponent* display = driver.Display();
    float u = 0.3f;
    float v = 0.7f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(u);
        benchmark::DoNotOptimize(v);
        benchmark::DoNotOptimize(display->ComputeDistortion(vr::Eye_Left, u, v));
    }
}
BENCHMARK(BM_RuntimeThreadComputeDistortion)->ArgName("hmd_active")->Arg(1)->Arg(0);

// One read of the whole object into the snapshot: what a frame pays, and
// what the unpaced tracking thread pays per pose.
void BM_BlockRead(benchmark::State& state) {
    companion::Block block(kProviderBlockName);
    ProviderLink link;
    link.Open(kProviderBlockName, kProviderBlockSize);
    for (auto _ : state) {
        link.Refresh();
    }
}
BENCHMARK(BM_BlockRead);

}  // namespace
}  // namespace morvane::bench
