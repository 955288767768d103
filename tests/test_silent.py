"""The silent installation, black-box: the built program with real archives."""

import grp
import gzip
import os
import pwd
import re
import shlex
import shutil
import stat
import struct
import subprocess
import tarfile
import threading
import zlib

import harness
from harness import INSTALL_FAILED, flip, not_found, unreadable

EMPTY_DESTINATION = b"You must specify a destination directory.\n"
NO_WRITE_PERMISSION = b"You do not have write permission for the destination directory.\n"
NOBODY = pwd.getpwnam("nobody")


def gzip_member_of_size(data, size):
    """A valid gzip member of exactly `size` bytes holding `data`: the header's
    extra field is padded until the member has the wanted length."""
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    deflated = compressor.compress(data) + compressor.flush()
    fixed = 10 + 2 + 4 + len(deflated) + 8  # header, XLEN, one subfield head, body, CRC32 and ISIZE
    padding = size - fixed
    if not 0 <= padding <= 65531:
        raise ValueError("cannot pad a member of %d bytes to %d" % (fixed, size))
    extra = b"PD" + struct.pack("<H", padding) + b"\0" * padding
    header = b"\x1f\x8b\x08\x04" + b"\0\0\0\0" + b"\x00\x03" + struct.pack("<H", len(extra))
    member = (header + extra + deflated
              + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF))
    assert len(member) == size and gzip.decompress(member) == data
    return member


def tar_bytes(files):
    """The uncompressed tar archive that harness.tar_gz would compress."""
    return gzip.decompress(harness.tar_gz(files))


class CheckFailures(harness.TestCase):
    """Each failed check prints exactly its message, changes nothing it must
    not change, and the run still exits with status 0."""

    def test_failed_checks_print_their_message_and_exit_zero(self):
        work = harness.world_accessible_tempdir(self)
        setup = harness.make_setup(work)
        bindir = os.path.join(work, "bin")
        os.mkdir(bindir)
        shutil.copy(setup, os.path.join(bindir, "setup"))
        elsewhere = os.path.join(work, "elsewhere")
        os.mkdir(elsewhere)
        by_path = {"PATH": bindir + os.pathsep + os.environ["PATH"]}

        unreadable_setup = os.path.join(work, "execute-only")
        shutil.copy(setup, unreadable_setup)
        os.chmod(unreadable_setup, 0o111)
        # Started by its bare name, an execute-only setup file cannot be read
        # as the running program: the readable file of that name in the
        # working directory, another setup file, is not read in its place.
        execute_only_bindir = os.path.join(work, "execute-only-bin")
        os.mkdir(execute_only_bindir)
        shutil.copy(setup, os.path.join(execute_only_bindir, "setup"))
        os.chmod(os.path.join(execute_only_bindir, "setup"), 0o711)
        readable_namesake = os.path.join(work, "namesake")
        os.mkdir(readable_namesake)
        harness.make_setup(readable_namesake, {"planted": b"not the player's\n"})

        read_only_dir = os.path.join(work, "read-only")
        os.mkdir(read_only_dir, 0o755)
        unsearchable = os.path.join(work, "unsearchable")
        os.mkdir(unsearchable, 0o700)
        dangling = os.path.join(work, "dangling")
        os.symlink(os.path.join(work, "no-such-target"), dangling)

        def umask_0277():
            os.umask(0o277)

        new = lambda name: os.path.join(work, name)
        cases = [
            # name, args, run options, expected stderr, paths that must not exist afterwards
            ("empty destination", [setup, "-s", ""], {}, EMPTY_DESTINATION, []),
            ("empty destination before own file not found",
             ["setup", "-s", ""], dict(cwd=elsewhere, env=by_path), EMPTY_DESTINATION, []),
            ("own file not found by its bare name",
             ["setup", "-s", new("d-not-found")], dict(cwd=elsewhere, env=by_path),
             not_found(b"setup"), [new("d-not-found")]),
            ("own file not readable",
             [unreadable_setup, "-s", new("d-unreadable")], dict(as_nobody=True),
             unreadable(unreadable_setup.encode()), [new("d-unreadable")]),
            ("own file execute-only, started by its bare name beside a readable namesake",
             ["setup", "-s", new("d-namesake")],
             dict(cwd=readable_namesake, as_nobody=True,
                  env={"PATH": execute_only_bindir + os.pathsep + os.environ["PATH"]}),
             unreadable(b"setup"), [new("d-namesake")]),
            ("missing parent",
             [setup, "-s", new("no/such/dest")], {},
             b"Can not make directory %s\n" % new("no/such/dest").encode(), [new("no")]),
            ("dangling symbolic link",
             [setup, "-s", dangling], {},
             b"Can not make directory %s\n" % dangling.encode(), [new("no-such-target")]),
            ("parent that may not be searched",
             [setup, "-s", os.path.join(unsearchable, "dest")], dict(as_nobody=True),
             b"Can not make directory %s/dest\n" % unsearchable.encode(),
             [os.path.join(unsearchable, "dest")]),
            ("existing directory without write permission",
             [setup, "-s", read_only_dir], dict(as_nobody=True), NO_WRITE_PERMISSION, []),
        ]
        for name, args, options, expected, absent in cases:
            with self.subTest(name):
                result = harness.run(args, **options)
                self.assertEqual(result.stderr, expected)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.returncode, 0)
                for path in absent:
                    self.assertFalse(os.path.lexists(path), path)
        self.assertEqual(os.listdir(read_only_dir), [])
        self.assertEqual(os.listdir(elsewhere), [])

        with self.subTest("new directory in which no file can be made"):
            destination = new("d-no-write")
            result = harness.run([setup, "-s", destination], as_nobody=True,
                                 preexec_fn=umask_0277)
            self.assertEqual(result.stderr, b"Can not write to directory %s\n" % destination.encode())
            self.assertEqual(result.returncode, 0)
            # The directory made by the check stays, without the probe file.
            self.assertTrue(os.path.isdir(destination))
            self.assertEqual(os.stat(destination).st_mode & 0o777, 0o500)
            self.assertEqual(os.listdir(destination), [])


class SuccessfulRun(harness.TestCase):
    def test_installs_archive_and_prints_nothing(self):
        work = self.tempdir()
        setup = harness.make_setup(work)
        destination = os.path.join(work, "dest")
        result = harness.run([setup, "-s", destination])
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.stdout, b"")
        self.assertEqual(harness.tree(destination), harness.DEFAULT_TREE)
        with open(os.path.join(destination, "lib/data.bin"), "rb") as f:
            self.assertEqual(f.read(), bytes(range(256)) * 64)

    def test_no_probe_file_no_preferences_and_no_player(self):
        work = self.tempdir()
        setup = harness.make_setup(work)
        home = os.path.join(work, "home")
        os.mkdir(home)
        record = os.path.join(work, "vornex-record")
        env = {"HOME": home, "VORNEX_RECORD": record}

        with self.subTest("new destination"):
            destination = os.path.join(work, "new")
            result = harness.run([setup, "-s", destination], env=env)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
            # The probe file made in the new directory is gone again.
            self.assertEqual(harness.tree(destination), harness.DEFAULT_TREE)

        with self.subTest("existing destination"):
            # A file named like the probe survives only if no probe is made here.
            destination = os.path.join(work, "existing")
            os.mkdir(destination)
            with open(os.path.join(destination, "test"), "wb") as f:
                f.write(b"kept\n")
            result = harness.run([setup, "-s", destination], env=env)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
            self.assertEqual(harness.tree(destination), harness.DEFAULT_TREE | {"test"})
            with open(os.path.join(destination, "test"), "rb") as f:
                self.assertEqual(f.read(), b"kept\n")

        self.assertEqual(os.listdir(home), [])
        self.assertFalse(os.path.exists(record), "the player was started")

    def test_relative_paths_and_trailing_slash(self):
        work = self.tempdir()
        bindir = os.path.join(work, "bin")
        os.mkdir(bindir)
        setup = harness.make_setup(bindir)
        run_dir = os.path.join(work, "run")
        os.makedirs(os.path.join(run_dir, "sub"))
        os.makedirs(os.path.join(run_dir, "existing"))

        cases = [
            # name, argv[0], working directory, destination, where the files must land
            ("program ./setup, relative destination",
             "./setup", bindir, "dest", os.path.join(bindir, "dest")),
            ("program ../bin/setup, nested relative destination",
             "../bin/setup", run_dir, "sub/dest", os.path.join(run_dir, "sub/dest")),
            ("new destination with trailing slash",
             setup, run_dir, os.path.join(run_dir, "slashed") + "/",
             os.path.join(run_dir, "slashed")),
            ("new destination with two trailing slashes",
             setup, run_dir, os.path.join(run_dir, "slashed2") + "//",
             os.path.join(run_dir, "slashed2")),
            ("existing destination with trailing slash",
             setup, run_dir, "existing/", os.path.join(run_dir, "existing")),
            ("the working directory itself", setup, os.path.join(run_dir, "sub"), ".",
             os.path.join(run_dir, "sub")),
        ]
        for name, program, cwd, destination, landing in cases:
            with self.subTest(name):
                result = harness.run([program, "-s", destination], cwd=cwd)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                self.assertTrue(harness.DEFAULT_TREE <= harness.tree(landing), landing)
                self.assertNotIn("test", os.listdir(landing))
        # Nothing landed anywhere else: no nested copies, nothing beside the program.
        expected = {"bin", "bin/setup", "bin/setup.tar.gz", "bin/dest", "run", "run/sub",
                    "run/sub/dest", "run/slashed", "run/slashed2", "run/existing"}
        for landing in ("bin/dest", "run/sub/dest", "run/slashed", "run/slashed2",
                        "run/existing", "run/sub"):
            expected |= {landing + "/" + path for path in harness.DEFAULT_TREE}
        self.assertEqual(harness.tree(work), expected)

    def test_member_sizes_around_a_multiple_of_the_block(self):
        files = {"vornex": (harness.recording_vornex(), 0o755),
                 "data.bin": bytes((i * 7919) % 251 for i in range(40000))}
        data = tar_bytes(files)
        for size in (3 * 8192 - 1, 3 * 8192, 3 * 8192 + 1):
            with self.subTest(member_size=size):
                work = self.tempdir()
                setup = harness.pack(work, gzip_member_of_size(data, size))
                destination = os.path.join(work, "dest")
                result = harness.run([setup, "-s", destination])
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                with open(os.path.join(destination, "data.bin"), "rb") as f:
                    self.assertEqual(f.read(), files["data.bin"])
                self.assertEqual(harness.tree(destination), {"vornex", "data.bin"})

    def test_trailer_with_blanks_sign_or_carriage_return(self):
        archive = harness.tar_gz(harness.default_payload())
        size = len(archive)
        for trailer in (b"\n  %d\r\n" % size, b"\n\t%d \n" % size, b"\n+%d\n" % size):
            with self.subTest(trailer=trailer):
                work = self.tempdir()
                setup = harness.raw_setup(work, archive + trailer)
                destination = os.path.join(work, "dest")
                result = harness.run([setup, "-s", destination])
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                self.assertEqual(harness.tree(destination), harness.DEFAULT_TREE)

    def test_makes_no_connection_to_the_display(self):
        # A display that does not exist would end the wizard at once.
        work = self.tempdir()
        setup = harness.make_setup(work)
        destination = os.path.join(work, "dest")
        result = harness.run([setup, "-s", destination], env={"DISPLAY": ":4711"})
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertEqual(harness.tree(destination), harness.DEFAULT_TREE)


def packer_archive(directory, top_mode=0o700):
    """A real archive as a packer makes it on another machine: every member
    belongs to user and group 1000, and the top directory "./" has `top_mode`."""
    source = os.path.join(directory, "source")
    os.makedirs(os.path.join(source, "lib"))
    for name, data, mode in (("vornex", harness.recording_vornex(), 0o755),
                             ("README", b"player files\n", 0o640),
                             ("lib/data.bin", bytes(range(256)), 0o644)):
        with open(os.path.join(source, name), "wb") as f:
            f.write(data)
        os.chmod(os.path.join(source, name), mode)
    os.chmod(os.path.join(source, "lib"), 0o755)
    os.chmod(source, top_mode)
    packed = subprocess.run(["tar", "-C", source, "--owner=packer:1000", "--group=packer:1000",
                             "-cf", "-", "."], stdout=subprocess.PIPE, check=True).stdout
    shutil.rmtree(source)
    return gzip.compress(packed, mtime=0)


# Stands in for gunzip: feeds the real gunzip 1 KiB every 10 ms, so that tar
# runs for a while.
SLOW_GUNZIP = """#!/usr/bin/python3
import os, subprocess, sys, time
real = subprocess.Popen([%r], stdin=subprocess.PIPE)
while True:
    data = os.read(0, 1024)
    if not data:
        break
    real.stdin.write(data)
    real.stdin.flush()
    time.sleep(0.01)
real.stdin.close()
sys.exit(real.wait())
"""


def users_directory(path, mode, as_nobody):
    """Makes a directory with `mode`, of the unprivileged user's or of root's."""
    if as_nobody:
        return harness.nobodys_directory(path, mode)
    os.mkdir(path)
    os.chmod(path, mode)
    return path


def unpack_bare(archive, directory, as_nobody):
    """Unpacks the archive file into `directory` as the bare pipeline
    "gunzip -c | tar xof -" does, under the umask 022."""
    harness.run(["sh", "-c", 'gunzip -c "$1" | tar xof -', "sh", archive],
                cwd=directory, as_nobody=as_nobody, check=True,
                preexec_fn=lambda: os.umask(0o022))


def modes_below(directory):
    """Type, mode, owner, group and, for a regular file, size of every entry
    below a directory, by path."""
    entries = {}
    for path in harness.tree(directory):
        status = os.lstat(os.path.join(directory, path))
        size = status.st_size if stat.S_ISREG(status.st_mode) else None
        entries[path] = (stat.filemode(status.st_mode)[0], oct(stat.S_IMODE(status.st_mode)),
                         status.st_uid, status.st_gid, size)
    return entries


# The player's tree packed by GNU tar in the shapes packers make, by the
# arguments that follow "tar -C <tree> -czf <archive>". The top directory
# stands as "./", "././", "/" or not at all; "lib/." writes "lib/./".
ARCHIVE_SHAPES = [
    ("packed as .", ["."]),
    ("packed as ./.", ["./."]),
    ("top-level entries named", ["vornex", "lib", "cache", "empty"]),
    ("directories named as lib/.", ["vornex", "lib/.", "cache/.", "empty/."]),
    ("POSIX format", ["--format=posix", "."]),
    ("absolute names", ["-P", "--transform=s,^\\./*,/,", "."]),
]
# The archive's top directory: its mode, and its time, which the destination
# must not take.
SHAPES_TOP_MODE = 0o777
SHAPES_TOP_MTIME = 1600000000
# What tar says of an archive of absolute names as it unpacks it.
LEADING_SLASH_NOTE = b"tar: Removing leading `/' from member names\n"


def shaped_archive(directory, shape_args):
    """The player's tree: the player, a 0750 "lib" and a 01777 "cache" each
    with a file, an empty 0700 directory, and the top 0777; packed by GNU tar
    with `shape_args`, written to a file in `directory`."""
    source = os.path.join(directory, "tree")
    shutil.rmtree(source, ignore_errors=True)
    os.mkdir(source)
    for name, mode in (("lib", 0o750), ("cache", 0o1777), ("empty", 0o700)):
        os.mkdir(os.path.join(source, name))
        os.chmod(os.path.join(source, name), mode)
    for name, data, mode in (("vornex", harness.recording_vornex(), 0o755),
                             ("lib/data.bin", bytes(range(256)), 0o644),
                             ("cache/index", b"cached\n", 0o600)):
        with open(os.path.join(source, name), "wb") as f:
            f.write(data)
        os.chmod(os.path.join(source, name), mode)
    os.chmod(source, SHAPES_TOP_MODE)
    os.utime(source, (SHAPES_TOP_MTIME, SHAPES_TOP_MTIME))
    archive = os.path.join(directory, "player.tar.gz")
    subprocess.run(["tar", "-C", source, "--owner=packer:1000", "--group=packer:1000",
                    "-czf", archive] + shape_args, check=True)
    shutil.rmtree(source)
    os.chmod(archive, 0o644)
    return archive


class ArchiveOwnersAndTopDirectory(harness.TestCase):
    """The members belong to whoever installs, keep the archive's modes, and
    the destination keeps its own mode and owner."""

    MEMBER_MODES = {"vornex": 0o755, "README": 0o640, "lib": 0o755, "lib/data.bin": 0o644}

    def test_destination_and_members(self):
        nobodys = (0o755, NOBODY.pw_uid, NOBODY.pw_gid)
        cases = [
            # name, run as nobody, existing destination (mode, owner) or None
            # for a new one, mode of the archive's "./", gzip trailer damaged,
            # umask, mount commands of a private mount namespace or None
            ("root, existing directory of mode 1777 owned by nobody", False,
             (0o1777, NOBODY.pw_uid, NOBODY.pw_gid), 0o700, False, 0o022, None),
            ("root, new directory", False, None, 0o700, False, 0o022, None),
            # Only the mask takes bits from a new directory: 0775, not 0755.
            ("root, new directory, umask 002", False, None, 0o700, False, 0o002, None),
            ("nobody, new directory", True, None, 0o700, False, 0o022, None),
            # Left at 0600, the directory could no longer be entered by its owner.
            ("nobody, existing directory of its own, top 0600", True, nobodys, 0o600, False,
             0o022, None),
            ("nobody, new directory, top 0600", True, None, 0o600, False, 0o022, None),
            # gunzip fails only after tar has read everything.
            ("nobody, existing directory of its own, top 0600, CRC32 damaged", True, nobodys,
             0o600, True, 0o022, None),
            ("nobody, existing directory of its own, top 0600, no /proc", True, nobodys,
             0o600, False, 0o022, harness.WITHOUT_PROC),
            ("nobody, new directory, top 0600, no /proc", True, None, 0o600, False, 0o022,
             harness.WITHOUT_PROC),
            # The sticky and set-group-ID bits of the archive's "./" reach
            # no destination.
            ("root, existing directory, top 01755", False, (0o755, 0, 0), 0o1755, False,
             0o022, None),
            ("nobody, existing directory of its own, top 02755", True, nobodys, 0o2755, False,
             0o022, None),
            # Neither the umask nor tar takes the sticky bit.
            ("nobody, existing directory 01775 of its own", True,
             (0o1775, NOBODY.pw_uid, NOBODY.pw_gid), 0o700, False, 0o022, None),
            # tar, which never touches the destination, cannot be refused
            # there: another user's directory that the user may write takes
            # the archive, "./" and all.
            ("nobody, root's existing directory 0777", True, (0o777, 0, 0), 0o700, False,
             0o022, None),
        ]
        for name, as_nobody, existing, top_mode, damaged, umask, mounts in cases:
            with self.subTest(name):
                if mounts == harness.WITHOUT_PROC and harness.SANITIZED:
                    # The sanitizers read their options and check for leaks
                    # at the end through /proc.
                    self.skipTest("the sanitizers need /proc")
                work = harness.world_accessible_tempdir(self)
                archive = packer_archive(work, top_mode)
                if damaged:
                    archive = flip(archive, len(archive) - 8)  # its CRC32
                setup = harness.pack(work, archive)
                destination = os.path.join(work, "dest")
                if existing:
                    os.mkdir(destination)
                    os.chown(destination, existing[1], existing[2])
                    os.chmod(destination, existing[0])
                result = harness.run([setup, "-s", destination], as_nobody=as_nobody,
                                     mounts=mounts, preexec_fn=lambda: os.umask(umask))
                self.assertEqual((result.returncode, result.stdout), (0, b""))
                if damaged:
                    # gunzip says what it found wrong; the failure is ours to report.
                    self.assertTrue(result.stderr.endswith(INSTALL_FAILED), result.stderr)
                else:
                    self.assertEqual(result.stderr, b"")

                installer_uid = NOBODY.pw_uid if as_nobody else 0
                status = os.stat(destination)
                if existing:
                    expected = existing
                else:
                    # What mkdir made of 0777 under the mask.
                    expected = (0o777 & ~umask, installer_uid, NOBODY.pw_gid if as_nobody else 0)
                self.assertEqual((stat.S_IMODE(status.st_mode), status.st_uid, status.st_gid),
                                 expected)
                self.assertEqual(harness.tree(destination), set(self.MEMBER_MODES))
                for path, mode in self.MEMBER_MODES.items():
                    member = os.lstat(os.path.join(destination, path))
                    self.assertEqual((stat.S_IMODE(member.st_mode), member.st_uid),
                                     (mode, installer_uid), path)

    def test_mode_put_back_on_each_road(self):
        # A tar that changes the destination all the same leaves it 0600,
        # which its owner may not enter: the mode is put back through /proc
        # on a kernel without fchmodat2, and through fchmodat2 without /proc.
        # Without either, through ".", which a tar's 0755 leaves open to its
        # owner.
        archive = harness.tar_gz({"vornex": (harness.recording_vornex(), 0o755),
                                  "README": b"player files\n"})
        cases = [
            # name, mode before, mode the tar leaves, mount commands or None,
            # kernel without fchmodat2
            ("left 0600, no fchmodat2", 0o700, 0o600, None, True),
            ("left 0600, no /proc", 0o700, 0o600, harness.WITHOUT_PROC, False),
            ("left 0755, no /proc, no fchmodat2", 0o775, 0o755, harness.WITHOUT_PROC, True),
        ]
        for name, before, left, mounts, no_fchmodat2 in cases:
            with self.subTest(name):
                if mounts == harness.WITHOUT_PROC and harness.SANITIZED:
                    self.skipTest("the sanitizers need /proc")
                work = harness.world_accessible_tempdir(self)
                setup = harness.pack(work, archive)
                destination = harness.nobodys_directory(os.path.join(work, "dest"), before)
                env = {"PATH": harness.stand_ins(work, {
                    "tar": '#!/bin/sh\n%s "$@"\nstatus=$?\nchmod %o .\nexit $status\n'
                           % (shutil.which("tar"), left)})}
                if no_fchmodat2:
                    env["LD_PRELOAD"] = harness.preload_library(
                        work, "no-fchmodat2", harness.NO_FCHMODAT2_SHIM)
                result = harness.run([setup, "-s", destination], as_nobody=True, env=env,
                                     mounts=mounts)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                self.assertEqual(stat.S_IMODE(os.stat(destination).st_mode), before)
                self.assertEqual(harness.tree(destination), {"vornex", "README"})

    def test_destination_never_wider_while_tar_ends(self):
        # The archive was packed from a world-writable directory: its "./" is
        # 0777. A tar stand-in runs the real tar and records the mode in which
        # it leaves the destination, before the installer puts the mode back.
        cases = [
            # name, run as nobody, mode of an existing destination or None for
            # a new one (0755 under the umask 022)
            ("root, new directory", False, None),
            ("root, existing directory 0750", False, 0o750),
            ("nobody, existing directory 0700 of its own", True, 0o700),
        ]
        for name, as_nobody, existing in cases:
            with self.subTest(name):
                work = harness.world_accessible_tempdir(self)
                setup = harness.pack(work, packer_archive(work, 0o777))
                record = os.path.join(work, "mode-left-by-tar")
                path = harness.stand_ins(work, {
                    "tar": '#!/bin/sh\n%s "$@"\nstatus=$?\nstat -c %%a . > %s\nexit $status\n'
                           % (shutil.which("tar"), shlex.quote(record))})
                destination = os.path.join(work, "dest")
                before = 0o755
                if existing is not None:
                    before = existing
                    users_directory(destination, existing, as_nobody)
                result = harness.run([setup, "-s", destination], as_nobody=as_nobody,
                                     env={"PATH": path}, preexec_fn=lambda: os.umask(0o022))
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                with open(record) as f:
                    left = int(f.read(), 8)
                self.assertEqual(left & ~before, 0, "tar left the destination %o" % left)
                self.assertEqual(stat.S_IMODE(os.stat(destination).st_mode), before)

    def test_destination_untouched_while_tar_runs(self):
        # The archive's "./" is 0777. Its mode, sticky and set-group-ID bits
        # included, is sampled from before the run until its end; what tar
        # makes in a set-group-ID destination takes its group, which is not
        # the installing user's.
        top = tarfile.TarInfo(".")
        top.type = tarfile.DIRTYPE
        top.mode = 0o777
        archive = harness.tar_gz({".": top, **harness.default_payload(),
                                  "big.bin": os.urandom(200_000)})
        users = grp.getgrnam("users").gr_gid
        cases = [
            # name, run as nobody, mode, group
            ("nobody, its own directory 01777", True, 0o1777, NOBODY.pw_gid),
            ("nobody, its own directory 02775 of another group", True, 0o2775, users),
            ("root, existing directory 02755 of another group", False, 0o2755, users),
        ]
        for name, as_nobody, mode, group in cases:
            with self.subTest(name):
                work = harness.world_accessible_tempdir(self)
                setup = harness.pack(work, archive)
                path = harness.stand_ins(work, {"gunzip": SLOW_GUNZIP % shutil.which("gunzip")})
                destination = os.path.join(work, "dest")
                os.mkdir(destination)
                os.chown(destination, NOBODY.pw_uid if as_nobody else 0, group)
                os.chmod(destination, mode)
                seen = set()
                done = threading.Event()

                def sample():
                    while not done.is_set():
                        seen.add(stat.S_IMODE(os.stat(destination).st_mode))
                sampler = threading.Thread(target=sample)
                sampler.start()
                try:
                    result = harness.run([setup, "-s", destination], as_nobody=as_nobody,
                                         env={"PATH": path}, preexec_fn=lambda: os.umask(0o022))
                finally:
                    done.set()
                    sampler.join()
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                self.assertEqual(harness.tree(destination), harness.DEFAULT_TREE | {"big.bin"})
                self.assertEqual(sorted(oct(m) for m in seen), [oct(mode)])
                self.assertEqual({entry[3] for entry in modes_below(destination).values()},
                                 {group})

    def test_earlier_installation_gets_the_archive_modes(self):
        # Installed again over an earlier installation whose directories were
        # given other modes: everything below the destination comes out as a
        # bare "gunzip -c | tar xof -" makes it over a copy of the same tree;
        # the destination keeps its own mode.
        def directory(name, mode):
            info = tarfile.TarInfo(name)
            info.type = tarfile.DIRTYPE
            info.mode = mode
            return info
        files = {name: directory(name, mode)
                 for name, mode in ((".", 0o755), ("lib", 0o755), ("share", 0o755), ("doc", 0o750))}
        files.update(harness.default_payload())
        files.update({"share/icon.xpm": b"icon\n", "doc/manual.txt": b"manual\n"})
        work = harness.world_accessible_tempdir(self)
        packed = harness.tar_gz(files)
        archive = os.path.join(work, "player.tar.gz")
        with open(archive, "wb") as f:
            f.write(packed)
        setup = harness.pack(work, packed)

        def earlier_installation(path, as_nobody):
            users_directory(path, 0o750, as_nobody)
            unpack_bare(archive, path, as_nobody)
            os.chmod(path, 0o750)
            for name, mode in (("lib", 0o700), ("share", 0o2775), ("doc", 0o1777)):
                os.chmod(os.path.join(path, name), mode)

        for name, as_nobody in (("root", False), ("nobody", True)):
            with self.subTest(name):
                destination = os.path.join(work, name + "-dest")
                reference = os.path.join(work, name + "-reference")
                earlier_installation(destination, as_nobody)
                earlier_installation(reference, as_nobody)
                unpack_bare(archive, reference, as_nobody)
                result = harness.run([setup, "-s", destination], as_nobody=as_nobody,
                                     preexec_fn=lambda: os.umask(0o022))
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                self.assertEqual(modes_below(destination), modes_below(reference))
                self.assertEqual(stat.S_IMODE(os.stat(destination).st_mode), 0o750)

    def test_archive_shapes_install_as_a_bare_tar_does(self):
        # Whatever shape the archive has, the destination keeps its mode,
        # owner, group and time, and everything below it comes out as a bare
        # "gunzip -c | tar xof -" of the same archive makes it in a directory
        # of the same mode made by the same user.
        users = [
            # name, run as nobody, mode of the existing destination
            ("root", False, 0o750),
            ("nobody", True, 0o2775),
        ]
        for shape, shape_args in ARCHIVE_SHAPES:
            for user, as_nobody, mode in users:
                with self.subTest(shape=shape, user=user):
                    work = harness.world_accessible_tempdir(self)
                    archive = shaped_archive(work, shape_args)
                    with open(archive, "rb") as f:
                        setup = harness.pack(work, f.read())
                    destination = users_directory(os.path.join(work, "dest"), mode, as_nobody)
                    reference = users_directory(os.path.join(work, "reference"), mode,
                                                as_nobody)
                    unpack_bare(archive, reference, as_nobody)
                    before = os.stat(destination)

                    result = harness.run([setup, "-s", destination], as_nobody=as_nobody,
                                         preexec_fn=lambda: os.umask(0o022))
                    self.assertEqual((result.returncode, result.stdout), (0, b""))
                    self.assertIn(result.stderr, (b"", LEADING_SLASH_NOTE))
                    after = os.stat(destination)
                    self.assertEqual((after.st_mode, after.st_uid, after.st_gid),
                                     (before.st_mode, before.st_uid, before.st_gid))
                    self.assertNotEqual(after.st_mtime, SHAPES_TOP_MTIME)
                    self.assertEqual(modes_below(destination), modes_below(reference))


def program_interpreter(path):
    """The dynamic loader named in an executable's program headers."""
    headers = subprocess.run(["readelf", "-l", path], stdout=subprocess.PIPE,
                             check=True).stdout.decode()
    return re.search(r"Requesting program interpreter: (\S+)\]", headers).group(1)


class RunningProgram(harness.TestCase):
    """The archive comes from the program that runs, whatever file argv[0]
    names; only where the running program is the dynamic loader is argv[0]'s
    file read."""

    def test_archive_of_the_running_program(self):
        work = harness.world_accessible_tempdir(self)
        bindir = os.path.join(work, "bin")
        os.mkdir(bindir)
        harness.make_setup(bindir)
        # Another user's directory holds another file of the same name, an
        # older setup file or a planted one.
        theirs = os.path.join(work, "theirs")
        os.mkdir(theirs)
        decoy = harness.make_setup(theirs, {"vornex": (b"#!/bin/sh\n", 0o755),
                                            "planted": b"not the player's\n"})
        for path in (theirs, decoy, decoy + ".tar.gz"):
            os.chown(path, NOBODY.pw_uid, NOBODY.pw_gid)
        by_path = {"PATH": bindir + os.pathsep + os.environ["PATH"]}
        # Reading a FIFO would wait for a writer that never comes.
        fifo_directory = os.path.join(work, "fifo")
        os.mkdir(fifo_directory)
        os.mkfifo(os.path.join(fifo_directory, "setup"))
        for path in (fifo_directory, os.path.join(fifo_directory, "setup")):
            os.chown(path, NOBODY.pw_uid, NOBODY.pw_gid)

        cases = [
            # name, command line before the options, working directory, environment
            ("by its bare name, another file of that name in the working directory",
             ["setup"], theirs, by_path),
            ("by its bare name, another user's FIFO of that name in the working directory",
             ["setup"], fifo_directory, by_path),
            ("as the dynamic loader's argument",
             [program_interpreter(harness.INSTALLER), "./setup"], bindir, {}),
        ]
        for index, (name, command, cwd, env) in enumerate(cases):
            with self.subTest(name):
                destination = os.path.join(work, "dest-%d" % index)
                result = harness.run(command + ["-s", destination], cwd=cwd, env=env,
                                     timeout=30)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                self.assertEqual(harness.tree(destination), harness.DEFAULT_TREE)


class ModeChoice(harness.TestCase):
    def test_other_argument_vectors_start_the_wizard(self):
        work = self.tempdir()
        setup = harness.make_setup(work)
        cwd = os.path.join(work, "cwd")
        os.mkdir(cwd)
        destination = os.path.join(work, "dest")
        for args in (["-s"], ["-s", destination, "extra"], [destination, "-s"],
                     ["-S", destination]):
            with self.subTest(args=args):
                result = harness.run([setup] + args, cwd=cwd)
                # Without a display the toolkit ends the wizard with its own message.
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(b"Can't open display", result.stderr)
                self.assertFalse(os.path.lexists(destination))
                self.assertEqual(os.listdir(cwd), [])


class DestinationIsAFile(harness.TestCase):
    def test_regular_file_is_not_entered_and_nothing_is_unpacked(self):
        work = self.tempdir()
        setup = harness.make_setup(work)
        cwd = os.path.join(work, "cwd")
        os.mkdir(cwd)
        destination = os.path.join(work, "plain-file")
        with open(destination, "wb") as f:
            f.write(b"untouched\n")
        result = harness.run([setup, "-s", destination], cwd=cwd)
        self.assertEqual(result.stderr, b"Can not enter directory %s\n" % destination.encode())
        self.assertEqual((result.returncode, result.stdout), (0, b""))
        with open(destination, "rb") as f:
            self.assertEqual(f.read(), b"untouched\n")
        self.assertEqual(os.listdir(cwd), [])
        self.assertEqual(sorted(os.listdir(work)), ["cwd", "plain-file", "setup", "setup.tar.gz"])


if __name__ == "__main__":
    import unittest
    unittest.main()
