#!/usr/bin/python3
"""The self-test method for a developer's own 4D, made from the project's case
table (tests/command_cases.h), and run here in the 4D runner.

    selftest.py write PATH              writes the method
    selftest.py check                   fails when docs/selftest-method.txt is not
                                        the method the case table makes now
    selftest.py run [--plugin FILE] [--quiet-signalling-nans] [METHOD]
                                        runs the method (default: the shipped
                                        docs/selftest-method.txt) against FILE
                                        (default: the shipped DLL); prints its
                                        ALERT; exits 0 only when every check passed

The case table is read for its data alone: each entry's command name, its
arguments' values and the expected value, whatever helper wraps each value;
the kinds come from the command's declaration in the bundle's manifest.json.
Cases whose texts hold characters beyond ASCII are left out of the method:
`Char` of such a code is another character in a database in ASCII
compatibility mode, and how 4D hands such text to a plug-in there is not
documented; the method says which it left out.
"""
import argparse
import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from fourd import FourDError, Interpreter, Settings  # noqa: E402
from plugin import MANIFEST, ROOT, SHIPPED, Plugin, declarations  # noqa: E402

CASES = ROOT / "tests" / "command_cases.h"
METHOD = ROOT / "docs" / "selftest-method.txt"
REGENERATE = f"tests/fourd/selftest.py write {METHOD.relative_to(ROOT)}"  # run as typed at the checkout's top
M64 = 1 << 64
# The C++ standard's limits that the table may name.
LIMITS = {"INT64_MAX": (1 << 63) - 1, "INT64_MIN": -(1 << 63), "INT32_MAX": (1 << 31) - 1, "INT32_MIN": -(1 << 31),
          "INT16_MAX": (1 << 15) - 1, "INT16_MIN": -(1 << 15), "UINT32_MAX": (1 << 32) - 1,
          "UINT64_MAX": (1 << 64) - 1}
ESCAPES = {"t": "\t", "n": "\n", "v": "\v", "f": "\f", "r": "\r", "0": "\0", '"': '"', "\\": "\\", "'": "'"}


# ---- Reading the case table -------------------------------------------------

def cpp_tokens(text):
    """C++ tokens: ("str", text), ("num", value), ("id", name) or ("op", character(s))."""
    tokens, i = [], 0
    while i < len(text):
        c = text[i]
        if c.isspace():
            i += 1
        elif text.startswith("//", i):
            i = text.find("\n", i) if "\n" in text[i:] else len(text)
        elif text.startswith("/*", i):
            i = text.index("*/", i) + 2
        elif c == '"':
            value, i = [], i + 1
            while text[i] != '"':
                if text[i] == "\\":
                    e = text[i + 1]
                    if e == "u":
                        value.append(chr(int(text[i + 2:i + 6], 16)))
                        i += 6
                    elif e == "x":
                        j = i + 2
                        while text[j] in "0123456789abcdefABCDEF":
                            j += 1
                        value.append(chr(int(text[i + 2:j], 16)))
                        i = j
                    elif e in ESCAPES:
                        value.append(ESCAPES[e])
                        i += 2
                    else:
                        raise ValueError(f"an escape the reader does not know: \\{e}")
                else:
                    value.append(text[i])
                    i += 1
            tokens.append(("str", "".join(value)))
            i += 1
        elif c.isdigit():
            j = i
            while j < len(text) and (text[j].isalnum() or text[j] == "'"):
                j += 1
            literal = text[i:j].replace("'", "").rstrip("uUlL")
            tokens.append(("num", int(literal, 16) if literal[:2].lower() == "0x" else int(literal)))
            i = j
        elif c.isalpha() or c == "_":
            j = i
            while j < len(text) and (text[j].isalnum() or text[j] in "_:"):
                j += 1
            tokens.append(("id", text[i:j]))
            i = j
        else:
            op = text[i:i + 2] if text[i:i + 2] in ("<<", "::") else c
            tokens.append(("op", op))
            i += len(op)
    return tokens


class CaseReader:
    """Reads `{"Command", {value, ...}, value}` entries; a value is a
    call `Helper(expression)` or a bare expression; an expression is numbers,
    strings, named constants, unary minus, `<<`, casts and parentheses."""

    def __init__(self, tokens, constants):
        self.tokens, self.at, self.constants = tokens, 0, constants

    def peek(self, offset=0):
        return self.tokens[self.at + offset] if self.at + offset < len(self.tokens) else ("end", None)

    def take(self, kind=None, value=None):
        token = self.peek()
        if kind and token[0] != kind or value is not None and token[1] != value:
            raise ValueError(f"the case table reads {token!r} where {value or kind} was expected")
        self.at += 1
        return token

    def braced(self, item):
        """`{ item, item, ... }`, a trailing comma allowed: the items read."""
        self.take("op", "{")
        items = []
        while self.peek() != ("op", "}"):
            items.append(item())
            if self.peek() == ("op", ","):
                self.take()
        self.take("op", "}")
        return items

    def table(self):
        return self.braced(self.case)

    def case(self):
        self.take("op", "{")
        name = self.take("str")[1]
        self.take("op", ",")
        args = self.braced(self.value)
        self.take("op", ",")
        expected = self.value()
        self.take("op", "}")
        return name, args, expected

    def value(self):
        if self.peek()[0] == "id" and self.peek(1) == ("op", "(") and self.peek()[1] not in self.constants:
            self.take()
            self.take("op", "(")
            v = self.expression()
            self.take("op", ")")
            return v
        return self.expression()

    def expression(self):
        v = self.unary()
        while self.peek() == ("op", "<<"):
            self.take()
            v <<= self.unary()
        return v

    def unary(self):
        if self.peek() == ("op", "-"):
            self.take()
            return -self.unary()
        kind, v = self.take()
        if kind in ("num", "str"):
            return v
        if kind == "id" and v in self.constants:
            return self.constants[v]
        if (kind, v) == ("op", "("):
            inner = self.expression()
            self.take("op", ")")
            return inner
        raise ValueError(f"the case table has a value the reader does not know: {v!r}")


def read_cases(path=CASES):
    """[(command, [argument values], expected value)] from the case table."""
    text = pathlib.Path(path).read_text()
    constants = dict(LIMITS)
    for name, expression in re.findall(r"constexpr\s+[\w:]+\s+(\w+)\s*=\s*([^;]+);", text):
        constants[name] = CaseReader(cpp_tokens(expression), constants).expression()
    start = re.search(r"\bkCases\s*=\s*", text)
    if not start:
        raise ValueError(f"no kCases table in {path}")
    tokens = cpp_tokens(text[start.end():])
    cases = CaseReader(tokens, constants).table()
    if len(cases) != len(re.findall(r'^\s*\{"\w+",', text[start.end():], re.M)):
        raise ValueError("the case table has entries the reader did not take")
    return cases


# ---- Writing the method -----------------------------------------------------

def signed(n, bits):
    n %= 1 << bits
    return n - (1 << bits) if n >> (bits - 1) else n


def is_signalling_nan(bits):
    bits %= M64
    return (bits >> 52) & 0x7FF == 0x7FF and bits & ((1 << 51) - 1) and not bits & (1 << 51)


def text_expression(s):
    """A 4D expression for the text s: printable ASCII as literals, the rest Char(code)."""
    parts, literal = [], ""
    for c in s:
        if " " <= c <= "~":
            literal += "\\" + c if c in '"\\' else c
        else:
            if literal:
                parts.append(f'"{literal}"')
                literal = ""
            parts.append(f"Char({ord(c)})")
    if literal or not parts:
        parts.append(f'"{literal}"')
    return "+".join(parts)


def shown(s):
    """s as a call shows a text argument: quoted, each other character as \\uXXXX."""
    return '"' + "".join(c if " " <= c <= "~" else f"\\u{ord(c):04X}" for c in s) + '"'


def real_expression(bits):
    """A Real carrying `bits`, made from its halves: exact for every value."""
    return f'FromText64("";{signed(bits, 32)};{signed(bits >> 32, 32)})'


def checks(cases, commands):
    """Each check as (description, 4D lines computing $ok and $got, wanted, touches a signalling NaN)."""
    found = []
    for name, args, expected in cases:
        if name not in commands:
            raise ValueError(f"the case table names {name}, which the manifest does not declare")
        parameters, result = commands[name]
        if len(args) != len(parameters):
            raise ValueError(f"{name} is given {len(args)} arguments in the case table")
        expressions, words, nan = [], [], False
        for kind, a in zip(parameters, args):
            if isinstance(a, str) != (kind == "T"):
                raise ValueError(f"{name} is given {a!r} for a parameter of type {kind} in the case table")
            if kind == "R":
                expressions.append(real_expression(a % M64))
                words.append(str(signed(a, 64)))
                nan |= bool(is_signalling_nan(a))
            elif kind == "T":
                expressions.append(text_expression(a))
                words.append(shown(a))
            else:
                expressions.append(str(signed(a, 16 if kind == "I" else 32)))
                words.append(str(signed(a, 16 if kind == "I" else 32)))
        call = f"{name}({';'.join(expressions)})" if expressions else name
        described = f"{name}({';'.join(words)})" if words else name
        if result == "R":
            bits = expected % M64
            lines = [f"$r:={call}",
                     f"$ok:=(High32($r)={signed(bits >> 32, 32)}) & (Low32($r)={signed(bits, 32)})",
                     "$got:=ToText64($r)"]
            found.append((described, lines, str(signed(bits, 64)), nan or bool(is_signalling_nan(bits))))
        elif result == "T":
            lines = [f"$t:={call}",
                     f"$ok:=(Length($t)={len(expected)})" +
                     (f" & (Position({text_expression(expected)};$t;*)=1)" if expected else ""),
                     "$got:=$t"]
            found.append((described, lines, shown(expected), nan))
        else:
            lines = [f"$n:={call}", f"$ok:=($n={expected})", "$got:=String($n)"]
            found.append((described, lines, str(expected), nan))
    return found


def long_text_checks(commands):
    """Texts up to 255 characters, the most a command reads; never past the reserve."""
    cases = [("FromText64", ["0" * 254 + "7", 0, 0], 7), ("FromText64", ["-" + "0" * 253 + "9", 0, 0], -9),
             ("FromText64", [" " * 254 + "5", 0, 0], 5), ("Operate64", ["+" + "x" * 254, 2, 3], 5),
             ("Operate64", ["*" + "0" * 254, 6, 7], 42)]
    return [(f"{d.split('(')[0]}(a text of {len(c[1][0])} characters)", lines, wanted, nan)
            for c, (d, lines, wanted, nan) in zip(cases, checks(cases, commands))]


def beyond_ascii(case):
    return any(isinstance(a, str) and not a.isascii() for a in case[1])


def pass_line(count):
    return f"Zentrik self-test: {count} of {count} checks passed."


def header(count, left_out, nan_checks):
    skipped = "".join(f"  //   {d}\n" for d, _, _, _ in left_out)
    return f"""\
  // Zentrik self-test: paste this into a new method, run it once, read the ALERT.
  // It calls every command of the plug-in with its main and edge cases. When
  // every check passes, the ALERT's first line is exactly
  //   {pass_line(count)}
  // otherwise it gives how many passed and the first failures, with the call,
  // the expected and the actual value, or, when checks are missing from the
  // paste, how many ran. It also says whether this 4D keeps the
  // bit patterns of signalling NaNs (see the guide's pitfalls): information,
  // not a failure.
  // If 4D did not load the plug-in, its commands are not names this 4D knows:
  // the method does not run and no such ALERT comes (what 4D shows instead is
  // not documented). Then run zentrik-host.exe --check on the database's folder
  // (the guide, "When the commands do not appear").
  // Its texts are ASCII, which mean the same in a Unicode database and in one
  // in ASCII compatibility mode. Left out for that, and checked by the
  // project's own tests, these cases of its table:
{skipped}  // Generated from the project's case tables; a 32-bit 4D from v14 to v17, the only ones that load the plug-in.
C_LONGINT($checks;$failed;$n{';$nanDiffers' if nan_checks else ''})
C_REAL($r;$v;$copy)
C_TEXT($t;$got;$failures;$info)
C_BOOLEAN($ok)
$checks:=0
$failed:=0
{'$nanDiffers:=0' + chr(10) if nan_checks else ''}$failures:=""
"""


def footer(count, nan_checks):
    return f"""\
  // Values whose bit patterns are signalling NaNs, copied once.
$v:=FromText64("9218868437227405313";0;0)
$copy:=$v
If ((High32($copy)=2146435072) & (Low32($copy)=1){' & ($nanDiffers=0)' if nan_checks else ''})
  $info:="This 4D keeps signalling-NaN bit patterns: every value copies exactly."
Else
  $info:="Information: this 4D quiets signalling NaNs (9218868437227405313 came back as "+ToText64($copy)+"): see the guide's pitfalls."
End if
Case of
  : ($checks#{count})
    ALERT("Zentrik self-test: "+String($checks)+" checks ran, not the {count} of the whole method: paste all of it again.")
  : ($failed=0)
    ALERT("Zentrik self-test: "+String($checks)+" of "+String($checks)+" checks passed."+Char(13)+$info)
  Else
    ALERT("Zentrik self-test: "+String($checks-$failed)+" of "+String($checks)+" checks passed. First failures:"+Char(13)+$failures+$info)
End case
"""


SHOWN_FAILURES = 5


def method(cases_path=CASES, manifest=MANIFEST):
    commands = declarations(manifest)
    cases = read_cases(cases_path)
    missing = set(commands) - {name for name, _, _ in cases}
    if missing:
        raise ValueError(f"the case table has no case for {sorted(missing)}")
    kept = [c for c in cases if not beyond_ascii(c)]
    left_out = checks([c for c in cases if beyond_ascii(c)], commands)
    found = checks(kept, commands) + long_text_checks(commands)
    nan_checks = sum(nan for _, _, _, nan in found)
    body = []
    for described, lines, wanted, nan in found:
        body.append(f"  // {described}: {wanted}\n")
        body.extend(line + "\n" for line in lines)
        if nan:  # a 4D that quiets signalling NaNs changes this value: information, not a failure
            body.append("If (Not($ok))\n  $nanDiffers:=$nanDiffers+1\nEnd if\n")
            continue
        body.append("$checks:=$checks+1\nIf (Not($ok))\n  $failed:=$failed+1\n"
                    f"  If ($failed<={SHOWN_FAILURES})\n"
                    f"    $failures:=$failures+{text_expression(described + ': expected ' + wanted + ', got ')}"
                    "+$got+Char(13)\n  End if\nEnd if\n")
    count = len(found) - nan_checks
    return header(count, left_out, nan_checks) + "".join(body) + footer(count, nan_checks)


def count(text):
    """The number of checks a method makes, from the pass line in its header."""
    return int(re.search(r"^  //   Zentrik self-test: (\d+) of \1 checks passed\.$", text, re.M)[1])


def run(path, plugin, settings):
    """The method's ALERTs when run against `plugin`."""
    with Plugin(plugin) as p:
        return Interpreter(p, settings).run(pathlib.Path(path).read_text()).alerts


def passed(alerts, method_text):
    """Only the exact pass line its header announces is a pass."""
    return len(alerts) == 1 and alerts[0].split("\r")[0] == pass_line(count(method_text))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="action", required=True)
    write = sub.add_parser("write")
    write.add_argument("path", type=pathlib.Path)
    sub.add_parser("check")
    runner = sub.add_parser("run")
    runner.add_argument("method", nargs="?", default=METHOD)
    runner.add_argument("--plugin", default=SHIPPED)
    runner.add_argument("--quiet-signalling-nans", action="store_true")
    args = parser.parse_args()
    if args.action == "write":
        args.path.write_text(method())
        return 0
    if args.action == "check":
        if METHOD.read_text() != method():
            sys.exit(stale())
        return 0
    if not pathlib.Path(args.plugin).is_file():
        sys.exit(f"selftest: no plug-in file {args.plugin}")
    try:
        alerts = run(args.method, args.plugin, Settings(quiet_signalling_nans=args.quiet_signalling_nans,
                                                        shipped_code=True))
    except FourDError as e:
        sys.exit(f"selftest: the method stopped: {e}")
    print("\n".join(a.replace("\r", "\n") for a in alerts))
    return 0 if passed(alerts, pathlib.Path(args.method).read_text()) else 1


def stale():
    """What to run when the shipped method is not the one the case table makes, first."""
    return (f"{REGENERATE}\n(selftest: {METHOD.relative_to(ROOT)} is not the method the case table "
            "makes now: the command above, run at the top of the checkout, writes it again)")



if __name__ == "__main__":
    sys.exit(main())
