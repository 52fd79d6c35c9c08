"""A companion in Python: turns the head, moves both hands, presses the
buttons in turn, pulls the triggers and prints the vibrations the runtime
asks for.
    PYTHONPATH=kit/python python3 kit/examples/companion.py [SECONDS]   (default 10)
"""

import math
import sys
import time

import morvane_provider as mp

BUTTONS = [mp.BUTTON_SYSTEM, mp.BUTTON_APPLICATION_MENU, mp.BUTTON_GRIP, mp.BUTTON_A, mp.BUTTON_TRACKPAD_TOUCH]


def main():
    if len(sys.argv) > 2:
        sys.stderr.write("companion.py: takes one SECONDS at most, got %r too\n" % sys.argv[2])
        sys.exit(2)
    try:
        seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    except ValueError:
        seconds = math.nan
    if not 0 <= seconds <= 86400:
        sys.stderr.write("companion.py: SECONDS must be between 0 and 86400, got %r\n" % sys.argv[1])
        sys.exit(2)
    try:
        block = mp.Block()
    except mp.BlockError as error:
        sys.stderr.write("companion.py: cannot open the block: %s\n" % error)
        sys.exit(1)
    with block:
        # Read once when SteamVR starts the driver: before anything else.
        block.set_devices(mp.DEVICE_LEFT_CONTROLLER | mp.DEVICE_RIGHT_CONTROLLER)
        block.set_display(mp.monitor_hash("HDMI-A-0"), 0.011)
        block.set_ipd(0.064)
        block.set_rotation_smoothing(0.5)
        block.clear_quit()  # a request left by an earlier run
        print("ready", flush=True)

        felt = {mp.LEFT: 0.0, mp.RIGHT: 0.0}
        for step in range(int(seconds * 100)):
            t = step / 100
            # The head turns left and right and nods, in degrees.
            block.set_hmd_euler(40 * math.sin(t), 10 * math.sin(2 * t), 0.0)
            block.set_hmd_position(0.0, 1.7, 0.0)
            for hand, side in ((mp.LEFT, -1.0), (mp.RIGHT, 1.0)):
                # Each hand draws a circle in front of the body, in metres.
                block.set_controller_position(hand, side * 0.25 + 0.1 * math.cos(3 * t), 1.2 + 0.1 * math.sin(3 * t),
                                              -0.4)
                block.set_controller_euler(hand, side * 20.0, -10.0, 0.0)
                # One button at a time, each held for a fifth of a second.
                block.set_buttons(hand, BUTTONS[(step // 20) % 5])
                block.set_axes(hand, math.cos(t), math.sin(t), math.fmod(t, 1.0))
                amplitude = block.haptic(hand)
                if amplitude != felt[hand]:
                    print("vibration %s %.2f" % ("left" if hand == mp.LEFT else "right", amplitude), flush=True)
                    felt[hand] = amplitude
            time.sleep(0.01)


if __name__ == "__main__":
    main()
