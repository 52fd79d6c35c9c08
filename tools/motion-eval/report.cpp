/*
 * Turns the record of a run into figures, holds them against fixed targets and prints both.
 * ScoreRun condenses a RunRecord and its Scene into a RunResult, with the poses of the setting on
 * beside those of the setting off, which serve as the zero velocity baseline. PrintRun prints one
 * RunResult; MakeChecks judges a list of them through Check, and PrintChecks prints the verdicts.
 * WriteTrace bypasses the scores and writes samples and poses from the record itself. Seconds,
 * metres and radians are converted to milliseconds, millimetres and degrees for output.
 */
#include "tools/motion-eval/report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>

namespace morvane::motion {
namespace {

// Multiply radians by this to get degrees: 1 rad gives about 57.3.
constexpr double kDegrees = 1.0 / kRadiansPerDegree;

// The targets.
constexpr double kModerateRatio = 0.5;    // E1, sinusoidal yaw and head turns at the lower noise
constexpr double kAggressiveRatio = 0.7;  // E1, 300°/s at the higher noise
constexpr double kStillRatio = 1.5;       // E2
constexpr double kOvershootShare = 1.0;   // E3, of ω·h
constexpr double kSettleShare = 0.1;      // E3: settled within zero velocity's noise plus this share of ω·h
constexpr double kFrameShare = 0.1;       // E4, of ω·h
// The throw check asks for both at once: a speed within 15 % of the true one and a direction
// within 10 degrees.
constexpr double kThrowSpeedShare = 0.15;
constexpr double kThrowDegrees = 10.0;

// Declared apart from the definition because GCC does not take the attribute there. It makes the
// compiler check the arguments against the format, so strings have to be passed as c_str().
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut off, still terminated.
std::string Printf(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A zero baseline must not divide: an error above it gives infinity, which fails any upper limit,
// while zero against zero gives 0 and passes. Otherwise 0.3 against 0.6 gives 0.5.
double Ratio(double a, double b) { return b > 0 ? a / b : (a > 0 ? INFINITY : 0); }

// Selects the motions E1 compares. Still and Stop are judged by E2 and E3 instead; Frame and Throw
// stay in and so meet E1's p95 comparison as well as their own checks.
bool Moving(Kind kind) { return kind != Kind::Still && kind != Kind::Stop && kind != Kind::Hostile; }

// Gathers the lines of one check and derives its verdict. Add files a line under passing or
// failing, Note keeps one that has no say in the verdict, and Done, called once at the end, puts
// the lists together. A check without a passing line fails, so missing data cannot look like
// success.
class Check {
public:
    explicit Check(std::string checkName) { result.name = std::move(checkName); }
    void Add(bool passed, std::string line) {
        (passed ? passing : failing).push_back((passed ? "  ok    " : "  FAIL  ") + line);
    }
    // A figure printed with the check but not held to it.
    void Note(std::string line) { notes.push_back("  info  " + line); }
    CheckResult Done(bool estimateNeeded, bool estimate) {
        // Must come before the verdict below: without an estimate, the figures compare zero
        // velocity with itself and many limits would hold trivially.
        if (estimateNeeded && !estimate) {
            failing.insert(failing.begin(),
                           "  FAIL  the setting on gave no pose a velocity: there is no estimate to check");
        }
        // Notes do not count here, so a check that gathered nothing but notes is reported as
        // having nothing to check.
        result.passed = failing.empty() && !passing.empty();
        if (failing.empty() && passing.empty()) {
            failing.push_back("  FAIL  nothing to check: no run had what this check needs");
        }
        // Failures go first, then passes, then notes, so the reason for a FAIL heads the list.
        result.lines = failing;
        result.lines.insert(result.lines.end(), passing.begin(), passing.end());
        result.lines.insert(result.lines.end(), notes.begin(), notes.end());
        return result;
    }

private:
    CheckResult result;
    std::vector<std::string> failing, passing, notes;
};

}  // namespace

// The motions to score and the devices scored for each. The table is built on the first call and
// shared afterwards. Its order becomes the order of RunResult::kinds and thus of the rows PrintRun
// prints.
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {Kind::Sinus, {kHmd}},
        {Kind::HeadTurn, {kHmd}},
        {Kind::Aggressive, {kHmd}},
        {Kind::ConstantRate, {kRight}},
        {Kind::Frame, {kHmd, kRight, kLeft}},
        {Kind::Stop, {kHmd}},
        {Kind::Throw, {kLeft}},
        {Kind::Still, {kHmd}},
    };
    return rows;
}

// Splits the runs into the two noise levels the targets speak of; the limit is 0.1 degrees, and
// exactly 0.1 counts as the higher level. MakeChecks uses it to decide which limits a run is held
// to.
bool LowNoise(const Conditions& conditions) { return conditions.angleNoise < 0.1 * kRadiansPerDegree; }

// The label that names a run in the printout, the checks and the plot's legends. Noise arrives in
// radians and metres and jitter in seconds, so a positionNoise of 0.0005 reads as 0.5 mm.
std::string DescribeConditions(const Conditions& c) {
    return Printf("%.0f/s, noise %.2f deg %.1f mm, jitter %.1f ms", c.rate, c.angleNoise * kDegrees,
                  c.positionNoise * 1000.0, c.jitter * 1000.0);
}

// Works in stages: pose counts, write timing, scores per motion, robustness, the error curves and
// last the head turn's traces. `record.written` runs parallel to `record.slots` and must have an
// entry for each slot. Most scores take the on and off poses together, so the estimate is measured
// against its baseline under the same conditions.
RunResult ScoreRun(const Scene& scene, const Conditions& conditions, int trackingRate, const RunRecord& record) {
    RunResult run;
    run.conditions = conditions;
    run.trackingRate = trackingRate;
    run.frames = record.frames;
    for (const Pushed& pushed : record.on) {
        // A device number past the end is counted with the last device, which keeps the index
        // below kDeviceCount.
        run.posesOn[std::min<uint32_t>(pushed.device, kDeviceCount - 1)]++;
    }
    for (const Pushed& pushed : record.off) {
        run.posesOff[std::min<uint32_t>(pushed.device, kDeviceCount - 1)]++;
    }
    std::vector<double> delays;
    for (std::size_t k = 0; k < record.slots.size(); ++k) {
        // A negative time marks a sample that was not written; it has no delay and would distort
        // the mean. Such samples show up in `missed` instead.
        if (record.written[k] >= 0) {
            delays.push_back(record.written[k] - record.slots[k].taken);
        }
    }
    if (!delays.empty()) {
        double sum = 0, squares = 0;
        for (double d : delays) {
            sum += d;
        }
        run.timing.mean = sum / static_cast<double>(delays.size());
        // Needs the finished mean, hence a second pass. The sum is divided by the full count, so a
        // single delay gives an SD of 0.
        for (double d : delays) {
            squares += (d - run.timing.mean) * (d - run.timing.mean);
        }
        run.timing.sd = std::sqrt(squares / static_cast<double>(delays.size()));
        // The percentile is read by rank, which needs sorted values. The rank is rounded down:
        // with 200 delays, 0.99 * 199 = 197.01 picks index 197, the third largest; with one delay
        // it picks index 0.
        std::sort(delays.begin(), delays.end());
        run.timing.p99 = delays[static_cast<std::size_t>(0.99 * static_cast<double>(delays.size() - 1))];
    }
    std::vector<double> wakes;
    // How late the write began against its due time, over the same written samples as the delays
    // above.
    for (std::size_t k = 0; k < record.slots.size(); ++k) {
        if (record.written[k] >= 0) {
            wakes.push_back(record.slots[k].write - record.slots[k].due);
        }
    }
    if (!wakes.empty()) {
        std::sort(wakes.begin(), wakes.end());
        run.timing.wakeP99 = wakes[static_cast<std::size_t>(0.99 * static_cast<double>(wakes.size() - 1))];
    }
    run.slots = record.slots.size();
    run.missed = record.missed;
    for (const Row& row : Rows()) {
        run.kinds.push_back(ScoreKind(record.on, record.off, scene, row.devices, row.kind, record));
    }
    run.still = ScoreStillness(record.on, record.off, scene.hmd, kHmd);
    run.stop = ScoreStop(record.on, record.off, scene.hmd, kHmd, record);
    run.frameCases = ScoreFrames(record.on, record.off, scene, record);
    run.throwScore = ScoreThrow(record.on, scene.left, kLeft, record);
    // The driver sees a sample at its next look at the block: within a
    // period of the paced loop, and a frame for what only frames read.
    const double margin = (trackingRate > 0 ? 1.0 / trackingRate : 0.0) + 0.002;
    // The margin is one tracking period plus 2 ms: at a rate of 250 it is 4 + 2 = 6 ms, and at
    // rate 0 it is the 2 ms alone.
    run.robustness = ScoreRobustness(record.on, record, conditions, margin);
    // The off poses go through the same scoring, but just their count of non-finite poses is kept.
    run.offNonFinite = ScoreRobustness(record.off, record, conditions, margin).nonFinite;
    run.off = CheckOff(record.off, record);
    // Records whether the setting on had any effect. MakeChecks fails the checks that need an
    // estimate if one run lacks it.
    run.estimate = EstimatePresent(record.on, scene);

    // Fills curve and zeroCurve at the same horizons, which PlotMotion relies on when it pairs
    // them with its own axis values.
    for (int i = 0; i < kCurvePoints; ++i) {
        const double horizon = kCurveStep * i;
        for (auto [poses, value] : {std::pair<const std::vector<Pushed>*, double*>{&record.on, &run.curve[i]},
                                    {&record.off, &run.zeroCurve[i]}}) {
            // The errors of both motions are pooled before the RMS is taken, so poses weigh
            // equally rather than motions. Errors of 1, 1, 1 from one and 3 from the other give
            // sqrt(12 / 4) = 1.73, not the 2 that averaging two RMS values would give.
            std::vector<double> errors;
            for (Kind kind : {Kind::Sinus, Kind::HeadTurn}) {
                const std::vector<double> found = KindErrors(*poses, scene.hmd, kHmd, kind, horizon).angle;
                errors.insert(errors.end(), found.begin(), found.end());
            }
            *value = Summarise(errors).rms;
        }
    }
    // The first head turn in the HMD's program is the one traced. Without one the traces stay
    // empty, which PlotMotion accepts.
    const auto turn = std::find_if(scene.hmd.Segments().begin(), scene.hmd.Segments().end(),
                                   [](const Segment& segment) { return segment.kind == Kind::HeadTurn; });
    if (turn != scene.hmd.Segments().end()) {
        // From the segment's scoreFrom: before it the poses show the motion
        // the segment jumped away from.
        const double heading = Yaw(scene.hmd.Truth(turn->start).q);
        const auto degreesFromStart = [heading](const Quat& q) {
            // The remainder takes the short way round, so a turn across the ±180 degree seam shows
            // no jump: from a heading of 170 to a yaw of -170 the difference is -340, which
            // becomes 20.
            return std::remainder(Yaw(q) - heading, 2 * kPi) * kDegrees;
        };
        // The truth is sampled every millisecond, independent of when poses were pushed. Times
        // count from the segment's start, so the trace begins above zero when scoreFrom lies
        // later.
        for (double t = turn->scoreFrom; t <= turn->end; t += 0.001) {
            run.truth.t.push_back(t - turn->start);
            run.truth.yaw.push_back(degreesFromStart(scene.hmd.Truth(t).q));
        }
        const double h = kHorizons[kCheckedHorizon];
        for (auto [poses, trace] :
             {std::pair<const std::vector<Pushed>*, Trace*>{&record.on, &run.shown}, {&record.off, &run.zeroShown}}) {
            for (const Pushed& pushed : OfDevice(*poses, kHmd)) {
                // Both moments have to lie in the scored part of the turn: the push, and the
                // display h later. A pose shown after the end would be drawn against a motion that
                // is over.
                if (pushed.at >= turn->scoreFrom && pushed.at + h <= turn->end) {
                    // Placed at the moment of display, not of the push: a pose pushed 0.100 s into
                    // the turn appears at 0.120 s for a horizon of 20 ms. That lines it up with
                    // the truth at the same time.
                    trace->t.push_back(pushed.at + h - turn->start);
                    trace->yaw.push_back(degreesFromStart(ShownAfterPush(pushed.pose, h).q));
                }
            }
        }
    }
    return run;
}

// Prints one run as a block: conditions, timing, a table with a row per motion, then single lines
// for stillness, stop, throw, robustness and the setting off. Pairs separated by a slash give the
// estimate first and zero velocity second. It judges nothing; that is left to MakeChecks.
void PrintRun(std::FILE* out, const RunResult& run) {
    std::fprintf(out, "\n%s, %.0f %% duplicates; sample seed %llu\n", DescribeConditions(run.conditions).c_str(),
                 run.conditions.duplicates * 100.0, static_cast<unsigned long long>(run.conditions.seed));
    std::fprintf(out,
                 "  writes end %.2f ms after the sample's moment (SD %.2f, p99 %.2f); the companion woke up to %.2f ms "
                 "late (p99), missed %zu of %zu samples%s; %d frames; poses on/off: HMD "
                 "%zu/%zu, right %zu/%zu, left %zu/%zu%s\n",
                 run.timing.mean * 1000, run.timing.sd * 1000, run.timing.p99 * 1000, run.timing.wakeP99 * 1000,
                 run.missed, run.slots,
                 run.attempts > 1 ? (", run " + std::to_string(run.attempts) + " times").c_str() : "", run.frames,
                 run.posesOn[kHmd], run.posesOff[kHmd], run.posesOn[kRight], run.posesOff[kRight], run.posesOn[kLeft],
                 run.posesOff[kLeft], run.estimate ? "" : "; the setting on gave no velocity");
    std::fprintf(out, "  %-14s %-49s %-19s %s\n", "", "orientation RMS, deg: estimate / zero velocity", "at 20 ms",
                 "position RMS, mm: estimate / zero");
    // These column widths must match those of the rows printed below, or the headings shift away
    // from their figures.
    std::fprintf(out, "  %-14s %-12s %-12s %-12s %-12s %-6s %-12s %-14s %-14s\n", "motion", "11 ms", "20 ms", "33 ms",
                 "50 ms", "ratio", "p95", "20 ms", "50 ms");
    for (const KindScore& kind : run.kinds) {
        // A motion without a scored pose at the checked horizon gets no row, since its zeros would
        // read as a perfect result.
        if (kind.angle[kCheckedHorizon].count == 0) {
            continue;
        }
        // One cell per horizon, under the four fixed headings from 11 to 50 ms, so kHorizons must
        // not hold more than four entries.
        std::string cells[4];
        for (std::size_t i = 0; i < kHorizons.size(); ++i) {
            cells[i] = Printf("%.2f/%.2f", kind.angle[i].rms, kind.zeroAngle[i].rms);
        }
        const std::size_t h = kCheckedHorizon;
        // The ratio column is taken at the checked horizon. The p95 column comes from fedAngle,
        // the poses whose newest sample was under 1.5 intervals old. Index 3 of the position
        // scores is the 50 ms column. The temporary strings live until the call ends, so their
        // c_str() pointers stay valid.
        std::fprintf(out, "  %-14s %-12s %-12s %-12s %-12s %-6s %-12s %-14s %-14s\n", KindName(kind.kind),
                     cells[0].c_str(), cells[1].c_str(), cells[2].c_str(), cells[3].c_str(),
                     Printf("%.0f %%", 100 * Ratio(kind.angle[h].rms, kind.zeroAngle[h].rms)).c_str(),
                     Printf("%.2f/%.2f", kind.fedAngle.p95, kind.fedZeroAngle.p95).c_str(),
                     Printf("%.1f/%.1f", kind.position[h].rms, kind.zeroPosition[h].rms).c_str(),
                     Printf("%.1f/%.1f", kind.position[3].rms, kind.zeroPosition[3].rms).c_str());
    }
    std::fprintf(out, "  still, frame to frame at 20 ms: %.3f/%.3f deg, %.2f/%.2f mm over %zu frames\n",
                 run.still.angle, run.still.zeroAngle, run.still.position, run.still.zeroPosition, run.still.frames);
    // Stop and throw lines appear when the run had a scored one; otherwise their figures would
    // have no meaning.
    if (run.stop.found) {
        std::fprintf(out,
                     "  stop from %.0f deg/s: overshoot %.2f deg (w*h %.2f), counted from %.1f ms "
                     "after it; from 100 ms on p95 %.2f deg (zero velocity %.2f)\n",
                     run.stop.rate * kDegrees, run.stop.overshoot,
                     run.stop.rate * kHorizons[kCheckedHorizon] * kDegrees, run.stop.firstSeenAfter * 1000,
                     run.stop.settleError, run.stop.settleZeroP95);
    }
    if (run.throwScore.found) {
        std::fprintf(
            out,
            "  throw: at release %.2f m/s against %.2f (%.0f %% off), %.1f deg off, pose pushed %.1f ms before it\n",
            run.throwScore.speed, run.throwScore.trueSpeed, 100 * run.throwScore.speedError,
            run.throwScore.directionError, run.throwScore.poseAge * 1000);
    }
    const Robustness& r = run.robustness;
    std::fprintf(
        out,
        "  all %zu poses: %zu not finite (setting off: %zu), largest |w| %.2f rad/s, |v| %.2f m/s; stalls: %zu "
        "of %zu poses still moving\n",
        r.poses, r.nonFinite, run.offNonFinite, r.largestAngularSpeed, r.largestSpeed, r.stallMoving, r.stallPoses);
    std::fprintf(out,
                 "  setting off: %zu poses byte for byte (HMD: %zu reads torn between two writes, %zu samples negated; "
                 "%zu of samples over 50 ms old), %zu by their motion fields, %zu differ%s%s\n",
                 run.off.poses, run.off.torn, run.off.negated, run.off.stale, run.off.hostile, run.off.mismatched,
                 run.off.first.empty() ? "" : ": ", run.off.first.c_str());
}

// Writes one run as CSV: first a row per sample and device, then a row per pushed pose, on before
// off. Asking for the header once and giving each run its own number lets several runs share a
// file.
void WriteTrace(std::FILE* out, int run, const Scene& scene, const RunRecord& record, bool header) {
    if (header) {
        std::fprintf(out,
                     "run,copy,device,motion,at,poseTimeOffset,qw,qx,qy,qz,wx,wy,wz,px,py,pz,vx,vy,vz,"
                     "error20_deg,error20_mm\n");
    }
    // The samples first: copy "sample", at the end of the write (-1: none),
    // poseTimeOffset the moment it shows, motion its flags.
    for (std::size_t k = 0; k < record.slots.size(); ++k) {
        const Slot& slot = record.slots[k];
        for (uint32_t device = 0; device < kDeviceCount; ++device) {
            const Written& w = slot.devices[device];
            // The empty fields keep sample rows aligned with the 21 columns of the header: three
            // stand for the angular velocity, and the last five for the velocity and the two
            // errors. A sample has none of these.
            std::fprintf(out, "%d,sample,%s,flags %u,%.6f,%.6f,%.9f,%.9f,%.9f,%.9f,,,,%.6f,%.6f,%.6f,,,,,\n", run,
                         DeviceName(device), static_cast<unsigned>(w.flags), record.written[k], slot.taken, w.q.w,
                         w.q.x, w.q.y, w.q.z, w.p.x, w.p.y, w.p.z);
        }
    }
    const double h = kHorizons[kCheckedHorizon];
    // The column `copy` tells the two settings apart; otherwise their rows are formed alike.
    for (const auto& [copy, poses] :
         {std::pair<const char*, const std::vector<Pushed>*>{"on", &record.on}, {"off", &record.off}}) {
        for (const Pushed& pushed : *poses) {
            const vr::DriverPose_t& p = pushed.pose;
            const Program& program = ProgramOf(scene, pushed.device);
            // May be null when no segment covers the moment of the push; the motion field is then
            // left empty.
            const Segment* segment = program.At(pushed.at);
            const State shown = ShownAfterPush(p, h);
            // The truth is taken at the moment of display, h after the push, because that is the
            // moment `shown` is carried forward to. Comparing with the truth at the push would
            // count the motion in between as error.
            const State truth = program.Truth(pushed.at + h);
            std::fprintf(
                out,
                "%d,%s,%s,%s,%.6f,%.6f,%.9f,%.9f,%.9f,%.9f,%.5f,%.5f,%.5f,%.6f,%.6f,%.6f,%.5f,%.5f,%.5f,%.4f,%.3f\n",
                run, copy, DeviceName(pushed.device), segment ? KindName(segment->kind) : "", pushed.at,
                p.poseTimeOffset, p.qRotation.w, p.qRotation.x, p.qRotation.y, p.qRotation.z, p.vecAngularVelocity[0],
                p.vecAngularVelocity[1], p.vecAngularVelocity[2], p.vecPosition[0], p.vecPosition[1], p.vecPosition[2],
                p.vecVelocity[0], p.vecVelocity[1], p.vecVelocity[2], AngleBetween(shown.q, truth.q) * kDegrees,
                Norm(shown.p - truth.p) * 1000.0);
        }
    }
}

// Builds the checks in the order they are printed. A run without the data for a check is mostly
// skipped, and Check::Done turns a check that no run could feed into a failure. Limits are printed
// in each line beside the measured figure.
std::vector<CheckResult> MakeChecks(const std::vector<RunResult>& runs) {
    const bool estimate =
        !runs.empty() && std::all_of(runs.begin(), runs.end(), [](const RunResult& run) { return run.estimate; });
    const std::size_t h = kCheckedHorizon;
    const double horizon = kHorizons[h];
    std::vector<CheckResult> checks;

    Check e1("E1");
    for (const RunResult& run : runs) {
        const std::string where = DescribeConditions(run.conditions);
        for (const KindScore& kind : run.kinds) {
            // Without scored poses both RMS values say nothing, and Ratio would turn zero against
            // zero into a pass.
            if (kind.angle[h].count == 0 || !Moving(kind.kind)) {
                continue;
            }
            const double ratio = Ratio(kind.angle[h].rms, kind.zeroAngle[h].rms);
            const bool moderate = kind.kind == Kind::Sinus || kind.kind == Kind::HeadTurn;
            // The ratio limits depend on motion and noise together: sinusoidal yaw and head turns
            // are held to 50 % at the lower noise. At the higher noise they meet just the p95
            // comparison further down.
            if (moderate && LowNoise(run.conditions)) {
                e1.Add(ratio <= kModerateRatio,
                       Printf("%s, %s: RMS %.3f deg is %.0f %% of zero velocity's (<= %.0f %%)", KindName(kind.kind),
                              where.c_str(), kind.angle[h].rms, 100 * ratio, 100 * kModerateRatio));
            }
            // The reverse case: aggressive motion has a ratio limit of 70 % at the higher noise
            // and none at the lower.
            if (kind.kind == Kind::Aggressive && !LowNoise(run.conditions)) {
                e1.Add(ratio <= kAggressiveRatio,
                       Printf("%s, %s: RMS %.3f deg is %.0f %% of zero velocity's (<= %.0f %%)", KindName(kind.kind),
                              where.c_str(), kind.angle[h].rms, 100 * ratio, 100 * kAggressiveRatio));
            }
            // Applies to every moving motion at both noise levels, so a moderate motion at the
            // lower noise adds two lines. An equal p95 passes.
            e1.Add(kind.fedAngle.p95 <= kind.fedZeroAngle.p95,
                   Printf("%s, %s: p95 %.3f deg, zero velocity %.3f (newest sample under 1.5 intervals old)",
                          KindName(kind.kind), where.c_str(), kind.fedAngle.p95, kind.fedZeroAngle.p95));
        }
    }
    checks.push_back(e1.Done(true, estimate));

    Check e2("E2");
    for (const RunResult& run : runs) {
        // Skipped rather than passed: with no frames, zero against 1.5 times zero would hold.
        if (run.still.frames == 0) {
            continue;
        }
        const std::string where = DescribeConditions(run.conditions);
        // Limits the jitter the estimate may add: if zero velocity moves 0.02 degrees from frame
        // to frame, the estimate may move 0.03. Angle and position are held separately.
        e2.Add(run.still.angle <= kStillRatio * run.still.zeroAngle,
               Printf("%s: frame to frame %.4f deg, zero velocity %.4f (<= %.1fx)", where.c_str(), run.still.angle,
                      run.still.zeroAngle, kStillRatio));
        e2.Add(run.still.position <= kStillRatio * run.still.zeroPosition,
               Printf("%s: frame to frame %.3f mm, zero velocity %.3f (<= %.1fx)", where.c_str(), run.still.position,
                      run.still.zeroPosition, kStillRatio));
    }
    checks.push_back(e2.Done(true, estimate));

    Check e3("E3");
    for (const RunResult& run : runs) {
        if (!run.stop.found) {
            continue;
        }
        const std::string where = DescribeConditions(run.conditions);
        // The angle the head would have covered within the horizon at the rate it had before
        // stopping: 300 deg/s over 20 ms gives 6 degrees. Both limits below scale with it.
        const double omegaH = run.stop.rate * horizon * kDegrees;
        // At the higher noise the largest overshoot over a hundred poses is
        // the noise's largest excursion as much as the estimate's: at 90/s a
        // slope through two samples 11 ms apart carries about 40°/s of noise
        // (one σ), 0.8° over 20 ms, on top of the sample's own 0.3°.
        if (LowNoise(run.conditions)) {
            e3.Add(run.stop.overshoot <= kOvershootShare * omegaH,
                   Printf("%s: overshoot %.2f deg (<= %.2f)", where.c_str(), run.stop.overshoot,
                          kOvershootShare * omegaH));
        } else {
            // A note leaves the verdict alone. The run still counts through the settling limit
            // below, which holds at both noise levels.
            e3.Note(Printf("%s: overshoot %.2f deg (w*h %.2f, not held at this noise)", where.c_str(),
                           run.stop.overshoot, omegaH));
        }
        // The baseline's own noise cannot be undercut, so the allowance is added to it: with a
        // zero velocity p95 of 0.2 and 6 degrees of w*h, the limit is 0.2 + 0.6 = 0.8 degrees.
        const double settled = run.stop.settleZeroP95 + kSettleShare * omegaH;
        e3.Add(run.stop.settleError <= settled,
               Printf("%s: 100 ms after the stop p95 %.3f deg (<= %.3f: zero "
                      "velocity's %.3f + %.0f %% of w*h)",
                      where.c_str(), run.stop.settleError, settled, run.stop.settleZeroP95, 100 * kSettleShare));
    }
    checks.push_back(e3.Done(true, estimate));

    Check e4("E4");
    for (const RunResult& run : runs) {
        if (!LowNoise(run.conditions)) {
            continue;
        }
        const std::string where = DescribeConditions(run.conditions);
        for (const FrameScore& frame : run.frameCases) {
            // Here a case without poses is a failure, not a skip, so that a device or label that
            // went unscored does not vanish among the passing ones.
            if (frame.count == 0) {
                e4.Add(false, Printf("%s %s, %s: no pose scored", DeviceName(frame.device), frame.label.c_str(),
                                     where.c_str()));
                continue;
            }
            // The comparison is strict, so a case with no rotation to predict (omegaH of 0) cannot
            // pass. With 6 degrees of omegaH the RMS has to stay under 0.6.
            e4.Add(frame.rms < kFrameShare * frame.omegaH,
                   Printf("%s %s, %s: RMS %.3f deg (< %.3f; zero velocity %.2f) over %zu poses, %zu in a stall left "
                          "out",
                          DeviceName(frame.device), frame.label.c_str(), where.c_str(), frame.rms,
                          kFrameShare * frame.omegaH, frame.zeroRms, frame.count, frame.stalled));
        }
    }
    checks.push_back(e4.Done(true, estimate));

    Check e5("E5");
    for (const RunResult& run : runs) {
        const Robustness& r = run.robustness;
        const std::string where = DescribeConditions(run.conditions);
        // A rate scaled to the limit may come out a rounding above it.
        constexpr double kRounding = 1 + 1e-9;
        // One line covers three demands on the poses of the setting on: none is non-finite, and
        // neither the angular nor the linear speed exceeds its limit.
        e5.Add(r.nonFinite == 0 && r.largestAngularSpeed <= kAngularSpeedLimit * kRounding &&
                   r.largestSpeed <= kSpeedLimit * kRounding,
               Printf("%s: %zu poses, %zu not finite, |w| up to %.2f rad/s (<= %.0f), |v| up to %.2f m/s (<= %.0f)",
                      where.c_str(), r.poses, r.nonFinite, r.largestAngularSpeed, kAngularSpeedLimit, r.largestSpeed,
                      kSpeedLimit));
        // At least one pose must fall into a stall; a run without any fails, since the rule that
        // velocity ends during a stall would go untested.
        e5.Add(r.stallPoses > 0 && r.stallMoving == 0,
               Printf("%s: %zu of %zu poses pushed from 1.5 intervals (+%.1f ms) after the last write of a stall "
                      "carry a velocity",
                      where.c_str(), r.stallMoving, r.stallPoses, r.margin * 1000));
    }
    checks.push_back(e5.Done(true, estimate));

    Check throwing("throw");
    for (const RunResult& run : runs) {
        // Runs without a scored throw are skipped; if none has one, Done fails the check.
        if (!run.throwScore.found) {
            continue;
        }
        const ThrowScore& t = run.throwScore;
        // Speed and direction share one line, so missing either limit fails the throw. speedError
        // is a share of the true speed, printed as a percentage.
        throwing.Add(t.speedError <= kThrowSpeedShare && t.directionError <= kThrowDegrees,
                     Printf("%s: %.2f m/s against %.2f (%.0f %%, <= %.0f %%), direction %.1f deg off (<= %.0f)",
                            DescribeConditions(run.conditions).c_str(), t.speed, t.trueSpeed, 100 * t.speedError,
                            100 * kThrowSpeedShare, t.directionError, kThrowDegrees));
    }
    checks.push_back(throwing.Done(true, estimate));

    Check off("off");
    for (const RunResult& run : runs) {
        // Zero mismatches alone would also hold for a run that compared nothing, hence the demand
        // for at least one pose. The first difference found is appended to the line.
        off.Add(run.off.mismatched == 0 && run.off.poses > 0,
                Printf("%s: %zu poses byte for byte (%zu torn), %zu by their motion fields, %zu differ%s%s",
                       DescribeConditions(run.conditions).c_str(), run.off.poses, run.off.torn, run.off.hostile,
                       run.off.mismatched, run.off.first.empty() ? "" : ": ", run.off.first.c_str()));
    }
    // Judges the setting off alone, so a missing estimate does not fail it.
    checks.push_back(off.Done(false, estimate));
    return checks;
}

// Prints the verdict of each check followed by its lines, for passing checks too. The lines
// already carry their indent and the ok, FAIL or info mark from Check.
void PrintChecks(std::FILE* out, const std::vector<CheckResult>& checks) {
    std::fprintf(out, "\nchecks:\n");
    for (const CheckResult& check : checks) {
        std::fprintf(out, "%-5s %s\n", check.name.c_str(), check.passed ? "PASS" : "FAIL");
        for (const std::string& line : check.lines) {
            std::fprintf(out, "%s\n", line.c_str());
        }
    }
}

}  // namespace morvane::motion
