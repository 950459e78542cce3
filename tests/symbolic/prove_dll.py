#!/usr/bin/python3
"""Proves the plug-in DLL's commands on its own machine code, for every input.

For each command the DLL's i386 code is executed symbolically from the
`FourDPack` export until it returns to the caller: operand bytes, the shift
count, the registers at entry and the caller's stack are symbolic, addresses
are concrete. On every path the checker asks z3 whether anything can go wrong:

- the result (8 bytes at the storage the result slot names, or the 32-bit slot
  itself) differs from the command's definition, written below in z3 terms;
- esp is not the entry's plus 20, or the return does not go to the caller's
  return address;
- ebx, esi, edi or ebp differ from their values at entry;
- a write lands outside the result storage or slot and the stack below the
  entry's esp; a read outside the image, the stack, the parameter entries the
  command uses, its operands and its result slot.

A command is proven when every path was explored and every question came back
unsatisfiable. Otherwise the line says why, with a counterexample that names
the inputs.

    prove_dll.py DLL [--group fast|division|text|all] [--only NAME,...]
"""
import argparse
import sys
import time

import z3

import x86_symbolic as xs

# ----- the host protocol, as a host states it -----
INIT_SELECTOR = -200
INIT_SELECTOR_ALT = -1
INIT_SERVICE_OFFSET = 12
INIT_REPLY_OFFSET = 16
INIT_REPLY = 0x660
TEXT_SERVICE = -424
REQUEST_ERROR, REQUEST_FORM, REQUEST_CHARSET, REQUEST_SOURCE, REQUEST_DESTINATION = 270, 272, 276, 280, 284
FORM_HOST_TO_TERMINATED, CHARSET_1_TO_0 = 2, 2
ARGUMENT_BYTES = 16  # the entry removes its four 32-bit arguments

# ----- where the host's storage lies during a proof (all outside the image) -----
ENTRY_ESP = 0x007FFF00
STACK_LOW = ENTRY_ESP - 0x10000
RETURN_ADDRESS = 0x0A000000
SERVICE_CALLBACK = 0x0B000000
PARAMETERS = 0x00100000
OPERANDS = [0x00200000, 0x00210000, 0x00220000]
DATA = 0x00400000
RESULT_SLOT = 0x00300000
RESULT_STORAGE = 0x00310000
INIT_BLOCK = 0x00500000


def u64(name):
    return z3.BitVec(name, 64)


def sdiv_magnitudes(a, b):
    """Quotient and remainder of the definition: magnitudes divided unsigned,
    the quotient negated when exactly one operand is negative, the remainder
    taking a's sign; b = 0 gives quotient 0 and remainder a."""
    neg_a, neg_b = a < 0, b < 0
    ma, mb = z3.If(neg_a, -a, a), z3.If(neg_b, -b, b)
    q, r = z3.UDiv(ma, mb), z3.URem(ma, mb)
    quotient = z3.If(b == 0, z3.BitVecVal(0, 64), z3.If(neg_a != neg_b, -q, q))
    remainder = z3.If(b == 0, a, z3.If(neg_a, -r, r))
    return quotient, remainder


def shift_count(count16):
    """The low 8 bits of the 16-bit count, unsigned, widened to 64 bits."""
    return z3.ZeroExt(56, z3.Extract(7, 0, count16))


def shift_left(a, n):
    return z3.If(z3.UGE(n, 64), z3.BitVecVal(0, 64), a << n)


def shift_right(a, n):
    return a >> z3.If(z3.UGE(n, 64), z3.BitVecVal(63, 64), n)


def byte_swap(a):
    return z3.Concat(*[z3.Extract(8 * k + 7, 8 * k, a) for k in range(8)])


def product_in_words(a, b):
    """a·b modulo 2^64 in 32-bit words: the low words' 64-bit product, whose
    high word takes the two cross products (the high words' product only
    reaches bit 64 and up)."""
    alo, ahi, blo, bhi = z3.Extract(31, 0, a), z3.Extract(63, 32, a), z3.Extract(31, 0, b), z3.Extract(63, 32, b)
    low = z3.ZeroExt(32, alo) * z3.ZeroExt(32, blo)
    return z3.Concat(z3.Extract(63, 32, low) + ahi * blo + alo * bhi, z3.Extract(31, 0, low))


def product_in_words_holds():
    """Proves, over the integers, that product_in_words(a, b) is a·b modulo
    2^64 for every a and b. A bit-level solver cannot compare two multipliers
    of different shape in reasonable time; the integers show the identity at
    once, and the bit-level proof of Multiply64 may then assume it.

    With a = x + W·y, b = u + W·v (W = 2^32, all four words in 0..W-1), the
    words' form is W·s + p where x·u = W·h + p, y·u = W·m1 + r1,
    x·v = W·m2 + r2 and h + r1 + r2 = W·k + s (each remainder in 0..W-1):
    a·b minus it is W²·(k + m1 + m2 + y·v), a multiple of 2^64."""
    W = 2 ** 32
    x, y, u, v, h, p, m1, r1, m2, r2, k, s_ = z3.Ints("x y u v h p m1 r1 m2 r2 k s")
    words = [z3.And(0 <= t, t < W) for t in (x, y, u, v, p, r1, r2, s_)]
    solver = z3.Solver()
    solver.add(*words, x * u == W * h + p, y * u == W * m1 + r1, x * v == W * m2 + r2, h + r1 + r2 == W * k + s_,
               (x + W * y) * (u + W * v) - (W * s_ + p) != W * W * (k + m1 + m2 + y * v))
    return solver.check() == z3.unsat


def int16_in_slot(v16):
    return z3.SignExt(16, v16)


# name: (selector, parameter kinds, result kind, definition over the inputs)
# Kinds: "slot" (8 bytes read in place), "int16", "int32", "text".
# Results: "slot" (8 bytes at the storage the slot names) or "int32" (the slot).
COMMANDS = {
    "Add64": (1, ("slot", "slot"), "slot", lambda a, b: a + b),
    "Subtract64": (2, ("slot", "slot"), "slot", lambda a, b: a - b),
    "Multiply64": (3, ("slot", "slot"), "slot", lambda a, b: a * b),
    "Divide64": (4, ("slot", "slot"), "slot", lambda a, b: sdiv_magnitudes(a, b)[0]),
    "Modulo64": (5, ("slot", "slot"), "slot", lambda a, b: sdiv_magnitudes(a, b)[1]),
    "And64": (6, ("slot", "slot"), "slot", lambda a, b: a & b),
    "Or64": (7, ("slot", "slot"), "slot", lambda a, b: a | b),
    "Xor64": (8, ("slot", "slot"), "slot", lambda a, b: a ^ b),
    "Not64": (9, ("slot",), "slot", lambda a: ~a),
    "ShiftRight64": (10, ("slot", "int16"), "slot", lambda a, count: shift_right(a, shift_count(count))),
    "ShiftLeft64": (11, ("slot", "int16"), "slot", lambda a, count: shift_left(a, shift_count(count))),
    "High32": (12, ("slot",), "int32", lambda a: z3.Extract(63, 32, a)),
    "Low32": (13, ("slot",), "int32", lambda a: z3.Extract(31, 0, a)),
    "Compare64": (14, ("slot", "slot"), "int32",
                  lambda a, b: int16_in_slot(z3.If(a > b, z3.BitVecVal(1, 16),
                                                   z3.If(a < b, z3.BitVecVal(-1, 16), z3.BitVecVal(0, 16))))),
    "Max64": (18, (), "slot", lambda: z3.BitVecVal(0x7FFFFFFFFFFFFFFF, 64)),
    "Min64": (19, (), "slot", lambda: z3.BitVecVal(0x8000000000000000, 64)),
    "ByteSwap64": (20, ("slot",), "slot", byte_swap),
}
PARAMETER_NAMES = {"slot": ("a", "b"), "int16": ("count",), "int32": ("low", "high")}
FAST = ["Add64", "Subtract64", "Multiply64", "And64", "Or64", "Xor64", "Not64", "ShiftRight64", "ShiftLeft64",
        "High32", "Low32", "Compare64", "Max64", "Min64", "ByteSwap64"]
# Selectors that must do nothing, as a range the selector ranges over symbolically.
IGNORED = {
    "Ignored(<-200|>20)": lambda s: z3.Or(s < -200, s > 20),
    "Ignored(-199..-2|0)": lambda s: z3.Or(z3.And(s >= -199, s <= -2), s == 0),
}


class Proof:
    """One command's run: its inputs, the storage it may touch, its checks."""

    def __init__(self, image, name, selector, parameters, result, definition, selector_range=None):
        self.image, self.name = image, name
        self.result_kind = result
        self.definition = definition
        self.inputs = {}  # name -> z3 value, for counterexamples
        self.failures = []  # (what, condition)
        self.paths_done = 0

        state = xs.State(image.exports["FourDPack"])
        for r in xs.REGISTERS:
            state.regs[r] = z3.BitVec(f"entry_{r}", 32)
        state.regs["esp"] = z3.BitVecVal(ENTRY_ESP, 32)
        for f in ("CF", "ZF", "SF", "OF"):
            state.flags[f] = z3.Bool(f"entry_{f}")
        self.entry = dict(state.regs)
        mem = lambda address, value: self._put(state, address, value)

        if selector_range is None:
            sel = z3.BitVecVal(selector, 32)
        else:
            sel = z3.BitVec("selector", 32)
            state.pc.append(selector_range(sel))
            self.inputs["selector"] = sel
        mem(ENTRY_ESP, z3.BitVecVal(RETURN_ADDRESS, 32))
        mem(ENTRY_ESP + 4, sel)
        mem(ENTRY_ESP + 8, z3.BitVecVal(PARAMETERS, 32))
        mem(ENTRY_ESP + 12, z3.BitVecVal(DATA, 32))
        mem(ENTRY_ESP + 16, z3.BitVecVal(RESULT_SLOT, 32))

        # The readable and writable byte ranges, as (low, high) pairs.
        self.read_ok = [(STACK_LOW, ENTRY_ESP + 4 + ARGUMENT_BYTES)]
        self.write_ok = [(STACK_LOW, ENTRY_ESP)]
        counts = {}
        self.arguments = []
        for k, kind in enumerate(parameters):
            entry = PARAMETERS + 4 * k
            mem(entry, z3.BitVecVal(OPERANDS[k], 32))
            self.read_ok.append((entry, entry + 4))
            if kind == "text":
                continue  # host text: converted by the host's service, never read in place
            names = PARAMETER_NAMES[kind]
            label = names[counts.get(kind, 0)]
            counts[kind] = counts.get(kind, 0) + 1
            width = {"slot": 64, "int16": 16, "int32": 32}[kind]
            value = z3.BitVec(label, width)
            self.inputs[label] = value
            self.arguments.append(value)
            mem(OPERANDS[k], value)
            self.read_ok.append((OPERANDS[k], OPERANDS[k] + width // 8))
        if result == "slot":
            mem(RESULT_SLOT, z3.BitVecVal(RESULT_STORAGE, 32))
            self.read_ok.append((RESULT_SLOT, RESULT_SLOT + 4))
            self.write_ok.append((RESULT_STORAGE, RESULT_STORAGE + 8))
        elif result == "int32":
            self.read_ok.append((RESULT_SLOT, RESULT_SLOT + 4))
            self.write_ok.append((RESULT_SLOT, RESULT_SLOT + 4))
        self.state = state

    @staticmethod
    def _put(state, address, value):
        for i in range(value.size() // 8):
            state.mem[address + i] = z3.simplify(z3.Extract(8 * i + 7, 8 * i, value))

    def readable(self, state, address, size):
        if self.image.contains(address, size):
            return True
        return any(lo <= address and address + size <= hi for lo, hi in self.read_ok)

    def writable(self, state, address, size):
        return any(lo <= address and address + size <= hi for lo, hi in self.write_ok)

    def hooks(self):
        return {RETURN_ADDRESS: self.returned}

    def expected(self):
        return self.definition(*self.arguments) if self.definition else None

    def returned(self, machine, state):
        """The path is back at the caller: every check, each a question to z3."""
        self.paths_done += 1
        checks = [("esp is not the entry's plus 20", state.regs["esp"] != ENTRY_ESP + 4 + ARGUMENT_BYTES)]
        for r in ("ebx", "esi", "edi", "ebp"):
            checks.append((f"{r} is not kept", state.regs[r] != self.entry[r]))
        if self.result_kind == "slot":
            got = machine.load_concrete(state, RESULT_STORAGE, 8)
        elif self.result_kind == "int32":
            got = machine.load_concrete(state, RESULT_SLOT, 4)
        else:
            got = None
        want = self.expected()
        if want is not None:
            checks.append(("the result differs from the definition", got != want))
        for what, bad in checks:
            s = z3.Solver()
            s.add(*state.pc, bad)
            r = s.check()
            if r != z3.unsat:
                self.failures.append((what if r == z3.sat else f"{what}: the solver gave up", s.model() if r == z3.sat else None,
                                      got, want))
        return None

    def counterexample(self, model, got=None, want=None):
        parts = []
        for label, value in self.inputs.items():
            v = model.eval(value, model_completion=True).as_long()
            bits = value.size()
            signed = v - (1 << bits) if v >> (bits - 1) else v
            parts.append(f"{label}={signed} ({v:#0{bits // 4 + 2}x})" if bits > 16 else f"{label}={signed}")
        text = " ".join(parts)
        if got is not None and want is not None:
            g = model.eval(got, model_completion=True).as_long()
            w = model.eval(want, model_completion=True).as_long()
            text += f": got {g:#x}, expected {w:#x}"
        return text


def prove(image, name, max_steps=20000):
    """Runs one command; returns (paths, verdict, detail lines)."""
    if name in IGNORED:
        proof = Proof(image, name, None, (), None, None, selector_range=IGNORED[name])
    else:
        selector, parameters, result, definition = COMMANDS[name]
        proof = Proof(image, name, selector, parameters, result, definition)
        if name == "Multiply64":
            if not product_in_words_holds():
                return 0, "FAILED", ["the product's word identity did not prove"]
            # The identity holds for all a and b, so the product may be asked in its words' form.
            proof.definition = product_in_words
    machine = xs.Machine(image, proof.readable, proof.writable, proof.hooks(), max_steps=max_steps)
    try:
        finished, violations = machine.run(proof.state)
    except xs.Refused as e:
        return proof.paths_done, "REFUSED", [str(e)]
    details = []
    for v in violations:
        model = machine.model(v.state, *([v.extra] if v.extra is not None else []))
        details.append(f"{v.message} (instruction at {v.state.last:#010x}); inputs {proof.counterexample(model)}")
    for what, model, got, want in proof.failures:
        details.append(f"{what}; inputs {proof.counterexample(model, got, want) if model else '(no model)'}")
    paths = proof.paths_done + len(violations)
    return paths, ("FAILED" if details else "proven"), details


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("dll")
    parser.add_argument("--group", choices=("fast", "division", "all"), default="fast")
    parser.add_argument("--only", help="comma-separated command names")
    args = parser.parse_args()
    image = xs.Image(args.dll)
    groups = {"fast": FAST + list(IGNORED), "division": ["Divide64", "Modulo64"]}
    groups["all"] = groups["fast"] + groups["division"]
    names = args.only.split(",") if args.only else groups[args.group]
    ok = True
    print(f"{'command':<22} {'paths':>5}  {'verdict':<8} {'seconds':>7}")
    for name in names:
        start = time.monotonic()
        paths, verdict, details = prove(image, name)
        print(f"{name:<22} {paths:>5}  {verdict:<8} {time.monotonic() - start:>7.2f}", flush=True)
        for d in details:
            print(f"    {name}: {d}")
        ok = ok and verdict == "proven"
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
