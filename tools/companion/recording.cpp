/*
 * Turns block snapshots into a checksummed file and back, and runs the loops that record from a
 * live block and replay into one. RecordBlock stamps each copy of the block with the time since it
 * began and hands it to a RecordingWriter, which needs Open, then Append, then Commit; leaving
 * early drops the temporary through the destructor. ReadRecording loads a file and has
 * DecodeRecording check it, and ReplayRecording writes decoded frames at their recorded times
 * through WriteFrameToBlock. Both loops wait in SleepUntil, so an interrupt ends them between
 * frames.
 */
#include "tools/companion/recording.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <random>
#include <system_error>

#include "tools/cli/arguments.h"
#include "tools/companion/interrupt.h"

namespace morvane::companion {
namespace {

// Shifts instead of copying memory, so the file is little-endian on any host: 524 (0x20C) goes out
// as 0C 02 00 00.
void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void PutU64(std::vector<uint8_t>& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Takes the highest byte first and shifts it up, which undoes PutU32 whatever the host's byte
// order or the pointer's alignment. The caller makes sure that four bytes are there.
uint32_t GetU32(const uint8_t* bytes) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

uint64_t GetU64(const uint8_t* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

std::string At(std::size_t offset) { return "at offset " + std::to_string(offset); }

// Byte ranges a replay writes before the modes: everything but the three
// mode words and the driver's two haptic amplitudes.
struct Range {
    // Offsets into ProviderData; `end` is exclusive, so the size of a range is end - begin.
    std::size_t begin;
    std::size_t end;
};

constexpr std::size_t kHmdMode = offsetof(ProviderData, hmd) + offsetof(HmdTrackingData, mode);
// Unlike kHmdMode, this and kRightMode add no offset for `mode`: they rely on it being the first
// member of HmdTrackingData.
constexpr std::size_t kLeftMode = offsetof(ProviderData, left) + offsetof(ControllerTrackingData, head);
constexpr std::size_t kRightMode = offsetof(ProviderData, right) + offsetof(ControllerTrackingData, head);
constexpr std::size_t kLeftHaptic = offsetof(ProviderData, left) + offsetof(ControllerTrackingData, hapticAmplitude);
constexpr std::size_t kRightHaptic = offsetof(ProviderData, right) + offsetof(ControllerTrackingData, hapticAmplitude);
constexpr std::size_t kWord = 4;
constexpr Range kBeforeModes[] = {
    {0, kHmdMode},
    {kHmdMode + kWord, kLeftMode},
    {kLeftMode + kWord, kLeftHaptic},
    {kLeftHaptic + kWord, kRightMode},
    {kRightMode + kWord, kRightHaptic},
    {kRightHaptic + kWord, kProviderBlockSize},
};
// In another order an `end` would lie before its `begin`, the unsigned size would wrap to a huge
// number, and the copy would run far outside the block.
static_assert(kLeftHaptic < kRightMode && kRightMode < kRightHaptic, "ranges in block order");

}  // namespace

// Copied with memcpy because a byte array has neither the type nor the alignment of ProviderData.
// The struct must not be larger than kProviderBlockSize, or this reads past the array.
ProviderData RecordedFrame::Block() const {
    ProviderData block;
    std::memcpy(&block, bytes.data(), sizeof block);
    return block;
}

// Works bit by bit without a table. No bytes at all give 0, and the ASCII digits 123456789 give
// 0xCBF43926, a quick check after a change here.
uint32_t Crc32(const uint8_t* data, std::size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // 0u - 1u is all ones and 0u - 0u is zero, so the polynomial is mixed in just when the
            // bit shifted out is 1, without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// The 8 magic bytes and two words of 4 must add up to kRecordingHeaderSize, 16, where DecodeFrames
// expects the first frame.
std::vector<uint8_t> EncodeRecordingHeader() {
    std::vector<uint8_t> header(std::begin(kRecordingMagic), std::end(kRecordingMagic));
    PutU32(header, kRecordingVersion);
    PutU32(header, kProviderBlockSize);
    return header;
}

std::vector<uint8_t> EncodeFrame(const RecordedFrame& frame) {
    std::vector<uint8_t> bytes;
    bytes.reserve(kRecordingFrameSize);
    PutU64(bytes, frame.nanoseconds);
    bytes.insert(bytes.end(), frame.bytes.begin(), frame.bytes.end());
    // Added last because it covers what is already in the buffer: 8 bytes of time and 512 of
    // block, 520 in all. The checksum is computed before PutU32 appends to the same vector.
    PutU32(bytes, Crc32(bytes.data(), bytes.size()));
    return bytes;
}

namespace {

// Checks in file order, each step making sure that the bytes read by the next are there. On
// failure `out` may still hold the frames before the bad one; DecodeRecording clears them.
bool DecodeFrames(const std::vector<uint8_t>& file, Recording& out, std::string& error) {
    out = Recording{};
    const std::size_t magicSize = sizeof kRecordingMagic;
    // Compares only as many bytes as the file has. A file cut off after "MVBL" passes here and is
    // reported below as a truncated header, 4 of 16 bytes, not as something foreign.
    const std::size_t present = std::min(file.size(), magicSize);
    if (file.empty() || std::memcmp(file.data(), kRecordingMagic, present) != 0) {
        error = "not a block recording: no \"MVBLKREC\" " + At(0);
        return false;
    }
    if (file.size() < kRecordingHeaderSize) {
        error = "truncated header " + At(file.size()) + ": " + std::to_string(file.size()) + " of " +
                std::to_string(kRecordingHeaderSize) + " bytes";
        return false;
    }
    const uint32_t version = GetU32(file.data() + 8);
    if (version != kRecordingVersion) {
        error = "version " + std::to_string(version) + " " + At(8) + " is not one this build reads (" +
                std::to_string(kRecordingVersion) + ")";
        return false;
    }
    const uint32_t blockSize = GetU32(file.data() + 12);
    if (blockSize != kProviderBlockSize) {
        error = "block size " + std::to_string(blockSize) + " " + At(12) + ", expected " +
                std::to_string(kProviderBlockSize);
        return false;
    }
    std::size_t offset = kRecordingHeaderSize;
    // `offset` never passes the file's size, so the unsigned subtraction cannot wrap. A file of
    // 1100 bytes has frames at 16 and 540 and leaves 36 bytes at 1064.
    for (; file.size() - offset >= kRecordingFrameSize; offset += kRecordingFrameSize) {
        const uint8_t* bytes = file.data() + offset;
        const std::size_t index = out.frames.size();
        // Comes before the time is looked at, so a damaged time is reported as a checksum error.
        if (GetU32(bytes + kRecordingFrameSize - 4) != Crc32(bytes, kRecordingFrameSize - 4)) {
            error = "corrupt frame " + std::to_string(index) + " " + At(offset) + ": its checksum " +
                    At(offset + kRecordingFrameSize - 4) + " does not match";
            return false;
        }
        RecordedFrame frame;
        frame.nanoseconds = GetU64(bytes);
        // Equal times are accepted, a step back is not. ReplayRecording subtracts the first
        // frame's time without a sign and relies on this order.
        if (!out.frames.empty() && frame.nanoseconds < out.frames.back().nanoseconds) {
            error = "corrupt frame " + std::to_string(index) + " " + At(offset) + ": its time " +
                    std::to_string(frame.nanoseconds) + " ns is before the last frame's";
            return false;
        }
        std::memcpy(frame.bytes.data(), bytes + 8, kProviderBlockSize);
        out.frames.push_back(frame);
    }
    // A partial tail after at least one whole frame is only a warning. With no whole frame before
    // it, the same text is joined to the error below.
    if (offset < file.size()) {
        out.warning = "partial frame " + At(offset) + " (" + std::to_string(file.size() - offset) + " of " +
                      std::to_string(kRecordingFrameSize) + " bytes) skipped";
    }
    if (out.frames.empty()) {
        error = "no complete frame " + At(kRecordingHeaderSize);
        if (!out.warning.empty()) {
            error += "; " + out.warning;
        }
        return false;
    }
    return true;
}

}  // namespace

// Makes sure that a failure leaves `out` empty whichever check gave up; otherwise the frames
// before a corrupt one would reach the caller.
bool DecodeRecording(const std::vector<uint8_t>& file, Recording& out, std::string& error) {
    if (!DecodeFrames(file, out, error)) {
        out = Recording{};
        return false;
    }
    return true;
}

bool ReadRecording(const std::string& path, Recording& out, std::string& error) {
    // A directory opens as a stream and fails only at its first read.
    std::error_code code;
    // The overload with an error code does not throw: for a missing path it returns false, and the
    // open below reports the reason.
    if (std::filesystem::is_directory(path, code)) {
        error = "cannot read '" + path + "': it is a directory";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read '" + path + "': " + cli::WhyNotReadable(path, errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    // The iterators read the stream buffer directly, so an exception raised there leaves the
    // stream's state untouched. Setting badbit brings it to the same check as other read errors.
    try {
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        file.setstate(std::ios::badbit);
    }
    if (file.bad()) {
        error = "cannot read '" + path + "': " + cli::WhyNotReadable(path, errno);
        return false;
    }
    if (!DecodeRecording(bytes, out, error)) {
        error = path + ": " + error;
        return false;
    }
    if (!out.warning.empty()) {
        out.warning = path + ": " + out.warning;
    }
    return true;
}

namespace {

// Calls write(offset, size) for each range of a frame in the order a
// companion writes them, until one returns false.
template <typename Write>
bool ForEachFrameRange(Write write) {
    for (const Range& range : kBeforeModes) {
        if (!write(range.begin, range.end - range.begin)) {
            return false;
        }
    }
    // Reached only when the ranges before it were all written: a refused write returns earlier and
    // leaves the old modes in place.
    for (std::size_t mode : {kHmdMode, kLeftMode, kRightMode}) {
        if (!write(mode, kWord)) {
            return false;
        }
    }
    return true;
}

}  // namespace

void WriteFrameToBlock(const RecordedFrame& frame, ProviderData& block) {
    auto* target = reinterpret_cast<unsigned char*>(&block);
    // Copying in memory cannot be refused, so the lambda returns true for all nine ranges and the
    // result is dropped.
    ForEachFrameRange([&](std::size_t offset, std::size_t size) {
        std::memcpy(target + offset, frame.bytes.data() + offset, size);
        return true;
    });
}

bool WriteFrameToBlock(const RecordedFrame& frame, const Block& block) {
    // Write is handed a whole ProviderData with an offset and a size, so the raw bytes are first
    // turned back into that type.
    const ProviderData source = frame.Block();
    return ForEachFrameRange([&](std::size_t offset, std::size_t size) { return block.Write(source, offset, size); });
}

RecordingWriter::~RecordingWriter() { Discard(); }

// Drops a recording that is still open, then starts a new one. The temporary lies in the target's
// own directory, so the rename in Commit does not have to cross filesystems. An existing file at
// `path` stays as it is until then.
bool RecordingWriter::Open(const std::string& target, std::string& error) {
    Discard();
    path = target;
    // The temporary beside a directory would open; the rename at the end would not.
    std::error_code code;
    if (std::filesystem::is_directory(path, code)) {
        error = "cannot write '" + path + "': it is a directory";
        return false;
    }
    std::random_device random;
    // The random suffix makes it unlikely that two runs with the same target share a temporary,
    // which `trunc` would empty.
    temporary = path + ".partial-" + std::to_string(random());
    file.open(temporary, std::ios::binary | std::ios::trunc);
    if (!file) {
        error = "cannot write '" + path + "': " + cli::WhyNotWritable(temporary, errno);
        return false;
    }
    // Set before the header is written: Discard removes the temporary only while this is true.
    open = true;
    const std::vector<uint8_t> header = EncodeRecordingHeader();
    file.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    if (!file) {
        error = "cannot write '" + path + "': writing the header failed";
        Discard();
        return false;
    }
    return true;
}

// The stream buffers, so a full disk may show only at a later Append or at the close in Commit.
// After a failure the temporary is gone, and Commit answers that there is nothing to commit.
bool RecordingWriter::Append(const RecordedFrame& frame, std::string& error) {
    const std::vector<uint8_t> bytes = EncodeFrame(frame);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        error = "cannot write '" + path + "': writing a frame failed (disk full?)";
        Discard();
        return false;
    }
    return true;
}

bool RecordingWriter::Commit(std::string& error) {
    if (!open) {
        error = path + ": nothing to commit";
        return false;
    }
    // Flushes what is still buffered, which can fail. It has to come before the rename, or a
    // cut-off file could replace a good one.
    file.close();
    if (file.fail()) {
        error = "cannot write '" + path + "': closing the temporary failed (disk full?)";
        Discard();
        return false;
    }
    std::error_code code;
    // Replaces an earlier file at `path`.
    std::filesystem::rename(temporary, path, code);
    if (code) {
        error = "cannot write '" + path + "': " + cli::WhyNotWritable(path, code.value());
        Discard();
        return false;
    }
    // Cleared only after the rename, so that a failed one could still be discarded. From here on
    // the destructor leaves the disk alone.
    open = false;
    return true;
}

// Does nothing unless open, so Open, the failure paths and the destructor can call it at any
// point. The file is closed first because Windows does not normally delete an open one.
void RecordingWriter::Discard() {
    if (!open) {
        return;
    }
    file.close();
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    open = false;
}

// `rate` must be above 0, as the period is its inverse. Returns 1 when the writer fails or not one
// frame was taken, otherwise 0, also after an interrupt, which still commits what was recorded.
int RecordBlock(Block& block, const std::string& path, double rate, double seconds, std::ostream& out,
                std::ostream& err) {
    using Clock = std::chrono::steady_clock;
    RecordingWriter writer;
    std::string error;
    if (!writer.Open(path, error)) {
        err << "morvane-companion: " << error << '\n';
        return 1;
    }
    CatchInterrupt();
    // A rate of 100 gives 10 ms; the cast cuts off what is finer than the clock's tick.
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    const auto length = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const Clock::time_point start = Clock::now();
    Clock::time_point next = start;
    std::size_t frames = 0;
    std::size_t skipped = 0;
    // Holds the outcome of the last read, so that a short stretch is announced once when it begins
    // and once when it ends, not at each sample.
    bool blockShort = false;
    for (;;) {
        const Clock::time_point now = Clock::now();
        // Checked before the sample is taken, so the end is exclusive: 10 a second for 1 s takes
        // the samples due at 0.0 to 0.9 s and stops at 1.0, ten frames when none is late.
        if ((seconds > 0.0 && now - start >= length) || Interrupted()) {
            break;
        }
        const double at = std::chrono::duration<double>(now - start).count();
        if (block.FollowName(std::chrono::milliseconds(100))) {
            err << "morvane-companion: '" << block.Name() << "' was re-created at " << at
                << " s: recording the new block" << std::endl;
        }
        ProviderData data;
        if (!block.Read(data)) {
            // A shortened object has no whole block to record: a gap, not a
            // frame of anything.
            if (!blockShort) {
                err << "morvane-companion: " << ShortBlockMessage(block) << " at " << at
                    << " s: not recording until it is whole again" << std::endl;
            }
            blockShort = true;
            ++skipped;
            // With a period of 10 ms, a sample due at 100 ms but taken at 135 sets `next` to 135,
            // not 110: one sample follows at once, the next is due at 145, and the missed ones are
            // dropped.
            next = std::max(next + period, now);
            SleepUntil(next);
            continue;
        }
        if (blockShort) {
            err << "morvane-companion: '" << block.Name() << "' whole again at " << at << " s: recording" << std::endl;
            blockShort = false;
        }
        RecordedFrame frame;
        // Uses the monotonic time taken at the top of the loop, so times never go back, as
        // DecodeFrames demands.
        frame.nanoseconds =
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count());
        std::memcpy(frame.bytes.data(), &data, kProviderBlockSize);
        if (!writer.Append(frame, error)) {
            err << "morvane-companion: " << error << '\n';
            return 1;
        }
        ++frames;
        // Behind after a stall: the next sample is due one period from now,
        // not a burst to catch up.
        next = std::max(next + period, now);
        // The result can be ignored: the check at the top of the loop sees the interrupt.
        SleepUntil(next);
    }
    // Returning without Commit lets the writer's destructor remove the temporary, so an earlier
    // file at `path` survives.
    if (frames == 0) {
        err << "morvane-companion: " << path << ": no frame was recorded\n";
        return 1;
    }
    if (!writer.Commit(error)) {
        err << "morvane-companion: " << error << '\n';
        return 1;
    }
    out << "recorded " << frames << " frames over " << std::chrono::duration<double>(Clock::now() - start).count()
        << " s into " << path;
    if (skipped != 0) {
        out << " (" << skipped << " samples skipped while the block was shorter than " << kProviderBlockSize
            << " bytes)";
    }
    out << '\n';
    return 0;
}

// Needs at least one frame, which a successful DecodeRecording guarantees, and a `speed` above 0.
// An interrupt ends it with 0, a refused write with 1.
int ReplayRecording(const Recording& recording, const Block& block, double speed, bool loop, std::ostream& out,
                    std::ostream& err) {
    using Clock = std::chrono::steady_clock;
    CatchInterrupt();
    // Times count from the first frame, so a recording whose first frame came at 2 s still starts
    // at once.
    const uint64_t first = recording.frames.front().nanoseconds;
    const uint64_t span = recording.frames.back().nanoseconds - first;
    // A loop starts again one mean frame interval after the last frame.
    const std::size_t count = recording.frames.size();
    // Eleven frames over 1 s have a mean interval of 0.1 s, so a pass lasts 1.1 s at speed 1 and
    // 0.55 s at speed 2. A lone frame has no interval; its 1 ms keeps a loop from spinning without
    // a pause.
    const double gap = count > 1 ? static_cast<double>(span) / 1e9 / static_cast<double>(count - 1) : 0.001;
    const auto pass = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>((static_cast<double>(span) / 1e9 + gap) / speed));
    std::size_t written = 0;
    int passes = 0;
    do {
        const Clock::time_point start = Clock::now();
        for (const RecordedFrame& frame : recording.frames) {
            // Measured from the start of the pass, not from the frame before, so late wake-ups do
            // not add up.
            const std::chrono::duration<double> due(static_cast<double>(frame.nanoseconds - first) / 1e9 / speed);
            // Leaves only this pass. The loop condition then ends the replay, and the summary
            // counts the cut pass as well.
            if (!SleepUntil(start + std::chrono::duration_cast<Clock::duration>(due))) {
                break;
            }
            if (!WriteFrameToBlock(frame, block)) {
                // A companion that shortens its object is taking the block
                // back: a replay that waited would write into it again once
                // it is whole, two writers' frames mixed.
                err << "morvane-companion: " << ShortBlockMessage(block) << "; replay stopped after " << written
                    << (written == 1 ? " frame" : " frames") << std::endl;
                return 1;
            }
            ++written;
        }
        ++passes;
        if (loop) {
            // The first frame of a pass is due at once, so without this wait it would overwrite
            // the last frame immediately.
            SleepUntil(start + pass);
        }
    } while (loop && !Interrupted());
    out << "replayed " << written << " frames in " << passes << (passes == 1 ? " pass" : " passes") << " into "
        << block.Name() << '\n';
    return 0;
}

}  // namespace morvane::companion
