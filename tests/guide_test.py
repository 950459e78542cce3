"""The 4D code of docs/ and README.md run as a 4D
developer copies it: each block on its own in the 4D runner (tests/fourd),
against the shipped DLL, every result in a comment checked, with Reals copied
as they are and by a host that quiets signalling NaNs, and under each answer
the runner's settings give where 4D's documentation is silent; the recipes
over edge inputs; then the guide's floating-point facts against IEEE 754
doubles, and what it says of the release against the shipped files."""
import copy
import json
import math
import pathlib
import random
import re
import struct
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "fourd"))
from fourd import APPLICATION_TYPES, Interpreter, Real, StopsFourD, variants  # noqa: E402
from plugin import Plugin  # noqa: E402
import selftest  # noqa: E402
from facts import dll_version, plugin_id  # noqa: E402

GUIDE = ROOT / "docs" / "4d-guide.md"
DOCUMENTS = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]  # every 4D block a reader can copy
CONTENTS = ROOT / "dist" / "Zentrik.bundle" / "Contents"
DLL = CONTENTS / "Windows" / "Zentrik.4DX"
M64, MAX64, MIN64 = 1 << 64, (1 << 63) - 1, -(1 << 63)
# A comment that states a result: a number, a quoted text, or a Boolean; any other comment is prose.
RESULT = re.compile(r'-?\d+(\.\d+)?|"[^"]*"|True|False')


def blocks():
    """(document, heading, code) for every ```4d block of the documents."""
    found = []
    for path in DOCUMENTS:
        heading = path.name
        for m in re.finditer(r"^(#+ [^\n]*)$|^([ \t]*)```4d\n(.*?)^[ \t]*```", path.read_text(), re.M | re.S):
            if m[1]:
                heading = m[1].lstrip("# ")
            else:
                code = "\n".join(line[len(m[2]):] for line in m[3].splitlines())
                found.append((path.name, heading, code))
    return found


def block(heading, containing):
    """The one block under `heading` whose code holds `containing`."""
    matches = [code for _, h, code in blocks() if h == heading and containing in code]
    assert len(matches) == 1, (heading, containing, len(matches))
    return matches[0]


def quieted(n):
    """n as a host that quiets signalling NaNs gives it back."""
    return (n % M64 | 1 << 51) - (M64 if n < 0 else 0) if is_signalling_nan(n) else n


def carried(n):
    return Real(n % M64, carried=True)


def from_text(t):
    """What FromText64 gives for a non-empty text: its first 255 characters parsed."""
    t, i, sign, value = t[:255], 0, 1, 0
    while i < len(t) and t[i] in " \t\n\v\f\r":
        i += 1
    if i < len(t) and t[i] in "+-":
        sign, i = (-1 if t[i] == "-" else 1), i + 1
    while i < len(t) and t[i].isdigit():
        value, i = (value * 10 + int(t[i])) % M64, i + 1
    return signed(sign * value)


def signed(n):
    n %= M64
    return n - M64 if n > MAX64 else n


def as_double(n):
    return struct.unpack("<d", struct.pack("<q", n))[0]


def is_signalling_nan(n):
    bits = n % (1 << 64)
    return as_double(n) != as_double(n) and not bits & (1 << 51)


SALES = ["1500000000000", "-20", "", "  7", "9223372036854775807", "12.5", "7" + " " * 4999]


def tables():
    """The records the blocks' fields read: an invoice, an account, sales."""
    return {"Invoice": [{"Total": Real.of(12345)}], "Account": [{"Balance": "", "BalanceLow": 0, "BalanceHigh": 0}],
            "Sale": [{"Amount": a} for a in SALES]}


def outcome(run):
    """A run's variables and saved records, a Real as its bits, to compare runs."""
    shown = lambda v: v.bits if isinstance(v, Real) else v  # noqa: E731
    return ({name: shown(v) for name, v in run.values.items() if not hasattr(v, "items")},
            {name: [{f: shown(v) for f, v in r.items()} for r in t.saved] for name, t in run.tables.items()})


class Docs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.plugin = Plugin(DLL, CONTENTS / "manifest.json")

    @classmethod
    def tearDownClass(cls):
        cls.plugin.close()

    def run_4d(self, code, settings=None, locals_=None, records=None, environment=None):
        """The block run under `settings`; without, under every variant, which must all agree."""
        if settings is not None:
            return Interpreter(self.plugin, settings, copy.deepcopy(records) or tables(), locals_,
                               **(environment or {})).run(code)
        runs = [self.run_4d(code, s, locals_, records, environment) for s in VARIANTS]
        for other, s in zip(runs[1:], VARIANTS[1:]):
            self.assertEqual((outcome(other), other.alerts), (outcome(runs[0]), runs[0].alerts), s)
        return runs[0]

    def check_comments(self, run, code, quiet):
        """Checks every result in a comment; returns the commands called on those lines."""
        checked = set()
        for number, line in enumerate(code.splitlines(), start=1):
            comment = run.comments.get(number)
            if comment is None or not RESULT.fullmatch(comment):
                continue
            self.assertIn(number, run.trace, f"the result in this comment was never made: {line}")
            checked |= run.called.get(number, set())
            got, wanted = run.trace[number], comment.strip('"')
            if re.fullmatch(r"-?\d+", wanted) and quiet:
                wanted = str(quieted(int(wanted)))
            if isinstance(got, Real) and not got.carried:
                self.assertEqual(got.number, float(wanted), line)
                continue
            shown = str(got.integer) if isinstance(got, Real) else str(got)
            self.assertEqual(shown, wanted, line)
            self.assertEqual(isinstance(got, str) and not line.lstrip().startswith("ALERT"),
                             comment.startswith('"'), f"a text result is quoted, a number not: {line}")
        return checked


# The runner's answers to every question 4D's documentation leaves open (tests/fourd/settings.py),
# with what 4D's editor or some 4D from v14 to v18 would change refused: the docs hold under each.
VARIANTS = variants(shipped_code=True)


# Where a block can run: a 32-bit 4D with Zentrik loaded (the default) or not (another plug-in
# is), or a 64-bit 4D (Version type with bit 1 set), which never loads it, under each application
# type. A block that asks (PLUGIN LIST, Application type, Version type) runs in every one.
ENVIRONMENTS = [{"plugins": plugins, "application": application, "version_type": version}
                for application in APPLICATION_TYPES
                for plugins, version in ((None, 0), ([(1, "Another plug-in")], 0), ([(1, "Another plug-in")], 2))]
ASKS = ("PLUGIN LIST", "Application type", "Version type")


class EveryBlock(Docs):
    def test_every_block_runs_on_its_own_and_its_comments_hold(self):
        found = blocks()
        self.assertGreaterEqual(len(found), 20)
        self.assertIn("README.md", {document for document, _, _ in found})
        commands = set()
        for settings in VARIANTS:
            for document, heading, code in found:
                environments = ENVIRONMENTS if any(a in code for a in ASKS) else ENVIRONMENTS[:1]
                for environment in environments:
                    with self.subTest(document=document, heading=heading, settings=settings, code=code[:60],
                                      environment=environment):
                        run = self.run_4d(code, settings, environment=environment)
                        if environment is ENVIRONMENTS[0]:
                            commands |= self.check_comments(run, code, settings.quiet_signalling_nans)
        self.assertEqual(sorted(commands), sorted(self.plugin.commands), "commands without a checked example")

    def test_a_block_that_would_stop_4d_fails(self):
        # The counting recipe as it once stood, with the whole field given to FromText64.
        code = block("Counting, summing and comparing in a loop", "ALL RECORDS").replace(
            "Substring([Sale]Amount;1;255)", "[Sale]Amount")
        with self.assertRaisesRegex(StopsFourD, r"line \d+: FromText64's parameter 1 is 5000 bytes"):
            self.run_4d(code)


class StartupCheck(Docs):
    def test_it_logs_on_4d_server_alerts_elsewhere_and_keeps_its_answer(self):
        code = block("Client/server", "<>zentrikProblem")
        for application in APPLICATION_TYPES:
            for plugins, version, problem in ((None, 0, ""), ([(1, "Another plug-in")], 0, "Zentrik is not loaded "),
                                              ([(1, "Another plug-in")], 2, "Zentrik cannot be used ")):
                with self.subTest(application=application, plugins=plugins, version=version):
                    run = self.run_4d(code, environment={"plugins": plugins, "application": application,
                                                         "version_type": version})
                    kept = run.values["<>zentrikProblem"]
                    self.assertEqual(kept[:len(problem)], problem)
                    self.assertEqual(bool(kept), bool(problem))
                    said = [kept] if problem else []
                    on_server = application == "4D Server"
                    self.assertEqual(run.events, [(0, m) for m in said] if on_server else [])  # the Windows event log
                    self.assertEqual(run.alerts, [] if on_server else said)


EDGES = [0, 1, -1, 2**31, -2**31, 2**31 - 1, 2**32, -2**32, 2**53, -2**53, 2**53 + 1, -2**53 - 1,
         2**53 + 3, MAX64, MIN64, 12345, -12345, 2**32 - 1]
TEXTS = ["", "0" * 254 + "7", "0" * 255 + "7", "7" + "x" * 4999]


class Recipes(Docs):
    def test_a_real_comes_in_exactly_when_it_is_whole_and_within_2_to_53(self):
        code = block("Bringing a 4D number in", "[Invoice]Total")
        numbers = [float(n) for n in EDGES if abs(n) <= 2**63] + [12345.5, -0.5, 12345.0000001, -12345.0000001,
                                                                  1e-300, 2.0**63, math.inf, -math.inf]
        for x in numbers:
            with self.subTest(x=x):
                run = self.run_4d(code, records=dict(tables(), Invoice=[{"Total": Real.of(x)}]))
                whole = math.isfinite(x) and x == int(x) and abs(x) <= 2**53
                self.assertEqual(len(run.alerts), 0 if whole else 1, run.alerts)
                self.assertEqual(run.values["$v"].integer, int(x) if whole else 0)

    def test_a_longint_goes_both_ways(self):
        there = block("A Longint to a 64-bit value and back", "If ($n<0)")
        back = block("A Longint to a 64-bit value and back", "$fits:=")
        for n in [0, 1, -1, 2**31 - 1, -2**31, 123456, -5]:
            with self.subTest(n=n):
                self.assertEqual(self.run_4d(there, locals_={"$n": n}).values["$v"].integer, n)
        for n in EDGES:
            with self.subTest(back=n):
                run = self.run_4d(back, locals_={"$v": carried(n)})
                fits = -2**31 <= n < 2**31
                self.assertEqual((run.values["$fits"], run.values["$n"], bool(run.alerts)), (fits, n if fits else 0,
                                                                                          not fits))

    def test_a_value_becomes_the_nearest_real(self):
        code = block("A 64-bit value to a 4D number", "$x:=")
        for n in EDGES + [2**53 + 2, -2**53 - 3, 2**62 + 1]:
            with self.subTest(n=n):
                x = self.run_4d(code.replace('FromText64("-12345";0;0)', f'FromText64("{n}";0;0)')).values["$x"]
                self.assertEqual(x.number, float(n))  # Python rounds an int to the nearest double, ties to even
                self.assertEqual(int(x.number) == n, abs(n) <= 2**53 or n in (MIN64, 2**53 + 2),
                                 "exact up to 2^53 either way")
        said = re.findall(r"(\d+)\s+gives\s+(\d+)", GUIDE.read_text())
        self.assertGreaterEqual(len(said), 2)
        for n, x in said:
            self.assertEqual(float(int(n)), float(int(x)), (n, x))
        self.assertEqual(float(MAX64), 9223372036854775808.0)
        fits = block("A 64-bit value to a 4D number", "$exact:=")
        for n in EDGES:
            with self.subTest(fits=n):
                self.assertEqual(self.run_4d(fits, locals_={"$v": carried(n)}).values["$exact"], abs(n) <= 2**53)

    def test_hex_text_both_ways(self):
        out, back = block("Hex text from a value", "For ($half"), block("A value from hex text", "$valid")
        for n in EDGES + [-2, 0x0123456789ABCDEF]:
            with self.subTest(n=n):
                hex_ = self.run_4d(out, locals_={"$v": carried(n)}).values["$hex"]
                self.assertEqual(hex_, f"0x{n % M64:016X}")
                for text in (hex_, hex_.lower(), "0x" + hex_[2:].lstrip("0")):
                    run = self.run_4d(back, locals_={"$t": text})
                    self.assertEqual((run.values["$valid"], run.values["$v"].integer), (text != "0x", n) if text != "0x"
                                     else (False, 0))
        for text in ["", "0x", "0x1G", "1234", "0x" + "F" * 17, "x0FF", "0x-1", "0x\u00e1"] + TEXTS:
            with self.subTest(text=text[:20]):
                calls = self.plugin.calls
                self.assertFalse(self.run_4d(back, locals_={"$t": text}).values["$valid"])
                self.assertEqual(self.plugin.calls, calls, "no command is given text that is not hex")

    def test_only_plain_decimal_text_is_valid(self):
        code = block("Awkward input", "$valid:=")
        texts = ["123", "-45", "0", "-0", "007", " 1", "1 ", "+1", "1e3", "5@", "9223372036854775807",
                 "9223372036854775808", "-9223372036854775808", "-9223372036854775809", "abc"] + TEXTS
        for t in texts:
            with self.subTest(t=t[:30]):
                valid = bool(re.fullmatch(r"-?(0|[1-9]\d*)", t)) and t != "-0" and MIN64 <= int(t) <= MAX64
                self.assertEqual(self.run_4d(code, locals_={"$t": t}).values["$valid"], valid)

    def test_a_long_text_gives_what_its_first_255_characters_give(self):
        code = block("Awkward input", "$r:=FromText64")
        for t in TEXTS + ["-42"]:
            with self.subTest(t=t[:30]):
                self.assertEqual(self.run_4d(code, locals_={"$t": t}).values["$r"].integer,
                                 from_text(t) if t else 0)

    def test_the_loop_counts_sums_and_compares(self):
        run = self.run_4d(block("Counting, summing and comparing in a loop", "ALL RECORDS"))
        amounts = [from_text(a) for a in SALES]
        self.assertEqual(run.alerts, [f"{signed(sum(amounts))} in all; {sum(a > 10**12 for a in amounts)} above the "
                                      f"limit; largest {max(amounts)}"])

    def test_4d_s_own_operators_on_values_are_wrong_as_the_pitfalls_say(self):
        code = """C_REAL($v;$one;$two)
C_BOOLEAN($minIsZero;$oneIsTwo)
$v:=Min64
$one:=FromText64("1";0;0)
$two:=FromText64("2";0;0)
$minIsZero:=($v=0)
$oneIsTwo:=($one=$two)"""
        self.assertIn("`If ($v=0)` is true for `Min64`", " ".join(GUIDE.read_text().split()))
        run = self.run_4d(code)
        self.assertEqual((run.values["$minIsZero"], run.values["$oneIsTwo"]), (True, True))

    def test_a_value_kept_in_the_database_comes_back(self):
        as_text = block("Keeping a value in the database", "[Account]Balance:=")
        halves = block("Keeping a value in the database", "BalanceLow:=")
        for n in EDGES:
            for code in (as_text, halves):
                with self.subTest(n=n, code=code[:40]):
                    records = tables()
                    run = self.run_4d(code, locals_={"$v": carried(n)}, records=records)
                    self.assertEqual(run.values["$v"].integer, n)
                    self.assertEqual(len(run.tables["Account"].saved), 1)


def chapter(title):
    """The headings of a chapter of the guide: its own and those of its sections."""
    text = GUIDE.read_text()
    start = text.index(f"\n## {title}\n")
    end = text.find("\n## ", start + 1)
    return [title] + re.findall(r"^###+ (.*)$", text[start:end if end > 0 else len(text)], re.M)


class WithoutThePlugin(Docs):
    """The blocks of "Without the plug-in" and "Every command", in a 64-bit 4D
    without the plug-in: the project methods of methods/ answer, and every
    result in a comment still holds."""

    def test_the_blocks_run_with_the_methods_in_place_of_the_plugin(self):
        import methods
        sources = methods.load()
        found = [(h, code) for _, h, code in blocks() if h in chapter("Without the plug-in") + ["Every command"]]
        self.assertGreaterEqual(len(found), 3)
        called = set()
        for settings in VARIANTS:
            for heading, code in found:
                with self.subTest(heading=heading, settings=settings, code=code[:60]):
                    run = Interpreter(None, settings, tables(), plugins=[], version_type=2,
                                      methods=sources).run(code)
                    self.check_comments(run, code, settings.quiet_signalling_nans)
                    called |= {name for name in sources if f"calls {name}" in run.counts}
        self.assertEqual(called, set(sources), "methods no block calls")


class GuideFacts(unittest.TestCase):
    text = GUIDE.read_text()

    def test_the_signalling_nan_ranges_are_exactly_those_integers(self):
        stated = [(int(a), int(b), int(x, 16), int(y, 16)) for a, b, x, y in re.findall(
            r"^- from (-?\d+) to (-?\d+) \((0x[0-9A-F]{16}) to (0x[0-9A-F]{16})\)", self.text, re.M)]
        self.assertEqual(len(stated), 2)
        for low, high, low_bits, high_bits in stated:
            self.assertEqual((low % (1 << 64), high % (1 << 64)), (low_bits, high_bits))
        # From the definition: exponent all ones, fraction not zero, quiet bit (51) clear.
        computed = []
        for sign in (0, 1):
            first, last = sign << 63 | 0x7FF << 52 | 1, sign << 63 | 0x7FF << 52 | (1 << 51) - 1
            computed.append(tuple(sorted(b - (1 << 64) if b >> 63 else b for b in (first, last))))
        self.assertEqual(sorted((low, high) for low, high, _, _ in stated), sorted(computed))
        # Every end and its neighbours, and random values in and around, against the double itself.
        rng = random.Random(7)
        probes = [v + d for low, high, _, _ in stated for v in (low, high) for d in (-1, 0, 1)]
        probes += [rng.randint(max(low - 2**52, -2**63), min(high + 2**52, 2**63 - 1))
                   for low, high, _, _ in stated for _ in range(2000)]
        for n in probes:
            inside = any(low <= n <= high for low, high, _, _ in stated)
            self.assertEqual(is_signalling_nan(n), inside, n)

    def test_a_quieted_value_is_the_one_stated(self):
        before, after = map(int, re.search(r"(\d+) would come back\s+as (\d+)", self.text).groups())
        self.assertTrue(is_signalling_nan(before))
        self.assertEqual(after, before | 1 << 51)

    def test_the_reals_4d_sees_are_those_the_bits_make(self):
        rows = re.findall(r"^\| (-?\d+) \| ([^ ,|]+)", self.text, re.M)
        self.assertEqual(len(rows), 6)
        for integer, real in rows:
            seen = as_double(int(integer))
            if real == "NaN":
                self.assertNotEqual(seen, seen, integer)
            else:
                self.assertEqual(seen, float(real), integer)
        literal, integer = re.search(r"of the floating-point (\d+), which is the integer (\d+)", self.text).groups()
        self.assertEqual(as_double(int(integer)), float(literal))


class GuideSelfTest(unittest.TestCase):
    def test_the_pass_line_given_is_the_method_s_own(self):
        # The guide gives it for any number of checks, so that adding a case changes no prose.
        given = re.findall(r"^Zentrik self-test: .* checks passed\.$", GUIDE.read_text(), re.M)
        self.assertEqual(given, ["Zentrik self-test: N of N checks passed."])
        n = selftest.count(selftest.METHOD.read_text())
        self.assertEqual(given[0].replace("N", str(n)), selftest.pass_line(n))


class GuideLinks(unittest.TestCase):
    def test_the_readme_links_the_guide(self):
        self.assertIn("(docs/4d-guide.md)", (ROOT / "README.md").read_text())


class GuideRelease(unittest.TestCase):
    """What the guide says of the files a developer gets, against the files themselves."""
    text = GUIDE.read_text()

    def test_the_size_given_is_the_shipped_dll_s(self):
        sizes = re.findall(r"`Zentrik.4DX` is about (\d+) KB", self.text)
        self.assertEqual(len(sizes), 1)
        self.assertLessEqual(abs(DLL.stat().st_size - int(sizes[0]) * 1024), 512, f"{DLL.stat().st_size} bytes")

    def test_the_release_is_named_with_the_version_the_release_fills_in(self):
        # The guide writes <version>, which the release replaces with the DLL's own; a version
        # written out is only allowed where the guide shows the program's output as it is.
        named = set(re.findall(r"Zentrik-(<version>|\d+(?:\.\d+)*)\.zip", self.text))
        self.assertIn("<version>", named)
        self.assertLessEqual(named, {"<version>", dll_version(DLL)})

    def test_the_number_and_theme_given_are_the_manifest_s(self):
        manifest = json.loads((CONTENTS / "manifest.json").read_text())
        self.assertIn("id", manifest)
        stated = set(re.findall(r"`\"id\": (\d+)`|its `id`: (\d+)", self.text))
        self.assertEqual({n for pair in stated for n in pair if n}, {str(plugin_id())})
        themes = {c["theme"] for c in manifest["commands"]}
        self.assertEqual(len(themes), 1)
        self.assertIn(f'puts them in a theme named "{themes.pop()}"', " ".join(self.text.split()))


if __name__ == "__main__":
    unittest.main()
