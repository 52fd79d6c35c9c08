// morvane-lens draws what the driver computes: the pictures are read back and
// checked at the pixels the lens geometry fixes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/companion/companion.h"
#include "tools/lens/lens_cli.h"
#include "tools/lens/lens_plot.h"
#include "tools/lens/png_file.h"

namespace morvane::lens {
namespace {

const Rgb kWhite{255, 255, 255};

// Runs the tool in-process through RunLens, with its output and errors caught in strings, and
// gives each test an empty folder.
class LensTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder, and the block's name carries it for the same reason. A folder left by an earlier
        // process with the same id is removed first.
        dir = std::filesystem::temp_directory_path() / ("morvane-lens-test-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        // Shared memory objects outlive their handles and the process, so both names are removed
        // here, even after a test that created neither.
        companion::Block::Unlink(blockName);
        companion::Block::Unlink(blockName + "-open");
    }

    int Run(std::vector<std::string> args) {
        // Emptied before each run, so a check never finds text from an earlier one.
        out.str("");
        err.str("");
        return RunLens(args, out, err);
    }

    // Draws with `args` into a fresh file and reads it back.
    Image Draw(std::vector<std::string> args) {
        const std::string path = (dir / "lens.png").string();
        // The output option goes in front, leaving the caller's own arguments last and in their
        // order.
        args.insert(args.begin(), {"--output", path});
        EXPECT_EQ(Run(args), 0) << err.str();
        Image image;
        std::string error;
        EXPECT_TRUE(ReadPng(path, image, error)) << error;
        EXPECT_EQ(image.width, kImageWidth);
        EXPECT_EQ(image.height, kImageHeight);
        return image;
    }

    // Takes a position in the eye's texture square, where 0 to 1 is the viewport, and looks up the
    // pixel it is drawn at. Values outside that range land in the panel around the square.
    Rgb PixelAt(const Image& image, vr::EVREye eye, float u, float v) {
        int x = 0, y = 0;
        PanelPixel(eye, u, v, x, y);
        return image.At(x, y);
    }

    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        // Names only, in no particular order and without descending into folders.
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::filesystem::path dir;
    std::string blockName = "Local\\morvane-lens-test-" + std::to_string(getpid());
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(LensTest, ANeutralLensDrawsAStraightWhiteGrid) {
    // The eyes side by side, each viewport's square in the middle of its panel.
    int x = 0, y = 0;
    PanelPixel(vr::Eye_Left, 0.0f, 0.0f, x, y);
    // The square runs from pixel 90 to pixel 269 of its panel, 180 each way. The right panel
    // begins after the left one and two borders.
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(kBorder + 90, kBorder + 90));
    PanelPixel(vr::Eye_Right, 1.0f, 1.0f, x, y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(2 * kBorder + kPanelSize + 269, kBorder + 269));

    // With a neutral lens the offset moves just the centre's mark. The grid has to stay straight
    // all the same.
    const Image image = Draw({"--neutral", "lensCenterOffsetX=0.1"});
    for (vr::EVREye eye : {vr::Eye_Left, vr::Eye_Right}) {
        SCOPED_TRACE(eye == vr::Eye_Left ? "left" : "right");
        // One more line than there are cells, since both edges of the square are drawn, hence the
        // <=.
        for (int k = 0; k <= kGridDivisions; ++k) {
            for (int j = 0; j < kGridDivisions; ++j) {
                const float line = static_cast<float>(k) / kGridDivisions;
                // Half a cell off the crossings, so each sample tests a single line.
                const float between = (static_cast<float>(j) + 0.5f) / kGridDivisions;
                // On every grid line, all three channels in one place.
                ASSERT_EQ(PixelAt(image, eye, line, between), kWhite) << "u " << line << ", v " << between;
                ASSERT_EQ(PixelAt(image, eye, between, line), kWhite) << "u " << between << ", v " << line;
                // Between them nothing, unless the centre's mark is there.
                if (k < kGridDivisions) {
                    const float cell = (static_cast<float>(k) + 0.5f) / kGridDivisions;
                    const Rgb inside = PixelAt(image, eye, cell, between);
                    // The mark lies off the grid lines somewhere inside a cell, so its colour is
                    // allowed there.
                    EXPECT_TRUE(inside == kBackground || inside == kCentreMark) << "u " << cell << ", v " << between;
                }
            }
        }
        // Outside the viewport's square nothing is drawn.
        EXPECT_EQ(PixelAt(image, eye, -0.2f, 0.5f), kBackground);
        EXPECT_EQ(PixelAt(image, eye, 0.5f, 1.3f), kBackground);
    }
    EXPECT_NE(out.str().find("largest displacement 0.0000 (none)"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("largest chromatic spread 0.0000 (none)"), std::string::npos) << out.str();
}

TEST_F(LensTest, TheCentreIsMarkedWhereTheParametersPutIt) {
    const struct {
        std::vector<std::string> args;
        float leftU, rightU, v;  // where the mark must be, in each eye's texture square
    } cases[] = {
        {{"--neutral"}, 0.5f, 0.5f, 0.5f},
        {{"--neutral", "lensCenterOffsetX=0.125", "lensCenterOffsetY=-0.25"}, 0.625f, 0.375f, 0.75f},
        // The polynomial keeps the centre; the zoom pulls it toward 0.5.
        {{"--neutral", "lensCenterOffsetX=0.125", "distortionK1=0.5", "distortionZoom=0.5"}, 0.5625f, 0.4375f, 0.5f},
    };
    // The horizontal offset is mirrored between the eyes: 0.5 + 0.125 = 0.625 on the left, 0.5 -
    // 0.125 = 0.375 on the right. The vertical one is subtracted: 0.5 + 0.25 = 0.75. A zoom of 0.5
    // halves the distance to the middle: 0.5 + 0.0625 = 0.5625.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Image image = Draw(c.args);
        for (vr::EVREye eye : {vr::Eye_Left, vr::Eye_Right}) {
            const float u = eye == vr::Eye_Left ? c.leftU : c.rightU;
            int x = 0, y = 0;
            PanelPixel(eye, u, c.v, x, y);
            EXPECT_EQ(image.At(x, y), kCentreMark) << "eye " << eye;
            // The mark reaches kMarkRadius pixels out along the diagonal, and the next check finds
            // it ended three pixels further.
            EXPECT_EQ(image.At(x + kMarkRadius, y - kMarkRadius), kCentreMark) << "eye " << eye;
            EXPECT_NE(image.At(x + kMarkRadius + 3, y + kMarkRadius + 3), kCentreMark) << "eye " << eye;
        }
    }
}

// Red pulled in by 0.9, blue pushed out by 1.1 about the centre (0.5, 0.5):
// the grid line u = 0 at v = 0.45 shows in three places, one colour each.
TEST_F(LensTest, EachChannelIsDrawnInItsColourWhereItSamples) {
    const Image image = Draw({"--neutral", "chromaRed0=0.9", "chromaBlue0=1.1"});
    // Red: 0.5 - 0.5 * 0.9 = 0.05 and 0.5 - 0.05 * 0.9 = 0.455. Blue: 0.5 - 0.5 * 1.1 = -0.05 and
    // 0.5 - 0.05 * 1.1 = 0.445, which is outside the square but still drawn.
    const Rgb red = PixelAt(image, vr::Eye_Left, 0.05f, 0.455f);
    const Rgb green = PixelAt(image, vr::Eye_Left, 0.0f, 0.45f);
    const Rgb blue = PixelAt(image, vr::Eye_Left, -0.05f, 0.445f);
    EXPECT_EQ(red.r, 255);
    EXPECT_NE(red.g, 255);
    EXPECT_EQ(green.g, 255);
    EXPECT_NE(green.r, 255);
    EXPECT_EQ(blue.b, 255);
    EXPECT_NE(blue.g, 255);
    // The spread is largest at a corner, 0.7071 from the centre: 0.7071 * (1.1 - 0.9) = 0.1414.
    EXPECT_NE(out.str().find("largest chromatic spread 0.1414 at ("), std::string::npos) << out.str();
}

TEST_F(LensTest, DrawsTheLiveBlockOrAFrameOfARecording) {
    {
        companion::Block block(blockName);
        ProviderData& data = *block.Data();
        // A new block is all zero, and a scale of 0 is refused, so the lens has to be filled in
        // before the tool can draw it.
        data.distortionScale = 1.0f;
        data.distortionZoom = 1.0f;
        data.distortionK0 = 1.0f;
        data.distortionK2 = 0.3f;
        data.chromaRed0 = 1.0f;
        data.chromaBlue0 = 1.0f;
        data.distortionAspect = 1.0f;
        data.lensCenterOffsetX = 0.1f;
        const Image image = Draw({"--name", blockName});
        // The offset puts the left centre at 0.5 + 0.1 = 0.6. The polynomial does not move it.
        EXPECT_EQ(PixelAt(image, vr::Eye_Left, 0.6f, 0.5f), kCentreMark);
        EXPECT_NE(out.str().find("lens of the block " + blockName), std::string::npos) << out.str();
    }
    const std::string fixture = std::string(MORVANE_SOURCE_DIR) + "/tests/fixtures/recordings/euler-head.mvrec";
    Draw({"--recording", fixture, "--frame", "3"});
    EXPECT_NE(out.str().find("euler-head.mvrec frame 3\nlens: scale 1  zoom 1  K 1 0.22 0.24 0"), std::string::npos)
        << out.str();
}

TEST_F(LensTest, BadInputFailsAndLeavesNoFile) {
    const std::string path = (dir / "lens.png").string();
    const std::string fixture = std::string(MORVANE_SOURCE_DIR) + "/tests/fixtures/recordings/euler-head.mvrec";
    {
        // Gone at the end of this scope, but the object keeps its name until TearDown unlinks it,
        // so the case that names it below still finds it.
        companion::Block unfilled(blockName);  // all zero, as before the companion writes the lens
    }
    // A block others may write: the driver refuses it, and so does the tool.
    const std::string open = blockName + "-open";
    const int fd = shm_open(("/" + open.substr(std::strlen("Local\\"))).c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kProviderBlockSize), 0);
    // Set separately because the process's umask would strip bits from the mode given to shm_open.
    // 0622 lets the group and others write.
    ASSERT_EQ(fchmod(fd, 0622), 0);
    close(fd);
    // A folder standing where the last case wants to write its picture.
    std::filesystem::create_directory(dir / "taken.png");
    const struct {
        std::vector<std::string> args;
        int code;
        std::string message;
    } cases[] = {
        {{"--neutral"}, 2, "morvane-lens: where to write the picture is missing: --output FILE.png"},
        {{"--output", path, "--neutral", "--recording", fixture}, 2, "--recording and --neutral each name a source"},
        {{"--output", path, "--frame", "2"}, 2, "--frame picks a frame of a recording: add --recording FILE"},
        {{"--output", path, "--neutral", "distortionAspect=0"}, 2, "distortionAspect = 0 is out of range"},
        {{"--output", path, "--neutral", "distortionK1=nan"}, 2, "distortionK1 = nan is out of range"},
        {{"--output", path, "--neutral", "chromaBlue1=-inf"}, 2, "chromaBlue1 = -inf is out of range"},
        {{"--output", path, "--neutral", "lensCenterOffsetX=0.7"}, 2, "lensCenterOffsetX = 0.7 is out of range"},
        {{"--output", path, "--neutral", "distortionK1=lots"}, 2, "distortionK1 takes an f32 (a number"},
        {{"--output", path, "--neutral", "ipd=0.06"}, 2, "unknown lens field 'ipd'; the lens fields are"},
        {{"--output", path, "--recording", (dir / "none.mvrec").string()}, 1, "none.mvrec': it does not exist"},
        {{"--output", path, "--recording", fixture, "--frame", "80"}, 2, "--frame must be a whole number from 0 to 79"},
        {{"--output", path, "--name", blockName + "-missing"}, 1, "no object has the name"},
        {{"--output", path, "--name", blockName}, 2, "distortionScale = 0 is out of range"},
        {{"--output", path, "--name", open}, 1, "others may write"},
        {{"--output", (dir / "no-folder" / "lens.png").string(), "--neutral"}, 1, "no-folder' does not exist"},
        {{"--output", (dir / "taken.png").string(), "--neutral"}, 1, "taken.png': it is a directory"},
    };
    // In these cases the exit code is 2 when the arguments or the lens values are wrong, and 1
    // when a file or block cannot be used. The recording has 80 frames, so frame 80 is the first
    // one past the end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(Run(c.args), c.code);
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
        // Checked after each case, so neither a picture nor a partly written file may remain. The
        // folder that was there from the start has to survive, still empty.
        EXPECT_EQ(Files(), std::vector<std::string>{"taken.png"});
        EXPECT_TRUE(std::filesystem::is_empty(dir / "taken.png"));
    }
}

}  // namespace
}  // namespace morvane::lens
