#!/usr/bin/env python3
"""Instructions executed per command by a 32-bit plug-in DLL, counted under
qemu-i386-static, next to the bare operations built for i386 at -O2.

    tests/bench/count_instructions.py [DLL]     (default: the bundle's Zentrik.4DX)
    tests/bench/count_instructions.py --self-test

It needs qemu-i386-static (which `make` installs) and the i386 count driver,
which `make bench` and `make test` build and plain `make` does not
(`make build-i386 WITH=BENCH` builds it alone).

The emulator runs build/i386/zentrik-count-driver one instruction per
translation block (-singlestep) with chaining off, and logs every block it
executes (-d exec,nochain): one line per executed instruction, a `rep`
instruction once per iteration (once when its count is zero). The driver marks
each counted region with two calls of its Mark() and prints what each region
is. For the DLL only the instructions inside its mapped image count, from
FourDPack's first to its return, so the host's code and its callback are left
out. A bare operation is an out-of-line function, counted likewise from its
first instruction to its return, with the helpers it calls: every instruction
of the region outside the function that calls it. A figure is the median over
the calls (the lower middle one for an even number).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_DLL = os.path.join(ROOT, "dist/Zentrik.bundle/Contents/Windows/Zentrik.4DX")
DEFAULT_DRIVER = os.path.join(ROOT, "build/i386/zentrik-count-driver")

# Per command: the bare operation it is shown next to, and its target.
ROWS = [
    ("unknown selector (21)", None, 12),
    ("Max64", "Max64", 25),
    ("Min64", "Min64", 25),
    ("High32", "High32", 25),
    ("Low32", "Low32", 25),
    ("Not64", "Not64", 28),
    ("ByteSwap64", "ByteSwap64", 28),
    ("Add64", "Add64", 35),
    ("Subtract64", "Subtract64", 35),
    ("And64", "And64", 35),
    ("Or64", "Or64", 35),
    ("Xor64", "Xor64", 35),
    ("Multiply64", "Multiply64", 40),
    ("Compare64", "Compare64", 40),
    ("ShiftLeft64", "ShiftLeft64", 45),
    ("ShiftRight64", "ShiftRight64", 45),
    ("Divide64", "Divide64", 95),
    ("Modulo64", "Modulo64", 95),
    ("Operate64", None, 110),
    ("FromText64", "from_chars", 170),
    ("ToText64", "to_chars", 200),
]
# The decimal cores alone against the standard library: the largest ratio allowed.
CORES = [("formatting", "Format", "to_chars", 0.30), ("parsing", "Parse", "from_chars", 0.35)]


class CountError(Exception):
    pass


def parse_range(text):
    lo, hi = text.split("-")
    return int(lo, 16), int(hi, 16)


def run_driver(qemu, driver, argument):
    """Runs the driver twice: once plainly to learn its mark and regions, then
    logged, with the log limited to the counted addresses where every region
    counts only a range. Returns [(label, count)] in the driver's order."""

    other = []  # whatever the driver and the emulator said besides the log

    def run(extra, log):
        with tempfile.TemporaryFile(mode="w+") as out:
            proc = subprocess.Popen([qemu, *extra, driver, argument], stdout=out, stderr=subprocess.PIPE, text=True)
            result = log(proc.stderr)
            if proc.wait() != 0:
                said = "".join(other[-5:]).strip() or "(it printed nothing)"
                raise CountError(f"{driver} {argument} failed with status {proc.returncode}: {said}")
            out.seek(0)
            return out.read().splitlines(), result

    plan, _ = run([], other.extend)
    mark = int(plan[0].split()[1], 16)
    regions = [line.split(" ", 2)[1:] for line in plan if line.startswith("region ")]
    filters = [None if f == "calls" else parse_range(f) for f, _ in regions]
    dfilter = []
    if all(filters):
        dfilter = ["-dfilter", ",".join([f"{mark:#x}..{mark:#x}"] + [f"{lo:#x}..{hi - 1:#x}" for lo, hi in set(filters)])]

    def count(log):
        counts, inside, n, caller = [], False, 0, None
        for line in log:
            if not line.startswith("Trace "):
                other.append(line)
                continue
            # "Trace 0: HOST [CS_BASE/PC/FLAGS/CFLAGS] SYMBOL"
            pc = int(line.split("/", 2)[1], 16)
            if pc == mark:
                if inside:
                    counts.append(n)
                inside, n, caller = not inside, 0, None
            elif inside:
                f = filters[len(counts)] if len(counts) < len(filters) else None
                if f is None:  # the function the region starts in makes the calls
                    symbol = line.split("] ", 1)[1].rstrip("\n")
                    caller = symbol if caller is None else caller
                    n += symbol != caller
                else:
                    n += f[0] <= pc < f[1]
        return counts

    logged, counts = run(["-singlestep", "-d", "exec,nochain", *dfilter], count)
    if logged != plan:
        raise CountError(f"{driver} {argument} laid itself out differently when logged")
    if len(counts) != len(regions):
        raise CountError(f"{len(counts)} counted regions for {len(regions)} announced; emulator said: "
                         + "".join(other[-5:]))
    return [(label, c) for (_, label), c in zip(regions, counts)]


def medians(pairs):
    by_label = {}
    for label, c in pairs:
        by_label.setdefault(label, []).append(c)
    return {label: statistics.median_low(cs) for label, cs in by_label.items()}


def self_test(qemu, driver):
    """A hand-written routine of 6 instructions and a `rep stosb` of count 0, 1
    and 7, counted both ways: inside its own address range, and as the call
    its caller makes."""
    expected = {"known0": 7, "known1": 7, "known7": 13}
    pairs = run_driver(qemu, driver, "--self-test")
    want = [(label, c) for label, c in expected.items() for _ in ("range", "calls")]
    if pairs != want:
        print(f"FAIL: counted {pairs}, expected {want}")
        return 1
    print(f"instruction counter: {len(pairs)} known counts exact")
    return 0


def table(dll, dll_counts, bare):
    lines = [
        f"i386 instructions per call, median over mixed inputs: {dll} "
        f"({os.path.getsize(dll)} bytes)",
        "",
        "| command | shipped DLL | bare i386 operation (g++ -m32 -O2) | target | met |",
        "|---|---|---|---|---|",
    ]
    for label, bare_label, target in ROWS:
        got = dll_counts[label]
        beside = "—" if bare_label is None else str(bare[bare_label])
        if bare_label in ("to_chars", "from_chars"):
            beside = f"`std::{bare_label}` alone: {beside}"
        lines.append(f"| {label} | {got} | {beside} | ≤ {target} | {'yes' if got <= target else 'no'} |")
    lines += ["", "| core alone (i386, -O2) | ours | standard library | ratio | target | met |",
              "|---|---|---|---|---|---|"]
    for what, core, std, target in CORES:
        r = bare[core] / bare[std]
        lines.append(f"| {what}: `zentrik::decimal::{core}` vs `std::{std}` | {bare[core]} | {bare[std]} | "
                     f"{r:.2f}× | ≤ {target:.2f}× | {'yes' if r <= target else 'no'} |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("dll", nargs="?", default=DEFAULT_DLL, help="the 32-bit plug-in DLL to count")
    parser.add_argument("--driver", default=DEFAULT_DRIVER, help="the i386 count driver")
    parser.add_argument("--qemu", default="qemu-i386-static")
    parser.add_argument("--self-test", action="store_true", help="check the counter on a routine of known count")
    args = parser.parse_args()
    try:
        if shutil.which(args.qemu) is None:
            raise CountError(f"{args.qemu} is not installed; `make` installs it (Debian's qemu-user-static)")
        if not os.path.isfile(args.driver):
            raise CountError(f"the count driver {args.driver} is not built; `make bench` builds it, or "
                             "`make build-i386 WITH=BENCH` alone (plain `make` does not)")
        if args.self_test:
            return self_test(args.qemu, args.driver)
        if not os.path.isfile(args.dll):
            raise CountError(f"no DLL at {args.dll}")
        dll_counts = medians(run_driver(args.qemu, args.driver, os.path.abspath(args.dll)))
        bare = medians(run_driver(args.qemu, args.driver, "--bare"))
        print(table(args.dll, dll_counts, bare))
    except (CountError, OSError) as e:
        print(f"count_instructions: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
