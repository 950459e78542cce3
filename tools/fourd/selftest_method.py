#!/usr/bin/python3
"""Writes the self-test method for a developer's own 4D from the project's
case table, as zentrik-tables gives it: `make` runs it into
dist/4D/selftest-method.txt.

    selftest_method.py TABLES_JSON [OUT]     writes the method to OUT (by default to standard output)

Each case becomes a check of one call; the kinds come from the command table.
Cases whose texts hold characters beyond ASCII are left out of the method:
`Char` of such a code is another character in a database in ASCII
compatibility mode, and how 4D hands such text to a plug-in there is not
documented; the method says which it left out. tests/fourd/selftest.py runs
the method in the 4D runner.
"""
import json
import pathlib
import re
import sys

M64 = 1 << 64
# The host type letters 4D's declarations use, for the table's kinds.
LETTERS = {"Real": "R", "Int16": "I", "Int32": "L", "Text": "T"}


def declarations(commands):
    """name -> (parameter type letters, result letter), from the command table."""
    return {c["name"]: ([LETTERS[p] for p in c["parameters"]], LETTERS[c["result"]]) for c in commands}


def read_value(value):
    """A value of the table as the method writes it: a Real's bits, an integer, a text."""
    if value["kind"] == "Real":
        return value["bits"]
    return value["text"] if value["kind"] == "Text" else value["value"]


def read_case(case):
    """(command, [argument values], expected value)."""
    return case["command"], [read_value(a) for a in case["args"]], read_value(case["expected"])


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
            raise ValueError(f"the case table names {name}, which the command table does not have")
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
  // Where the plug-in cannot load (a 64-bit 4D, macOS), the same method checks
  // the twenty project methods that stand in for it (the guide, "Without the
  // plug-in"): the same pass line says they give the plug-in's results.
  // Its texts are ASCII, which mean the same in a Unicode database and in one
  // in ASCII compatibility mode. Left out for that, and checked by the
  // project's own tests, these cases of its table:
{skipped}  // Generated from the project's case tables; the plug-in loads only in a 32-bit 4D from v14 to v17.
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


def method(tables):
    """The method's text from the tables zentrik-tables writes (parsed JSON)."""
    commands = declarations(tables["commands"])
    cases = [read_case(case) for case in tables["cases"]]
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


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: selftest_method.py TABLES_JSON [OUT]")
    text = method(json.loads(pathlib.Path(sys.argv[1]).read_text()))
    if len(sys.argv) == 2:
        sys.stdout.write(text)
    else:
        partial = pathlib.Path(sys.argv[2] + ".new")
        partial.write_text(text)
        partial.replace(sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
