"""morvane_provider against the real driver: this process is the companion,
and the runtime stand-in (MORVANE_RUNTIME) loads the driver in a process of
its own, as SteamVR would. Uses the driver's block name: run it only where
/dev/shm is private (tools/isolated.sh, or under CTest)."""

import os
import re
import subprocess
import time
import unittest

import morvane_provider as mp


def last_pose(report, device):
    section = report[report.index("last poses:"):]
    match = re.search(re.escape(device) + r": valid position (\S+) (\S+) (\S+) rotation (\S+) (\S+) (\S+) (\S+)",
                      section)
    return [float(value) for value in match.groups()] if match else None


def private_shm():
    """Whether /dev/shm is the private one of tools/isolated.sh (the last mount on it counts)."""
    source = None
    with open("/proc/self/mountinfo") as mounts:
        for line in mounts:
            fields = line.split()
            if fields[4] == "/dev/shm":
                source = fields[fields.index("-") + 2]
    return source == "morvane-shm"


class DriverTest(unittest.TestCase):
    def test_a_pose_reaches_the_runtime_and_a_vibration_comes_back(self):
        runtime = os.environ.get("MORVANE_RUNTIME")
        if not runtime:
            self.skipTest("MORVANE_RUNTIME is not set")
        self.assertTrue(private_shm(), "/dev/shm is not the private one of tools/isolated.sh: run under it, "
                                       "so that a companion's block stays untouched")
        head, hand = (0.25, 1.5, -0.75), (-0.2, 1.1, -0.3)
        with mp.Block() as block:
            block.data.statusFlags = 0
            block.set_devices(mp.DEVICE_LEFT_CONTROLLER | mp.DEVICE_RIGHT_CONTROLLER)
            process = subprocess.Popen([runtime, "--seconds", "1.5", "--rate", "100", "--vibrate", "left:0.5:0.2:0.1"],
                                       stdout=subprocess.PIPE, text=True)
            try:
                # The driver clears each record when it activates the device:
                # keep writing until the vibration has come and gone.
                seen = ended = False
                deadline = time.monotonic() + 60
                while not ended and time.monotonic() < deadline:
                    block.set_rotation_smoothing(1.0)
                    block.set_hmd_euler(90.0, 0.0, 0.0)
                    block.set_hmd_position(*head)
                    block.set_controller_quaternion(mp.LEFT, 1.0, 0.0, 0.0, 0.0)
                    block.set_controller_position(mp.LEFT, *hand)
                    block.set_buttons(mp.LEFT, mp.BUTTON_GRIP)
                    block.set_axes(mp.LEFT, 0.5, -0.5, 0.0)
                    amplitude = block.haptic(mp.LEFT)
                    seen = seen or amplitude == 0.5
                    ended = seen and amplitude == 0.0
                    time.sleep(0.001)
                report, _ = process.communicate(timeout=60)
            finally:
                if process.poll() is None:
                    process.kill()
            block.data.deviceFlags = 0
        self.assertTrue(seen, "the runtime's vibration of 0.5 read back for the left hand")
        self.assertTrue(ended, "the vibration ended after its 0.2 s")
        self.assertEqual(process.returncode, 0, report)

        pose = last_pose(report, "MorvaneHMD_2.0")
        self.assertIsNotNone(pose, report)
        self.assertEqual(pose[:3], list(head))
        # Yaw 90 degrees, negated by the driver: a turn of -90 about the vertical axis.
        for got, want in zip(pose[3:], (0.7071067811865476, 0.0, -0.7071067811865476, 0.0)):
            self.assertAlmostEqual(got, want, places=6)
        pose = last_pose(report, "MorvaneCtrl_2.0_L")
        self.assertIsNotNone(pose, report)
        self.assertEqual(pose, list(hand) + [1.0, 0.0, 0.0, 0.0])
        self.assertRegex(report, r"_L /input/grip/click: \d+ updates, last true, true seen")
        self.assertRegex(report, r"_L /input/trackpad/x: \d+ updates, last 0.5,")


if __name__ == "__main__":
    unittest.main()
