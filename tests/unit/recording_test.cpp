// Recordings are read back by replays and tests long after they were made: a
// file that is not what it claims must be refused with the place it breaks,
// before anything reaches a block.
#include "tools/companion/recording.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/shared_memory.h"
#include "tests/support/os.h"
#include "tools/companion/interrupt.h"

namespace morvane::companion {
namespace {

// Goes into both the folder and the block name, so two test processes running at once do not touch
// each other's files or shared memory.
const std::string kPid = testing_support::ProcessId();

// The bytes count up from fill and wrap at 256, so a block byte that is lost, shifted or swapped
// shows up. Frames with different fills differ in every byte.
RecordedFrame FrameAt(uint64_t nanoseconds, uint8_t fill) {
    RecordedFrame frame;
    frame.nanoseconds = nanoseconds;
    for (std::size_t i = 0; i < frame.bytes.size(); ++i) {
        frame.bytes[i] = static_cast<uint8_t>(fill + i);
    }
    return frame;
}

// Frame k starts at 16 + 524 * k, which gives 16, 540, 1064 and 1588; the offsets in the expected
// messages below follow from this. Times are not checked here, so a file that runs backwards can
// be built too.
std::vector<uint8_t> FileOf(const std::vector<RecordedFrame>& frames) {
    std::vector<uint8_t> file = EncodeRecordingHeader();
    for (const RecordedFrame& frame : frames) {
        const std::vector<uint8_t> bytes = EncodeFrame(frame);
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    return file;
}

TEST(RecordingFormat, HeaderAndFramesAreLittleEndianWithAChecksum) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(Crc32(check, sizeof check), 0xCBF43926u);  // the CRC-32 check value

    // Eight different bytes in the time make the byte order visible: the lowest, 0x08, must come
    // first at offset 16 and the highest, 0x01, last at 23. The block follows at 24 with the fill
    // value.
    const std::vector<uint8_t> file = FileOf({FrameAt(0x0102030405060708ull, 7)});
    ASSERT_EQ(file.size(), kRecordingHeaderSize + kRecordingFrameSize);
    // The eight magic bytes, then version 1 and block size 512 as 32-bit little-endian numbers;
    // 512 is 0x200, hence 0, 2, 0, 0.
    const std::vector<uint8_t> header = {'M', 'V', 'B', 'L', 'K', 'R', 'E', 'C', 1, 0, 0, 0, 0, 2, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 16), header);
    EXPECT_EQ(file[16], 0x08);
    EXPECT_EQ(file[23], 0x01);
    EXPECT_EQ(file[24], 7);
    // The checksum covers the frame's time and block, 8 + 512 = 520 bytes, and is stored right
    // behind them at 16 + 520 = 536. The header is outside it.
    const uint32_t crc = Crc32(file.data() + 16, 520);
    const uint32_t stored = static_cast<uint32_t>(file[536]) | static_cast<uint32_t>(file[537]) << 8 |
                            static_cast<uint32_t>(file[538]) << 16 | static_cast<uint32_t>(file[539]) << 24;
    EXPECT_EQ(stored, crc);

    Recording recording;
    std::string error;
    // Two frames with the same time are accepted; only a time that goes back is refused.
    ASSERT_TRUE(DecodeRecording(FileOf({FrameAt(0, 1), FrameAt(1000, 2), FrameAt(1000, 3)}), recording, error));
    ASSERT_EQ(recording.frames.size(), 3u);
    EXPECT_EQ(recording.frames[1].nanoseconds, 1000u);
    EXPECT_EQ(recording.frames[2].bytes, FrameAt(0, 3).bytes);
    EXPECT_EQ(recording.warning, "");
}

TEST(RecordingFormat, RefusesWhatIsNoWholeRecordingNamingTheOffset) {
    const std::vector<uint8_t> good = FileOf({FrameAt(0, 1), FrameAt(10, 2), FrameAt(20, 3)});
    // Changes one byte in a copy of the good file and leaves the stored checksums as they were, so
    // a change inside a frame no longer matches its checksum.
    auto with = [&](std::size_t offset, uint8_t value) {
        std::vector<uint8_t> file = good;
        file[offset] = value;
        return file;
    };
    // EncodeFrame gives each of these frames a matching checksum, so only the comparison with the
    // previous frame's time can refuse the file.
    std::vector<uint8_t> backwards = FileOf({FrameAt(0, 1), FrameAt(20, 2), FrameAt(10, 3)});
    std::vector<uint8_t> headerOnly = EncodeRecordingHeader();
    std::vector<uint8_t> shortFrame = headerOnly;
    shortFrame.resize(headerOnly.size() + 100);
    // Messages are compared whole, offsets included. A file that ends inside the magic counts as
    // truncated, while an empty one counts as no recording. Writing 1 at offset 13 turns the size
    // bytes 0, 2 into 0, 1, which reads as 256.
    const struct {
        const char* what;
        std::vector<uint8_t> file;
        std::string error;
    } cases[] = {
        {"empty", {}, "not a block recording: no \"MVBLKREC\" at offset 0"},
        {"foreign",
         {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0},
         "not a block recording: no \"MVBLKREC\" at offset 0"},
        {"half a header", std::vector<uint8_t>(good.begin(), good.begin() + 10),
         "truncated header at offset 10: 10 of 16 bytes"},
        {"magic cut short", std::vector<uint8_t>(good.begin(), good.begin() + 5),
         "truncated header at offset 5: 5 of 16 bytes"},
        {"version", with(8, 2), "version 2 at offset 8 is not one this build reads (1)"},
        {"block size", with(13, 1), "block size 256 at offset 12, expected 512"},
        {"a flipped bit", with(16 + 524 + 100, good[16 + 524 + 100] ^ 0x10),
         "corrupt frame 1 at offset 540: its checksum at offset 1060 does not match"},
        {"time going back", backwards, "corrupt frame 2 at offset 1064: its time 10 ns is before the last frame's"},
        {"no frame", headerOnly, "no complete frame at offset 16"},
        {"only a partial frame", shortFrame,
         "no complete frame at offset 16; partial frame at offset 16 (100 of 524 bytes) skipped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recording recording;
        std::string error;
        EXPECT_FALSE(DecodeRecording(c.file, recording, error));
        EXPECT_EQ(error, c.error);
        // Holds even where sound frames come before the bad one, as with the flipped bit in frame
        // 1: a refused file hands out no frames.
        EXPECT_TRUE(recording.frames.empty());
    }
}

TEST(RecordingFormat, APartialLastFrameIsReportedAndSkipped) {
    std::vector<uint8_t> file = FileOf({FrameAt(0, 1), FrameAt(10, 2), FrameAt(20, 3)});
    // Three whole frames end at 16 + 3 * 524 = 1588, so the 200 extra bytes are the start of a
    // fourth. With whole frames before it, the remainder costs a warning and not the recording.
    file.resize(file.size() + 200, 0xEE);
    Recording recording;
    std::string error;
    ASSERT_TRUE(DecodeRecording(file, recording, error)) << error;
    EXPECT_EQ(recording.frames.size(), 3u);
    EXPECT_EQ(recording.warning, "partial frame at offset 1588 (200 of 524 bytes) skipped");
}

TEST(RecordingReplay, WritesEverythingButTheDriversHapticAmplitudes) {
    const RecordedFrame frame = FrameAt(0, 0x40);
    ProviderData block;
    // A background the frame does not have at the skipped places: with fill 0x40 its bytes are
    // 0x80 to 0x83 from offset 320 and 0x20 to 0x23 from 480. A byte copied there by mistake would
    // be noticed.
    std::memset(&block, 0x11, sizeof block);
    WriteFrameToBlock(frame, block);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
    for (std::size_t i = 0; i < sizeof block; ++i) {
        const bool haptic = (i >= 320 && i < 324) || (i >= 480 && i < 484);
        ASSERT_EQ(bytes[i], haptic ? 0x11 : frame.bytes[i]) << "byte " << i;
    }
}

// Gives each test an empty folder and a block name of its own, and runs the companion's commands
// inside the test process.
class RecordingFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("morvane-recording-test-" + kPid);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        // Also runs when a test stopped at a failed ASSERT, so the name does not outlive it.
        Block::Unlink(blockName);
    }

    // Lists everything in the folder, a writer's temporary included, which is how the tests see
    // one left behind. The order is unspecified, so compare whole lists only when one name is
    // expected.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Puts the test's block name in front of the arguments and empties both streams first, so out
    // and err hold the last command's text alone.
    int Run(const std::vector<std::string>& args) {
        std::vector<std::string> full = {"--name", blockName};
        full.insert(full.end(), args.begin(), args.end());
        out.str("");
        err.str("");
        return RunCommand(full, out, err);
    }

    bool BlockExists() const {
        platform::SharedMemory memory;
        // Any result but Ok counts as absent. A successful attach is closed again, so the check
        // itself does not hold on to the block.
        const bool exists = platform::AttachSharedMemory(blockName.c_str(), kProviderBlockSize, memory) ==
                            platform::SharedMemoryResult::Ok;
        platform::CloseSharedMemory(memory);
        return exists;
    }

    std::filesystem::path dir;
    std::string blockName = "Local\\morvane-recording-test-" + kPid;
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(RecordingFiles, AWriterLeavesAWholeFileOrNone) {
    const std::string path = (dir / "take.mvrec").string();
    {
        RecordingWriter writer;
        std::string error;
        ASSERT_TRUE(writer.Open(path, error)) << error;
        ASSERT_TRUE(writer.Append(FrameAt(5, 9), error)) << error;
        EXPECT_FALSE(std::filesystem::exists(path));  // not before Commit
    }
    // The writer went out of scope without Commit, and its destructor has to remove the temporary.
    // The message is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(Files().empty()) << Files().front();
    {
        RecordingWriter writer;
        std::string error;
        ASSERT_TRUE(writer.Open(path, error)) << error;
        ASSERT_TRUE(writer.Append(FrameAt(5, 9), error)) << error;
        ASSERT_TRUE(writer.Commit(error)) << error;
    }
    EXPECT_EQ(Files(), std::vector<std::string>{"take.mvrec"});
    Recording recording;
    std::string error;
    ASSERT_TRUE(ReadRecording(path, recording, error)) << error;
    EXPECT_EQ(recording.frames.size(), 1u);

    // One writer serves all three attempts below, so a failed Open must leave it fit for another.
    RecordingWriter writer;
    EXPECT_FALSE(writer.Open((dir / "no-such-folder" / "take.mvrec").string(), error));
    EXPECT_NE(error.find("take.mvrec': the folder '" + (dir / "no-such-folder").string() + "' does not exist"),
              std::string::npos)
        << error;
    // A folder in the way is refused before anything is recorded.
    const std::string folder = (dir / "folder.mvrec").string();
    std::filesystem::create_directory(folder);
    EXPECT_FALSE(writer.Open(folder, error));
    EXPECT_EQ(error, "cannot write '" + folder + "': it is a directory");
    // One that appears while recording: the rename fails and the temporary goes.
    const std::string later = (dir / "later.mvrec").string();
    ASSERT_TRUE(writer.Open(later, error)) << error;
    // Made after Open has already accepted the path, so Commit is the first step that can run into
    // it.
    std::filesystem::create_directory(later);
    EXPECT_FALSE(writer.Commit(error));
    EXPECT_EQ(error, "cannot write '" + later + "': it is a directory");
    // take.mvrec and the two folders; a fourth entry would be the temporary.
    EXPECT_EQ(Files().size(), 3u);
}

TEST_F(RecordingFiles, RecordAndReplayCommands) {
    const std::string path = (dir / "take.mvrec").string();
    // No block: nothing is recorded, and no block is made.
    EXPECT_EQ(Run({"record", path, "--seconds", "0.05"}), 1);
    EXPECT_NE(err.str().find("no object has the name"), std::string::npos) << err.str();
    EXPECT_TRUE(Files().empty());
    EXPECT_FALSE(BlockExists());

    // Status 2 means the arguments were refused, 1 that the command failed while running. No file
    // exists at path yet, so the 2 from replay also shows that its arguments are checked before
    // the file is needed.
    for (const char* bad : {"0", "-1", "nan", "inf", "fast", "1e6"}) {
        EXPECT_EQ(Run({"record", path, "--rate", bad}), 2) << bad;
        EXPECT_EQ(Run({"replay", path, "--speed", bad}), 2) << bad;
    }
    EXPECT_EQ(Run({"record", path, "--seconds"}), 2);
    EXPECT_EQ(Run({"record"}), 2);
    EXPECT_EQ(Run({"replay", path, "--sideways"}), 2);

    {
        Block block(blockName);
        block.Data()->ipd = 0.064f;
        block.Data()->right.hapticAmplitude = 0.5f;
        ASSERT_EQ(Run({"record", path, "--rate", "200", "--seconds", "0.1"}), 0) << err.str();
        Recording recording;
        std::string error;
        ASSERT_TRUE(ReadRecording(path, recording, error)) << error;
        EXPECT_GE(recording.frames.size(), 2u);
        // At 200 frames a second, 0.1 s has 20 steps of 5 ms, and a frame at both ends makes 21.
        // The lower bound is loose because a busy machine may record fewer.
        EXPECT_LE(recording.frames.size(), 21u);
        EXPECT_EQ(recording.frames.back().Block().ipd, 0.064f);
        EXPECT_EQ(recording.frames.back().Block().right.hapticAmplitude, 0.5f);

        // Without this the block would still hold the values set above, and the checks after the
        // replay would pass even if it wrote nothing.
        block.Clear();
        EXPECT_EQ(Run({"replay", path, "--speed", "10"}), 0) << err.str();
        EXPECT_EQ(block.Data()->ipd, 0.064f);
        // The recording does hold 0.5, as checked above; replay leaves the field alone, so it
        // keeps the zero from Clear.
        EXPECT_EQ(block.Data()->right.hapticAmplitude, 0.0f);

        // A corrupt file: an error naming the offset, and the block untouched.
        std::vector<char> bytes(std::filesystem::file_size(path));
        // The stream is a temporary and closes at the end of the statement, before the same file
        // is opened for writing. The write below likewise reaches the file before replay reads it.
        std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Past the 16-byte header and the 8-byte time, this is byte 16 of the first frame's block,
        // which the checksum covers.
        bytes[16 + 8 + 16] ^= 1;
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        block.Clear();
        EXPECT_EQ(Run({"replay", path}), 1);
        EXPECT_NE(err.str().find("take.mvrec: corrupt frame 0 at offset 16: its checksum at offset 536 does not "
                                 "match; nothing was written to the block"),
                  std::string::npos)
            << err.str();
        EXPECT_EQ(block.Data()->ipd, 0.0f);
    }
    Block::Unlink(blockName);
    EXPECT_EQ(Run({"replay", path}), 1);
    EXPECT_FALSE(BlockExists());
}

// kill and timeout send SIGTERM: the recording ends as after Ctrl-C, with a
// whole file and no temporary.
TEST_F(RecordingFiles, ATerminatedRecordingIsCompleteAndLeavesNoTemporary) {
    const std::string path = (dir / "take.mvrec").string();
    Block block(blockName);
    block.Data()->ipd = 0.061f;
    // Only once the recording has begun (its temporary exists), and well
    // after: a SIGTERM before record catches it would end the whole test.
    std::thread terminate([this] {
        // Bounds the wait, so the thread can still be joined if no temporary ever appears.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Files().empty() && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The handler runs on this thread while record works on the test's own, so the recording
        // has to notice the signal from outside its thread.
        std::raise(SIGTERM);
    });
    const auto start = std::chrono::steady_clock::now();
    const int status = Run({"record", path, "--rate", "100", "--seconds", "30"});
    // Join before the reset: the signal has then been raised, and its mark cannot be set again
    // after ResetInterrupt and end a later recording in this process.
    terminate.join();
    ResetInterrupt();
    EXPECT_EQ(status, 0) << err.str();
    // Far below the 30 s asked for, so it was the signal and not --seconds that ended the
    // recording.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(Files(), std::vector<std::string>{"take.mvrec"});
    Recording recording;
    std::string error;
    ASSERT_TRUE(ReadRecording(path, recording, error)) << error;
    // No warning means the file does not end in a partial frame, although the signal could come at
    // any point of a step.
    EXPECT_EQ(recording.warning, "");
    ASSERT_FALSE(recording.frames.empty());
    EXPECT_EQ(recording.frames.back().Block().ipd, 0.061f);
}

}  // namespace
}  // namespace morvane::companion
