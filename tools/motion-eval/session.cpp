#include "tools/motion-eval/session.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/deadline_wait.h"
#include "tools/companion/companion.h"
#include "tools/runtime/runtime.h"

namespace morvane::motion {
namespace {

using Clock = std::chrono::steady_clock;

// Loads, initialises and activates take a few milliseconds; the programs
// start this long after the last activation.
constexpr std::chrono::milliseconds kLead{100};
// Frames go on this long after the last slot, so the last samples are pushed.
constexpr double kTail = 0.1;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class Copy {
public:
    Copy(const SessionOptions& options, bool estimate, Clock::time_point start) : origin(start) {
        standin::FakeHost& host = runtime.Host();
        host.AnswerInt32(kSettingsSection, kTrackingRateKey, options.trackingRate);
        if (estimate) {
            host.AnswerBool(kSettingsSection, kEstimateKey, true);
        }
        host.WatchPoses([this](const standin::PoseUpdate& update, Clock::time_point at) {
            std::lock_guard<std::mutex> lock(mutex);
            poses.push_back({update.index, Seconds(at - this->origin), update.pose});
        });
    }

    std::string Start(const std::string& path) {
        std::string error;
        if (!runtime.Load(path, &error)) {
            return "cannot load " + path + ": " + error;
        }
        if (const vr::EVRInitError result = runtime.Init(); result != vr::VRInitError_None) {
            return "Init of " + path + " returned " + std::to_string(static_cast<int>(result));
        }
        if (const vr::EVRInitError result = runtime.ActivateAll(); result != vr::VRInitError_None) {
            return "activation returned " + std::to_string(static_cast<int>(result));
        }
        if (runtime.DeviceCount() != kDeviceCount) {
            return std::to_string(runtime.DeviceCount()) + " devices registered, not the HMD and two controllers";
        }
        return "";
    }

    void RunFrame() { runtime.RunFrame(); }

    // Stops the driver and hands over what it pushed, in program seconds.
    std::vector<Pushed> Finish(double programStart, std::vector<std::string>& log) {
        runtime.DeactivateAll();
        runtime.Cleanup();
        runtime.Unload();
        log = runtime.Host().Records().LogLines();
        std::lock_guard<std::mutex> lock(mutex);
        for (Pushed& pushed : poses) {
            pushed.at -= programStart;
        }
        return std::move(poses);
    }

private:
    standin::Runtime runtime;
    const Clock::time_point origin;
    std::mutex mutex;
    std::vector<Pushed> poses;
};

void WriteRecord(HmdTrackingData& record, const Written& sample) {
    // As a companion writes a quaternion: its values first, the mode last.
    const double rotation[4] = {sample.q.w, sample.q.x, sample.q.y, sample.q.z};
    const double position[3] = {sample.p.x, sample.p.y, sample.p.z};
    std::memcpy(&record.rotation, rotation, sizeof rotation);
    std::memcpy(record.position, position, sizeof position);
    record.mode = kModeQuaternionBit;
}

}  // namespace

std::string RunSession(const SessionOptions& options, const Scene& scene, std::vector<Slot> slots, RunRecord& record) {
    record = RunRecord{};
    record.slots = std::move(slots);
    record.written.assign(record.slots.size(), -1.0);

    // A second copy of the library is a second driver with statics of its
    // own: the loader maps a file it holds once, whatever its name.
    namespace fs = std::filesystem;
    std::error_code failure;
    const fs::path copyPath = fs::path(options.scratch) / fs::path(options.driver).filename();
    fs::create_directories(options.scratch, failure);
    if (!fs::copy_file(options.driver, copyPath, fs::copy_options::overwrite_existing, failure)) {
        return "cannot copy " + options.driver + " to " + copyPath.string() + ": " + failure.message();
    }

    std::unique_ptr<companion::Block> block;
    try {
        block = std::make_unique<companion::Block>();
    } catch (const std::exception& e) {
        return std::string("cannot open the block: ") + e.what();
    }
    block->Clear();
    ProviderData& data = *block->Data();
    data.deviceFlags = kDeviceLeftController | kDeviceRightController;
    data.rotationSmoothing = 1.0f;  // the HMD's smoother passes each sample through
    data.ipd = 0.063f;

    const Clock::time_point origin = Clock::now();
    Copy on(options, true, origin);
    Copy off(options, false, origin);
    for (auto [copy, path] : {std::pair<Copy*, std::string>{&on, options.driver}, {&off, copyPath.string()}}) {
        if (std::string error = copy->Start(path); !error.empty()) {
            return error;
        }
    }

    const Clock::time_point start = Clock::now() + kLead;
    const double programStart = Seconds(start - origin);
    // Before the companion thread starts: it realises the slots, moments included.
    const double end = (record.slots.empty() ? 0.0 : record.slots.back().taken) + kTail;
    std::thread companion([&record, &data, &scene, start] {
        platform::DeadlineWaiter waiter;
        waiter.Open();
        platform::DeadlineWaiter::PrepareThisThread();
        HmdTrackingData* records[kDeviceCount] = {&data.hmd, &data.right.head, &data.left.head};
        std::vector<Slot>& plan = record.slots;
        for (std::size_t k = 0; k < plan.size(); ++k) {
            waiter.WaitUntil(start +
                             std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(plan[k].write)));
            const double now = Seconds(Clock::now() - start);
            if (k + 1 < plan.size() && now - plan[k].delay > plan[k + 1].due - plan[k + 1].delay) {
                // Woken so late that this sample would be taken after the
                // next one's moment: a whole period behind, it is not made up.
                for (Written& written : plan[k].devices) {
                    written.flags |= kMissed;
                }
                ++record.missed;
                continue;
            }
            // Taken as late as the thread woke, written `delay` after.
            Realise(scene, plan, k, now - plan[k].delay);
            plan[k].write = now;
            bool any = false;
            for (uint32_t device = 0; device < kDeviceCount; ++device) {
                if ((plan[k].devices[device].flags & kSkipped) == 0) {
                    WriteRecord(*records[device], plan[k].devices[device]);
                    any = true;
                }
            }
            if (any) {
                record.written[k] = Seconds(Clock::now() - start);
            }
        }
    });

    {
        platform::DeadlineWaiter frames;
        frames.Open();
        const auto period = std::chrono::duration<double>(1.0 / options.frameRate);
        for (int frame = 0;; ++frame) {
            const Clock::time_point at = start + std::chrono::duration_cast<Clock::duration>(period * frame);
            if (Seconds(at - start) > end) {
                break;
            }
            frames.WaitUntil(at);
            // Neither copy always goes first.
            Copy& first = frame % 2 == 0 ? on : off;
            Copy& second = frame % 2 == 0 ? off : on;
            first.RunFrame();
            second.RunFrame();
            ++record.frames;
        }
    }
    companion.join();

    record.on = on.Finish(programStart, record.onLog);
    record.off = off.Finish(programStart, record.offLog);
    fs::remove(copyPath, failure);
    return "";
}

}  // namespace morvane::motion
