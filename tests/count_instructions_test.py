"""tests/bench/count_instructions.py fails with a reason: without its driver (which
plain `make` does not build), and on a file the driver cannot load.

    count_instructions_test.py DRIVER [unittest arguments]
"""
import pathlib
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent
DRIVER = sys.argv.pop(1)


def count(*arguments):
    return subprocess.run(["/usr/bin/python3", str(ROOT / "tests/bench/count_instructions.py"), *arguments],
                          capture_output=True, text=True)


class Reasons(unittest.TestCase):
    def test_without_the_driver_it_names_what_builds_it(self):
        with tempfile.TemporaryDirectory() as tmp:
            run = count("--driver", f"{tmp}/zentrik-count-driver")
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stdout, "")
        self.assertIn(f"the count driver {tmp}/zentrik-count-driver is not built; `make bench` builds it", run.stderr)

    def test_a_file_that_is_not_a_dll_is_named_with_the_drivers_reason(self):
        with tempfile.TemporaryDirectory() as tmp:
            other = pathlib.Path(tmp, "Other.4DX")
            other.write_text("not a DLL\n")
            run = count("--driver", DRIVER, str(other))
        self.assertEqual(run.returncode, 1)
        self.assertIn(f"failed with status 1: count_driver: {other} is not a PE file", run.stderr)


if __name__ == "__main__":
    unittest.main()
