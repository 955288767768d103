"""The silent installation under valgrind's memcheck: no invalid access, no use
of uninitialised memory, no leak that nothing points to any more, on the way
through and on the refusals. gunzip and tar, which the program spawns, are not
traced."""

import os
import shutil
import unittest

import harness

MEMCHECK = ["valgrind", "--tool=memcheck", "--quiet", "--error-exitcode=99",
            "--leak-check=full", "--errors-for-leak-kinds=definite",
            "--show-leak-kinds=definite", "--track-origins=yes"]


@unittest.skipIf(os.environ.get("INSTALLER_SANITIZE") == "1",
                 "valgrind does not run programs built with AddressSanitizer")
@unittest.skipUnless(shutil.which("valgrind"), "valgrind is not installed")
class SilentRunUnderMemcheck(harness.TestCase):
    def memcheck(self, args, as_nobody=False):
        result = harness.run(MEMCHECK + args, as_nobody=as_nobody, timeout=300)
        self.assertNotEqual(result.returncode, 99,
                            "memcheck found errors:\n" + result.stderr.decode(errors="replace"))
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        return result

    def test_installation(self):
        work = self.tempdir()
        setup = harness.make_setup(work)
        destination = os.path.join(work, "dest")
        self.memcheck([setup, "-s", destination])
        self.assertEqual(harness.tree(destination), harness.DEFAULT_TREE)

    def test_refusals_and_failures(self):
        work = harness.world_accessible_tempdir(self)
        locked = os.path.join(work, "locked")
        os.mkdir(locked, 0o755)  # root's: nobody may not create anything in it
        cases = [
            ("trailer names more bytes than the file holds",
             harness.raw_setup(work, b"\x1f\x8b\x08\x00\n999999999\n", "long"),
             os.path.join(work, "d1"), False),
            ("trailer without a number",
             harness.raw_setup(work, b"\x1f\x8b\x08\x00\nno number\n", "none"),
             os.path.join(work, "d2"), False),
            ("member that gunzip rejects",
             harness.pack(work, b"\x1f\x8b" + b"\x00garbage" * 64, "broken"),
             os.path.join(work, "d3"), False),
            ("empty destination", harness.make_setup(work, name="empty"), "", False),
            ("destination that may not be created",
             harness.make_setup(work, name="denied"), os.path.join(locked, "dest"), True),
        ]
        for what, setup, destination, as_nobody in cases:
            with self.subTest(what):
                result = self.memcheck([setup, "-s", destination], as_nobody=as_nobody)
                # The run did take the failure path: it said why on stderr.
                self.assertNotEqual(result.stderr, b"")


if __name__ == "__main__":
    unittest.main()
