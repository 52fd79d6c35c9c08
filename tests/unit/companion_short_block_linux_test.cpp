// A companion may cut its object short (ftruncate to 0, or re-creating it
// with O_TRUNC) while the commands have it open. Through a mapping the next
// access raises SIGBUS and kills the command; they must say so and go on, or
// stop with a message. A companion may also give the name to a new object,
// which the reading commands follow.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/os.h"
#include "tools/companion/companion.h"
#include "tools/companion/interrupt.h"
#include "tools/companion/recording.h"

namespace morvane::companion {
namespace {

const std::string kPid = testing_support::ProcessId();

// An output stream one thread writes while another reads what it holds.
class SharedText : public std::streambuf {
public:
    std::string Text() const {
        const std::lock_guard<std::mutex> lock(mutex);
        return text;
    }

protected:
    int overflow(int c) override {
        if (c != traits_type::eof()) {
            const std::lock_guard<std::mutex> lock(mutex);
            text += static_cast<char>(c);
        }
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::lock_guard<std::mutex> lock(mutex);
        text.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    mutable std::mutex mutex;
    std::string text;
};

// Polls until `done` holds, for at most ten seconds.
bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// `needle` in `text` after position `from`; npos when not.
std::size_t FindAfter(const std::string& text, const std::string& needle, std::size_t from) {
    return from == std::string::npos ? std::string::npos : text.find(needle, from);
}

// The object behind the block, as the companion holds it.
class ShortBlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        Block::Unlink(name);
        fd = shm_open(("/" + objectName).c_str(), O_CREAT | O_RDWR, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, kProviderBlockSize), 0);
        SetIpd(0.063f);
    }
    void TearDown() override {
        ResetInterrupt();
        if (fd >= 0) {
            close(fd);
        }
        Block::Unlink(name);
    }

    void SetIpd(float ipd) const {
        ASSERT_EQ(pwrite(fd, &ipd, sizeof ipd, offsetof(ProviderData, ipd)), static_cast<ssize_t>(sizeof ipd));
    }
    float Ipd() const {
        float ipd = 0.0f;
        return pread(fd, &ipd, sizeof ipd, offsetof(ProviderData, ipd)) == sizeof ipd ? ipd : -1.0f;
    }
    off_t Size() const {
        struct stat status {};
        return fstat(fd, &status) == 0 ? status.st_size : -1;
    }
    // Cut to nothing, then back to a whole block holding `ipd` in one step: a
    // reader sees the short object or the whole new one.
    void CutShort() const { ASSERT_EQ(ftruncate(fd, 0), 0); }
    void MakeWhole(float ipd) const {
        SetIpd(ipd);  // grows the object to just past the field, still short
        ASSERT_EQ(ftruncate(fd, kProviderBlockSize), 0);
    }
    // A companion restarting: a new object under the name, the old one left
    // to those who hold it.
    void Recreate(float ipd) {
        close(fd);
        ASSERT_EQ(shm_unlink(("/" + objectName).c_str()), 0);
        fd = shm_open(("/" + objectName).c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        ASSERT_GE(fd, 0);
        MakeWhole(ipd);
    }

    const std::string objectName = "morvane-short-test-" + kPid;
    const std::string name = "Local\\" + objectName;
    int fd = -1;
};

TEST_F(ShortBlockTest, WatchWaitsOutAShortBlockAndFollowsANewOne) {
    struct Case {
        std::vector<std::string> args;
        std::string before;  // what the view shows of ipd before and after
        std::string waiting;
        std::string after;
        std::string recreated;
    };
    const Case cases[] = {
        {{"watch"}, "ipd 0.0630 m", "block shorter than 512 bytes: waiting", "ipd 0.0700 m", "ipd 0.0800 m"},
        {{"watch", "ipd", "60"},
         "ipd = 0.063",
         "ipd = ? (block shorter than 512 bytes: waiting)",
         "ipd = 0.07",
         "ipd = 0.0799999982"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size() == 1 ? "watch" : "watch FIELD");
        MakeWhole(0.063f);
        SharedText outText;
        SharedText errText;
        std::ostream out(&outText);
        std::ostream err(&errText);
        std::vector<std::string> args = {"--name", name};
        args.insert(args.end(), c.args.begin(), c.args.end());
        int status = -1;
        // Terminal frames come every 50 ms rather than once a second.
        std::thread watch([&] { status = RunCommand(args, out, err, true); });

        const bool before = WaitFor([&] { return outText.Text().find(c.before) != std::string::npos; });
        CutShort();
        std::size_t waiting = std::string::npos;
        const bool waited = before && WaitFor([&] {
                                waiting = outText.Text().find(c.waiting);
                                return waiting != std::string::npos;
                            });
        MakeWhole(0.07f);
        std::size_t whole = std::string::npos;
        const bool after = waited && WaitFor([&] {
                               whole = FindAfter(outText.Text(), c.after, waiting);
                               return whole != std::string::npos;
                           });
        Recreate(0.08f);
        const bool followed =
            after && WaitFor([&] { return FindAfter(outText.Text(), c.recreated, whole) != std::string::npos; });
        std::raise(SIGTERM);
        watch.join();
        ResetInterrupt();
        EXPECT_TRUE(before && waited && after && followed) << outText.Text().substr(0, 4000);
        EXPECT_EQ(status, 0) << errText.Text();
        EXPECT_EQ(Size(), kProviderBlockSize) << "watching never resizes the block";
    }
}

TEST_F(ShortBlockTest, RecordLeavesAGapWhileTheBlockIsShortAndFollowsANewOne) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("morvane-short-test-" + kPid + ".mvrec");
    SharedText outText;
    SharedText errText;
    std::ostream out(&outText);
    std::ostream err(&errText);
    int status = -1;
    std::thread record([&] {
        status = RunCommand({"--name", name, "record", path.string(), "--rate", "1000", "--seconds", "60"}, out, err);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CutShort();
    EXPECT_TRUE(WaitFor([&] {
        return errText.Text().find("not recording until it is whole again") != std::string::npos;
    })) << errText.Text();
    MakeWhole(0.07f);
    EXPECT_TRUE(WaitFor([&] { return errText.Text().find("whole again at ") != std::string::npos; })) << errText.Text();
    Recreate(0.08f);
    EXPECT_TRUE(WaitFor([&] { return errText.Text().find("was re-created at ") != std::string::npos; }))
        << errText.Text();
    std::raise(SIGTERM);
    record.join();
    ResetInterrupt();
    ASSERT_EQ(status, 0) << errText.Text();
    EXPECT_NE(outText.Text().find("samples skipped while the block was shorter than 512 bytes"), std::string::npos)
        << outText.Text();

    Recording recording;
    std::string error;
    ASSERT_TRUE(ReadRecording(path.string(), recording, error)) << error;
    std::filesystem::remove(path);
    // Every frame is a whole block: the first contents until the gap, the
    // block made whole again, then the new object. Nothing of a short object
    // was recorded.
    ASSERT_FALSE(recording.frames.empty());
    EXPECT_EQ(recording.frames.back().Block().ipd, 0.08f);
    const float stages[] = {0.063f, 0.07f, 0.08f};
    std::size_t stage = 0;
    for (const RecordedFrame& frame : recording.frames) {
        const float ipd = frame.Block().ipd;
        while (stage < 2 && ipd != stages[stage]) {
            ++stage;
        }
        EXPECT_EQ(ipd, stages[stage]) << "at " << frame.nanoseconds << " ns";
    }
}

TEST_F(ShortBlockTest, ReplayStopsWithAMessageAndLeavesTheShortBlockAlone) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("morvane-short-test-" + kPid + ".mvrec");
    {
        RecordingWriter writer;
        std::string error;
        RecordedFrame frame;
        ProviderData block{};
        for (uint64_t i = 0; i < 2; ++i) {
            block.ipd = 0.061f + 0.001f * static_cast<float>(i);
            frame.nanoseconds = i * 1'000'000'000;  // a second apart
            std::memcpy(frame.bytes.data(), &block, sizeof block);
            ASSERT_TRUE(i > 0 || writer.Open(path.string(), error)) << error;
            ASSERT_TRUE(writer.Append(frame, error)) << error;
        }
        ASSERT_TRUE(writer.Commit(error)) << error;
    }
    std::ostringstream out;
    std::ostringstream err;
    int status = -1;
    std::thread replay([&] { status = RunCommand({"--name", name, "replay", path.string()}, out, err); });
    // The first frame is in: the companion takes its block back before the second.
    EXPECT_TRUE(WaitFor([&] { return Ipd() == 0.061f; }));
    CutShort();
    replay.join();
    ResetInterrupt();
    std::filesystem::remove(path);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.str().find("'" + name + "' is shorter than 512 bytes"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("replay stopped after 1 frame\n"), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(Size(), 0) << "a short block is not grown back";
}

}  // namespace
}  // namespace morvane::companion
