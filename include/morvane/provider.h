/*
 * morvane/provider.h: the 512-byte block a companion tracking application
 * shares with the morvane driver, and the morvane_provider library that opens
 * it and writes it in the order the driver can read safely at any moment.
 *
 * The driver compiles against this very header, so the layout below is the
 * one it reads. C99 and later, C++98 and later. Little-endian; every field
 * sits at a multiple of its width; the reserved ranges keep the offsets
 * behind them fixed and are never read by the driver.
 */
#ifndef MORVANE_PROVIDER_H
#define MORVANE_PROVIDER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* C11 and C++ have nameless unions; GCC, Clang and MSVC accept them in C99
 * as an extension, which __extension__ keeps quiet under -pedantic. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#define MORVANE_NAMELESS_UNION union
#elif defined(__GNUC__)
#define MORVANE_NAMELESS_UNION __extension__ union
#else
#define MORVANE_NAMELESS_UNION union
#endif

/* ------------------------------------------------------------------------ */
/* The block                                                                */
/* ------------------------------------------------------------------------ */

#define MORVANE_BLOCK_NAME "Local\\Velyra" /* /dev/shm/Velyra on Linux */
#define MORVANE_BLOCK_SIZE 512

/* HmdTrackingData.mode: 0 Euler angles, bit 0 set quaternion, any other
 * value no orientation (the pose keeps an all-zero rotation). */
#define MORVANE_MODE_EULER 0u
#define MORVANE_MODE_QUATERNION 1u

/* ProviderData.statusFlags */
#define MORVANE_STATUS_EXIT_REQUESTED (1u << 0)
/* ProviderData.deviceFlags, read once when SteamVR starts the driver */
#define MORVANE_DEVICE_LEFT_CONTROLLER (1u << 1)
#define MORVANE_DEVICE_RIGHT_CONTROLLER (1u << 2)

/* ControllerTrackingData.buttons. Not UINT64_C: C++98 has it only with
 * __STDC_CONSTANT_MACROS defined before <stdint.h>. */
#ifdef __cplusplus
#define MORVANE_BUTTON_BIT(bit) (static_cast<uint64_t>(1) << (bit))
#else
#define MORVANE_BUTTON_BIT(bit) ((uint64_t)1 << (bit))
#endif
#define MORVANE_BUTTON_SYSTEM MORVANE_BUTTON_BIT(0)
#define MORVANE_BUTTON_APPLICATION_MENU MORVANE_BUTTON_BIT(1)
#define MORVANE_BUTTON_GRIP MORVANE_BUTTON_BIT(2)
#define MORVANE_BUTTON_A MORVANE_BUTTON_BIT(7)
#define MORVANE_BUTTON_TRACKPAD_TOUCH MORVANE_BUTTON_BIT(15)

/* w, x, y, z; the layout of the runtime's own quaternion type. */
typedef struct MorvaneQuaternion {
    double w;
    double x;
    double y;
    double z;
} MorvaneQuaternion;

/* The Euler reading of a record's orientation bytes, degrees. The first
 * double is the quaternion's w and has no Euler meaning. */
typedef struct MorvaneEulerAngles {
    double unused;
    double yaw;   /* about the vertical axis; the driver negates it */
    double pitch; /* about X */
    double roll;  /* about Z */
} MorvaneEulerAngles;

/* The tracking head shared by every record (80 bytes). The quaternion and
 * the Euler angles share bytes: `mode` says which reading applies. */
typedef struct HmdTrackingData {
    uint32_t mode;
    uint8_t reserved0[20];
    MORVANE_NAMELESS_UNION {
        MorvaneQuaternion rotation;
        MorvaneEulerAngles euler;
    };
    double position[3]; /* x, y, z, metres */
} HmdTrackingData;

/* A hand controller's record (160 bytes). */
typedef struct ControllerTrackingData {
    HmdTrackingData head;
    uint8_t reserved1[16];
    uint64_t buttons; /* MORVANE_BUTTON_* bits */
    uint8_t reserved2[8];
    float axes[3]; /* trackpad x, trackpad y (-1 to 1), trigger (0 to 1) */
    uint8_t reserved3[28];
    float hapticAmplitude; /* written by the driver only: 0 when not vibrating */
    uint8_t reserved4[4];
} ControllerTrackingData;

typedef struct ProviderData {
    uint32_t statusFlags;            /* every frame */
    uint32_t deviceFlags;            /* once, at driver start */
    uint32_t monitorHash;            /* once, at driver start: morvane_monitor_hash() */
    float secondsFromVsyncToPhotons; /* once, at driver start */
    float ipd;                       /* metres, every frame */
    float projectionX;               /* each eye spans -(1 + projectionX) to 1 + projectionX, as tangents */
    float projectionY;               /* the same vertically */
    float distortionScale;
    float distortionZoom;
    float distortionK0; /* radial factor K0 + K1 r^2 + K2 r^4 + K3 r^6 */
    float distortionK1;
    float distortionK2;
    float distortionK3;
    float lensCenterOffsetX; /* left eye 0.5 + X, right eye 0.5 - X */
    float lensCenterOffsetY; /* both eyes 0.5 - Y */
    float chromaRed0;        /* red factor chromaRed0 + chromaRed1 r^2 */
    float chromaRed1;
    float chromaBlue0; /* blue factor chromaBlue0 + chromaBlue1 r^2 */
    float chromaBlue1;
    float distortionAspect; /* width to height of one eye's image */
    uint8_t stretchVertical;
    uint8_t reserved0[3];
    float rotationSmoothing; /* weight of the newest HMD quaternion sample, 1 = none */
    HmdTrackingData hmd;
    ControllerTrackingData left;
    ControllerTrackingData right;
    uint8_t reserved1[24];
} ProviderData;

/* ------------------------------------------------------------------------ */
/* Layout checks, at compile time in every language this header serves      */
/* ------------------------------------------------------------------------ */

#if defined(__cplusplus) && __cplusplus >= 201103L
#define MORVANE_LAYOUT_CHECK(name, condition) static_assert(condition, #name)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define MORVANE_LAYOUT_CHECK(name, condition) _Static_assert(condition, #name)
#else
/* C99 and C++98: an array of negative size stops the build all the same. */
#define MORVANE_LAYOUT_CHECK(name, condition) typedef char morvane_layout_##name[(condition) ? 1 : -1]
#endif

MORVANE_LAYOUT_CHECK(quaternion_is_32_bytes, sizeof(MorvaneQuaternion) == 32);
MORVANE_LAYOUT_CHECK(euler_is_32_bytes, sizeof(MorvaneEulerAngles) == 32);
MORVANE_LAYOUT_CHECK(hmd_record_is_80_bytes, sizeof(HmdTrackingData) == 80);
MORVANE_LAYOUT_CHECK(controller_record_is_160_bytes, sizeof(ControllerTrackingData) == 160);
MORVANE_LAYOUT_CHECK(block_is_512_bytes, sizeof(ProviderData) == MORVANE_BLOCK_SIZE);

MORVANE_LAYOUT_CHECK(mode_at_0, offsetof(HmdTrackingData, mode) == 0);
MORVANE_LAYOUT_CHECK(rotation_at_24, offsetof(HmdTrackingData, rotation) == 24);
MORVANE_LAYOUT_CHECK(euler_at_24, offsetof(HmdTrackingData, euler) == 24);
MORVANE_LAYOUT_CHECK(yaw_at_32, offsetof(HmdTrackingData, euler) + offsetof(MorvaneEulerAngles, yaw) == 32);
MORVANE_LAYOUT_CHECK(pitch_at_40, offsetof(HmdTrackingData, euler) + offsetof(MorvaneEulerAngles, pitch) == 40);
MORVANE_LAYOUT_CHECK(roll_at_48, offsetof(HmdTrackingData, euler) + offsetof(MorvaneEulerAngles, roll) == 48);
MORVANE_LAYOUT_CHECK(position_at_56, offsetof(HmdTrackingData, position) == 56);

MORVANE_LAYOUT_CHECK(head_at_0, offsetof(ControllerTrackingData, head) == 0);
MORVANE_LAYOUT_CHECK(buttons_at_96, offsetof(ControllerTrackingData, buttons) == 96);
MORVANE_LAYOUT_CHECK(axes_at_112, offsetof(ControllerTrackingData, axes) == 112);
MORVANE_LAYOUT_CHECK(haptic_at_152, offsetof(ControllerTrackingData, hapticAmplitude) == 152);

MORVANE_LAYOUT_CHECK(statusFlags_at_0, offsetof(ProviderData, statusFlags) == 0);
MORVANE_LAYOUT_CHECK(deviceFlags_at_4, offsetof(ProviderData, deviceFlags) == 4);
MORVANE_LAYOUT_CHECK(monitorHash_at_8, offsetof(ProviderData, monitorHash) == 8);
MORVANE_LAYOUT_CHECK(vsyncToPhotons_at_12, offsetof(ProviderData, secondsFromVsyncToPhotons) == 12);
MORVANE_LAYOUT_CHECK(ipd_at_16, offsetof(ProviderData, ipd) == 16);
MORVANE_LAYOUT_CHECK(projectionX_at_20, offsetof(ProviderData, projectionX) == 20);
MORVANE_LAYOUT_CHECK(projectionY_at_24, offsetof(ProviderData, projectionY) == 24);
MORVANE_LAYOUT_CHECK(distortionScale_at_28, offsetof(ProviderData, distortionScale) == 28);
MORVANE_LAYOUT_CHECK(distortionZoom_at_32, offsetof(ProviderData, distortionZoom) == 32);
MORVANE_LAYOUT_CHECK(distortionK0_at_36, offsetof(ProviderData, distortionK0) == 36);
MORVANE_LAYOUT_CHECK(distortionK1_at_40, offsetof(ProviderData, distortionK1) == 40);
MORVANE_LAYOUT_CHECK(distortionK2_at_44, offsetof(ProviderData, distortionK2) == 44);
MORVANE_LAYOUT_CHECK(distortionK3_at_48, offsetof(ProviderData, distortionK3) == 48);
MORVANE_LAYOUT_CHECK(lensCenterOffsetX_at_52, offsetof(ProviderData, lensCenterOffsetX) == 52);
MORVANE_LAYOUT_CHECK(lensCenterOffsetY_at_56, offsetof(ProviderData, lensCenterOffsetY) == 56);
MORVANE_LAYOUT_CHECK(chromaRed0_at_60, offsetof(ProviderData, chromaRed0) == 60);
MORVANE_LAYOUT_CHECK(chromaRed1_at_64, offsetof(ProviderData, chromaRed1) == 64);
MORVANE_LAYOUT_CHECK(chromaBlue0_at_68, offsetof(ProviderData, chromaBlue0) == 68);
MORVANE_LAYOUT_CHECK(chromaBlue1_at_72, offsetof(ProviderData, chromaBlue1) == 72);
MORVANE_LAYOUT_CHECK(distortionAspect_at_76, offsetof(ProviderData, distortionAspect) == 76);
MORVANE_LAYOUT_CHECK(stretchVertical_at_80, offsetof(ProviderData, stretchVertical) == 80);
MORVANE_LAYOUT_CHECK(rotationSmoothing_at_84, offsetof(ProviderData, rotationSmoothing) == 84);
MORVANE_LAYOUT_CHECK(hmd_at_88, offsetof(ProviderData, hmd) == 88);
MORVANE_LAYOUT_CHECK(left_at_168, offsetof(ProviderData, left) == 168);
MORVANE_LAYOUT_CHECK(right_at_328, offsetof(ProviderData, right) == 328);
MORVANE_LAYOUT_CHECK(left_haptic_at_320,
                     offsetof(ProviderData, left) + offsetof(ControllerTrackingData, hapticAmplitude) == 320);
MORVANE_LAYOUT_CHECK(right_haptic_at_480,
                     offsetof(ProviderData, right) + offsetof(ControllerTrackingData, hapticAmplitude) == 480);

/* ------------------------------------------------------------------------ */
/* The morvane_provider library                                             */
/* ------------------------------------------------------------------------ */

#if defined(MORVANE_PROVIDER_BUILDING_SHARED)
#if defined(_WIN32)
#define MORVANE_PROVIDER_API __declspec(dllexport)
#else
#define MORVANE_PROVIDER_API __attribute__((visibility("default")))
#endif
#else
#define MORVANE_PROVIDER_API
#endif

/* Every function returns one of these; morvane_result_message() says it in
 * words. The open failures are the ones for which the driver refuses the
 * block, so a companion that opens it will not be refused by the driver. */
typedef enum MorvaneResult {
    MORVANE_OK = 0,
    MORVANE_ERROR_INVALID_ARGUMENT = 1, /* null pointer, unknown hand, a value that is no number */
    MORVANE_ERROR_NOT_OPEN = 2,         /* no open block was passed */
    MORVANE_ERROR_NAME_IN_USE = 3,      /* the name is held by something other than shared memory */
    MORVANE_ERROR_NOT_OWNER = 4,        /* Linux: the object belongs to another user */
    MORVANE_ERROR_OPEN_TO_OTHERS = 5,   /* Linux: group or others may write the object */
    MORVANE_ERROR_OPEN_FAILED = 6,      /* the object could not be created or opened */
    MORVANE_ERROR_VIEW_FAILED = 7,      /* the object exists but cannot be mapped with 512 bytes */
    MORVANE_ERROR_OUT_OF_MEMORY = 8
} MorvaneResult;

/* The last value only makes every int a C caller may pass a value of the
 * type, so the library can refuse it. */
typedef enum MorvaneHand { MORVANE_LEFT = 0, MORVANE_RIGHT = 1, MORVANE_HAND_MAX_ENUM = 0x7FFFFFFF } MorvaneHand;

/* An open block; opaque. */
typedef struct MorvaneBlock MorvaneBlock;

/* Display and lens parameters, in block order. The driver reads them anew
 * at every query from the runtime. */
typedef struct MorvaneLens {
    float projectionX;
    float projectionY;
    float distortionScale;
    float distortionZoom;
    float distortionK0;
    float distortionK1;
    float distortionK2;
    float distortionK3;
    float lensCenterOffsetX;
    float lensCenterOffsetY;
    float chromaRed0;
    float chromaRed1;
    float chromaBlue0;
    float chromaBlue1;
    float distortionAspect; /* must be above 0 */
    uint8_t stretchVertical;
} MorvaneLens;

/* Creates the block `name` (normally MORVANE_BLOCK_NAME) with 512 zero bytes,
 * or attaches to the existing one, as the driver does: on Linux the POSIX
 * object /<name without "Local\" or "Global\">, mode 0600, which must be a
 * regular shared-memory object of the calling user that neither group nor
 * others may write; on Windows the named paging-file mapping. A smaller
 * existing object is grown on Linux; on Windows a view is a whole page, which
 * holds the 512 bytes. On success *block is the open block, otherwise it is
 * set to NULL. */
MORVANE_PROVIDER_API MorvaneResult morvane_open(const char* name, MorvaneBlock** block);

/* Unmaps and releases the block and sets *block to NULL. The block's bytes
 * stay (on Linux until someone removes /dev/shm/Velyra). */
MORVANE_PROVIDER_API MorvaneResult morvane_close(MorvaneBlock** block);

/* A sentence for any result, never NULL. */
MORVANE_PROVIDER_API const char* morvane_result_message(MorvaneResult result);

/* The sentence for a result of morvane_open(name, ...) with where the object
 * lives ("...: /dev/shm/Velyra" on Linux, the name on Windows) for a refusal,
 * as the Python module's BlockError says it; written into `buffer` (cut to
 * `size` bytes with the terminator), which is returned. With no buffer, the
 * sentence alone. */
MORVANE_PROVIDER_API const char* morvane_open_message(MorvaneResult result, const char* name, char* buffer,
                                                      size_t size);

/* The mapped block itself, for fields the functions below do not cover;
 * NULL when `block` is NULL. */
MORVANE_PROVIDER_API ProviderData* morvane_data(MorvaneBlock* block);

/* Read once, when SteamVR starts the driver: write these first. */
MORVANE_PROVIDER_API MorvaneResult morvane_set_devices(MorvaneBlock* block, uint32_t deviceFlags);
MORVANE_PROVIDER_API MorvaneResult morvane_set_display(MorvaneBlock* block, uint32_t monitorHash,
                                                       float secondsFromVsyncToPhotons);

/* Read every frame or at every query. */
MORVANE_PROVIDER_API MorvaneResult morvane_set_ipd(MorvaneBlock* block, float metres);
MORVANE_PROVIDER_API MorvaneResult morvane_set_lens(MorvaneBlock* block, const MorvaneLens* lens);
/* (0, 1]: the weight of each new HMD quaternion sample. */
MORVANE_PROVIDER_API MorvaneResult morvane_set_rotation_smoothing(MorvaneBlock* block, float factor);

/* The HMD's orientation, in degrees or as a unit quaternion (w, x, y, z), and
 * its position in metres. Switching between the two forms is safe at any
 * moment: the mode and the values are written in the order in which a read
 * in between never hands Euler degrees to the quaternion smoother. */
MORVANE_PROVIDER_API MorvaneResult morvane_set_hmd_euler(MorvaneBlock* block, double yaw, double pitch, double roll);
MORVANE_PROVIDER_API MorvaneResult morvane_set_hmd_quaternion(MorvaneBlock* block, double w, double x, double y,
                                                              double z);
MORVANE_PROVIDER_API MorvaneResult morvane_set_hmd_position(MorvaneBlock* block, double x, double y, double z);

/* The same for a controller, with its buttons (MORVANE_BUTTON_* bits) and
 * axes (trackpad x and y, trigger). */
MORVANE_PROVIDER_API MorvaneResult morvane_set_controller_euler(MorvaneBlock* block, MorvaneHand hand, double yaw,
                                                                double pitch, double roll);
MORVANE_PROVIDER_API MorvaneResult morvane_set_controller_quaternion(MorvaneBlock* block, MorvaneHand hand, double w,
                                                                     double x, double y, double z);
MORVANE_PROVIDER_API MorvaneResult morvane_set_controller_position(MorvaneBlock* block, MorvaneHand hand, double x,
                                                                   double y, double z);
MORVANE_PROVIDER_API MorvaneResult morvane_set_buttons(MorvaneBlock* block, MorvaneHand hand, uint64_t buttons);
MORVANE_PROVIDER_API MorvaneResult morvane_set_axes(MorvaneBlock* block, MorvaneHand hand, float trackpadX,
                                                    float trackpadY, float trigger);

/* The vibration the runtime currently asks of a controller: the amplitude,
 * 0 when none is in progress. Poll it as often as the motor needs. */
MORVANE_PROVIDER_API MorvaneResult morvane_get_haptic(MorvaneBlock* block, MorvaneHand hand, float* amplitude);

/* Asks SteamVR to quit; the driver passes it on once per start. The flag
 * stays in the block until cleared, so a companion that asked should clear it
 * before SteamVR starts again, or that start ends at once. */
MORVANE_PROVIDER_API MorvaneResult morvane_request_quit(MorvaneBlock* block);
MORVANE_PROVIDER_API MorvaneResult morvane_clear_quit(MorvaneBlock* block);

/* The value for monitorHash: the hash the driver compares, of the monitor's
 * device name as the system reports it (morvane-monitors lists them),
 * upper-cased as the driver does it on this system (ASCII on Linux, the ANSI
 * code page on Windows) and cut to 63 bytes as the driver cuts it. NULL
 * hashes as the empty name. */
MORVANE_PROVIDER_API uint32_t morvane_monitor_hash(const char* deviceName);

#ifdef __cplusplus
}
#endif

#endif /* MORVANE_PROVIDER_H */
