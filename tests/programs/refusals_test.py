"""Every program's refusals, run as a user runs them: the built programs
(paths in MORVANE_<PROGRAM>), each wrong command line answered by one line on
stderr that starts with the program's name and says what was wrong and what is
accepted, nothing on stdout, exit 2 for a usage error and 1 for a failure.
Blocks are made only under names of this test, in the private /dev/shm of
tools/isolated.sh; HOME is a temporary folder."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
FIXTURE = os.path.normpath(os.path.join(SOURCE, "tests", "fixtures", "recordings", "euler-head.mvrec"))
BLOCK = "Local\\morvane-refusals-test"

# (program, arguments, exit code, the whole line after "PROGRAM: "). {tmp}
# is the test's folder, {fixture} a recording of 80 frames, {block} a block
# that exists.
CASES = [
    ("companion", ["record", "F", "--secs", "1"], 2,
     "unknown option '--secs' for record; did you mean '--seconds'?"),
    ("companion", ["record", "F", "--x", "1"], 2,
     "unknown option '--x' for record; it takes --rate HZ, --seconds S and --name NAME"),
    ("companion", ["recrod", "F"], 2, "unknown command 'recrod'; did you mean 'record'?"),
    ("companion", ["frob"], 2,
     "unknown command 'frob'; the commands are dump, set, clear, watch, fields, record and replay"),
    ("companion", [], 2,
     "no command; the commands are dump, set, clear, watch, fields, record and replay (--help says what each does)"),
    ("companion", ["--nmae", "x", "dump"], 2, "unknown option '--nmae' before the command; did you mean '--name'?"),
    ("companion", ["replay", "F", "--speed", "0"], 2, "--speed must be between 0.01 and 1000, got 0"),
    ("companion", ["replay", "F", "--speed", "fast"], 2, "--speed must be a number between 0.01 and 1000, got 'fast'"),
    ("companion", ["record", "F", "--seconds", "0"], 2, "--seconds must be above 0 and at most 86400, got 0"),
    ("companion", ["record", "F", "--rate"], 2, "--rate for record needs a value: --rate HZ"),
    ("companion", ["replay", "F", "--loop=yes"], 2, "--loop for replay takes no value, got 'yes'"),
    ("companion", ["record"], 2, "record needs a FILE: morvane-companion record FILE [--rate HZ] [--seconds S]"),
    ("companion", ["replay", "a", "b"], 2,
     "replay takes one FILE, got 'b' too: morvane-companion replay FILE [--speed X] [--loop]"),
    ("companion", ["dump", "now"], 2, "dump takes nothing more, got 'now': morvane-companion dump"),
    ("companion", ["set"], 2, "set needs at least one FIELD=VALUE: morvane-companion set FIELD=VALUE ..."),
    ("companion", ["set", "ipd=0.06", "hmd.rotaton.w=1"], 2, "unknown field 'hmd.rotaton.w'; did you mean 'hmd.rotation.w'?"),
    ("companion", ["set", "deviceFlags=-1"], 2,
     "deviceFlags takes a u32 (a whole number from 0 to 4294967295, decimal or 0x-hexadecimal), got '-1'"),
    ("companion", ["set", "ipd"], 2, "expected FIELD=VALUE, got 'ipd'"),
    ("companion", ["watch", "ipd", "-1"], 2, "SECONDS of watch must be between 0 and 86400, got -1"),
    ("companion", ["watch", "--once", "ipd"], 2,
     "watch --once is for the whole block, not FIELD: morvane-companion watch [--once] or watch FIELD [SECONDS]"),
    ("companion", ["replay", "{tmp}"], 1, "cannot read '{tmp}': it is a directory; nothing was written to the block"),
    ("companion", ["replay", "{tmp}/none.mvrec"], 1,
     "cannot read '{tmp}/none.mvrec': it does not exist; nothing was written to the block"),
    ("companion", ["replay", "{tmp}/text.mvrec"], 1,
     "{tmp}/text.mvrec: not a block recording: no \"MVBLKREC\" at offset 0; nothing was written to the block"),
    ("companion", ["--name", "Local\\morvane-refusals-none", "watch", "--once"], 1,
     "'Local\\morvane-refusals-none': Open memory map failed, no object has the name. "
     "Is the companion application running?"),
    ("companion", ["--name", "{block}", "record", "{tmp}", "--seconds", "1"], 1,
     "cannot write '{tmp}': it is a directory"),
    ("companion", ["--name", "{block}", "record", "{tmp}/no/take.mvrec", "--seconds", "1"], 1,
     "cannot write '{tmp}/no/take.mvrec': the folder '{tmp}/no' does not exist"),

    ("lens", ["--outptu", "x.png"], 2, "unknown option '--outptu'; did you mean '--output'?"),
    ("lens", ["--neutral"], 2, "where to write the picture is missing: --output FILE.png"),
    ("lens", ["--output", "x.png", "--neutral", "--name", "X"], 2,
     "--name and --neutral each name a source of the lens; give one of them"),
    ("lens", ["--output", "x.png", "--frame", "1"], 2, "--frame picks a frame of a recording: add --recording FILE"),
    ("lens", ["--output", "x.png", "--recording", "{fixture}", "--frame", "80"], 2,
     "--frame must be a whole number from 0 to 79 ({fixture} has 80 frames), got 80"),
    ("lens", ["--output", "x.png", "--recording", "{fixture}", "--frame", "first"], 2,
     "--frame must be a whole number from 0 up, got 'first'"),
    ("lens", ["--output", "x.png", "--neutral", "distortionK1=lots"], 2,
     "distortionK1 takes an f32 (a number up to 3.40282e+38 either way), got 'lots'"),
    ("lens", ["--output", "x.png", "--neutral", "distortionK1"], 2, "distortionK1 needs a value: distortionK1=VALUE"),
    ("lens", ["--output", "x.png", "--neutral", "distortionZom=1"], 2,
     "unknown lens field 'distortionZom'; did you mean 'distortionZoom'?"),
    ("lens", ["--output", "x.png", "--neutral", "distortionAspect=0"], 2,
     "distortionAspect = 0 is out of range: it must be finite, from 0.05 to 20 (lens of the neutral lens); "
     "nothing was written"),
    ("lens", ["--output", "x.png", "--recording", "{tmp}"], 1, "cannot read '{tmp}': it is a directory"),
    ("lens", ["--output", "{tmp}", "--neutral"], 1, "cannot write '{tmp}': it is a directory"),

    ("setup", ["regster"], 2, "unknown command 'regster'; did you mean 'register'?"),
    ("setup", [], 2, "no command; the commands are register, unregister, status and doctor (--help says what each does)"),
    ("setup", ["--vrpth", "x", "status"], 2, "unknown option '--vrpth'; did you mean '--vrpath'?"),
    ("setup", ["status", "a", "b"], 2, "status takes one FOLDER, got 'b' too: morvane-setup status [FOLDER]"),
    ("setup", ["status", "--vrpath"], 2, "--vrpath needs a value: --vrpath FILE"),
    ("setup", ["--vrpath", "{tmp}/none.vrpath", "status", "{tmp}"], 1,
     "{tmp}/none.vrpath, named with --vrpath, does not exist; check the name (nothing was created)"),
    ("setup", ["--vrpath", "{tmp}", "status", "{tmp}/morvane"], 1,
     "{tmp}: cannot be read: it is a directory; the file was left untouched"),
    ("setup", ["--vrpath", "{tmp}/comma.vrpath", "status", "{tmp}/morvane"], 1,
     "{tmp}/comma.vrpath line 3, column 15: not valid JSON (a ',' is missing); the file was left untouched"),
    ("setup", ["--vrpath", "{tmp}/backslash.vrpath", "status", "{tmp}/morvane"], 1,
     "{tmp}/backslash.vrpath line 2, column 28: not valid JSON (a '\\' in a string is written '\\\\'); "
     "the file was left untouched"),
    ("setup", ["--vrpath", "{tmp}/short.vrpath", "unregister", "{tmp}/morvane"], 1,
     "{tmp}/short.vrpath line 2, column 25: not valid JSON (the file ends early: a '}' is missing); "
     "the file was left untouched"),
    ("setup", ["--vrpath", "{tmp}/good.vrpath", "register", "{tmp}"], 1,
     "{tmp} is no driver folder: no driver.vrdrivermanifest"),

    ("monitors", ["--hsh", "1"], 2, "unknown option '--hsh'; did you mean '--hash'?"),
    ("monitors", ["--hash", "0xZZ"], 2,
     "--hash must be a 32-bit hash (decimal, or hexadecimal with 0x or hex letters), got '0xZZ'"),
    ("monitors", ["DP-1"], 2, "unexpected 'DP-1'; it takes only --hash VALUE, --name NAME and --log"),

    ("demo", ["--seconds", "1"], 2, "--seconds must be between 2 and 120, got 1"),
    ("demo", ["--secnds", "5"], 2, "unknown option '--secnds'; did you mean '--seconds'?"),

    ("runtime", ["--secs", "1"], 2, "unknown option '--secs'; did you mean '--seconds'?"),
    ("runtime", ["--rate", "0"], 2, "--rate must be between 1 and 10000, got 0"),
    ("runtime", ["--vibrate", "left:2:1"], 2, "--vibrate amplitude must be above 0 and at most 1, got 2"),

    # The kit's examples, before they open the block.
    ("example.c", ["ten"], 2, "SECONDS must be between 0 and 86400, got 'ten'"),
    ("example.c", ["5", "6"], 2, "takes one SECONDS at most, got '6' too"),
    ("example.py", ["-1"], 2, "SECONDS must be between 0 and 86400, got '-1'"),
    ("example.py", ["ten"], 2, "SECONDS must be between 0 and 86400, got 'ten'"),

    # The scripts refuse before they install or build anything.
    ("setup.sh", ["--window"], 2, "unknown option '--window'; it takes --windows and --no-packages"),
    ("release.sh", ["--out"], 2, "--out needs a value: --out DIR"),
    ("release.sh", ["--zip"], 2,
     "unknown option '--zip'; it takes --linux-build DIR, --windows-build DIR and --out DIR"),
    ("fuzz.sh", ["0"], 2, "SECONDS_PER_TARGET must be a whole number from 1 up, got '0'"),
    ("fuzz.sh", ["5", "fuzz_pose"], 2, "unknown target 'fuzz_pose'; the targets are fuzz_block and fuzz_calls"),
]

PROGRAMS = {
    "companion": "morvane-companion",
    "lens": "morvane-lens",
    "setup": "morvane-setup",
    "monitors": "morvane-monitors",
    "demo": "morvane-demo",
    "runtime": "morvane-runtime",
}
SCRIPTS = ["setup.sh", "release.sh", "fuzz.sh"]


class Refusals(unittest.TestCase):
    def setUp(self):
        self.tmp = os.path.realpath(tempfile.mkdtemp(prefix="morvane-refusals-"))
        self.addCleanup(shutil.rmtree, self.tmp)
        files = {
            "text.mvrec": "not a recording\n",
            "comma.vrpath": '{\n\t"external_drivers" : [\n      "/opt/a"\n\t\t"/opt/b"\n\t]\n}\n',
            "backslash.vrpath": '{\n\t"external_drivers" : [ "C:\\Users\\me\\morvane" ]\n}\n',
            "short.vrpath": '{\n\t"external_drivers" : []\n',
            "good.vrpath": '{\n\t"external_drivers" : [],\n\t"version" : 1\n}\n',
        }
        for name, text in files.items():
            with open(os.path.join(self.tmp, name), "w") as out:
                out.write(text)
        self.env = dict(os.environ, HOME=self.tmp, PYTHONPATH=os.path.join(SOURCE, "kit", "python"))
        self.env.pop("XDG_CONFIG_HOME", None)
        self.env.pop("DISPLAY", None)
        self.companion = os.environ["MORVANE_COMPANION"]
        self.run_program(self.companion, ["--name", BLOCK, "clear"])
        self.addCleanup(lambda: os.path.exists("/dev/shm/morvane-refusals-test")
                        and os.remove("/dev/shm/morvane-refusals-test"))

    def run_program(self, command, args):
        command = command if isinstance(command, list) else [command]
        return subprocess.run(command + args, cwd=self.tmp, env=self.env, capture_output=True, text=True, timeout=30)

    def test_each_refusal_is_one_line_saying_what_was_wrong(self):
        places = {"{tmp}": self.tmp, "{fixture}": FIXTURE, "{block}": BLOCK}

        def fill(text):
            for key, value in places.items():
                text = text.replace(key, value)
            return text

        for program, args, code, line in CASES:
            args = [fill(arg) for arg in args]
            with self.subTest(program=program, args=args):
                if program == "example.c":
                    name, command = "companion", os.environ["MORVANE_EXAMPLE_C"]
                elif program == "example.py":
                    name = "companion.py"
                    command = [sys.executable, os.path.join(SOURCE, "kit", "examples", "companion.py")]
                elif program in SCRIPTS:
                    name = "tools/" + program
                    command = ["bash", os.path.join(SOURCE, "tools", program)]
                else:
                    name = PROGRAMS[program]
                    command = os.environ["MORVANE_" + program.upper()]
                result = self.run_program(command, args)
                self.assertEqual(result.stderr, name + ": " + fill(line) + "\n")
                self.assertEqual(result.returncode, code)
                self.assertEqual(result.stdout, "")
        # Nothing was written where a refusal said so.
        self.assertEqual(sorted(os.listdir(self.tmp)),
                         ["backslash.vrpath", "comma.vrpath", "good.vrpath", "short.vrpath", "text.mvrec"])


if __name__ == "__main__":
    unittest.main()
