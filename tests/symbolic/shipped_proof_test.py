"""The symbolic proof on the shipped DLL, and proof that the proof bites: the
same checker on copies of the DLL with one instruction changed must fail and
name the inputs that show it."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

from patched_dll import Dll, add_without_carry, shift_count_unreduced

HERE = os.path.dirname(os.path.abspath(__file__))
DLL_PATH = sys.argv.pop(1) if len(sys.argv) > 1 else "dist/Zentrik.bundle/Contents/Windows/Zentrik.4DX"


def run_checker(path, *args):
    done = subprocess.run([sys.executable, os.path.join(HERE, "prove_dll.py"), path, *args],
                          capture_output=True, text=True, timeout=600)
    print(done.stdout, done.stderr, sep="", end="", flush=True)
    return done


class ShippedProof(unittest.TestCase):
    def test_fixed_width_commands_and_ignored_selectors_are_proven(self):
        done = run_checker(DLL_PATH, "--group", "fast")
        self.assertEqual(done.returncode, 0)
        lines = [l for l in done.stdout.splitlines()[1:] if not l.startswith(" ")]
        self.assertEqual(len(lines), 17)
        for line in lines:
            self.assertRegex(line, r"^\S+\s+\d+\s+proven\s+[\d.]+$")

    def broken(self, change, command, expect_inputs):
        """A copy of the DLL with `change` applied must fail `command` with a
        counterexample naming every input in expect_inputs."""
        dll = Dll(DLL_PATH)
        change(dll)
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "broken.4DX")
            dll.save(path)
            done = run_checker(path, "--only", command)
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stdout, rf"(?m)^{re.escape(command)}\s+\d+\s+FAILED")
        failures = [l for l in done.stdout.splitlines() if l.startswith(f"    {command}: ")]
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
