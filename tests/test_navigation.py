"""Page navigation, the keyboard accelerators and the whole road through the
wizard, on the real window under mwm.

Every program here runs as an unprivileged user with its own HOME, so /usr/local
is not writable and the first proposal of page 2 is $HOME/Tavrisk8. The program
talks to the X server through a small forwarding display that keeps the
requests it sends, from which the texts it draws (the error dialog's message)
are read back."""

import os
import pwd
import re
import select
import socket
import stat
import struct
import subprocess
import tarfile
import threading
import time
import unittest

import harness

PREFERENCES = ".Quendral_LumaroSDK_60"
PREFERENCES_TEXT = b"Bandwidth=10485800\nMaxBandwidth=10485800\n"

# The recording player is told to record its process id and to end with a
# status of its own: the installer's exit status is then the player's.
PLAYER_STATUS = 37

# Stands first on PATH in place of gunzip: notes each start with its process
# id in $GUNZIP_LOG and feeds the real gunzip. Until $GUNZIP_GATE exists it passes on 512 bytes every
# 20 ms, so that the installer's copy stays under way for as long as a test
# needs while the window still serves events between blocks; once the gate
# exists, or the installer has gone, it passes everything on at once.
FAKE_GUNZIP = b"""#!/usr/bin/python3
import os, subprocess, sys, time
with open(os.environ["GUNZIP_LOG"], "a") as log:
    log.write("start %d\\n" % os.getpid())
gate = os.environ["GUNZIP_GATE"]
parent = os.getppid()
real = subprocess.Popen(["/bin/gunzip"], stdin=subprocess.PIPE)
while True:
    released = os.path.exists(gate) or os.getppid() != parent
    data = os.read(0, 65536 if released else 512)
    if not data:
        break
    real.stdin.write(data)
    real.stdin.flush()
    if not released:
        time.sleep(0.02)
real.stdin.close()
sys.exit(real.wait())
"""

BIG_FILE = os.urandom(2_000_000)  # incompressible: the copy takes its time

# Stands in for gunzip: reads 2 MB, then nothing until the pipe into it is
# as full as it gets, and then ends with status 1, as a gunzip does that finds
# the member damaged late while the installer waits for room in the pipe.
GUNZIP_ENDING_ON_A_FULL_PIPE = """#!/usr/bin/python3
import fcntl, os, struct, sys, termios, time
left = 2_000_000
while left > 0:
    data = os.read(0, min(left, 65536))
    if not data:
        break
    left -= len(data)
capacity = fcntl.fcntl(0, 1032)  # F_GETPIPE_SZ
deadline = time.monotonic() + 20
while time.monotonic() < deadline:
    held = struct.unpack("i", fcntl.ioctl(0, termios.FIONREAD, b"\\0" * 4))[0]
    # Every page of the pipe is taken; the first may be partly read.
    if held > capacity - os.sysconf("SC_PAGE_SIZE"):
        break
    time.sleep(0.05)
time.sleep(0.5)
sys.exit(1)
"""

# Stands in for tar: reads nothing and ends after 2 s, when every pipe on the
# way is full; gunzip then ends on the broken pipe.
TAR_ENDING_ON_FULL_PIPES = "#!/bin/sh\nexec >/dev/null 2>&1\nsleep 2\nexit 1\n"


def cpu_seconds(pid):
    """The processor time a process has used so far, user and system."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

BLACK = "000000"
BAR_BLUE = "3131CE"

NOBODY = pwd.getpwnam("nobody")


def make_root_only_file(directory):
    """A file "root-only" in `directory` that only root may write."""
    path = os.path.join(directory, "root-only")
    with open(path, "wb") as f:
        f.write(b"root's\n")
    os.chmod(path, 0o600)
    return path


def payload(player_mode=0o755, big=False):
    files = dict(harness.default_payload(), vornex=(harness.recording_vornex(), player_mode))
    if big:
        files["big.bin"] = BIG_FILE
    return files


class DrawnTextRecorder:
    """An X display that forwards every client to the test's server and keeps
    the bytes each client sends, to read back the texts that it draws."""

    def __init__(self, upstream_display):
        self.upstream = "/tmp/.X11-unix/X" + upstream_display.lstrip(":")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        # An abstract socket: no file to clean up, open to every local user.
        for number in range(600, 1000):
            if os.path.exists("/tmp/.X11-unix/X%d" % number):
                continue
            try:
                self.listener.bind("\0/tmp/.X11-unix/X%d" % number)
                break
            except OSError:
                continue
        else:
            raise RuntimeError("no free display number")
        self.display = ":%d" % number
        self.listener.listen(4)
        self.streams = []
        self.lock = threading.Lock()
        self.stop_read, self.stop_write = os.pipe()
        self.thread = threading.Thread(target=self._pump, daemon=True)
        self.thread.start()

    def _pump(self):
        peers = {}
        while True:
            ready, _, _ = select.select([self.listener, self.stop_read] + list(peers), [], [])
            if self.stop_read in ready:
                break
            for s in ready:
                if s is self.listener:
                    client, _ = s.accept()
                    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    server.connect(self.upstream)
                    stream = bytearray()
                    with self.lock:
                        self.streams.append(stream)
                    peers[client] = (server, stream)
                    peers[server] = (client, None)
                    continue
                if s not in peers:
                    continue
                other, stream = peers[s]
                try:
                    data = s.recv(65536)
                    if data:
                        if stream is not None:
                            with self.lock:
                                stream += data
                        other.sendall(data)
                except OSError:
                    data = b""
                if not data:
                    for end in (s, other):
                        peers.pop(end, None)
                        end.close()
        for s in list(peers) + [self.listener]:
            s.close()
        os.close(self.stop_read)

    def close(self):
        os.write(self.stop_write, b"x")
        self.thread.join()
        os.close(self.stop_write)

    def connections(self):
        with self.lock:
            return len(self.streams)

    def texts(self, first_connection=0):
        """Every text drawn with the core text requests, in order, by the
        clients that connected since the given count of connections."""
        with self.lock:
            streams = [bytes(s) for s in self.streams[first_connection:]]
        found = []
        for stream in streams:
            found += drawn_texts(stream)
        return found


def drawn_texts(stream):
    """The strings of PolyText8/16 and ImageText8/16 requests in a client's stream."""
    if len(stream) < 12:
        return []
    order = "<" if stream[:1] == b"l" else ">"
    name_length, data_length = struct.unpack(order + "HH", stream[6:10])
    position = 12 + (name_length + 3) // 4 * 4 + (data_length + 3) // 4 * 4
    texts = []
    while position + 4 <= len(stream):
        opcode, detail = stream[position], stream[position + 1]
        length = struct.unpack(order + "H", stream[position + 2:position + 4])[0] * 4
        body = position + 4
        if length == 0:  # a big request: the length follows
            if position + 8 > len(stream):
                break
            length = struct.unpack(order + "I", stream[position + 4:position + 8])[0] * 4
            body = position + 8
        if length < 4 or position + length > len(stream):
            break
        request = stream[body:position + length]
        if opcode in (76, 77):  # ImageText8, ImageText16
            width = 1 if opcode == 76 else 2
            texts.append(request[12:12 + detail * width][width - 1::width])
        elif opcode in (74, 75):  # PolyText8, PolyText16
            width = 1 if opcode == 74 else 2
            text = b""
            i = 12
            while i + 2 <= len(request):
                count = request[i]
                if count == 255:  # a font change
                    i += 5
                    continue
                text += request[i + 2:i + 2 + count * width][width - 1::width]
                i += 2 + count * width
            texts.append(text)
        position += length
    return texts


class Snapshot:
    """The pixels of one window as it is on the screen."""

    def __init__(self, xserver, window):
        xwd = xserver.x(["xwd", "-silent", "-id", str(window)], check=True).stdout
        ppm = subprocess.run([harness.CONVERT, "xwd:-", "-depth", "8", "ppm:-"], input=xwd,
                             stdout=subprocess.PIPE, check=True).stdout
        header = re.match(rb"P6\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s+255\s", ppm)
        self.width = int(header.group(1))
        self.height = int(header.group(2))
        self.data = ppm[header.end():]

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.data[i:i + 3].hex().upper()

    def count(self, x, y, w, h, colour):
        return sum(1 for j in range(y, y + h) for i in range(x, x + w)
                   if self.pixel(i, j) == colour)


SHARED = {}


def setUpModule():
    # One X server with mwm, and one recording display, for every test here.
    xserver = harness.XServer(window_manager=True)
    xserver.__enter__()
    unittest.addModuleCleanup(xserver.__exit__, None, None, None)
    # mwm does not end on SIGTERM: without this the server's exit waits for it.
    unittest.addModuleCleanup(lambda: [p.kill() for p in xserver.processes[1:]])
    recorder = DrawnTextRecorder(xserver.display)
    unittest.addModuleCleanup(recorder.close)
    # Where the widgets lie in the window, from the real construction code;
    # each page's widgets are measured while that page is shown.
    layout = {}
    for page, names in (("1", ("page1",)), ("2", ("page2", "Text")), ("3", ("page3",))):
        widgets, _ = xserver.probe("geometry", *([page] if page != "1" else []))
        layout.update((name, widget) for name, widget in widgets.items()
                      if name.startswith(names))
    SHARED.update(xserver=xserver, recorder=recorder, layout=layout)


class WizardTest(harness.TestCase):
    """Starts the wizard and drives it on the module's X server."""

    @classmethod
    def setUpClass(cls):
        cls.xserver = SHARED["xserver"]
        cls.recorder = SHARED["recorder"]
        cls.layout = SHARED["layout"]

    # --- starting the program ----------------------------------------------

    def session(self, files=None, slow=False, mode=0o755, argv0=None, damaged=False,
                arguments=(), closed_descriptors="", start_directory_mode=None, as_root=False,
                mounts=None, home=None, env=None):
        """Starts the wizard of a fresh setup file as the unprivileged user (or
        as root) and waits until its window has the keyboard focus. `damaged` spoils the
        file's trailer; `arguments` follow the program on its command line;
        `closed_descriptors` names those of 0, 1 and 2 that it starts with
        closed ("2", "012"); `start_directory_mode` starts it as ./setup in a directory of
        its own, which gets that mode; `mounts` starts it in a private mount
        namespace after those mount commands; `home` is its HOME in place of
        a fresh home of the user's own, and self.home the directory that it
        names now; `env` adds to its environment."""
        work = harness.world_accessible_tempdir(self)
        self.work = work
        if home is None:
            # A home of the user's own, which only the user may write, as a
            # real one is.
            home = self.home = harness.nobodys_directory(os.path.join(work, "home"))
        else:
            self.home = os.path.realpath(home)
        self.first_proposal = os.path.join(home, "Tavrisk8")
        self.record = os.path.join(work, "record")
        self.gunzip_log = os.path.join(work, "gunzip.log")
        self.gate = os.path.join(work, "gate")
        if not slow:
            open(self.gate, "w").close()
        tools = os.path.join(work, "bin")
        os.mkdir(tools)
        with open(os.path.join(tools, "gunzip"), "wb") as f:
            f.write(FAKE_GUNZIP)
        os.chmod(os.path.join(tools, "gunzip"), 0o755)
        cwd = self.home
        setup_directory = work
        if start_directory_mode is not None:
            cwd = setup_directory = os.path.join(work, "start")
            os.mkdir(setup_directory)
            argv0 = "./setup"
        self.setup = harness.make_setup(setup_directory,
                                        files if files is not None else payload(big=slow))
        os.chmod(self.setup, mode)
        if damaged:
            with open(self.setup, "ab") as f:
                f.write(b"not a number\n")
        if start_directory_mode is not None:
            os.chmod(setup_directory, start_directory_mode)
        command = [argv0 or self.setup] + list(arguments)
        if closed_descriptors:
            closing = " ".join("%s>&-" % fd for fd in closed_descriptors)
            command = ["sh", "-c", 'exec "$@" ' + closing, "sh"] + command

        self.first_connection = self.recorder.connections()
        environment = self.xserver.env({
            **(env or {}),
            "DISPLAY": self.recorder.display,
            "HOME": home,
            "VORNEX_RECORD": self.record,
            "VORNEX_STATUS": str(PLAYER_STATUS),
            "GUNZIP_LOG": self.gunzip_log,
            "GUNZIP_GATE": self.gate,
            "PATH": tools + os.pathsep + work + os.pathsep + os.environ["PATH"],
        })
        command = ([] if as_root else harness.AS_NOBODY) + command
        if mounts:
            command = harness.in_private_mounts(mounts, command)
        self.process = subprocess.Popen(
            command, env=environment, cwd=cwd,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(harness.stop, self.process)
        self.window = self.xserver.find_window()
        self.wait_for_focus(self.window)
        return self.process

    def finish(self, timeout=60):
        """Waits for the program (or the player that replaced it) to end;
        gives its exit status. Its helpers share its output, so this also
        waits for gunzip and tar."""
        status, _, _ = harness.wait_exit(self.process, timeout)
        return status

    def wait_for_focus(self, window):
        self.xserver.wait_for(
            lambda: self.xserver.x(["xdotool", "getwindowfocus"]).stdout.split()
            == [str(window).encode()], "the keyboard focus on window %d" % window)

    # --- input ---------------------------------------------------------------

    def key(self, *keys):
        self.xserver.x(["xdotool", "key", "--delay", "20"] + list(keys), check=True)

    def type_text(self, text):
        self.xserver.x(["xdotool", "type", "--delay", "5", text], check=True)

    def click(self, name):
        widget = self.layout[name]
        x, y, _, _ = self.xserver.geometry(self.window)
        self.xserver.x(["xdotool", "mousemove", "--sync", str(x + widget["x"] + widget["w"] // 2),
                        str(y + widget["y"] + widget["h"] // 2), "click", "1"], check=True)

    def set_field(self, text):
        """Replaces the destination field's text by typing (page 2 shown)."""
        self.click("Text")
        self.key("End")
        self.xserver.x(["xdotool", "key", "--delay", "2", "--repeat", "120", "BackSpace"],
                       check=True)
        if text:
            self.type_text(text)

    # --- what the window shows -------------------------------------------------

    def shot(self):
        return Snapshot(self.xserver, self.window)

    def label_pixels(self, shot, name):
        """Black pixels inside a button, its border and highlight left out:
        a sensitive label shows some, an insensitive one or no button none."""
        w = self.layout[name]
        return shot.count(w["x"] + 5, w["y"] + 5, w["w"] - 10, w["h"] - 10, BLACK)

    def page(self, shot):
        """The page seen: 3 while the progress bar shows its filled part, 2 when
        a sensitive "Finish" is seen, 1 when a sensitive "Accept >" is seen."""
        bar = self.layout["page3progressbar"]
        if shot.pixel(bar["x"] + 1, bar["y"] + bar["h"] // 2) == BAR_BLUE:
            return 3
        if self.label_pixels(shot, "page2finish"):
            return 2
        if self.label_pixels(shot, "page1accept"):
            return 1
        return None

    def focus(self, shot, page):
        """The buttons of the page that show the focus highlight."""
        return [name for name in ("page%dcancel" % page, "page%dback" % page,
                                  "page%daccept" % page, "page%dnext" % page,
                                  "page%dfinish" % page)
                if name in self.layout
                and shot.pixel(self.layout[name]["x"], self.layout[name]["y"]) == BLACK]

    def wait_for_state(self, page, focus=None):
        """Waits until the window shows the page, and the focus highlight on the
        button given (a name), or on one button other than the one given
        ("-name")."""
        def state():
            shot = self.shot()
            if self.page(shot) != page:
                return None
            seen = (page, self.focus(shot, page))
            if focus is None:
                return seen
            if focus.startswith("-"):
                return seen if len(seen[1]) == 1 and seen[1] != [focus[1:]] else None
            return seen if seen[1] == [focus] else None
        return self.xserver.wait_for(state, "page %s with focus %s" % (page, focus))

    def texts(self):
        return self.recorder.texts(self.first_connection)

    def wait_for_dialog(self):
        """Waits for the error dialog; gives its window."""
        dialog = self.xserver.find_window("Error")
        self.wait_for_focus(dialog)
        return dialog

    def dismiss_dialog(self):
        """OK by the keyboard; the focus goes back to the wizard."""
        self.key("Return")
        self.xserver.wait_for(lambda: not self.xserver.x(
            ["xdotool", "search", "--onlyvisible", "--name", "^Error$"]).stdout.split(),
            "the error dialog to go")
        self.wait_for_focus(self.window)

    # --- what the run left -------------------------------------------------------

    def gunzip_starts(self):
        if not os.path.exists(self.gunzip_log):
            return 0
        with open(self.gunzip_log) as f:
            return len(f.read().splitlines())

    def assert_handed_over(self, status, destination, preferences_written=True):
        self.assertEqual(status, PLAYER_STATUS)
        self.assertEqual(harness.read_record(self.record),
                         harness.player_record(destination) + ["pid=%d" % self.process.pid])
        if preferences_written:
            with open(os.path.join(self.home, PREFERENCES), "rb") as f:
                self.assertEqual(f.read(), PREFERENCES_TEXT)

    def assert_nothing_installed(self):
        self.assertEqual(sorted(os.listdir(self.home)), [])
        self.assertFalse(os.path.exists(self.record))
        self.assertEqual(self.gunzip_starts(), 0)


class WholeRoad(WizardTest):
    def test_keyboard_alone_installs_into_first_proposal(self):
        self.session()
        # An older preferences file of the user's is replaced, not extended.
        preferences = os.path.join(self.home, PREFERENCES)
        with open(preferences, "wb") as f:
            f.write(b"Bandwidth=1\nMaxBandwidth=1\nVolume=80\nSkin=default\n")
        os.chown(preferences, NOBODY.pw_uid, NOBODY.pw_gid)
        self.wait_for_state(1, "page1accept")

        self.key("Return")
        self.wait_for_state(2, "page2finish")
        self.key("Return")

        self.assert_handed_over(self.finish(), self.first_proposal)
        self.assertEqual(harness.tree(self.first_proposal), harness.DEFAULT_TREE)
        self.assertEqual(self.gunzip_starts(), 1)

    def test_mouse_road_installs_into_typed_directory(self):
        self.session()
        # Typed in the field, the letters of the accelerators and Return are text.
        destination = os.path.join(self.work, "fab cab", "Bac")
        os.mkdir(os.path.dirname(destination))
        os.chmod(os.path.dirname(destination), 0o777)

        self.click("page1accept")
        self.wait_for_state(2, "page2finish")
        self.set_field(destination)
        self.click("page2finish")

        self.assert_handed_over(self.finish(), destination)
        self.assertEqual(harness.tree(destination), harness.DEFAULT_TREE)
        self.assertFalse(os.path.exists(self.first_proposal))


    def test_top_directory_without_owner_access_in_the_archive(self):
        # tar gives the destination the mode of the archive's "./"; 0600 would
        # leave its owner unable to reach the player.
        top = tarfile.TarInfo(".")
        top.type = tarfile.DIRTYPE
        top.mode = 0o600
        for name, mounts in (("with /proc", None), ("without /proc", harness.WITHOUT_PROC)):
            with self.subTest(name):
                self.session(files={".": top, **payload()}, mounts=mounts)
                self.key("Return")
                self.wait_for_state(2, "page2finish")
                self.key("Return")

                self.assert_handed_over(self.finish(), self.first_proposal)
                umask = os.umask(0)
                os.umask(umask)
                self.assertEqual(stat.S_IMODE(os.stat(self.first_proposal).st_mode),
                                 0o777 & ~umask)

    def test_standard_descriptors_closed_at_start(self):
        # The unknown colour makes the toolkit warn on standard error at once.
        # Were standard error closed, the X connection would take its number
        # and the warning would go into it.
        for closed in ("2", "012"):
            with self.subTest(closed=closed):
                self.session(arguments=["-bg", "no-such-colour"], closed_descriptors=closed)
                self.key("Return")
                self.wait_for_state(2, "page2finish")
                self.key("Return")
                self.assert_handed_over(self.finish(), self.first_proposal)


class Preferences(WizardTest):
    def test_only_a_regular_file_takes_the_preferences(self):
        def fifo(path):
            os.mkfifo(path, 0o666)
            os.chown(path, NOBODY.pw_uid, NOBODY.pw_gid)

        def fifo_with_reader(path):
            fifo(path)
            reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
            self.addCleanup(os.close, reader)
            return reader

        def directory(path):
            os.mkdir(path)

        def older_preferences():
            """A file of the user's own elsewhere in the home."""
            target = os.path.join(self.home, "saved-preferences")
            with open(target, "wb") as f:
                f.write(b"Bandwidth=1\n")
            os.chown(target, NOBODY.pw_uid, NOBODY.pw_gid)
            return target

        def link_to_regular_file(path):
            target = older_preferences()
            harness.nobodys_link(target, path)
            return target

        def hard_link_to_a_file_of_its_own(path):
            target = older_preferences()
            os.link(target, path)
            return target

        def read_all(reader):
            try:
                return os.read(reader, 4096)
            except BlockingIOError:
                return b""

        def nobodys_home(mode):
            return harness.nobodys_directory(
                os.path.join(harness.world_accessible_tempdir(self), "home"), mode)

        def link_to_nobodys_home():
            return harness.nobodys_link(
                nobodys_home(0o755),
                os.path.join(harness.world_accessible_tempdir(self), "home-link"))

        own_link_kept = lambda path, _: self.assertTrue(os.path.islink(path))

        def own_link_and_its_file_kept(path, target):
            own_link_kept(path, target)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"Bandwidth=1\n")
        cases = [
            # name, HOME (None: a fresh home of the user's own), what stands at
            # the path, whether the preferences are written there, what must
            # stand there afterwards
            ("FIFO without a reader", None, fifo, False,
             lambda path, _: self.assertTrue(stat.S_ISFIFO(os.lstat(path).st_mode))),
            ("FIFO with a reader", None, fifo_with_reader, False,
             lambda path, reader: self.assertEqual(read_all(reader), b"")),
            ("directory", None, directory, False,
             lambda path, _: self.assertEqual(os.listdir(path), [])),
            ("own symbolic link to a regular file", None, link_to_regular_file, True,
             own_link_kept),
            # In a home that only the user may change, a second name does no harm.
            ("own hard link to a file of its own", None, hard_link_to_a_file_of_its_own, True,
             lambda path, target: self.assertTrue(os.path.samefile(path, target))),
            # A home that the group may write is not the user's own.
            ("own symbolic link in a home that the group may write",
             lambda: nobodys_home(0o775), link_to_regular_file, False,
             own_link_and_its_file_kept),
            # Reached through a link, the home is still the user's own.
            ("own symbolic link, HOME a link to the user's home", link_to_nobodys_home,
             link_to_regular_file, True, own_link_kept),
        ]
        for name, home, make, written, check in cases:
            with self.subTest(name):
                self.session(home=home() if home else None)
                path = os.path.join(self.home, PREFERENCES)
                made = make(path)
                self.key("Return")
                self.wait_for_state(2, "page2finish")
                self.key("Return")
                self.assert_handed_over(self.finish(), self.first_proposal,
                                        preferences_written=written)
                check(path, made)


    def test_root_writes_only_a_plain_file_into_another_users_home(self):
        # Root installs with the HOME of nobody, as su without "-" leaves it.
        # Nobody may change what stands there at any moment, so no link is
        # followed there, root's own neither, and no file with a second hard
        # link is written: each could lead to a file only root may write.
        def root_only_file():
            return make_root_only_file(self.work)

        def link(path, target, owner):
            os.symlink(target, path)
            os.lchown(path, owner, owner)

        def roots_link():
            # A symbolic link of root's elsewhere, as /etc/localtime is.
            path = os.path.join(self.work, "roots-link")
            os.symlink(root_only_file(), path)
            return path

        nologin = lambda: os.path.join(self.work, "nologin")
        cases = [
            # name, what is put at the path, whether the preferences take its place
            ("nothing", lambda path: None, True),
            ("nobody's link to a file only root may write",
             lambda path: link(path, root_only_file(), NOBODY.pw_uid), False),
            ("nobody's dangling link", lambda path: link(path, nologin(), NOBODY.pw_uid), False),
            ("root's own link", lambda path: link(path, root_only_file(), 0), False),
            ("hard link to a file only root may write",
             lambda path: os.link(root_only_file(), path), False),
            ("hard link to a symbolic link of root's",
             lambda path: os.link(roots_link(), path, follow_symlinks=False), False),
        ]
        for name, make, written in cases:
            with self.subTest(name):
                self.session(as_root=True)
                path = os.path.join(self.home, PREFERENCES)
                make(path)
                before = os.lstat(path) if os.path.lexists(path) else None
                # Root's first proposal lies in /usr/local: a directory of the
                # test's is typed in its place.
                destination = os.path.join(self.work, "dest")
                self.key("Return")
                self.wait_for_state(2, "page2finish")
                self.set_field(destination)
                self.click("page2finish")

                self.assert_handed_over(self.finish(), destination, preferences_written=written)
                self.assertEqual(os.listdir(self.home), [PREFERENCES])
                if before:
                    after = os.lstat(path)
                    self.assertEqual((after.st_ino, after.st_mode), (before.st_ino, before.st_mode))
                root_only = os.path.join(self.work, "root-only")
                if os.path.exists(root_only):
                    with open(root_only, "rb") as f:
                        self.assertEqual(f.read(), b"root's\n")
                self.assertFalse(os.path.lexists(nologin()))


    def test_root_keeps_to_the_home_it_looked_at(self):
        # Root's HOME is nobody's link to root's own home. Right after root
        # first looks at HOME, nobody exchanges that link for another of
        # theirs, to a directory of theirs that holds a second name of a file
        # only root may write. The preferences go into the home root looked at.
        outside = harness.world_accessible_tempdir(self)
        roots_home = os.path.join(outside, "root-home")
        os.mkdir(roots_home)
        root_only = make_root_only_file(outside)
        theirs = harness.nobodys_directory(os.path.join(outside, "theirs"))
        links = harness.nobodys_directory(os.path.join(outside, "links"))
        os.link(root_only, os.path.join(theirs, PREFERENCES))
        home = harness.nobodys_link(roots_home, os.path.join(links, "home"))
        other = harness.nobodys_link(theirs, os.path.join(links, "other"))
        shim = harness.preload_library(outside, "swap", harness.SWAP_SHIM)

        self.session(as_root=True, home=home, env={
            "LD_PRELOAD": shim, "SWAP_AFTER": home, "SWAP_OUT": home, "SWAP_IN": other})
        destination = os.path.join(self.work, "dest")
        self.key("Return")
        self.wait_for_state(2, "page2finish")
        self.set_field(destination)
        self.click("page2finish")

        self.assert_handed_over(self.finish(), destination)
        self.assertEqual(os.path.realpath(home), theirs, "HOME was not exchanged")
        with open(root_only, "rb") as f:
            self.assertEqual(f.read(), b"root's\n")
        self.assertEqual(os.listdir(theirs), [PREFERENCES])


class AnotherUsersMoves(WizardTest):
    """Root runs the wizard while nobody may change names on its way. Root's
    proposals lie on empty read-only file systems, so its home proposal, in
    nobody's home, comes first."""

    # Nobody's own player, and a file that is not the player's.
    THEIRS = {"vornex": (b'#!/bin/sh\necho planted > "$VORNEX_RECORD"\n', 0o755),
              "planted": b"nobody's\n"}

    def test_setup_file_replaced_while_page_1_shows(self):
        self.session(as_root=True, mounts=harness.READ_ONLY_PROPOSALS)
        theirs = harness.make_setup(self.work, self.THEIRS, name="theirs")
        os.chown(theirs, NOBODY.pw_uid, NOBODY.pw_gid)
        moved = harness.run(["mv", theirs, self.setup], as_nobody=True)
        self.assertEqual(moved.returncode, 0, moved.stderr)
        self.key("Return")
        self.wait_for_state(2, "page2finish")
        self.key("Return")

        self.assert_handed_over(self.finish(), self.first_proposal)
        self.assertEqual(harness.tree(self.first_proposal), harness.DEFAULT_TREE)

    def test_destination_replaced_by_a_link_before_the_hand_over(self):
        self.session(as_root=True, mounts=harness.READ_ONLY_PROPOSALS)
        theirs = os.path.join(self.work, "theirs")
        os.mkdir(theirs)
        with open(os.path.join(theirs, "vornex"), "wb") as f:
            f.write(self.THEIRS["vornex"][0])
        os.chmod(os.path.join(theirs, "vornex"), 0o755)
        harness.renaming_gunzip(os.path.join(self.work, "bin"), self.first_proposal, theirs)
        self.key("Return")
        self.wait_for_state(2, "page2finish")
        self.key("Return")

        # The player that was unpacked takes over, in the directory that was
        # entered, whatever name it bears now; its argv[0] is as always.
        self.assertEqual(self.finish(), PLAYER_STATUS)
        self.assertEqual(harness.read_record(self.record),
                         ["argc=1", "arg=%s/vornex" % self.first_proposal, "arg=inst",
                          "cwd=%s.moved" % self.first_proposal, "pid=%d" % self.process.pid])


class Keys(WizardTest):
    def test_pages_and_focus_follow_keys_and_buttons(self):
        # Each step, then the page and the focused button that it must leave.
        self.session()
        steps = [
            ([], 1, "page1accept"),
            (["Left"], 1, "-page1accept"),
            (["b"], 1, "page1accept"),             # B on page 1: only the focus moves
            (["Left"], 1, "-page1accept"),
            (["Return"], 2, "page2finish"),        # Return on page 1, from another button
            (["b"], 1, "page1accept"),             # B on page 2: back to page 1
            (["a"], 2, "page2finish"),             # A on page 1
            (["Left"], 2, "-page2finish"),
            (["a"], 2, "page2finish"),             # A on page 2: only the focus moves
            ("page2back", 1, "page1accept"),
            ("page1accept", 2, "page2finish"),
            (["Left"], 2, "-page2finish"),
        ]
        for action, page, focus in steps:
            with self.subTest(action=action, page=page, focus=focus):
                if isinstance(action, str):
                    self.click(action)
                elif action:
                    self.key(*action)
                self.wait_for_state(page, focus)
        # Return on page 2 installs although another button holds the focus.
        self.key("Return")
        self.assert_handed_over(self.finish(), self.first_proposal)

    def test_b_and_a_give_the_focus_to_the_default_button(self):
        # Space presses the focused button itself: after B the licence page's
        # Space accepts instead of cancelling, after A page 2's Space installs.
        self.session()
        self.key("Left", "b", "space")
        self.wait_for_state(2, "page2finish")
        self.key("Left", "a", "space")
        self.assert_handed_over(self.finish(), self.first_proposal)

    def test_c_and_cancel_end_the_program_on_pages_1_and_2(self):
        cases = [
            ("C on page 1", []),
            ("C on page 2", ["Return"]),
            ("Cancel on page 1", []),
            ("Cancel on page 2", ["Return"]),
        ]
        for name, before in cases:
            with self.subTest(name):
                self.session()
                if before:
                    self.key(*before)
                    self.wait_for_state(2, "page2finish")
                if name.startswith("C "):
                    self.key("c")
                else:
                    self.click("page%dcancel" % (2 if before else 1))
                self.assertEqual(self.finish(), 0)
                self.assert_nothing_installed()

    def test_f_on_page_1_installs_into_first_proposal(self):
        self.session()
        # Page 1's own "Finish" is insensitive; its key works all the same.
        self.wait_for_state(1, "page1accept")
        self.assertEqual(self.label_pixels(self.shot(), "page1finish"), 0)
        self.key("f")
        self.assert_handed_over(self.finish(), self.first_proposal)

    def test_keys_in_the_destination_field_are_typing(self):
        self.session()
        self.key("Return")
        self.wait_for_state(2, "page2finish")
        stem = os.path.join(self.work, "x-")
        self.set_field(stem)
        # Were Return a command here, the installation would start into "x-cb"
        # before the rest is typed, and the player would replace the program.
        self.key("c", "b", "Return", "a", "f")
        self.wait_for_state(2)
        self.click("page2finish")

        self.assert_handed_over(self.finish(), stem + "cbaf")
        self.assertEqual(sorted(n for n in os.listdir(self.work) if n.startswith("x-")), ["x-cbaf"])
        self.assertEqual(self.gunzip_starts(), 1)


class DuringCopy(WizardTest):
    def start_slow_copy(self, files=None, prepare=None):
        """Starts an installation whose copy takes its time; `prepare` runs
        after the wizard has started, before the installation."""
        self.session(slow=True, files=files)
        if prepare:
            prepare()
        self.key("Return")
        self.wait_for_state(2, "page2finish")
        self.key("Return")
        self.xserver.wait_for(lambda: self.gunzip_starts() == 1, "gunzip to start")
        self.wait_for_state(3)

    def installer_feeds_gunzip(self):
        """Whether the installer still holds the pipe into gunzip's input."""
        with open(self.gunzip_log) as f:
            gunzip = f.read().split()[-1]
        try:
            pipe = os.readlink("/proc/%s/fd/0" % gunzip)
            fds = "/proc/%d/fd" % self.process.pid
            return any(os.readlink(os.path.join(fds, fd)) == pipe for fd in os.listdir(fds))
        except FileNotFoundError:
            return False  # one of them has ended

    def stop_when_the_copy_has_stopped(self):
        """Once the installer no longer feeds gunzip, the stand-in passes on
        everything at once, as a real gunzip reads to the end of its input."""
        self.xserver.wait_for(lambda: not self.installer_feeds_gunzip(), "the copy to stop")
        open(self.gate, "w").close()

    def test_cancel_ends_the_program_with_the_destination_in_its_mode(self):
        # The archive's "./" would leave the existing destination at 0700
        # once tar has read its input to the end.
        top = tarfile.TarInfo(".")
        top.type = tarfile.DIRTYPE
        top.mode = 0o700

        def existing_destination():
            os.mkdir(self.first_proposal)
            os.chmod(self.first_proposal, 0o755)
            os.chown(self.first_proposal, NOBODY.pw_uid, NOBODY.pw_gid)

        for name, keys in (("C", ["c"]), ("the window manager's close", ["alt+F4"])):
            with self.subTest(name):
                self.start_slow_copy(files={".": top, **payload(big=True)},
                                     prepare=existing_destination)
                self.key(*keys)
                self.stop_when_the_copy_has_stopped()
                self.assertEqual(self.finish(timeout=30), 0)
                # What was unpacked stays; the key came in the middle of the
                # copy, and the run went no further.
                with open(os.path.join(self.first_proposal, "README"), "rb") as f:
                    self.assertEqual(f.read(), b"player files\n")
                big = os.path.join(self.first_proposal, "big.bin")
                self.assertLess(os.path.getsize(big) if os.path.exists(big) else 0,
                                len(BIG_FILE))
                self.assertFalse(os.path.exists(os.path.join(self.home, PREFERENCES)))
                self.assertFalse(os.path.exists(self.record))
                self.assertEqual(stat.S_IMODE(os.stat(self.first_proposal).st_mode), 0o755)

    def hanging_tar(self, reads):
        """Puts a tar stand-in first on PATH that hangs until the test ends,
        holding nothing of the installer's; first it reads all its input
        when `reads` is set, otherwise it reads nothing at all."""
        release = os.path.join(self.work, "release-tar")
        self.addCleanup(lambda: open(release, "w").close())
        harness.stand_ins(self.work, {"tar": (
            "#!/bin/sh\n"
            "exec >/dev/null 2>&1\n"
            + ("cat >/dev/null\n" if reads else "")
            + "i=0\n"
            'while [ ! -e "%s" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done\n'
            % release)})

    def test_cancel_ends_the_program_although_tar_hangs(self):
        self.start_slow_copy(prepare=lambda: self.hanging_tar(reads=True))
        self.key("c")
        self.stop_when_the_copy_has_stopped()
        # It waits a few seconds for tar, then ends all the same.
        self.assertEqual(self.process.wait(timeout=20), 0)

    def test_cancel_while_tar_reads_nothing(self):
        # The pipe into gunzip fills up and stays full: the window is still
        # served, and the key ends the program after the few seconds it waits
        # for gunzip and tar. The payload is more than every pipe and buffer
        # on the way holds.
        files = dict(payload(big=True), **{"big2.bin": BIG_FILE[::-1]})
        for name, keys in (("C", ["c"]), ("the window manager's close", ["alt+F4"])):
            with self.subTest(name):
                self.session(files=files)
                self.hanging_tar(reads=False)
                self.key("Return")
                self.wait_for_state(2, "page2finish")
                self.key("Return")
                time.sleep(2)
                self.assertIsNone(self.process.poll())
                self.key(*keys)
                self.assertEqual(self.process.wait(timeout=15), 0)
                self.assertFalse(os.path.exists(os.path.join(self.home, PREFERENCES)))
                self.assertFalse(os.path.exists(self.record))

    def test_no_second_extraction_while_one_runs(self):
        self.start_slow_copy()
        finish_drawn = self.texts().count(b"Finish")
        # F; A then Return, which reach the installation through page 2's
        # default button; Space presses "Finish" itself, which A has focused.
        self.key("f", "a", "Return", "space")
        # The pressed button is drawn armed, then released: by then every key
        # before it has been handled, while the copy still runs.
        self.xserver.wait_for(lambda: self.texts().count(b"Finish") >= finish_drawn + 2,
                              "the Finish button to be pressed")
        self.assertIsNone(self.process.poll())
        open(self.gate, "w").close()

        self.assert_handed_over(self.finish(), self.first_proposal)
        self.assertEqual(self.gunzip_starts(), 1)
        self.assertEqual(harness.tree(self.first_proposal),
                         harness.DEFAULT_TREE | {"big.bin"})
        with open(os.path.join(self.first_proposal, "big.bin"), "rb") as f:
            self.assertEqual(f.read(), BIG_FILE)


class Errors(WizardTest):
    def assert_dialog(self, before, lines):
        """The error dialog: titled "Error", showing the message's lines and
        only the OK button."""
        dialog = self.wait_for_dialog()
        name = self.xserver.x(["xprop", "-id", str(dialog), "WM_NAME"]).stdout
        self.assertEqual(name.strip(), b'WM_NAME(STRING) = "Error"')
        self.xserver.wait_for(lambda: b"OK" in self.texts()[before:], "the OK button drawn")
        drawn = self.texts()[before:]
        for line in lines:
            self.assertIn(line.encode(), drawn)
        self.assertNotIn(b"Cancel", drawn)
        self.assertNotIn(b"Help", drawn)

    def test_pipeline_that_ends_while_the_pipe_is_full(self):
        # The copy waits for room in the full pipe into gunzip when the
        # pipeline ends and leaves the pipe without a reader. The payload is
        # more than every pipe on the way holds.
        files = dict(payload(big=True), **{"big2.bin": BIG_FILE[::-1]})
        cases = [
            ("gunzip ends", "gunzip", GUNZIP_ENDING_ON_A_FULL_PIPE),
            ("tar ends", "tar", TAR_ENDING_ON_FULL_PIPES),
        ]
        for name, program, script in cases:
            with self.subTest(name):
                self.session(files=files)
                try:
                    self.check_pipeline_ending_on_a_full_pipe(program, script)
                finally:
                    # A program still spinning would hide the next one's window.
                    if self.process.poll() is None:
                        self.process.kill()

    def check_pipeline_ending_on_a_full_pipe(self, program, script):
        harness.stand_ins(self.work, {program: script})
        self.key("Return")
        self.wait_for_state(2, "page2finish")
        before = len(self.texts())
        self.key("Return")
        self.assert_dialog(before, [
            "Installation failed.  Perhaps the destination directory is unwriteable or you",
            "are out of disk space?"])
        # The program waits for the user, without spinning.
        used = cpu_seconds(self.process.pid)
        time.sleep(1)
        self.assertLess(cpu_seconds(self.process.pid) - used, 0.2)
        self.assertFalse(os.path.exists(os.path.join(self.home, PREFERENCES)))
        self.assertFalse(os.path.exists(self.record))
        self.dismiss_dialog()
        self.key("c")
        self.assertEqual(self.finish(), 0)

    def test_failed_checks_are_shown_over_page_2(self):
        self.session()
        locked = os.path.join(self.work, "locked")
        os.mkdir(locked)  # the root user's, not writable by the user
        missing = os.path.join(self.work, "missing", "dest")
        cases = [
            ("", "You must specify a destination directory."),
            (missing, "Can not make directory %s" % missing),
            (locked, "You do not have write permission for the destination directory."),
        ]
        self.key("Return")
        self.wait_for_state(2, "page2finish")
        for text, message in cases:
            with self.subTest(destination=text):
                self.set_field(text)
                before = len(self.texts())
                self.click("page2finish")
                self.assert_dialog(before, [message])
                self.wait_for_state(2)
                self.dismiss_dialog()
                self.wait_for_state(2)
        self.assertFalse(os.path.exists(os.path.dirname(missing)))
        self.assertEqual(os.listdir(locked), [])
        self.assertEqual(self.gunzip_starts(), 0)

        # Corrected, the same page installs.
        destination = os.path.join(self.work, "fresh")
        self.set_field(destination)
        self.click("page2finish")
        self.assert_handed_over(self.finish(), destination)

    def test_dialog_blocks_the_window_until_ok(self):
        self.session()
        self.key("Return")
        self.wait_for_state(2, "page2finish")
        self.set_field("")
        before = len(self.texts())
        self.click("page2finish")
        self.assert_dialog(before, ["You must specify a destination directory."])

        # While the dialog stands, a click on the window's Cancel does nothing.
        self.click("page2cancel")
        self.assertTrue(self.xserver.x(
            ["xdotool", "search", "--onlyvisible", "--name", "^Error$"]).stdout.split(),
            "the dialog went with the click")
        # OK comes after the click: once the dialog is gone, the click has been
        # served without ending the program.
        self.dismiss_dialog()
        self.assertIsNone(self.process.poll())
        self.wait_for_state(2)

        # The window takes input again: typing and Finish install.
        destination = os.path.join(self.work, "dest")
        self.set_field(destination)
        self.click("page2finish")
        self.assert_handed_over(self.finish(), destination)

    def test_own_file_failures_are_shown_over_page_2(self):
        cases = [
            # Executable but not readable by the user.
            ("unreadable", dict(mode=0o711), lambda setup: [
                "unable to read %s.  Please do chmod 0500 %s and try again" % (setup, setup)]),
            # Started by its bare name through PATH from another directory.
            ("not found", dict(argv0="setup"), lambda setup: [
                "unable to find location of executable setup to self-extract.  Please run ",
                "setup with an absolute path (e.g. ./setup)"]),
            # Refused before the destination is made and page 3 is shown.
            ("damaged", dict(damaged=True), lambda setup: [
                "This setup file is damaged: the archive at its end is missing or incomplete.",
                "Please obtain a new copy of the setup file."]),
        ]
        for name, options, lines in cases:
            with self.subTest(name):
                self.session(**options)
                self.key("Return")
                self.wait_for_state(2, "page2finish")
                before = len(self.texts())
                self.key("Return")
                self.assert_dialog(before, lines(self.setup))
                self.wait_for_state(2)
                self.dismiss_dialog()
                self.key("c")
                self.assertEqual(self.finish(), 0)
                self.assert_nothing_installed()

    def test_failed_hand_over_is_shown_over_page_3_and_f_runs_again(self):
        cases = [
            ("started by its full path", {}),
            # The run goes back to where it started, also to a directory that
            # may be entered but not read, so ./setup is found again.
            ("started as ./setup in a directory it may not read",
             dict(start_directory_mode=0o311)),
        ]
        for name, options in cases:
            with self.subTest(name):
                self.run_failed_hand_over_twice(**options)

    def run_failed_hand_over_twice(self, **options):
        self.session(files=payload(player_mode=0o644), **options)
        self.key("Return")
        self.wait_for_state(2, "page2finish")
        before = len(self.texts())
        self.key("Return")
        self.assert_dialog(before, ["Installation failed for unknown reason"])
        self.wait_for_state(3)
        self.assertEqual(self.gunzip_starts(), 1)

        # Keys typed in the dialog are not accelerators: C does not end the program.
        self.key("c")
        self.dismiss_dialog()
        self.assertIsNone(self.process.poll())
        self.wait_for_state(3)

        # No run is under way any more: F unpacks the archive again.
        os.remove(os.path.join(self.first_proposal, "README"))
        before = len(self.texts())
        self.key("f")
        self.assert_dialog(before, ["Installation failed for unknown reason"])
        self.assertEqual(self.gunzip_starts(), 2)
        self.assertTrue(os.path.exists(os.path.join(self.first_proposal, "README")))
        self.assertFalse(os.path.exists(self.record))
        self.dismiss_dialog()
        self.key("c")
        self.assertEqual(self.finish(), 0)


class WindowManager(WizardTest):
    def test_closing_the_window_ends_with_status_0(self):
        # mwm's Alt+F4 asks the client to close (WM_DELETE_WINDOW); a client
        # that does not take part in the protocol would be killed instead, and
        # lose its X connection with a non-zero status.
        for before in ([], ["Return"]):
            with self.subTest(page=2 if before else 1):
                self.session()
                if before:
                    self.key(*before)
                    self.wait_for_state(2, "page2finish")
                protocols = self.xserver.x(
                    ["xprop", "-id", str(self.window), "WM_PROTOCOLS"]).stdout
                self.assertIn(b"WM_DELETE_WINDOW", protocols)
                self.key("alt+F4")
                self.assertEqual(self.finish(), 0)
                self.assert_nothing_installed()


if __name__ == "__main__":
    unittest.main()
