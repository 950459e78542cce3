"""Symbolic execution of 32-bit x86 machine code taken from a PE image.

Registers and memory hold z3 bit-vector expressions; every address that the
code stores to is concrete, and reads from a symbolic address are allowed only
inside the image (a table look-up). A conditional branch whose condition can go
both ways forks the path. Only the instructions the plug-in's code uses are
understood; any other stops the run with its name and address, so nothing is
ever guessed.

The caller sets up a `State`, says which bytes may be read and written, and
`Machine.run` returns the finished paths and the ones that broke a rule.
"""
import itertools

import capstone
import pefile
import z3
from capstone import x86_const as X

REGISTERS = ("eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi")
# Sub-registers: name -> (register, lowest bit, width).
SUBREGISTERS = {r: (r, 0, 32) for r in REGISTERS}
for r in ("ax", "cx", "dx", "bx", "sp", "bp", "si", "di"):
    SUBREGISTERS[r] = ("e" + r, 0, 16)
for r in "acdb":
    SUBREGISTERS[r + "l"] = ("e" + r + "x", 0, 8)
    SUBREGISTERS[r + "h"] = ("e" + r + "x", 8, 8)

_fresh = itertools.count()


def fresh(name, bits):
    """A new unconstrained value: what the processor leaves undefined."""
    return z3.BitVec(f"{name}!{next(_fresh)}", bits)


def fresh_bool(name):
    return z3.Bool(f"{name}!{next(_fresh)}")


# The most resources any one decided solver question has used in this
# process, in z3's own deterministic units (`rlimit`): what the limit is
# calibrated against.
most_used = 0


def check(constraints, rlimit=None):
    """Asks z3 whether the constraints can hold together; returns the verdict
    and the solver (for its model). rlimit bounds the question by z3's
    deterministic resource count, not by time, so a question gets the same
    answer on a busy machine as on an idle one: beyond the limit it is
    unknown. The count depends on what the process asked before, so each
    command is proven in a process of its own."""
    global most_used
    s = z3.Solver()
    if rlimit:
        s.set("rlimit", rlimit)
    s.add(*constraints)
    start = _rlimit_count(s)
    verdict = s.check()
    if verdict != z3.unknown:
        most_used = max(most_used, _rlimit_count(s) - start)
    return verdict, s


def _rlimit_count(solver):
    stats = solver.statistics()
    return stats.get_key_value("rlimit count") if "rlimit count" in stats.keys() else 0


def concrete(expr):
    """The expression's value when it is a constant, else None."""
    expr = z3.simplify(expr)
    return expr.as_long() if z3.is_bv_value(expr) else None


class Refused(Exception):
    """An instruction outside the set this executor understands."""


class Image:
    """The PE file mapped at its preferred base: no relocation is applied,
    so every absolute address in the code is already the mapped one."""

    def __init__(self, path, data=None):
        self.pe = pefile.PE(path, data=data) if data is not None else pefile.PE(path)
        self.base = self.pe.OPTIONAL_HEADER.ImageBase
        self.bytes = self.pe.get_memory_mapped_image()
        self.size = self.pe.OPTIONAL_HEADER.SizeOfImage
        self.sections = [(self.base + s.VirtualAddress, self.base + s.VirtualAddress + max(s.Misc_VirtualSize, s.SizeOfRawData),
                          s.Name.rstrip(b"\0").decode()) for s in self.pe.sections]
        self.exports = {e.name.decode(): self.base + e.address for e in self.pe.DIRECTORY_ENTRY_EXPORT.symbols}
        self.disassembler = capstone.Cs(capstone.CS_ARCH_X86, capstone.CS_MODE_32)
        self.disassembler.detail = True
        self._decoded = {}

    def contains(self, address, size=1):
        return self.base <= address and address + size <= self.base + self.size

    def byte(self, address):
        offset = address - self.base
        return self.bytes[offset] if offset < len(self.bytes) else 0

    def instruction(self, address):
        if address not in self._decoded:
            offset = address - self.base
            found = next(self.disassembler.disasm(bytes(self.bytes[offset:offset + 16]), address), None)
            if found is None:
                raise Refused(f"no instruction decodes at {address:#010x}")
            self._decoded[address] = found
        return self._decoded[address]


class State:
    """One path: registers, flags, the bytes written or first read, and the
    path condition."""

    def __init__(self, eip):
        self.eip = eip
        self.regs = {}
        self.flags = {}
        self.mem = {}
        self.pc = []
        self.steps = 0
        self.last = eip  # the instruction that ran last, for reports
        self.written = set()
        self.host = {}  # what the host's own code keeps about the path
        self.splits = []  # (instruction address, value) where the path took one value of several

    def copy(self):
        s = State(self.eip)
        s.regs = dict(self.regs)
        s.flags = dict(self.flags)
        s.mem = dict(self.mem)
        s.pc = list(self.pc)
        s.steps = self.steps
        s.last = self.last
        s.written = set(self.written)
        s.host = dict(self.host)
        s.splits = list(self.splits)
        return s


class Violation:
    """A path that broke a rule: what happened, where, and the path's state
    (whose condition, with `extra`, gives a counterexample)."""

    def __init__(self, kind, message, state, extra=None):
        self.kind, self.message, self.state, self.extra = kind, message, state, extra

    def condition(self):
        return self.state.pc + ([self.extra] if self.extra is not None else [])


CONDITIONS = {
    "o": lambda f: f["OF"], "no": lambda f: z3.Not(f["OF"]),
    "b": lambda f: f["CF"], "ae": lambda f: z3.Not(f["CF"]),
    "e": lambda f: f["ZF"], "ne": lambda f: z3.Not(f["ZF"]),
    "be": lambda f: z3.Or(f["CF"], f["ZF"]), "a": lambda f: z3.And(z3.Not(f["CF"]), z3.Not(f["ZF"])),
    "s": lambda f: f["SF"], "ns": lambda f: z3.Not(f["SF"]),
    "l": lambda f: f["SF"] != f["OF"], "ge": lambda f: f["SF"] == f["OF"],
    "le": lambda f: z3.Or(f["ZF"], f["SF"] != f["OF"]), "g": lambda f: z3.And(z3.Not(f["ZF"]), f["SF"] == f["OF"]),
}


def _bits(x):
    return x.size()


def _sign(x):
    return z3.Extract(x.size() - 1, x.size() - 1, x) == 1


class Machine:
    """Runs states over an image.

    readable(address, size) and writable(address, size) say whether a concrete
    access is allowed; hooks maps concrete addresses (outside the image) to
    Python functions that stand for code the host owns, such as its service
    callback or the return address, and return a list of states to continue
    or None when the path ends there (the hook records it in `finished`).
    """

    def __init__(self, image, readable, writable, hooks, max_steps=20000, rlimit=None):
        self.image = image
        self.rlimit = rlimit
        self.readable, self.writable = readable, writable
        self.hooks = hooks
        self.max_steps = max_steps
        self.finished = []
        self.violations = []
        self.paths = 0

    # ----- solver -----
    def feasible(self, state, *extra):
        """Whether the path can go this way. When the solver gives up the answer
        is yes: exploring a path that cannot happen costs time, never soundness."""
        return check(state.pc + list(extra), self.rlimit)[0] != z3.unsat

    def always(self, state, cond):
        return not self.feasible(state, z3.Not(cond))

    # ----- memory -----
    def initial_byte(self, address):
        if self.image.contains(address):
            return z3.BitVecVal(self.image.byte(address), 8)
        return z3.BitVec(f"mem_{address:08x}", 8)

    def load_concrete(self, state, address, size):
        parts = []
        for a in range(address, address + size):
            if a not in state.mem:
                state.mem[a] = self.initial_byte(a)
            parts.append(state.mem[a])
        return z3.simplify(z3.Concat(*reversed(parts))) if size > 1 else parts[0]

    def load(self, state, address, size):
        address = z3.simplify(address)
        a = concrete(address)
        if a is not None:
            if not self.readable(state, a, size):
                self.violate("read", f"reads {size} bytes at {a:#010x}, outside what it may read", state)
                return None
            return self.load_concrete(state, a, size)
        # A symbolic address: a look-up in a table. Its feasible addresses span
        # [low, high]; that span must be readable, and the value is the
        # table's words over the span, joined into runs of equal words.
        low, high = self.bound(state, address, False), self.bound(state, address, True)
        if not self.readable(state, low, high - low + size):
            self.violate("read", f"reads at a symbolic address from {low:#010x} to {high:#010x}, "
                                 f"outside what it may read", state)
            return None
        if high - low > 4096:
            raise Refused(f"a table look-up over {high - low} bytes at {state.eip:#010x}")
        stride = next(st for st in (8, 4, 2, 1) if st == 1 or self.always(state, address & (st - 1) == low & (st - 1)))
        runs = []
        for k in range(low, high + 1, stride):
            word = self.load_concrete(state, k, size)
            if runs and runs[-1][1].eq(word):
                runs[-1][0] = k
            else:
                runs.append([k, word])
        value = runs[-1][1]
        for end, word in reversed(runs[:-1]):
            value = z3.If(z3.ULE(address, end), word, value)
        return z3.simplify(value)

    def bound(self, state, expr, highest):
        """The least (or greatest) value of expr that the path allows, by bisection."""
        lo, hi = 0, (1 << expr.size()) - 1
        while lo < hi:
            mid = (lo + hi + (1 if highest else 0)) // 2
            if highest:
                if self.feasible(state, z3.UGE(expr, mid)):
                    lo = mid
                else:
                    hi = mid - 1
            elif self.feasible(state, z3.ULE(expr, mid)):
                hi = mid
            else:
                lo = mid + 1
        return lo

    def store(self, state, address, value):
        address = z3.simplify(address)
        a = concrete(address)
        size = value.size() // 8
        if a is None:
            raise Refused(f"store to a symbolic address at {state.eip:#010x}")
        if not self.writable(state, a, size):
            self.violate("write", f"writes {size} bytes at {a:#010x}, outside what it may write", state)
            return False
        for i in range(size):
            state.mem[a + i] = z3.simplify(z3.Extract(8 * i + 7, 8 * i, value))
            state.written.add(a + i)
        return True

    def model(self, state, *extra):
        verdict, s = check(state.pc + list(extra), self.rlimit)
        return s.model() if verdict == z3.sat else None

    def violate(self, kind, message, state, extra=None):
        self.violations.append(Violation(kind, message, state, extra))
        raise _PathEnded()

    # ----- registers and operands -----
    def reg(self, state, name):
        base, lo, width = SUBREGISTERS[name]
        full = state.regs[base]
        return full if width == 32 else z3.simplify(z3.Extract(lo + width - 1, lo, full))

    def set_reg(self, state, name, value):
        base, lo, width = SUBREGISTERS[name]
        assert value.size() == width, (name, value)
        if width == 32:
            state.regs[base] = z3.simplify(value)
            return
        full = state.regs[base]
        parts = []
        if lo + width < 32:
            parts.append(z3.Extract(31, lo + width, full))
        parts.append(value)
        if lo > 0:
            parts.append(z3.Extract(lo - 1, 0, full))
        state.regs[base] = z3.simplify(z3.Concat(*parts))

    def address(self, state, insn, op):
        m = op.mem
        if m.segment != 0:
            raise Refused(f"segment override in {insn.mnemonic} {insn.op_str} at {insn.address:#010x}")
        a = z3.BitVecVal(m.disp & 0xFFFFFFFF, 32)
        if m.base != 0:
            a = a + self.reg(state, insn.reg_name(m.base))
        if m.index != 0 and insn.reg_name(m.index) != "eiz":
            a = a + self.reg(state, insn.reg_name(m.index)) * m.scale
        return z3.simplify(a)

    def read(self, state, insn, op, size=None):
        size = size or op.size
        if op.type == X.X86_OP_REG:
            return self.reg(state, insn.reg_name(op.reg))
        if op.type == X.X86_OP_IMM:
            return z3.BitVecVal(op.imm & ((1 << (8 * size)) - 1), 8 * size)
        if op.type == X.X86_OP_MEM:
            value = self.load(state, self.address(state, insn, op), size)
            if value is None:
                raise _PathEnded()
            return value
        raise Refused(f"operand kind in {insn.mnemonic} at {insn.address:#010x}")

    def write(self, state, insn, op, value):
        if op.type == X.X86_OP_REG:
            self.set_reg(state, insn.reg_name(op.reg), value)
        elif op.type == X.X86_OP_MEM:
            if not self.store(state, self.address(state, insn, op), value):
                raise _PathEnded()
        else:
            raise Refused(f"operand kind in {insn.mnemonic} at {insn.address:#010x}")

    def push(self, state, value):
        esp = z3.simplify(state.regs["esp"] - 4)
        state.regs["esp"] = esp
        if not self.store(state, esp, value):
            raise _PathEnded()

    def pop(self, state):
        value = self.load(state, state.regs["esp"], 4)
        if value is None:
            raise _PathEnded()
        state.regs["esp"] = z3.simplify(state.regs["esp"] + 4)
        return value

    # ----- flags -----
    def logic_flags(self, state, r):
        state.flags.update(CF=z3.BoolVal(False), OF=z3.BoolVal(False), ZF=r == 0, SF=_sign(r))

    def add_flags(self, state, a, b, carry, r):
        n = a.size()
        wide = z3.ZeroExt(1, a) + z3.ZeroExt(1, b) + z3.ZeroExt(n, carry)
        state.flags.update(CF=z3.Extract(n, n, wide) == 1, ZF=r == 0, SF=_sign(r),
                           OF=z3.And(_sign(a) == _sign(b), _sign(r) != _sign(a)))

    def sub_flags(self, state, a, b, borrow, r):
        n = a.size()
        state.flags.update(CF=z3.ULT(z3.ZeroExt(1, a), z3.ZeroExt(1, b) + z3.ZeroExt(n, borrow)),
                           ZF=r == 0, SF=_sign(r), OF=z3.And(_sign(a) != _sign(b), _sign(r) != _sign(a)))

    def undefined_flags(self, state, *names):
        for f in names:
            state.flags[f] = fresh_bool(f"undefined_{f}")

    def condition(self, state, insn, code):
        if code not in CONDITIONS:
            raise Refused(f"condition {code} of {insn.mnemonic} at {insn.address:#010x}")
        return z3.simplify(CONDITIONS[code](state.flags))

    # ----- running -----
    def run(self, state):
        work = [state]
        while work:
            s = work.pop()
            try:
                work.extend(self.step(s))
            except _PathEnded:
                pass
        return self.finished, self.violations

    def branch(self, state, cond, taken, fallthrough):
        """Both sides that the path condition allows."""
        cond = z3.simplify(cond)
        if z3.is_true(cond):
            state.eip = taken
            return [state]
        if z3.is_false(cond):
            state.eip = fallthrough
            return [state]
        yes, no = self.feasible(state, cond), self.feasible(state, z3.Not(cond))
        if yes and no:
            other = state.copy()
            state.pc.append(cond)
            state.eip = taken
            other.pc.append(z3.Not(cond))
            other.eip = fallthrough
            self.paths += 1
            return [state, other]
        state.eip = taken if yes else fallthrough
        return [state]

    def jump(self, state, target):
        """A jump to a computed address: one path per feasible target."""
        target = z3.simplify(target)
        t = concrete(target)
        if t is not None:
            state.eip = t
            return [state]
        out = []
        blocked = []
        while True:
            if not self.feasible(state, *blocked):
                break
            value = self.model(state, *blocked).eval(target, model_completion=True).as_long()
            if len(out) >= 64:
                raise Refused(f"more than 64 targets for the jump at {state.eip:#010x}")
            s = state.copy()
            s.pc.append(target == value)
            s.eip = value
            out.append(s)
            blocked.append(target != value)
        self.paths += len(out) - 1
        return out

    def step(self, state):
        state.steps += 1
        if state.steps > self.max_steps:
            raise Refused(f"more than {self.max_steps} instructions on one path, at {state.eip:#010x}")
        if state.eip in self.hooks:
            out = self.hooks[state.eip](self, state)
            return out or []
        if not self.image.contains(state.eip):
            self.violate("control", f"jumps to {state.eip:#010x}, outside the image and the host's code", state)
        insn = self.image.instruction(state.eip)
        state.last = state.eip
        handler = getattr(self, "op_" + insn.mnemonic.replace(" ", "_"), None)
        if handler is None:
            for prefix, family in (("j", self.op_jcc), ("set", self.op_setcc), ("cmov", self.op_cmovcc)):
                if insn.mnemonic.startswith(prefix) and insn.mnemonic[len(prefix):] in CONDITIONS:
                    handler = family
                    break
        # A lock or repeat prefix is understood only where it is part of the
        # instruction's encoding (tzcnt is written with the repeat byte).
        if handler is None or (insn.prefix[0] != 0 and insn.mnemonic != "tzcnt"):
            raise Refused(f"instruction '{insn.mnemonic} {insn.op_str}' at {insn.address:#010x} is not understood")
        nxt = insn.address + insn.size
        ops = insn.operands
        result = handler(state, insn, ops)
        if result is None:
            state.eip = nxt
            return [state]
        return result

    # ----- instructions -----
    def op_nop(self, s, i, ops):
        pass

    def op_mov(self, s, i, ops):
        self.write(s, i, ops[0], self.read(s, i, ops[1], ops[0].size))

    def op_movzx(self, s, i, ops):
        v = self.read(s, i, ops[1])
        self.write(s, i, ops[0], z3.ZeroExt(8 * ops[0].size - v.size(), v))

    def op_movsx(self, s, i, ops):
        v = self.read(s, i, ops[1])
        self.write(s, i, ops[0], z3.SignExt(8 * ops[0].size - v.size(), v))

    def op_cwde(self, s, i, ops):
        self.set_reg(s, "eax", z3.SignExt(16, self.reg(s, "ax")))

    def op_cdq(self, s, i, ops):
        self.set_reg(s, "edx", z3.If(_sign(s.regs["eax"]), z3.BitVecVal(-1, 32), z3.BitVecVal(0, 32)))

    def op_lea(self, s, i, ops):
        self.write(s, i, ops[0], self.address(s, i, ops[1]))

    def op_xchg(self, s, i, ops):
        a, b = self.read(s, i, ops[0]), self.read(s, i, ops[1])
        self.write(s, i, ops[0], b)
        self.write(s, i, ops[1], a)

    def op_push(self, s, i, ops):
        self.push(s, self.read(s, i, ops[0], 4))

    def op_pop(self, s, i, ops):
        self.write(s, i, ops[0], self.pop(s))

    def _arith(self, s, i, ops, kind):
        a = self.read(s, i, ops[0])
        b = self.read(s, i, ops[1], ops[0].size)
        if kind in ("add", "adc"):
            c = z3.If(s.flags["CF"], z3.BitVecVal(1, 1), z3.BitVecVal(0, 1)) if kind == "adc" else z3.BitVecVal(0, 1)
            r = a + b + z3.ZeroExt(a.size() - 1, c)
            self.add_flags(s, a, b, c, r)
        else:
            c = z3.If(s.flags["CF"], z3.BitVecVal(1, 1), z3.BitVecVal(0, 1)) if kind == "sbb" else z3.BitVecVal(0, 1)
            r = a - b - z3.ZeroExt(a.size() - 1, c)
            self.sub_flags(s, a, b, c, r)
        if kind != "cmp":
            self.write(s, i, ops[0], z3.simplify(r))

    def op_add(self, s, i, ops): self._arith(s, i, ops, "add")
    def op_adc(self, s, i, ops): self._arith(s, i, ops, "adc")
    def op_sub(self, s, i, ops): self._arith(s, i, ops, "sub")
    def op_sbb(self, s, i, ops): self._arith(s, i, ops, "sbb")
    def op_cmp(self, s, i, ops): self._arith(s, i, ops, "cmp")

    def _logic(self, s, i, ops, f, store=True):
        r = f(self.read(s, i, ops[0]), self.read(s, i, ops[1], ops[0].size))
        self.logic_flags(s, r)
        if store:
            self.write(s, i, ops[0], z3.simplify(r))

    def op_and(self, s, i, ops): self._logic(s, i, ops, lambda a, b: a & b)
    def op_or(self, s, i, ops): self._logic(s, i, ops, lambda a, b: a | b)
    def op_xor(self, s, i, ops): self._logic(s, i, ops, lambda a, b: a ^ b)
    def op_test(self, s, i, ops): self._logic(s, i, ops, lambda a, b: a & b, store=False)

    def op_not(self, s, i, ops):
        self.write(s, i, ops[0], ~self.read(s, i, ops[0]))

    def op_neg(self, s, i, ops):
        a = self.read(s, i, ops[0])
        zero = z3.BitVecVal(0, a.size())
        r = -a
        self.sub_flags(s, zero, a, z3.BitVecVal(0, 1), r)
        self.write(s, i, ops[0], z3.simplify(r))

    def _incdec(self, s, i, ops, delta):
        a = self.read(s, i, ops[0])
        carry = s.flags.get("CF")
        one = z3.BitVecVal(1, a.size())
        if delta > 0:
            r = a + one
            self.add_flags(s, a, one, z3.BitVecVal(0, 1), r)
        else:
            r = a - one
            self.sub_flags(s, a, one, z3.BitVecVal(0, 1), r)
        s.flags["CF"] = carry
        self.write(s, i, ops[0], z3.simplify(r))

    def op_inc(self, s, i, ops): self._incdec(s, i, ops, 1)
    def op_dec(self, s, i, ops): self._incdec(s, i, ops, -1)

    def op_imul(self, s, i, ops):
        if len(ops) == 1:
            raise Refused(f"one-operand imul at {i.address:#010x} is not understood")
        a = self.read(s, i, ops[1] if len(ops) == 3 else ops[0])
        b = self.read(s, i, ops[2] if len(ops) == 3 else ops[1], 4)
        full = z3.SignExt(32, a) * z3.SignExt(32, b)
        r = z3.Extract(31, 0, full)
        over = full != z3.SignExt(32, r)
        s.flags.update(CF=over, OF=over)
        self.undefined_flags(s, "ZF", "SF")
        self.write(s, i, ops[0], z3.simplify(r))

    def op_mul(self, s, i, ops):
        if ops[0].size != 4:
            raise Refused(f"mul of {ops[0].size} bytes at {i.address:#010x}")
        full = z3.ZeroExt(32, s.regs["eax"]) * z3.ZeroExt(32, self.read(s, i, ops[0]))
        self.set_reg(s, "eax", z3.Extract(31, 0, full))
        self.set_reg(s, "edx", z3.Extract(63, 32, full))
        over = s.regs["edx"] != 0
        s.flags.update(CF=over, OF=over)
        self.undefined_flags(s, "ZF", "SF")

    def op_div(self, s, i, ops):
        """Unsigned edx:eax / source. The quotient and remainder are new values
        tied to the operands by their definition (q·d + r = n, r < d), which
        fixes them exactly; a zero divisor or a quotient wider than 32 bits is
        the processor's divide error and breaks the path."""
        if ops[0].size != 4:
            raise Refused(f"div of {ops[0].size} bytes at {i.address:#010x}")
        d = self.read(s, i, ops[0])
        hi, lo = s.regs["edx"], s.regs["eax"]
        if self.feasible(s, z3.Not(z3.ULT(hi, d))):
            self.violate("fault", "divide error (zero divisor or quotient beyond 32 bits)", s, z3.Not(z3.ULT(hi, d)))
        q, r = fresh("quotient", 32), fresh("remainder", 32)
        n = z3.Concat(hi, lo)
        dq, cn = concrete(d), concrete(n)
        if dq is not None and cn is not None:
            q, r = z3.BitVecVal(cn // dq, 32), z3.BitVecVal(cn % dq, 32)
        else:
            s.pc.append(z3.ZeroExt(32, q) * z3.ZeroExt(32, d) + z3.ZeroExt(32, r) == n)
            s.pc.append(z3.ULT(r, d))
        self.set_reg(s, "eax", q)
        self.set_reg(s, "edx", r)
        self.undefined_flags(s, "CF", "OF", "ZF", "SF")

    def _shift(self, s, i, ops, kind):
        a = self.read(s, i, ops[0])
        n = a.size()
        count = self.read(s, i, ops[1], 1) if len(ops) > 1 else z3.BitVecVal(1, 8)
        c = z3.simplify(z3.ZeroExt(n - 8, count) & 31) if n >= 8 else None
        if kind == "shl":
            r = a << c
            out = z3.Extract(n - 1, n - 1, a << (c - 1)) == 1
        elif kind == "shr":
            r = z3.LShR(a, c)
            out = z3.Extract(0, 0, z3.LShR(a, c - 1)) == 1
        else:
            r = a >> c
            out = z3.Extract(0, 0, a >> (c - 1)) == 1
        zero = c == 0
        f = s.flags
        s.flags = dict(f, CF=z3.If(zero, f["CF"], out) if "CF" in f else out,
                       ZF=z3.If(zero, f["ZF"], r == 0) if "ZF" in f else r == 0,
                       SF=z3.If(zero, f["SF"], _sign(r)) if "SF" in f else _sign(r),
                       OF=fresh_bool("undefined_OF"))
        self.write(s, i, ops[0], z3.simplify(r))

    def op_shl(self, s, i, ops): self._shift(s, i, ops, "shl")
    def op_shr(self, s, i, ops): self._shift(s, i, ops, "shr")
    def op_sar(self, s, i, ops): self._shift(s, i, ops, "sar")

    def _double_shift(self, s, i, ops, left):
        dst = self.read(s, i, ops[0])
        src = self.read(s, i, ops[1])
        if dst.size() != 32:
            raise Refused(f"{i.mnemonic} of {dst.size()} bits at {i.address:#010x}")
        c = z3.ZeroExt(56, self.read(s, i, ops[2], 1)) & 31
        if left:
            r = z3.Extract(63, 32, z3.Concat(dst, src) << c)
        else:
            r = z3.Extract(31, 0, z3.LShR(z3.Concat(src, dst), c))
        self.undefined_flags(s, "CF", "OF", "ZF", "SF")
        self.write(s, i, ops[0], z3.simplify(r))

    def op_shld(self, s, i, ops): self._double_shift(s, i, ops, True)
    def op_shrd(self, s, i, ops): self._double_shift(s, i, ops, False)

    def op_bswap(self, s, i, ops):
        a = self.read(s, i, ops[0])
        self.write(s, i, ops[0], z3.Concat(*[z3.Extract(8 * k + 7, 8 * k, a) for k in range(4)]))

    def op_bsr(self, s, i, ops):
        """One path per feasible position of the highest set bit, with the
        position concrete, and one for a zero source (destination undefined):
        code that shifts by the position then shifts by a constant."""
        a = self.read(s, i, ops[1])
        self.undefined_flags(s, "CF", "OF", "SF")
        s.flags["ZF"] = a == 0
        out = []
        for k in [None] + list(range(a.size())):
            cond = a == 0 if k is None else z3.LShR(a, k) == 1
            if not self.feasible(s, cond):
                continue
            t = s.copy()
            t.pc.append(cond)
            t.splits.append((i.address, k))
            self.write(t, i, ops[0], fresh("undefined_bsr", a.size()) if k is None else z3.BitVecVal(k, a.size()))
            t.eip = i.address + i.size
            out.append(t)
        self.paths += len(out) - 1
        return out

    def op_tzcnt(self, s, i, ops):
        # The same bytes are `rep bsf` on processors without tzcnt: the two
        # agree on a non-zero source only, so a zero source gives an undefined
        # result and every flag is left undefined.
        a = self.read(s, i, ops[1])
        r = fresh("undefined_tzcnt", 32)
        for k in reversed(range(32)):
            r = z3.If(z3.Extract(k, k, a) == 1, z3.BitVecVal(k, 32), r)
        self.undefined_flags(s, "CF", "OF", "SF", "ZF")
        self.write(s, i, ops[0], z3.simplify(r))

    def op_jcc(self, s, i, ops):
        return self.branch(s, self.condition(s, i, i.mnemonic[1:]), ops[0].imm, i.address + i.size)

    def op_setcc(self, s, i, ops):
        c = self.condition(s, i, i.mnemonic[3:])
        self.write(s, i, ops[0], z3.If(c, z3.BitVecVal(1, 8), z3.BitVecVal(0, 8)))

    def op_cmovcc(self, s, i, ops):
        c = self.condition(s, i, i.mnemonic[4:])
        old = self.read(s, i, ops[0])
        self.write(s, i, ops[0], z3.simplify(z3.If(c, self.read(s, i, ops[1]), old)))

    def op_jmp(self, s, i, ops):
        if ops[0].type == X.X86_OP_IMM:
            s.eip = ops[0].imm
            return [s]
        return self.jump(s, self.read(s, i, ops[0], 4))

    def op_call(self, s, i, ops):
        target = ops[0].imm if ops[0].type == X.X86_OP_IMM else self.read(s, i, ops[0], 4)
        self.push(s, z3.BitVecVal(i.address + i.size, 32))
        if isinstance(target, int):
            s.eip = target
            return [s]
        return self.jump(s, target)

    def op_ret(self, s, i, ops):
        target = self.pop(s)
        if ops:
            s.regs["esp"] = z3.simplify(s.regs["esp"] + ops[0].imm)
        t = concrete(target)
        if t is None:
            self.violate("control", "returns to an address that the caller did not give", s)
        s.eip = t
        return [s]

    def op_ud2(self, s, i, ops):
        self.violate("trap", "stops in a trap (ud2)", s)


class _PathEnded(Exception):
    pass
