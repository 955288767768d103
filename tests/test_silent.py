"""The silent installation, black-box: the built program with real archives."""

import os

import harness


class SilentInstall(harness.TestCase):
    def test_installs_archive_and_prints_nothing(self):
        work = self.tempdir()
        setup = harness.make_setup(work)
        destination = os.path.join(work, "dest")
        result = harness.run([setup, "-s", destination])
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.stdout, b"")
        self.assertEqual(harness.tree(destination), {"vornex", "README", "lib", "lib/data.bin"})
        with open(os.path.join(destination, "lib/data.bin"), "rb") as f:
            self.assertEqual(f.read(), bytes(range(256)) * 64)


if __name__ == "__main__":
    import unittest
    unittest.main()
