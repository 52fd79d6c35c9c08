/*
 * Opens the shared block through the platform layer and translates between its raw bytes and
 * named, typed fields. A Block copies the whole object out into a ProviderData and copies byte
 * ranges back in; the field functions work on a ProviderData the caller supplies and find each
 * value by the offset and type listed in BuildFields. Text travels from FIELD=VALUE through
 * Assign, FindField and WriteField into such a copy, and the caller then hands the bytes to
 * Block::Write. The other way, Block::Read fills a copy that ReadField or DumpTable turns into
 * text.
 */
#include "tools/companion/companion.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "provider/memory_map.h"
#include "tools/cli/arguments.h"

namespace morvane::companion {

// Returns only with the object open and throws otherwise, so the other methods never test for an
// unopened block. The access mode decides only which platform call is made; the size asked for is
// the same.
Block::Block(const std::string& blockName, Access access) : name(blockName) {
    using platform::SharedMemoryResult;
    const SharedMemoryResult result = access == Access::AttachOnly
                                          ? platform::AttachSharedMemory(name.c_str(), kProviderBlockSize, memory)
                                          : platform::OpenSharedMemory(name.c_str(), kProviderBlockSize, memory);
    if (result == SharedMemoryResult::Ok) {
        return;
    }
    // Three results get a second sentence that tells the user what to look at; for the other
    // failures the text of MemoryMapFailure stands alone.
    std::string message = "'" + name + "': " + MemoryMapFailure(result);
    if (result == SharedMemoryResult::Missing) {
        message += " Is the companion application running?";
    } else if (result == SharedMemoryResult::NotOwner) {
        message += " It belongs to another user; the driver refuses it too.";
    } else if (result == SharedMemoryResult::OpenToOthers) {
        message += " Group or others may write it; the driver refuses it too.";
    }
    throw std::runtime_error(message);
}

Block::~Block() { platform::CloseSharedMemory(memory); }

bool Block::Read(ProviderData& out) const { return platform::ReadSharedMemory(memory, &out, sizeof out); }

bool Block::Write(const ProviderData& from, std::size_t offset, std::size_t size) const {
    // Compared by subtraction so that offset + size cannot wrap around. The first test ensures the
    // subtraction in the second does not go below zero: with 512 bytes, offset 508 and size 8 are
    // refused because 8 is more than the 4 left.
    if (offset > sizeof from || size > sizeof from - offset) {
        return false;
    }
    return platform::WriteSharedMemory(memory, offset, reinterpret_cast<const unsigned char*>(&from) + offset, size);
}

// Goes through Write rather than a memset on the view, so an object that has been shortened gives
// false instead of a fault on a missing page.
bool Block::Clear() const {
    const ProviderData zero{};
    return Write(zero, 0, sizeof zero);
}

bool Block::FollowName(std::chrono::milliseconds interval) {
    const auto now = std::chrono::steady_clock::now();
    if (now < nextNameCheck) {
        return false;
    }
    // Set before the checks below, so a failed or needless check also waits a full interval. The
    // member starts at the clock's epoch, which makes the first call due.
    nextNameCheck = now + interval;
    const uint64_t named = platform::SharedMemoryNameIdentity(name.c_str());
    // An identity of 0 is taken as nothing to follow, and an equal one means the name still refers
    // to the object held. Either way the current mapping stays.
    if (named == 0 || named == platform::SharedMemoryIdentity(memory)) {
        return false;
    }
    // ReplaceSharedMemory grows a short object, as the driver wants; a tool
    // waits until the companion has made its new object whole.
    const platform::SharedMemoryProbe probe = platform::ProbeSharedMemory(name.c_str(), nullptr, 0);
    // The order matters: ReplaceSharedMemory is reached only after the probe succeeded and
    // reported a full-sized object. A half-made one is left for a later call, while the old object
    // stays in use.
    return probe.result == platform::SharedMemoryResult::Ok &&
           probe.size >= static_cast<uint64_t>(kProviderBlockSize) &&
           platform::ReplaceSharedMemory(name.c_str(), memory) == platform::SharedMemoryResult::Ok;
}

bool Block::Unlink(const std::string& blockName) { return platform::RemoveSharedMemory(blockName.c_str()); }

namespace {

// Appends the fields of one tracking record that starts `base` bytes into the block. The offset of
// `head` is added for the headset too, so its record must hold the HmdTrackingData at the same
// distance from its start as a ControllerTrackingData does.
void AddRecord(std::vector<Field>& fields, const std::string& prefix, std::size_t base, bool controller) {
    const std::size_t head = base + offsetof(ControllerTrackingData, head);
    const std::size_t rotation = head + offsetof(HmdTrackingData, rotation);
    const std::size_t euler = head + offsetof(HmdTrackingData, euler);
    const std::size_t position = head + offsetof(HmdTrackingData, position);
    fields.push_back({prefix + "mode", head + offsetof(HmdTrackingData, mode), FieldType::U32});
    // Quaternion and Euler members alternate because rotation.x and yaw share an offset, as do
    // rotation.y and pitch, and rotation.z and roll. Grouping them by kind would break the offset
    // order that Fields() promises.
    fields.push_back({prefix + "rotation.w", rotation + offsetof(vr::HmdQuaternion_t, w), FieldType::F64});
    fields.push_back({prefix + "rotation.x", rotation + offsetof(vr::HmdQuaternion_t, x), FieldType::F64});
    fields.push_back({prefix + "yaw", euler + offsetof(EulerAngles, yaw), FieldType::F64});
    fields.push_back({prefix + "rotation.y", rotation + offsetof(vr::HmdQuaternion_t, y), FieldType::F64});
    fields.push_back({prefix + "pitch", euler + offsetof(EulerAngles, pitch), FieldType::F64});
    fields.push_back({prefix + "rotation.z", rotation + offsetof(vr::HmdQuaternion_t, z), FieldType::F64});
    fields.push_back({prefix + "roll", euler + offsetof(EulerAngles, roll), FieldType::F64});
    const char* axisNames[] = {"x", "y", "z"};
    // The position is three doubles in a row, so position.z lies 16 bytes after position.x.
    for (std::size_t i = 0; i < 3; ++i) {
        fields.push_back({prefix + "position." + axisNames[i], position + i * sizeof(double), FieldType::F64});
    }
    // The headset record ends here; buttons, axes and haptics exist only in a controller's record.
    if (!controller) {
        return;
    }
    fields.push_back({prefix + "buttons", base + offsetof(ControllerTrackingData, buttons), FieldType::U64});
    for (std::size_t i = 0; i < 3; ++i) {
        fields.push_back({prefix + "axes." + std::to_string(i),
                          base + offsetof(ControllerTrackingData, axes) + i * sizeof(float), FieldType::F32});
    }
    fields.push_back(
        {prefix + "hapticAmplitude", base + offsetof(ControllerTrackingData, hapticAmplitude), FieldType::F32});
}

// Nothing sorts the list, so the entries must be written in the order of the members in
// ProviderData.
std::vector<Field> BuildFields() {
// Takes the name and the offset from the same token, so the text a user types cannot drift from
// the member it stands for.
#define MORVANE_FIELD(member, type) {#member, offsetof(ProviderData, member), FieldType::type}
    std::vector<Field> fields = {
        MORVANE_FIELD(statusFlags, U32),
        MORVANE_FIELD(deviceFlags, U32),
        MORVANE_FIELD(monitorHash, U32),
        MORVANE_FIELD(secondsFromVsyncToPhotons, F32),
        MORVANE_FIELD(ipd, F32),
        MORVANE_FIELD(projectionX, F32),
        MORVANE_FIELD(projectionY, F32),
        MORVANE_FIELD(distortionScale, F32),
        MORVANE_FIELD(distortionZoom, F32),
        MORVANE_FIELD(distortionK0, F32),
        MORVANE_FIELD(distortionK1, F32),
        MORVANE_FIELD(distortionK2, F32),
        MORVANE_FIELD(distortionK3, F32),
        MORVANE_FIELD(lensCenterOffsetX, F32),
        MORVANE_FIELD(lensCenterOffsetY, F32),
        MORVANE_FIELD(chromaRed0, F32),
        MORVANE_FIELD(chromaRed1, F32),
        MORVANE_FIELD(chromaBlue0, F32),
        MORVANE_FIELD(chromaBlue1, F32),
        MORVANE_FIELD(distortionAspect, F32),
        MORVANE_FIELD(stretchVertical, U8),
        MORVANE_FIELD(rotationSmoothing, F32),
    };
#undef MORVANE_FIELD
    AddRecord(fields, "hmd.", offsetof(ProviderData, hmd), false);
    AddRecord(fields, "left.", offsetof(ProviderData, left), true);
    AddRecord(fields, "right.", offsetof(ProviderData, right), true);
    return fields;
}

// The block may be written by another process at any time: copy bytes, never
// form references into it.
template <typename T>
T Load(const ProviderData& data, std::size_t offset) {
    // T must be as wide as the field's type. The memcpy also spares the offset from having to be
    // aligned for T.
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&data) + offset, sizeof value);
    return value;
}

// The type of `value` decides how many bytes are written, so callers cast first. Passing the
// uint64_t from ParseUnsigned straight in for a u8 field would overwrite the seven bytes after it.
template <typename T>
void Store(ProviderData& data, std::size_t offset, T value) {
    std::memcpy(reinterpret_cast<unsigned char*>(&data) + offset, &value, sizeof value);
}

bool ParseUnsigned(const std::string& text, uint64_t limit, uint64_t& value) {
    // strtoull would skip leading spaces and accept a sign, turning "-1" into the largest value,
    // so those forms are refused beforehand.
    if (text.empty() || text[0] == '-' || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
    // A character left at `end` means trailing text, as in "12abc", or no digits at all. `value`
    // is not touched on failure.
    if (errno != 0 || *end != '\0' || parsed > limit) {
        return false;
    }
    value = parsed;
    return true;
}

bool ParseDouble(const std::string& text, double& value) {
    // Empty text has to be caught here: strtod would leave `end` on the terminator, which the test
    // below reads as success.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0';
}

}  // namespace

const char* TypeName(FieldType type) {
    switch (type) {
        case FieldType::U8:
            return "u8";
        case FieldType::U32:
            return "u32";
        case FieldType::U64:
            return "u64";
        case FieldType::F32:
            return "f32";
        case FieldType::F64:
            return "f64";
    }
    return "?";
}

// These sizes must match the types that Load and Store are called with, because the set command
// writes exactly this many bytes of a staged field to the block.
std::size_t FieldSize(FieldType type) {
    switch (type) {
        case FieldType::U8:
            return 1;
        case FieldType::U32:
        case FieldType::F32:
            return 4;
        case FieldType::U64:
        case FieldType::F64:
            return 8;
    }
    return 0;
}

std::string ShortBlockMessage(const Block& block) {
    return "'" + block.Name() + "' is shorter than " + std::to_string(kProviderBlockSize) +
           " bytes (its companion shortened or is re-creating it)";
}

// Built on the first call and constant from then on, so pointers into the list, such as those from
// FindField, stay valid while the program runs.
const std::vector<Field>& Fields() {
    static const std::vector<Field> fields = BuildFields();
    return fields;
}

// Matches the exact name, case included. The result points into the shared list and is not the
// caller's to free.
const Field* FindField(const std::string& name) {
    for (const Field& field : Fields()) {
        if (field.name == name) {
            return &field;
        }
    }
    return nullptr;
}

std::string ReadField(const ProviderData& data, const Field& field) {
    // The longest text is a u64 in both forms, 20 digits plus 21 characters for the hexadecimal
    // part, which fits with room to spare.
    char text[64];
    switch (field.type) {
        case FieldType::U8:
            std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(Load<uint8_t>(data, field.offset)));
            break;
        case FieldType::U32: {
            // Shown in both bases, so 5 prints as "5 (0x00000005)". That form is for reading:
            // WriteField would refuse it because of the text after the number.
            const uint32_t value = Load<uint32_t>(data, field.offset);
            std::snprintf(text, sizeof text, "%" PRIu32 " (0x%08" PRIX32 ")", value, value);
            break;
        }
        case FieldType::U64: {
            const uint64_t value = Load<uint64_t>(data, field.offset);
            std::snprintf(text, sizeof text, "%" PRIu64 " (0x%016" PRIX64 ")", value, value);
            break;
        }
        case FieldType::F32:
            // Nine significant digits are enough to get the same float back, and seventeen do the
            // same for the double below.
            std::snprintf(text, sizeof text, "%.9g", static_cast<double>(Load<float>(data, field.offset)));
            break;
        case FieldType::F64:
            std::snprintf(text, sizeof text, "%.17g", Load<double>(data, field.offset));
            break;
    }
    return text;
}

bool WriteField(ProviderData& data, const Field& field, const std::string& value) {
    uint64_t integer = 0;
    double real = 0.0;
    switch (field.type) {
        case FieldType::U8:
            // The limit makes the narrowing cast below lossless: 256 is refused instead of
            // becoming 0.
            if (!ParseUnsigned(value, std::numeric_limits<uint8_t>::max(), integer)) {
                return false;
            }
            Store(data, field.offset, static_cast<uint8_t>(integer));
            return true;
        case FieldType::U32:
            if (!ParseUnsigned(value, std::numeric_limits<uint32_t>::max(), integer)) {
                return false;
            }
            Store(data, field.offset, static_cast<uint32_t>(integer));
            return true;
        case FieldType::U64:
            if (!ParseUnsigned(value, std::numeric_limits<uint64_t>::max(), integer)) {
                return false;
            }
            Store(data, field.offset, integer);
            return true;
        // Infinity and NaN pass over the range test, since float has both. 1e39 is a finite double
        // above float's largest value and is refused.
        case FieldType::F32:
            // A finite double beyond float's range has no float value.
            if (!ParseDouble(value, real) ||
                (std::isfinite(real) && std::fabs(real) > static_cast<double>(std::numeric_limits<float>::max()))) {
                return false;
            }
            Store(data, field.offset, static_cast<float>(real));
            return true;
        case FieldType::F64:
            if (!ParseDouble(value, real)) {
                return false;
            }
            Store(data, field.offset, real);
            return true;
    }
    return false;
}

bool Assign(ProviderData& data, const std::string& assignment, std::string& error) {
    // Splits at the first '='. With nothing after it, as in "ipd=", the value is empty and
    // WriteField refuses it.
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos) {
        error = "expected FIELD=VALUE, got '" + assignment + "'";
        return false;
    }
    const std::string name = assignment.substr(0, equals);
    const Field* field = FindField(name);
    if (field == nullptr) {
        error = NoFieldMessage(name);
        return false;
    }
    if (!WriteField(data, *field, assignment.substr(equals + 1))) {
        error = name + " takes " + DescribeValues(field->type) + ", got '" + assignment.substr(equals + 1) + "'";
        return false;
    }
    return true;
}

// Offers the whole list as candidates, so a slip in a nested name such as "hmd.yaw" can get a
// suggestion too.
std::string NoFieldMessage(const std::string& name) {
    std::vector<std::string> names;
    for (const Field& field : Fields()) {
        names.push_back(field.name);
    }
    return cli::UnknownWord("field", name, "", names, "morvane-companion fields lists them");
}

// Worded to follow "takes" in Assign's message. The ranges repeat the limits in WriteField, so the
// two must change together.
std::string DescribeValues(FieldType type) {
    switch (type) {
        case FieldType::U8:
            return "a u8 (a whole number from 0 to 255)";
        case FieldType::U32:
            return "a u32 (a whole number from 0 to 4294967295, decimal or 0x-hexadecimal)";
        case FieldType::U64:
            return "a u64 (a whole number from 0 to 18446744073709551615, decimal or 0x-hexadecimal)";
        case FieldType::F32:
            return "an f32 (a number up to 3.40282e+38 either way)";
        case FieldType::F64:
            return "an f64 (a number)";
    }
    return "?";
}

std::string DumpTable(const ProviderData& data) {
    std::string table = "offset  type  field                      value\n";
    // snprintf cuts a longer line and would lose its newline, so the buffer leaves room beyond the
    // widest row.
    char line[160];
    for (const Field& field : Fields()) {
        // The widths line up with the heading above. The field column is 25 wide, exactly the
        // length of secondsFromVsyncToPhotons.
        std::snprintf(line, sizeof line, "%6zu  %-4s  %-25s  %s\n", field.offset, TypeName(field.type),
                      field.name.c_str(), ReadField(data, field).c_str());
        table += line;
    }
    return table;
}

}  // namespace morvane::companion
