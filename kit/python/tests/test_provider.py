"""morvane_provider against the C side: its layout against the C header as
compiled (MORVANE_LAYOUT_DUMP), and its writes, refusals and hash against the
C library itself (MORVANE_PROVIDER_LIBRARY, loaded with ctypes)."""

import ctypes
import math
import os
import random
import subprocess
import sys
import unittest

import morvane_provider as mp


def _c_library():
    path = os.environ.get("MORVANE_PROVIDER_LIBRARY")
    if not path:
        raise unittest.SkipTest("MORVANE_PROVIDER_LIBRARY is not set")
    lib = ctypes.CDLL(path)
    lib.morvane_open.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)]
    lib.morvane_close.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
    lib.morvane_monitor_hash.argtypes = [ctypes.c_char_p]
    lib.morvane_monitor_hash.restype = ctypes.c_uint32
    d, f, u32, u64, p = ctypes.c_double, ctypes.c_float, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_void_p
    hand = ctypes.c_int
    for name, args in [("set_devices", [u32]), ("set_display", [u32, f]), ("set_ipd", [f]),
                       ("set_rotation_smoothing", [f]), ("set_hmd_euler", [d, d, d]),
                       ("set_hmd_quaternion", [d, d, d, d]), ("set_hmd_position", [d, d, d]),
                       ("set_controller_euler", [hand, d, d, d]), ("set_controller_quaternion", [hand, d, d, d, d]),
                       ("set_controller_position", [hand, d, d, d]), ("set_buttons", [hand, u64]),
                       ("set_axes", [hand, f, f, f]), ("request_quit", []), ("clear_quit", [])]:
        getattr(lib, "morvane_" + name).argtypes = [p] + args
    lib.morvane_set_lens.argtypes = [p, p]
    lib.morvane_open_message.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t]
    lib.morvane_open_message.restype = ctypes.c_char_p
    return lib


class CLens(ctypes.Structure):
    _fields_ = [(name, ctypes.c_float) for name in mp._LENS_FIELDS] + [("stretchVertical", ctypes.c_uint8)]


def _fields(structure, prefix=""):
    """Every field of a ctypes structure as {dotted name: (offset, size)}, nested."""
    found = {}
    anonymous = getattr(structure, "_anonymous_", ())
    for name, kind in structure._fields_:
        descriptor = getattr(structure, name)
        if name in anonymous:
            for inner, (offset, size) in _fields(kind, prefix).items():
                found[inner] = (descriptor.offset + offset, size)
            continue
        path = prefix + name
        if isinstance(kind, type) and issubclass(kind, (ctypes.Structure, ctypes.Union)):
            for inner, (offset, size) in _fields(kind, path + ".").items():
                found[inner] = (descriptor.offset + offset, size)
        else:
            found[path] = (descriptor.offset, descriptor.size)
    return found


class NamedBlocks(unittest.TestCase):
    """Each test uses names of its own, never the driver's."""

    def setUp(self):
        self.names = []

    def tearDown(self):
        for name in self.names:
            path = "/dev/shm/" + name.split("\\", 1)[1]
            if os.path.isdir(path):
                os.rmdir(path)
            elif os.path.exists(path):
                os.unlink(path)

    def new_name(self):
        self.names.append("Local\\morvane-py-%d-%d" % (os.getpid(), len(self.names)))
        return self.names[-1]


class LayoutTest(unittest.TestCase):
    def test_every_offset_and_size_is_the_c_headers(self):
        dump = os.environ.get("MORVANE_LAYOUT_DUMP")
        if not dump:
            self.skipTest("MORVANE_LAYOUT_DUMP is not set")
        c_layout = {}
        for line in subprocess.run([dump], check=True, capture_output=True, text=True).stdout.splitlines():
            name, offset, size = line.split()
            c_layout[name] = (int(offset), int(size))
        self.assertEqual(c_layout.pop("sizeof"), (512, 0))
        self.assertEqual(ctypes.sizeof(mp.ProviderData), 512)
        self.assertEqual(_fields(mp.ProviderData), c_layout)


class HashTest(unittest.TestCase):
    def test_the_hash_is_the_c_librarys(self):
        lib = _c_library()
        seed = int(os.environ.get("MORVANE_TEST_SEED", random.randrange(1 << 30)))
        print("seed", seed)
        rng = random.Random(seed)
        names = [b"", b"\\\\.\\DISPLAY1", b"\\\\.\\display1", b"hdmi-a-0", b"q" * 70]
        names += [bytes(rng.randrange(1, 256) for _ in range(length)) for length in range(0, 70)]
        for name in names:
            self.assertEqual(mp.monitor_hash(name), lib.morvane_monitor_hash(name), name)
        self.assertEqual(mp.monitor_hash("\\\\.\\display1"), 0x2FCAF87A)


@unittest.skipIf(sys.platform == "win32", "the POSIX object's checks")
class BlockTest(NamedBlocks):
    def test_the_same_calls_write_the_same_bytes_as_the_c_library(self):
        lib = _c_library()
        ours, theirs = self.new_name(), self.new_name()
        handle = ctypes.c_void_p()
        self.assertEqual(lib.morvane_open(theirs.encode(), ctypes.byref(handle)), mp.OK)
        calls = [("set_devices", 6), ("set_display", 0x2FCAF87A, 0.011), ("set_ipd", 0.063),
                 ("set_rotation_smoothing", 0.25), ("set_hmd_quaternion", 0.5, 0.5, -0.5, 0.5),
                 ("set_hmd_euler", 10.0, 20.0, 30.0), ("set_hmd_position", 0.1, 1.7, -0.3),
                 ("set_controller_quaternion", mp.LEFT, 0.0, 1.0, 0.0, 0.0),
                 ("set_controller_euler", mp.RIGHT, -90.0, 5.0, 0.0),
                 ("set_controller_position", mp.RIGHT, -0.2, 1.0, -0.4),
                 ("set_buttons", mp.LEFT, mp.BUTTON_A | mp.BUTTON_TRACKPAD_TOUCH),
                 ("set_axes", mp.RIGHT, -0.5, 0.25, 0.75), ("request_quit",), ("clear_quit",), ("request_quit",)]
        with mp.Block(ours) as block:
            for name, *args in calls:
                getattr(block, name)(*args)
                self.assertEqual(getattr(lib, "morvane_" + name)(handle, *args), mp.OK, name)
            values = {name: 0.01 * i + 0.5 for i, name in enumerate(mp._LENS_FIELDS)}
            block.set_lens(mp.Lens(stretchVertical=1, **values))
            c_lens = CLens(*[values[name] for name in mp._LENS_FIELDS], 1)
            self.assertEqual(lib.morvane_set_lens(handle, ctypes.byref(c_lens)), mp.OK)
            with open("/dev/shm/" + ours.split("\\")[1], "rb") as mine, \
                    open("/dev/shm/" + theirs.split("\\")[1], "rb") as c_side:
                self.assertEqual(mine.read(), c_side.read())
        lib.morvane_close(ctypes.byref(handle))

    def test_lens_keywords_are_snake_case_and_the_headers_names_still_work(self):
        snake_names = ["projection_x", "projection_y", "distortion_scale", "distortion_zoom", "distortion_k0",
                       "distortion_k1", "distortion_k2", "distortion_k3", "lens_center_offset_x",
                       "lens_center_offset_y", "chroma_red0", "chroma_red1", "chroma_blue0", "chroma_blue1",
                       "distortion_aspect"]
        values = [0.01 * i + 0.5 for i in range(len(snake_names))]
        camel = mp.Lens(stretchVertical=1, **dict(zip(mp._LENS_FIELDS, values)))
        snake = mp.Lens(stretch_vertical=1, **dict(zip(snake_names, values)))
        mixed = mp.Lens(stretch_vertical=1, **{(snake_names[i] if i % 2 else mp._LENS_FIELDS[i]): value
                                               for i, value in enumerate(values)})
        written = []
        for lens in (camel, snake, mixed):
            with mp.Block(self.new_name()) as block:
                block.set_lens(lens)
                written.append(bytes(block._map))
        self.assertNotEqual(written[0], bytes(mp.BLOCK_SIZE))
        self.assertEqual(written[1], written[0])
        self.assertEqual(written[2], written[0])
        self.assertEqual((snake.distortion_k1, snake.stretch_vertical), (values[5], 1))
        snake.lens_center_offset_x = 0.125
        self.assertEqual(snake.lensCenterOffsetX, 0.125)
        for bad, said in [({"distortion_k1": 1.0, "distortionK1": 2.0}, "distortion_k1 and distortionK1 name the same"),
                          ({"distortion_k4": 1.0}, "unknown lens parameter 'distortion_k4'; the parameters are "
                                                   "projection_x, projection_y, distortion_scale"),
                          ({"DistortionK1": 1.0}, "unknown lens parameter 'DistortionK1'")]:
            with self.subTest(bad=bad), self.assertRaises(TypeError) as caught:
                mp.Lens(**bad)
            self.assertIn(said, str(caught.exception))

    def test_haptics_are_read_where_the_driver_writes_them(self):
        with mp.Block(self.new_name()) as block:
            block.data.left.hapticAmplitude = 0.4
            block.data.right.hapticAmplitude = 0.9
            self.assertEqual(block.haptic(mp.LEFT), ctypes.c_float(0.4).value)
            self.assertEqual(block.haptic(mp.RIGHT), ctypes.c_float(0.9).value)

    def test_bad_arguments_are_refused_and_change_nothing(self):
        with mp.Block(self.new_name()) as block:
            before = bytes(block._map)
            nan, inf = math.nan, math.inf
            for call, args in [("set_ipd", (nan,)), ("set_ipd", (-0.06,)), ("set_display", (1, -1.0)),
                               ("set_rotation_smoothing", (0.0,)), ("set_rotation_smoothing", (1.5,)),
                               ("set_hmd_euler", (0, nan, 0)), ("set_hmd_quaternion", (0, 0, 0, 0)),
                               ("set_hmd_quaternion", (1, 0, 0, inf)), ("set_hmd_position", (inf, 0, 0)),
                               ("set_controller_euler", (2, 0, 0, 0)), ("set_controller_quaternion", (-1, 1, 0, 0, 0)),
                               ("set_controller_position", (mp.LEFT, 0, 0, nan)), ("set_buttons", (5, 1)),
                               ("set_buttons", (mp.LEFT, -1)), ("set_buttons", (mp.LEFT, 1 << 64)),
                               ("set_devices", (1 << 32,)), ("set_display", (-1, 0.0)),
                               ("set_axes", (mp.RIGHT, 0, nan, 0)), ("haptic", (2,)),
                               ("set_lens", (mp.Lens(),)), ("set_lens", (mp.Lens(distortionAspect=1, chromaRed0=nan),)),
                               ("set_lens", (mp.Lens(distortionAspect=1, stretchVertical=256),))]:
                with self.assertRaises(ValueError, msg=call):
                    getattr(block, call)(*args)
            self.assertEqual(bytes(block._map), before)
            with self.assertRaises(TypeError):
                mp.Lens(unknown=1.0)
        self.assertTrue(block.closed)
        block.close()  # twice is harmless
        with self.assertRaises(mp.BlockError) as caught:
            block.set_ipd(0.06)
        self.assertEqual(caught.exception.result, mp.ERROR_NOT_OPEN)

    def test_refuses_what_the_driver_refuses_with_the_c_librarys_result(self):
        lib = _c_library()
        for what, expected in [("a directory holds the name", mp.ERROR_NAME_IN_USE),
                               ("writable by all", mp.ERROR_OPEN_TO_OTHERS),
                               ("writable by the group", mp.ERROR_OPEN_TO_OTHERS),
                               ("another owner", mp.ERROR_NOT_OWNER), ("empty name", mp.ERROR_OPEN_FAILED),
                               ("a further slash", mp.ERROR_OPEN_FAILED)]:
            with self.subTest(what):
                name = self.new_name()
                path = "/dev/shm/" + name.split("\\")[1]
                if what == "a directory holds the name":
                    os.mkdir(path, 0o700)
                elif what == "empty name":
                    name = "Local\\"
                elif what == "a further slash":
                    name += "/inner"
                else:
                    fd = os.open(path, os.O_CREAT | os.O_EXCL | os.O_RDWR, 0o600)
                    os.ftruncate(fd, 512)
                    os.fchmod(fd, {"writable by all": 0o666, "writable by the group": 0o620}.get(what, 0o600))
                    if what == "another owner":
                        try:
                            os.fchown(fd, 65534, -1)
                        except PermissionError:
                            os.close(fd)
                            print("not checked: changing an owner needs root")
                            continue
                    os.close(fd)
                with self.assertRaises(mp.BlockError) as caught:
                    mp.Block(name)
                self.assertEqual(caught.exception.result, expected)
                handle = ctypes.c_void_p()
                self.assertEqual(lib.morvane_open(name.encode(), ctypes.byref(handle)), expected)
                if expected != mp.ERROR_OPEN_FAILED:
                    # Both name the object the same way; a name no object can
                    # have is said in words by the module.
                    text = ctypes.create_string_buffer(600)
                    lib.morvane_open_message(expected, name.encode(), text, len(text))
                    self.assertEqual(text.value.decode(), str(caught.exception))

    def test_a_new_block_is_zero_private_and_grows_a_smaller_object(self):
        name = self.new_name()
        path = "/dev/shm/" + name.split("\\")[1]
        with mp.Block(name) as block:
            self.assertEqual(bytes(block._map), bytes(512))
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        os.truncate(path, 100)
        with mp.Block(name) as block:
            block.set_buttons(mp.RIGHT, 1)  # byte 424, past the old end
        self.assertEqual(os.stat(path).st_size, 512)


if __name__ == "__main__":
    unittest.main()
