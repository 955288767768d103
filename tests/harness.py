"""Shared helpers for the tests of the built program: setup files with real
archives, silent runs (also as an unprivileged user), and a private X server
with an optional window manager for the window tests."""

import functools
import gzip
import io
import os
import pwd
import select
import shlex
import shutil
import subprocess
import tarfile
import tempfile
import time
import unittest

INSTALLER = os.environ["INSTALLER"]
PACK = os.environ["PACK"]
DEMO_SETUP = os.environ["DEMO_SETUP"]
SOURCE_DIR = os.environ["SOURCE_DIR"]
WIDGET_PROBE = os.environ.get("WIDGET_PROBE")
# The program under test was built with the sanitizers.
SANITIZED = os.environ.get("INSTALLER_SANITIZE") == "1"
CONVERT = "/usr/bin/convert"  # ImageMagick; /usr/local/bin/convert is something else

# Runs a command as this unprivileged user: as root every permission check passes.
AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
NOBODY = pwd.getpwnam("nobody")

# Mount commands for in_private_mounts: a system without /proc; and empty,
# read-only file systems over /usr/local and /opt, so that root's proposals
# stay out of the real ones and its home proposal comes first.
WITHOUT_PROC = "umount -l /proc"
READ_ONLY_PROPOSALS = ("mount -t tmpfs -o ro,mode=755 tmpfs /usr/local && "
                       "mount -t tmpfs -o ro,mode=755 tmpfs /opt")


# Every program a test starts gets an empty home of its own unless the test
# gives it one: what it reads or writes there, its preferences file above all,
# is never the caller's.
_HOMES = tempfile.TemporaryDirectory(prefix="installer-homes-")


def own_home():
    """A fresh, empty home directory for one run."""
    return tempfile.mkdtemp(dir=_HOMES.name)


def in_private_mounts(commands, args):
    """A command line that runs `args` in a mount namespace of its own, after
    the shell commands `commands`; the program keeps the process id."""
    return (["unshare", "--mount", "--propagation", "private", "sh", "-c",
             commands + ' && exec "$@"', "sh"] + list(args))

# What a failed unpacking prints in a silent run: the message ends in a
# newline of its own, and the report adds one.
INSTALL_FAILED = (b"Installation failed.  Perhaps the destination directory is unwriteable or you\n"
                  b"are out of disk space?\n\n")


def not_found(name):
    """What a silent run prints when its own file, named `name`, is not found."""
    return (b"unable to find location of executable %s to self-extract.  Please run \n"
            b"%s with an absolute path (e.g. ./%s)\n\n" % (name, name, name))


def unreadable(path):
    """What a silent run prints when its own file at `path` cannot be read."""
    return b"unable to read %s.  Please do chmod 0500 %s and try again\n\n" % (path, path)

# A player that records how it was started into $VORNEX_RECORD: its arguments
# (argv[0] as it was passed, which a script could not tell) and its working
# directory. With $VORNEX_STATUS set it also records its process id and ends
# with that status. Compiled once per test process.
RECORDING_VORNEX_SOURCE = r"""
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* record = getenv("VORNEX_RECORD");
    const char* status = getenv("VORNEX_STATUS");
    FILE* f = fopen(record ? record : "/dev/null", "w");
    if (!f)
        return 1;
    fprintf(f, "argc=%d\n", argc - 1);
    for (int i = 0; i < argc; ++i)
        fprintf(f, "arg=%s\n", argv[i]);
    char cwd[8192];
    fprintf(f, "cwd=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
    if (status)
        fprintf(f, "pid=%d\n", (int)getpid());
    fclose(f);
    return status ? atoi(status) : 0;
}
"""


@functools.lru_cache(maxsize=None)
def recording_vornex():
    """The recording player's executable, as bytes."""
    with tempfile.TemporaryDirectory() as directory:
        source = os.path.join(directory, "vornex.c")
        with open(source, "w") as f:
            f.write(RECORDING_VORNEX_SOURCE)
        binary = os.path.join(directory, "vornex")
        subprocess.run(["cc", "-O1", "-o", binary, source], check=True)
        with open(binary, "rb") as f:
            return f.read()


def renaming_gunzip(directory, destination, target):
    """Puts a stand-in for gunzip into `directory`: nobody moves the
    destination aside, to its name with ".moved" added, and leaves a link of
    theirs to `target` in its place; then the real gunzip runs."""
    path = os.path.join(directory, "gunzip")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n"
                "%s sh -c 'mv \"$1\" \"$1.moved\" && ln -s \"$2\" \"$1\"' sh %s %s\n"
                'exec %s "$@"\n' % (" ".join(AS_NOBODY), shlex.quote(destination),
                                     shlex.quote(target), shutil.which("gunzip")))
    os.chmod(path, 0o755)


def stand_ins(directory, programs):
    """Writes each program of `programs` (name: script text) into the folder
    "bin" of `directory`; gives a PATH on which they come first."""
    tools = os.path.join(directory, "bin")
    os.makedirs(tools, exist_ok=True)
    for name, script in programs.items():
        path = os.path.join(tools, name)
        with open(path, "w") as f:
            f.write(script)
        os.chmod(path, 0o755)
    return tools + os.pathsep + os.environ["PATH"]


def flip(data, index):
    """The bytes with the one at `index` inverted (a damaged archive)."""
    return data[:index] + bytes([data[index] ^ 0xFF]) + data[index + 1:]


def tar_gz(files, compresslevel=6):
    """A gzip-compressed tar archive in memory. `files` maps a path to bytes
    (a regular file, mode 0644), to (bytes, mode), or to a tarfile.TarInfo
    (for links and other special members, whose data is then empty)."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for name, value in files.items():
            if isinstance(value, tarfile.TarInfo):
                tar.addfile(value)
                continue
            data, mode = value if isinstance(value, tuple) else (value, 0o644)
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = mode
            info.mtime = 1700000000
            tar.addfile(info, io.BytesIO(data))
    return gzip.compress(raw.getvalue(), compresslevel=compresslevel, mtime=0)


def default_payload():
    return {
        "vornex": (recording_vornex(), 0o755),
        "README": b"player files\n",
        "lib/data.bin": bytes(range(256)) * 64,
    }


# What unpacking the default payload makes, directories included.
DEFAULT_TREE = {"vornex", "README", "lib", "lib/data.bin"}


def read_record(path):
    """The lines the recording player wrote."""
    with open(path) as f:
        return f.read().splitlines()


def player_record(destination):
    """What the recording player writes when handed over to in `destination`;
    its working directory shows no link."""
    return ["argc=1", "arg=%s/vornex" % destination, "arg=inst",
            "cwd=%s" % os.path.realpath(destination)]


def pack(directory, archive_bytes, name="setup"):
    """Packs the built program and an archive with the project's packing tool."""
    archive = os.path.join(directory, name + ".tar.gz")
    with open(archive, "wb") as f:
        f.write(archive_bytes)
    setup = os.path.join(directory, name)
    subprocess.run([PACK, INSTALLER, archive, setup], check=True)
    return setup


def make_setup(directory, files=None, name="setup"):
    return pack(directory, tar_gz(files if files is not None else default_payload()), name)


def raw_setup(directory, tail, name="setup"):
    """The built program followed by arbitrary bytes (for damaged files)."""
    setup = os.path.join(directory, name)
    with open(INSTALLER, "rb") as f:
        program = f.read()
    with open(setup, "wb") as f:
        f.write(program + tail)
    os.chmod(setup, 0o755)
    return setup


def run(args, cwd=None, env=None, as_nobody=False, mounts=None, timeout=120, **kwargs):
    """Runs a command with no display and no standard input, optionally in
    a private mount namespace after the mount commands `mounts`; gives the
    CompletedProcess with bytes output."""
    environment = dict(os.environ, HOME=own_home())
    environment.pop("DISPLAY", None)
    if env:
        environment.update(env)
    command = (AS_NOBODY if as_nobody else []) + list(args)
    if mounts:
        command = in_private_mounts(mounts, command)
    return subprocess.run(command, cwd=cwd, env=environment, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout, **kwargs)


def nobodys_directory(path, mode=0o755):
    """Makes a directory of the unprivileged user's, with `mode`."""
    os.mkdir(path)
    os.chmod(path, mode)
    os.chown(path, NOBODY.pw_uid, NOBODY.pw_gid)
    return path


def nobodys_link(target, path):
    """Makes a symbolic link of the unprivileged user's at `path`."""
    os.symlink(target, path)
    os.lchown(path, NOBODY.pw_uid, NOBODY.pw_gid)
    return path


def world_accessible_tempdir(testcase):
    """A temporary directory that the unprivileged user can enter and write."""
    directory = tempfile.mkdtemp(prefix="installer-test-")
    os.chmod(directory, 0o777)
    testcase.addCleanup(shutil.rmtree, directory, ignore_errors=True)
    return directory


def tree(directory):
    """Every path below a directory, relative to it."""
    found = set()
    for root, dirs, files in os.walk(directory):
        for name in dirs + files:
            found.add(os.path.relpath(os.path.join(root, name), directory))
    return found


# A library preloaded into the program under test that logs its XFillRectangle
# ("fill <drawable> x y width height") and XDrawString ("text <drawable>
# <string>") calls, appended to $DRAW_LOG: the bar's fills and every string the
# user sees in labels, buttons and the error dialog.
DRAW_LOG_SHIM = r"""
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void logLine(const char* line, int length)
{
    static int log = -2;
    if (log == -2) {
        const char* path = getenv("DRAW_LOG");
        log = path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666) : -1;
    }
    if (log >= 0 && length > 0)
        write(log, line, length);
}

int XFillRectangle(Display* display, Drawable d, GC gc, int x, int y, unsigned width,
                   unsigned height)
{
    static int (*real)(Display*, Drawable, GC, int, int, unsigned, unsigned);
    if (!real)
        real = (int (*)(Display*, Drawable, GC, int, int, unsigned, unsigned))
            dlsym(RTLD_NEXT, "XFillRectangle");
    char line[128];
    logLine(line, snprintf(line, sizeof line, "fill %lu %d %d %u %u\n", (unsigned long)d, x,
                           y, width, height));
    return real(display, d, gc, x, y, width, height);
}

int XDrawString(Display* display, Drawable d, GC gc, int x, int y, const char* s, int n)
{
    static int (*real)(Display*, Drawable, GC, int, int, const char*, int);
    if (!real)
        real = (int (*)(Display*, Drawable, GC, int, int, const char*, int))
            dlsym(RTLD_NEXT, "XDrawString");
    char line[4200];
    logLine(line, snprintf(line, sizeof line, "text %lu %.*s\n", (unsigned long)d,
                           n < 4096 ? n : 4096, s));
    return real(display, d, gc, x, y, s, n);
}
"""


def preload_library(directory, name, source):
    """Builds a library to preload from C source in `directory`; gives its path."""
    path = os.path.join(directory, name + ".c")
    with open(path, "w") as f:
        f.write(source)
    shim = os.path.join(directory, name + ".so")
    subprocess.run(["cc", "-shared", "-fPIC", "-o", shim, path, "-ldl"], check=True)
    return shim


# Preloaded into the installer: exchanges $SWAP_OUT with $SWAP_IN (renameat2
# with RENAME_EXCHANGE), once, as another user who may write where they lie
# can at that moment. Without $SWAP_AFTER it acts right after the installer
# has made a directory; with it, right after the installer has first opened or
# looked at that path. gunzip and tar start after the exchange and never act.
SWAP_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static void swap(void)
{
    const char* out = getenv("SWAP_OUT");
    const char* in = getenv("SWAP_IN");
    if (out && in)
        renameat2(AT_FDCWD, out, AT_FDCWD, in, RENAME_EXCHANGE);
    unsetenv("SWAP_OUT");
}

static void made(int result)
{
    if (result == 0 && !getenv("SWAP_AFTER"))
        swap();
}

static void looked(const char* path)
{
    const char* after = getenv("SWAP_AFTER");
    if (after && strcmp(path, after) == 0)
        swap();
}

#define REAL(name, type) ((type)dlsym(RTLD_NEXT, name))

int mkdir(const char* path, mode_t mode)
{
    int result = REAL("mkdir", int (*)(const char*, mode_t))(path, mode);
    made(result);
    return result;
}

int mkdirat(int directory, const char* path, mode_t mode)
{
    int result = REAL("mkdirat", int (*)(int, const char*, mode_t))(directory, path, mode);
    made(result);
    return result;
}

#define OPEN(name)                                                                 \
    int name(const char* path, int flags, ...)                                     \
    {                                                                              \
        va_list args;                                                              \
        va_start(args, flags);                                                     \
        mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;  \
        va_end(args);                                                              \
        int result = REAL(#name, int (*)(const char*, int, ...))(path, flags, mode); \
        looked(path);                                                              \
        return result;                                                             \
    }
OPEN(open)
OPEN(open64)

#define STAT(name, type)                                                           \
    int name(const char* path, type* status)                                       \
    {                                                                              \
        int result = REAL(#name, int (*)(const char*, type*))(path, status);       \
        looked(path);                                                              \
        return result;                                                             \
    }
STAT(stat, struct stat)
STAT(stat64, struct stat64)
"""

# Preloaded: the kernel knows no fchmodat2 (it came with Linux 6.6), as on
# many installed systems.
NO_FCHMODAT2_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>

long syscall(long number, ...)
{
    if (number == 452) {
        errno = ENOSYS;
        return -1;
    }
    va_list args;
    va_start(args, number);
    long a[6];
    for (int i = 0; i < 6; ++i)
        a[i] = va_arg(args, long);
    va_end(args);
    long (*real)(long, ...) = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
"""


def draw_log_preload(directory):
    """Builds the drawing log library in `directory`; gives its path."""
    return preload_library(directory, "drawlog", DRAW_LOG_SHIM)


def read_draw_log(path):
    """The logged calls, (kind, drawable, the rest), in order; none before the
    first call makes the log."""
    if not os.path.exists(path):
        return []
    calls = []
    with open(path, encoding="latin-1") as f:
        for line in f:
            kind, drawable, rest = line.rstrip("\n").split(" ", 2)
            calls.append((kind, int(drawable), rest))
    return calls


def drawn_texts(calls, windows=None):
    """The strings among logged calls, optionally only those on the given windows."""
    return [rest for kind, drawable, rest in calls
            if kind == "text" and (windows is None or drawable in windows)]


def keep_screenshot(png):
    """Copies a screenshot into $TEST_SCREENSHOTS, when set, to be looked at."""
    if os.environ.get("TEST_SCREENSHOTS"):
        shutil.copy(png, os.environ["TEST_SCREENSHOTS"])


class XServer:
    """A private Xvfb (and optionally mwm) for one test class or test."""

    def __init__(self, window_manager=False, depth=24):
        self.window_manager = window_manager
        self.depth = depth
        self.processes = []
        self.display = None
        self.home = own_home()

    def __enter__(self):
        read_end, write_end = os.pipe()
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             "1024x768x%d" % self.depth, "-noreset", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.processes.append(server)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                break
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            self.__exit__(None, None, None)
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        if self.window_manager:
            self.processes.append(subprocess.Popen(
                ["mwm", "-display", self.display],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            self.wait_for(lambda: b"_MOTIF_WM_INFO(" in self.x(
                ["xprop", "-root", "_MOTIF_WM_INFO"]).stdout, "mwm")
        return self

    def __exit__(self, *exc):
        for process in reversed(self.processes):
            process.terminate()
            try:
                # mwm ignores SIGTERM: it is killed after a short grace.
                process.wait(timeout=2)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.processes = []

    def env(self, extra=None):
        """The environment of a client of this server, with `extra` added; a
        value of None there unsets the variable."""
        environment = dict(os.environ, DISPLAY=self.display, HOME=self.home)
        for name, value in (extra or {}).items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
        return environment

    def x(self, args, check=False, timeout=30):
        """Runs an X client on this server."""
        return subprocess.run(args, env=self.env(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              check=check, timeout=timeout)

    def start(self, args, env=None, cwd=None):
        """Starts a program on this server, with a home of its own unless `env`
        gives one; stdout and stderr are captured."""
        return subprocess.Popen(args, env=self.env({"HOME": own_home(), **(env or {})}),
                                cwd=cwd, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    @staticmethod
    def wait_for(condition, what, timeout=20, interval=0.05):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            result = condition()
            if result:
                return result
            time.sleep(interval)
        raise AssertionError("timed out waiting for " + what)

    def find_window(self, name="Tavrisk 8 Installer", timeout=20):
        """The id of the first viewable top-level window with this title."""
        def search():
            found = self.x(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name])
            ids = found.stdout.split()
            return int(ids[0]) if ids else None
        return self.wait_for(search, "window " + name, timeout)

    def geometry(self, window):
        """(x, y, width, height) of a window, x and y on the root."""
        out = self.x(["xwininfo", "-id", str(window)], check=True).stdout.decode()
        values = {}
        for line in out.splitlines():
            line = line.strip()
            for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                if line.startswith(key + ":"):
                    values[key] = int(line.split(":")[1])
        return (values["Absolute upper-left X"], values["Absolute upper-left Y"],
                values["Width"], values["Height"])

    def screenshot(self, path, window="root"):
        """Saves a PNG of a window (the whole screen by default)."""
        xwd = self.x(["xwd", "-silent", "-id" if window != "root" else "-root"]
                     + ([str(window)] if window != "root" else []), check=True)
        subprocess.run([CONVERT, "xwd:-", path], input=xwd.stdout, check=True)
        return path

    @staticmethod
    def pixel(png, x, y):
        """The colour of one pixel as "RRGGBB" (upper case)."""
        out = subprocess.run([CONVERT, png, "-format", "%%[hex:p{%d,%d}]" % (x, y), "info:"],
                             stdout=subprocess.PIPE, check=True).stdout.decode().strip()
        return out[:6].upper()

    def probe_lines(self, *args, env=None, as_nobody=False):
        """Runs the widget probe; gives its output lines."""
        command = (AS_NOBODY if as_nobody else []) + [WIDGET_PROBE] + list(args)
        result = subprocess.run(command, env=self.env({"HOME": own_home(), **(env or {})}),
                                stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        if result.returncode != 0:
            raise AssertionError("widget probe ended with status %d: %s" % (
                result.returncode, result.stderr.decode(errors="replace")[-500:]))
        return result.stdout.decode().splitlines()

    def probe(self, *args, env=None):
        """Runs the widget probe; gives its widgets by name and the rest of its lines."""
        widgets = {}
        other = []
        for line in self.probe_lines(*args, env=env):
            fields = line.split(" ")
            if len(fields) == 9 and not line.startswith(("item:", "field:", "focus:")):
                name, cls, x, y, w, h, managed, sensitive, realized = fields
                widgets.setdefault(name, dict(
                    cls=cls, x=int(x), y=int(y), w=int(w), h=int(h),
                    managed=managed == "1", sensitive=sensitive == "1"))
            else:
                other.append(line)
        return widgets, other


def pixels(png, x, y, width, height=1):
    """The colours of a rectangle of a screenshot, row by row, as "RRGGBB"."""
    raw = subprocess.run(
        [CONVERT, png, "-crop", "%dx%d+%d+%d" % (width, height, x, y), "+repage",
         "-depth", "8", "rgb:-"], stdout=subprocess.PIPE, check=True).stdout
    return ["%02X%02X%02X" % tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]


def stop(process, timeout=60):
    """Kills a started process if it still runs, and collects it."""
    if process.poll() is None:
        process.kill()
    process.communicate(timeout=timeout)


def wait_exit(process, timeout=60):
    """Waits for a started process; gives (status, stdout, stderr)."""
    out, err = process.communicate(timeout=timeout)
    return process.returncode, out, err


class TestCase(unittest.TestCase):
    def tempdir(self):
        directory = tempfile.mkdtemp(prefix="installer-test-")
        self.addCleanup(shutil.rmtree, directory, ignore_errors=True)
        return directory
