// The morvane_provider library: the companion's side of the block, with C
// linkage. It uses the driver's own shared-memory code, so it creates and
// refuses exactly what the driver does.
//
// No C++ library beyond headers is used (no exceptions, no allocation through
// operator new), so C programs link the static library with a C linker.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "display/monitor_hash.h"
#include "morvane/provider.h"
#include "platform/shared_memory.h"
#include "platform/upper_case.h"

// The handle behind the C API. morvane_open builds it in malloc storage and morvane_close gives it
// back with free, so no destructor runs on either path: a member added here that owns something
// must be released by hand in morvane_close. The setters and the haptic getter reach the mapped
// block through memory.view.
struct MorvaneBlock {
    morvane::platform::SharedMemory memory;
};

namespace {

using morvane::platform::SharedMemoryResult;

// Every store to the block goes through a volatile view, so the compiler
// keeps each field one store of its width, in program order.
volatile ProviderData* View(MorvaneBlock* block) { return static_cast<volatile ProviderData*>(block->memory.view); }

// The pose inside a controller's record, for the Write helpers shared with the headset. Any value
// other than MORVANE_LEFT selects the right hand, so callers check ValidHand first.
volatile HmdTrackingData* Head(MorvaneBlock* block, MorvaneHand hand) {
    volatile ProviderData* data = View(block);
    return hand == MORVANE_LEFT ? &data->left.head : &data->right.head;
}

// The whole record of one hand, for buttons, axes and vibration. It has the same precondition as
// Head: a hand that passed ValidHand.
volatile ControllerTrackingData* Record(MorvaneBlock* block, MorvaneHand hand) {
    volatile ProviderData* data = View(block);
    return hand == MORVANE_LEFT ? &data->left : &data->right;
}

// The driver reads with plain loads on other cores: order the stages for
// the processor too, not only for the compiler.
#if defined(__SANITIZE_THREAD__) && defined(__GNUC__) && !defined(__clang__)
// ThreadSanitizer models no fence (GCC warns so); the reader is another
// process, which it cannot see anyway.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
// A release fence: stores made before it cannot be seen after the ones that follow it. WriteEuler
// and WriteQuaternion place it between the mode and the values.
void Fence() { std::atomic_thread_fence(std::memory_order_release); }
#if defined(__SANITIZE_THREAD__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// An enum argument coming from C can hold any integer. Without this test an unknown hand would
// silently write to the right controller, because Head and Record treat everything but
// MORVANE_LEFT as right.
bool ValidHand(MorvaneHand hand) { return hand == MORVANE_LEFT || hand == MORVANE_RIGHT; }

// Refuses NaN and both infinities. Float arguments widen to double without changing in this
// respect, so the float setters use it too.
bool Finite(double value) { return std::isfinite(value); }

bool Finite3(double a, double b, double c) { return Finite(a) && Finite(b) && Finite(c); }

// Unit length is not required: (2, 0, 0, 0) sums to 4 and passes, and is stored as given. Four
// zeros sum to 0 and are refused, since they describe no rotation and cannot be normalised.
bool ValidQuaternion(double w, double x, double y, double z) {
    return Finite3(w, x, y) && Finite(z) && (w * w + x * x + y * y + z * z) > 0.0;
}

// Euler: the mode goes first. A read before the angles land sees the old
// quaternion's x, y, z as degrees, a harmless near-identity orientation that
// the next read corrects; the other order would feed degrees to the driver's
// quaternion smoother, whose state carries the damage into later poses.
void WriteEuler(volatile HmdTrackingData* head, const MorvaneEulerAngles& angles) {
    head->mode = MORVANE_MODE_EULER;
    Fence();
    head->euler.yaw = angles.yaw;
    head->euler.pitch = angles.pitch;
    head->euler.roll = angles.roll;
}

// Quaternion: the values go first, the mode last, for the same reason.
void WriteQuaternion(volatile HmdTrackingData* head, const MorvaneQuaternion& q) {
    head->rotation.w = q.w;
    head->rotation.x = q.x;
    head->rotation.y = q.y;
    head->rotation.z = q.z;
    // Keeps the four values ahead of the mode for a reader on another core. Without it the reader
    // could find quaternion mode set while the slots still hold angles.
    Fence();
    head->mode = MORVANE_MODE_QUATERNION;
}

// Needs no fence, because a position means the same in either orientation mode. The parameter is a
// reference to exactly three doubles, so an array of another length does not compile.
void WritePosition(volatile HmdTrackingData* head, const double (&xyz)[3]) {
    head->position[0] = xyz[0];
    head->position[1] = xyz[1];
    head->position[2] = xyz[2];
}

// There is no default case, so a compiler that checks enum switches can point out a new platform
// result. Whatever leaves the switch is reported as the general open failure.
MorvaneResult FromPlatform(SharedMemoryResult result) {
    switch (result) {
        case SharedMemoryResult::Ok:
            return MORVANE_OK;
        case SharedMemoryResult::NameInUse:
            return MORVANE_ERROR_NAME_IN_USE;
        case SharedMemoryResult::NotOwner:
            return MORVANE_ERROR_NOT_OWNER;
        case SharedMemoryResult::OpenToOthers:
            return MORVANE_ERROR_OPEN_TO_OTHERS;
        case SharedMemoryResult::ViewFailed:
            return MORVANE_ERROR_VIEW_FAILED;
        case SharedMemoryResult::Failed:
        case SharedMemoryResult::Missing:  // only attaching gives it; the kit creates
            break;
    }
    return MORVANE_ERROR_OPEN_FAILED;
}

}  // namespace

extern "C" {

// The caller's pointer is cleared before the name is looked at, so every failure past the first
// check leaves it null. The setters and morvane_close answer such a null block with
// MORVANE_ERROR_NOT_OPEN instead of touching memory.
MorvaneResult morvane_open(const char* name, MorvaneBlock** block) {
    if (block == nullptr) {
        return MORVANE_ERROR_INVALID_ARGUMENT;
    }
    *block = nullptr;
    if (name == nullptr) {
        return MORVANE_ERROR_INVALID_ARGUMENT;
    }
    void* storage = std::malloc(sizeof(MorvaneBlock));
    if (storage == nullptr) {
        return MORVANE_ERROR_OUT_OF_MEMORY;
    }
    // malloc gives raw bytes; placement new starts the object's lifetime in them, so
    // OpenSharedMemory fills a constructed SharedMemory.
    MorvaneBlock* opened = new (storage) MorvaneBlock();
    const MorvaneResult result =
        FromPlatform(morvane::platform::OpenSharedMemory(name, MORVANE_BLOCK_SIZE, opened->memory));
    if (result != MORVANE_OK) {
        std::free(storage);
        return result;
    }
    *block = opened;
    return MORVANE_OK;
}

// Takes the address of the caller's pointer so that it can null it: a second close through the
// same variable returns MORVANE_ERROR_NOT_OPEN rather than freeing twice. Other copies of the
// pointer are not cleared and must not be used afterwards.
MorvaneResult morvane_close(MorvaneBlock** block) {
    if (block == nullptr) {
        return MORVANE_ERROR_INVALID_ARGUMENT;
    }
    if (*block == nullptr) {
        return MORVANE_ERROR_NOT_OPEN;
    }
    // The SharedMemory object lives inside the handle, so it has to be closed before the handle is
    // freed.
    morvane::platform::CloseSharedMemory((*block)->memory);
    std::free(*block);
    *block = nullptr;
    return MORVANE_OK;
}

// Returns string literals, which the caller must not free and which stay valid for the whole run.
// A number outside the enum falls through to the last return.
const char* morvane_result_message(MorvaneResult result) {
    switch (result) {
        case MORVANE_OK:
            return "success";
        case MORVANE_ERROR_INVALID_ARGUMENT:
            return "invalid argument: a null pointer, an unknown hand, or a value out of range or not a number";
        case MORVANE_ERROR_NOT_OPEN:
            return "the block is not open";
        case MORVANE_ERROR_NAME_IN_USE:
            return "the name is held by something that is not a shared-memory object; the driver refuses it too "
                   "(\"Create memory map failed, the name specified is already in use.\")";
        case MORVANE_ERROR_NOT_OWNER:
            return "the shared-memory object belongs to another user; the driver refuses it too "
                   "(\"Create memory map failed.\"): remove it, or run as its owner";
        case MORVANE_ERROR_OPEN_TO_OTHERS:
            return "group or others may write the shared-memory object; the driver refuses it too "
                   "(\"Create memory map failed.\"): make it mode 0600 or remove it";
        case MORVANE_ERROR_OPEN_FAILED:
            return "the shared-memory object could not be created or opened";
        case MORVANE_ERROR_VIEW_FAILED:
            return "the shared-memory object exists but cannot be mapped with 512 bytes; the driver refuses it too "
                   "(\"Create memory map failed. Unable to view mapped memory.\")";
        case MORVANE_ERROR_OUT_OF_MEMORY:
            return "out of memory";
    }
    return "unknown result";
}

// Returns either the caller's buffer or a literal, so use the returned pointer rather than the
// buffer, as the companion does inside its fprintf.
const char* morvane_open_message(MorvaneResult result, const char* name, char* buffer, size_t size) {
    const char* message = morvane_result_message(result);
    // Only results that concern the object itself get its location appended. A bad argument, a
    // closed block or exhausted memory has no object to point to.
    const bool names = result == MORVANE_ERROR_NAME_IN_USE || result == MORVANE_ERROR_NOT_OWNER ||
                       result == MORVANE_ERROR_OPEN_TO_OTHERS || result == MORVANE_ERROR_OPEN_FAILED ||
                       result == MORVANE_ERROR_VIEW_FAILED;
    if (buffer == nullptr || size == 0) {
        return message;
    }
    char location[512] = "";
    if (names && name != nullptr) {
        morvane::platform::SharedMemoryLocation(name, location, sizeof location);
    }
    // The separator is printed only when a location was found. snprintf cuts the text to size - 1
    // characters and still terminates it, so a small buffer loses the end of the path first.
    std::snprintf(buffer, size, "%s%s%s", message, location[0] != '\0' ? ": " : "", location);
    return buffer;
}

// Direct access, without the checks, the volatile view or the fences of the setters. Code that
// writes an orientation through it has to keep the mode and value order itself, and the pointer
// ends with morvane_close.
ProviderData* morvane_data(MorvaneBlock* block) {
    return block == nullptr ? nullptr : static_cast<ProviderData*>(block->memory.view);
}

// Replaces the whole mask. Passing only the left controller after both were set drops the right
// one, so combine the flags in one call.
MorvaneResult morvane_set_devices(MorvaneBlock* block, uint32_t deviceFlags) {
    if (block == nullptr) {
        return MORVANE_ERROR_NOT_OPEN;
    }
    View(block)->deviceFlags = deviceFlags;
    return MORVANE_OK;
}

// The hash is the one morvane_monitor_hash returns, and the delay is in seconds: 0.011 is 11 ms.
// The delay is checked before either store, so a refused call changes neither field.
MorvaneResult morvane_set_display(MorvaneBlock* block, uint32_t monitorHash, float secondsFromVsyncToPhotons) {
    if (block == nullptr) {
        return MORVANE_ERROR_NOT_OPEN;
    }
    if (!Finite(secondsFromVsyncToPhotons) || secondsFromVsyncToPhotons < 0.0f) {
        return MORVANE_ERROR_INVALID_ARGUMENT;
    }
    View(block)->monitorHash = monitorHash;
    View(block)->secondsFromVsyncToPhotons = secondsFromVsyncToPhotons;
    return MORVANE_OK;
}

// The distance is in metres, so 64 mm is 0.064. Zero is accepted, and there is no upper limit to
// catch a value given in millimetres.
MorvaneResult morvane_set_ipd(MorvaneBlock* block, float metres) {
    if (block == nullptr) {
        return MORVANE_ERROR_NOT_OPEN;
    }
    if (!Finite(metres) || metres < 0.0f) {
        return MORVANE_ERROR_INVALID_ARGUMENT;
    }
    View(block)->ipd = metres;
    return MORVANE_OK;
}

// Everything is checked before the first store, so a refused lens leaves the previous one whole in
// the block.
MorvaneResult morvane_set_lens(MorvaneBlock* block, const MorvaneLens* lens) {
    if (block == nullptr) {
        return MORVANE_ERROR_NOT_OPEN;
    }
    if (lens == nullptr) {
        return MORVANE_ERROR_INVALID_ARGUMENT;
    }
    // Gathered only so that one loop can check them. A new float in MorvaneLens needs an entry
    // here as well as a store below.
    const float values[] = {
        lens->projectionX,  lens->projectionY,  lens->distortionScale, lens->distortionZoom,    lens->distortionK0,
        lens->distortionK1, lens->distortionK2, lens->distortionK3,    lens->lensCenterOffsetX, lens->lensCenterOffsetY,
        lens->chromaRed0,   lens->chromaRed1,   lens->chromaBlue0,     lens->chromaBlue1,       lens->distortionAspect};
    for (const float value : values) {
        if (!Finite(value)) {
            return MORVANE_ERROR_INVALID_ARGUMENT;
        }
    }
    // The driver divides by the aspect.
    if (!(lens->distortionAspect > 0.0f)) {
        return MORVANE_ERROR_INVALID_ARGUMENT;
    }
    volatile ProviderData* data = View(block);
    data->projectionX = lens->projectionX;
    data->projectionY = lens->projectionY;
    data->distortionScale = lens->distortionScale;
    data->distortionZoom = lens->distortionZoom;
    data->distortionK0 = lens->distortionK0;
    data->distortionK1 = lens->distortionK1;
    data->distortionK2 = lens->distortionK2;
    data->distortionK3 = lens->distortionK3;
    data->lensCenterOffsetX = lens->lensCenterOffsetX;
    data->lensCenterOffsetY = lens->lensCenterOffsetY;
    data->chromaRed0 = lens->chromaRed0;
    data->chromaRed1 = lens->chromaRed1;
    data->chromaBlue0 = lens->chromaBlue0;
    data->chromaBlue1 = lens->chromaBlue1;
    data->distortionAspect = lens->distortionAspect;
    // The one stored field that is not in values, so it is copied as given.
    data->stretchVertical = lens->stretchVertical;
    return MORVANE_OK;
}

// The range test is written as a negation because every comparison with NaN is false: NaN fails it
// and is refused without a call to Finite.
MorvaneResult morvane_set_rotation_smoothing(MorvaneBlock* block, float factor) {
    if (block == nullptr) {
        return MORVANE_ERROR_NOT_OPEN;
    }
    // 0 would freeze the orientation for good; above 1 overshoots.
    if (!(factor > 0.0f && factor <= 1.0f)) {
        return MORVANE_ERROR_INVALID_ARGUMENT;
    }
    View(block)->rotationSmoothing = factor;
    return MORVANE_OK;
}

// Angles are in degrees and only have to be finite; 370 is stored as 370, not wrapped. The call
// also switches the headset to Euler mode, whatever was set before.
MorvaneResult morvane_set_hmd_euler(MorvaneBlock* block, double yaw, double pitch, double roll) {
    if (block == nullptr) {
        return MORVANE_ERROR_NOT_OPEN;
    }
    if (!Finite3(yaw, pitch, roll)) {
        return MORVANE_ERROR_INVALID_ARGUMENT;
    }
    // The leading 0.0 only fills the struct's first member; WriteEuler does not store it.
    WriteEuler(&View(block)->hmd, {0.0, yaw, pitch, roll});
    return MORVANE_OK;
}

// The order is w first. The call switches the headset to quaternion mode, and a later
// morvane_set_hmd_euler switches it back.
MorvaneResult morvane_set_hmd_quaternion(MorvaneBlock* block, double w, double x, double y, double z) {
    if (block == nullptr) {
        return MORVANE_ERROR_NOT_OPEN;
    }
    if (!ValidQuaternion(w, x, y, z)) {
        return MORVANE_ERROR_INVALID_ARGUMENT;
    }
    WriteQuaternion(&View(block)->hmd, {w, x, y, z});
    return MORVANE_OK;
}

// Leaves the orientation and its mode alone, so it can come before or after either rotation call.
MorvaneResult morvane_set_hmd_position(MorvaneBlock* block, double x, double y, double z) {
    if (block == nullptr) {
        return MORVANE_ERROR_NOT_OPEN;
    }
    if (!Finite3(x, y, z)) {
        return MORVANE_ERROR_INVALID_ARGUMENT;
    }
    WritePosition(&View(block)->hmd, {x, y, z});
    return MORVANE_OK;
}

// The block is tested before the hand, so a null block with an unknown hand reports
// MORVANE_ERROR_NOT_OPEN. The controller setters below keep the same order.
MorvaneResult morvane_set_controller_euler(MorvaneBlock* block, MorvaneHand hand, double yaw, double pitch,
                                           double roll) {
    if (block == nullptr) {
        return MORVANE_ERROR_NOT_OPEN;
    }
    if (!ValidHand(hand) || !Finite3(yaw, pitch, roll)) {
        return MORVANE_ERROR_INVALID_ARGUMENT;
    }
    WriteEuler(Head(block, hand), {0.0, yaw, pitch, roll});
    return MORVANE_OK;
}

MorvaneResult morvane_set_controller_quaternion(MorvaneBlock* block, MorvaneHand hand, double w, double x, double y,
                                                double z) {
    if (block == nullptr) {
        return MORVANE_ERROR_NOT_OPEN;
    }
    if (!ValidHand(hand) || !ValidQuaternion(w, x, y, z)) {
        return MORVANE_ERROR_INVALID_ARGUMENT;
    }
    // Head is reached only after ValidHand. Each hand has its own mode, so one may use a
    // quaternion while the other uses Euler angles.
    WriteQuaternion(Head(block, hand), {w, x, y, z});
    return MORVANE_OK;
}

MorvaneResult morvane_set_controller_position(MorvaneBlock* block, MorvaneHand hand, double x, double y, double z) {
    if (block == nullptr) {
        return MORVANE_ERROR_NOT_OPEN;
    }
    if (!ValidHand(hand) || !Finite3(x, y, z)) {
        return MORVANE_ERROR_INVALID_ARGUMENT;
    }
    WritePosition(Head(block, hand), {x, y, z});
    return MORVANE_OK;
}

// Stores the full state, not a change: buttons missing from the mask are released, and 0 releases
// all. In the companion, step 25 gives 25 / 20 = 1, so the second entry of kButtons is held and
// the first was let go by the same kind of store at step 20.
MorvaneResult morvane_set_buttons(MorvaneBlock* block, MorvaneHand hand, uint64_t buttons) {
    if (block == nullptr) {
        return MORVANE_ERROR_NOT_OPEN;
    }
    if (!ValidHand(hand)) {
        return MORVANE_ERROR_INVALID_ARGUMENT;
    }
    Record(block, hand)->buttons = buttons;
    return MORVANE_OK;
}

// Values only have to be finite; they are not clamped, so keeping them in the range the driver
// expects is up to the caller.
MorvaneResult morvane_set_axes(MorvaneBlock* block, MorvaneHand hand, float trackpadX, float trackpadY, float trigger) {
    if (block == nullptr) {
        return MORVANE_ERROR_NOT_OPEN;
    }
    if (!ValidHand(hand) || !Finite3(trackpadX, trackpadY, trigger)) {
        return MORVANE_ERROR_INVALID_ARGUMENT;
    }
    volatile ControllerTrackingData* record = Record(block, hand);
    record->axes[0] = trackpadX;
    record->axes[1] = trackpadY;
    record->axes[2] = trigger;
    return MORVANE_OK;
}

// The output is zeroed before the checks, so a caller that ignores the result reads no vibration
// instead of an uninitialised value. Reading does not reset the amplitude in the block, which is
// why the companion remembers the last one and prints only changes.
MorvaneResult morvane_get_haptic(MorvaneBlock* block, MorvaneHand hand, float* amplitude) {
    if (amplitude != nullptr) {
        *amplitude = 0.0f;
    }
    if (block == nullptr) {
        return MORVANE_ERROR_NOT_OPEN;
    }
    if (!ValidHand(hand) || amplitude == nullptr) {
        return MORVANE_ERROR_INVALID_ARGUMENT;
    }
    *amplitude = Record(block, hand)->hapticAmplitude;
    return MORVANE_OK;
}

// Sets one bit and keeps the other status flags. The block stays open, so morvane_close is still
// needed.
MorvaneResult morvane_request_quit(MorvaneBlock* block) {
    if (block == nullptr) {
        return MORVANE_ERROR_NOT_OPEN;
    }
    View(block)->statusFlags = View(block)->statusFlags | MORVANE_STATUS_EXIT_REQUESTED;
    return MORVANE_OK;
}

// The inverted mask clears only the exit request. The flag lives in shared memory and can outlast
// the program that set it, so a companion clears it when it starts.
MorvaneResult morvane_clear_quit(MorvaneBlock* block) {
    if (block == nullptr) {
        return MORVANE_ERROR_NOT_OPEN;
    }
    View(block)->statusFlags = View(block)->statusFlags & ~MORVANE_STATUS_EXIT_REQUESTED;
    return MORVANE_OK;
}

// Needs no open block. Since the name is upper-cased first, "hdmi-a-0" and "HDMI-A-0" give the
// same hash, and a null name hashes like an empty one.
uint32_t morvane_monitor_hash(const char* deviceName) {
    // The driver keeps at most 63 bytes of a name, upper-cases them and hashes.
    char name[64] = {};
    if (deviceName != nullptr) {
        // Copies at most 63 bytes into a zeroed buffer of 64, so the last byte stays 0 and strlen
        // below always ends. Names that differ only after byte 63 get the same hash.
        std::strncpy(name, deviceName, sizeof name - 1);
    }
    morvane::platform::UpperCaseName(name);
    return morvane::HashMonitorName(name, std::strlen(name));
}

}  // extern "C"
