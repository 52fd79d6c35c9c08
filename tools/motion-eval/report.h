#pragma once
// A run's figures, the table they print as, and the checks over all runs.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/motion-eval/evaluation.h"

namespace morvane::motion {

// Which motions are scored, on which devices.
struct Row {
    Kind kind;
    std::vector<uint32_t> devices;
};
const std::vector<Row>& Rows();

struct WriteTiming {
    double mean = 0, sd = 0, p99 = 0;  // seconds from a sample's moment to the end of its write
    double wakeP99 = 0;                // seconds the companion thread woke after a slot was due
};

// The horizons of the plot's error curve: 0 to 50 ms.
inline constexpr int kCurvePoints = 21;
inline constexpr double kCurveStep = 0.0025;

struct Trace {
    std::vector<double> t, yaw;  // seconds since the turn began (display time), degrees from its start heading
};

struct RunResult {
    Conditions conditions;
    int trackingRate = 0;
    std::size_t posesOn[kDeviceCount] = {}, posesOff[kDeviceCount] = {};
    int frames = 0;
    int attempts = 1;  // runs made for these conditions
    std::size_t slots = 0, missed = 0;
    WriteTiming timing;
    std::vector<KindScore> kinds;  // in the order of Rows()
    Stillness still;
    StopScore stop;
    std::vector<FrameScore> frameCases;
    ThrowScore throwScore;
    Robustness robustness;
    std::size_t offNonFinite = 0;  // the copy without the setting: what the driver does anyway
    OffCheck off;
    bool estimate = false;
    // RMS orientation error of the moderate motions (sinusoidal yaw, head
    // turns) at each of the curve's horizons, degrees.
    double curve[kCurvePoints] = {}, zeroCurve[kCurvePoints] = {};
    // The first head turn, shown 20 ms after each push.
    Trace truth, shown, zeroShown;
};

RunResult ScoreRun(const Scene& scene, const Conditions& conditions, int trackingRate, const RunRecord& record);

// "90/s, 0.05 deg 0.2 mm, jitter 0.5 ms".
std::string DescribeConditions(const Conditions& conditions);
// Low noise: the lower of the two levels.
bool LowNoise(const Conditions& conditions);

void PrintRun(std::FILE* out, const RunResult& run);

// Every pose of a run as a CSV line, with its error at 20 ms; the header
// line when `header`.
void WriteTrace(std::FILE* out, int run, const Scene& scene, const RunRecord& record, bool header);

struct CheckResult {
    std::string name;  // "E1", ..., "throw", "off"
    bool passed = false;
    std::vector<std::string> lines;  // the figures behind it, failing ones first
};
std::vector<CheckResult> MakeChecks(const std::vector<RunResult>& runs);
void PrintChecks(std::FILE* out, const std::vector<CheckResult>& checks);

}  // namespace morvane::motion
