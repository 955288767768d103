"""The progress page on the real window during a real installation: page 3
replaces page 2, the bar fills with the copy and is repainted only when its
filled width changes, and the window keeps answering while the copy runs.

The copy is held at a chosen point by a stand-in for gunzip, first on PATH,
that feeds the real gunzip at a pace set through files in a control
directory. Every fill and string that the program draws is logged by a small
preloaded library."""

import os
import re
import shutil
import struct

import harness

# Stand-in for gunzip. Reads up to $SLOW_GUNZIP_PAUSE_AT bytes freely, then
# stops reading; while "trickle" exists in $SLOW_GUNZIP_DIR it reads one block
# every 50 ms, and once "go" exists it reads freely to the end. While held it
# keeps "<bytes read> <bytes waiting in the pipe> <pipe capacity>" in "state".
FAKE_GUNZIP = r"""#!/usr/bin/python3
import fcntl, os, struct, subprocess, sys, termios, time

control = os.environ["SLOW_GUNZIP_DIR"]
pause_at = int(os.environ["SLOW_GUNZIP_PAUSE_AT"])
real = subprocess.Popen([os.environ["REAL_GUNZIP"]], stdin=subprocess.PIPE, bufsize=0)

def flag(name):
    return os.path.exists(os.path.join(control, name))

def report(consumed):
    waiting = struct.unpack("i", fcntl.ioctl(0, termios.FIONREAD, b"\0\0\0\0"))[0]
    capacity = fcntl.fcntl(0, getattr(fcntl, "F_GETPIPE_SZ", 1032))
    path = os.path.join(control, "state")
    with open(path + ".new", "w") as f:
        f.write("%d %d %d\n" % (consumed, waiting, capacity))
    os.replace(path + ".new", path)

consumed = 0
while True:
    if consumed >= pause_at and not flag("go"):
        report(consumed)
        if not flag("trickle"):
            time.sleep(0.01)
            continue
        time.sleep(0.05)
    data = os.read(0, 8192)
    if not data:
        break
    consumed += len(data)
    while data:
        data = data[os.write(real.stdin.fileno(), data):]
real.stdin.close()
sys.exit(real.wait())
"""

FILLED = "3131CE"
BACKGROUND = "D0D0D0"
WHITE = "FFFFFF"
BLOCK = 8192
# Random data does not compress: the member is as large as the payload and
# takes several blocks for each pixel of the bar.
PAYLOAD_SIZE = 4 << 20
FAILED_HAND_OVER = "Installation failed for unknown reason"


def leading(row, colour):
    count = 0
    while count < len(row) and row[count] == colour:
        count += 1
    return count


def runs(row):
    """A row of colours as [(colour, how many in a row), ...]."""
    found = []
    for colour in row:
        if found and found[-1][0] == colour:
            found[-1][1] += 1
        else:
            found.append([colour, 1])
    return [tuple(run) for run in found]


def single(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def expected_bar(written, total, width):
    """Percentage and filled width after `written` of `total` bytes, in the
    program's single precision."""
    percent = single(single(single(written) / single(total)) * 100)
    return percent, int(single(percent * width) / 100.0)


def bar_calls(calls):
    """The calls on the bar's window: the one that shows percentages."""
    bars = {d for kind, d, rest in calls if kind == "text" and re.fullmatch(r"\d+%", rest)}
    if len(bars) != 1:
        raise AssertionError("percentages drawn on %d windows" % len(bars))
    bar = bars.pop()
    return [(kind, rest) for kind, d, rest in calls if d == bar]


def setUpModule():
    global XSERVER, BAR, PAGE3, PAGE2
    XSERVER = harness.XServer()
    XSERVER.__enter__()
    PAGE3, _ = XSERVER.probe("geometry", "3")
    PAGE2, _ = XSERVER.probe("geometry", "2")
    BAR = PAGE3["page3progressbar"]


def tearDownModule():
    XSERVER.__exit__(None, None, None)


class Installation:
    """One installation from the wizard as the unprivileged user, whose home
    proposal comes first; the copy is held once gunzip has read the given
    fraction of the archive member. The payload has no player, so the window
    stays after the copy with the hand-over's error."""

    def __init__(self, test, pause_at_fraction):
        self.work = harness.world_accessible_tempdir(test)
        self.control = self.directory("control", 0o777)
        bin_dir = self.directory("bin", 0o755)
        real_gunzip = shutil.which("gunzip")
        fake = os.path.join(bin_dir, "gunzip")
        with open(fake, "w") as f:
            f.write(FAKE_GUNZIP)
        os.chmod(fake, 0o755)
        shim = harness.draw_log_preload(self.work)

        archive = harness.tar_gz({"data.bin": os.urandom(PAYLOAD_SIZE)}, compresslevel=1)
        self.member_size = len(archive)
        setup = harness.pack(self.work, archive)
        self.home = self.directory("home", 0o777)
        self.destination = os.path.join(self.home, "Tavrisk8")
        self.log = os.path.join(self.work, "draw.log")
        env = {
            "HOME": self.home,
            "PATH": bin_dir + os.pathsep + os.environ["PATH"],
            "REAL_GUNZIP": real_gunzip,
            "SLOW_GUNZIP_DIR": self.control,
            "SLOW_GUNZIP_PAUSE_AT": str(int(self.member_size * pause_at_fraction)),
            "LD_PRELOAD": shim,
            "DRAW_LOG": self.log,
        }
        self.process = XSERVER.start(harness.AS_NOBODY + [setup], env=env, cwd=self.work)
        test.addCleanup(self.stop)
        self.window = XSERVER.find_window()
        # Without a window manager the keyboard focus follows the pointer.
        XSERVER.x(["xdotool", "mousemove", "--window", str(self.window), "300", "200"],
                  check=True)
        # Page 2, then "Finish" with the home proposal.
        XSERVER.x(["xdotool", "key", "Return", "Return"], check=True)

    def directory(self, name, mode):
        path = os.path.join(self.work, name)
        os.mkdir(path)
        os.chmod(path, mode)
        return path

    def stop(self):
        self.release("go")
        harness.stop(self.process)

    def release(self, how):
        open(os.path.join(self.control, how), "w").close()

    def state(self):
        """(bytes gunzip has read, bytes waiting in the pipe, pipe capacity)."""
        try:
            with open(os.path.join(self.control, "state")) as f:
                return tuple(int(v) for v in f.read().split())
        except FileNotFoundError:
            return None

    def wait_until_held(self):
        """Waits until the program is stuck writing into the full pipe; gives
        the bytes it has handed to the pipeline."""
        def full():
            state = self.state()
            return state if state and state[1] == state[2] else None
        read, waiting, _ = XSERVER.wait_for(full, "the copy to be held", timeout=60)
        return read + waiting

    def screenshot(self, path):
        return XSERVER.screenshot(path, self.window)


class ClassCleanups:
    """Lets a class-wide fixture register its cleanups as the class's."""

    def __init__(self, cls):
        self.cls = cls

    def addCleanup(self, function, *args, **kwargs):
        self.cls.addClassCleanup(function, *args, **kwargs)


def bar_row(png, offset):
    return harness.pixels(png, BAR["x"], BAR["y"] + offset, BAR["w"])


class BarThroughAnInstallation(harness.TestCase):
    """Held half-way, then run to the end."""

    @classmethod
    def setUpClass(cls):
        cls.install = run = Installation(ClassCleanups(cls), 0.5)
        handed = run.wait_until_held()
        # The bar shows the last whole block written; the program is stuck in
        # the next one.
        cls.written = handed // BLOCK * BLOCK
        cls.percent, cls.filled = expected_bar(cls.written, run.member_size, BAR["w"])
        cls.midway = os.path.join(run.work, "page3.png")

        def shows_the_held_block():
            row = bar_row(run.screenshot(cls.midway), 2)
            return abs(leading(row, FILLED) - cls.filled) <= 1
        try:
            XSERVER.wait_for(shows_the_held_block, "the bar at the held block", timeout=5)
        except AssertionError:
            pass  # test_bar_half_way_matches_the_copy reports what the bar shows
        cls.midway_calls = harness.read_draw_log(run.log)
        harness.keep_screenshot(cls.midway)

        run.release("go")
        XSERVER.wait_for(
            lambda: FAILED_HAND_OVER in harness.drawn_texts(harness.read_draw_log(run.log)),
            "the hand-over's error", timeout=60)
        XSERVER.find_window("Error")
        cls.end = run.screenshot(os.path.join(run.work, "end.png"))
        cls.calls = harness.read_draw_log(run.log)

    def test_page3_replaces_page2(self):
        label = PAGE3["page3progresslabel"]
        self.assertIn("000000", set(harness.pixels(self.midway, label["x"], label["y"], label["w"],
                                           label["h"])))
        self.assertIn("Installing...", harness.drawn_texts(self.midway_calls))
        # No button row and no destination field any more.
        row = PAGE2["page2buttons"]
        self.assertEqual(set(harness.pixels(self.midway, row["x"], row["y"], row["w"], row["h"])),
                         {BACKGROUND})
        field = PAGE2["Text"]
        self.assertNotIn(WHITE, set(harness.pixels(self.midway, field["x"] + field["w"] - 8,
                                           field["y"], 1, field["h"])))

    def test_bar_half_way_matches_the_copy(self):
        self.assertLess(0, self.filled)
        self.assertLess(self.filled, BAR["w"])
        # Above the text: the filled part from the left, the rest background.
        row = runs(bar_row(self.midway, 2))
        filled = row[0][1] if row[0][0] == FILLED else 0
        self.assertEqual(row, [(FILLED, filled), (BACKGROUND, BAR["w"] - filled)])
        self.assertLessEqual(abs(filled - self.filled), 1,
                             "filled %d, expected %d" % (filled, self.filled))
        texts = [rest for kind, rest in bar_calls(self.midway_calls) if kind == "text"]
        self.assertEqual(texts[-1], "%d%%" % int(self.percent))
        # The percentage is drawn in white over the middle of the bar.
        middle = set(harness.pixels(self.midway, BAR["x"], BAR["y"] + 8, BAR["w"], 14))
        self.assertIn(WHITE, middle)

    def test_bar_full_at_the_end(self):
        self.assertEqual(set(bar_row(self.end, 2)), {FILLED})
        self.assertEqual(set(bar_row(self.end, BAR["h"] - 2)), {FILLED})
        middle = set(harness.pixels(self.end, BAR["x"], BAR["y"] + 8, BAR["w"], 14))
        self.assertEqual(middle, {FILLED, WHITE})
        texts = [rest for kind, rest in bar_calls(self.calls) if kind == "text"]
        self.assertEqual(texts[-1], "100%")
        self.assertIn(FAILED_HAND_OVER, harness.drawn_texts(self.calls))
        self.assertEqual(os.path.getsize(os.path.join(self.install.destination, "data.bin")),
                         PAYLOAD_SIZE)

    def test_percentage_centred_in_the_bar(self):
        # Centred by its width in pixels, whatever its number of characters.
        for name, png in (("half way", self.midway), ("full", self.end)):
            with self.subTest(name):
                bar = harness.pixels(png, BAR["x"], BAR["y"], BAR["w"], BAR["h"])
                columns = [i % BAR["w"] for i, colour in enumerate(bar) if colour == WHITE]
                self.assertTrue(columns, "no text in the bar")
                centre = (min(columns) + max(columns) + 1) / 2
                self.assertLessEqual(abs(centre - BAR["w"] / 2), 2,
                                     "text from %d to %d in a bar %d wide"
                                     % (min(columns), max(columns), BAR["w"]))

    def test_repainted_only_when_the_filled_width_changes(self):
        width, height = BAR["w"], BAR["h"]
        blocks = -(-self.install.member_size // BLOCK)
        self.assertGreater(blocks, width + 100, "the payload is too small to tell")
        calls = bar_calls(self.calls)
        # Every repaint: the unfilled part, the filled part, the percentage.
        self.assertEqual(len(calls) % 3, 0)
        widths = []
        for i in range(0, len(calls), 3):
            (k1, rest1), (k2, rest2), (k3, _) = calls[i:i + 3]
            self.assertEqual((k1, k2, k3), ("fill", "fill", "text"))
            filled = int(rest2.split()[2])
            self.assertEqual(rest1, "%d 0 %d %d" % (filled, width - filled, height))
            self.assertEqual(rest2, "0 0 %d %d" % (filled, height))
            widths.append(filled)
        self.assertLessEqual(len(widths), width)
        self.assertEqual(widths, sorted(set(widths)))
        self.assertGreater(widths[0], 0)
        self.assertEqual(widths[-1], width)


class WindowAnswersDuringTheCopy(harness.TestCase):
    def test_redraws_and_takes_keys(self):
        run = Installation(self, 0.3)
        run.wait_until_held()
        held = run.state()
        before = run.screenshot(os.path.join(run.work, "before.png"))
        logo = PAGE3["page3logo"]
        label = PAGE3["page3progresslabel"]

        def left_part(png):
            # The logo and "Installing...", which the toolkit redraws on exposure.
            return (harness.pixels(png, logo["x"], logo["y"], logo["w"], logo["h"]),
                    harness.pixels(png, label["x"], label["y"], label["w"], label["h"]))
        drawn = left_part(before)
        self.assertNotEqual(set(drawn[0]), {BACKGROUND})

        def label_drawn():
            return harness.drawn_texts(harness.read_draw_log(run.log)).count("Installing...")
        label_drawn_before = label_drawn()

        # Hidden and shown again while the pipe into gunzip is full and
        # nothing is read from it: the program waits for room in the pipe and
        # for the window's events together, and redraws at once.
        XSERVER.x(["xdotool", "windowunmap", "--sync", str(run.window)], check=True)
        XSERVER.x(["xdotool", "windowmap", "--sync", str(run.window)], check=True)
        XSERVER.wait_for(lambda: label_drawn() > label_drawn_before, "the label to be redrawn")
        shot = os.path.join(run.work, "after.png")
        XSERVER.wait_for(lambda: left_part(run.screenshot(shot)) == drawn,
                         "the window to be redrawn")
        self.assertEqual(run.state(), held)

        # The copy goes on slowly: the bar, which an exposure leaves empty
        # until its filled width changes, is drawn again long before the
        # copy ends.
        run.release("trickle")
        XSERVER.wait_for(lambda: bar_row(run.screenshot(shot), 2)[0] == FILLED,
                         "the bar to be redrawn")
        self.assertLess(run.state()[0], run.member_size)

        # Cancel, from the keyboard, ends the program in the middle of the copy.
        XSERVER.x(["xdotool", "key", "c"], check=True)
        status, _, _ = harness.wait_exit(run.process)
        self.assertEqual(status, 0)
        self.assertLess(run.state()[0], run.member_size)


if __name__ == "__main__":
    import unittest
    unittest.main()
