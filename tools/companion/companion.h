#pragma once
// A stand-in for the companion tracking application: opens the shared block
// the way the driver does and reads or writes its fields by name.
#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/shared_memory.h"
#include "provider/provider_data.h"

namespace morvane::companion {

// The block "Local\Velyra" (or another name), created or attached with the
// driver's own shared-memory code.
class Block {
public:
    // Writers create the block as a companion does; readers only attach, so
    // a missing block is reported instead of made.
    enum class Access { CreateOrAttach, AttachOnly };

    // Throws std::runtime_error saying why the block could not be opened.
    explicit Block(const std::string& name = kProviderBlockName, Access access = Access::CreateOrAttach);
    ~Block();
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    // The mapped view, for stand-ins that own the block (tests, the demo,
    // benchmarks). Touching it past the object's end raises SIGBUS, and a
    // companion may shorten its object at any time: the commands read and
    // write with Read and Write instead, as the driver does.
    ProviderData* Data() const { return static_cast<ProviderData*>(memory.view); }
    const std::string& Name() const { return name; }

    // All 512 bytes in one read of the object, never through the view:
    // false while the object is shorter, and `out` then holds anything.
    bool Read(ProviderData& out) const;
    // Bytes [offset, offset + size) of the block from the same offsets of
    // `from`, into the object; writes nothing and returns false while it is
    // shorter than the block (a shortened object is not grown back).
    bool Write(const ProviderData& from, std::size_t offset, std::size_t size) const;

    // Zeroes all 512 bytes; false, writing nothing, while the object is short.
    bool Clear() const;

    // Where a companion can give the name to a new object while the old one
    // lives on in the processes holding it (POSIX: a companion restarting),
    // attaches the one the name refers to now in place of the one held,
    // checking at most once per `interval`. Only a whole object the driver
    // would accept is taken, and it is neither grown nor written. True when
    // a new object was attached.
    bool FollowName(std::chrono::milliseconds interval);

    // POSIX objects outlive every process that used them; this removes the
    // name so the next Block starts from zero bytes. Windows objects vanish
    // with their last handle, so there it does nothing and returns true.
    static bool Unlink(const std::string& name);

private:
    std::string name;
    platform::SharedMemory memory;
    std::chrono::steady_clock::time_point nextNameCheck{};
};

enum class FieldType { U8, U32, U64, F32, F64 };

struct Field {
    std::string name;    // "ipd", "hmd.rotation.w", "right.axes.2", ...
    std::size_t offset;  // from the start of the block
    FieldType type;
};

// Every interpreted field of the block, in offset order. The quaternion's
// x, y, z and the Euler angles share offsets; both readings are listed.
const std::vector<Field>& Fields();
const Field* FindField(const std::string& name);
// "u8", "u32", "u64", "f32", "f64".
const char* TypeName(FieldType type);

// Bytes of a field of the type.
std::size_t FieldSize(FieldType type);

std::string ReadField(const ProviderData& data, const Field& field);
// Integers take decimal or 0x-hexadecimal, floats any strtod form. Returns
// false, leaving the block alone, when the value does not fit the field.
bool WriteField(ProviderData& data, const Field& field, const std::string& value);
// "FIELD=VALUE"; on failure `error` says what was wrong.
bool Assign(ProviderData& data, const std::string& assignment, std::string& error);
// "unknown field 'x'", with the field it is likely a slip for.
std::string NoFieldMessage(const std::string& name);
// What a field of the type accepts, in words: "a u8 (a whole number ...)".
std::string DescribeValues(FieldType type);

// What a command says of a block whose object is shorter than 512 bytes.
std::string ShortBlockMessage(const Block& block);

// One line per field: offset, type, name and value.
std::string DumpTable(const ProviderData& data);

// The morvane-companion command line (arguments without the program name).
// `terminal`: `out` is a terminal that takes ANSI sequences.
int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool terminal = false);

}  // namespace morvane::companion
