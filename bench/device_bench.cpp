// The per-iteration work of the tracking thread and of a controller frame,
// without a runtime: no host is acquired, so nothing is pushed.
#include <benchmark/benchmark.h>

#include <cstring>

#include "controller/controller.h"
#include "display/display_manager.h"
#include "hmd/hmd.h"

namespace {

using morvane::ProviderData;

ProviderData BlankBlock() {
    ProviderData block;
    std::memset(static_cast<void*>(&block), 0, sizeof block);
    return block;
}

void BM_HmdGetPoseEuler(benchmark::State& state) {
    ProviderData block = BlankBlock();
    morvane::DisplayManager displays;
    morvane::ProviderLink link(&block);
    morvane::HMD hmd(&link, &displays);
    block.hmd.euler = {0.0, 30.0, -10.0, 5.0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(hmd.GetPose());
    }
}
BENCHMARK(BM_HmdGetPoseEuler);

void BM_HmdGetPoseQuaternionSmoothed(benchmark::State& state) {
    ProviderData block = BlankBlock();
    morvane::DisplayManager displays;
    morvane::ProviderLink link(&block);
    morvane::HMD hmd(&link, &displays);
    block.rotationSmoothing = 0.05f;
    block.hmd.mode = 1;
    block.hmd.rotation = {0.9238795, 0.0, 0.3826834, 0.0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(hmd.GetPose());
    }
}
BENCHMARK(BM_HmdGetPoseQuaternionSmoothed);

void BM_ControllerGetPose(benchmark::State& state) {
    ProviderData block = BlankBlock();
    morvane::ProviderLink link(&block);
    morvane::Controller controller(&link, morvane::kControllerRight);
    block.right.buttons = 0x8087;
    block.right.axes[2] = 0.5f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(controller.GetPose());
    }
}
BENCHMARK(BM_ControllerGetPose);

// The display component over a plain block, read as it stands: beside
// BM_RuntimeThreadComputeDistortion (the snapshot) it shows what the
// snapshot's copy costs, with the same distortion code at the same address.
void BM_HmdComputeDistortionPlainBlock(benchmark::State& state) {
    ProviderData block = BlankBlock();
    block.distortionScale = 1.0f;
    block.distortionZoom = 0.9f;
    block.distortionK0 = 1.0f;
    block.distortionK1 = 0.22f;
    block.distortionAspect = 0.8f;
    morvane::ProviderLink link(&block);
    morvane::DisplayManager displays;
    morvane::HMD hmd(&link, &displays);
    vr::IVRDisplayComponent& display = hmd;
    float u = 0.3f;
    float v = 0.7f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(u);
        benchmark::DoNotOptimize(v);
        benchmark::DoNotOptimize(display.ComputeDistortion(vr::Eye_Left, u, v));
    }
}
BENCHMARK(BM_HmdComputeDistortionPlainBlock);

}  // namespace
