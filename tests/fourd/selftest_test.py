"""The self-test method: the shipped copy is the one the case table makes; it
passes on the shipped DLL, whether or not the host quiets signalling NaNs;
and it fails, naming the calls, on DLLs with one instruction broken."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "symbolic"))
import selftest  # noqa: E402
from patched_dll import Dll, add_without_carry, shift_count_unreduced  # noqa: E402


def make_selftest(*args):
    """What `make selftest` runs."""
    return subprocess.run([sys.executable, str(HERE / "selftest.py"), "run", *args], capture_output=True, text=True,
                          timeout=600)


class SelfTest(unittest.TestCase):
    def test_the_shipped_method_is_the_one_the_case_table_makes(self):
        self.assertEqual(selftest.METHOD.read_text(), selftest.method(),
                         "docs/selftest-method.txt is stale: tests/fourd/selftest.py write docs/selftest-method.txt")
        check = subprocess.run([sys.executable, str(HERE / "selftest.py"), "check"], capture_output=True, text=True)
        self.assertEqual((check.returncode, check.stderr), (0, ""))

    def test_it_reads_every_case_of_the_table(self):
        cases = selftest.read_cases()
        self.assertGreater(len(cases), 100)
        self.assertIn(("FromText64", ["\t+7x", 0, 0], 7), cases)
        self.assertIn(("Compare64", [0x80000000, 0x7FFFFFFF], 1), cases)
        self.assertIn(("Subtract64", [-(1 << 63), 1], (1 << 63) - 1), cases)
        self.assertIn(("ShiftLeft64", [1, 300], 1 << 44), cases)
        text = selftest.METHOD.read_text()
        self.assertEqual(text.count("$checks:=$checks+1"), len(cases) + len(selftest.long_text_checks(
            selftest.declarations(selftest.MANIFEST))))

    def test_it_passes_on_the_shipped_dll_either_way_nans_are_copied(self):
        for quiet, info in ((False, "keeps signalling-NaN bit patterns"),
                            (True, "quiets signalling NaNs (9218868437227405313 came back as 9221120237041090561)")):
            with self.subTest(quiet=quiet):
                done = make_selftest(*(["--quiet-signalling-nans"] if quiet else []))
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertRegex(done.stdout, r"^Zentrik self-test: (\d+) of \1 checks passed\.\n")
                self.assertIn(info, done.stdout)

    def test_it_fails_on_broken_dlls_naming_the_calls(self):
        broken = {add_without_carry: ["Add64(4294967295;1): expected 4294967296, got 0"],
                  shift_count_unreduced: ["ShiftLeft64(1;64): expected 0, got 1", "ShiftLeft64(1;-1): expected 0"]}
        for change, named in broken.items():
            with self.subTest(change=change.__name__), tempfile.TemporaryDirectory() as tmp:
                dll = Dll(str(selftest.SHIPPED))
                change(dll)
                path = pathlib.Path(tmp, "Zentrik.4DX")
                dll.save(path)
                done = make_selftest("--plugin", str(path))
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertRegex(done.stdout, r"^Zentrik self-test: \d+ of \d+ checks passed\. First failures:\n")
                self.assertNotRegex(done.stdout, r"^Zentrik self-test: (\d+) of \1 ")
                for call in named:
                    self.assertIn(call, done.stdout)


if __name__ == "__main__":
    unittest.main()
