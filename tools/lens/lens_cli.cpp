#include "tools/lens/lens_cli.h"

#include <cstdlib>
#include <exception>
#include <ostream>

#include "hmd/distortion.h"
#include "tools/companion/companion.h"
#include "tools/companion/recording.h"
#include "tools/lens/lens_plot.h"
#include "tools/lens/png_file.h"

namespace morvane::lens {
namespace {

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

bool IsLensField(const std::string& assignment) {
    const std::string name = assignment.substr(0, assignment.find('='));
    for (const char* field : kLensFields) {
        if (name == field) {
            return true;
        }
    }
    return false;
}

void SetNeutral(ProviderData& block) {
    block.distortionScale = 1.0f;
    block.distortionZoom = 1.0f;
    block.distortionK0 = 1.0f;
    block.chromaRed0 = 1.0f;
    block.chromaBlue0 = 1.0f;
    block.distortionAspect = 1.0f;
}

struct Options {
    std::string output;
    std::string name = kProviderBlockName;
    std::string recording;
    long frame = 0;
    bool frameGiven = false;
    int sources = 0;
    bool neutral = false;
    std::vector<std::string> assignments;
};

// False after a message when the arguments make no command.
bool Parse(const std::vector<std::string>& args, Options& options, std::ostream& err) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--output" && hasValue) {
            options.output = args[++i];
        } else if (arg == "--name" && hasValue) {
            options.name = args[++i];
            ++options.sources;
        } else if (arg == "--recording" && hasValue) {
            options.recording = args[++i];
            ++options.sources;
        } else if (arg == "--frame" && hasValue) {
            char* end = nullptr;
            const std::string& text = args[++i];
            options.frame = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || options.frame < 0) {
                err << "morvane-lens: '" << text << "' is no frame number\n";
                return false;
            }
            options.frameGiven = true;
        } else if (arg == "--neutral") {
            options.neutral = true;
            ++options.sources;
        } else if (arg.find('=') != std::string::npos && arg.rfind("--", 0) != 0) {
            if (!IsLensField(arg)) {
                err << "morvane-lens: '" << arg.substr(0, arg.find('=')) << "' is no lens field\n";
                return false;
            }
            options.assignments.push_back(arg);
        } else {
            Usage(err);
            return false;
        }
    }
    if (options.output.empty() || options.sources > 1 || (options.frameGiven && options.recording.empty())) {
        Usage(err);
        return false;
    }
    return true;
}

}  // namespace

int RunLens(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            Usage(out);
            return 0;
        }
    }
    Options options;
    if (!Parse(args, options, err)) {
        return 2;
    }

    ProviderData block{};
    std::string source;
    if (options.neutral) {
        SetNeutral(block);
        source = "the neutral lens";
    } else if (!options.recording.empty()) {
        companion::Recording recording;
        std::string error;
        if (!companion::ReadRecording(options.recording, recording, error)) {
            err << "morvane-lens: " << error << '\n';
            return 1;
        }
        if (!recording.warning.empty()) {
            err << "morvane-lens: " << recording.warning << '\n';
        }
        if (static_cast<std::size_t>(options.frame) >= recording.frames.size()) {
            err << "morvane-lens: " << options.recording << " has " << recording.frames.size() << " frames, no frame "
                << options.frame << '\n';
            return 2;
        }
        block = recording.frames[static_cast<std::size_t>(options.frame)].Block();
        source = options.recording + " frame " + std::to_string(options.frame);
    } else {
        try {
            const companion::Block live(options.name, companion::Block::Access::AttachOnly);
            if (!live.Read(block)) {
                err << "morvane-lens: " << companion::ShortBlockMessage(live) << "; nothing was written\n";
                return 1;
            }
        } catch (const std::exception& failure) {
            err << "morvane-lens: " << failure.what() << '\n';
            return 1;
        }
        source = "the block " + options.name;
    }
    for (const std::string& assignment : options.assignments) {
        std::string error;
        if (!companion::Assign(block, assignment, error)) {
            err << "morvane-lens: " << error << '\n';
            return 2;
        }
    }

    const LensParameters lens = ReadLensParameters(block);
    const std::string problem = CheckLensParameters(lens);
    if (!problem.empty()) {
        err << "morvane-lens: " << problem << " (lens of " << source << "); nothing was written\n";
        return 2;
    }
    const LensPlot plot = PlotLens(lens);
    std::string error;
    if (!WritePng(options.output, plot.image, error)) {
        err << "morvane-lens: " << error << '\n';
        return 1;
    }
    out << "lens of " << source << '\n'
        << DescribeLens(lens, plot) << "wrote " << options.output << " (" << plot.image.width << " x "
        << plot.image.height << ")\n";
    return 0;
}

}  // namespace morvane::lens
