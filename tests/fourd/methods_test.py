"""The twenty methods of methods/ against the shipped DLL, and the runner's
part they lean on.

- The runner: BLOB commands as 4D's documentation gives them, project
  methods (parameters copied, $0, the name rule), METHOD SET CODE.
- Every case of the case table and a sample per command (edge patterns
  first: every shift count, division by 0 and -1, NaN and infinity patterns)
  give the DLL's results bit for bit, under the defaults and under each
  compiled setting that leaves a value open (a local or element zero read
  before it is written, a text repeated 0 times); the case table under every
  other answer to the runner's open points. `make methods-check` runs a
  longer sample.
- The self-test method passes against the methods, in a 64-bit 4D without
  the plug-in, under every answer.
- Every Real a method computes (operands and results of + - * /) stays
  below 2^53, where Reals hold whole numbers exactly.
- A method broken on purpose is caught, naming the call: a faulty division
  through the check's own inputs.
- The generated forms (tools/fourd/methods_forms.py) hold the source line for
  line; the installer, run, installs methods that pass, and its ALERT names
  each method it could not write (open elsewhere, an error), as the guide
  shows it.
- docs/performance.md's table of statements per call is the one the methods
  give now.

    methods_test.py TABLES_JSON [unittest arguments]

TABLES_JSON is what zentrik-tables writes (the build's zentrik-tables.json).
"""
import dataclasses
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

HERE = pathlib.Path(__file__).resolve().parent
TABLES_JSON = pathlib.Path(sys.argv.pop(1))
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT / "tools" / "fourd"))
import methods  # noqa: E402
import methods_forms  # noqa: E402
import selftest  # noqa: E402
from fourd import FourDError, Interpreter, Real, Settings, variants  # noqa: E402
from plugin import MANIFEST, declarations, identity  # noqa: E402

COMMANDS = declarations(MANIFEST)
SOURCES = methods.load()
SEED, SAMPLES = 33, 40  # make test's sample; make methods-check draws more with any seed
PERFORMANCE = ROOT / "docs" / "performance.md"
COSTS_START, COSTS_END = "<!-- methods costs: start -->\n", "<!-- methods costs: end -->\n"


def run(code, settings=None, sources=None, compiled=False, **given):
    return Interpreter(None, settings or Settings(), locals_={"$" + k: v for k, v in given.items()},
                       plugins=[], version_type=2, methods=sources or {}, compiled=compiled).run(code)


class Blobs(unittest.TestCase):
    """REAL TO BLOB and the others, as their pages give them."""

    def test_reals_and_longints_through_a_blob_with_explicit_formats(self):
        code = """C_BLOB($b)
C_LONGINT($o;$low;$high;$size;$n)
C_REAL($r;$back;$swapped)
$r:=1.5
REAL TO BLOB($r;$b;PC double real format)
$size:=BLOB size($b)
$o:=0
$low:=BLOB to longint($b;PC byte ordering;$o)
$high:=BLOB to longint($b;PC byte ordering;$o)
$back:=BLOB to real($b;PC double real format)
$swapped:=BLOB to real($b;Macintosh double real format)
LONGINT TO BLOB(258;$b;Macintosh byte ordering)
LONGINT TO BLOB(-1;$b;PC byte ordering;*)
$n:=BLOB to integer($b;PC byte ordering)
INTEGER TO BLOB(7;$b;PC byte ordering;$o)
SET BLOB SIZE($b;12)"""
        done = run(code)
        v = done.values
        self.assertEqual((v["$size"], v["$o"], v["$low"], v["$high"]), (8, 10, 0, 0x3FF80000))
        self.assertEqual((v["$back"].number, v["$swapped"].bits), (1.5, 0x0000000000F83F))
        self.assertEqual((v["$n"], bytes(v["$b"])), (0, bytes([0, 0, 1, 2, 255, 255, 255, 255, 7, 0, 0, 0])))
        self.assertEqual(done.counts["blob"], 11)

    def test_what_the_pages_leave_open_is_refused_or_a_setting(self):
        for code, error in [("$r:=BLOB to real($b;Native real format)", "Native real format differs"),
                            ("$n:=BLOB to longint($b;Native byte ordering)", "Native byte ordering differs"),
                            ("REAL TO BLOB($r;$b;Extended real format)", "Extended real format"),
                            ("$n:=BLOB to longint($b;PC byte ordering)", r"error -111: 4 bytes read at 0 in a BLOB of 0"),
                            ("$n:=BLOB to longint($b;PC byte ordering;1)", "the offset must be a variable")]:
            with self.subTest(code=code), self.assertRaisesRegex(FourDError, "line 4: " + error):
                run("C_BLOB($b)\nC_LONGINT($n)\nC_REAL($r)\n" + code)
        signalling = 0x7FF0000000000001
        code = "C_BLOB($b)\nC_REAL($r;$s)\nREAL TO BLOB($r;$b;PC double real format)\n$s:=BLOB to real($b;PC double real format)"
        for quiets, wanted in ((False, signalling), (True, signalling | 1 << 51)):
            done = run(code, Settings(blob_quiets_nans=quiets), r=Real(signalling, carried=True))
            self.assertEqual(done.values["$s"].bits, wanted)


class ProjectMethods(unittest.TestCase):
    def test_parameters_are_copies_and_0_is_the_result(self):
        double = "C_LONGINT($0;$1)\nC_BLOB($2)\n$1:=$1*2\nSET BLOB SIZE($2;0)\n$0:=$1"
        done = run("C_LONGINT($n;$m;$size)\nC_BLOB($b)\nSET BLOB SIZE($b;3)\n$n:=5\n$m:=Double($n;$b)\n"
                   "$size:=BLOB size($b)", sources={"Double": double})
        self.assertEqual([done.values[n] for n in ("$n", "$m", "$size")], [5, 10, 3])
        for code, error in [("$m:=Double(1)", r"line 3: Double takes 2 parameter\(s\), not 1"),
                            ("$m:=Broken(1)", r"line 3: in Broken, line 2: \$x is not declared"),
                            ("$m:=Nothing", "line 3: Nothing gives no value: it does not declare \\$0")]:
            with self.subTest(code=code), self.assertRaisesRegex(FourDError, error):
                run("C_LONGINT($m)\nC_BLOB($b)\n" + code,
                    sources={"Double": double, "Broken": "C_LONGINT($0;$1)\n$0:=$x", "Nothing": "C_LONGINT($n)"})
        with self.assertRaisesRegex(ValueError, r"\['Length'\] could never be called"):
            run("", sources={"Length": "C_LONGINT($0)"})

    def test_a_project_method_is_found_before_the_plugin_routine_of_the_same_name(self):
        class Plugin:
            commands, (number, name) = {"Add64": (["R", "R"], "R")}, identity(MANIFEST)  # as the manifest gives them

            def call(self, name, args):
                raise AssertionError("the plug-in's routine was called")

        code = 'C_REAL($a;$s)\n$a:=FromText64("2";0;0)\n$s:=Add64($a;$a)\nC_TEXT($t)\n$t:=ToText64($s)'
        done = Interpreter(Plugin(), Settings(), methods=SOURCES).run(code)
        self.assertEqual(done.values["$t"], "4")

    def test_method_set_code_creates_a_method_that_later_code_calls(self):
        made = run('METHOD SET CODE("Twice";"C_LONGINT($0;$1)"+Char(13)+"$0:=$1*2")')
        self.assertEqual(run("C_LONGINT($n)\n$n:=Twice(21)", sources=made.methods).values["$n"], 42)
        with self.assertRaisesRegex(FourDError, "line 1: Length is a 4D command"):
            run('METHOD SET CODE("Length";"C_LONGINT($0)")')


def install(installer, settings, open_elsewhere=None, existing=None):
    return Interpreter(None, settings, plugins=[], version_type=2, methods=dict(existing or {}),
                       open_elsewhere=open_elsewhere).run(installer)


def installer_alert(sources, missing):
    """The installer's ALERT: the methods installed, then each of `missing` (name -> reason)."""
    done = [name for name in sources if name not in missing]
    text = f"Zentrik: {len(done)} of {len(sources)} project methods installed: {', '.join(done) or 'none'}."
    if missing:
        text += " Not installed:" + "".join(f" {name}: {why}." for name, why in missing.items())
    return text + (" 4D resets the attributes of a method it replaces (invisible, shared, ...): "
                   "set them again where you need them.")


def failures_of(calls, settings, sources=None):
    passed, failures = methods.compare(calls, COMMANDS, settings, sources)
    return failures


class AgainstTheDll(unittest.TestCase):
    def test_every_table_case_and_the_sample_give_the_dll_s_results_computing_below_2_to_the_53(self):
        cases, drawn = methods.table_cases(TABLES_JSON), methods.sample(COMMANDS, SAMPLES, SEED)
        self.assertEqual({n for n, _ in cases} | {n for n, _ in drawn}, set(COMMANDS))
        shifts = {args[1] % 256 for name, args in drawn if name == "ShiftLeft64"}
        self.assertEqual(shifts, set(range(256)), "every shift count")
        self.assertIn(("Divide64", [methods.MIN64 % methods.M64, methods.M64 - 1]), drawn)
        self.assertIn(("Modulo64", [0x7FF0000000000001, 0]), drawn)
        # Reals are exact only up to 2^53: every operand and result of + - * /
        # in a method stays below it.
        import rules
        arithmetic, largest = rules.arithmetic, [0.0, "nothing"]

        def watched(op, x, y):
            z = arithmetic(op, x, y)
            for v in (x, y, z):
                if abs(v) > largest[0]:
                    largest[:] = [abs(v), f"{x!r} {op} {y!r} = {z!r}"]
            return z

        with unittest.mock.patch("rules.arithmetic", watched):
            self.assertEqual(failures_of(cases + drawn, Settings(shipped_code=True)), [])
        self.assertLess(largest[0], 2.0 ** 53, f"the largest Real a method computed: {largest[1]}")

    def test_no_method_compares_reals_that_carry_bits_with_equal_or_not_equal(self):
        import rules
        compare = rules.compare

        def strict(op, a, b, settings):
            if op in ("=", "#") and isinstance(a, Real) and isinstance(b, Real) and (a.carried or b.carried):
                raise AssertionError(f"{op} between Reals that carry bits")
            return compare(op, a, b, settings)

        with unittest.mock.patch("rules.compare", strict):
            self.assertEqual(failures_of(methods.table_cases(TABLES_JSON), Settings()), [])

    def test_a_shift_count_beyond_an_integer_takes_the_longint_s_low_8_bits(self):
        # The plug-in's count is an Integer, where 4D's conversion of 65539 is not
        # documented; the methods take a Longint and use its low 8 bits, as the
        # guide says.
        done = methods.Methods()
        for name, count, wanted in (("ShiftLeft64", 65539, 8), ("ShiftLeft64", -65536 + 1, 2),
                                    ("ShiftRight64", 65536 + 2, 1 << 60)):
            with self.subTest(name=name, count=count):
                got, _, _ = done.call(name, [Real(1 << 62, carried=True) if name == "ShiftRight64"
                                             else Real(1, carried=True), count])
                self.assertEqual(got.bits, wanted)

    def test_a_method_broken_on_purpose_is_caught(self):
        broken = dict(SOURCES)
        broken["Add64"] = broken["Add64"].replace("$sum:=($sum >> 16)+($aHigh & 0xFFFF)", "$sum:=($aHigh & 0xFFFF)")
        self.assertNotEqual(broken["Add64"], SOURCES["Add64"])
        failures = failures_of([("Add64", [0xFFFFFFFF, 1]), ("Add64", [1, 2])], Settings(), broken)
        self.assertEqual(failures, ["Add64(4294967295;1): the DLL gives 0x0000000100000000, the method 0"])

    def test_faults_in_the_division_are_caught_through_results_by_the_check_s_inputs(self):
        # Each fault alone in a copy of Divide64, and what the check's own
        # inputs (the sample's edge patterns) get from it under one setting.
        drawn = [c for c in methods.sample(COMMANDS, 0, SEED) if c[0] == "Divide64"]
        faults = [
            # A normalisation factor too small: 0 when b's top digit is 65535, so
            # that 2^60 / 0xFFFF00000000 divides 0 by 0.
            ("$d:=Int(65536/($v{$n}+1))", "$d:=Int(65536/($v{$n}+2))", Settings(),
             f"Divide64({1 << 60}, {0xFFFF00000000}): the method stopped"),
            # The quotient left unwritten by 0: read before it is written, 0x72677267
            # in each half under "to a random value".
            ("Else\n\t// By 0 the quotient is 0.\n\t$low:=0\n\t$high:=0\n", "", Settings(local_initial="random"),
             "Divide64(0;0): the DLL gives 0, the method 0x7267726772677267"),
        ]
        for old, new, settings, failure in faults:
            with self.subTest(fault=new):
                broken = dict(SOURCES, Divide64=SOURCES["Divide64"].replace(old, new))
                self.assertNotEqual(broken["Divide64"], SOURCES["Divide64"])
                self.assertIn(failure, "\n".join(failures_of(drawn, settings, broken)))


class CompiledSettings(unittest.TestCase):
    """Apart from AgainstTheDll, so that ctest runs them side by side."""

    def test_the_table_and_the_sample_under_each_compiled_setting_that_leaves_values_open(self):
        # Locals not initialised (a random value, or anything), element zero
        # undefined, a text repeated 0 times refused: the methods read nothing
        # they have not written, so each gives the DLL's results.
        calls = methods.table_cases(TABLES_JSON) + methods.sample(COMMANDS, SAMPLES, SEED)
        for settings in methods.compiled_settings():
            with self.subTest(settings=settings):
                self.assertEqual(failures_of(calls, settings), [])


class OpenPoints(unittest.TestCase):
    def test_the_table_cases_under_every_answer_to_the_open_points(self):
        cases = methods.table_cases(TABLES_JSON)
        for settings in variants(shipped_code=True)[1:]:
            with self.subTest(settings=settings):
                kept = [c for c in cases if methods.applies(c, settings)]
                self.assertEqual(failures_of(kept, settings), [])


class SelfTest(unittest.TestCase):
    def test_the_self_test_method_passes_against_the_methods_in_a_64_bit_4d(self):
        text = selftest.METHOD.read_text()
        for settings in variants(shipped_code=True) + methods.compiled_settings():
            with self.subTest(settings=settings):
                alerts = run(text, settings, SOURCES).alerts
                self.assertTrue(selftest.passed(alerts, text), alerts)


class Forms(unittest.TestCase):
    def test_every_form_holds_the_source_and_the_installer_installs_methods_that_pass(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = pathlib.Path(tmp)
            done = subprocess.run([sys.executable, str(ROOT / "tools" / "fourd" / "methods_forms.py"), str(out)],
                                  capture_output=True, text=True)
            self.assertEqual((done.returncode, done.stderr), (0, ""))
            files = {p.stem: p.read_text() for p in (out / "4dm").glob("*.4dm")}
            self.assertEqual(files, SOURCES)
            pasted = (out / "paste.txt").read_text()
            parts = re.split(r"^// ==== (\w+) ====\n", pasted, flags=re.M)[1:]
            self.assertEqual(dict(zip(parts[::2], parts[1::2])), SOURCES)
            installer = (out / "install.txt").read_text()
        self.assertEqual(set(SOURCES), set(COMMANDS))
        # The defaults, and every compiled setting that leaves a value open at once
        # with METHOD GET CODE's attributes line.
        every = dataclasses.replace(methods.compiled_settings()[-1], method_code_attributes=True)
        for settings in (Settings(shipped_code=True), every):
            with self.subTest(settings=settings):
                installed = install(installer, settings)
                self.assertEqual(installed.alerts, [installer_alert(SOURCES, {})])
                self.assertEqual({n: c for n, c in installed.methods.sources.items() if n in SOURCES}, SOURCES)
        # Methods open for editing elsewhere: skipped without an error, or with one.
        old = "C_REAL($0;$1;$2)\n$0:=$1\n"
        installed = install(installer, Settings(shipped_code=True), {"Divide64": 0, "Xor64": -42},
                            {"Divide64": old, "Xor64": old})
        self.assertEqual(installed.alerts, [installer_alert(SOURCES, {
            "Divide64": "not written, most likely open for editing elsewhere; close it and run this again",
            "Xor64": "error -42"})])
        self.assertEqual(installed.methods.sources["Divide64"], old)
        # The guide shows the ALERT with one method open elsewhere.
        one = install(installer, Settings(shipped_code=True), {"Divide64": 0}, {"Divide64": old}).alerts[0]
        self.assertIn("\n  " + one + "\n", (ROOT / "docs" / "4d-guide.md").read_text())
        # In a compiled database 4D's own dialog reports -9762 at the first METHOD SET CODE.
        with self.assertRaisesRegex(FourDError, "error -9762: .*error dialog"):
            run(installer, Settings(shipped_code=True), compiled=True)

    def test_the_methods_are_written_for_every_4d_from_v14(self):
        for name, code in SOURCES.items():
            with self.subTest(name=name):
                self.assertTrue(code.isascii())
                declared = re.findall(r"^C_\w+\(([^)]*)\)", code, re.M)
                self.assertIn("$0", ";".join(declared), "a function declares its result")
                self.assertNotRegex(code, r"(?m)^[^/\"]*(\s%\s|\\|Mod\()", "no % \\ or Mod")
                self.assertNotRegex(code, r"\bvar\b|#DECLARE|C_INTEGER")


class Costs(unittest.TestCase):
    def test_the_table_in_performance_md_is_the_one_the_methods_give(self):
        text = PERFORMANCE.read_text()
        shown = text[text.index(COSTS_START) + len(COSTS_START):text.index(COSTS_END)]
        self.assertEqual(shown, methods.cost_table(methods.costs(COMMANDS, TABLES_JSON)),
                         "docs/performance.md: run tests/fourd/methods.py costs and paste its table")


if __name__ == "__main__":
    unittest.main()
