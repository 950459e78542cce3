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

    prove_dll.py DLL [--group fast|division|text|all] [--only NAME,...] [--jobs N] [--rlimit UNITS]
"""
import argparse
import multiprocessing
import queue
import sys
import time

import z3

import division
import x86_symbolic as xs

# z3's resource units (`rlimit`, deterministic) that one solver question may
# use before it is left undecided: calibrated so that every question that
# decides today does so with room to spare.
RLIMIT = 100_000_000

# ----- the host protocol, as a host states it -----
INIT_SELECTOR = -200
INIT_SERVICE_OFFSET = 12
INIT_REPLY_OFFSET = 16
INIT_REPLY = 0x660
TEXT_SERVICE = -424
REQUEST_ERROR, REQUEST_FORM, REQUEST_CHARSET, REQUEST_SOURCE, REQUEST_DESTINATION = 270, 272, 276, 280, 284
FORM_HOST_TO_TERMINATED, CHARSET_1_TO_0 = 2, 2
ARGUMENT_BYTES = 16  # the entry removes its four 32-bit arguments

# ----- where the host's storage lies during a proof (all outside the image) -----
ENTRY_ESP = 0x007FFF00
STACK_BYTES = 0x10000  # the stack below the entry's esp that a command may use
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


def sdiv_magnitudes(a, b, unsigned=(z3.UDiv, z3.URem)):
    """Quotient and remainder of the definition: magnitudes divided unsigned,
    the quotient negated when exactly one operand is negative, the remainder
    taking a's sign; b = 0 gives quotient 0 and remainder a. `unsigned` gives
    the unsigned quotient and remainder: z3's, or the functions that stand
    for the proven division helpers."""
    neg_a, neg_b = a < 0, b < 0
    ma, mb = z3.If(neg_a, -a, a), z3.If(neg_b, -b, b)
    q, r = unsigned[0](ma, mb), unsigned[1](ma, mb)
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


WHITE_SPACE = (0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20)


def parse_decimal(chars):
    """The value of a NUL-terminated text (8-bit values, the last one NUL):
    white space skipped, one sign taken, then decimal digits, each
    value·10 + digit modulo 2^64, up to the first other character; a minus
    sign negates."""
    value, negative = z3.BitVecVal(0, 64), z3.BoolVal(False)
    phase = z3.BitVecVal(0, 2)  # 0: white space, 1: digits, 2: done
    for c in chars:
        white = z3.Or([c == w for w in WHITE_SPACE])
        sign = z3.Or(c == ord("+"), c == ord("-"))
        digit = z3.And(z3.UGE(c, ord("0")), z3.ULE(c, ord("9")))
        start, digits = phase == 0, phase == 1
        value = z3.If(z3.And(z3.Or(start, digits), digit), value * 10 + z3.ZeroExt(56, c - ord("0")), value)
        negative = z3.If(z3.And(start, c == ord("-")), z3.BoolVal(True), negative)
        phase = z3.If(start, z3.If(white, z3.BitVecVal(0, 2), z3.If(z3.Or(sign, digit), z3.BitVecVal(1, 2), z3.BitVecVal(2, 2))),
                      z3.If(z3.And(digits, digit), z3.BitVecVal(1, 2), z3.BitVecVal(2, 2)))
    return z3.If(negative, -value, value)


def from_text(chars, low, high):
    """Non-empty text is parsed; empty text joins the halves, low word first."""
    return z3.If(chars[0] == 0, z3.Concat(high, low), parse_decimal(chars))


def operate(chars, a, b, unsigned=(z3.UDiv, z3.URem)):
    """The operator text's first character names the operation; any other gives 0.
    Shifts count by the low 8 bits of b."""
    n = z3.ZeroExt(56, z3.Extract(7, 0, b))
    quotient, remainder = sdiv_magnitudes(a, b, unsigned)
    table = {"%": remainder, "&": a & b, "*": product_in_words(a, b), "+": a + b, "-": a - b, "/": quotient,
             "<": shift_left(a, n), ">": shift_right(a, n), "^": a ^ b, "|": a | b, "~": ~a}
    result = z3.BitVecVal(0, 64)
    for ch, value in table.items():
        result = z3.If(chars[0] == ord(ch), value, result)
    return result


# name: (selector, parameter kinds, result kind, definition over the inputs)
# Kinds: "real" (a Real's 8 bytes read in place), "int16", "int32", "text".
# Results: "real" (8 bytes at the storage the result slot names) or "int32" (the result slot itself).
COMMANDS = {
    "Add64": (1, ("real", "real"), "real", lambda a, b: a + b),
    "Subtract64": (2, ("real", "real"), "real", lambda a, b: a - b),
    "Multiply64": (3, ("real", "real"), "real", lambda a, b: a * b),
    "Divide64": (4, ("real", "real"), "real", lambda a, b, **k: sdiv_magnitudes(a, b, **k)[0]),
    "Modulo64": (5, ("real", "real"), "real", lambda a, b, **k: sdiv_magnitudes(a, b, **k)[1]),
    "And64": (6, ("real", "real"), "real", lambda a, b: a & b),
    "Or64": (7, ("real", "real"), "real", lambda a, b: a | b),
    "Xor64": (8, ("real", "real"), "real", lambda a, b: a ^ b),
    "Not64": (9, ("real",), "real", lambda a: ~a),
    "ShiftRight64": (10, ("real", "int16"), "real", lambda a, count: shift_right(a, shift_count(count))),
    "ShiftLeft64": (11, ("real", "int16"), "real", lambda a, count: shift_left(a, shift_count(count))),
    "High32": (12, ("real",), "int32", lambda a: z3.Extract(63, 32, a)),
    "Low32": (13, ("real",), "int32", lambda a: z3.Extract(31, 0, a)),
    "Compare64": (14, ("real", "real"), "int32",
                  lambda a, b: int16_in_slot(z3.If(a > b, z3.BitVecVal(1, 16),
                                                   z3.If(a < b, z3.BitVecVal(-1, 16), z3.BitVecVal(0, 16))))),
    "FromText64": (15, ("text", "int32", "int32"), "real", from_text),
    "Operate64": (17, ("text", "real", "real"), "real", operate),
    "Max64": (18, (), "real", lambda: z3.BitVecVal(0x7FFFFFFFFFFFFFFF, 64)),
    "Min64": (19, (), "real", lambda: z3.BitVecVal(0x8000000000000000, 64)),
    "ByteSwap64": (20, ("real",), "real", byte_swap),
}
PARAMETER_NAMES = {"real": ("a", "b"), "int16": ("count",), "int32": ("low", "high")}
FAST = ["Add64", "Subtract64", "Multiply64", "And64", "Or64", "Xor64", "Not64", "ShiftRight64", "ShiftLeft64",
        "High32", "Low32", "Compare64", "Max64", "Min64", "ByteSwap64"]
# Selectors that must do nothing, as a range the selector ranges over symbolically.
IGNORED = {
    "Ignored(<-200|>20)": lambda s: z3.Or(s < -200, s > 20),
    "Ignored(-199..-2|0)": lambda s: z3.Or(z3.And(s >= -199, s <= -2), s == 0),
}


class Proof:
    """One command's run: its inputs, the storage it may touch, its checks."""

    def __init__(self, image, name, selector, parameters, result, definition, selector_range=None,
                 text_length=0, library=None, entry_esp=ENTRY_ESP):
        self.image, self.name = image, name
        self.entry_esp = entry_esp
        self.text = None
        self.result_kind = result
        self.definition = definition
        self.inputs = {}  # name -> z3 value, for counterexamples
        self.failures = []  # (what, model, result, definition)
        self.undecided = []  # checks the solver gave up on
        self.rlimit = None
        self.paths_done = 0
        self.contracts = {}  # helper address -> Contract
        self.refuted = set()  # what the paths that called a refuted helper showed

        state = self.entry_state(image.exports["FourDPack"], entry_esp)
        mem = lambda address, value: self._put(state, address, value)

        if selector_range is None:
            sel = z3.BitVecVal(selector, 32)
        else:
            sel = z3.BitVec("selector", 32)
            state.pc.append(selector_range(sel))
            self.inputs["selector"] = sel
        mem(entry_esp, z3.BitVecVal(RETURN_ADDRESS, 32))
        mem(entry_esp + 4, sel)
        mem(entry_esp + 8, z3.BitVecVal(PARAMETERS, 32))
        mem(entry_esp + 12, z3.BitVecVal(DATA, 32))
        mem(entry_esp + 16, z3.BitVecVal(RESULT_SLOT, 32))

        # The readable and writable byte ranges, as (low, high) pairs.
        self.read_ok = [(entry_esp - STACK_BYTES, entry_esp + 4 + ARGUMENT_BYTES)]
        self.write_ok = [(entry_esp - STACK_BYTES, entry_esp)]
        counts = {}
        self.arguments = []
        for k, kind in enumerate(parameters):
            entry = PARAMETERS + 4 * k
            mem(entry, z3.BitVecVal(OPERANDS[k], 32))
            self.read_ok.append((entry, entry + 4))
            if kind == "text":
                # Host text is converted by the host's service, never read in
                # place: the service writes these characters and their NUL.
                self.text = [z3.BitVec(f"text{i}", 8) for i in range(text_length)] + [z3.BitVecVal(0, 8)]
                self.inputs["text"] = self.text
                self.arguments.append(self.text)
                continue
            names = PARAMETER_NAMES[kind]
            label = names[counts.get(kind, 0)]
            counts[kind] = counts.get(kind, 0) + 1
            width = {"real": 64, "int16": 16, "int32": 32}[kind]
            value = z3.BitVec(label, width)
            self.inputs[label] = value
            self.arguments.append(value)
            mem(OPERANDS[k], value)
            self.read_ok.append((OPERANDS[k], OPERANDS[k] + width // 8))
        if result == "real":
            mem(RESULT_SLOT, z3.BitVecVal(RESULT_STORAGE, 32))
            self.read_ok.append((RESULT_SLOT, RESULT_SLOT + 4))
            self.write_ok.append((RESULT_STORAGE, RESULT_STORAGE + 8))
        elif result == "int32":
            self.read_ok.append((RESULT_SLOT, RESULT_SLOT + 4))
            self.write_ok.append((RESULT_SLOT, RESULT_SLOT + 4))
        if library is not None:
            # The library's own variables as initialisation left them: they
            # may be written (the last host error), like the stack.
            state.mem.update(library)
            self.write_ok += [(lo, hi) for lo, hi, section in image.sections if section in (".data", ".bss")]
        self.state = state

    def entry_state(self, eip, esp):
        """A call's first state: every register and flag unknown but esp;
        the registers' values kept in self.entry."""
        state = xs.State(eip)
        for r in xs.REGISTERS:
            state.regs[r] = z3.BitVec(f"entry_{r}", 32)
        state.regs["esp"] = z3.BitVecVal(esp, 32)
        for f in ("CF", "ZF", "SF", "OF"):
            state.flags[f] = z3.Bool(f"entry_{f}")
        self.entry = dict(state.regs)
        return state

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
        hooks = {RETURN_ADDRESS: self.returned, SERVICE_CALLBACK: self.service}
        for address, contract in self.contracts.items():
            hooks[address] = lambda machine, state, c=contract: self.called(machine, state, c)
        return hooks

    def called(self, machine, state, contract):
        """A call of a proven division helper, replaced by what was proven of
        it: at the stack depth it was proven at, with a divisor that is not
        0, it returns U(n, d) in edx:eax (U the helper's function), keeps
        ebx, esi, edi and ebp, leaves ecx, the flags and its stack frame
        unknown, and returns to its caller."""
        esp = xs.concrete(state.regs["esp"])
        if contract.verdict == "FAILED":
            self.refuted.add(f"calls the {contract.kind} helper, which fails (above)")
            return None
        if contract.verdict != "proven":
            self.undecided.append(f"calls the {contract.kind} helper, which is not proven")
            return None
        if esp != contract.esp:
            self.undecided.append(f"calls the {contract.kind} helper at stack depth {esp:#x}, "
                                  f"not where it was proven ({contract.esp:#x})")
            return None
        n, d = (machine.load(state, z3.BitVecVal(esp + k, 32), 8) for k in (4, 12))
        if n is None or d is None:
            return None
        if machine.feasible(state, d == 0):
            machine.violate("fault", f"calls the {contract.kind} helper with a zero divisor", state, d == 0)
        low = esp - contract.frame
        if not (self.writable(state, low, contract.frame) and self.readable(state, low, contract.frame + HELPER_ARGUMENTS)):
            machine.violate("write", f"calls the {contract.kind} helper where its frame is not the caller's stack", state)
        for a in range(low, esp):
            state.mem[a] = xs.fresh("helper_frame", 8)
            state.written.add(a)
        value = contract.function(n, d)
        state.regs["eax"], state.regs["edx"] = z3.Extract(31, 0, value), z3.Extract(63, 32, value)
        state.regs["ecx"] = xs.fresh("helper_ecx", 32)
        machine.undefined_flags(state, "CF", "ZF", "SF", "OF")
        back = xs.concrete(machine.pop(state))
        if back is None:
            machine.violate("control", "calls a helper with a return address it cannot know", state)
        state.eip = back
        return [state]

    def service(self, machine, state):
        """The host's service callback, called with the C convention: one
        text-conversion request for the text parameter, whose characters it
        writes up to and including the NUL into the destination."""
        esp = state.regs["esp"]
        back, selector, request = (machine.load(state, esp + k, 4) for k in (0, 4, 8))
        request = xs.concrete(request)
        expect = [(selector, TEXT_SERVICE, "service selector")]
        if request is not None:
            field = lambda offset, size: machine.load_concrete(state, request + offset, size)
            expect += [(field(REQUEST_FORM, 4), FORM_HOST_TO_TERMINATED, "form code"),
                       (field(REQUEST_CHARSET, 4), CHARSET_1_TO_0, "character-set code"),
                       (field(REQUEST_SOURCE, 4), OPERANDS[0], "source")]
        if request is None or self.text is None or state.host.get("requests"):
            machine.violate("service", "makes a host request it should not make", state)
        for value, want, what in expect:
            if machine.feasible(state, value != want):
                machine.violate("service", f"requests text conversion with a wrong {what}", state, value != want)
        destination = xs.concrete(machine.load_concrete(state, request + REQUEST_DESTINATION, 4))
        if destination is None:
            raise xs.Refused("a text destination at a symbolic address")
        ended = z3.BoolVal(False)
        for i, c in enumerate(self.text):
            old = machine.load_concrete(state, destination + i, 1)
            if not machine.store(state, z3.BitVecVal(destination + i, 32), z3.simplify(z3.If(ended, old, c))):
                return None
            ended = z3.Or(ended, c == 0)
        machine.store(state, z3.BitVecVal(request + REQUEST_ERROR, 32), z3.BitVecVal(0, 16))
        state.host["requests"] = 1
        for r in ("eax", "ecx", "edx"):
            state.regs[r] = xs.fresh(f"service_{r}", 32)
        machine.undefined_flags(state, "CF", "ZF", "SF", "OF")
        state.regs["esp"] = z3.simplify(esp + 4)
        state.eip = xs.concrete(back)
        return [state]

    def expected(self):
        return self.definition(*self.arguments) if self.definition else None

    def returned(self, machine, state):
        """The path is back at the caller: every check, each a question to z3."""
        self.paths_done += 1
        checks = convention(state, self.entry, self.entry_esp + 4 + ARGUMENT_BYTES)
        if self.result_kind == "real":
            got = machine.load_concrete(state, RESULT_STORAGE, 8)
        elif self.result_kind == "int32":
            got = machine.load_concrete(state, RESULT_SLOT, 4)
        else:
            got = None
        want = self.expected()
        if want is not None:
            checks.append(("the result differs from the definition", got != want))
        for what, bad in checks:
            r, s = xs.check(state.pc + [bad], self.rlimit)
            if r == z3.sat:
                self.failures.append((what, s.model(), got, want))
            elif r == z3.unknown:
                self.undecided.append(f"{what}? the solver gave up")
        return None

    def counterexample(self, model, got=None, want=None):
        parts = []
        for label, value in self.inputs.items():
            if label == "text":
                chars = bytes(model.eval(c, model_completion=True).as_long() for c in value)
                parts.append(f"text={chars[:chars.index(0)]!r}")
                continue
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


def initialised_library(image):
    """The library's variables after the host's initialisation call, which
    hands over SERVICE_CALLBACK: the image bytes that call wrote."""
    proof = Proof(image, "initialisation", INIT_SELECTOR, (), None, None)
    proof._put(proof.state, PARAMETERS + INIT_SERVICE_OFFSET, z3.BitVecVal(SERVICE_CALLBACK, 32))
    proof.read_ok.append((PARAMETERS, PARAMETERS + INIT_REPLY_OFFSET + 4))
    proof.write_ok.append((PARAMETERS + INIT_REPLY_OFFSET, PARAMETERS + INIT_REPLY_OFFSET + 4))
    proof.write_ok += [(lo, hi) for lo, hi, section in image.sections if section in (".data", ".bss")]
    ends = []
    machine = xs.Machine(image, proof.readable, proof.writable, {RETURN_ADDRESS: lambda m, s: ends.append(s)})
    _, violations = machine.run(proof.state)
    if violations or len(ends) != 1:
        raise xs.Refused("the initialisation call did not run to its end on one path")
    end = ends[0]
    if xs.concrete(machine.load_concrete(end, PARAMETERS + INIT_REPLY_OFFSET, 4)) != INIT_REPLY:
        raise xs.Refused("the initialisation call did not reply")
    return {a: end.mem[a] for a in end.written if image.contains(a)}


def build(image, name, text_length, entry_esp=ENTRY_ESP):
    """The proof of one command (or range of ignored selectors), ready to run."""
    if name in IGNORED:
        return Proof(image, name, None, (), None, None, selector_range=IGNORED[name], entry_esp=entry_esp)
    # Operate64's division and remainder run through the division helpers:
    # apart from its other operators, so that those can be proven on their own.
    division_operators = name == "Operate64(/|%)"
    if division_operators:
        name = "Operate64"
    selector, parameters, result, definition = COMMANDS[name]
    library = initialised_library(image) if "text" in parameters else None
    # Operate64's text names its operator by its first character alone.
    length = 2 if name == "Operate64" else text_length
    proof = Proof(image, name, selector, parameters, result, definition, text_length=length, library=library,
                  entry_esp=entry_esp)
    if name == "Operate64":
        is_division = z3.Or(proof.text[0] == ord("/"), proof.text[0] == ord("%"))
        proof.state.pc.append(is_division if division_operators else z3.Not(is_division))
    if name == "Multiply64":
        # The identity holds for all a and b, so the product may be asked in its words' form.
        proof.definition = product_in_words
    return proof


# ----- the division helpers -----

DIVISION_COMMANDS = ("Divide64", "Modulo64", "Operate64(/|%)")
HELPER_KINDS = {"Divide64": "quotient", "Modulo64": "remainder"}
HELPERS_CALLED = {"Divide64": ("quotient",), "Modulo64": ("remainder",), "Operate64(/|%)": ("quotient", "remainder")}
HELPER_ARGUMENTS = 20  # the return address, n and d, which the caller removes
HELPER_ESP = ENTRY_ESP - 0x20  # where a proven helper's callers are made to call it
# The divisor's highest set bit, in ranges proven apart: below 32 the helpers
# divide by one word, above it each bit is a normalisation shift of its own.
HELPER_PARTS = [(0, 34), (34, 36), (36, 38), (38, 40), (40, 46), (46, 52), (52, 58), (58, 64)]
BV64 = z3.BitVecSort(64)
# What a proven helper returns, as its callers' proofs and definitions see it.
HELPER_FUNCTIONS = {"quotient": z3.Function("quotient_helper", BV64, BV64, BV64),
                    "remainder": z3.Function("remainder_helper", BV64, BV64, BV64)}


class Contract:
    """What was proven of a helper at an address, for its callers: its
    verdict in this run and, when proven, the stack depth it was proven at
    and how far below it its frame reaches."""

    def __init__(self, kind, verdict, esp=None, frame=None):
        self.kind, self.verdict, self.esp, self.frame = kind, verdict, esp, frame
        self.function = HELPER_FUNCTIONS[kind]


def convention(state, entry, esp_after):
    """The checks of the calling convention at a return: esp, and the
    registers the callee keeps."""
    checks = [(f"esp is not the entry's plus {esp_after - xs.concrete(entry['esp'])}", state.regs["esp"] != esp_after)]
    for r in ("ebx", "esi", "edi", "ebp"):
        checks.append((f"{r} is not kept", state.regs[r] != entry[r]))
    return checks


class Recorder(xs.Machine):
    """Runs a command up to its calls of the given targets (any target in the
    image when None) and records where each call was made: the target and
    the esp the callee starts with."""

    def __init__(self, image, proof, targets):
        super().__init__(image, proof.readable, proof.writable, proof.hooks())
        self.targets, self.calls = targets, set()

    def op_call(self, s, i, ops):
        if ops[0].type == xs.X.X86_OP_IMM and self.image.contains(ops[0].imm) and \
                (self.targets is None or ops[0].imm in self.targets):
            self.calls.add((ops[0].imm, xs.concrete(s.regs["esp"]) - 4))
            return []
        return super().op_call(s, i, ops)


def calls_made(image, name, text_length, targets=None):
    proof = build(image, name, text_length)
    recorder = Recorder(image, proof, targets)
    recorder.run(proof.state)
    return recorder.calls


def division_helpers(image):
    """The helper each of Divide64 and Modulo64 calls, by the calls in their
    code: {address: kind}."""
    helpers = {}
    for name, kind in HELPER_KINDS.items():
        targets = {target for target, _ in calls_made(image, name, 0)}
        if len(targets) != 1:
            raise xs.Refused(f"{name} calls {len(targets)} routines, not one division helper")
        helpers[targets.pop()] = kind
    return helpers


class HelperProof(Proof):
    """A division helper on its own, as a function: from its address, with
    n and d (not 0) on the stack above the return address, at HELPER_ESP."""

    def __init__(self, image, address, kind, bits=(0, 64)):
        self.image, self.name, self.kind = image, f"{kind} helper", kind
        self.failures, self.undecided, self.paths_done, self.rlimit, self.refuted = [], [], 0, None, set()
        state = self.entry_state(address, HELPER_ESP)
        # Named as the operands of Divide64 or Modulo64 whose magnitudes they are.
        self.n, self.d = u64("a"), u64("b")
        self.inputs = {"a": self.n, "b": self.d}
        for offset, value in ((0, z3.BitVecVal(RETURN_ADDRESS, 32)), (4, self.n), (12, self.d)):
            self._put(state, HELPER_ESP + offset, value)
        # d != 0, its highest set bit in [bits): the parts that cover 0..63
        # are proven apart, at once.
        state.pc.append(z3.UGE(self.d, 2 ** bits[0]))
        if bits[1] < 64:
            state.pc.append(z3.ULT(self.d, 2 ** bits[1]))
        self.read_ok = [(HELPER_ESP - STACK_BYTES, HELPER_ESP + HELPER_ARGUMENTS)]
        self.write_ok = [(HELPER_ESP - STACK_BYTES, HELPER_ESP)]
        self.lowest = HELPER_ESP
        self.state = state

    def readable(self, state, address, size):
        # Not the library's variables, which its callers may have changed.
        if any(lo <= address < hi for lo, hi, section in self.image.sections if section in (".data", ".bss")):
            return False
        return super().readable(state, address, size)

    def hooks(self):
        return {RETURN_ADDRESS: self.returned}

    def frame(self):
        return HELPER_ESP - self.lowest

    def returned(self, machine, state):
        self.paths_done += 1
        self.lowest = min([self.lowest] + [a for a in state.mem if HELPER_ESP - STACK_BYTES <= a < HELPER_ESP])
        for what, bad in convention(state, self.entry, HELPER_ESP + 4):
            r, s = xs.check(state.pc + [bad], self.rlimit)
            if r == z3.sat:
                self.failures.append((what, s.model(), None, None))
            elif r == z3.unknown:
                self.undecided.append(f"{what}? the solver gave up")
        got = z3.Concat(state.regs["edx"], state.regs["eax"])
        quotients = sorted(_constants(state.pc, "quotient!"), key=str)
        # The normalising shift: 31 less the divisor's highest set bit.
        shift = next((31 - k for _, k in state.splits if k is not None), 0)
        want = z3.UDiv(self.n, self.d) if self.kind == "quotient" else z3.URem(self.n, self.d)
        if self.kind == "quotient":
            proven = self.unsat(state.pc + [z3.Not(division.quotient_holds(self.n, self.d, got))], quotients, shift)
        elif shift:
            proven = self.normalised_remainder_holds(state, got, quotients, shift)
        else:
            # The remainder is shown by a quotient: one that the path's own
            # `div` instructions computed, less one, two of them as the words
            # of a wide quotient, or 0 or 1. Each is tried on its own.
            witnesses = [z3.ZeroExt(32, q + k) for k in (0, -1) for q in quotients]
            witnesses += [z3.Concat(p, q) for p in quotients for q in quotients if not p.eq(q)]
            witnesses += [z3.BitVecVal(0, 64), z3.BitVecVal(1, 64)]
            proven = any(self.unsat(state.pc + [z3.Not(division.remainder_holds(self.n, self.d, got, [w]))],
                                    quotients, shift) for w in witnesses)
        if proven:
            return None
        # Not proven: a counterexample, if any, among the magnitudes that
        # signed operands can have, so that it names Divide64's or Modulo64's a and b.
        reachable = [z3.ULE(self.n, 2 ** 63), z3.ULE(self.d, 2 ** 63)]
        r, s = xs.check(state.pc + reachable + [got != want], self.rlimit)
        if r == z3.sat:
            self.failures.append((f"the {self.kind} differs from the definition", s.model(), got, want))
        else:
            self.undecided.append(f"the {self.kind}? the solver gave up")
        return None

    def unsat(self, exprs, quotients, shift):
        """Whether the path's facts cannot hold together, asked with the
        products abstracted and the identities' instances for them."""
        query = division.abstract(exprs)
        return xs.check(query + division.hints(query, quotients, self.d, shift), self.rlimit)[0] == z3.unsat

    def normalised_remainder_holds(self, state, got, quotients, shift):
        """Whether a path that normalised the operands returns the remainder:
        r < d, then the equations between the path's own values for no
        correction or for one, from which the identity follows."""
        rem = _constants(state.pc, "remainder!")
        if len(quotients) != 1 or len(rem) != 1:
            return False
        bounds, cases = division.normalised_remainder(self.n, self.d, got, quotients[0], rem[0], shift)
        holds = lambda claim: self.unsat(state.pc + [z3.Not(claim)], quotients, shift)
        if not holds(z3.ULT(got, self.d)) or not all(holds(b) for b in bounds):
            return False
        for c, (equations, goal, follows) in enumerate(cases):
            if follows and all(holds(e) for e in equations):
                # The identity, drawn over the integers, is the statement's.
                statement = division.remainder_holds(self.n, self.d, got, [z3.ZeroExt(32, quotients[0] - c)])
                return self.unsat(state.pc + bounds + equations + [goal, z3.Not(statement)], quotients, shift)
        return False


def _constants(exprs, prefix):
    found = {str(e): e for e in division.subterms(exprs)
             if z3.is_const(e) and e.decl().kind() == z3.Z3_OP_UNINTERPRETED and str(e).startswith(prefix)}
    return list(found.values())


def explore(image, proof, max_steps):
    """Runs a proof; returns (paths, verdict, detail lines)."""
    machine = xs.Machine(image, proof.readable, proof.writable, proof.hooks(), max_steps=max_steps,
                         rlimit=proof.rlimit)
    try:
        _, violations = machine.run(proof.state)
    except xs.Refused as e:
        return proof.paths_done, "REFUSED", [str(e)]
    details = []
    for v in violations:
        model = machine.model(v.state, *([v.extra] if v.extra is not None else []))
        where = f"(instruction at {v.state.last:#010x})"
        if model is None:
            proof.undecided.append(f"{v.message}? {where} the solver gave up")
        else:
            details.append(f"{v.message} {where}; inputs {proof.counterexample(model)}")
    for what, model, got, want in proof.failures:
        details.append(f"{what}; inputs {proof.counterexample(model, got, want)}")
    details += sorted(proof.refuted)
    paths = proof.paths_done + len(violations)
    if details:
        return paths, "FAILED", details
    # The same question left open on many paths is one line with its count.
    counts = {}
    for line in proof.undecided:
        counts[line] = counts.get(line, 0) + 1
    open_questions = [f"{line} ({n} paths)" if n > 1 else line for line, n in counts.items()]
    return paths, ("UNDECIDED" if open_questions else "proven"), open_questions


def prove_helper(image, address, kind, bits=(0, 64), rlimit=None, max_steps=20000):
    """Proves a division helper for the divisors whose highest set bit is in
    [bits); returns (paths, verdict, details, frame)."""
    if not division.identities_hold():
        return 0, "FAILED", ["the product identities did not prove"], 0
    proof = HelperProof(image, address, kind, bits)
    proof.rlimit = rlimit
    paths, verdict, details = explore(image, proof, max_steps)
    return paths, verdict, details, proof.frame()


def prove(image, name, max_steps=20000, rlimit=None, text_length=24, contracts=None):
    """Runs one command; returns (paths, verdict, detail lines). A solver
    question beyond rlimit (z3's resource units) stays undecided. Divide64,
    Modulo64 and Operate64's '/' and '%' are proven against `contracts`, the
    proven division helpers ({address: Contract}): without them they are
    undecided."""
    if name in ("Multiply64", "Operate64", "Operate64(/|%)") and not product_in_words_holds():
        return 0, "FAILED", ["the product's word identity did not prove"]
    try:
        entry_esp = ENTRY_ESP
        if name in DIVISION_COMMANDS:
            if not contracts:
                return 0, "UNDECIDED", ["the division helpers were not found"]
            # Called where the helpers were proven: the command's own stack
            # moved so that its calls of them find esp at HELPER_ESP.
            calls = calls_made(image, name, text_length, set(contracts))
            depths = {esp for target, esp in calls if contracts[target].verdict == "proven"} or {HELPER_ESP}
            if len(depths) != 1:
                return 0, "UNDECIDED", [f"calls the division helpers at {len(depths)} stack depths"]
            entry_esp += HELPER_ESP - depths.pop()
        proof = build(image, name, text_length, entry_esp)
    except xs.Refused as e:
        return 0, "REFUSED", [str(e)]
    if name in DIVISION_COMMANDS:
        proof.contracts = contracts
        unsigned = (HELPER_FUNCTIONS["quotient"], HELPER_FUNCTIONS["remainder"])
        definition = proof.definition
        proof.definition = lambda *args: definition(*args, unsigned=unsigned)
    proof.rlimit = rlimit
    return explore(image, proof, max_steps)


def run_job(job):
    """One line of the report, proven in a process of its own so that its
    solver questions, and so its verdict, do not depend on what else ran:
    (paths, verdict, details, seconds, most resources one question used,
    the helper's frame or None)."""
    dll, what, name, rlimit, text_length, contracts = job
    start = time.monotonic()
    image = xs.Image(dll)
    frame = None
    if what == "helper":
        address, kind, bits = name
        paths, verdict, details, frame = prove_helper(image, address, kind, bits, rlimit)
    else:
        contracts = {a: Contract(*c) for a, c in (contracts or {}).items()}
        paths, verdict, details = prove(image, name, rlimit=rlimit, text_length=text_length, contracts=contracts)
    return paths, verdict, details, time.monotonic() - start, xs.most_used, frame


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("dll")
    parser.add_argument("--group", choices=("fast", "division", "text", "all"), default="fast")
    parser.add_argument("--only", help="comma-separated command names")
    parser.add_argument("--rlimit", type=int, default=RLIMIT,
                        help=f"z3 resource units per solver question (default {RLIMIT}; 0: no limit)")
    parser.add_argument("--jobs", type=int, default=1, help="commands proven at once, each in its own process")
    parser.add_argument("--text-length", type=int, default=24, help="FromText64's longest text (default 24)")
    args = parser.parse_args()
    image = xs.Image(args.dll)
    groups = {"fast": FAST + list(IGNORED), "division": list(DIVISION_COMMANDS), "text": ["FromText64", "Operate64"]}
    groups["all"] = groups["fast"] + groups["division"] + groups["text"]
    names = args.only.split(",") if args.only else groups[args.group]
    helpers = {}
    kinds = {kind for name in names for kind in HELPERS_CALLED.get(name, ())}
    if kinds:
        try:
            helpers = {a: kind for a, kind in division_helpers(image).items() if kind in kinds}
        except xs.Refused as e:
            print(f"the division helpers: {e}")
    job = lambda what, name, contracts=None: (args.dll, what, name, args.rlimit, args.text_length, contracts)
    pool = multiprocessing.get_context("spawn").Pool(max(1, args.jobs), maxtasksperchild=1)
    # Each job reports here when it ends, so that every line is printed as
    # soon as its proof is done, whatever the order the jobs end in.
    finished = queue.Queue()

    def submit(label, what, name, contracts=None, part=None):
        pool.apply_async(run_job, (job(what, name, contracts),), callback=lambda r: finished.put((label, part, r)),
                         error_callback=lambda e: finished.put((label, part, e)))

    # A helper's proof, in parts by the divisor's highest set bit, comes
    # first: the contracts its callers are proven against are what this run
    # proved of it. Every other command starts at once.
    pending, labels = {}, {}
    for address, kind in helpers.items():
        label = f"{kind.capitalize()}@{address:#x}"
        labels[label] = address
        pending[label] = len(HELPER_PARTS)
        for bits in HELPER_PARTS:
            submit(label, "helper", (address, kind, bits), part=bits)
    waiting = [name for name in names if name in DIVISION_COMMANDS]
    for name in names:
        if name not in DIVISION_COMMANDS:
            pending[name] = 1
            submit(name, "command", name)
    contracts, proven, most, parts = {}, 0, 0, {}
    line = lambda label, paths, verdict, seconds: print(f"{label:<22} {paths:>5}  {verdict:<9} {seconds:>7.2f}",
                                                         flush=True)
    print(f"{'command':<22} {'paths':>5}  {'verdict':<9} {'seconds':>7}", flush=True)
    while True:
        if waiting and len(contracts) == len(helpers):  # the division commands, against what was proven
            for name in waiting:
                pending[name] = 1
                submit(name, "command", name, contracts)
            waiting = []
        if not any(pending.values()):
            break
        label, part, result = finished.get()
        if isinstance(result, BaseException):
            raise result
        pending[label] -= 1
        parts.setdefault(label, []).append(result)
        if part is not None:  # a helper's part: its own line, indented, as it ends
            line(f"  {label.split('@')[0]} {part[0] + 1}-{part[1]} bits", result[0], result[1], result[3])
        if pending[label]:
            continue
        done = parts[label]
        paths = sum(p[0] for p in done)
        verdicts = [p[1] for p in done]
        verdict = next((v for v in ("FAILED", "REFUSED", "UNDECIDED") if v in verdicts), "proven")
        details = [d for p in done for d in p[2]]
        seconds = sum(p[3] for p in done)
        most = max([most] + [p[4] for p in done])
        if label in labels:
            address = labels[label]
            contracts[address] = (helpers[address], verdict, HELPER_ESP, max(p[5] for p in done))
        line(label, paths, verdict, seconds)
        for d in details:
            print(f"    {label}: {d}")
        proven += verdict == "proven"
    pool.close()
    pool.join()
    failed = len(pending) - proven
    print(f"{proven} proven, {failed} failed (largest decided solver question: {most} of {args.rlimit or 'unlimited'} units)")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
