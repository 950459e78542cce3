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

    prove_dll.py DLL [--group fast|division|text|all] [--only NAME,...] [--timeout SECONDS]
"""
import argparse
import sys
import time

import z3

import x86_symbolic as xs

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


def operate(chars, a, b):
    """The operator text's first character names the operation; any other gives 0.
    Shifts count by the low 8 bits of b."""
    n = z3.ZeroExt(56, z3.Extract(7, 0, b))
    quotient, remainder = sdiv_magnitudes(a, b)
    table = {"%": remainder, "&": a & b, "*": product_in_words(a, b), "+": a + b, "-": a - b, "/": quotient,
             "<": shift_left(a, n), ">": shift_right(a, n), "^": a ^ b, "|": a | b, "~": ~a}
    result = z3.BitVecVal(0, 64)
    for ch, value in table.items():
        result = z3.If(chars[0] == ord(ch), value, result)
    return result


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
    "FromText64": (15, ("text", "int32", "int32"), "slot", from_text),
    "Operate64": (17, ("text", "slot", "slot"), "slot", operate),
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

    def __init__(self, image, name, selector, parameters, result, definition, selector_range=None,
                 text_length=0, library=None):
        self.image, self.name = image, name
        self.text = None
        self.result_kind = result
        self.definition = definition
        self.inputs = {}  # name -> z3 value, for counterexamples
        self.failures = []  # (what, model, result, definition)
        self.undecided = []  # checks the solver gave up on
        self.timeout_ms = None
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
                # Host text is converted by the host's service, never read in
                # place: the service writes these characters and their NUL.
                self.text = [z3.BitVec(f"text{i}", 8) for i in range(text_length)] + [z3.BitVecVal(0, 8)]
                self.inputs["text"] = self.text
                self.arguments.append(self.text)
                continue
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
        if library is not None:
            # The library's own variables as initialisation left them: they
            # may be written (the last host error), like the stack.
            state.mem.update(library)
            self.write_ok += [(lo, hi) for lo, hi, section in image.sections if section in (".data", ".bss")]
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
        return {RETURN_ADDRESS: self.returned, SERVICE_CALLBACK: self.service}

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
            if self.timeout_ms:
                s.set(timeout=self.timeout_ms)
            s.add(*state.pc, bad)
            r = s.check()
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


def prove(image, name, max_steps=20000, timeout=None, text_length=24):
    """Runs one command; returns (paths, verdict, detail lines). With a
    timeout (seconds per solver question) a question may stay undecided."""
    if name in IGNORED:
        proof = Proof(image, name, None, (), None, None, selector_range=IGNORED[name])
    else:
        # Operate64's division and remainder run through the division helpers:
        # apart from its other operators, so that those can be proven on their own.
        division_operators = name == "Operate64(/|%)"
        if division_operators:
            name = "Operate64"
        selector, parameters, result, definition = COMMANDS[name]
        library = None
        if "text" in parameters:
            try:
                library = initialised_library(image)
            except xs.Refused as e:
                return 0, "REFUSED", [str(e)]
        # Operate64's text names its operator by its first character alone.
        length = 2 if name == "Operate64" else text_length
        proof = Proof(image, name, selector, parameters, result, definition, text_length=length, library=library)
        if name == "Operate64":
            is_division = z3.Or(proof.text[0] == ord("/"), proof.text[0] == ord("%"))
            proof.state.pc.append(is_division if division_operators else z3.Not(is_division))
        if name in ("Multiply64", "Operate64") and not product_in_words_holds():
            return 0, "FAILED", ["the product's word identity did not prove"]
        if name == "Multiply64":
            # The identity holds for all a and b, so the product may be asked in its words' form.
            proof.definition = product_in_words
    proof.timeout_ms = timeout and int(timeout * 1000)
    machine = xs.Machine(image, proof.readable, proof.writable, proof.hooks(), max_steps=max_steps,
                         timeout_ms=proof.timeout_ms)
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
    paths = proof.paths_done + len(violations)
    if details:
        return paths, "FAILED", details
    # The same question left open on many paths is one line with its count.
    counts = {}
    for line in proof.undecided:
        counts[line] = counts.get(line, 0) + 1
    open_questions = [f"{line} ({n} paths)" if n > 1 else line for line, n in counts.items()]
    return paths, ("UNDECIDED" if open_questions else "proven"), open_questions


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("dll")
    parser.add_argument("--group", choices=("fast", "division", "text", "all"), default="fast")
    parser.add_argument("--only", help="comma-separated command names")
    parser.add_argument("--timeout", type=float, help="seconds per solver question (default: none)")
    parser.add_argument("--text-length", type=int, default=24, help="FromText64's longest text (default 24)")
    args = parser.parse_args()
    image = xs.Image(args.dll)
    groups = {"fast": FAST + list(IGNORED), "division": ["Divide64", "Modulo64"], "text": ["FromText64", "Operate64", "Operate64(/|%)"]}
    groups["all"] = groups["fast"] + groups["division"] + groups["text"]
    names = args.only.split(",") if args.only else groups[args.group]
    ok = True
    print(f"{'command':<22} {'paths':>5}  {'verdict':<9} {'seconds':>7}")
    for name in names:
        start = time.monotonic()
        paths, verdict, details = prove(image, name, timeout=args.timeout, text_length=args.text_length)
        print(f"{name:<22} {paths:>5}  {verdict:<9} {time.monotonic() - start:>7.2f}", flush=True)
        for d in details:
            print(f"    {name}: {d}")
        ok = ok and verdict == "proven"
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
