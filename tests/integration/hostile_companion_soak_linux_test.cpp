// A hostile companion beside a busy runtime, for MORVANE_SOAK_SECONDS (2 by
// default): one thread rewrites the block as fast as it can with garbage and
// with the values that break arithmetic (NaN, infinities, denormals, huge
// numbers, every mode, every button bit), while the runtime's thread runs
// 90 Hz frames, queues vibrations and activates and deactivates devices, and
// two more of its threads ask for poses and for the display. The real
// library, loaded once. Afterwards the driver follows a sane block again,
// leaves no vibration behind, and once unloaded leaves no thread and no
// descriptor; the sanitizer builds add their own reports.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "provider/provider_data.h"
#include "tests/integration/device_fixture.h"
#include "tests/support/os.h"
#include "tests/support/sound_values.h"
#include "tools/companion/companion.h"
#include "tools/runtime/driver_module.h"
#include "tools/runtime/fake_host.h"

namespace morvane::integration {
namespace {

using testing_support::CountEntries;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

double SoakSeconds() {
    const char* text = std::getenv("MORVANE_SOAK_SECONDS");
    const double seconds = text != nullptr ? std::atof(text) : 0.0;
    return seconds > 0.0 ? seconds : 2.0;
}

uint64_t Seed() {
    const char* text = std::getenv("MORVANE_TEST_SEED");
    return text != nullptr ? std::strtoull(text, nullptr, 0) : std::random_device{}();
}

// The values each field type is most likely to break: NaNs, infinities,
// denormals, extremes and signed zeros beside ordinary ones.
template <typename T>
std::vector<T> Hostile() {
    using L = std::numeric_limits<T>;
    return {L::quiet_NaN(),
            -L::quiet_NaN(),
            L::signaling_NaN(),
            L::infinity(),
            -L::infinity(),
            L::denorm_min(),
            -L::denorm_min(),
            L::min() / 2,
            L::max(),
            L::lowest(),
            static_cast<T>(1e30),
            static_cast<T>(-1e30),
            L::epsilon(),
            T(0),
            -T(0),
            T(1),
            T(-1),
            T(0.5)};
}

// What a hostile companion does to the block, one whole pass at a time.
class HostileWriter {
public:
    HostileWriter(ProviderData& target, uint64_t seed) : block(target), random(seed) {}

    void Pass() {
        auto* bytes = reinterpret_cast<unsigned char*>(&block);
        if (pass++ % 4 == 0) {
            // Plain garbage, every byte of the block.
            for (std::size_t at = 0; at < sizeof(ProviderData); at += sizeof(uint64_t)) {
                const uint64_t word = random();
                std::memcpy(bytes + at, &word, sizeof word);
            }
            return;
        }
        for (const companion::Field& field : companion::Fields()) {
            switch (field.type) {
                case companion::FieldType::U8:
                    Put<uint8_t>(bytes, field, static_cast<uint8_t>(random()));
                    break;
                case companion::FieldType::U32:
                    Put<uint32_t>(bytes, field, Word32(field));
                    break;
                case companion::FieldType::U64:
                    Put<uint64_t>(bytes, field, Buttons());
                    break;
                case companion::FieldType::F32:
                    Put<float>(bytes, field, Pick(floats, static_cast<float>(Uniform())));
                    break;
                case companion::FieldType::F64:
                    Put<double>(bytes, field, Pick(doubles, Uniform()));
                    break;
            }
        }
    }

private:
    template <typename T>
    static void Put(unsigned char* bytes, const companion::Field& field, T value) {
        std::memcpy(bytes + field.offset, &value, sizeof value);
    }
    double Uniform() { return std::uniform_real_distribution<double>(-2.0, 2.0)(random); }
    // A value of the table, or now and then an ordinary one.
    template <typename T>
    T Pick(const std::vector<T>& table, T ordinary) {
        const std::size_t choice = random() % (table.size() + 4);
        return choice < table.size() ? table[choice] : ordinary;
    }
    uint32_t Word32(const companion::Field& field) {
        if (field.name.size() >= 4 && field.name.compare(field.name.size() - 4, 4, "mode") == 0) {
            // Every mode: Euler, quaternion, none, and their neighbours.
            static const uint32_t modes[] = {0u, 1u, 2u, 3u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
            return random() % 2 == 0 ? modes[random() % 8] : static_cast<uint32_t>(random());
        }
        return static_cast<uint32_t>(random());
    }
    // Each bit alone in turn, all of them, none, or any mixture.
    uint64_t Buttons() {
        switch (random() % 4) {
            case 0:
                return uint64_t{1} << (bit++ % 64);
            case 1:
                return ~uint64_t{0};
            case 2:
                return 0;
            default:
                return random();
        }
    }

    ProviderData& block;
    std::mt19937_64 random;
    const std::vector<float> floats = Hostile<float>();
    const std::vector<double> doubles = Hostile<double>();
    uint64_t pass = 0;
    unsigned bit = 0;
};

// A pose the driver may hand to the runtime, whatever the block held.
bool Sound(const vr::DriverPose_t& pose) { return testing_support::PoseFault(pose) == nullptr; }

// How many of what the runtime got carry a number it cannot use: pushed
// poses, float property and setting writes, scalar input updates.
std::size_t UnsoundRecords(const standin::Recorder& records) {
    std::size_t unsound = 0;
    for (const standin::Record& record : records.All()) {
        if (const auto* pose = std::get_if<standin::PoseUpdate>(&record)) {
            unsound += Sound(pose->pose) ? 0u : 1u;
        } else if (const auto* property = std::get_if<standin::PropertyWrite>(&record)) {
            const std::optional<float> value = property->AsFloat();
            unsound += value && !std::isfinite(*value) ? 1u : 0u;
        } else if (const auto* setting = std::get_if<standin::SettingWrite>(&record)) {
            const float* value = std::get_if<float>(&setting->value);
            unsound += value != nullptr && !std::isfinite(*value) ? 1u : 0u;
        } else if (const auto* input = std::get_if<standin::InputUpdate>(&record)) {
            unsound += input->kind == standin::ComponentKind::Scalar && !std::isfinite(input->scalarValue) ? 1u : 0u;
        }
    }
    return unsound;
}

// A vibration request with values from the table: some sane, some not.
vr::VREvent_t HapticRequest(vr::VRInputComponentHandle_t handle, std::mt19937_64& random) {
    static const std::vector<float> values = Hostile<float>();
    const auto pick = [&] {
        return random() % 2 == 0 ? values[random() % values.size()] : 0.01f * static_cast<float>(random() % 100);
    };
    return standin::MakeHapticVibrationEvent(handle, pick(), pick(), pick());
}

TEST(HostileCompanionSoak, TheDriverSurvivesAndFollowsASaneBlockAfterwards) {
    const std::string isolation = testing_support::BlockIsolationProblem();
    ASSERT_TRUE(isolation.empty()) << isolation;
    const double seconds = SoakSeconds();
    const uint64_t seed = Seed();
    std::printf("soak: %.1f s, MORVANE_TEST_SEED=%llu\n", seconds, static_cast<unsigned long long>(seed));

    std::unique_ptr<companion::Block> block;
    ASSERT_NO_THROW(block = std::make_unique<companion::Block>());
    ProviderData& data = *block->Data();
    block->Clear();
    data.deviceFlags = kDeviceLeftController | kDeviceRightController;

    // ThreadSanitizer starts a helper thread with a process's first thread.
    std::thread([] {}).join();
    const std::size_t threads = CountEntries("/proc/self/task");
    const std::size_t descriptors = CountEntries("/proc/self/fd");

    standin::FakeHost host;
    standin::DriverModule module;
    std::string error;
    ASSERT_TRUE(module.Load(kDriverPath, &error)) << error;
    int code = 0;
    auto* provider = static_cast<vr::IServerTrackedDeviceProvider*>(module.Factory(kProviderVersion, &code));
    ASSERT_NE(provider, nullptr);
    ASSERT_EQ(provider->Init(&host), vr::VRInitError_None);
    std::vector<vr::ITrackedDeviceServerDriver*> devices;
    for (const auto& added : host.Records().Of<standin::DeviceAdded>()) {
        devices.push_back(added.driver);
    }
    ASSERT_EQ(devices.size(), 3u);
    std::vector<bool> active(devices.size(), false);
    std::set<vr::VRInputComponentHandle_t> haptics;
    // Activates, and notes the haptic components the activation created.
    const auto activate = [&](std::size_t index) {
        devices[index]->Activate(static_cast<uint32_t>(index));
        active[index] = true;
        for (const auto& component : host.Records().Of<standin::ComponentCreated>()) {
            if (component.kind == standin::ComponentKind::Haptic) {
                haptics.insert(component.handle);
            }
        }
    };
    for (std::size_t index = 0; index < devices.size(); ++index) {
        activate(index);
    }
    auto* display =
        static_cast<vr::IVRDisplayComponent*>(devices[kHmdIndex]->GetComponent(vr::IVRDisplayComponent_Version));
    ASSERT_NE(display, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> writes{0};
    std::atomic<uint64_t> poseCalls{0};
    std::atomic<uint64_t> displayCalls{0};
    std::atomic<uint64_t> unsoundPoses{0};

    // Every busy thread yields after each round, as the tracking thread does:
    // on two cores one that never yields would leave the others only scraps.
    std::thread writer([&] {
        HostileWriter hostile(data, seed);
        while (!stop.load(std::memory_order_relaxed)) {
            hostile.Pass();
            writes.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::yield();
        }
    });
    // A runtime thread's pose questions: the HMD's one after another, the
    // controllers' (whose GetPose also pushes every input) every 200 µs.
    std::thread poses([&] {
        Clock::time_point controllersDue = Clock::now();
        while (!stop.load(std::memory_order_relaxed)) {
            const bool controllers = Clock::now() >= controllersDue;
            for (std::size_t index = 0; index < devices.size(); ++index) {
                if (index != kHmdIndex && !controllers) {
                    continue;
                }
                if (!Sound(devices[index]->GetPose())) {
                    unsoundPoses.fetch_add(1, std::memory_order_relaxed);
                }
            }
            if (controllers) {
                controllersDue = Clock::now() + microseconds(200);
            }
            poseCalls.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::yield();
        }
    });
    // Another runtime thread's display questions, with hostile coordinates
    // too; the window bounds (which log a line) once a millisecond.
    std::thread displayQuestions([&] {
        std::mt19937_64 random(seed + 1);
        const std::vector<float> coordinates = Hostile<float>();
        Clock::time_point boundsDue = Clock::now();
        while (!stop.load(std::memory_order_relaxed)) {
            uint32_t x = 0;
            uint32_t y = 0;
            uint32_t width = 0;
            uint32_t height = 0;
            display->GetRecommendedRenderTargetSize(&width, &height);
            display->IsDisplayOnDesktop();
            display->IsDisplayRealDisplay();
            for (vr::EVREye eye : {vr::Eye_Left, vr::Eye_Right}) {
                display->GetEyeOutputViewport(eye, &x, &y, &width, &height);
                float left = 0.0f;
                float right = 0.0f;
                float top = 0.0f;
                float bottom = 0.0f;
                display->GetProjectionRaw(eye, &left, &right, &top, &bottom);
                const float u = random() % 2 == 0 ? coordinates[random() % coordinates.size()] : 0.5f;
                display->ComputeDistortion(eye, u, 1.0f - u);
                display->ComputeDistortion(eye, 0.25f, 0.75f);
            }
            if (Clock::now() >= boundsDue) {
                int32_t left = 0;
                int32_t top = 0;
                display->GetWindowBounds(&left, &top, &width, &height);
                boundsDue = Clock::now() + milliseconds(1);
            }
            displayCalls.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::yield();
        }
    });

    // The runtime's own thread: 90 Hz frames, vibrations of every kind
    // queued for every haptic component (and for one that does not exist),
    // a device deactivated or activated again every ninth frame. The host's
    // records are let go every tenth of a second; only counts are kept.
    std::mt19937_64 random(seed + 2);
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto frameInterval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 90));
    uint64_t frames = 0;
    uint64_t toggles = 0;
    std::size_t pushedPoses = 0;
    std::size_t unsoundRecords = 0;
    for (auto frameDue = start; Clock::now() < end; frameDue += frameInterval) {
        std::this_thread::sleep_until(frameDue);
        for (vr::VRInputComponentHandle_t handle : haptics) {
            host.QueueEvent(HapticRequest(handle, random));
        }
        host.QueueEvent(HapticRequest(0xDEAD, random));
        provider->RunFrame();
        if (++frames % 9 == 0) {
            const std::size_t index = toggles++ % devices.size();
            if (active[index]) {
                devices[index]->Deactivate();
                active[index] = false;
            } else {
                activate(index);
            }
        }
        if (frames % 9 == 4) {
            pushedPoses += host.Records().PoseCount();
            unsoundRecords += UnsoundRecords(host.Records());
            host.Records().Clear();
        }
    }
    stop = true;
    writer.join();
    poses.join();
    displayQuestions.join();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    pushedPoses += host.Records().PoseCount();
    unsoundRecords += UnsoundRecords(host.Records());
    std::printf(
        "soak: %.1f s: %.3g block rewrites/s, %llu frames (%.1f/s), %.3g pose rounds/s, %.3g display rounds/s, "
        "%zu poses pushed, %llu activations toggled\n",
        took, static_cast<double>(writes) / took, static_cast<unsigned long long>(frames),
        static_cast<double>(frames) / took, static_cast<double>(poseCalls) / took,
        static_cast<double>(displayCalls) / took, pushedPoses, static_cast<unsigned long long>(toggles));
    EXPECT_EQ(unsoundPoses.load(), 0u) << "poses the runtime cannot use";
    EXPECT_EQ(unsoundRecords, 0u)
        << "poses, properties, settings or inputs the runtime got with a number it cannot use";
    EXPECT_GT(writes.load(), 0u);
    EXPECT_GT(poseCalls.load(), 0u);
    EXPECT_GT(displayCalls.load(), 0u);
    EXPECT_GT(pushedPoses, 0u);

    // A sane block again: smoothed quaternions and a position. Whatever came
    // before, the HMD's pose follows it.
    for (std::size_t index = 0; index < devices.size(); ++index) {
        if (!active[index]) {
            activate(index);
        }
    }
    block->Clear();
    data.rotationSmoothing = 0.5f;
    data.hmd.mode = kModeQuaternionBit;
    const double half = std::sqrt(0.5);
    data.hmd.rotation = {half, 0.0, half, 0.0};
    data.hmd.position[0] = 1.0;
    data.hmd.position[1] = 2.0;
    data.hmd.position[2] = 3.0;
    vr::DriverPose_t lastPose{};
    const bool followed = Eventually([&] {
        provider->RunFrame();
        const auto last = host.Records().LastPose(kHmdIndex);
        if (!last) {
            return false;
        }
        lastPose = last->pose;
        // The smoother keeps to the shorter arc, so it may arrive at the
        // sample negated: the same rotation.
        const vr::HmdQuaternion_t& q = lastPose.qRotation;
        const double sign = q.w < 0.0 ? -1.0 : 1.0;
        return lastPose.vecPosition[0] == 1.0 && lastPose.vecPosition[1] == 2.0 && lastPose.vecPosition[2] == 3.0 &&
               std::fabs(sign * q.w - half) < 1e-6 && std::fabs(sign * q.y - half) < 1e-6 && std::fabs(q.x) < 1e-6 &&
               std::fabs(q.z) < 1e-6;
    });
    EXPECT_TRUE(followed) << "the HMD's pose never reached the sane block; last pose: position "
                          << lastPose.vecPosition[0] << " " << lastPose.vecPosition[1] << " " << lastPose.vecPosition[2]
                          << ", rotation " << lastPose.qRotation.w << " " << lastPose.qRotation.x << " "
                          << lastPose.qRotation.y << " " << lastPose.qRotation.z;

    // The hostile writes left amplitudes in the block; deactivating clears them.
    data.left.hapticAmplitude = 0.5f;
    data.right.hapticAmplitude = 0.5f;
    for (std::size_t index = 0; index < devices.size(); ++index) {
        devices[index]->Deactivate();
    }
    EXPECT_EQ(data.left.hapticAmplitude, 0.0f);
    EXPECT_EQ(data.right.hapticAmplitude, 0.0f);
    provider->Cleanup();
    module.Unload();
    EXPECT_FALSE(standin::DriverModule::IsResident(kDriverPath));
    // A joined thread can be listed for a moment after the join returns.
    EXPECT_TRUE(Eventually([&] { return CountEntries("/proc/self/task") == threads; }, std::chrono::seconds(1)))
        << CountEntries("/proc/self/task") << " threads after the unload, " << threads << " before";
    EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors) << "descriptors after the unload";
}

}  // namespace
}  // namespace morvane::integration
