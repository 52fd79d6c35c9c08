"""The companion side of the morvane driver's 512-byte shared block.

Standard library only. The block is the POSIX shared-memory object
/dev/shm/Velyra on Linux and the named mapping Local\\Velyra on Windows; it
is opened by the driver's rules, and refused where the driver would refuse it.

    import morvane_provider as mp

    with mp.Block() as block:
        block.set_devices(mp.DEVICE_LEFT_CONTROLLER | mp.DEVICE_RIGHT_CONTROLLER)
        block.set_hmd_euler(yaw=30.0, pitch=0.0, roll=0.0)
        print(block.haptic(mp.RIGHT))

The layout is declared with ctypes, so its offsets follow the C rules; a test
compares every one of them with the C header include/morvane/provider.h.
"""

import ctypes
import math
import mmap
import os
import stat
import sys

__all__ = [
    "BLOCK_NAME", "BLOCK_SIZE", "MODE_EULER", "MODE_QUATERNION", "STATUS_EXIT_REQUESTED",
    "DEVICE_LEFT_CONTROLLER", "DEVICE_RIGHT_CONTROLLER", "BUTTON_SYSTEM", "BUTTON_APPLICATION_MENU",
    "BUTTON_GRIP", "BUTTON_A", "BUTTON_TRACKPAD_TOUCH", "LEFT", "RIGHT", "Quaternion", "EulerAngles",
    "HmdTrackingData", "ControllerTrackingData", "ProviderData", "Lens", "Block", "BlockError",
    "monitor_hash",
]

BLOCK_NAME = "Local\\Velyra"
BLOCK_SIZE = 512

MODE_EULER = 0
MODE_QUATERNION = 1
STATUS_EXIT_REQUESTED = 1 << 0
DEVICE_LEFT_CONTROLLER = 1 << 1
DEVICE_RIGHT_CONTROLLER = 1 << 2
BUTTON_SYSTEM = 1 << 0
BUTTON_APPLICATION_MENU = 1 << 1
BUTTON_GRIP = 1 << 2
BUTTON_A = 1 << 7
BUTTON_TRACKPAD_TOUCH = 1 << 15

LEFT = 0
RIGHT = 1

# The results of the C library, with the same numbers.
OK = 0
ERROR_INVALID_ARGUMENT = 1
ERROR_NOT_OPEN = 2
ERROR_NAME_IN_USE = 3
ERROR_NOT_OWNER = 4
ERROR_OPEN_TO_OTHERS = 5
ERROR_OPEN_FAILED = 6
ERROR_VIEW_FAILED = 7

_MESSAGES = {
    ERROR_NOT_OPEN: "the block is not open",
    ERROR_NAME_IN_USE: "the name is held by something that is not a shared-memory object; the driver refuses it "
    "too (\"Create memory map failed, the name specified is already in use.\")",
    ERROR_NOT_OWNER: "the shared-memory object belongs to another user; the driver refuses it too "
    "(\"Create memory map failed.\"): remove it, or run as its owner",
    ERROR_OPEN_TO_OTHERS: "group or others may write the shared-memory object; the driver refuses it too "
    "(\"Create memory map failed.\"): make it mode 0600 or remove it",
    ERROR_OPEN_FAILED: "the shared-memory object could not be created or opened",
    ERROR_VIEW_FAILED: "the shared-memory object exists but cannot be mapped with 512 bytes; the driver refuses "
    "it too (\"Create memory map failed. Unable to view mapped memory.\")",
}


class BlockError(OSError):
    """The block could not be opened, or is closed. `result` is the C library's number."""

    def __init__(self, result, detail=""):
        self.result = result
        message = _MESSAGES[result] + (": " + detail if detail else "")
        super().__init__(message)


class Quaternion(ctypes.Structure):
    _fields_ = [("w", ctypes.c_double), ("x", ctypes.c_double), ("y", ctypes.c_double), ("z", ctypes.c_double)]


class EulerAngles(ctypes.Structure):
    # Degrees. `unused` is the quaternion's w and has no Euler meaning.
    _fields_ = [("unused", ctypes.c_double), ("yaw", ctypes.c_double), ("pitch", ctypes.c_double),
                ("roll", ctypes.c_double)]


class _Orientation(ctypes.Union):
    _fields_ = [("rotation", Quaternion), ("euler", EulerAngles)]


class HmdTrackingData(ctypes.Structure):
    _anonymous_ = ("orientation",)
    _fields_ = [("mode", ctypes.c_uint32), ("reserved0", ctypes.c_uint8 * 20), ("orientation", _Orientation),
                ("position", ctypes.c_double * 3)]


class ControllerTrackingData(ctypes.Structure):
    _fields_ = [("head", HmdTrackingData), ("reserved1", ctypes.c_uint8 * 16), ("buttons", ctypes.c_uint64),
                ("reserved2", ctypes.c_uint8 * 8), ("axes", ctypes.c_float * 3),
                ("reserved3", ctypes.c_uint8 * 28), ("hapticAmplitude", ctypes.c_float),
                ("reserved4", ctypes.c_uint8 * 4)]


_LENS_FIELDS = ["projectionX", "projectionY", "distortionScale", "distortionZoom", "distortionK0", "distortionK1",
                "distortionK2", "distortionK3", "lensCenterOffsetX", "lensCenterOffsetY", "chromaRed0",
                "chromaRed1", "chromaBlue0", "chromaBlue1", "distortionAspect"]


class ProviderData(ctypes.Structure):
    _fields_ = ([("statusFlags", ctypes.c_uint32), ("deviceFlags", ctypes.c_uint32),
                 ("monitorHash", ctypes.c_uint32), ("secondsFromVsyncToPhotons", ctypes.c_float),
                 ("ipd", ctypes.c_float)] + [(name, ctypes.c_float) for name in _LENS_FIELDS] +
                [("stretchVertical", ctypes.c_uint8), ("reserved0", ctypes.c_uint8 * 3),
                 ("rotationSmoothing", ctypes.c_float), ("hmd", HmdTrackingData), ("left", ControllerTrackingData),
                 ("right", ControllerTrackingData), ("reserved1", ctypes.c_uint8 * 24)])


if ctypes.sizeof(ProviderData) != BLOCK_SIZE or sys.byteorder != "little":
    raise ImportError("morvane_provider needs a little-endian system that lays out the block in 512 bytes")


def _snake_case(name):
    """distortionK0 -> distortion_k0, lensCenterOffsetX -> lens_center_offset_x."""
    return "".join("_" + c.lower() if c.isupper() else c for c in name)


class Lens:
    """Display and lens parameters in block order; the driver reads them at every query.

    Keywords and attributes are the module's snake_case (distortion_k1,
    lens_center_offset_x, stretch_vertical); the header's camelCase names
    (distortionK1) are accepted too and name the same values."""

    _NAMES = {_snake_case(name): name for name in _LENS_FIELDS + ["stretchVertical"]}

    def __init__(self, **values):
        given = {}
        for keyword, value in values.items():
            field = self._NAMES.get(keyword, keyword if keyword in self._NAMES.values() else None)
            if field is None:
                raise TypeError("unknown lens parameter %r; the parameters are %s" %
                                (keyword, ", ".join(self._NAMES)))
            if field in given:
                raise TypeError("%s and %s name the same lens parameter" % (_snake_case(field), field))
            given[field] = value
        self.stretchVertical = int(given.get("stretchVertical", 0))
        for name in _LENS_FIELDS:
            setattr(self, name, float(given.get(name, 0.0)))


# Each snake_case attribute reads and writes its camelCase field.
for _snake, _camel in Lens._NAMES.items():
    setattr(Lens, _snake, property(lambda self, field=_camel: getattr(self, field),
                                   lambda self, value, field=_camel: setattr(self, field, value)))
del _snake, _camel


def _finite(*values):
    for value in values:
        if not math.isfinite(value):
            raise ValueError("not a finite number: %r" % (value,))


def _unsigned(value, bits, what):
    if not isinstance(value, int) or not 0 <= value < 1 << bits:
        raise ValueError("%s is an integer from 0 to 2**%d - 1, not %r" % (what, bits, value))
    return value


def _object_path(name):
    """/dev/shm/<name>, by the driver's rule: "Local\\" or "Global\\" dropped."""
    for prefix in ("Local\\", "Global\\"):
        if name.startswith(prefix):
            rest = name[len(prefix):]
            break
    else:
        rest = name[1:] if name.startswith("/") else name
    if not rest or "/" in rest or len(os.fsencode(rest)) > 255 or "\0" in rest:
        raise BlockError(ERROR_OPEN_FAILED, "no object can have the name %r" % name)
    return "/dev/shm/" + rest


def _open_posix(name):
    path = _object_path(name)
    try:
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    except IsADirectoryError:
        raise BlockError(ERROR_NAME_IN_USE, path) from None
    except OSError as error:
        raise BlockError(ERROR_OPEN_FAILED, "%s: %s" % (path, error.strerror)) from None
    try:
        status = os.fstat(fd)
        if not stat.S_ISREG(status.st_mode):
            raise BlockError(ERROR_NAME_IN_USE, path)
        # Root opens any user's object: one that someone else owns or may
        # write could feed poses to the runtime and read the haptics.
        if status.st_uid != os.geteuid():
            raise BlockError(ERROR_NOT_OWNER, path)
        if status.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
            raise BlockError(ERROR_OPEN_TO_OTHERS, path)
        # Touching a mapping past the object's end faults: grow it first.
        if status.st_size < BLOCK_SIZE:
            os.ftruncate(fd, BLOCK_SIZE)
        try:
            return mmap.mmap(fd, BLOCK_SIZE, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)
        except OSError as error:
            raise BlockError(ERROR_VIEW_FAILED, "%s: %s" % (path, error.strerror)) from None
    finally:
        os.close(fd)


def _open_windows(name):
    try:
        # A paging-file mapping of the name, created or attached.
        return mmap.mmap(-1, BLOCK_SIZE, tagname=name, access=mmap.ACCESS_WRITE)
    except OSError as error:
        if getattr(error, "winerror", None) == 6:  # ERROR_INVALID_HANDLE: an event or mutex holds the name
            raise BlockError(ERROR_NAME_IN_USE, name) from None
        raise BlockError(ERROR_OPEN_FAILED, "%s: %s" % (name, error)) from None


class Block:
    """The open block. Every write goes in the order the driver can read at any moment."""

    def __init__(self, name=BLOCK_NAME):
        if not isinstance(name, str):
            raise TypeError("the block name is a str")
        self.name = name
        self._map = _open_windows(name) if sys.platform == "win32" else _open_posix(name)
        self._data = ProviderData.from_buffer(self._map)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def closed(self):
        return self._map is None

    @property
    def data(self):
        """The block as a ProviderData view, for fields the methods do not cover."""
        return self._open()

    def close(self):
        """Unmaps the block; its bytes stay (on Linux until /dev/shm/Velyra is removed)."""
        if self._map is not None:
            self._data = None  # the view must go before the map can close
            self._map.close()
            self._map = None

    def _open(self):
        if self._map is None:
            raise BlockError(ERROR_NOT_OPEN)
        return self._data

    def _head(self, hand):
        return self._record(hand).head

    def _record(self, hand):
        data = self._open()
        if hand not in (LEFT, RIGHT):
            raise ValueError("hand is LEFT or RIGHT, not %r" % (hand,))
        return data.left if hand == LEFT else data.right

    # Read once, when SteamVR starts the driver: write these first.
    def set_devices(self, flags):
        data = self._open()
        data.deviceFlags = _unsigned(flags, 32, "deviceFlags")

    def set_display(self, monitor_hash, seconds_from_vsync_to_photons):
        data = self._open()
        _unsigned(monitor_hash, 32, "monitorHash")
        _finite(seconds_from_vsync_to_photons)
        if seconds_from_vsync_to_photons < 0:
            raise ValueError("the display latency is not negative")
        data.monitorHash = monitor_hash
        data.secondsFromVsyncToPhotons = seconds_from_vsync_to_photons

    # Read every frame or at every query.
    def set_ipd(self, metres):
        data = self._open()
        _finite(metres)
        if metres < 0:
            raise ValueError("the IPD is not negative")
        data.ipd = metres

    def set_lens(self, lens):
        data = self._open()
        values = [getattr(lens, name) for name in _LENS_FIELDS]
        _finite(*values)
        if not lens.distortionAspect > 0:
            raise ValueError("distortionAspect must be above 0: the driver divides by it")
        stretch = _unsigned(lens.stretchVertical, 8, "stretchVertical")
        for name, value in zip(_LENS_FIELDS, values):
            setattr(data, name, value)
        data.stretchVertical = stretch

    def set_rotation_smoothing(self, factor):
        data = self._open()
        if not 0 < factor <= 1:
            raise ValueError("the smoothing factor is in (0, 1]: 0 would freeze the head")
        data.rotationSmoothing = factor

    def set_hmd_euler(self, yaw, pitch, roll):
        _write_euler(self._open().hmd, yaw, pitch, roll)

    def set_hmd_quaternion(self, w, x, y, z):
        _write_quaternion(self._open().hmd, w, x, y, z)

    def set_hmd_position(self, x, y, z):
        _write_position(self._open().hmd, x, y, z)

    def set_controller_euler(self, hand, yaw, pitch, roll):
        _write_euler(self._head(hand), yaw, pitch, roll)

    def set_controller_quaternion(self, hand, w, x, y, z):
        _write_quaternion(self._head(hand), w, x, y, z)

    def set_controller_position(self, hand, x, y, z):
        _write_position(self._head(hand), x, y, z)

    def set_buttons(self, hand, buttons):
        record = self._record(hand)
        record.buttons = _unsigned(buttons, 64, "buttons")

    def set_axes(self, hand, trackpad_x, trackpad_y, trigger):
        record = self._record(hand)
        _finite(trackpad_x, trackpad_y, trigger)
        record.axes[0] = trackpad_x
        record.axes[1] = trackpad_y
        record.axes[2] = trigger

    def haptic(self, hand):
        """The amplitude the runtime currently asks of the controller, 0.0 when none."""
        return self._record(hand).hapticAmplitude

    def request_quit(self):
        """Asks SteamVR to quit. The flag stays until clear_quit(), and a start that finds it set ends at once."""
        data = self._open()
        data.statusFlags = data.statusFlags | STATUS_EXIT_REQUESTED

    def clear_quit(self):
        data = self._open()
        data.statusFlags = data.statusFlags & ~STATUS_EXIT_REQUESTED & 0xFFFFFFFF


# Each ctypes field store is one store of the field's width, and the stores
# reach the other process in program order (the driver runs on x86-64).
def _write_euler(head, yaw, pitch, roll):
    _finite(yaw, pitch, roll)
    # The mode first: a read before the angles land sees the old quaternion's
    # x, y, z as degrees, a near-identity orientation the next read corrects;
    # the other order would feed degrees to the driver's quaternion smoother.
    head.mode = MODE_EULER
    head.euler.yaw = yaw
    head.euler.pitch = pitch
    head.euler.roll = roll


def _write_quaternion(head, w, x, y, z):
    _finite(w, x, y, z)
    if w * w + x * x + y * y + z * z == 0:
        raise ValueError("a zero quaternion is no rotation")
    # The values first, the mode last, for the same reason.
    head.rotation.w = w
    head.rotation.x = x
    head.rotation.y = y
    head.rotation.z = z
    head.mode = MODE_QUATERNION


def _write_position(head, x, y, z):
    _finite(x, y, z)
    head.position[0] = x
    head.position[1] = y
    head.position[2] = z


def _upper_case(name):
    if sys.platform == "win32":
        # The driver upper-cases with CharUpperA, by the ANSI code page.
        buffer = ctypes.create_string_buffer(name)
        ctypes.windll.user32.CharUpperA(buffer)
        return buffer.value
    return bytes(c - 32 if 97 <= c <= 122 else c for c in name)


def monitor_hash(device_name):
    """The value for monitorHash: the driver's hash of the monitor's device name.

    The name as the system reports it (morvane-monitors lists them), str or
    bytes; it is cut to 63 bytes and upper-cased as the driver does it.
    """
    if isinstance(device_name, str):
        device_name = device_name.encode("mbcs" if sys.platform == "win32" else "utf-8")
    data = _upper_case(bytes(device_name).split(b"\0", 1)[0][:63])
    m, mask = 0x5BD1E995, 0xFFFFFFFF
    h = 0x139 ^ len(data)
    whole = len(data) - len(data) % 4
    for i in range(0, whole, 4):
        k = int.from_bytes(data[i:i + 4], "little") * m & mask
        k = (k ^ k >> 24) * m & mask
        h = (h * m & mask) ^ k
    tail = data[whole:]
    if len(tail) == 3:
        h ^= tail[2] << 16
    if len(tail) >= 2:
        h ^= tail[1] << 8
    if tail:
        h = (h ^ tail[0]) * m & mask
    h = (h ^ h >> 13) * m & mask
    return h ^ h >> 15
