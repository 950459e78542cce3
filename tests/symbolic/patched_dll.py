"""The shipped DLL's bytes, its code read through the dispatch table, and
the copies with one instruction broken that the proof and the self-test
must each catch."""
import capstone
import pefile

FIRST_SELECTOR = -200  # the dispatch table starts at this selector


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


def add_without_carry(dll):
    """Add64 with its adc turned into add: the low words' carry is lost."""
    adc = dll.first(dll.routine(1), lambda i: i.mnemonic == "adc")
    dll.patch(adc.address, b"\x13", b"\x03")  # adc r32, r/m32 -> add r32, r/m32


def shift_count_unreduced(dll):
    """ShiftLeft64 sends counts above 63 to the all-zero result; let them through."""
    cmp = dll.first(dll.routine(11), lambda i: i.mnemonic == "cmp" and i.op_str.endswith("0x3f"))
    dll.patch(cmp.address, bytes(cmp.bytes), bytes(cmp.bytes[:-1]) + b"\xff")


def remainder_without_correction(dll):
    """The remainder helper that Modulo64 calls, without its correction:
    where the normalised estimate is one too large, its product is taken
    back by the normalised divisor (a sub and an sbb from the frame); leave
    it as it is."""
    helper = dll.callee(5)
    for mnemonic in ("sub", "sbb"):
        insn = dll.first(helper, lambda i: i.mnemonic == mnemonic and "ptr" in i.op_str, past_returns=True)
        dll.patch(insn.address, bytes(insn.bytes), b"\x90" * insn.size)
