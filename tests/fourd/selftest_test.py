"""The self-test method that `make` writes into dist/4D: it is the one the
case table makes; it passes on the shipped DLL, whether or not the host
quiets signalling NaNs; and it fails, naming the calls, on DLLs with one
instruction broken.

    selftest_test.py TABLES_JSON [unittest arguments]

TABLES_JSON is what zentrik-tables writes (the build's zentrik-tables.json).
"""
import json
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
TABLES_JSON = pathlib.Path(sys.argv.pop(1))
sys.path.insert(0, str(HERE.parent / "symbolic"))
import selftest  # noqa: E402
import selftest_method  # noqa: E402  (tools/, put on the path by selftest)
from fourd import variants  # noqa: E402
from patched_dll import Dll, add_without_carry, shift_count_unreduced  # noqa: E402

TABLES = json.loads(TABLES_JSON.read_text())
GENERATOR = selftest.ROOT / "tools" / "fourd" / "selftest_method.py"


def make_selftest(*args):
    """What `make selftest` runs."""
    return subprocess.run([sys.executable, str(HERE / "selftest.py"), *args], capture_output=True, text=True,
                          timeout=600)


class SelfTest(unittest.TestCase):
    def test_the_shipped_method_is_the_one_the_case_table_makes(self):
        made = selftest_method.method(TABLES)
        self.assertTrue(selftest.METHOD.read_text() == made, f"{selftest.METHOD} is not the method the case table "
                        "makes now: run make (its bundle step writes it)")
        with tempfile.TemporaryDirectory() as tmp:
            written = pathlib.Path(tmp, "method.txt")
            done = subprocess.run([sys.executable, str(GENERATOR), str(TABLES_JSON), str(written)],
                                  capture_output=True, text=True)
            self.assertEqual((done.returncode, done.stderr), (0, ""))
            self.assertEqual(written.read_text(), made)
            self.assertEqual(sorted(p.name for p in pathlib.Path(tmp).iterdir()), ["method.txt"])

    def test_the_header_gives_the_pass_line_what_to_do_when_the_plugin_was_not_loaded_and_no_dead_variable(self):
        text = selftest.METHOD.read_text()
        self.assertEqual(selftest_method.count(text), text.count("$checks:=$checks+1"))
        header = " ".join(line.strip(" /") for line in text.splitlines() if line.startswith("  //")).split(
            "Generated")[0]
        for said in ("If 4D did not load the plug-in", "zentrik-host.exe --check", "ASCII compatibility mode"):
            self.assertIn(said, header)
        code = [line for line in text.splitlines() if not line.lstrip().startswith("//")]
        declared = {name for line in code if line.startswith("C_") for name in re.findall(r"\$\w+", line)}
        for name in declared:
            read = [line for line in code if not line.startswith("C_") and re.search(re.escape(name) + r"\b",
                                                                                      line.split(":=", 1)[-1])]
            self.assertTrue(read, f"{name} is never read")
            set_ = [line for line in code if line.strip().startswith(name + ":=")
                    and line.split(":=", 1)[1] not in ("0", '""')]
            self.assertTrue(set_, f"{name} is never set to anything but its initial value")
        self.assertTrue(all(ord(c) < 128 for c in text.split("Generated")[1]), "the method's code is ASCII")
        self.assertNotRegex(text, r"Char\((1[2-9]\d|[2-9]\d\d|\d{4,})\)")

    def test_a_method_pasted_with_checks_missing_says_so_and_does_not_pass(self):
        text = selftest.METHOD.read_text()
        first = text.index("  // ", text.index("$failures:=\"\""))
        cut = text[:first] + text[text.index("  // ", first + 1):]  # the first check left out
        with tempfile.TemporaryDirectory() as tmp:
            path = pathlib.Path(tmp, "cut.txt")
            path.write_text(cut)
            alerts = selftest.run(path, selftest.SHIPPED, variants()[0])
        n = selftest_method.count(text)
        self.assertEqual(alerts, [f"Zentrik self-test: {n - 1} checks ran, not the {n} of the whole method: "
                                  "paste all of it again."])
        self.assertFalse(selftest.passed(alerts, text))

    def test_it_passes_under_every_answer_to_every_open_point(self):
        for settings in variants(shipped_code=True):
            with self.subTest(settings=settings):
                alerts = selftest.run(selftest.METHOD, selftest.SHIPPED, settings)
                self.assertTrue(selftest.passed(alerts, selftest.METHOD.read_text()), alerts)

    def test_it_reads_every_case_of_the_table(self):
        # Values as the compiler made them: a Real's bits unsigned, integers signed, texts decoded.
        cases = [selftest_method.read_case(c) for c in TABLES["cases"]]
        self.assertGreater(len(cases), 100)
        self.assertIn(("FromText64", ["\t+7x", 0, 0], 7), cases)
        self.assertIn(("Compare64", [0x80000000, 0x7FFFFFFF], 1), cases)
        self.assertIn(("Subtract64", [1 << 63, 1], (1 << 63) - 1), cases)
        self.assertIn(("ShiftLeft64", [1, -200], 1 << 56), cases)
        self.assertIn(("High32", [1 << 63], -(1 << 31)), cases)
        self.assertIn(("FromText64", ["\u00e97", 0, 0], 0), cases)
        text = selftest.METHOD.read_text()
        commands = selftest_method.declarations(TABLES["commands"])
        self.assertEqual(text.count("$checks:=$checks+1"),
                         len([c for c in cases if not selftest_method.beyond_ascii(c)]) +
                         len(selftest_method.long_text_checks(commands)))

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
