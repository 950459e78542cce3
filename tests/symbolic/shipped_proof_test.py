"""The symbolic proof on the shipped DLL, and proof that the proof bites: the
same checker on copies of the DLL with one instruction changed must fail and
name the inputs that show it."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

import capstone
import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
# --broken-division runs the broken division builds instead of the fast proof.
BROKEN_DIVISION = "--broken-division" in sys.argv
if BROKEN_DIVISION:
    sys.argv.remove("--broken-division")
DLL_PATH = sys.argv.pop(1) if len(sys.argv) > 1 else "dist/Zentrik.bundle/Contents/Windows/Zentrik.4DX"
FIRST_SELECTOR = -200  # the dispatch table starts at this selector
DIVIDE, MODULO = 4, 5  # the selectors of Divide64 and Modulo64
JOBS = os.environ.get("PROVE_JOBS", "2")


def run_checker(path, *args):
    done = subprocess.run([sys.executable, os.path.join(HERE, "prove_dll.py"), path, *args],
                          capture_output=True, text=True, timeout=600)
    print(done.stdout, done.stderr, sep="", end="", flush=True)
    return done


class Dll:
    """The DLL's bytes, with its code read through the dispatch table."""

    def __init__(self, path):
        self.pe = pefile.PE(path)
        self.data = bytearray(self.pe.__data__)
        self.base = self.pe.OPTIONAL_HEADER.ImageBase
        self.cs = capstone.Cs(capstone.CS_ARCH_X86, capstone.CS_MODE_32)
        self.cs.detail = True

    def code(self, address, count=64):
        offset = self.pe.get_offset_from_rva(address - self.base)
        return list(self.cs.disasm(bytes(self.data[offset:offset + 4 * count]), address))[:count]

    def entry(self):
        return next(self.base + e.address for e in self.pe.DIRECTORY_ENTRY_EXPORT.symbols if e.name == b"FourDPack")

    def routine(self, selector):
        """The routine the dispatch table gives a selector: the table is the
        entry's one memory operand indexed by 4."""
        for insn in self.code(self.entry()):
            for op in insn.operands:
                if op.type == capstone.x86.X86_OP_MEM and op.mem.scale == 4 and op.mem.disp:
                    slot = op.mem.disp + 4 * (selector - FIRST_SELECTOR)
                    return self.pe.get_dword_at_rva(slot - self.base)
        raise AssertionError("no dispatch table found in FourDPack")

    def patch(self, address, old, new):
        offset = self.pe.get_offset_from_rva(address - self.base)
        assert bytes(self.data[offset:offset + len(old)]) == old, (hex(address), self.data[offset:offset + len(old)])
        self.data[offset:offset + len(old)] = new

    def first(self, start, predicate, past_returns=False):
        """The routine's first instruction that fits, in the order of its
        bytes: up to its first return, or on through the code after it."""
        for insn in self.code(start, 200 if past_returns else 64):
            if predicate(insn):
                return insn
            if insn.mnemonic == "ret" and not past_returns:
                break
        raise AssertionError(f"no such instruction in the routine at {start:#x}")

    def callee(self, selector):
        """The routine that the command's routine calls first."""
        return self.first(self.routine(selector), lambda i: i.mnemonic == "call").operands[0].imm

    def save(self, path):
        with open(path, "wb") as f:
            f.write(self.data)


class ShippedProof(unittest.TestCase):
    def test_fixed_width_commands_and_ignored_selectors_are_proven(self):
        done = run_checker(DLL_PATH, "--group", "fast", "--jobs", JOBS)
        self.assertEqual(done.returncode, 0)
        *lines, summary = [l for l in done.stdout.splitlines()[1:] if not l.startswith(" ")]
        self.assertEqual(len(lines), 17)
        for line in lines:
            self.assertRegex(line, r"^\S+\s+\d+\s+proven\s+[\d.]+$")
        self.assertRegex(summary, r"^17 proven, 0 failed\b")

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
        def change(dll):
            adc = dll.first(dll.routine(1), lambda i: i.mnemonic == "adc")
            dll.patch(adc.address, b"\x13", b"\x03")  # adc r32, r/m32 -> add r32, r/m32
        self.broken(change, "Add64", ["a", "b"])

    def test_shift_whose_count_is_not_reduced_fails(self):
        def change(dll):
            # The left shift sends counts above 63 to the all-zero result; let them through.
            cmp = dll.first(dll.routine(11), lambda i: i.mnemonic == "cmp" and i.op_str.endswith("0x3f"))
            dll.patch(cmp.address, bytes(cmp.bytes), bytes(cmp.bytes[:-1]) + b"\xff")
        self.broken(change, "ShiftLeft64", ["a", "count"])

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


if __name__ == "__main__":
    chosen = BrokenDivision if BROKEN_DIVISION else ShippedProof
    unittest.main(verbosity=2, defaultTest=[f"{chosen.__name__}"])
