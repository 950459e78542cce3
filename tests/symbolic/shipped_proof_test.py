"""The symbolic proof on the shipped DLL, and proof that the proof bites: the
same checker on copies of the DLL with one instruction changed must fail and
name the inputs that show it. With --verdicts DIR, a run whose DLL and prover
are those of a passing run kept in DIR is not proved again (verdict_cache.py)."""
import multiprocessing
import os
import re
import subprocess
import sys
import tempfile
import unittest

import prove_dll
import x86_symbolic as xs
import verdict_cache
from patched_dll import Dll, add_without_carry, remainder_without_correction, shift_count_unreduced

HERE = os.path.dirname(os.path.abspath(__file__))
# --broken-division runs the broken division builds instead of the fast proof.
BROKEN_DIVISION = "--broken-division" in sys.argv
if BROKEN_DIVISION:
    sys.argv.remove("--broken-division")
VERDICTS = None
if "--verdicts" in sys.argv:
    at = sys.argv.index("--verdicts")
    VERDICTS = sys.argv[at + 1]
    del sys.argv[at:at + 2]
DLL_PATH = sys.argv.pop(1) if len(sys.argv) > 1 else "dist/Zentrik.bundle/Contents/Windows/Zentrik.4DX"
DIVIDE, MODULO = 4, 5  # the selectors of Divide64 and Modulo64
JOBS = os.environ.get("PROVE_JOBS", "2")


def run_checker(path, *args):
    done = subprocess.run([sys.executable, os.path.join(HERE, "prove_dll.py"), path, *args],
                          capture_output=True, text=True, timeout=600)
    print(done.stdout, done.stderr, sep="", end="", flush=True)
    return done


def helper_parts(dlls, kind, bits):
    """For each DLL, the verdict and details of its division helper's proof
    for the divisors whose highest set bit is in [bits), each in a process
    of its own as `make prove` runs it, side by side."""
    with tempfile.TemporaryDirectory() as tmp:
        jobs = []
        for k, dll in enumerate(dlls):
            path = os.path.join(tmp, f"{k}.4DX")
            dll.save(path)
            address = next(a for a, c in prove_dll.division_helpers(xs.Image(path)).items() if c == kind)
            jobs.append((path, "helper", (address, kind, bits), prove_dll.RLIMIT, 0, None))
        with multiprocessing.get_context("spawn").Pool(len(jobs), maxtasksperchild=1) as pool:
            return [done[1:3] for done in pool.map(prove_dll.run_job, jobs, chunksize=1)]


class ShippedProof(unittest.TestCase):
    def test_fixed_width_commands_and_ignored_selectors_are_proven(self):
        done = run_checker(DLL_PATH, "--group", "fast", "--jobs", JOBS)
        self.assertEqual(done.returncode, 0)
        *lines, summary = [l for l in done.stdout.splitlines()[1:] if not l.startswith(" ")]
        self.assertEqual(len(lines), 17)
        for line in lines:
            self.assertRegex(line, r"^\S+\s+\d+\s+proven\s+[\d.]+$")
        self.assertRegex(summary, r"^17 proven, 0 failed\b")

    def test_remainder_helper_with_the_largest_normalising_shifts(self):
        """A slice of the division proof small enough for every run: the
        remainder helper for divisors of 33 and 34 bits (the largest
        normalising shifts), proven on the DLL and refuted without its
        correction."""
        broken = Dll(DLL_PATH)
        remainder_without_correction(broken)
        shipped, broken = helper_parts([Dll(DLL_PATH), broken], "remainder", (32, 34))
        self.assertEqual(shipped, ("proven", []))
        verdict, details = broken
        self.assertEqual(verdict, "FAILED")
        self.assertRegex(details[0], r"inputs a=-?\d+ .*\bb=-?\d+ ")

    def broken(self, change, command, expect_inputs, failing=None):
        """A copy of the DLL with `change` applied must fail `command` with a
        counterexample naming every input in expect_inputs; the counterexample
        is on the line of `failing` (a helper the command calls) when given."""
        dll = Dll(DLL_PATH)
        change(dll)
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "broken.4DX")
            dll.save(path)
            done = run_checker(path, "--only", command, "--jobs", JOBS)
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stdout, rf"(?m)^{re.escape(command)}\s+\d+\s+FAILED")
        failing = failing or re.escape(command)
        failures = [l for l in done.stdout.splitlines() if re.match(rf"    {failing}: ", l)]
        self.assertTrue(failures)
        for name in expect_inputs:
            self.assertRegex(failures[0], rf"\b{name}=-?\d+")

    def test_add_without_the_carry_fails(self):
        self.broken(add_without_carry, "Add64", ["a", "b"])

    def test_shift_whose_count_is_not_reduced_fails(self):
        self.broken(shift_count_unreduced, "ShiftLeft64", ["a", "count"])

    def test_dispatch_past_its_table_fails(self):
        def change(dll):
            cmp = dll.first(dll.entry(), lambda i: i.mnemonic == "cmp" and i.op_str.endswith("0xdc"))
            dll.patch(cmp.address, bytes(cmp.bytes), bytes(cmp.bytes[:-4]) + (0xDD).to_bytes(4, "little"))
        self.broken(change, "Ignored(<-200|>20)", ["selector"])



class BrokenDivision(unittest.TestCase):
    """Division helpers broken on purpose must fail with their inputs named:
    the checker proves the helpers, not a sample of them. Each runs a
    helper's whole proof, so these are run by `make prove-broken`, not by
    ctest."""

    broken = ShippedProof.broken

    def test_quotient_without_its_correction_fails(self):
        def change(dll):
            # The normalised quotient estimate is one too large on some paths; take it as it is.
            lea = dll.first(dll.callee(DIVIDE), lambda i: i.mnemonic == "lea" and i.op_str.endswith("- 1]"),
                            past_returns=True)
            dll.patch(lea.address, bytes(lea.bytes), bytes(lea.bytes[:-1]) + b"\x00")
        self.broken(change, "Divide64", ["a", "b"], failing=r"Quotient@0x[0-9a-f]+")

    def test_remainder_normalised_one_bit_short_fails(self):
        def change(dll):
            # The shift that brings the low word's top bits up is 32 less the count; make it 31.
            mov = dll.first(dll.callee(MODULO), lambda i: i.mnemonic == "mov" and i.op_str.endswith(", 0x20"),
                            past_returns=True)
            dll.patch(mov.address, bytes(mov.bytes), bytes(mov.bytes[:1]) + (31).to_bytes(4, "little"))
        self.broken(change, "Modulo64", ["a", "b"], failing=r"Remainder@0x[0-9a-f]+")

    def test_remainder_without_its_correction_fails(self):
        self.broken(remainder_without_correction, "Modulo64", ["a", "b"], failing=r"Remainder@0x[0-9a-f]+")


if __name__ == "__main__":
    chosen = BrokenDivision if BROKEN_DIVISION else ShippedProof

    def prove():
        return unittest.main(verbosity=2, defaultTest=[chosen.__name__], exit=False).result.wasSuccessful()

    if VERDICTS is None or BROKEN_DIVISION:
        sys.exit(0 if prove() else 1)
    sys.exit(0 if verdict_cache.proved_or_reused(VERDICTS, DLL_PATH, sys.argv[1:], prove) else 1)
