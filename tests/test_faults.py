"""What a silent installation must never do, black-box on the built program:
report a failure as success, write outside the destination, run a command
hidden in a path, cut a path short in a message, or die on bad input."""

import gzip
import os
import random
import shutil
import signal
import stat
import subprocess
import tarfile
import zlib

import harness
from harness import INSTALL_FAILED, flip

DAMAGED = (b"This setup file is damaged: the archive at its end is missing or incomplete.\n"
           b"Please obtain a new copy of the setup file.\n")
TOO_LONG = b"The path of the destination directory or of this setup program is too long.\n"
CANNOT_START = b"Can not start gunzip and tar to unpack the archive.\n"

# A message buffer holds 1023 characters and the terminating NUL.
MESSAGE_LIMIT = 1023


def archive_ending_without_line_feed():
    """An archive of more than 8 KiB whose last 8 KiB hold no line feed, so
    that a file ending with it has nothing that could pass for a trailer."""
    for filler in range(1, 200):
        archive = harness.tar_gz({"README": b"x" * filler}, compresslevel=0)
        if len(archive) > 8192 and b"\n" not in archive[-8192:]:
            return archive
    raise AssertionError("no archive without a line feed at its end")


def deep_path(base, length, create=True):
    """A path of exactly `length` characters below `base`, through directories
    of 200-character names, which are made when `create` is set; the last
    component is never made."""
    path = base
    remaining = length - len(base)
    assert remaining >= 2
    while remaining > 250:
        path = os.path.join(path, "d" * 200)
        remaining -= 201
    if create:
        os.makedirs(path, exist_ok=True)
    path = os.path.join(path, "f" * (remaining - 1))
    assert len(path) == length
    return path

def top_directory(mode):
    """The archive's "./" member, which gives the destination its mode."""
    info = tarfile.TarInfo(".")
    info.type = tarfile.DIRTYPE
    info.mode = mode
    return info


def symlink_member(name, target):
    info = tarfile.TarInfo(name)
    info.type = tarfile.SYMTYPE
    info.linkname = target
    return info


class FaultTestCase(harness.TestCase):
    def assertNotKilled(self, result):
        self.assertGreaterEqual(result.returncode, 0, "ended by a signal")
        self.assertEqual(result.returncode, 0)


class CorruptArchive(FaultTestCase):
    def test_gunzip_failure_is_reported(self):
        archive = harness.tar_gz(harness.default_payload())
        header_end = 10  # no name, comment or extra field in the member's header
        cases = [
            ("CRC32 of the trailer", flip(archive, len(archive) - 8)),
            ("length of the trailer", flip(archive, len(archive) - 2)),
            ("a byte in the deflate data", flip(archive, header_end + (len(archive) - 18) // 2)),
        ]
        for name, corrupt in cases:
            with self.subTest(name):
                with self.assertRaises((OSError, EOFError, zlib.error)):
                    gzip.decompress(corrupt)
                work = self.tempdir()
                setup = harness.pack(work, corrupt)
                result = harness.run([setup, "-s", os.path.join(work, "dest")])
                self.assertNotKilled(result)
                # gunzip says what it found wrong; the failure is ours to report.
                self.assertTrue(result.stderr.endswith(INSTALL_FAILED), result.stderr)
                self.assertEqual(result.stdout, b"")

    def test_truncated_archive_is_reported(self):
        archive = harness.tar_gz(harness.default_payload())
        half = archive[: len(archive) // 2]
        cases = [
            # The member still ends at the trailer: gunzip meets the early end.
            ("trailer consistent with what is left", half + b"\n%d\n" % len(half)),
            # The size now reaches back into the program image.
            ("trailer of the whole archive", half + b"\n%d\n" % len(archive)),
        ]
        for name, tail in cases:
            with self.subTest(name):
                work = self.tempdir()
                setup = harness.raw_setup(work, tail)
                result = harness.run([setup, "-s", os.path.join(work, "dest")])
                self.assertNotKilled(result)
                self.assertTrue(result.stderr.endswith(INSTALL_FAILED), result.stderr)


class InheritedSignalDispositions(FaultTestCase):
    def test_statuses_are_seen_when_sigchld_is_ignored(self):
        # Some launchers start programs with SIGCHLD ignored, and exec keeps that.
        archive = harness.tar_gz(harness.default_payload())
        for name, member, failed in (("intact archive", archive, False),
                                     ("corrupt CRC32", flip(archive, len(archive) - 8), True)):
            with self.subTest(name):
                work = self.tempdir()
                setup = harness.pack(work, member)
                destination = os.path.join(work, "dest")
                result = harness.run([setup, "-s", destination],
                                     preexec_fn=lambda: signal.signal(signal.SIGCHLD,
                                                                      signal.SIG_IGN))
                self.assertNotKilled(result)
                if failed:
                    self.assertTrue(result.stderr.endswith(INSTALL_FAILED), result.stderr)
                else:
                    self.assertEqual(result.stderr, b"")
                    self.assertEqual(harness.tree(destination), harness.DEFAULT_TREE)


class DamagedTrailer(FaultTestCase):
    def test_malformed_trailers_unpack_nothing(self):
        archive = harness.tar_gz(harness.default_payload())
        size = len(archive)
        in_front = os.path.getsize(harness.INSTALLER) + size  # every byte before the trailer
        cases = [
            ("size larger than the bytes in front", archive + b"\n%d\n" % (in_front + 1), DAMAGED),
            # The member would start at the program's first byte, which is no gzip data.
            ("size equal to the bytes in front", archive + b"\n%d\n" % in_front, INSTALL_FAILED),
            ("zero", archive + b"\n0\n", DAMAGED),
            ("negative", archive + b"\n-%d\n" % size, DAMAGED),
            ("not a number", archive + b"\nsize\n", DAMAGED),
            ("blank line after the trailer", archive + b"\n%d\n\n" % size, DAMAGED),
            ("2**32 + 1", archive + b"\n4294967297\n", DAMAGED),
            # Taken modulo 2**32 or 2**64 this size would be the right one.
            ("2**32 + size", archive + b"\n%d\n" % (2 ** 32 + size), DAMAGED),
            ("2**64 + size", archive + b"\n%d\n" % (2 ** 64 + size), DAMAGED),
            ("2**31", archive + b"\n2147483648\n", DAMAGED),
            # The last byte is never part of the number: the size loses its last
            # digit and the member would start inside the archive.
            ("no final line feed", archive + b"\n%d" % size, INSTALL_FAILED),
            ("no trailer at all", archive_ending_without_line_feed(), DAMAGED),
            ("nothing after the program", b"", DAMAGED),
        ]
        for name, tail, expected in cases:
            with self.subTest(name):
                work = self.tempdir()
                setup = harness.raw_setup(work, tail)
                cwd = os.path.join(work, "cwd")
                os.mkdir(cwd)
                destination = os.path.join(work, "dest")
                result = harness.run([setup, "-s", destination], cwd=cwd)
                self.assertNotKilled(result)
                if expected is DAMAGED:
                    # Refused before the destination is made.
                    self.assertEqual(result.stderr, DAMAGED)
                    self.assertFalse(os.path.lexists(destination))
                else:
                    self.assertTrue(result.stderr.endswith(expected), result.stderr)
                    self.assertEqual(harness.tree(destination), set())
                self.assertEqual(os.listdir(cwd), [])


class FullFileSystem(FaultTestCase):
    SIZE = "512k"

    def test_out_of_space_is_reported(self):
        work = self.tempdir()
        # Two MiB of zeros: a small archive that does not fit the file system.
        setup = harness.make_setup(work, {"vornex": (harness.recording_vornex(), 0o755),
                                          "big.bin": bytes(2 * 1024 * 1024)})
        mountpoint = os.path.join(work, "small")
        os.mkdir(mountpoint)
        destination = os.path.join(mountpoint, "dest")
        mount = ["mount", "-t", "tmpfs", "-o", "size=" + self.SIZE, "tmpfs", mountpoint]
        mounted = subprocess.run(mount, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if mounted.returncode == 0:
            self.addCleanup(subprocess.run, ["umount", mountpoint], check=False)
            result = harness.run([setup, "-s", destination])
        else:
            # Not permitted here: mount it in a private mount namespace instead.
            script = 'mount -t tmpfs -o size="$1" tmpfs "$2" || exit 99; exec "$3" -s "$4"'
            result = harness.run(["unshare", "-m", "sh", "-c", script, "sh", self.SIZE,
                                  mountpoint, setup, destination])
            if result.returncode != 0:
                self.skipTest("cannot mount a small file system here: "
                              + mounted.stderr.decode() + result.stderr.decode())
        self.assertNotKilled(result)
        self.assertTrue(result.stderr.endswith(INSTALL_FAILED), result.stderr)


class MembersOutsideTheDestination(FaultTestCase):
    """GNU tar's own safety rules decide here; these record that nothing
    lands outside the destination and that a refused member is reported."""

    def test_nothing_is_written_outside(self):
        cases = [
            # name, members in order (made from the work directory; names are
            # stored as given), installation reported as failed, path that must
            # exist inside the destination afterwards
            ("parent reference", lambda work: {"../escape": b"data\n"}, True, None),
            ("absolute name",
             lambda work: {os.path.join(work, "absolute-target", "file"): b"data\n"}, False,
             lambda work: os.path.join(work.lstrip("/"), "absolute-target", "file")),
            ("link to an absolute directory, then a member through it",
             lambda work: {"link": symlink_member("link", os.path.join(work, "outside")),
                           "link/file": b"data\n"}, True, None),
            ("link to a relative directory, then a member through it",
             lambda work: {"link": symlink_member("link", "../outside"),
                           "link/file": b"data\n"}, True, None),
        ]
        for name, members, fails, inside in cases:
            with self.subTest(name):
                work = self.tempdir()
                setup = harness.pack(work, harness.tar_gz(members(work)))
                os.mkdir(os.path.join(work, "outside"))
                destination = os.path.join(work, "dest")
                result = harness.run([setup, "-s", destination])
                self.assertNotKilled(result)
                self.assertEqual(sorted(os.listdir(work)),
                                 ["dest", "outside", "setup", "setup.tar.gz"])
                self.assertEqual(os.listdir(os.path.join(work, "outside")), [])
                self.assertFalse(os.path.lexists(os.path.join(work, "absolute-target")))
                self.assertEqual(result.stderr.endswith(INSTALL_FAILED), fails, result.stderr)
                if inside:
                    self.assertTrue(os.path.isfile(os.path.join(destination, inside(work))))


class SwappedNames(FaultTestCase):
    """Root installs where nobody may write to the destination's parent.
    Whatever nobody puts in the place of the destination's name meanwhile,
    root acts only on the directory that it made or entered."""

    def test_new_destination_exchanged_right_after_it_is_made(self):
        work = harness.world_accessible_tempdir(self)
        setup = harness.make_setup(work)
        shim = harness.preload_library(work, "swap", harness.SWAP_SHIM)
        cases = [
            # name, the destination's last component as given, what nobody swaps in
            ("nobody's link", "dest", "link"),
            # A trailing "/" would make the name's link be followed.
            ("nobody's link, destination with a trailing slash", "dest/", "link"),
            ("nobody's own directory", "dest", "directory"),
        ]
        for name, given, kind in cases:
            with self.subTest(name):
                case = os.path.join(work, kind + str(len(given)))
                os.mkdir(case)
                victim = os.path.join(case, "root-only")  # as /etc might be
                os.mkdir(victim, 0o755)
                parent = harness.nobodys_directory(os.path.join(case, "nobodys"))
                swap_in = os.path.join(parent, "theirs")
                if kind == "link":
                    harness.nobodys_link(victim, swap_in)
                else:
                    harness.nobodys_directory(swap_in)
                destination = os.path.join(parent, given)
                result = harness.run([setup, "-s", destination], env={
                    "LD_PRELOAD": shim, "SWAP_OUT": os.path.join(parent, "dest"),
                    "SWAP_IN": swap_in})
                self.assertNotKilled(result)
                self.assertEqual(result.stderr,
                                 b"Can not write to directory %s\n" % destination.encode())
                self.assertEqual(os.listdir(victim), [])
                # What stands at the name now, and the directory root made,
                # which now bears nobody's name, are both left empty.
                if kind == "directory":
                    self.assertEqual(os.listdir(destination), [])
                self.assertEqual(os.listdir(swap_in), [])

    def test_parent_exchanged_for_a_link_to_a_root_only_directory(self):
        # nobody exchanges the parent for their link to a directory of root's.
        # The new directory is made in the parent that was opened, and reached
        # through the parent as it was when it was made, not through the link
        # to a directory of root's of the same name.
        work = harness.world_accessible_tempdir(self)
        setup = harness.make_setup(work)
        shim = harness.preload_library(work, "swap", harness.SWAP_SHIM)
        cases = [
            # name, exchanged right after the parent is opened (otherwise
            # right after the destination is made), what root's directory holds
            ("right after the parent is opened", True, set()),
            ("right after the destination is made", False, {"dest"}),
        ]
        for index, (name, after_open, roots) in enumerate(cases):
            with self.subTest(name):
                case = os.path.join(work, str(index))
                os.mkdir(case)
                elsewhere = os.path.join(case, "elsewhere")
                os.mkdir(elsewhere)
                for directory in roots:
                    os.mkdir(os.path.join(elsewhere, directory), 0o755)
                nobodys = harness.nobodys_directory(os.path.join(case, "nobodys"))
                parent = harness.nobodys_directory(os.path.join(nobodys, "parent"))
                theirs = harness.nobodys_link(elsewhere, os.path.join(nobodys, "theirs"))

                env = {"LD_PRELOAD": shim, "SWAP_OUT": parent, "SWAP_IN": theirs}
                if after_open:
                    env["SWAP_AFTER"] = parent
                result = harness.run([setup, "-s", os.path.join(parent, "dest")], env=env)
                self.assertNotKilled(result)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(harness.tree(elsewhere), roots)
                # The parent now bears nobody's other name.
                self.assertEqual(harness.tree(os.path.join(theirs, "dest")),
                                 harness.DEFAULT_TREE)

    def test_destination_renamed_while_it_is_unpacked(self):
        work = harness.world_accessible_tempdir(self)
        # The archive's "./" makes the destination's mode be put back afterwards.
        setup = harness.make_setup(work, {".": top_directory(0o700),
                                          **harness.default_payload()})
        victim = os.path.join(work, "root-only")
        with open(victim, "wb") as f:
            f.write(b"root's\n")
        os.chmod(victim, 0o600)
        parent = harness.nobodys_directory(os.path.join(work, "nobodys"))
        destination = harness.nobodys_directory(os.path.join(parent, "dest"))
        tools = os.path.join(work, "bin")
        os.mkdir(tools)
        harness.renaming_gunzip(tools, destination, victim)

        result = harness.run([setup, "-s", destination],
                             env={"PATH": tools + os.pathsep + os.environ["PATH"]})
        self.assertNotKilled(result)
        self.assertEqual(result.stderr, b"")
        self.assertTrue(os.path.islink(destination))
        self.assertEqual(stat.S_IMODE(os.stat(victim).st_mode), 0o600)
        # The directory that was entered got the files and its mode back.
        moved = destination + ".moved"
        self.assertEqual(harness.tree(moved), harness.DEFAULT_TREE)
        self.assertEqual(stat.S_IMODE(os.stat(moved).st_mode), 0o755)


class ShellCharactersInTheDestination(FaultTestCase):
    def test_destination_is_used_as_given(self):
        names = ["semi;touch X", "$(touch X)", "`touch X`", "with space", "it's",
                 'say "X"', "line\ntouch X", "a|touch X&", "star*?[x]"]
        work = self.tempdir()
        setup = harness.make_setup(work)
        cwd = os.path.join(work, "cwd")
        os.mkdir(cwd)
        for name in names:
            with self.subTest(destination=name):
                destination = os.path.join(work, name)
                result = harness.run([setup, "-s", destination], cwd=cwd)
                self.assertNotKilled(result)
                self.assertEqual((result.stdout, result.stderr), (b"", b""))
                self.assertEqual(harness.tree(destination), harness.DEFAULT_TREE)
        self.assertEqual(sorted(os.listdir(work)),
                         sorted(names + ["cwd", "setup", "setup.tar.gz"]))
        self.assertEqual(os.listdir(cwd), [])
        self.assertNotIn("X", {os.path.basename(path) for path in harness.tree(work)})


class LongPaths(FaultTestCase):
    """Paths near and over the 1024-byte message buffer give the whole message
    or the one that says the path is too long, never a cut path; no buffer
    keeps a long new destination from being made and probed."""

    def expected(self, message):
        return message if len(message) - 1 <= MESSAGE_LIMIT else TOO_LONG

    def test_own_file_not_found(self):
        work = self.tempdir()
        setup = harness.make_setup(work)
        fixed = len(harness.not_found(b"")) - 1  # less the report's newline
        longest = (MESSAGE_LIMIT - fixed) // 3
        for length in (longest, longest + 1):
            with self.subTest(argv0_length=length):
                # Started through its real path, but under a name that names no file.
                name = deep_path(os.path.join(work, "missing"), length, create=False)
                destination = os.path.join(work, "dest")
                result = harness.run([name, "-s", destination], executable=setup)
                self.assertNotKilled(result)
                message = harness.not_found(name.encode())
                self.assertEqual(len(message) - 1 <= MESSAGE_LIMIT, length == longest)
                self.assertEqual(result.stderr, self.expected(message))
                self.assertFalse(os.path.exists(destination))

    def test_own_file_not_readable(self):
        work = harness.world_accessible_tempdir(self)
        setup = harness.make_setup(work)
        fixed = len(harness.unreadable(b"")) - 1
        longest = (MESSAGE_LIMIT - fixed) // 2
        for length in (longest, longest + 1):
            with self.subTest(path_length=length):
                program = deep_path(work, length)
                shutil.copy(setup, program)
                os.chmod(program, 0o111)
                destination = os.path.join(work, "dest")
                result = harness.run([program, "-s", destination], as_nobody=True)
                self.assertNotKilled(result)
                message = harness.unreadable(program.encode())
                self.assertEqual(len(message) - 1 <= MESSAGE_LIMIT, length == longest)
                self.assertEqual(result.stderr, self.expected(message))
                self.assertFalse(os.path.exists(destination))

    def test_long_program_path_installs(self):
        work = self.tempdir()
        program = deep_path(work, 1500)
        shutil.copy(harness.make_setup(work), program)
        destination = os.path.join(work, "dest")
        result = harness.run([program, "-s", destination])
        self.assertNotKilled(result)
        self.assertEqual((result.stdout, result.stderr), (b"", b""))
        self.assertEqual(harness.tree(destination), harness.DEFAULT_TREE)

    def test_deep_destination_keeps_its_mode(self):
        # Named by a relative path from deep down, the destination's absolute
        # path is longer than any path buffer; the archive's "./" would leave
        # it at 0600, where its owner could no longer enter it.
        work = harness.world_accessible_tempdir(self)
        setup = harness.make_setup(work, {".": top_directory(0o600),
                                          **harness.default_payload()})
        start = deep_path(work, 3000)
        os.mkdir(start)
        relative = os.path.relpath(deep_path(start, len(start) + 1400, create=False), start)
        subprocess.run(["mkdir", "-p", relative], cwd=start, check=True)
        subprocess.run(["chown", "nobody:nogroup", relative], cwd=start, check=True)
        subprocess.run(["chmod", "755", relative], cwd=start, check=True)

        result = harness.run([setup, "-s", relative], cwd=start, as_nobody=True)
        self.assertNotKilled(result)
        self.assertEqual((result.stdout, result.stderr), (b"", b""))
        directory = os.open(start, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, directory)
        self.assertEqual(stat.S_IMODE(os.stat(relative, dir_fd=directory).st_mode), 0o755)
        destination = os.open(relative, os.O_RDONLY | os.O_DIRECTORY, dir_fd=directory)
        self.addCleanup(os.close, destination)
        self.assertEqual(set(os.listdir(destination)), {"vornex", "README", "lib"})

    def test_destination_messages(self):
        work = harness.world_accessible_tempdir(self)
        setup = harness.make_setup(work)
        make = len(b"Can not make directory ")
        write = len(b"Can not write to directory ")
        enter = len(b"Can not enter directory ")
        probe = len(b"/test")

        def missing_parent(length):
            return deep_path(os.path.join(work, "missing"), length, create=False)

        def new_in_writable_parent(length):
            path = deep_path(work, length)
            os.chmod(os.path.dirname(path), 0o777)
            return path

        def regular_file(length):
            path = deep_path(work, length)
            with open(path, "wb") as f:
                f.write(b"a file\n")
            return path

        def umask_0277():
            os.umask(0o277)

        cases = [
            # name, destination length, how it is made, run options, message or None for success
            ("make directory, fits", MESSAGE_LIMIT - make, missing_parent, {},
             "Can not make directory %s"),
            ("make directory, too long", MESSAGE_LIMIT - make + 1, missing_parent, {},
             "Can not make directory %s"),
            ("write to directory, fits", MESSAGE_LIMIT - write, new_in_writable_parent,
             dict(as_nobody=True, preexec_fn=umask_0277), "Can not write to directory %s"),
            ("write to directory, too long", MESSAGE_LIMIT - write + 1, new_in_writable_parent,
             dict(as_nobody=True, preexec_fn=umask_0277), "Can not write to directory %s"),
            ("enter directory, fits", MESSAGE_LIMIT - enter, regular_file, {},
             "Can not enter directory %s"),
            ("enter directory, too long", MESSAGE_LIMIT - enter + 1, regular_file, {},
             "Can not enter the destination directory."),
            # The probe file is made through the new directory's handle: no
            # path buffer limits a new destination.
            ("new destination of 1019 bytes", MESSAGE_LIMIT - probe, new_in_writable_parent, {},
             None),
            ("new destination of 1020 bytes", MESSAGE_LIMIT - probe + 1, new_in_writable_parent,
             {}, None),
            ("new destination of 4000 bytes", 4000, new_in_writable_parent, {}, None),
        ]
        for name, length, make_path, options, message in cases:
            with self.subTest(name):
                destination = make_path(length)
                self.assertEqual(len(destination), length)
                result = harness.run([setup, "-s", destination], **options)
                self.assertNotKilled(result)
                if message is None:
                    self.assertEqual(result.stderr, b"")
                    self.assertEqual(harness.tree(destination), harness.DEFAULT_TREE)
                elif "%s" in message:
                    self.assertEqual(result.stderr,
                                     self.expected((message % destination).encode() + b"\n"))
                else:
                    self.assertEqual(result.stderr, message.encode() + b"\n")
                if os.path.isdir(destination):
                    self.assertNotIn("test", os.listdir(destination))


class PipelineEndsEarly(FaultTestCase):
    def test_tar_that_reads_nothing(self):
        work = self.tempdir()
        # Incompressible, so that the copy is still writing when the readers are gone.
        data = random.Random(8).randbytes(1024 * 1024)
        setup = harness.make_setup(work, {"vornex": (harness.recording_vornex(), 0o755),
                                          "noise.bin": data})
        fake = os.path.join(work, "fake")
        os.mkdir(fake)
        for status in (0, 1):
            with self.subTest(tar_exit_status=status):
                with open(os.path.join(fake, "tar"), "w") as f:
                    f.write("#!/bin/sh\nexit %d\n" % status)
                os.chmod(os.path.join(fake, "tar"), 0o755)
                destination = os.path.join(work, "dest%d" % status)
                result = harness.run([setup, "-s", destination],
                                     env={"PATH": fake + os.pathsep + os.environ["PATH"]})
                # Neither the installer nor its failure report is cut off by SIGPIPE.
                self.assertNotKilled(result)
                self.assertTrue(result.stderr.endswith(INSTALL_FAILED), result.stderr)
                self.assertEqual(os.listdir(destination), [])

    def test_programs_missing_from_path(self):
        work = self.tempdir()
        setup = harness.make_setup(work)
        for present in ("tar", "gunzip"):
            with self.subTest(only=present):
                bindir = os.path.join(work, "only-" + present)
                os.mkdir(bindir)
                os.symlink(shutil.which(present), os.path.join(bindir, present))
                destination = os.path.join(work, "dest-" + present)
                result = harness.run([setup, "-s", destination], env={"PATH": bindir})
                self.assertNotKilled(result)
                # A gunzip started before tar failed may complain about its empty input.
                self.assertTrue(result.stderr.endswith(CANNOT_START), result.stderr)
                if present == "tar":
                    self.assertEqual(result.stderr, CANNOT_START)
                self.assertEqual(os.listdir(destination), [])


if __name__ == "__main__":
    import unittest
    unittest.main()
