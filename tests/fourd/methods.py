#!/usr/bin/python3
"""The twenty commands as 4D project methods (the product's methods/ folder),
run in the 4D runner and checked against the shipped DLL.

    methods.py check [--samples N] [--seed S] [--every-variant] [--tables JSON]
        every case of the case table and N random inputs per command (the
        edge patterns first), through the methods in the runner and through
        the DLL, under the defaults and each compiled setting that leaves a
        value open (with --every-variant, every answer to the open points
        too); prints the counts per command; exits 0 only when every result
        is the DLL's, bit for bit
    methods.py costs [--tables JSON]
        the statements and BLOB commands each method executes per call, as
        the table of docs/performance.md gives them

The methods run as a 64-bit 4D runs them: no plug-in loaded, so each name is
the project method's. The case table is read from the JSON zentrik-tables
writes (default: the native build's). The DLL is called through `bin/zentrik-host --batch`
with each Real as its 16 hex digits, so nothing passes through a
floating-point number on either side.

Where the runner's settings quiet signalling NaNs (on every copy of a Real,
or in REAL TO BLOB and BLOB to real), a method sees its arguments quieted
and its Real result comes out quieted: the DLL's result is then the one for
the quieted arguments, quieted. Every other input gives the same bits.
"""
import argparse
import collections
import dataclasses
import json
import pathlib
import random
import struct
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from fourd import FourDError, Interpreter, Real, Settings, variants  # noqa: E402
from settings import compiled_variants  # noqa: E402
from plugin import MANIFEST, ROOT, SHIPPED, TOOL, declarations  # noqa: E402
from values import is_signalling_nan  # noqa: E402

SOURCES = ROOT / "methods"
TABLES = ROOT / "build" / "native" / "zentrik-tables.json"
M64 = 1 << 64
MAX64, MIN64 = (1 << 63) - 1, -(1 << 63)


def load(folder=SOURCES):
    """name -> 4D code, one .4dm file per method."""
    found = {path.stem: path.read_text() for path in sorted(pathlib.Path(folder).glob("*.4dm"))}
    if not found:
        raise FileNotFoundError(f"no .4dm methods in {folder}")
    return found


def quiet(bits):
    return bits | 1 << 51 if is_signalling_nan(bits) else bits


class Methods:
    """The methods in one runner, as a 64-bit 4D without the plug-in runs them."""

    def __init__(self, settings=None, sources=None):
        # The methods write every array element before they read it, whatever the settings.
        settings = dataclasses.replace(settings or Settings(), elements_written_first=True)
        self.run = Interpreter(None, settings, plugins=[], version_type=2,
                               methods=sources or load())

    def call(self, name, args):
        """(result, statements, BLOB commands) of one call; args as the runner holds them."""
        before = collections.Counter(self.run.counts)
        result = self.run.method_call(name, list(args), statement=False)
        spent = self.run.counts - before
        return result, spent["statements"], spent["blob"]


def dll_results(calls, commands, plugin=SHIPPED):
    """The DLL's result for each (name, args) call: a Real as its bits, an integer, a text."""
    lines = []
    for name, args in calls:
        parameters, _ = commands[name]
        lines.append(json.dumps([name] + [f"0x{a % M64:016X}" if kind == "R" else as_runner(kind, a)
                                          for kind, a in zip(parameters, args)]))
    done = subprocess.run([str(TOOL), "--batch", "--hex", "--plugin", str(plugin)], input="\n".join(lines) + "\n",
                          capture_output=True, text=True, timeout=600)
    replies = [json.loads(line) for line in done.stdout.splitlines()]
    if done.returncode != 0 or len(replies) != len(calls):
        raise RuntimeError(f"zentrik-host --batch failed: {done.stderr.strip()}")
    found = []
    for (name, _), reply in zip(calls, replies):
        kind = commands[name][1]
        found.append(int(reply["hex"], 16) if kind == "R" else reply["result"])
    return found


def as_runner(kind, a):
    """An argument as the runner holds it for a parameter of type `kind`."""
    if kind == "R":
        return Real(a % M64, carried=True)
    if kind in "IL":
        bits = 16 if kind == "I" else 32
        a %= 1 << bits
        return a - (1 << bits) if a >> (bits - 1) else a
    return a


def expected(call, commands, settings):
    """The call as the methods should answer it under `settings`: the DLL's
    call, with Real arguments quieted where the settings quiet them."""
    name, args = call
    if not (settings.quiet_signalling_nans or settings.blob_quiets_nans):
        return call
    parameters, _ = commands[name]
    return name, [quiet(a % M64) if kind == "R" else a for kind, a in zip(parameters, args)]


def applies(call, settings):
    """Whether a call's result is defined under `settings`: in a database in ASCII
    compatibility mode, text beyond ASCII is another text to the methods, and
    how it reaches the plug-in is not documented (the runner refuses both)."""
    return settings.database_mode == "unicode" or all(not isinstance(a, str) or a.isascii() for a in call[1])


def compiled_settings():
    """The settings a compiled database may leave values open under (each alone, then all at once)."""
    return compiled_variants(shipped_code=True)


def shown(value):
    return f"0x{value:016X}" if isinstance(value, int) and value >= 1 << 32 else repr(value)


def compare(calls, commands, settings, sources=None, plugin=SHIPPED):
    """Runs each call through the methods and the DLL. Returns (per command: [passed, cost samples], failures)."""
    wanted_calls = [expected(c, commands, settings) for c in calls]
    dll = dll_results(wanted_calls, commands, plugin)
    methods = Methods(settings, sources)
    passed, failures = collections.defaultdict(lambda: [0, []]), []
    for (name, args), want in zip(calls, dll):
        parameters, result = commands[name]
        try:
            got, statements, blobs = methods.call(name, [as_runner(k, a) for k, a in zip(parameters, args)])
        except FourDError as e:
            failures.append(f"{name}{tuple(args)}: the method stopped: {e}")
            continue
        if result == "R":
            want = quiet(want) if settings.quiet_signalling_nans or settings.blob_quiets_nans else want
            got = got.bits if isinstance(got, Real) else got
        if got != want:
            failures.append(f"{name}({';'.join(shown(a) for a in args)}): the DLL gives {shown(want)}, "
                            f"the method {shown(got)}")
            continue
        passed[name][0] += 1
        passed[name][1].append((statements, blobs))
    return passed, failures


# ---- The inputs ---------------------------------------------------------------------

HALVES = [0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF]
EDGES = sorted({high << 32 | low for high in HALVES for low in HALVES} | {
    2, 0xFFFFFFFFFFFFFFFE, 10, 100000000, 10 ** 16, M64 - 10 ** 16, (1 << 53) + 1,
    0x7FF0000000000000, 0xFFF0000000000000,                           # the infinities
    0x7FF8000000000000, 0xFFF8000000000000, 0x7FF0000000000001,       # quiet NaNs, a signalling NaN
    0xFFF0000000000001, 0x7FF7FFFFFFFFFFFF, 0x0000000000000001 << 52,  # another, a normal number's bits
})
# Divisions by 2^32 or more that take each rarer step of the long division:
# a quotient digit refined once, twice, and one added back, by divisors of
# three and of four 16-bit digits.
DIVISIONS = [(0x66DA8021E9F14D97, 0x0000070C8D04999D), (0x5196AEBE2A5AE965, 0x000A44D51BDD2569),
             (0x4049628FEEFA280A, 0x000000012B6586B4), (0x000252CA80BCD295, 0x000094B2A02F34A6),
             (0x0001FF3C3C67523C, 0x0001FF3C3C67523F),
             # A divisor whose top digit is 65535 and the next 0: the normalisation
             # factor is 1, and any smaller one leaves the top digit at 0.
             (1 << 60, 0x0000FFFF00000000)]
OPERATORS = list("+-*/%&|^~<>") + ["", "=", "a", "++", "<<", ">x", " +", "\u00e9", "\uff0b", "+\u00e9", "@"]
TEXTS = ["", " ", "0", "-0", "+", "-", "12.9", "1e3", "abc", "  -42", "\t\n\v\f\r7", "+-1", "--1", "\u00e97",
         "\u00a012", "7\u00e9", "\uff17", "18446744073709551615", "18446744073709551616", "9223372036854775808",
         "-9223372036854775809", "0" * 254 + "7", "0" * 255 + "7", " " * 254 + "5", " " * 255 + "5",
         "-" + "9" * 300, "12345678901234567890123456789"]


def value(rng):
    """A random 64-bit pattern: any bits, a small number, a number of a random width, or a power of two nearby."""
    roll = rng.random()
    if roll < 0.3:
        return rng.getrandbits(64)
    if roll < 0.5:
        return rng.randint(-1000, 1000) % M64
    if roll < 0.8:
        n = rng.getrandbits(rng.randint(1, 63))
        return (-n if rng.random() < 0.5 else n) % M64
    return ((1 << rng.randint(0, 63)) + rng.randint(-2, 2)) % M64


def text(rng):
    roll = rng.random()
    if roll < 0.6:
        digits = "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 25)))
        return rng.choice(["", " ", "\t", "  "]) + rng.choice(["", "-", "+"]) + digits + rng.choice(["", "x", " 5", ".5"])
    if roll < 0.8:
        return "".join(rng.choice("0123456789 +-.xe\t\u00e9") for _ in range(rng.randint(0, 12)))
    return ""


def sample(commands, count, seed):
    """Per command: every edge pattern (every shift count, division by 0 and
    -1 and DIVISIONS included), then `count` random inputs."""
    rng = random.Random(seed)
    calls = []
    for name, (parameters, _) in sorted(commands.items()):
        mine = []
        if parameters == ["R", "R"]:
            mine += [[a, b] for a in EDGES for b in (0, M64 - 1, 1, a, rng.choice(EDGES))]
            if name in ("Divide64", "Modulo64"):
                mine += [[a, b] for pair in DIVISIONS for a, b in (pair, [-x % M64 for x in pair])]
        elif parameters == ["R"]:
            mine += [[a] for a in EDGES]
        elif parameters == ["R", "I"]:  # every count from 0 to 255, then the edges
            calls += [(name, [value(rng), n]) for n in range(256)]
            mine += [[a, n] for a in EDGES for n in (0, 1, 31, 32, 33, 63, 64, 255, 256, 300, -1, -32768, 32767)]
        elif parameters == ["T", "L", "L"]:
            mine += [[t, rng.getrandbits(32), rng.getrandbits(32)] for t in TEXTS]
            mine += [["", low, high] for low in HALVES for high in HALVES]
        elif parameters == ["T", "R", "R"]:
            mine += [[op, a, b] for op in OPERATORS for a, b in ((M64 - 7, 2), (rng.choice(EDGES), 0x105))]
        elif parameters:
            raise ValueError(f"{name}: parameters {parameters} have no inputs here")
        else:
            mine.append([])
        edges = len(mine)
        while len(mine) < edges + count and parameters:
            mine.append([text(rng) if kind == "T" else rng.getrandbits(32) if kind == "L"
                         else rng.randint(-300, 300) if kind == "I" else value(rng) for kind in parameters])
            if parameters[0] == "T" and parameters[1] == "R":
                mine[-1][0] = rng.choice(OPERATORS)
        calls += [(name, args) for args in mine]
    return calls


def table_cases(tables=TABLES):
    """The case table's calls: (command, arguments), from zentrik-tables' JSON."""
    sys.path.insert(0, str(ROOT / "tools" / "fourd"))
    from selftest_method import read_case
    return [read_case(case)[:2] for case in json.loads(pathlib.Path(tables).read_text())["cases"]]


# ---- The costs ------------------------------------------------------------------------

def costs(commands, tables=TABLES, seed=33, count=40):
    """command -> (fewest, mean, most statements per call, BLOB commands per call) over
    the case table and a fixed sample, under the default settings."""
    calls = table_cases(tables) + sample(commands, count, seed)
    passed, failures = compare(calls, commands, Settings())
    if failures:
        raise AssertionError("\n".join(failures[:5]))
    found = {}
    for name, (_, spent) in sorted(passed.items()):
        statements = [s for s, _ in spent]
        blobs = sorted({b for _, b in spent})
        found[name] = (min(statements), round(sum(statements) / len(statements)), max(statements),
                       blobs[0] if len(blobs) == 1 else f"{blobs[0]}-{blobs[-1]}")
    return found


def cost_table(found):
    lines = ["| command | statements per call: fewest | mean | most | BLOB commands per call |",
             "|---|---:|---:|---:|---:|"]
    lines += [f"| `{name}` | {low} | {mean} | {high} | {blobs} |" for name, (low, mean, high, blobs) in found.items()]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="action", required=True)
    check = sub.add_parser("check")
    check.add_argument("--samples", type=int, default=40)
    check.add_argument("--seed", type=int, default=None)
    check.add_argument("--every-variant", action="store_true")
    check.add_argument("--tables", type=pathlib.Path, default=TABLES)
    sub.add_parser("costs").add_argument("--tables", type=pathlib.Path, default=TABLES)
    args = parser.parse_args()
    commands = declarations(MANIFEST)
    if args.action == "costs":
        sys.stdout.write(cost_table(costs(commands, args.tables)))
        return 0
    seed = args.seed if args.seed is not None else random.randrange(1 << 32)
    cases, drawn = table_cases(args.tables), sample(commands, args.samples, seed)
    failed = False
    print(f"seed {seed}")
    every = variants(shipped_code=True) + compiled_settings()
    for settings in every if args.every_variant else [Settings(shipped_code=True)] + compiled_settings():
        changed = {f.name: getattr(settings, f.name) for f in dataclasses.fields(settings)
                   if getattr(settings, f.name) != f.default and f.name != "shipped_code"}
        print("settings: " + (", ".join(f"{k}={v!r}" for k, v in changed.items()) or "the defaults"))
        for what, calls in (("table cases", cases), ("samples", drawn)):
            if len(calls) > len(kept := [c for c in calls if applies(c, settings)]):
                print(f"  {what}: {len(calls) - len(kept)} with text beyond ASCII left out in ASCII compatibility mode")
            calls = kept
            passed, failures = compare(calls, commands, settings)
            total = collections.Counter(name for name, _ in calls)
            print(f"  {what}: " + ", ".join(f"{name} {passed[name][0]}/{total[name]}" for name in sorted(total)))
            print(f"  {what}: {sum(p for p, _ in passed.values())} of {len(calls)} give the DLL's results")
            for line in failures[:20]:
                print("  FAILED " + line)
            failed |= bool(failures)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
