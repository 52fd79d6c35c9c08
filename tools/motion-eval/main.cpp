// morvane-motion-eval: how well the poses the driver pushes predict the
// head and hands, as the runtime extrapolates them, with the velocity
// estimate on and off, over synthetic motions written into the block at
// 90, 250 and 1000 samples per second. Prints a table per run and the
// checks, writes a PNG, exits 0 only when the chosen checks pass.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/companion/companion.h"
#include "tools/lens/png_file.h"
#include "tools/motion-eval/plot.h"
#include "tools/motion-eval/report.h"
#include "tools/motion-eval/session.h"

#ifndef MORVANE_DRIVER_PATH
// An empty default makes --driver compulsory: ParseOptions stops with code 2 while the path is
// still empty.
#define MORVANE_DRIVER_PATH ""
#endif

namespace morvane::motion {
namespace {

// Run picks the checks that count by comparing these strings with the names MakeChecks gives its
// results, so the two must agree. The usage text and the unknown-check message repeat the list by
// hand.
constexpr const char* kCheckNames[] = {"E1", "E2", "E3", "E4", "E5", "throw", "off"};
constexpr uint64_t kDefaultSeed = 20261226;

// Full alone asks for the full scene and the jitter-free runs. Short and Smoke share one scene
// setting and differ only in the conditions RunConditions gives them.
enum class Length { Full, Short, Smoke };

// A run whose companion thread missed more than this share of its samples
// (it woke a whole period late) found the machine busy: it is made
// again, up to twice.
constexpr double kMissedShare = 0.01;
// Counts the first try, so 3 means one run and up to two repeats.
constexpr int kAttempts = 3;

// Holds the defaults that stand when an option is absent; ParseOptions overwrites them in place,
// so an option given twice keeps its last value.
struct Options {
    std::string driver = MORVANE_DRIVER_PATH;
    Length length = Length::Full;
    uint64_t seed = kDefaultSeed;
    std::string plot = "motion-eval.png";
    std::set<std::string> checks{std::begin(kCheckNames), std::end(kCheckNames)};
    int trackingRate = 1000;
    std::string trace;          // CSV of every pose; empty for none
    std::vector<double> rates;  // empty: the length's own
};

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: morvane-motion-eval [--short | --smoke] [--seed N] [--plot FILE] [--checks LIST]\n"
                 "                           [--tracking-rate N] [--trace FILE] [--rates LIST] [--driver PATH]\n"
                 "  --short            the CI run: jitter 0.5 ms only, shorter motions (about 40 s)\n"
                 "  --smoke            one short run at 250/s, for the sanitizer builds\n"
                 "  --seed N           seed of the motions and the samples (default %llu)\n"
                 "  --plot FILE        the PNG to write (default motion-eval.png; '' for none)\n"
                 "  --checks LIST      the checks whose failure fails the run, comma-separated from\n"
                 "                     E1,E2,E3,E4,E5,throw,off, or 'all' (default); all are printed\n"
                 "  --tracking-rate N  the HMD's poses per second (trackingRate; default 1000, 0 unpaced)\n"
                 "  --trace FILE       every sample and pose of every run as CSV, each pose with its error at 20 ms\n"
                 "  --rates LIST       only these sample rates, comma-separated (10 to 2000 per second)\n"
                 "  --driver PATH      driver library to load (default: %s)\n"
                 "It writes the block Local\\Velyra: run it through tools/isolated.sh.\n",
                 static_cast<unsigned long long>(kDefaultSeed), MORVANE_DRIVER_PATH);
}

// 0 to go on, -1 for a clean exit (help), otherwise the exit code.
int ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return -1;
        }
        if (arg == "--short" || arg == "--smoke") {
            options.length = arg == "--short" ? Length::Short : Length::Smoke;
            continue;
        }
        // An option listed here needs its own branch below: the closing else takes whatever is
        // left as --checks, and would read a new option's value as a list of check names.
        const bool takesValue = arg == "--seed" || arg == "--plot" || arg == "--checks" || arg == "--tracking-rate" ||
                                arg == "--driver" || arg == "--trace" || arg == "--rates";
        if (!takesValue) {
            std::fprintf(stderr, "morvane-motion-eval: unknown option '%s'\n", arg.c_str());
            PrintUsage(stderr);
            return 2;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "morvane-motion-eval: %s needs a value\n", arg.c_str());
            return 2;
        }
        // Moving i onto the value keeps the loop from reading it as an option. The value is taken
        // as it stands, even if it starts with dashes.
        const std::string value = argv[++i];
        char* end = nullptr;
        if (arg == "--seed") {
            options.seed = std::strtoull(value.c_str(), &end, 10);
            // strtoull leaves end at the first character it could not use, so '12x' stops at the x
            // and is refused. An empty value leaves end on the terminator too, hence the separate
            // test.
            if (value.empty() || *end != '\0') {
                std::fprintf(stderr, "morvane-motion-eval: --seed takes a whole number, not '%s'\n", value.c_str());
                return 2;
            }
        } else if (arg == "--plot") {
            options.plot = value;
        } else if (arg == "--driver") {
            options.driver = value;
        } else if (arg == "--trace") {
            options.trace = value;
        } else if (arg == "--rates") {
            std::stringstream list(value);
            std::string item;
            options.rates.clear();
            while (std::getline(list, item, ',')) {
                const double rate = std::strtod(item.c_str(), &end);
                // Written as a negated range so that a NaN, which strtod accepts as text, fails it
                // as well. An empty item, as in '90,,250', is refused; a trailing comma yields no
                // item and passes.
                if (item.empty() || *end != '\0' || !(rate >= 10 && rate <= 2000)) {
                    std::fprintf(stderr, "morvane-motion-eval: --rates takes rates from 10 to 2000, not '%s'\n",
                                 item.c_str());
                    return 2;
                }
                options.rates.push_back(rate);
            }
        } else if (arg == "--tracking-rate") {
            const long rate = std::strtol(value.c_str(), &end, 10);
            // Zero is let through because it means unpaced. A number too large for long comes back
            // clamped to its limit, so it fails the upper bound, and the cast to int below cannot
            // lose anything.
            if (value.empty() || *end != '\0' || rate < 0 || rate > 10000) {
                std::fprintf(stderr, "morvane-motion-eval: --tracking-rate takes 0 to 10000, not '%s'\n",
                             value.c_str());
                return 2;
            }
            options.trackingRate = static_cast<int>(rate);
        } else {
            // The set starts with every check in it, so it has to be emptied before the named ones
            // go in. An empty list leaves it empty: the results are still printed, but none of
            // them counts.
            options.checks.clear();
            std::stringstream list(value);
            std::string name;
            while (std::getline(list, name, ',')) {
                if (name == "all") {
                    options.checks.insert(std::begin(kCheckNames), std::end(kCheckNames));
                } else if (std::find_if(std::begin(kCheckNames), std::end(kCheckNames), [&name](const char* known) {
                               // One side is a std::string, so this compares the text and not the
                               // pointers.
                               return name == known;
                           }) != std::end(kCheckNames)) {
                    options.checks.insert(name);
                } else {
                    std::fprintf(stderr, "morvane-motion-eval: unknown check '%s' (E1,E2,E3,E4,E5,throw,off,all)\n",
                                 name.c_str());
                    return 2;
                }
            }
        }
    }
    // Tested after the loop because --driver may come anywhere on the command line; this also
    // catches an explicit empty path.
    if (options.driver.empty()) {
        std::fprintf(stderr, "morvane-motion-eval: no driver given\n");
        return 2;
    }
    return 0;
}

// Builds every combination of rate, noise and jitter: 3 x 2 x 2 = 12 runs at full length, 3 x 2 x
// 1 = 6 for short, and 1 for smoke.
std::vector<Conditions> RunConditions(const Options& options) {
    struct Noise {
        double degrees, millimetres;
    };
    const Noise noises[] = {{0.05, 0.2}, {0.3, 1.0}};
    std::vector<double> rates = {90, 250, 1000};
    std::vector<double> jitters = {0.0, 0.0005};
    std::vector<Noise> levels(std::begin(noises), std::end(noises));
    if (options.length != Length::Full) {
        jitters = {0.0005};
    }
    if (options.length == Length::Smoke) {
        rates = {250};
        levels = {noises[0]};
    }
    // Comes after the length's choices so that --rates wins over them, even over smoke's single
    // rate.
    if (!options.rates.empty()) {
        rates = options.rates;
    }
    std::vector<Conditions> runs;
    // The rate is the outermost loop, so runs of one rate stay together in the order listed. Run
    // relies on that order when it picks the head turn to plot.
    for (double rate : rates) {
        for (const Noise& noise : levels) {
            for (double jitter : jitters) {
                Conditions c;
                c.rate = rate;
                // The table is in degrees and millimetres, Conditions in radians and metres: 0.2
                // mm becomes 0.0002 m.
                c.angleNoise = noise.degrees * kRadiansPerDegree;
                c.positionNoise = noise.millimetres / 1000.0;
                c.jitter = jitter;
                // The size before the push numbers the runs from 0, so their seeds are the base
                // plus 1, 2 and so on, none equal to the scene's own. The seed follows the
                // position in the list: the first 250/s run has base + 5 at full length, but base
                // + 1 with --rates 250.
                c.seed = options.seed + runs.size() + 1;
                runs.push_back(c);
            }
        }
    }
    return runs;
}

// Returns 0 only when the counted checks pass and any plot asked for is written; a failed check,
// session or file gives 1, while misuse of the options has already given 2.
int Run(const Options& options) {
    // Stands before anything that writes or unlinks the block. Only the exact value '1' will do;
    // unset or anything else stops here.
    if (const char* isolated = std::getenv("MORVANE_ISOLATED");
        isolated == nullptr || std::strcmp(isolated, "1") != 0) {
        std::fprintf(stderr,
                     "morvane-motion-eval: it writes the block Local\\Velyra, so it runs only with a private "
                     "/dev/shm: bash tools/isolated.sh %s ...\n",
                     "morvane-motion-eval");
        return 1;
    }
    SceneOptions sceneOptions;
    sceneOptions.full = options.length == Length::Full;
    sceneOptions.seed = options.seed;
    const Scene scene = MakeScene(sceneOptions);
    const std::vector<Conditions> conditions = RunConditions(options);
    std::printf(
        "morvane-motion-eval: %s, seed %llu, %zu runs of %.1f s, HMD %s, frames at 90 Hz, driver %s\n",
        options.length == Length::Full    ? "full"
        : options.length == Length::Short ? "short"
                                          : "smoke",
        static_cast<unsigned long long>(options.seed), conditions.size(),
        std::max({scene.hmd.Duration(), scene.right.Duration(), scene.left.Duration()}),
        options.trackingRate > 0 ? ("paced at " + std::to_string(options.trackingRate) + "/s").c_str() : "unpaced",
        options.driver.c_str());
    std::printf(
        "shown poses: q*exp(w*(h - poseTimeOffset)) with w in the device's frame, p + v*(h - poseTimeOffset), "
        "against the truth at push + h\n");
    for (uint32_t device = 0; device < kDeviceCount; ++device) {
        std::printf("  %s:", DeviceName(device));
        for (const Segment& segment : ProgramOf(scene, device).Segments()) {
            std::printf(" [%.2f %s: %s]", segment.start, KindName(segment.kind), segment.label.c_str());
        }
        std::printf("\n");
    }
    std::fflush(stdout);

    SessionOptions session;
    session.driver = options.driver;
    session.trackingRate = options.trackingRate;
    std::random_device entropy;
    // The random suffix keeps runs going on at the same time out of each other's directory. It
    // does not come from --seed, and changes nothing but the path.
    session.scratch =
        (std::filesystem::temp_directory_path() / ("morvane-motion-eval-" + std::to_string(entropy()))).string();

    std::FILE* trace = nullptr;
    // Opened before the first session, so that a path that cannot be written ends the program at
    // once and not after the runs.
    if (!options.trace.empty() && (trace = std::fopen(options.trace.c_str(), "w")) == nullptr) {
        std::fprintf(stderr, "morvane-motion-eval: cannot write %s\n", options.trace.c_str());
        return 1;
    }
    std::vector<RunResult> runs;
    for (const Conditions& c : conditions) {
        RunRecord record;
        RunResult result;
        // A run whose companion thread was held up (a busy machine) did not
        // have the timing it was asked for: it is made again, up to twice.
        for (int attempt = 0;; ++attempt) {
            // Each attempt builds its slots from the same scene, conditions and seed. An empty
            // string means success; on an error the scratch directory and the block are removed
            // before leaving, since the cleanup after the loop is not reached.
            if (const std::string error = RunSession(session, scene, MakeSlots(scene, c), record); !error.empty()) {
                std::fprintf(stderr, "morvane-motion-eval: %s\n", error.c_str());
                std::filesystem::remove_all(session.scratch);
                companion::Block::Unlink(kProviderBlockName);
                return 1;
            }
            result = ScoreRun(scene, c, options.trackingRate, record);
            // The cast rounds down: 4999 slots allow 49 misses, and fewer than 100 allow none.
            const auto allowed = static_cast<std::size_t>(kMissedShare * static_cast<double>(record.slots.size()));
            // The last attempt is kept even when it missed too many, so a busy machine still gets
            // a result; the number of attempts goes into it.
            if (record.missed <= allowed || attempt == kAttempts - 1) {
                result.attempts = attempt + 1;
                break;
            }
            std::printf(
                "\n%s: %zu of %zu samples missed (the companion thread woke a whole period late): the "
                "machine is busy; again\n",
                DescribeConditions(c).c_str(), record.missed, record.slots.size());
        }
        // Sits after the retry loop, so only the attempt that was kept is traced. It must come
        // before the push: the size is then this run's index from 0, and empty() is true for the
        // first run alone.
        if (trace != nullptr) {
            WriteTrace(trace, static_cast<int>(runs.size()), scene, record, runs.empty());
        }
        runs.push_back(result);
        PrintRun(stdout, runs.back());
        std::fflush(stdout);
    }
    std::filesystem::remove_all(session.scratch);
    companion::Block::Unlink(kProviderBlockName);
    if (trace != nullptr) {
        std::fclose(trace);
    }

    const std::vector<CheckResult> checks = MakeChecks(runs);
    PrintChecks(stdout, checks);

    bool passed = true;
    std::string counted;
    for (const CheckResult& check : checks) {
        if (options.checks.count(check.name) != 0) {
            // Every check is printed above, but only the chosen ones reach the exit code. One
            // failure keeps passed false whatever follows.
            passed &= check.passed;
            counted += (counted.empty() ? "" : ",") + check.name;
        }
    }

    if (!options.plot.empty()) {
        // The head turn of the slowest rate at the lower noise; the error
        // curves of every rate at the lower noise and the larger jitter.
        const RunResult* turn = nullptr;
        std::vector<const RunResult*> curves;
        for (const RunResult& run : runs) {
            // The jitter test drops the full length's jitter-free runs, which would otherwise give
            // each rate a second curve.
            if (LowNoise(run.conditions) && run.conditions.jitter > 0) {
                // These pointers into runs hold because nothing is added to it any more; a later
                // push_back could move the elements.
                curves.push_back(&run);
                // The first match wins, which is the first rate listed: 90 for full and short, 250
                // for smoke.
                if (turn == nullptr) {
                    turn = &run;
                }
            }
        }
        std::string error;
        // The null test has to come first, as PlotMotion is handed *turn. A plot that fails
        // returns 1 whatever the checks said, and before the verdict is printed.
        if (turn == nullptr || !lens::WritePng(options.plot, PlotMotion(*turn, curves), error)) {
            std::fprintf(stderr, "morvane-motion-eval: cannot write %s: %s\n", options.plot.c_str(),
                         turn == nullptr ? "no run to plot" : error.c_str());
            return 1;
        }
        std::printf("\nplot: %s\n", options.plot.c_str());
    }
    std::printf("%s: the checks %s %s\n", passed ? "PASSED" : "FAILED", counted.c_str(),
                passed ? "passed" : "did not all pass");
    return passed ? 0 : 1;
}

}  // namespace
}  // namespace morvane::motion

int main(int argc, char** argv) {
    morvane::motion::Options options;
    if (const int code = morvane::motion::ParseOptions(argc, argv, options); code != 0) {
        // Turns the -1 of --help into a successful exit.
        return code < 0 ? 0 : code;
    }
    return morvane::motion::Run(options);
}
