/*
 * Turns a command line into a picture of the lens distortion and a text report. RunLens handles
 * help and maps exceptions to exit codes, Parse checks the arguments without touching a file or
 * block, and Draw does the work. Draw loads a ProviderData from one source, applies the
 * FIELD=VALUE assignments to that local copy, validates the resulting lens, and then plots and
 * writes it. Errors go two ways: a UsageError is thrown up to RunLens, while a source or output
 * that fails is reported on the spot.
 */
#include "tools/lens/lens_cli.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>

#include "hmd/distortion.h"
#include "tools/cli/arguments.h"
#include "tools/companion/companion.h"
#include "tools/companion/recording.h"
#include "tools/lens/lens_plot.h"
#include "tools/lens/png_file.h"

namespace morvane::lens {
namespace {

// The names Parse accepts before the '='. They limit which block fields an assignment can reach,
// and they are printed in its error messages. The usage text spells them out separately, so a new
// field has to be added in both places.
const char* const kLensFields[] = {
    "distortionScale", "distortionZoom",    "distortionK0",      "distortionK1",    "distortionK2",
    "distortionK3",    "lensCenterOffsetX", "lensCenterOffsetY", "chromaRed0",      "chromaRed1",
    "chromaBlue0",     "chromaBlue1",       "distortionAspect",  "stretchVertical",
};

void Usage(std::ostream& err) {
    err << "usage: morvane-lens --output FILE.png [SOURCE] [FIELD=VALUE ...]\n"
           "Draws the driver's lens distortion for both eyes: a grid of each eye's viewport\n"
           "mapped through the red, green and blue channels, the lens centre marked.\n"
           "SOURCE, one of:\n"
           "  --name NAME               the live block NAME (default Local\\Velyra), the default\n"
           "  --recording FILE [--frame N]  frame N (default 0) of a morvane-companion recording\n"
           "  --neutral                 a lens that distorts nothing\n"
           "FIELD=VALUE sets a lens field on top of the source: distortionScale, distortionZoom,\n"
           "distortionK0..3, lensCenterOffsetX/Y, chromaRed0/1, chromaBlue0/1, distortionAspect,\n"
           "stretchVertical.\n";
}

constexpr const char* kProgram = "morvane-lens";

// Sets just the fields whose neutral value is 1. The others, such as distortionK1 and the centre
// offsets, are left alone, so the block must come in zeroed, as Draw's does.
void SetNeutral(ProviderData& block) {
    block.distortionScale = 1.0f;
    block.distortionZoom = 1.0f;
    block.distortionK0 = 1.0f;
    block.chromaRed0 = 1.0f;
    block.chromaBlue0 = 1.0f;
    block.distortionAspect = 1.0f;
}

// An empty recording means none was named; with neutral also false, Draw then reads the live block
// called name. The assignments keep their FIELD=VALUE form and their order.
struct Options {
    std::string output;
    std::string name = kProviderBlockName;
    std::string recording;
    std::optional<long long> frame;
    bool neutral = false;
    std::vector<std::string> assignments;
};

// Throws cli::UsageError when the arguments make no command.
Options Parse(const std::vector<std::string>& args) {
    const cli::ParsedArguments parsed = cli::ParseArguments(
        args,
        {{"--output", "FILE.png"}, {"--name", "NAME"}, {"--recording", "FILE"}, {"--frame", "N"}, {"--neutral", ""}});
    Options options;
    std::vector<std::string> sources;
    for (const char* source : {"--name", "--recording", "--neutral"}) {
        if (parsed.Has(source)) {
            sources.push_back(source);
        }
    }
    // Counts the options given, not their values, so --name with the default name still conflicts
    // with --neutral.
    if (sources.size() > 1) {
        throw cli::UsageError(cli::JoinAnd(sources) + " each name a source of the lens; give one of them");
    }
    if (const std::string* output = parsed.Value("--output")) {
        options.output = *output;
    } else {
        throw cli::UsageError("where to write the picture is missing: --output FILE.png");
    }
    if (const std::string* name = parsed.Value("--name")) {
        options.name = *name;
    }
    if (const std::string* recording = parsed.Value("--recording")) {
        options.recording = *recording;
    }
    if (const std::string* frame = parsed.Value("--frame")) {
        if (options.recording.empty()) {
            throw cli::UsageError("--frame picks a frame of a recording: add --recording FILE");
        }
        // Just the lower limit can be checked here; Draw compares the number with the recording's
        // length once it has read the file.
        options.frame = cli::ParseWholeNumber("--frame", *frame, 0, std::numeric_limits<long long>::max());
    }
    options.neutral = parsed.Has("--neutral");
    const std::vector<std::string> fields(std::begin(kLensFields), std::end(kLensFields));
    for (const std::string& arg : parsed.operands) {
        // Splits at the first '=', so any further ones belong to the value. An operand without one
        // gets a hint if it is a known field, and the whole list otherwise.
        const std::size_t equals = arg.find('=');
        if (equals == std::string::npos && std::find(fields.begin(), fields.end(), arg) != fields.end()) {
            throw cli::UsageError(arg + " needs a value: " + arg + "=VALUE");
        }
        if (equals == std::string::npos) {
            throw cli::UsageError("'" + arg + "' is no FIELD=VALUE (a lens field: " + cli::JoinAnd(fields) + ")");
        }
        const std::string name = arg.substr(0, equals);
        if (std::find(fields.begin(), fields.end(), name) == fields.end()) {
            throw cli::UsageError(
                cli::UnknownWord("lens field", name, "", fields, "the lens fields are " + cli::JoinAnd(fields)));
        }
        // The value itself has not been looked at yet; companion::Assign judges it in Draw.
        options.assignments.push_back(arg);
    }
    return options;
}

int Draw(const Options& options, std::ostream& out, std::ostream& err) {
    // Zeroed because SetNeutral relies on it.
    ProviderData block{};
    std::string source;
    if (options.neutral) {
        SetNeutral(block);
        source = "the neutral lens";
    } else if (!options.recording.empty()) {
        companion::Recording recording;
        std::string error;
        if (!companion::ReadRecording(options.recording, recording, error)) {
            return cli::Refuse(err, kProgram, error, cli::kFailure);
        }
        // A warning does not stop the run: the frames that were read are still used.
        if (!recording.warning.empty()) {
            err << kProgram << ": " << recording.warning << '\n';
        }
        // The cast can't meet a negative number, since Parse refuses anything below 0.
        const auto frame = static_cast<std::size_t>(options.frame.value_or(0));
        if (frame >= recording.frames.size()) {
            throw cli::UsageError("--frame must be a whole number from 0 to " +
                                  std::to_string(recording.frames.size() - 1) + " (" + options.recording + " has " +
                                  std::to_string(recording.frames.size()) + " frames), got " + std::to_string(frame));
        }
        block = recording.frames[frame].Block();
        source = options.recording + " frame " + std::to_string(frame);
    } else {
        const companion::Block live(options.name, companion::Block::Access::AttachOnly);
        if (!live.Read(block)) {
            return cli::Refuse(err, kProgram, companion::ShortBlockMessage(live) + "; nothing was written",
                               cli::kFailure);
        }
        source = "the block " + options.name;
    }
    // Changes the local copy, so a live block keeps its own values. An assignment that fails ends
    // the run before any picture exists.
    for (const std::string& assignment : options.assignments) {
        std::string error;
        if (!companion::Assign(block, assignment, error)) {
            throw cli::UsageError(error);
        }
    }

    const LensParameters lens = ReadLensParameters(block);
    // Checked after the assignments, so that FIELD=VALUE can repair a source whose lens is out of
    // range. A block of zeros, for example, fails on distortionScale, which must be at least
    // 0.001. A bad lens counts as a usage error even when it came from a recording or the live
    // block.
    const std::string problem = CheckLensParameters(lens);
    if (!problem.empty()) {
        throw cli::UsageError(problem + " (lens of " + source + "); nothing was written");
    }
    const LensPlot plot = PlotLens(lens);
    std::string error;
    if (!WritePng(options.output, plot.image, error)) {
        return cli::Refuse(err, kProgram, error, cli::kFailure);
    }
    // Reported after the file is written, so a failed write leaves no claim of success on out.
    out << "lens of " << source << '\n'
        << DescribeLens(lens, plot) << "wrote " << options.output << " (" << plot.image.width << " x "
        << plot.image.height << ")\n";
    return 0;
}

}  // namespace

// Looks for help before parsing, so --help works anywhere on the line, even beside arguments that
// Parse would refuse.
int RunLens(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            Usage(out);
            return 0;
        }
    }
    // The first matching handler is taken, so the one for UsageError stands before the general
    // one; its exit code tells bad arguments apart from failures.
    try {
        return Draw(Parse(args), out, err);
    } catch (const cli::UsageError& refusal) {
        return cli::Refuse(err, kProgram, refusal.what(), cli::kUsageError);
    } catch (const std::exception& failure) {
        return cli::Refuse(err, kProgram, failure.what(), cli::kFailure);
    }
}

}  // namespace morvane::lens
