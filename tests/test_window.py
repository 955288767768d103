"""The wizard window itself and its licence page: size, title, class and
window-manager hints, the compiled-in resources and logo, page 1's layout,
colours, focus and read-only licence, measured on the real window under a
private X server (the built program, and the widget probe for exact widget
geometry and resource values)."""

import collections
import ctypes
import ctypes.util
import os
import re
import select
import shutil
import subprocess
import tempfile
import time
import unittest

import harness

ASSETS = os.path.join(harness.SOURCE_DIR, "installer", "assets")
TITLE = "Tavrisk 8 Installer"
CLASS = "TavriskKxInstaller"
BACKGROUND = "D0D0D0"


def asset(name):
    with open(os.path.join(ASSETS, name), "rb") as f:
        return f.read()


# ---------------------------------------------------------------------------
# Pictures and the logo asset

class Image:
    """The pixels of a PNG, read once."""

    def __init__(self, png):
        size = subprocess.run([harness.CONVERT, png, "-format", "%w %h", "info:"],
                              stdout=subprocess.PIPE, check=True).stdout.split()
        self.width, self.height = int(size[0]), int(size[1])
        self.data = subprocess.run([harness.CONVERT, png, "-depth", "8", "rgb:-"],
                                   stdout=subprocess.PIPE, check=True).stdout

    def pixel(self, x, y):
        """"RRGGBB", upper case."""
        i = (y * self.width + x) * 3
        return self.data[i:i + 3].hex().upper()

    def region(self, x, y, w, h):
        return [[self.pixel(x + i, y + j) for i in range(w)] for j in range(h)]


def read_xpm(path):
    """(width, height, chars per pixel, colour by key, pixel rows) of an XPM
    file; a colour is "RRGGBB", "None" or the name as written."""
    strings = []
    with open(path) as f:
        for line in f:
            match = re.match(r'\s*"(.*)"\s*,?\s*$', line)
            if match:
                strings.append(match.group(1))
    width, height, count, cpp = (int(v) for v in strings[0].split()[:4])
    colours = {}
    for line in strings[1:1 + count]:
        key, words = line[:cpp], line[cpp:].split()
        value = words[words.index("c") + 1]
        if value.startswith("#"):
            digits = (len(value) - 1) // 3
            channels = [int(value[1 + i * digits:1 + (i + 1) * digits], 16) for i in range(3)]
            value = "".join("%02X" % (c >> (4 * digits - 8)) for c in channels)
        colours[key] = value
    rows = strings[1 + count:1 + count + height]
    return width, height, cpp, colours, rows


def differing(first, second):
    """How many pixels two equally sized regions differ in."""
    return sum(a != b for row_a, row_b in zip(first, second) for a, b in zip(row_a, row_b))


def binary_pattern(pixels):
    """A block of pixels as text: "." for its most common colour, "#" else."""
    common = collections.Counter(p for row in pixels for p in row).most_common(1)[0][0]
    return ["".join("." if p == common else "#" for p in row) for row in pixels]


# ---------------------------------------------------------------------------
# A little of Xlib, for what command-line clients cannot do: catching the
# moment a window is first mapped, and a plain window with the window
# manager's full decorations to compare frames with.

MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
IS_VIEWABLE = 2


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int),
                ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong),
                ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
                ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", XMapEvent), ("pad", ctypes.c_long * 24)]


def _xlib():
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    d, w, i, u, p = (ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint,
                     ctypes.POINTER)
    signatures = {
        "XOpenDisplay": (d, [ctypes.c_char_p]),
        "XCloseDisplay": (i, [d]),
        "XDefaultRootWindow": (w, [d]),
        "XConnectionNumber": (i, [d]),
        "XSelectInput": (i, [d, w, ctypes.c_long]),
        "XSync": (i, [d, i]),
        "XFlush": (i, [d]),
        "XPending": (i, [d]),
        "XNextEvent": (i, [d, p(XEvent)]),
        "XGrabServer": (i, [d]),
        "XUngrabServer": (i, [d]),
        "XFetchName": (i, [d, w, p(ctypes.c_char_p)]),
        "XFree": (i, [ctypes.c_void_p]),
        "XQueryTree": (i, [d, w, p(w), p(w), p(p(w)), p(u)]),
        "XGetWindowAttributes": (i, [d, w, p(XWindowAttributes)]),
        "XCreateSimpleWindow": (w, [d, w, i, i, u, u, u, w, w]),
        "XStoreName": (i, [d, w, ctypes.c_char_p]),
        "XMapWindow": (i, [d, w]),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(x, name)
        function.restype = result
        function.argtypes = arguments
    return x


class Display:
    """One Xlib connection to a test server."""

    def __init__(self, server):
        self.x = _xlib()
        self.display = self.x.XOpenDisplay(server.display.encode())
        if not self.display:
            raise RuntimeError("cannot open " + server.display)
        self.root = self.x.XDefaultRootWindow(self.display)

    def close(self):
        self.x.XCloseDisplay(self.display)

    def name(self, window):
        text = ctypes.c_char_p()
        if not self.x.XFetchName(self.display, window, ctypes.byref(text)) or not text.value:
            return None
        return text.value.decode()

    def viewable_windows(self, window):
        """(x, y, width, height) of every viewable window below `window`,
        relative to it."""
        found = []

        def walk(parent, origin_x, origin_y):
            root = ctypes.c_ulong()
            up = ctypes.c_ulong()
            children = ctypes.POINTER(ctypes.c_ulong)()
            count = ctypes.c_uint()
            if not self.x.XQueryTree(self.display, parent, ctypes.byref(root), ctypes.byref(up),
                                     ctypes.byref(children), ctypes.byref(count)):
                return
            ids = [children[i] for i in range(count.value)]
            if children:
                self.x.XFree(children)
            for child in ids:
                attributes = XWindowAttributes()
                self.x.XGetWindowAttributes(self.display, child, ctypes.byref(attributes))
                if attributes.map_state != IS_VIEWABLE:
                    continue
                x = origin_x + attributes.x
                y = origin_y + attributes.y
                found.append((x, y, attributes.width, attributes.height))
                border = attributes.border_width
                walk(child, x + border, y + border)

        walk(window, 0, 0)
        return sorted(found)

    def first_map(self, start, name, timeout=20):
        """Calls start(), waits for the first map of a top-level window titled
        `name`, and at once grabs the server, so that its client can do
        nothing more, while it reads the viewable windows inside it."""
        self.x.XSelectInput(self.display, self.root, SUBSTRUCTURE_NOTIFY_MASK)
        self.x.XSync(self.display, 0)
        result = start()
        event = XEvent()
        connection = self.x.XConnectionNumber(self.display)
        deadline = time.monotonic() + timeout
        while True:
            if not self.x.XPending(self.display):
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError("window %r was never mapped" % name)
                select.select([connection], [], [], remaining)
                continue
            self.x.XNextEvent(self.display, ctypes.byref(event))
            if event.type != MAP_NOTIFY or event.xmap.event != self.root:
                continue
            window = event.xmap.window
            self.x.XGrabServer(self.display)
            self.x.XSync(self.display, 0)
            try:
                if self.name(window) != name:
                    continue
                return result, window, self.viewable_windows(window)
            finally:
                self.x.XUngrabServer(self.display)
                self.x.XSync(self.display, 0)

    def plain_window(self, name, width, height):
        """Maps a window with no hints of its own: the window manager gives it
        every decoration."""
        window = self.x.XCreateSimpleWindow(self.display, self.root, 500, 300, width, height,
                                            0, 0, 0xFFFFFF)
        self.x.XStoreName(self.display, window, name.encode())
        self.x.XMapWindow(self.display, window)
        self.x.XFlush(self.display)
        return window


# ---------------------------------------------------------------------------
# Helpers for the server, the program and the probe

def start_server(cls, window_manager):
    cls.server = harness.XServer(window_manager=window_manager).__enter__()
    cls.addClassCleanup(cls.server.__exit__, None, None, None)


_probed = {}


def page_widgets(server):
    """The probe's widgets on a server, measured once per server."""
    if server.display not in _probed:
        _probed[server.display] = server.probe("geometry")
    return _probed[server.display]


def probe_values(lines):
    """"key: value" lines as a dict."""
    return dict(line.split(": ", 1) for line in lines if ": " in line)


def probe_labels(server, *args, env=None):
    """{widget name: (mnemonic or None, text)} for every label and button."""
    labels = {}
    for line in server.probe_lines("labels", *args, env=env):
        if line.startswith("label: "):
            _, name, mnemonic, text = (line.split(" ") + [""])[:4]
            labels[name] = (None if mnemonic == "-" else mnemonic,
                            bytes.fromhex(text).decode())
    return labels


def x_property(server, window, name):
    out = server.x(["xprop", "-id", str(window), name], check=True).stdout.decode()
    return out.split("=", 1)[1].strip() if "=" in out else None


def children(server, window):
    """The id of a window's parent, and its children's ids, sizes and
    positions on the root."""
    out = server.x(["xwininfo", "-children", "-id", str(window)], check=True).stdout.decode()
    parent = int(re.search(r"Parent window id: (0x[0-9a-f]+)", out).group(1), 16)
    found = []
    for match in re.finditer(r"^\s+(0x[0-9a-f]+) .*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+"
                             r"\+(-?\d+)\+(-?\d+)\s*$", out, re.M):
        w, h, _, _, x, y = (int(v) for v in match.groups()[1:])
        found.append(dict(id=int(match.group(1), 16), w=w, h=h, x=x, y=y))
    return parent, found


def frame_of(server, window):
    """The window manager's frame: the ancestor that is a child of the root."""
    root = int(re.search(r"Window id: (0x[0-9a-f]+)",
                         server.x(["xwininfo", "-root"]).stdout.decode()).group(1), 16)
    while True:
        parent, _ = children(server, window)
        if parent == root:
            return window
        window = parent


def wait_until_drawn(server, window, path):
    """Screenshots the window until two shots in a row agree and the licence
    shows text; gives the last one."""
    previous = []

    def drawn():
        server.screenshot(path, window)
        image = Image(path)
        stable = previous and previous[-1].data == image.data
        previous.append(image)
        # Dark text in the upper part of the licence's text area.
        area = page_widgets(server)[0]["page1license"]
        top = image.region(area["x"] + 2, area["y"] + 2, area["w"] - 4, area["h"] // 3)
        text = sum(1 for row in top for p in row if p == "000000")
        return image if stable and text > 100 else None

    return server.wait_for(drawn, "the window to be drawn", interval=0.1)


# ---------------------------------------------------------------------------

class Assets(unittest.TestCase):
    """The form of the compiled-in texts, so that a later edit cannot break
    what the window shows."""

    def test_licence_text_form(self):
        text = asset("license.txt")
        self.assertNotIn(b"\r", text)
        outside = sorted({c for c in text if not (32 <= c <= 122 or c in (9, 10))})
        self.assertEqual(outside, [], "characters other than codes 32..122, tab and newline")
        self.assertTrue(text.startswith(b"\n"), "the first line must be empty")
        self.assertTrue(text.endswith(b"\n"), "every line must end with a newline")
        empty_run = 0
        for number, line in enumerate(text[:-1].split(b"\n"), 1):
            with self.subTest(line=number):
                self.assertFalse(line.startswith(b"\t"), "tab at the start of the line")
                column = 0
                for c in line.decode("ascii"):
                    column = (column // 8 + 1) * 8 if c == "\t" else column + 1
                self.assertLessEqual(column, 40, "line wider than 40 columns")
                empty_run = empty_run + 1 if line == b"" else 0
                self.assertLessEqual(empty_run, 2, "more than two empty lines in a row")

    def test_page1_texts_hold_two_lines_each(self):
        for name in ("page1-top.txt", "page1-bottom.txt"):
            with self.subTest(name):
                lines = asset(name).decode("ascii").split("\n")
                self.assertEqual(len(lines), 3, "two lines, each ended by a newline")
                self.assertEqual(lines[2], "")
                self.assertTrue(all(lines[:2]), "no empty line")

    def test_fallback_resource_lines(self):
        text = asset("fallback-resources.txt").decode("ascii")
        self.assertTrue(text.endswith("\n"))
        lines = text[:-1].split("\n")
        self.assertEqual(len(lines), 50)
        line_form = re.compile(r"^TavriskKxInstaller([.*][A-Za-z0-9_]+)+:[ \t]+(\S|\S.*\S)$")
        specifications = []
        for number, line in enumerate(lines, 1):
            with self.subTest(line=number, text=line):
                self.assertRegex(line, line_form)
                specifications.append(line.split(":", 1)[0])
        duplicates = [s for s, n in collections.Counter(specifications).items() if n > 1]
        self.assertEqual(duplicates, [], "a later line would silently replace an earlier one")

    def test_logo_is_an_opaque_100_by_236_picture(self):
        width, height, cpp, colours, rows = read_xpm(os.path.join(ASSETS, "logo.xpm"))
        self.assertEqual((width, height), (100, 236))
        self.assertEqual(len(rows), height)
        used = set()
        for number, row in enumerate(rows):
            self.assertEqual(len(row), width * cpp, "row %d" % number)
            used.update(row[i:i + cpp] for i in range(0, len(row), cpp))
        self.assertEqual(used - set(colours), set(), "pixels of undefined colours")
        transparent = {k for k in used if colours[k].lower() == "none"}
        self.assertEqual(transparent, set(), "transparent pixels")


class WindowBuilt(harness.TestCase):
    """The window's construction, on a server without a window manager: what
    is there when it first appears, page 1's layout, the licence, and the
    resources."""

    @classmethod
    def setUpClass(cls):
        start_server(cls, window_manager=False)
        cls.widgets, cls.other = page_widgets(cls.server)

    def test_window_is_complete_when_first_viewable(self):
        display = Display(self.server)
        self.addCleanup(display.close)
        program, window, at_first_map = display.first_map(
            lambda: self.server.start([harness.INSTALLER]), TITLE)
        self.addCleanup(harness.stop, program)
        # Page 1's windows, as the probe places them.
        expected = [(w["x"], w["y"], w["w"], w["h"]) for name, w in self.widgets.items()
                    if name.startswith("page1")]
        for rectangle in expected:
            self.assertIn(rectangle, at_first_map)
        # Nothing is added or moved afterwards.
        wait_until_drawn(self.server, window, os.path.join(self.tempdir(), "shot.png"))
        self.assertEqual(display.viewable_windows(window), at_first_map)

    def test_page1_layout(self):
        w = self.widgets
        page, logo = w["page1form"], w["page1logo"]
        top, bottom = w["page1toplabel"], w["page1bottomlabel"]
        licence, separator, row = w["page1licenseSW"], w["page1separator"], w["page1buttons"]

        def right(v):
            return v["x"] + v["w"]

        def lower(v):
            return v["y"] + v["h"]

        window = w["placeholder"]
        self.assertEqual((window["w"], window["h"]), (489, 350))
        self.assertEqual((page["x"], page["y"], page["w"], page["h"]), (2, 2, 485, 346))
        self.assertEqual((logo["x"] - page["x"], logo["y"] - page["y"], logo["w"], logo["h"]),
                         (10, 10, 100, 236))
        self.assertEqual(top["x"], right(logo) + 10)
        self.assertEqual(top["y"], page["y"] + 10)
        self.assertEqual(right(page) - right(top), 10)
        self.assertEqual(licence["x"], right(logo) + 10)
        self.assertEqual(licence["y"], lower(top))
        self.assertEqual(lower(licence), lower(logo))
        self.assertEqual(right(page) - right(licence), 15)
        self.assertEqual(bottom["x"], right(logo) + 10)
        self.assertEqual(bottom["y"], lower(logo))
        self.assertEqual(right(page) - right(bottom), 15)
        self.assertEqual((separator["x"] - page["x"], right(page) - right(separator)), (10, 10))
        self.assertEqual(separator["y"], lower(logo) + 40)
        self.assertEqual(row["y"], lower(separator) + 10)
        self.assertEqual((row["x"] - page["x"], right(page) - right(row),
                          lower(page) - lower(row)), (10, 10, 10))
        for label in (top, bottom):
            self.assertGreater(label["h"], 20, "two lines of text")

        finish, accept = w["page1finish"], w["page1accept"]
        back, cancel = w["page1back"], w["page1cancel"]
        for button in (finish, accept, back, cancel):
            self.assertEqual(button["w"], 75)
            self.assertEqual(button["y"], row["y"])
        self.assertEqual(right(row) - right(finish), 10)
        self.assertEqual(finish["x"] - right(accept), 20)
        self.assertEqual(accept["x"], right(back))
        self.assertEqual(back["x"] - right(cancel), 20)
        self.assertEqual([b["sensitive"] for b in (cancel, back, accept, finish)],
                         [True, False, True, False])
        self.assertTrue(all(w[name]["managed"] for name in (
            "page1form", "page1logo", "page1toplabel", "page1bottomlabel", "page1licenseSW",
            "page1license", "page1separator", "page1buttons")))

    def test_accept_has_the_focus_at_start(self):
        self.assertIn("focus: page1accept", self.other)

    def test_licence_is_read_only_and_shown_unchanged(self):
        values = probe_values(self.server.probe_lines("license"))
        self.assertEqual(bytes.fromhex(values["value"]), asset("license.txt"))
        self.assertEqual(values["editable"], "0")
        self.assertEqual(values["cursorPositionVisible"], "0")
        self.assertEqual(values["wordWrap"], "0")
        self.assertEqual(values["editMode"], "multi")
        self.assertEqual(values["horizontalScrollBar"], "unmanaged")
        self.assertEqual(values["verticalScrollBar"], "managed")

    def test_typing_into_the_licence_changes_nothing(self):
        probe = subprocess.Popen([harness.WIDGET_PROBE, "typing"], env=self.server.env(),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        self.addCleanup(harness.stop, probe)
        window = probe.stdout.readline().split()[1]
        self.server.x(["xdotool", "mousemove", "--window", window, "200", "150", "click", "1"],
                      check=True)
        # Not C, B, A, F or Return: those are the window's accelerators.
        self.server.x(["xdotool", "type", "xyz hello"], check=True)
        self.server.x(["xdotool", "key", "BackSpace", "Delete", "ctrl+k"], check=True)
        self.server.x(["xprop", "-id", window, "-f", "PROBE_DONE", "8s", "-set",
                       "PROBE_DONE", "1"], check=True)
        out, err = probe.communicate(timeout=60)
        values = probe_values(out.splitlines())
        self.assertEqual(values["focus"], "page1license", "the keys went to the licence")
        self.assertEqual(bytes.fromhex(values["value"]), asset("license.txt"))

    def test_labels_and_mnemonics_from_the_fallback_resources(self):
        labels = probe_labels(self.server)
        expected = {
            "page1cancel": ("C", "Cancel"), "page1back": ("B", "< Back"),
            "page1accept": ("A", "Accept >"), "page1finish": ("F", "Finish"),
            "page2cancel": ("C", "Cancel"), "page2back": ("B", "< Back"),
            "page2next": ("N", "Next >"), "page2finish": ("F", "Finish"),
            "page2dirlabel": (None, "Destination Directory"),
            "page3progresslabel": (None, "Installing..."),
            # Set by the program, in two lines each.
            "page1toplabel": (None, asset("page1-top.txt").decode()[:-1]),
            "page1bottomlabel": (None, asset("page1-bottom.txt").decode()[:-1]),
        }
        for name, value in expected.items():
            with self.subTest(name):
                self.assertEqual(labels[name], value)

    def test_user_resources(self):
        # Written with the class, as the fallback lines are: a line that
        # begins with "*" ranks below them by the resource manager's rules.
        cases = [
            ("a button's text", "TavriskKxInstaller*page1cancel.labelString: Quit",
             "page1cancel", "Quit"),
            ("the top text", "TavriskKxInstaller*page1toplabel.labelString: Changed",
             "page1toplabel", asset("page1-top.txt").decode()[:-1]),
            ("the bottom text", "TavriskKxInstaller*page1bottomlabel.labelString: Changed",
             "page1bottomlabel", asset("page1-bottom.txt").decode()[:-1]),
        ]
        for what, line, name, text in cases:
            with self.subTest(what):
                labels = probe_labels(self.server, "-xrm", line)
                self.assertEqual(labels[name][1], text)
        widgets, _ = self.server.probe(
            "geometry", "-xrm", "TavriskKxInstaller*page1finish.sensitive: True",
            "-xrm", "TavriskKxInstaller*page1back.sensitive: True",
            "-xrm", "*page1finish.sensitive: True")
        self.assertTrue(widgets["page1back"]["sensitive"], "resources reach the buttons")
        self.assertFalse(widgets["page1finish"]["sensitive"])
        values = probe_values(self.server.probe_lines(
            "license", "-xrm", "TavriskKxInstaller*page1license.value: Changed"))
        self.assertEqual(bytes.fromhex(values["value"]), asset("license.txt"))

    def test_user_resource_on_the_real_program(self):
        # The real program takes -xrm as well: the button's width is a
        # resource, and so visible from outside in the window's layout.
        program = self.server.start([harness.INSTALLER, "-title", "resource check",
                                     "-xrm", "TavriskKxInstaller*page1cancel.width: 120"])
        self.addCleanup(harness.stop, program)
        window = self.server.find_window("resource check")
        display = Display(self.server)
        self.addCleanup(display.close)
        cancel, back = self.widgets["page1cancel"], self.widgets["page1back"]
        wider = (back["x"] - 20 - 120, cancel["y"], 120, cancel["h"])
        self.assertIn(wider, display.viewable_windows(window))

    def test_application_defaults_file_replaces_every_fallback_line(self):
        directory = self.tempdir()
        with open(os.path.join(directory, CLASS), "w") as f:
            f.write("TavriskKxInstaller*page1cancel.labelString: FromAppDefaults\n")
        env = {"XFILESEARCHPATH": os.path.join(directory, "%N")}

        labels = probe_labels(self.server, env=env)
        self.assertEqual(labels["page1cancel"], (None, "FromAppDefaults"))
        for name in ("page1accept", "page1back", "page1finish", "page2dirlabel"):
            self.assertEqual(labels[name], (None, name), "the widget's own name")
        widgets, _ = self.server.probe("geometry", env=env)
        self.assertTrue(widgets["page1back"]["sensitive"])
        self.assertNotEqual(widgets["page1accept"]["w"], 75)

        program = self.server.start([harness.INSTALLER], env=env)
        self.addCleanup(harness.stop, program)

        def window():
            found = self.server.x(["xdotool", "search", "--onlyvisible", "--class", CLASS])
            return found.stdout.split()[0].decode() if found.stdout.split() else None

        found = self.server.wait_for(window, "the window")
        self.assertNotEqual(self.server.geometry(found)[2:], (489, 350))
        self.assertNotEqual(x_property(self.server, found, "WM_NAME"), '"%s"' % TITLE)
        shot = self.server.screenshot(os.path.join(self.tempdir(), "shot.png"), found)
        self.assertNotEqual(Image(shot).pixel(1, 1), BACKGROUND)


class WindowUnderWindowManager(unittest.TestCase):
    """The real program under mwm: hints, frame, colours, logo and focus."""

    @classmethod
    def setUpClass(cls):
        start_server(cls, window_manager=True)
        cls.directory = tempfile.mkdtemp(prefix="installer-test-")
        cls.addClassCleanup(shutil.rmtree, cls.directory, ignore_errors=True)
        cls.program = cls.server.start([harness.INSTALLER])
        cls.addClassCleanup(harness.stop, cls.program)
        cls.window = cls.server.find_window()
        cls.image = wait_until_drawn(cls.server, cls.window,
                                     os.path.join(cls.directory, "page1.png"))

    def test_size_title_class_and_hints(self):
        self.assertEqual(self.server.geometry(self.window)[2:], (489, 350))
        self.assertEqual(x_property(self.server, self.window, "WM_NAME"), '"%s"' % TITLE)
        self.assertEqual(x_property(self.server, self.window, "WM_CLASS").split(", ")[1],
                         '"%s"' % CLASS)
        hints = x_property(self.server, self.window, "_MOTIF_WM_HINTS").split(", ")
        self.assertTrue(int(hints[0], 16) & 2, "the decorations field is in use")
        self.assertEqual(int(hints[2], 16), 58)

    def test_frame_has_no_resize_handles_and_no_maximise_button(self):
        display = Display(self.server)
        self.addCleanup(display.close)
        display.plain_window("plain", 489, 350)
        plain = self.server.find_window("plain")
        ours_frame = frame_of(self.server, self.window)
        plain_frame = frame_of(self.server, plain)
        self.assertNotEqual(ours_frame, self.window, "mwm frames the window")
        _, ours_parts = children(self.server, ours_frame)
        _, plain_parts = children(self.server, plain_frame)
        # mwm makes each resize handle a window of its own.
        self.assertGreater(len(plain_parts), 2)
        self.assertEqual(len(ours_parts), 2, "only the title bar and the window itself")

        def title_bar(parts):
            bar = [p for p in parts if p["w"] == 489 and p["h"] < 50][0]
            return bar["x"], bar["y"], bar["h"]

        shot = Image(self.server.screenshot(os.path.join(self.directory, "root.png")))

        def button(bar, from_right):
            x, y, size = bar
            return binary_pattern(shot.region(x + 489 - from_right * size, y, size, size))

        ours_bar, plain_bar = title_bar(ours_parts), title_bar(plain_parts)
        plain_minimise, plain_maximise = button(plain_bar, 2), button(plain_bar, 1)
        self.assertNotEqual(plain_minimise, plain_maximise)
        self.assertEqual(button(ours_bar, 1), plain_minimise,
                         "the title bar ends with the minimise button")

    def test_colours(self):
        image = self.image
        w, _ = page_widgets(self.server)
        for x, y in ((1, 1), (w["page1logo"]["x"] + 105, 100),
                     (w["page1buttons"]["x"] + 5, w["page1buttons"]["y"] + 5)):
            self.assertEqual(image.pixel(x, y), BACKGROUND, (x, y))
        for name in ("page1cancel", "page1back", "page1accept", "page1finish"):
            with self.subTest(name):
                b = w[name]
                column = [image.pixel(b["x"] + b["w"] // 2, y)
                          for y in range(b["y"], b["y"] + b["h"] // 2)]
                # Past the focus highlight, the top shadow is the first line.
                edge = [p for p in column if p not in (BACKGROUND, "000000")][0]
                self.assertEqual(edge, "FFFFFF")

    def test_logo_shows_the_picture(self):
        width, height, cpp, colours, rows = read_xpm(os.path.join(ASSETS, "logo.xpm"))
        w, _ = page_widgets(self.server)
        left, top = w["page1logo"]["x"], w["page1logo"]["y"]
        mismatches = []
        for y, row in enumerate(rows):
            for x in range(width):
                expected = colours[row[x * cpp:(x + 1) * cpp]]
                if not re.match(r"^[0-9A-F]{6}$", expected):
                    continue
                shown = self.image.pixel(left + x, top + y)
                if any(abs(int(shown[i:i + 2], 16) - int(expected[i:i + 2], 16)) > 1
                       for i in (0, 2, 4)):
                    mismatches.append((x, y, expected, shown))
        self.assertEqual(mismatches[:5], [], "%d pixels differ" % len(mismatches))

    def test_accept_shows_the_focus_highlight(self):
        w, _ = page_widgets(self.server)
        corners = {name: self.image.pixel(w[name]["x"], w[name]["y"])
                   for name in ("page1cancel", "page1accept")}
        self.assertEqual(corners, {"page1cancel": BACKGROUND, "page1accept": "000000"})

    def test_licence_shows_no_cursor_and_ignores_typing(self):
        program = self.server.start([harness.INSTALLER, "-title", "typing check"])
        self.addCleanup(harness.stop, program)
        window = self.server.find_window("typing check")
        path = os.path.join(self.directory, "typing.png")
        w, _ = page_widgets(self.server)
        text = w["page1license"]
        # The text area inside the licence's focus highlight.
        inside = (text["x"] + 2, text["y"] + 2, text["w"] - 4, text["h"] - 4)
        before = wait_until_drawn(self.server, window, path).region(*inside)

        def highlight(on):
            def check():
                self.server.screenshot(path, window)
                image = Image(path)
                return image if (image.pixel(text["x"], text["y"]) == "000000") == on else None
            return check

        self.server.x(["xdotool", "mousemove", "--window", str(window),
                       str(text["x"] + 80), str(text["y"] + 100), "click", "1"], check=True)
        focused = self.server.wait_for(highlight(True), "the licence to take the focus")
        self.assertEqual(differing(focused.region(*inside), before), 0, "no insertion cursor")
        self.server.x(["xdotool", "type", "xyz hello"], check=True)
        # The focus leaving the licence shows that the keys before it were served.
        self.server.x(["xdotool", "key", "ctrl+Tab"], check=True)
        after = self.server.wait_for(highlight(False), "the focus to leave the licence")
        self.assertEqual(differing(after.region(*inside), before), 0, "the text changed")
        self.assertIsNone(program.poll())


if __name__ == "__main__":
    unittest.main()
