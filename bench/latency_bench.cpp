// From a companion's write of the HMD record to the pose at the host, through
// the built driver library loaded as the runtime loads it (run it through
// tools/isolated.sh: the block has its real name).
//
// A writer thread stores a numbered position through the companion kit at
// random moments, about a thousand a second; the host's pose callback notes,
// for every number it sees first, how long ago that write (and every write it
// overtook) was made. Beside the driver, in the same run and on the same
// writes, two floors that know nothing of the driver: a thread that reads the
// position from a mapping of its own and yields, and a thread that reads the
// whole object with pread (which a truncating companion cannot make fault)
// and yields. rate is the trackingRate setting: 0 the unpaced loop, N paced
// at N per second, where jitter_p99_us is how far the periods stray from 1/N
// and sleep_cpu_s_per_s is the CPU floor of any loop that sleeps N times a
// second on this machine, measured beside it. BM_ReadingSleeper sets beside
// a bare sleeper one that also reads the whole object with pread after each
// wake, with no driver thread running. The last line gives the unpaced
// loop's ratios to each floor, the CPU at 1000/s to the bare sleeper's and
// the reading sleeper's to the bare sleeper's, medians over the repetitions.
//
//   --window=SECONDS  how long each measurement lasts (default 2)
//   --driver=PATH     another build of the driver library (before and after)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/null_host.h"
#include "morvane/provider.h"
#include "provider/provider_data.h"
#include "tools/runtime/driver_module.h"

namespace morvane::bench {
namespace {

double windowSeconds = 2.0;
const char* driverPath = MORVANE_DRIVER_PATH;

int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Moves the absolute `deadline` on by `gap` nanoseconds and sleeps until it.
void SleepUntilLater(timespec& deadline, int64_t gap) {
    const int64_t next = static_cast<int64_t>(deadline.tv_nsec) + gap;
    deadline.tv_sec += static_cast<time_t>(next / 1000000000);
    deadline.tv_nsec = static_cast<long>(next % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
    }
}

// A thread between Start and Stop, whose body loops while Running().
class Worker {
public:
    ~Worker() { Stop(); }

    void Start(std::function<void()> body) {
        running.store(true);
        thread = std::thread(std::move(body));
    }
    void Stop() {
        running.store(false);
        if (thread.joinable()) thread.join();
    }
    bool Running() const { return running.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> running{false};
    std::thread thread;
};

// The writer's moments, by write number, for whoever sees a number first.
class WriteLog {
public:
    static constexpr std::size_t kSize = 1u << 16;
    void Note(uint64_t number, int64_t at) { times[number % kSize].store(at, std::memory_order_release); }
    int64_t At(uint64_t number) const { return times[number % kSize].load(std::memory_order_acquire); }

private:
    std::atomic<int64_t> times[kSize] = {};
};

// What one reader (the host's callback or the floor) saw during a window.
// Touched by that reader alone while measuring; read after the reader's
// thread has been joined.
class Observer {
public:
    explicit Observer(const WriteLog& writes) : log(writes) {}

    void Start(uint64_t lastWritten, bool keepIntervals) {
        latencies.clear();
        intervals.clear();
        latencies.reserve(static_cast<std::size_t>(windowSeconds * 4000) + 1024);
        if (keepIntervals) intervals.reserve(static_cast<std::size_t>(windowSeconds * 12000) + 1024);
        seen = lastWritten;
        poses = 0;
        lastPose = 0;
        intervalsWanted = keepIntervals;
        measuring.store(true, std::memory_order_release);
    }
    void Stop() { measuring.store(false, std::memory_order_release); }

    // `number` is the write the reader's pose or record carries.
    void Saw(double number) {
        if (!measuring.load(std::memory_order_acquire)) return;
        ++poses;
        const bool fresh = number > static_cast<double>(seen);
        // The clock only when needed: the unpaced loop comes here millions
        // of times a second.
        if (!fresh && !intervalsWanted) return;
        const int64_t now = NowNs();
        if (intervalsWanted) {
            if (lastPose != 0) intervals.push_back(now - lastPose);
            lastPose = now;
        }
        if (!fresh) return;
        const auto latest = static_cast<uint64_t>(number);
        // Writes the reader never saw because a later one replaced them
        // first count from their own moment too.
        for (uint64_t n = seen + 1; n <= latest; ++n) latencies.push_back(now - log.At(n));
        seen = latest;
    }

    std::vector<int64_t> latencies;
    std::vector<int64_t> intervals;
    uint64_t poses = 0;

private:
    const WriteLog& log;
    std::atomic<bool> measuring{false};
    uint64_t seen = 0;
    int64_t lastPose = 0;
    bool intervalsWanted = false;
};

// The quantile `q` of `values` in microseconds; sorts them.
double QuantileUs(std::vector<int64_t>& values, double q) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return static_cast<double>(values[at]) / 1000.0;
}

// The runtime's side: every interface a no-op, the pose callback the probe,
// and trackingRate as the benchmark sets it.
class Probe final : public testing_support::NullServerDriverHost {
public:
    bool TrackedDeviceAdded(const char*, vr::ETrackedDeviceClass, vr::ITrackedDeviceServerDriver* driver) override {
        if (device == nullptr) device = driver;
        return true;
    }
    void TrackedDevicePoseUpdated(uint32_t, const vr::DriverPose_t& pose, uint32_t) override {
        if (!cpuClockKnown.load(std::memory_order_relaxed)) {
            pthread_getcpuclockid(pthread_self(), &cpuClock);
            cpuClockKnown.store(true, std::memory_order_release);
        }
        observer->Saw(pose.vecPosition[0]);
    }

    vr::ITrackedDeviceServerDriver* device = nullptr;
    Observer* observer = nullptr;
    // The tracking thread's CPU clock, from its first pose.
    clockid_t cpuClock{};
    std::atomic<bool> cpuClockKnown{false};
};

using ProbeContext = testing_support::NullContext<Probe, RateSettings>;

// The companion: numbered positions at random moments 0.5 to 1.5 ms apart,
// on absolute deadlines with a fine timer.
class Writer {
public:
    Writer(MorvaneBlock* openBlock, WriteLog& writes) : block(openBlock), log(writes) {}

    void Start() {
        worker.Start([this] { Run(); });
    }
    void Stop() { worker.Stop(); }
    uint64_t LastWritten() const { return written.load(std::memory_order_acquire); }

private:
    void Run() {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        std::mt19937_64 random(13);
        std::uniform_int_distribution<int64_t> gap(500000, 1500000);
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        uint64_t number = written.load();
        while (worker.Running()) {
            SleepUntilLater(deadline, gap(random));
            ++number;
            log.Note(number, NowNs());
            morvane_set_hmd_position(block, static_cast<double>(number), 1.7, 0.0);
            written.store(number, std::memory_order_release);
        }
    }

    MorvaneBlock* block;
    WriteLog& log;
    std::atomic<uint64_t> written{0};
    Worker worker;  // last: joined before the rest goes
};

// The block's object as POSIX names it, opened by the floors with the plain
// system calls: nothing of the driver's or the kit's code reads for them.
constexpr const char* kObjectName = "/Velyra";

// A floor: a thread that reads the record by its own means, as fast as it
// goes, yielding between reads like the driver's unpaced loop.
class Floor {
public:
    explicit Floor(Observer& seen) : observer(seen) {}
    virtual ~Floor() = default;
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    void Start() {
        worker.Start([this] {
            while (worker.Running()) {
                observer.Saw(ReadPosition());
                sched_yield();
            }
        });
    }
    void Stop() { worker.Stop(); }

protected:
    // The record's first position coordinate, or NaN when it cannot be read.
    virtual double ReadPosition() = 0;
    Observer& observer;
    Worker worker;  // stopped by the derived class, before its members go
};

// The driver's design before its block snapshot: a load from the mapping.
class MappingFloor final : public Floor {
public:
    explicit MappingFloor(Observer& seen) : Floor(seen) {
        const int fd = shm_open(kObjectName, O_RDONLY, 0);
        if (fd < 0) return;
        void* view = mmap(nullptr, sizeof(ProviderData), PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (view != MAP_FAILED) mapping = static_cast<const volatile ProviderData*>(view);
    }
    ~MappingFloor() override {
        worker.Stop();
        if (mapping != nullptr) munmap(const_cast<ProviderData*>(mapping), sizeof(ProviderData));
    }
    bool Ok() const { return mapping != nullptr; }

private:
    double ReadPosition() override { return mapping->hmd.position[0]; }
    const volatile ProviderData* mapping = nullptr;
};

// The cheapest read a truncating companion cannot make fault: the whole
// object with pread.
class PreadFloor final : public Floor {
public:
    explicit PreadFloor(Observer& seen) : Floor(seen), fd(shm_open(kObjectName, O_RDONLY, 0)) {}
    ~PreadFloor() override {
        worker.Stop();
        if (fd >= 0) close(fd);
    }
    bool Ok() const { return fd >= 0; }

private:
    double ReadPosition() override {
        ProviderData copy;
        if (pread(fd, &copy, sizeof copy, 0) != static_cast<ssize_t>(sizeof copy)) return NAN;
        return copy.hmd.position[0];
    }
    int fd;
};

// The loaded driver with its HMD registered, the writer and the floors.
class Rig {
public:
    static Rig& Get() {
        static Rig rig;
        return rig;
    }

    bool ok = false;
    std::string failure;
    WriteLog writes;
    Observer hostSaw{writes};
    Observer mappingSaw{writes};
    Observer preadSaw{writes};
    ProbeContext context;
    MorvaneBlock* block = nullptr;
    standin::DriverModule module;
    vr::IServerTrackedDeviceProvider* provider = nullptr;
    std::unique_ptr<Writer> writer;
    std::unique_ptr<MappingFloor> mappingFloor;
    std::unique_ptr<PreadFloor> preadFloor;

    void StartFloors() {
        mappingFloor->Start();
        preadFloor->Start();
    }
    void StopFloors() {
        mappingFloor->Stop();
        preadFloor->Stop();
    }

private:
    Rig() {
        context.serverDriverHost.observer = &hostSaw;
        if (morvane_open(MORVANE_BLOCK_NAME, &block) != MORVANE_OK) {
            failure = "the block cannot be opened (run through tools/isolated.sh)";
            return;
        }
        std::memset(static_cast<void*>(morvane_data(block)), 0, sizeof(ProviderData));
        morvane_set_rotation_smoothing(block, 1.0f);
        mappingFloor = std::make_unique<MappingFloor>(mappingSaw);
        preadFloor = std::make_unique<PreadFloor>(preadSaw);
        if (!mappingFloor->Ok() || !preadFloor->Ok()) {
            failure = "the floors cannot open the block";
            return;
        }
        if (!module.Load(driverPath, &failure)) return;
        int code = 0;
        provider = static_cast<vr::IServerTrackedDeviceProvider*>(
            module.Factory(vr::IServerTrackedDeviceProvider_Version, &code));
        if (provider == nullptr || provider->Init(&context) != vr::VRInitError_None ||
            context.serverDriverHost.device == nullptr) {
            failure = "the driver did not start";
            return;
        }
        writer = std::make_unique<Writer>(block, writes);
        writer->Start();
        ok = true;
    }
    ~Rig() {
        if (writer) writer->Stop();
        if (mappingFloor) StopFloors();
        if (provider != nullptr) provider->Cleanup();
        module.Unload();
        morvane_close(&block);
    }
};

double CpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The CPU floor of a paced loop: a thread that does nothing but sleep to
// absolute deadlines `rate` times a second (timer slack 10 us, as the
// driver's waiter sets it), for the given time; its CPU seconds. What each
// wake costs the system (timer, switch, on a virtual machine the exits)
// counts to the thread that wakes. With a descriptor `fd`, the same loop
// reads the whole object through it after each wake (the least a paced loop
// that reads the object afresh every period does), its deadlines half a
// period after those of a sleeper started at the same moment without one.
double SleeperCpuSeconds(int32_t rate, double seconds, int fd) {
    double cpu = 0.0;
    std::thread sleeper([&] {
        prctl(PR_SET_TIMERSLACK, 10000UL, 0UL, 0UL, 0UL);
        const int64_t period = 1000000000 / std::min(rate, 10000);
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        if (fd >= 0) {
            SleepUntilLater(deadline, period / 2);
        }
        ProviderData copy;
        const double start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        for (auto wakes = static_cast<int64_t>(seconds * rate); wakes > 0; --wakes) {
            SleepUntilLater(deadline, period);
            if (fd >= 0 && pread(fd, &copy, sizeof copy, 0) != static_cast<ssize_t>(sizeof copy)) break;
        }
        cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
    });
    sleeper.join();
    return cpu;
}
double BareSleepCpuSeconds(int32_t rate, double seconds) { return SleeperCpuSeconds(rate, seconds, -1); }
double ReadingSleepCpuSeconds(int fd, int32_t rate, double seconds) { return SleeperCpuSeconds(rate, seconds, fd); }

// What the last line reports, per repetition: the unpaced loop's ratios to
// each floor, the paced loop's CPU to the bare sleeper's, by rate, and the
// reading sleeper's to the bare sleeper's.
struct Ratios {
    std::vector<double> p50VsPread, p99VsPread, p50VsMapping, p99VsMapping;
    std::map<int32_t, std::vector<double>> cpuVsSleep;
    std::vector<double> readingVsSleep;
};
Ratios ratios;

double Median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// One window per iteration: activate with the rate, let it settle, measure,
// deactivate (which joins the tracking thread, so its records can be read).
void BM_WriteToPose(benchmark::State& state) {
    Rig& rig = Rig::Get();
    if (!rig.ok) return state.SkipWithError(rig.failure.c_str());
    const auto rate = static_cast<int32_t>(state.range(0));
    double cpu = 0.0;
    double wall = 0.0;
    double sleepCpu = 0.0;
    uint64_t poses = 0;
    std::vector<int64_t> latencies;
    std::vector<int64_t> mappingLatencies;
    std::vector<int64_t> preadLatencies;
    std::vector<int64_t> intervals;
    const auto append = [](std::vector<int64_t>& to, const Observer& from) {
        to.insert(to.end(), from.latencies.begin(), from.latencies.end());
    };
    // The floors belong to the unpaced loop, which they are compared with;
    // beside a paced loop two more busy threads would only add to its CPU
    // time and jitter what it costs to wake beside them.
    const bool floors = rate == 0;
    for (auto _ : state) {
        rig.context.settings.trackingRate.store(rate);
        rig.context.serverDriverHost.cpuClockKnown.store(false);
        rig.context.serverDriverHost.device->Activate(0);
        if (floors) rig.StartFloors();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!rig.context.serverDriverHost.cpuClockKnown.load(std::memory_order_acquire)) {
            rig.context.serverDriverHost.device->Deactivate();
            rig.StopFloors();
            return state.SkipWithError("no pose reached the host");
        }
        const clockid_t clock = rig.context.serverDriverHost.cpuClock;
        const uint64_t last = rig.writer->LastWritten();
        rig.hostSaw.Start(last, rate > 0);
        rig.mappingSaw.Start(last, false);
        rig.preadSaw.Start(last, false);
        const double cpuStart = CpuSeconds(clock);
        const auto start = std::chrono::steady_clock::now();
        if (rate > 0) {
            // In the window, beside the driver's thread.
            sleepCpu += BareSleepCpuSeconds(rate, windowSeconds);
        } else {
            std::this_thread::sleep_for(std::chrono::duration<double>(windowSeconds));
        }
        const double cpuEnd = CpuSeconds(clock);
        rig.hostSaw.Stop();
        rig.mappingSaw.Stop();
        rig.preadSaw.Stop();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The joins let this thread read what the readers saw.
        rig.context.serverDriverHost.device->Deactivate();
        rig.StopFloors();
        cpu += cpuEnd - cpuStart;
        poses += rig.hostSaw.poses;
        append(latencies, rig.hostSaw);
        append(mappingLatencies, rig.mappingSaw);
        append(preadLatencies, rig.preadSaw);
        intervals.insert(intervals.end(), rig.hostSaw.intervals.begin(), rig.hostSaw.intervals.end());
    }
    if (latencies.empty() || (floors && (mappingLatencies.empty() || preadLatencies.empty()))) {
        return state.SkipWithError("no write was seen");
    }
    const double p50 = QuantileUs(latencies, 0.5);
    const double p99 = QuantileUs(latencies, 0.99);
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
    state.counters["p999_us"] = QuantileUs(latencies, 0.999);
    state.counters["cpu_s_per_s"] = cpu / wall;
    state.counters["poses_per_s"] = static_cast<double>(poses) / wall;
    state.counters["writes"] = static_cast<double>(latencies.size());
    if (floors) {
        const double preadP50 = QuantileUs(preadLatencies, 0.5);
        const double preadP99 = QuantileUs(preadLatencies, 0.99);
        const double mappingP50 = QuantileUs(mappingLatencies, 0.5);
        const double mappingP99 = QuantileUs(mappingLatencies, 0.99);
        state.counters["pread_p50_us"] = preadP50;
        state.counters["pread_p99_us"] = preadP99;
        state.counters["map_p50_us"] = mappingP50;
        state.counters["map_p99_us"] = mappingP99;
        state.counters["p50_vs_pread"] = p50 / preadP50;
        state.counters["p99_vs_pread"] = p99 / preadP99;
        state.counters["p50_vs_map"] = p50 / mappingP50;
        state.counters["p99_vs_map"] = p99 / mappingP99;
        ratios.p50VsPread.push_back(p50 / preadP50);
        ratios.p99VsPread.push_back(p99 / preadP99);
        ratios.p50VsMapping.push_back(p50 / mappingP50);
        ratios.p99VsMapping.push_back(p99 / mappingP99);
    } else if (!intervals.empty()) {
        // How far each period strays from 1/N.
        const auto period = static_cast<int64_t>(1e9 / std::min(rate, 10000));
        for (int64_t& interval : intervals) interval = std::llabs(interval - period);
        state.counters["jitter_p99_us"] = QuantileUs(intervals, 0.99);
        state.counters["sleep_cpu_s_per_s"] = sleepCpu / wall;
        state.counters["cpu_vs_sleep"] = cpu / sleepCpu;
        ratios.cpuVsSleep[rate].push_back(cpu / sleepCpu);
    }
}
BENCHMARK(BM_WriteToPose)
    ->ArgName("rate")
    ->Arg(0)
    ->Arg(250)
    ->Arg(1000)
    ->Arg(2000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Without the driver's thread (its HMD is inactive between the windows
// above), the writer still writing: a reading sleeper beside a bare sleeper.
// How much CPU beyond the bare sleeper's any paced loop pays that reads the
// object afresh every period, on this machine.
void BM_ReadingSleeper(benchmark::State& state) {
    Rig& rig = Rig::Get();
    if (!rig.ok) return state.SkipWithError(rig.failure.c_str());
    const auto rate = static_cast<int32_t>(state.range(0));
    // No access times, as the cheapest reader opens it (the object is ours).
    int fd = shm_open(kObjectName, O_RDONLY | O_NOATIME, 0);
    if (fd < 0) fd = shm_open(kObjectName, O_RDONLY, 0);
    if (fd < 0) return state.SkipWithError("the reading sleeper cannot open the block");
    double bareCpu = 0.0;
    double readingCpu = 0.0;
    double wall = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        double reading = 0.0;
        std::thread reader([&] { reading = ReadingSleepCpuSeconds(fd, rate, windowSeconds); });
        bareCpu += BareSleepCpuSeconds(rate, windowSeconds);
        reader.join();
        readingCpu += reading;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    close(fd);
    if (!(bareCpu > 0.0)) return state.SkipWithError("the bare sleeper took no CPU time");
    state.counters["sleep_cpu_s_per_s"] = bareCpu / wall;
    state.counters["reading_sleep_cpu_s_per_s"] = readingCpu / wall;
    state.counters["reading_vs_sleep"] = readingCpu / bareCpu;
    ratios.readingVsSleep.push_back(readingCpu / bareCpu);
}
BENCHMARK(BM_ReadingSleeper)->ArgName("rate")->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void PrintRatios() {
    std::string line;
    char part[256];
    if (!ratios.p50VsPread.empty()) {
        std::snprintf(part, sizeof part,
                      "unpaced write -> pose, median of %zu: p50 %.2fx the pread floor, %.2fx the mapping floor;"
                      " p99 %.2fx the pread floor, %.2fx the mapping floor",
                      ratios.p50VsPread.size(), Median(ratios.p50VsPread), Median(ratios.p50VsMapping),
                      Median(ratios.p99VsPread), Median(ratios.p99VsMapping));
        line += part;
    }
    const auto paced = ratios.cpuVsSleep.find(1000);
    if (paced != ratios.cpuVsSleep.end()) {
        std::snprintf(part, sizeof part, "%sCPU at 1000/s %.2fx the bare sleeper", line.empty() ? "" : "; ",
                      Median(paced->second));
        line += part;
    }
    if (!ratios.readingVsSleep.empty()) {
        std::snprintf(part, sizeof part, "%sa sleeper that reads the object after each wake %.2fx the bare sleeper",
                      line.empty() ? "" : "; ", Median(ratios.readingVsSleep));
        line += part;
    }
    if (!line.empty()) std::printf("%s\n", line.c_str());
}

}  // namespace
}  // namespace morvane::bench

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--window=", 9) == 0) {
            morvane::bench::windowSeconds = std::atof(argv[i] + 9);
        } else if (std::strncmp(argv[i], "--driver=", 9) == 0) {
            morvane::bench::driverPath = argv[i] + 9;
        } else {
            rest.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(stdout);
    morvane::bench::PrintRatios();
    return 0;
}
