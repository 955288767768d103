#!/usr/bin/env python3
"""Measures the installer against the bare pipeline that it drives.

For two generated payloads (about 10 MB and 300 MB of files, half of them
compressible text and half random bytes) it times, in interleaved rounds on the
same file system and with the same archive:

  bare    gunzip -c <member> | tar xf -   (in a fresh empty directory)
  silent  <setup file> -s <fresh empty directory>
  wizard  the setup file in a private Xvfb, run as the user nobody with HOME in
          a world-writable directory, so that page 2 proposes $HOME/Tavrisk8
          first; Return on page 1, Return on page 2. The time runs from the
          moment the second Return is sent (a synthetic key event, flushed to
          the server) to the end of the process, which by then has become the
          payload's vornex, a script that exits at once.

It also records the peak resident memory of the silent run (/usr/bin/time %M,
which on Linux also covers the reaped children gunzip and tar), the largest
anonymous (private) resident memory of the setup process itself, sampled from
/proc while it runs, and the time from the start of the wizard to the map of
its window, taken from the MapNotify event on the root window.

Targets, checked for the large payload (the small one shows the fixed costs
of start-up and hand-over): silent / bare at most 1.03, wizard / bare at most
1.05, both as ratios of the medians; the silent run's peak below 4 MiB and no
more than 1 MiB higher for the large payload than for the small one. The ratios
of the fastest runs, which a busy machine disturbs least, and the time to the
window are for the record. On a shared machine the medians of the large
payload need about nine rounds or more to settle.

Needs root (the wizard runs as nobody through setpriv), Xvfb, libX11 and
libXtst (which xdotool brings along), gunzip, tar and /usr/bin/time. Not part
of the test suite.

  scripts/benchmark.py [--build DIR] [--workdir DIR] [--runs-small N]
                       [--runs-large N] [--small-mb MB] [--large-mb MB]
                       [--no-wizard]
"""

import argparse
import ctypes
import os
import random
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINDOW_TITLE = b"Tavrisk 8 Installer"
AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
QUICK_VORNEX = b"#!/bin/sh\nexit 0\n"
# The bare pipeline, run in the destination with the member as its argument.
BARE_PIPELINE = ["sh", "-c", 'gunzip -c "$1" | tar xf -', "sh"]
MiB = 1024 * 1024


# ---------------------------------------------------------------------------
# Payloads

def write_payload(directory, total_bytes, seed):
    """Fills a directory with files of mixed sizes, alternately compressible
    text and random bytes, about total_bytes in all; gives the file count."""
    rng = random.Random(seed)
    vocabulary = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz")
                          for _ in range(rng.randint(2, 10))) for _ in range(3000)]
    # Words by Zipf's law, so that the text compresses about as well as prose.
    weights = [1 / rank for rank in range(1, len(vocabulary) + 1)]
    text = bytearray()
    while len(text) < 4 * MiB:
        line = " ".join(rng.choices(vocabulary, weights, k=rng.randint(4, 14)))
        text += line.encode() + b"\n"
    text = bytes(text)

    sizes = [16 * 1024, 1 * MiB, 256 * 1024, 2 * MiB, 3000, 4 * MiB, 64 * 1024, 512 * 1024]
    with open(os.path.join(directory, "vornex"), "wb") as f:
        f.write(QUICK_VORNEX)
    os.chmod(os.path.join(directory, "vornex"), 0o755)
    written = len(QUICK_VORNEX)
    count = 1
    index = 0
    text_bytes = random_bytes = 0
    while written < total_bytes:
        size = min(sizes[index % len(sizes)], total_bytes - written)
        # Half of the bytes of each kind.
        compressible = text_bytes <= random_bytes
        if compressible:
            text_bytes += size
        else:
            random_bytes += size
        sub = os.path.join(directory, "data", "d%02d" % (index % 17))
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, "f%05d.%s" % (index, "txt" if compressible else "bin")),
                  "wb") as f:
            if compressible:
                start = rng.randrange(len(text) - size) if size < len(text) else 0
                f.write(text[start:start + size])
            else:
                f.write(os.urandom(size))
        written += size
        count += 1
        index += 1
    return count


def make_setup(work, name, total_bytes, installer, seed):
    source = os.path.join(work, name + "-files")
    os.mkdir(source)
    files = write_payload(source, total_bytes, seed)
    member = os.path.join(work, name + ".tar.gz")
    subprocess.run("tar -C '%s' -cf - . | gzip -n -6 > '%s'" % (source, member),
                   shell=True, check=True)
    shutil.rmtree(source)
    setup = os.path.join(work, name + "-setup")
    subprocess.run([os.path.join(SOURCE_DIR, "scripts", "pack.sh"), installer, member, setup],
                   check=True)
    return member, setup, files


def count_files(directory):
    return sum(len(f) for _, _, f in os.walk(directory))


# ---------------------------------------------------------------------------
# A small Xlib client through ctypes: waits for the window's map and sends keys.

class XEventBuffer(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]


class XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
XK_RETURN = 0xFF0D


class XClient:
    def __init__(self, display_name):
        self.xlib = x = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                 ctypes.POINTER(ctypes.c_void_p)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                   ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                   ctypes.c_uint, ctypes.c_int, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint,
                                                ctypes.c_int, ctypes.c_ulong]
        # A window that is gone by the time its name is asked for must not end us.
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        self._ignore_errors = handler_type(lambda display, error: 0)
        x.XSetErrorHandler.argtypes = [handler_type]
        x.XSetErrorHandler(self._ignore_errors)

        self.display = x.XOpenDisplay(display_name.encode())
        if not self.display:
            raise RuntimeError("cannot open display " + display_name)
        self.root = x.XDefaultRootWindow(self.display)
        x.XSelectInput(self.display, self.root, SUBSTRUCTURE_NOTIFY_MASK)
        x.XSync(self.display, 0)
        self.fd = x.XConnectionNumber(self.display)
        self.return_key = x.XKeysymToKeycode(self.display, XK_RETURN)

    def close(self):
        self.xlib.XCloseDisplay(self.display)

    def window_name(self, window):
        name = ctypes.c_void_p()
        if not self.xlib.XFetchName(self.display, window, ctypes.byref(name)) or not name:
            return None
        text = ctypes.string_at(name.value)
        self.xlib.XFree(name)
        return text

    def drain(self):
        event = XEventBuffer()
        while self.xlib.XPending(self.display):
            self.xlib.XNextEvent(self.display, ctypes.byref(event))

    def wait_for_map(self, title, timeout):
        """Blocks until a top-level window with this title is mapped; gives
        the window and the perf_counter time at which its MapNotify arrived."""
        deadline = time.monotonic() + timeout
        event = XEventBuffer()
        while True:
            while self.xlib.XPending(self.display):
                self.xlib.XNextEvent(self.display, ctypes.byref(event))
                if event.type == MAP_NOTIFY:
                    at = time.perf_counter()
                    window = ctypes.cast(ctypes.byref(event),
                                         ctypes.POINTER(XMapEvent)).contents.window
                    if self.window_name(window) == title:
                        return window, at
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise RuntimeError("the window did not appear")
            select.select([self.fd], [], [], remaining)

    def pointer_into(self, window, x, y):
        self.xlib.XWarpPointer(self.display, 0, window, 0, 0, 0, 0, x, y)
        self.xlib.XSync(self.display, 0)

    def press_return(self):
        """Queues a Return press and release and flushes them to the server;
        gives the perf_counter time of the flush."""
        self.xtst.XTestFakeKeyEvent(self.display, self.return_key, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, self.return_key, 0, 0)
        at = time.perf_counter()
        self.xlib.XFlush(self.display)
        return at


class Xvfb:
    def __enter__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
             "-noreset", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], max(0, deadline - time.monotonic()))
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            self.__exit__()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


# ---------------------------------------------------------------------------
# One run of each kind; each gives seconds.

def fresh_directory(work):
    directory = tempfile.mkdtemp(prefix="dest-", dir=work)
    os.sync()  # the previous run's written files do not weigh on this one
    return directory


def run_bare(work, member, files):
    destination = fresh_directory(work)
    start = time.perf_counter()
    subprocess.run(BARE_PIPELINE + [member], cwd=destination, check=True, stdin=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    found = count_files(destination)
    shutil.rmtree(destination)
    if found != files:
        raise RuntimeError("bare pipeline unpacked %d files, not %d" % (found, files))
    return elapsed


def run_silent(work, setup, files):
    destination = fresh_directory(work)
    start = time.perf_counter()
    result = subprocess.run([setup, "-s", destination], stdin=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    found = count_files(destination)
    shutil.rmtree(destination)
    if result.returncode != 0 or result.stderr or found != files:
        raise RuntimeError("silent run failed (status %d, %d files of %d): %s"
                           % (result.returncode, found, files, result.stderr.decode()))
    return elapsed


def run_wizard(work, setup, files, client, display):
    """Gives (install seconds, seconds from start to the mapped window)."""
    home = os.path.join(work, "home")
    shutil.rmtree(home, ignore_errors=True)
    os.mkdir(home)
    os.chmod(home, 0o777)
    os.sync()
    environment = dict(os.environ, DISPLAY=display, HOME=home)
    client.drain()
    start = time.perf_counter()
    process = subprocess.Popen(AS_NOBODY + [setup], env=environment, cwd=home,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    try:
        window, mapped = client.wait_for_map(WINDOW_TITLE, timeout=30)
        client.pointer_into(window, 240, 175)  # keyboard focus follows the pointer
        time.sleep(0.3)
        client.press_return()                  # Accept > : page 2
        time.sleep(0.4)
        pressed = client.press_return()        # Finish on page 2: installs
        _, errors = process.communicate(timeout=900)
        ended = time.perf_counter()
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    destination = os.path.join(home, "Tavrisk8")
    found = count_files(destination) if os.path.isdir(destination) else 0
    if process.returncode != 0 or found != files:
        raise RuntimeError("wizard run failed (status %s, %d files of %d in %s): %s"
                           % (process.returncode, found, files, destination,
                              errors.decode(errors="replace")))
    shutil.rmtree(home)
    return ended - pressed, mapped - start


def memory_of_silent(work, setup, files):
    """Gives (peak resident KiB from /usr/bin/time %M, largest sampled
    anonymous resident KiB of the setup process itself)."""
    destination = fresh_directory(work)
    report = os.path.join(work, "time.out")
    timer = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report, setup, "-s",
                              destination], stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
    anonymous = 0
    child = None
    while timer.poll() is None:
        if child is None:
            try:
                with open("/proc/%d/task/%d/children" % (timer.pid, timer.pid)) as f:
                    listed = f.read().split()
                child = int(listed[0]) if listed else None
            except OSError:
                pass
        if child is not None:
            try:
                with open("/proc/%d/status" % child) as f:
                    for line in f:
                        if line.startswith("RssAnon:"):
                            anonymous = max(anonymous, int(line.split()[1]))
            except OSError:
                pass
        time.sleep(0.002)
    with open(report) as f:
        peak = int(f.read().split()[-1])
    found = count_files(destination)
    shutil.rmtree(destination)
    if timer.returncode != 0 or found != files:
        raise RuntimeError("silent run under /usr/bin/time failed")
    return peak, anonymous


def memory_of_bare(work, member):
    destination = fresh_directory(work)
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + BARE_PIPELINE + [member],
                            cwd=destination, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            check=True)
    shutil.rmtree(destination)
    return int(result.stderr.split()[-1])


# ---------------------------------------------------------------------------

def main():
    # A terminated run still stops its Xvfb and removes its files.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(1))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE_DIR, "build"),
                        help="build directory that holds tavrisk8-installer")
    parser.add_argument("--workdir", default=None,
                        help="where payloads and destinations go (default: a new "
                             "directory under the system's temporary directory)")
    parser.add_argument("--runs-small", type=int, default=5)
    parser.add_argument("--runs-large", type=int, default=9)
    parser.add_argument("--small-mb", type=int, default=10)
    parser.add_argument("--large-mb", type=int, default=300)
    parser.add_argument("--no-wizard", action="store_true")
    options = parser.parse_args()

    installer = os.path.join(options.build, "tavrisk8-installer")
    if not os.access(installer, os.X_OK):
        sys.exit("no program at %s: build first (cmake -S . -B build && cmake --build build)"
                 % installer)
    wizard = not options.no_wizard
    if wizard and os.geteuid() != 0:
        print("not root: the wizard runs (as nobody through setpriv) are left out",
              file=sys.stderr)
        wizard = False

    work = tempfile.mkdtemp(prefix="installer-benchmark-", dir=options.workdir)
    os.chmod(work, 0o755)  # nobody must reach the setup file and its HOME in here
    sizes = [("small", options.small_mb, options.runs_small),
             ("large", options.large_mb, options.runs_large)]
    results = {}
    window_times = []
    server = client = None
    try:
        if wizard:
            server = Xvfb().__enter__()
            client = XClient(server.display)
        for index, (name, megabytes, runs) in enumerate(sizes):
            print("%s payload: generating %d MB of files..." % (name, megabytes), flush=True)
            member, setup, files = make_setup(work, name, megabytes * MiB, installer, index)
            print("  archive member %.1f MB, %d files" % (os.path.getsize(member) / MiB, files),
                  flush=True)
            # One untimed run of each brings the files into the page cache.
            run_bare(work, member, files)
            run_silent(work, setup, files)
            times = {"bare": [], "silent": [], "wizard": []}
            kinds = ["bare", "silent"] + (["wizard"] if wizard else [])
            for round_number in range(runs):
                # The order turns from round to round so that no kind always
                # follows the same other kind.
                shift = round_number % len(kinds)
                for kind in kinds[shift:] + kinds[:shift]:
                    if kind == "bare":
                        seconds = run_bare(work, member, files)
                    elif kind == "silent":
                        seconds = run_silent(work, setup, files)
                    else:
                        seconds, to_window = run_wizard(work, setup, files, client,
                                                        server.display)
                        window_times.append(to_window)
                    times[kind].append(seconds)
                    print("  round %d %-6s %.3f s" % (round_number + 1, kind, seconds),
                          flush=True)
            peaks = [memory_of_silent(work, setup, files) for _ in range(3)]
            results[name] = dict(
                megabytes=megabytes, runs=runs,
                **{kind: statistics.median(values) for kind, values in times.items() if values},
                **{kind + "_fastest": min(values) for kind, values in times.items() if values},
                peak=max(p for p, _ in peaks), anonymous=max(a for _, a in peaks),
                bare_peak=memory_of_bare(work, member))
            os.remove(member)
            os.remove(setup)
    finally:
        if client:
            client.close()
        if server:
            server.__exit__()
        shutil.rmtree(work, ignore_errors=True)

    print_table(results, window_times)


def fastest_ratio_row(kind, small, large):
    ratios = [r[kind + "_fastest"] / r["bare_fastest"] for r in (small, large)]
    return ("  fastest runs' ratio", "%.3f" % ratios[0], "%.3f" % ratios[1], "record", "")


def print_table(results, window_times):
    small, large = results["small"], results["large"]
    rows = []

    def verdict(ok):
        return "yes" if ok else "NO"

    rows.append(("bare gunzip -c | tar xf -, median s", "%.3f" % small["bare"],
                 "%.3f" % large["bare"], "", ""))
    rows.append(("silent -s, median s", "%.3f" % small["silent"], "%.3f" % large["silent"],
                 "", ""))
    silent_ratio = [r["silent"] / r["bare"] for r in (small, large)]
    rows.append(("silent / bare", "%.3f" % silent_ratio[0], "%.3f" % silent_ratio[1],
                 "<= 1.03 (large)", verdict(silent_ratio[1] <= 1.03)))
    rows.append(fastest_ratio_row("silent", small, large))
    if "wizard" in large:
        rows.append(("wizard, 2nd Return to exit, median s", "%.3f" % small["wizard"],
                     "%.3f" % large["wizard"], "", ""))
        wizard_ratio = [r["wizard"] / r["bare"] for r in (small, large)]
        rows.append(("wizard / bare", "%.3f" % wizard_ratio[0], "%.3f" % wizard_ratio[1],
                     "<= 1.05 (large)", verdict(wizard_ratio[1] <= 1.05)))
        rows.append(fastest_ratio_row("wizard", small, large))
    rows.append(("silent peak RSS (time %M), MiB", "%.2f" % (small["peak"] / 1024),
                 "%.2f" % (large["peak"] / 1024), "< 4", verdict(
                     max(small["peak"], large["peak"]) < 4 * 1024)))
    growth = (large["peak"] - small["peak"]) / 1024
    rows.append(("  growth with the payload, MiB", "", "%+.2f" % growth, "<= 1",
                 verdict(growth <= 1)))
    rows.append(("silent private (anonymous) RSS, MiB", "%.2f" % (small["anonymous"] / 1024),
                 "%.2f" % (large["anonymous"] / 1024), "record", ""))
    rows.append(("bare pipeline peak RSS (time %M), MiB", "%.2f" % (small["bare_peak"] / 1024),
                 "%.2f" % (large["bare_peak"] / 1024), "record", ""))
    if window_times:
        rows.append(("start to mapped window, median s (%d runs)" % len(window_times),
                     "%.3f" % statistics.median(window_times), "", "record", ""))

    header = ("figure", "%d MB x%d" % (small["megabytes"], small["runs"]),
              "%d MB x%d" % (large["megabytes"], large["runs"]), "target", "met")
    widths = [max(len(str(row[i])) for row in rows + [header]) for i in range(len(header))]
    print()
    for row in [header, tuple("-" * w for w in widths)] + rows:
        print("  ".join(str(cell).ljust(width) for cell, width in zip(row, widths)).rstrip())


if __name__ == "__main__":
    main()
