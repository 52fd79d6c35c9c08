#pragma once
// Recordings of the block: timestamped copies of all 512 bytes, to replay a
// companion's session into the driver later or in a test.
//
// File format, every integer little-endian:
//   offset 0   8 bytes  magic "MVBLKREC"
//   offset 8   u32      version, 1
//   offset 12  u32      block size, 512
//   offset 16  frames, 524 bytes each, until the end of the file:
//     +0    u64        time in nanoseconds since the recording started, on a
//                      monotonic clock; never smaller than the frame before
//     +8    512 bytes  the block as it was read at that time
//     +520  u32        CRC-32 (the zlib/PNG one) of the 520 bytes before it
// A partial frame at the end (a recorder that was killed) is reported and
// skipped; anything else that does not fit is an error naming its offset.
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <string>
#include <vector>

#include "provider/provider_data.h"
#include "tools/cli/arguments.h"
#include "tools/companion/companion.h"

namespace morvane::companion {

inline constexpr char kRecordingMagic[8] = {'M', 'V', 'B', 'L', 'K', 'R', 'E', 'C'};
inline constexpr uint32_t kRecordingVersion = 1;
inline constexpr std::size_t kRecordingHeaderSize = 16;
inline constexpr std::size_t kRecordingFrameSize = 8 + kProviderBlockSize + 4;

struct RecordedFrame {
    uint64_t nanoseconds = 0;
    std::array<uint8_t, kProviderBlockSize> bytes{};

    ProviderData Block() const;
};

struct Recording {
    std::vector<RecordedFrame> frames;
    // Non-empty when a partial last frame was skipped: what and where.
    std::string warning;
};

uint32_t Crc32(const uint8_t* data, std::size_t size);

std::vector<uint8_t> EncodeRecordingHeader();
std::vector<uint8_t> EncodeFrame(const RecordedFrame& frame);

// Checks and decodes a whole file's bytes. False with `error` naming the
// offset when the file is no recording, is truncated or corrupt, or holds no
// complete frame.
bool DecodeRecording(const std::vector<uint8_t>& file, Recording& out, std::string& error);
// DecodeRecording of the file at `path`; errors start with the path.
bool ReadRecording(const std::string& path, Recording& out, std::string& error);

// What a companion writes of a frame, in the order that keeps a torn read
// harmless: every field but the records' modes, then the modes. The
// driver's own field, hapticAmplitude, is left as the driver wrote it.
void WriteFrameToBlock(const RecordedFrame& frame, ProviderData& block);
// The same into the object, a write per range: false, with the rest of the
// frame unwritten, once the object is shorter than the block.
bool WriteFrameToBlock(const RecordedFrame& frame, const Block& block);

// Writes a recording to a temporary beside `path` and renames it over `path`
// on Commit, so that a failed or interrupted run leaves no partial file.
class RecordingWriter {
public:
    RecordingWriter() = default;
    ~RecordingWriter();  // removes the temporary unless committed
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    bool Open(const std::string& path, std::string& error);
    bool Append(const RecordedFrame& frame, std::string& error);
    bool Commit(std::string& error);

private:
    void Discard();

    std::string path;
    std::string temporary;
    std::ofstream file;
    bool open = false;
};

// What record's --rate and --seconds and replay's --speed accept.
inline constexpr cli::NumberRange kRecordRate{0.0, 100000.0, true};
inline constexpr cli::NumberRange kRecordSeconds{0.0, 86400.0, true};
inline constexpr cli::NumberRange kReplaySpeed{0.01, 1000.0};

// `morvane-companion record`: snapshots `block` `rate` times a second for
// `seconds` (until Ctrl-C when 0) into `path`. While the object is shorter
// than the block no frame is taken: `err` says when that begins and ends,
// and the recording has a gap there. A block the companion re-creates under
// the name is followed, and `err` says so.
int RecordBlock(Block& block, const std::string& path, double rate, double seconds, std::ostream& out,
                std::ostream& err);

// `morvane-companion replay`: writes the frames into `block` with their
// recorded timing divided by `speed`; again and again with `loop`, until
// Ctrl-C. Stops with 1 and a message on `err` when the object is shorter
// than the block.
int ReplayRecording(const Recording& recording, const Block& block, double speed, bool loop, std::ostream& out,
                    std::ostream& err);

}  // namespace morvane::companion
