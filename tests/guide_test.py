"""docs/4d-guide.md: its 4D snippets against the command table, each on its
own, the results in their comments against the shipped DLL, its floating-point
facts against IEEE 754 doubles, and what it says of the release against the
shipped files."""
import json
import pathlib
import random
import re
import struct
import subprocess
import textwrap
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent
GUIDE = ROOT / "docs" / "4d-guide.md"
REFERENCE = ROOT / "docs" / "commands.md"
CONTENTS = ROOT / "dist" / "Zentrik.bundle" / "Contents"
DLL = CONTENTS / "Windows" / "Zentrik.4DX"
TOOL = str(ROOT / "bin" / "zentrik-host")

DECLARED = {"C_REAL": "Real", "C_LONGINT": "Longint", "C_INTEGER": "Integer", "C_TEXT": "Text",
            "C_BOOLEAN": "Boolean", "C_OBJECT": "Object"}
TYPES = set(DECLARED.values())
NUMBER = "number"  # a number literal: fits an Integer or a Longint, never a Real
CONTROL_FLOW = re.compile(r"^\s*(If|Else|End if|For|End for|While|End while|Repeat|Until|Case of)\b", re.M)
COMMAND_LIKE = re.compile(r"\b[A-Za-z]\w*\d\b")  # our commands end in digits; 4D's own do not


def commands():
    """name -> (parameter types, result type), from the table in docs/commands.md (which the
    docs' own test holds to the tool's list of the commands)."""
    rows = re.findall(r"^\| \d+ \| `(\w+)` \|([^|]*)\| (\w+) \|$", REFERENCE.read_text(), re.M)
    return {name: (re.findall(r": (\w+)", parameters), result) for name, parameters, result in rows}


def snippets():
    text = GUIDE.read_text()
    return [textwrap.dedent(b) for b in re.findall(r"^[ \t]*```4d\n(.*?)^[ \t]*```", text, re.M | re.S)]


def blank_strings(line):
    """The line with each string literal's contents hidden, positions kept, and its comment cut."""
    blanked = re.sub(r'"[^"]*"', lambda m: '"' + "_" * (len(m.group()) - 2) + '"', line)
    cut = blanked.find("//")
    return blanked if cut < 0 else blanked[:cut]


def split_arguments(s, start):
    """The argument spans of the call whose "(" is at s[start], and the index after its ")"."""
    depth, spans, begin = 0, [], start + 1
    for i in range(start, len(s)):
        if s[i] == "(":
            depth += 1
        elif s[i] == ")":
            depth -= 1
            if depth == 0:
                if s[begin:i].strip():
                    spans.append((begin, i))
                return spans, i + 1
        elif s[i] == ";" and depth == 1:
            spans.append((begin, i))
            begin = i + 1
    raise AssertionError(f"unbalanced parentheses: {s}")


class Snippets:
    """Checks 4D lines against the declarations and evaluates the straight-line ones."""

    def __init__(self, test, table):
        self.test, self.table = test, table
        self.types, self.values, self.checked = {}, {}, set()

    def declare(self, line):
        declared = [(DECLARED[keyword], names.split(";"))
                    for keyword, names in re.findall(r"\b(C_[A-Z]+)\(([^)]*)\)", line)]
        if m := re.match(r"\s*var\s+(.*?)\s*:\s*(\w+)\s*$", line):
            self.test.assertIn(m.group(2), TYPES, line)
            declared.append((m.group(2), m.group(1).split(",")))
        for kind, names in declared:
            for name in names:
                self.test.assertEqual(self.types.setdefault(name.strip(), kind), kind, f"{name} declared with two types")

    def check_declared(self, line):
        for name in re.findall(r"\$\w+", blank_strings(line)):
            self.test.assertIn(name, self.types, f"{name} is not declared in its snippet, in: {line}")

    def type_of(self, line, blanked, span):
        """The type of the expression at span: a declared variable's, a literal's, a call's, or None."""
        original, text = line[span[0]:span[1]].strip(), blanked[span[0]:span[1]].strip()
        if re.fullmatch(r'"[^"]*"', original):
            return "Text"
        if re.fullmatch(r"-?\d+", original):
            return NUMBER
        if re.fullmatch(r"\$\w+", original):
            self.test.assertIn(original, self.types, f"{original} is used but never declared")
            return self.types[original]
        call = re.fullmatch(r"([A-Za-z]\w*\d)\s*(\(.*\))?", text, re.S)
        if call and call.group(1) in self.table:
            return self.table[call.group(1)][1]
        return None  # a field or another expression

    def check_calls(self, line):
        """Checks every call of a command on the line; returns the calls as (name, argument texts)."""
        blanked, calls = blank_strings(line), []
        for m in COMMAND_LIKE.finditer(blanked):
            name = m.group()
            self.test.assertIn(name, self.table, f"unknown command {name} in: {line}")
            parameters, _ = self.table[name]
            rest = m.end() + len(blanked[m.end():]) - len(blanked[m.end():].lstrip())
            spans = split_arguments(blanked, rest)[0] if blanked[rest:rest + 1] == "(" else []
            self.test.assertEqual(len(spans), len(parameters), f"{name} gets {len(spans)} arguments in: {line}")
            for span, wanted in zip(spans, parameters):
                got = self.type_of(line, blanked, span)
                ok = got == "Real" if wanted == "Real" else got in (None, wanted) or (
                    wanted in ("Integer", "Longint") and got in (NUMBER, "Integer", "Longint"))
                self.test.assertTrue(ok, f"{name} gets a {got} where a {wanted} is declared, in: {line}")
            calls.append((name, [line[a:b].strip() for a, b in spans]))
        return calls

    def check_assignment(self, line):
        m = re.match(r"\s*(\$\w+)\s*:=(.*)", blank_strings(line))
        if not m or m.group(1) not in self.types:
            return
        target, got = self.types[m.group(1)], self.type_of(line, blank_strings(line), m.span(2))
        numeric = ("Integer", "Longint", NUMBER)
        ok = got is None or got == target or (target in numeric and got in numeric)
        self.test.assertTrue(ok, f"a {got} assigned to the {target} {m.group(1)}, in: {line}")

    def value(self, argument):
        if re.fullmatch(r'"[^"]*"', argument):
            return argument[1:-1]
        if re.fullmatch(r"-?\d+", argument):
            return int(argument)
        return self.values.get(argument)

    def evaluate(self, line, calls):
        """Runs a straight-line assignment through the shipped DLL and checks the result in its comment."""
        m = re.match(r"\s*(\$\w+)\s*:=\s*(.*?)\s*(?://\s*(.*))?$", line)
        if not m:
            return
        target, expression, comment = m.groups()
        expected = self.value(comment.strip()) if comment else None
        self.values.pop(target, None)
        if self.value(expression) is not None:
            self.values[target] = self.value(expression)
        elif calls and re.fullmatch(r"[A-Za-z]\w*(\(.*\))?", expression):
            name, arguments = calls[0]
            values = [self.value(a) for a in arguments]
            if None not in values:
                run = subprocess.run([TOOL, name, *map(str, values)], capture_output=True, text=True, timeout=60)
                self.test.assertEqual(run.returncode, 0, run.stderr)
                result = run.stdout[:-1]
                self.values[target] = result if self.table[name][1] == "Text" else int(result)
        if expected is not None:
            self.test.assertIn(target, self.values, f"the result in this comment cannot be checked: {line}")
            self.test.assertEqual(self.values[target], expected, line)
            if calls:
                self.checked.add(calls[0][0])

    def run(self, snippet):
        straight = not CONTROL_FLOW.search(snippet)
        for line in snippet.splitlines():
            self.declare(line)
            self.check_declared(line)
            calls = self.check_calls(line)
            self.check_assignment(line)
            if straight:
                self.evaluate(line, calls)
            elif m := re.match(r"\s*(\$\w+)\s*:=", line):
                self.values.pop(m.group(1), None)


def as_double(n):
    return struct.unpack("<d", struct.pack("<q", n))[0]


def is_signalling_nan(n):
    bits = n % (1 << 64)
    return as_double(n) != as_double(n) and not bits & (1 << 51)


def check_each(test, table, blocks):
    """Checks each snippet on its own, as a reader copies it; returns the commands whose results were checked."""
    checked = set()
    for block in blocks:
        checker = Snippets(test, table)
        checker.run(block)
        checked |= checker.checked
    return checked


class GuideSnippets(unittest.TestCase):
    def test_every_snippet_on_its_own_matches_the_table_and_the_shipped_results(self):
        table = commands()
        self.assertEqual(len(table), 20)
        self.assertEqual(sorted(check_each(self, table, snippets())), sorted(table),
                         "commands without a checked example")

    def test_the_checker_catches_what_it_is_for(self):
        table = commands()
        mistakes = [["C_REAL($a)\n$a:=Add64($a)"], ["C_REAL($a)\n$a:=Add46($a;$a)"], ["C_REAL($a)\n$a:=Add64($a;1)"],
                    ["C_LONGINT($n)\n$n:=Add64($n;$n)"], ['C_REAL($a)\n$a:=FromText64("7";0;0)  // 8'],
                    ["C_REAL($a)\n$a:=1"], ["C_TEXT($t)\n$t:=ToText64($t)"], ["C_REAL($a)\n$a:=Not64($b)"],
                    # Variables used without a declaration: in a loop, in a condition, in an argument.
                    ["C_REAL($a)\nFor ($i;1;2)\n  $a:=Max64\nEnd for"], ["If ($n<0)\n  ALERT(\"-\")\nEnd if"],
                    ["C_REAL($a)\nALERT(ToText64(Add64($a;$one)))"], ["var $a : Real\n$a:=Not64($b)"],
                    # Declared only in the snippet before: copied alone, this one would not work.
                    ["C_REAL($a)\n$a:=Max64", "$a:=Not64($a)"]]
        for blocks in mistakes:
            with self.subTest(blocks=blocks), self.assertRaises(AssertionError):
                check_each(self, table, blocks)
        # What it must accept: both forms of declaration, fields, and names inside strings and comments.
        check_each(self, table, ['var $a, $b : Real\nC_TEXT($t)\n$a:=Max64  // 9223372036854775807\n'
                                 '$b:=Not64($a)  // -9223372036854775808\n$t:=ToText64($b)+" $c"  // $d\n'
                                 '[Table]Field:=ToText64($a)'])

    def test_the_readme_links_the_guide(self):
        self.assertIn("(docs/4d-guide.md)", (ROOT / "README.md").read_text())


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


class GuideRelease(unittest.TestCase):
    """What the guide says of the files a developer gets, against the files themselves."""
    text = GUIDE.read_text()

    def test_the_size_given_is_the_shipped_dll_s(self):
        sizes = re.findall(r"`Zentrik.4DX` is about (\d+) KB", self.text)
        self.assertEqual(len(sizes), 1)
        self.assertLessEqual(abs(DLL.stat().st_size - int(sizes[0]) * 1024), 512, f"{DLL.stat().st_size} bytes")

    def test_the_release_is_named_with_the_dll_s_own_version(self):
        import pefile
        info = pefile.PE(str(DLL), fast_load=False).VS_FIXEDFILEINFO[0]
        version = f"{info.FileVersionMS >> 16}.{info.FileVersionMS & 0xFFFF}.{info.FileVersionLS >> 16}." \
                  f"{info.FileVersionLS & 0xFFFF}"
        named = set(re.findall(r"Zentrik-(\d+(?:\.\d+)*)\.zip", self.text))
        self.assertEqual(named, {version})

    def test_the_number_and_theme_given_are_the_manifest_s(self):
        manifest = json.loads((CONTENTS / "manifest.json").read_text())
        self.assertIn("id", manifest)
        stated = set(re.findall(r"`\"id\": (\d+)`|its `id`: (\d+)", self.text))
        self.assertEqual({n for pair in stated for n in pair if n}, {str(manifest["id"])})
        themes = {c["theme"] for c in manifest["commands"]}
        self.assertEqual(len(themes), 1)
        self.assertIn(f'in the theme "{themes.pop()}"', self.text)


if __name__ == "__main__":
    unittest.main()
