// Every order of calls a runtime could make, each in a process of its own that
// loads the real driver: no crash, no hang, and after the library is gone no
// thread and no descriptor of it is left (the sanitizer builds add leaks).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "provider/provider_data.h"
#include "tests/integration/driver_fixture.h"
#include "tests/support/os.h"
#include "tools/companion/companion.h"
#include "tools/runtime/driver_module.h"
#include "tools/runtime/fake_host.h"

namespace morvane::integration {
namespace {

using testing_support::CountEntries;
// One runtime call (or a few that belong together) on the provider or on every
// device registered since the last Init.
enum class Step { Init, Cleanup, RunFrame, Activate, Deactivate, Standby, Pose, Reload };
// How the library is let go at the end.
enum class Ending { Unload, Abandon, Exit };

constexpr const char* kStepNames[] = {"Init",       "Cleanup", "RunFrame", "Activate",
                                      "Deactivate", "Standby", "Pose",     "Reload"};
constexpr const char* kEndingNames[] = {"Unload", "UnloadWithoutCleanup", "ExitWithoutCleanup"};

struct Order {
    std::vector<Step> steps;
    Ending ending;
};

std::string Describe(const Order& order) {
    std::string text;
    for (Step step : order.steps) {
        text += kStepNames[static_cast<int>(step)];
        text += ' ';
    }
    return text + kEndingNames[static_cast<int>(order.ending)];
}

// What AddressSanitizer exits with after a report, a leak included.
constexpr int kSanitizerExitCode = 1;
// Child exit codes besides 0.
enum Failure { kLoadFailed = 10, kInitFailed, kStillResident, kThreadsLeft, kDescriptorsLeft };

// A joined thread can still be listed for a moment: join returns when the
// thread has released its stack, a little before the kernel removes it. One
// that really outlived the library keeps running and is still there after a
// second. The baseline may itself hold such a thread, so fewer is fine.
bool ThreadsBackTo(std::size_t threads) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (CountEntries("/proc/self/task") > threads) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Plays one order the way a runtime would: it never calls a device that
// Cleanup deleted, but anything else goes.
class OrderPlayer {
public:
    int Play(const Order& order) {
        // ThreadSanitizer starts a helper thread of its own with the first
        // thread of a process: that one belongs in the baseline.
        std::thread([] {}).join();
        const std::size_t threads = CountEntries("/proc/self/task");
        // opendir itself holds one descriptor while counting.
        const std::size_t descriptors = CountEntries("/proc/self/fd");
        if (!Load()) {
            return kLoadFailed;
        }
        for (Step step : order.steps) {
            if (int failure = Run(step); failure != 0) {
                return failure;
            }
        }
        switch (order.ending) {
            case Ending::Unload:
                DeactivateActive();
                if (initialised) {
                    provider->Cleanup();
                }
                module.Unload();
                break;
            case Ending::Abandon:
                module.Unload();
                break;
            case Ending::Exit:
                std::exit(0);  // static destructors run with the library loaded
        }
        if (standin::DriverModule::IsResident(kDriverPath)) {
            return kStillResident;
        }
        if (!ThreadsBackTo(threads)) {
            return kThreadsLeft;
        }
        if (CountEntries("/proc/self/fd") != descriptors) {
            return kDescriptorsLeft;
        }
        return 0;
    }

private:
    bool Load() {
        if (!module.Load(kDriverPath)) {
            return false;
        }
        int code = 0;
        provider = static_cast<vr::IServerTrackedDeviceProvider*>(module.Factory(kProviderVersion, &code));
        devices.clear();
        active.clear();
        initialised = false;
        return provider != nullptr;
    }

    int Run(Step step) {
        switch (step) {
            case Step::Init: {
                const std::size_t before = host.Records().Of<standin::DeviceAdded>().size();
                if (provider->Init(&host) != vr::VRInitError_None) {
                    return kInitFailed;
                }
                initialised = true;
                const auto added = host.Records().Of<standin::DeviceAdded>();
                for (std::size_t i = before; i < added.size(); ++i) {
                    devices.push_back(added[i].driver);
                }
                active.resize(devices.size(), false);
                break;
            }
            case Step::Cleanup:
                provider->Cleanup();
                devices.clear();  // deleted
                active.clear();
                initialised = false;
                break;
            case Step::RunFrame:
                // A long vibration for every hand, so that later steps meet one running.
                for (const auto& component : host.Records().Of<standin::ComponentCreated>()) {
                    if (component.kind == standin::ComponentKind::Haptic) {
                        host.QueueEvent(standin::MakeHapticVibrationEvent(component.handle, 0.5f, 10.0f, 1.0f));
                    }
                }
                for (int frame = 0; frame < 3; ++frame) {
                    provider->RunFrame();
                }
                break;
            case Step::Activate:
                // Every device, active or not: a second Activate is a call a runtime may make.
                for (std::size_t i = 0; i < devices.size(); ++i) {
                    devices[i]->Activate(static_cast<uint32_t>(i));
                    active[i] = true;
                }
                break;
            case Step::Deactivate:
                for (std::size_t i = 0; i < devices.size(); ++i) {
                    devices[i]->Deactivate();
                    active[i] = false;
                }
                break;
            case Step::Standby:
                provider->ShouldBlockStandbyMode();
                provider->EnterStandby();
                for (vr::ITrackedDeviceServerDriver* device : devices) {
                    device->EnterStandby();
                }
                provider->LeaveStandby();
                break;
            case Step::Pose:
                for (vr::ITrackedDeviceServerDriver* device : devices) {
                    device->GetPose();
                    if (auto* display = static_cast<vr::IVRDisplayComponent*>(
                            device->GetComponent(vr::IVRDisplayComponent_Version))) {
                        uint32_t width = 0;
                        uint32_t height = 0;
                        display->GetRecommendedRenderTargetSize(&width, &height);
                        display->ComputeDistortion(vr::Eye_Left, 0.5f, 0.5f);
                    }
                }
                break;
            case Step::Reload:
                module.Unload();  // without Cleanup
                if (!Load()) {
                    return kLoadFailed;
                }
                break;
        }
        return 0;
    }

    void DeactivateActive() {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (active[i]) {
                devices[i]->Deactivate();
            }
        }
    }

    standin::FakeHost host;
    standin::DriverModule module;
    vr::IServerTrackedDeviceProvider* provider = nullptr;
    std::vector<vr::ITrackedDeviceServerDriver*> devices;
    std::vector<bool> active;
    bool initialised = false;
};

struct Outcome {
    Order order;
    std::string result;  // empty when the child passed
};

std::string Explain(int status) {
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status));
    }
    const std::map<int, std::string> reasons = {
        {kLoadFailed, "the library did not load"},
        {kInitFailed, "Init failed"},
        {kStillResident, "the library stayed mapped"},
        {kThreadsLeft, "a thread outlived the library"},
        {kDescriptorsLeft, "a descriptor outlived the library"},
    };
    const int code = WEXITSTATUS(status);
    if (code == kSanitizerExitCode) {
        return "a sanitizer report (see its output)";
    }
    const auto reason = reasons.find(code);
    return reason != reasons.end() ? reason->second : "exit code " + std::to_string(code);
}

// Runs every order in a child of its own, a few at a time; a child that has
// not finished within the limit counts as hung and is killed.
std::vector<Outcome> PlayEach(const std::vector<Order>& orders) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kLimit = std::chrono::seconds(30);
    const std::size_t parallel = std::max(2u, std::thread::hardware_concurrency());
    struct Running {
        std::size_t order;
        Clock::time_point started;
    };
    std::map<pid_t, Running> running;
    std::vector<Outcome> outcomes;
    std::size_t next = 0;
    std::fflush(nullptr);
    while (next < orders.size() || !running.empty()) {
        while (next < orders.size() && running.size() < parallel) {
            const pid_t child = fork();
            if (child == 0) {
                // exit, not _exit: the leak check of the sanitizer builds runs at exit.
                std::exit([&] {
                    OrderPlayer player;
                    return player.Play(orders[next]);
                }());
            }
            if (child < 0) {
                ADD_FAILURE() << "fork failed";
                return outcomes;
            }
            running[child] = {next++, Clock::now()};
        }
        int status = 0;
        const pid_t done = waitpid(-1, &status, WNOHANG);
        if (done > 0) {
            const Running finished = running.at(done);
            running.erase(done);
            const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            outcomes.push_back({orders[finished.order], passed ? std::string() : Explain(status)});
            continue;
        }
        for (auto& [pid, child] : running) {
            if (Clock::now() - child.started > kLimit) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                outcomes.push_back({orders[child.order], "hung"});
                running.erase(pid);
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return outcomes;
}

class CallOrderTest : public ::testing::Test {
protected:
    // The companion's block, written once: both hands, smoothed quaternions.
    void SetUp() override {
        ASSERT_NO_THROW(block = std::make_unique<companion::Block>());
        block->Clear();
        ProviderData& data = *block->Data();
        data.deviceFlags = kDeviceLeftController | kDeviceRightController;
        data.ipd = 0.064f;
        data.rotationSmoothing = 0.5f;
        data.hmd.mode = kModeQuaternionBit;
        data.hmd.rotation = {1.0, 0.0, 0.0, 0.0};
    }

    static void ExpectAllPassed(const std::vector<Order>& orders) {
        const std::vector<Outcome> outcomes = PlayEach(orders);
        EXPECT_EQ(outcomes.size(), orders.size());
        for (const Outcome& outcome : outcomes) {
            EXPECT_EQ(outcome.result, "") << Describe(outcome.order);
        }
    }

    std::unique_ptr<companion::Block> block;
};

using S = Step;

// The orders a runtime is known to make besides the orderly one.
TEST_F(CallOrderTest, NamedOrders) {
    ExpectAllPassed({
        {{S::Init, S::Init, S::Activate, S::RunFrame}, Ending::Unload},
        {{S::Init, S::Activate, S::Deactivate, S::Cleanup, S::Cleanup}, Ending::Unload},
        {{S::Cleanup, S::Init, S::Activate, S::RunFrame}, Ending::Unload},
        {{S::RunFrame, S::Init, S::RunFrame}, Ending::Unload},
        {{S::Init, S::Activate, S::Activate, S::RunFrame, S::Deactivate}, Ending::Unload},
        {{S::Init, S::Deactivate, S::Activate, S::RunFrame}, Ending::Unload},
        {{S::Standby, S::Init, S::Standby, S::Activate, S::Standby, S::RunFrame, S::Deactivate, S::Standby, S::Cleanup,
          S::Standby},
         Ending::Unload},
        {{S::Init, S::Activate, S::RunFrame, S::Cleanup}, Ending::Unload},
        {{S::Init, S::Activate, S::Cleanup, S::Init, S::Activate, S::RunFrame}, Ending::Unload},
        {{S::Init, S::Activate, S::RunFrame}, Ending::Abandon},
        {{S::Init, S::Activate, S::RunFrame}, Ending::Exit},
        {{S::Init, S::Activate, S::RunFrame, S::Reload, S::Init, S::Activate, S::RunFrame}, Ending::Unload},
        {{S::Init, S::Activate, S::Reload, S::Init, S::Activate}, Ending::Abandon},
    });
}

// Every sequence of up to three steps, each with every ending.
TEST_F(CallOrderTest, EverySequenceOfThreeSteps) {
    const std::vector<Step> alphabet = {S::Init,       S::Cleanup, S::RunFrame, S::Activate,
                                        S::Deactivate, S::Standby, S::Pose};
    std::vector<std::vector<Step>> sequences = {{}};
    for (std::size_t length = 1, from = 0; length <= 3; ++length) {
        const std::size_t to = sequences.size();
        for (std::size_t i = from; i < to; ++i) {
            for (Step step : alphabet) {
                std::vector<Step> longer = sequences[i];
                longer.push_back(step);
                sequences.push_back(longer);
            }
        }
        from = to;
    }
    std::vector<Order> orders;
    for (const auto& steps : sequences) {
        for (Ending ending : {Ending::Unload, Ending::Abandon, Ending::Exit}) {
            orders.push_back({steps, ending});
        }
    }
    ExpectAllPassed(orders);
    RecordProperty("orders", static_cast<int>(orders.size()));
    std::printf("%zu orders played\n", orders.size());
}

}  // namespace
}  // namespace morvane::integration
