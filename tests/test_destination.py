"""The destination page: the proposals in its combo box, its layout and look
on the real window, and "Finish", which installs into whatever the field holds
or reports a bad destination while the page stays on the screen."""

import os
import re

import harness

WHITE = "FFFFFF"
BACKGROUND = "D0D0D0"


def window_tree(xserver, window):
    """The ids of a window and of every window below it."""
    out = xserver.x(["xwininfo", "-tree", "-id", str(window)], check=True).stdout.decode()
    return {int(found, 16) for found in re.findall(r"\b(0x[0-9a-f]+)\b", out)} | {window}


def probe_proposals(xserver, home, as_nobody):
    """The destination list and the field's text on the real window, for a
    value of HOME (None: unset), as root or as the unprivileged user."""
    lines = xserver.probe_lines("proposals", env={"HOME": home}, as_nobody=as_nobody)
    items = [line[len("item: "):] for line in lines if line.startswith("item: ")]
    fields = [line[len("field: "):] for line in lines if line.startswith("field: ")]
    return items, fields[0]


def setUpModule():
    global XSERVER
    XSERVER = harness.XServer(window_manager=True)
    XSERVER.__enter__()


def tearDownModule():
    XSERVER.__exit__(None, None, None)


USR_LOCAL = "/usr/local/Tavrisk8"
OPT = "/opt/Tavrisk8"


class Proposals(harness.TestCase):
    """Root may write to /usr/local; the unprivileged user may not."""

    def test_order_duplicates_and_home_as_given(self):
        cases = [
            # (HOME, run as nobody, expected list)
            ("/home/u", False, [USR_LOCAL, "/home/u/Tavrisk8", OPT]),
            ("/home/u", True, ["/home/u/Tavrisk8", USR_LOCAL, OPT]),
            (None, False, [USR_LOCAL, OPT]),
            (None, True, [USR_LOCAL, OPT]),
            ("/usr/local", False, [USR_LOCAL, OPT]),
            ("/usr/local", True, [USR_LOCAL, OPT]),
            ("/opt", False, [USR_LOCAL, OPT]),
            ("/opt", True, [OPT, USR_LOCAL]),
            ("/home/x/", False, [USR_LOCAL, "/home/x//Tavrisk8", OPT]),
            ("/usr/local/", True, ["/usr/local//Tavrisk8", USR_LOCAL, OPT]),
            ("/", False, [USR_LOCAL, "//Tavrisk8", OPT]),
            ("/", True, ["//Tavrisk8", USR_LOCAL, OPT]),
            ("", True, ["/Tavrisk8", USR_LOCAL, OPT]),
            ("", False, [USR_LOCAL, "/Tavrisk8", OPT]),
            ("/home/with space", True, ["/home/with space/Tavrisk8", USR_LOCAL, OPT]),
        ]
        for home, as_nobody, expected in cases:
            with self.subTest(home=home, as_nobody=as_nobody):
                items, field = probe_proposals(XSERVER, home, as_nobody)
                self.assertEqual(items, expected)
                self.assertEqual(field, expected[0])

    def test_home_at_the_limit_of_the_path_buffer(self):
        # HOME, "/Tavrisk8" and the NUL take 4096 bytes: proposed; one byte
        # more: left out, as when HOME is unset.
        fits = "/" + "h" * 4085
        too_long = "/" + "h" * 4086
        for home, as_nobody, expected in [
                (fits, False, [USR_LOCAL, fits + "/Tavrisk8", OPT]),
                (fits, True, [fits + "/Tavrisk8", USR_LOCAL, OPT]),
                (too_long, False, [USR_LOCAL, OPT]),
                (too_long, True, [USR_LOCAL, OPT])]:
            with self.subTest(home_length=len(home), as_nobody=as_nobody):
                items, field = probe_proposals(XSERVER, home, as_nobody)
                self.assertEqual(items, expected)
                self.assertEqual(field, expected[0])


class Layout(harness.TestCase):
    def test_frame_label_and_button_row(self):
        widgets, _ = XSERVER.probe("geometry", "2")
        page = widgets["page2form"]
        self.assertEqual((page["x"], page["y"]), (2, 2))
        logo = widgets["page2logo"]
        frame = widgets["page2frame1"]
        self.assertEqual(frame["x"], logo["x"] + logo["w"] + 10)
        self.assertEqual(frame["y"], page["y"] + 20)
        self.assertEqual(frame["h"], 45)
        self.assertEqual(frame["x"] + frame["w"], page["x"] + page["w"] - 10)

        # The combo box fills the frame inside its shadow and margin.
        box = widgets["page2dircombobox"]
        insets = {box["x"] - frame["x"], box["y"] - frame["y"],
                  frame["x"] + frame["w"] - box["x"] - box["w"],
                  frame["y"] + frame["h"] - box["y"] - box["h"]}
        self.assertEqual(len(insets), 1, insets)
        self.assertGreaterEqual(insets.pop(), 7)

        label = widgets["page2dirlabel"]
        self.assertEqual(label["y"], frame["y"] - 10)
        self.assertEqual(label["x"], frame["x"] + 5)

        row = widgets["page2buttons"]
        finish, next_, back, cancel = (widgets[name] for name in (
            "page2finish", "page2next", "page2back", "page2cancel"))
        self.assertEqual(finish["x"] + finish["w"], row["x"] + row["w"] - 10)
        self.assertEqual(next_["x"] + next_["w"] + 20, finish["x"])
        self.assertEqual(back["x"] + back["w"], next_["x"])
        self.assertEqual(cancel["x"] + cancel["w"] + 20, back["x"])
        for name, button in (("Finish", finish), ("Next", next_), ("Back", back),
                             ("Cancel", cancel)):
            with self.subTest(button=name):
                self.assertEqual(button["w"], 75)
                self.assertEqual(button["y"], row["y"])
                self.assertEqual(button["sensitive"], name != "Next")

    def test_real_window_after_accept(self):
        widgets, _ = XSERVER.probe("geometry", "2")
        wizard = Wizard(self, harness.make_setup(self.tempdir()))
        wizard.key("Return")
        frame = widgets["page2frame1"]
        label = widgets["page2dirlabel"]
        shot = os.path.join(os.path.dirname(wizard.log), "page2.png")

        def drawn():
            # The label's text and the frame's etched line right of it.
            if "Destination Directory" not in wizard.texts():
                return None
            png = XSERVER.screenshot(shot, wizard.window)
            line = XSERVER.pixel(png, label["x"] + label["w"] + 10, frame["y"])
            return png if line not in (WHITE, BACKGROUND) else None
        png = XSERVER.wait_for(drawn, "page 2 to be drawn")
        harness.keep_screenshot(png)
        field = widgets["Text"]
        self.assertEqual(XSERVER.pixel(png, field["x"] + field["w"] - 8,
                                       field["y"] + field["h"] // 2), WHITE)

        # The title straddles the frame's etched line and hides it: the line's
        # dark and white rows show right of the label but not behind it.
        line = (harness.pixels(png, label["x"], frame["y"], label["w"] + 20),
                harness.pixels(png, label["x"], frame["y"] + 1, label["w"] + 20))
        dark = line[0][-1]
        self.assertEqual(line[1][-1], WHITE)
        for row in line:
            behind = set(row[:label["w"]])
            self.assertNotIn(dark, behind)
            self.assertNotIn(WHITE, behind)

        texts = wizard.texts()
        for text in ("Next >", USR_LOCAL):
            self.assertIn(text, texts)


class Wizard:
    """The real program on the module's X server, its strings drawn into a log."""

    def __init__(self, test, setup, env=None, as_nobody=False, cwd=None):
        work = harness.world_accessible_tempdir(test)
        shim = harness.draw_log_preload(work)
        self.log = os.path.join(work, "draw.log")
        environment = {"LD_PRELOAD": shim, "DRAW_LOG": self.log}
        environment.update(env or {})
        command = (harness.AS_NOBODY if as_nobody else []) + [setup]
        self.process = XSERVER.start(command, env=environment, cwd=cwd or work)
        test.addCleanup(harness.stop, self.process)
        self.window = XSERVER.find_window()
        # The window manager gives the new window the focus; the pointer goes
        # there as well so that clicks and keys reach it either way.
        XSERVER.x(["xdotool", "mousemove", "--window", str(self.window), "200", "200"],
                  check=True)

    def texts(self, windows=None):
        """The strings drawn so far, optionally only those on the given windows."""
        return harness.drawn_texts(harness.read_draw_log(self.log), windows)

    def key(self, *keys):
        XSERVER.x(["xdotool", "key"] + list(keys), check=True)

    def click(self, widget, clicks=1):
        x = widget["x"] + widget["w"] // 2
        y = widget["y"] + widget["h"] // 2
        XSERVER.x(["xdotool", "mousemove", "--window", str(self.window), str(x), str(y),
                   "click", "--repeat", str(clicks), "--delay", "80", "1"], check=True)

    def shows_page2(self, widgets):
        field = widgets["Text"]
        png = XSERVER.screenshot(os.path.join(os.path.dirname(self.log), "shot.png"),
                                 self.window)
        return XSERVER.pixel(png, field["x"] + field["w"] - 8,
                             field["y"] + field["h"] // 2) == WHITE

    def replace_field_text(self, widgets, text):
        """Selects the whole line of the field and types over it; the program
        takes the keys in order, before any later click."""
        self.click(widgets["Text"], clicks=3)
        XSERVER.x(["xdotool", "type", "--delay", "5", text], check=True)


class Finish(harness.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.widgets, _ = XSERVER.probe("geometry", "2")

    def start_on_page2(self, work, env=None, as_nobody=False, cwd=None):
        """The wizard of a setup file made in `work`, shown on page 2; its
        player records into work/record."""
        record = os.path.join(work, "record")
        wizard = Wizard(self, harness.make_setup(work), env=dict(env or {}, VORNEX_RECORD=record),
                        as_nobody=as_nobody, cwd=cwd)
        wizard.key("Return")
        XSERVER.wait_for(lambda: wizard.shows_page2(self.widgets), "page 2")
        return wizard, record

    def assert_handed_over(self, wizard, record, destination):
        status, _, err = harness.wait_exit(wizard.process)
        self.assertEqual(status, 0, err)
        self.assertEqual(harness.read_record(record), harness.player_record(destination))

    def test_installs_into_the_typed_directory(self):
        work = harness.world_accessible_tempdir(self)
        # Letters of the keyboard commands (C, B, A, F) typed into the field
        # are part of the path.
        destination = os.path.join(work, "fab-cab")
        wizard, record = self.start_on_page2(work)
        wizard.replace_field_text(self.widgets, destination)
        wizard.click(self.widgets["page2finish"])
        self.assert_handed_over(wizard, record, destination)
        self.assertEqual(harness.tree(destination), harness.DEFAULT_TREE)

    def test_relative_directory_lies_in_the_working_directory(self):
        work = harness.world_accessible_tempdir(self)
        wizard, record = self.start_on_page2(work, cwd=work)
        wizard.replace_field_text(self.widgets, "dest")
        wizard.click(self.widgets["page2finish"])
        status, _, err = harness.wait_exit(wizard.process)
        self.assertEqual(status, 0, err)
        destination = os.path.join(work, "dest")
        self.assertEqual(harness.tree(destination), harness.DEFAULT_TREE)
        # The player's own name is the program's to choose; its one argument
        # and its working directory are not.
        lines = harness.read_record(record)
        seen = [line for line in lines if line.startswith(("argc=", "cwd=")) or line == "arg=inst"]
        self.assertEqual(seen, ["argc=1", "arg=inst", "cwd=" + destination], lines)

    def test_keeps_the_first_proposal(self):
        # Unprivileged, the home proposal comes first and fills the field.
        work = harness.world_accessible_tempdir(self)
        home = os.path.join(work, "home")
        os.mkdir(home)
        os.chmod(home, 0o777)
        wizard, record = self.start_on_page2(work, env={"HOME": home}, as_nobody=True)
        self.assertIn(home + "/Tavrisk8", wizard.texts())
        wizard.key("Return")
        destination = home + "/Tavrisk8"
        self.assert_handed_over(wizard, record, destination)
        self.assertIn("lib/data.bin", harness.tree(destination))

    def test_failed_check_leaves_page2_and_field(self):
        work = harness.world_accessible_tempdir(self)
        parent = os.path.join(work, "missing")
        destination = os.path.join(parent, "dest")
        wizard, record = self.start_on_page2(work)
        wizard.replace_field_text(self.widgets, destination)
        wizard.click(self.widgets["page2finish"])

        dialog = XSERVER.find_window("Error")
        dialog_windows = window_tree(XSERVER, dialog)
        message = "Can not make directory " + destination
        XSERVER.wait_for(lambda: message in wizard.texts(dialog_windows),
                         "the message in the dialog")
        # Only the message and the OK button are drawn in the dialog.
        self.assertEqual(set(wizard.texts(dialog_windows)), {message, "OK"})
        self.assertTrue(wizard.shows_page2(self.widgets))
        self.assertFalse(os.path.exists(parent))

        # OK closes the dialog; it has the focus.
        wizard.key("Return")
        XSERVER.wait_for(lambda: not XSERVER.x(
            ["xdotool", "search", "--onlyvisible", "--name", "^Error$"]).stdout.strip(),
            "the dialog to close")
        self.assertIsNone(wizard.process.poll())
        self.assertTrue(wizard.shows_page2(self.widgets))

        # The field still holds the same text: once its parent exists, a
        # second Finish installs there.
        os.mkdir(parent)
        wizard.click(self.widgets["page2finish"])
        self.assert_handed_over(wizard, record, destination)


if __name__ == "__main__":
    import unittest
    unittest.main()
