#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/block and corpus/calls.

The committed seeds came from this script; run it again after a change of the
block layout or of the call codes in fuzz_calls.cpp.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def block(**fields):
    b = bytearray(512)

    def put(fmt, offset, *values):
        struct.pack_into("<" + fmt, b, offset, *values)

    put("I", 0, fields.get("status", 0))
    put("I", 4, fields.get("devices", 6))
    put("I", 8, fields.get("monitor_hash", 0))
    put("f", 12, fields.get("photons", 0.011))
    put("f", 16, fields.get("ipd", 0.064))
    # projection x, y; distortion scale, zoom, k0..k3; lens centre x, y; chroma; aspect
    lens = fields.get("lens", [0.1, 0.1, 1.0, 1.0, 1.0, 0.22, 0.24, 0.0, 0.125, 0.0, 1.0, 0.25, 0.5, 0.0, 1.0])
    put("15f", 20, *lens)
    put("B", 80, fields.get("stretch", 0))
    put("f", 84, fields.get("smoothing", 0.1))
    for offset, record in ((88, fields.get("hmd")), (168, fields.get("left")), (328, fields.get("right"))):
        if record is None:
            continue
        put("I", offset, record.get("mode", 0))
        put("4d", offset + 24, *record.get("rotation", (1.0, 0.0, 0.0, 0.0)))
        put("3d", offset + 56, *record.get("position", (0.0, 1.7, 0.0)))
        if offset != 88:
            put("Q", offset + 96, record.get("buttons", 0))
            put("3f", offset + 112, *record.get("axes", (0.0, 0.0, 0.0)))
    return bytes(b)


def euler(yaw, pitch, roll):
    return (0.0, yaw, pitch, roll)


def floats(*values):
    return struct.pack("<%df" % len(values), *values)


def write(folder, name, data):
    with open(os.path.join(HERE, "corpus", folder, name), "wb") as f:
        f.write(data)


# Block target: the block at Init, the block while active, haptic amplitude,
# duration, frequency, then a distortion coordinate.
hand = {"mode": 1, "rotation": (0.7071, 0.0, 0.7071, 0.0), "buttons": 0x8087, "axes": (0.5, -0.25, 1.0)}
write("block", "euler-head-hands-pressed", block() + block(
    hmd={"mode": 0, "rotation": euler(30.0, -10.0, 5.0)}, left=hand, right=dict(hand, mode=0)) +
    floats(0.5, 0.1, 160.0, 0.25, 0.75))
write("block", "quaternion-smoothed", block(smoothing=0.05) + block(
    smoothing=0.05, hmd={"mode": 1, "rotation": (0.9238795, 0.0, 0.3826834, 0.0)}) +
    floats(1.0, 10.0, 80.0, 0.5, 0.5))
write("block", "hostile-values", block(ipd=math.nan, lens=[math.nan] * 15) + block(
    ipd=math.inf, smoothing=math.inf, stretch=1, lens=[1e38, -1e38, 0.0, math.inf] + [5e-324 if i % 2 else -0.0 for i in range(11)],
    hmd={"mode": 1, "rotation": (-1e302, 0.0, 0.0, 0.0), "position": (math.nan, math.inf, -1e308)},
    left={"mode": 3, "rotation": (0.0, 0.0, 0.0, 0.0), "buttons": 0xFFFFFFFFFFFFFFFF, "axes": (math.nan, math.inf, -math.inf)},
    right={"mode": 0, "rotation": euler(1e308, math.nan, -1e308)}) +
    floats(math.inf, -1.0, math.nan, math.nan, 1e30))
write("block", "exit-request-unknown-monitor", block(status=1, monitor_hash=0xDEADBEEF, devices=0xFFFFFFFF) +
      block(status=1, devices=0) + floats(0.0, 0.0, 0.0, -1.0, 2.0))

# Call target: the device flags, then one byte per call (fuzz_calls.cpp's
# codes) with its arguments.
INIT, CLEANUP, RUN_FRAME, STANDBY, RELOAD, ACTIVATE, DEACTIVATE, ACTIVATE_ALL, DEACTIVATE_ALL, \
    DEVICE_STANDBY, POSE, DEBUG, DISPLAY, HAPTIC, EVENT, WRITE_BLOCK = range(16)


def haptic(which, amplitude, duration):
    return bytes([HAPTIC, which]) + floats(amplitude, duration)


write("calls", "orderly", bytes([6, INIT, ACTIVATE_ALL, RUN_FRAME, RUN_FRAME, POSE, 0, POSE, 1]) +
      haptic(1, 0.5, 0.05) + bytes([RUN_FRAME, DISPLAY]) + floats(0.5, 0.5) +
      bytes([DEACTIVATE_ALL, CLEANUP]))
write("calls", "unload-without-cleanup", bytes([6, INIT, ACTIVATE_ALL, RUN_FRAME]) + haptic(2, 1.0, 10.0) +
      bytes([RUN_FRAME, RELOAD, INIT, ACTIVATE_ALL, RUN_FRAME]))
write("calls", "odd-orders", bytes([2, CLEANUP, RUN_FRAME, STANDBY, INIT, INIT, ACTIVATE, 0, ACTIVATE, 0,
                                    DEACTIVATE, 1, DEACTIVATE, 1, DEVICE_STANDBY, 0, STANDBY, DEBUG, 0,
                                    WRITE_BLOCK, 44]) + struct.pack("<I", 1) + struct.pack("<f", 0.5) +
      bytes([POSE, 0, CLEANUP, CLEANUP, INIT, RUN_FRAME]))
write("calls", "events-and-writes", bytes([4, INIT, ACTIVATE_ALL, EVENT]) + struct.pack("<H", 1700) +
      bytes([1, EVENT]) + struct.pack("<H", 100) + bytes([0, WRITE_BLOCK, 0]) + struct.pack("<I", 1) +
      struct.pack("<I", 6) + bytes([RUN_FRAME, RUN_FRAME, DEACTIVATE, 0, RUN_FRAME, CLEANUP]))
