"""Runs 4D methods: the part of 4D v14-v18's classic language that this
project's documents use, under 4D's own rules, with the plug-in's commands
sent to a plug-in file through the stand-in host.

The shape is a textbook tree-walking interpreter: `tokenize` cuts a method
into tokens line by line, `Parser` builds a small tree, `Interpreter` walks
it, and `BUILTINS` is the one table of 4D's own functions and commands. Each
of 4D's quirks lives in one named place:

- `LEFT_TO_RIGHT`: binary operators have no precedence (`3+4*5` is 35);
- `no_short_circuit`: both sides of `&` and `|` are always evaluated;
- `real_equal`: Reals are equal within the comparison level (10^-6);
- `text_equal`: `=` on texts ignores case and accents, `@` in the right
  operand is a wildcard;
- `to_longint`: a Real given to a Longint or Integer is rounded, as on
  assignment;
- `copy_real`: every copy of a Real, where a host that moves Reals through
  the x87 unit would quiet a signalling NaN (when the setting says so).

Where 4D's documentation is silent the choice is a field of `Settings`
(README.md beside this file lists them). A construct the runner does not
know is a `FourDError` naming the line: never skipped, never guessed.
"""
import dataclasses
import math
import struct
import unicodedata


class FourDError(Exception):
    """A method the runner cannot run as 4D would: the message names the line."""


class StopsFourD(FourDError):
    """What 4D itself would not survive: a text over the plug-in's reserve."""


@dataclasses.dataclass
class Settings:
    """The runner's choices where 4D's documentation is silent (and the one
    documented value a database can change). README.md describes each."""
    real_comparison_level: float = 1e-6     # SET REAL COMPARISON LEVEL's default
    quiet_signalling_nans: bool = False     # every Real copy through the x87 unit
    ordering_uses_tolerance: bool = False   # < > <= >= on Reals: exact
    longint_rounding: str = "half_up"       # -2.5 -> -2 ("half_up") or -3 ("half_away")
    longint_out_of_range: str = "error"     # a Real beyond a Longint: "error" or "wrap"
    integer_parameter_out_of_range: str = "error"  # beyond 16 bits for an &I parameter: "error" or "wrap"
    dec_of_negative: str = "floor"          # Dec(-1.25): 0.75 ("floor") or 0.25 ("trunc")
    plugin_charset: str = "cp1252"          # what 4D converts a plug-in's text into
    text_reserve_bytes: int = 4095          # the plug-in's reserve, less its zero byte
    real_text_digits: int = 13              # String(Real): significant digits
    version_type: int = 0                   # what Version type gives (0: a 32-bit 4D)
    max_loop_iterations: int = 1_000_000    # a loop that runs longer is an error
    numbers_as_values: str = "error"        # a number given for an &R parameter: "error" or "pass" its bits


# ---- Values ---------------------------------------------------------------

class Real:
    """A 4D Real: its 8 bytes. `carried` marks one that a plug-in made (or a
    copy of one), which holds an integer's bit pattern rather than a number."""
    __slots__ = ("bits", "carried")

    def __init__(self, bits, carried=False):
        self.bits, self.carried = bits % (1 << 64), carried

    @classmethod
    def of(cls, number):
        return cls(struct.unpack("<Q", struct.pack("<d", float(number)))[0])

    @property
    def number(self):
        return struct.unpack("<d", struct.pack("<Q", self.bits))[0]

    @property
    def integer(self):
        """The signed 64-bit integer the 8 bytes carry."""
        return self.bits - (1 << 64) if self.bits >> 63 else self.bits

    def is_signalling_nan(self):
        return (self.bits >> 52) & 0x7FF == 0x7FF and self.bits & ((1 << 52) - 1) and not self.bits & (1 << 51)

    def __repr__(self):
        return f"Real({self.integer} carried)" if self.carried else f"Real({self.number!r})"


class Table:
    def __init__(self, name):
        self.name = name


class Array:
    """A 4D array (ARRAY LONGINT, ARRAY TEXT): element 0 and elements 1 to size."""

    def __init__(self, kind, size):
        self.kind, self.items = kind, [INITIAL[kind]() for _ in range(size + 1)]

    def resize(self, size):
        """ARRAY on an existing array keeps the elements that remain, new ones start empty."""
        self.items = self.items[:size + 1] + [INITIAL[self.kind]() for _ in range(size + 1 - len(self.items))]

    def index(self, i):
        if not 0 <= i < len(self.items):
            raise TypeError(f"element {i} of an array of {len(self.items) - 1} elements")
        return i


class ApplicationType:
    """What `Application type` gives and its constants stand for. Their numbers
    are not in our sources, so a value is only compared with another by = or #."""
    __slots__ = ("name",)

    def __init__(self, name):
        self.name = name


APPLICATION_TYPES = ["4D Local mode", "4D Volume desktop", "4D Server", "4D Remote mode"]
STAR = object()  # the `*` argument of Position and the like
TYPES = {"C_REAL": "Real", "C_LONGINT": "Longint", "C_TEXT": "Text", "C_BOOLEAN": "Boolean"}
ARRAYS = {"ARRAY LONGINT": "Longint", "ARRAY TEXT": "Text"}
# Not read the same way by every 4D from v14 to v18: from v15 on C_INTEGER is _o_C_INTEGER.
OBSOLETE = {"C_INTEGER": "from v15 on C_INTEGER is renamed _o_C_INTEGER: declare with C_LONGINT"}
INITIAL = {"Real": lambda: Real.of(0), "Longint": lambda: 0, "Integer": lambda: 0, "Text": lambda: "",
           "Boolean": lambda: False}


def type_of(value):
    if isinstance(value, bool):
        return "Boolean"
    if isinstance(value, Real):
        return "Real"
    if isinstance(value, int):
        return "Longint"
    if isinstance(value, str):
        return "Text"
    if isinstance(value, Array):
        return f"{value.kind} array"
    if isinstance(value, ApplicationType):
        return "application type"
    return type(value).__name__


def number(value):
    if isinstance(value, Real):
        return value.number
    if isinstance(value, int) and not isinstance(value, bool):
        return float(value)
    raise TypeError(f"a number is needed, not a {type_of(value)}")


# ---- 4D's quirks, each in one place ---------------------------------------

def real_equal(a, b, settings):
    """Reals are equal when they differ by at most the comparison level."""
    return abs(a - b) <= settings.real_comparison_level


def fold(text):
    """Text as 4D's `=` sees it: no case, no accents."""
    return "".join(c for c in unicodedata.normalize("NFKD", text) if not unicodedata.combining(c)).casefold()


def text_equal(text, pattern):
    """4D's `=` on texts: case and accents ignored; `@` in the right operand
    stands for any run of characters (none included)."""
    text, parts = fold(text), [fold(p) for p in pattern.split("@")]
    if len(parts) == 1:
        return text == parts[0]
    if not (text.startswith(parts[0]) and text.endswith(parts[-1])) or len(text) < len(parts[0]) + len(parts[-1]):
        return False
    at = len(parts[0])
    for part in parts[1:-1]:
        found = text.find(part, at, len(text) - len(parts[-1]))
        if found < 0:
            return False
        at = found + len(part)
    return True


def to_longint(value, settings, bits=32, out_of_range=None):
    """A number given to a Longint (or, with bits=16, an Integer parameter), as
    4D converts on assignment: a Real is rounded to the nearest whole number."""
    if isinstance(value, bool) or not isinstance(value, (int, Real)):
        raise TypeError(f"a number is needed, not a {type_of(value)}")
    if isinstance(value, Real):
        x = value.number
        if math.isnan(x) or math.isinf(x):
            raise TypeError(f"the Real {x} has no Longint value")
        whole = math.floor(x + 0.5)
        if settings.longint_rounding == "half_away" and x < 0 and x - math.floor(x) == 0.5:
            whole = math.floor(x)
        value = whole
    low, high = -(1 << (bits - 1)), (1 << (bits - 1)) - 1
    if not low <= value <= high:
        if (out_of_range or settings.longint_out_of_range) == "wrap":
            value = (value - low) % (1 << bits) + low
        else:
            raise TypeError(f"{value} does not fit in {bits} bits (setting: "
                            f"{'integer_parameter_out_of_range' if bits == 16 else 'longint_out_of_range'})")
    return value


def copy_real(value, settings):
    """Every copy of a Real (an assignment, a parameter, a result received). A
    host that moves Reals through the x87 unit quiets signalling NaNs: bit 51 set."""
    if settings.quiet_signalling_nans and value.is_signalling_nan():
        return Real(value.bits | 1 << 51, value.carried)
    return Real(value.bits, value.carried)


def convert(value, kind, settings):
    """`value` stored in a variable or field of type `kind`, as 4D's assignment converts it."""
    if kind == "Real":
        if isinstance(value, Real):
            return copy_real(value, settings)
        return Real.of(number(value))
    if kind in ("Longint", "Integer"):
        return to_longint(value, settings)  # in the language an Integer is handled as a Longint
    if kind == "Text" and isinstance(value, str) or kind == "Boolean" and isinstance(value, bool):
        return value
    raise TypeError(f"a {type_of(value)} cannot be assigned to a {kind}")


# ---- Tokens ---------------------------------------------------------------

KEYWORDS = ["If", "Else", "End if", "Case of", "End case", "For", "End for", "While", "End while", "Repeat",
            "Until"]
OPERATORS = [":=", "<=", ">=", "<<", ">>", "^|", "??", "+", "-", "*", "/", "\\", "%", "^", "=", "#", "<", ">",
             "&", "|", "(", ")", ";", ":", "{", "}"]
WORD = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_")


@dataclasses.dataclass
class Token:
    kind: str   # NUMBER STRING LOCAL FIELD TABLE NAME OP
    text: str
    value: object = None


def tokenize(source, names):
    """(line number, tokens, comment) for each line of a method. `names`: every
    name the runner knows (keywords, 4D's own, the plug-in's), which may hold
    spaces and digits, matched longest first as 4D's editor does."""
    by_length = sorted(names, key=len, reverse=True)
    lines = []
    for number_, line in enumerate(source.splitlines(), start=1):
        tokens, i, comment = [], 0, None

        def fail(what):
            raise FourDError(f"line {number_}: {what}: {line.strip()}")
        while i < len(line):
            c = line[i]
            if c in " \t":
                i += 1
            elif line.startswith("//", i) or c == "`":
                comment = line[i + (1 if c == "`" else 2):].strip()
                break
            elif c == '"':
                start, text, i = i, [], i + 1
                while i < len(line) and line[i] != '"':
                    if line[i] == "\\" and i + 1 < len(line):
                        escaped = {"t": "\t", "r": "\r", "n": "\n", '"': '"', "\\": "\\"}.get(line[i + 1])
                        if escaped is None:
                            fail(f"unknown escape \\{line[i + 1]}")
                        text.append(escaped)
                        i += 2
                    else:
                        text.append(line[i])
                        i += 1
                if i >= len(line):
                    fail("a string without its closing quote")
                tokens.append(Token("STRING", line[start:i + 1], "".join(text)))
                i += 1
            elif c == "$":
                j = i + 1
                while j < len(line) and line[j] in WORD:
                    j += 1
                if j == i + 1:
                    fail("a $ without a name")
                tokens.append(Token("LOCAL", line[i:j]))
                i = j
            elif c == "[":
                j = line.find("]", i)
                if j < 0:
                    fail("a [ without its ]")
                k = j + 1
                while k < len(line) and line[k] in WORD:
                    k += 1
                tokens.append(Token("FIELD" if k > j + 1 else "TABLE", line[i:k], (line[i + 1:j], line[j + 1:k])))
                i = k
            elif c in WORD:
                known = next((n for n in by_length if line[i:i + len(n)].lower() == n.lower()
                              and (i + len(n) == len(line) or line[i + len(n)] not in WORD)), None)
                if known:
                    tokens.append(Token("NAME", known))
                    i += len(known)
                    continue
                j = i
                while j < len(line) and line[j] in WORD:
                    j += 1
                word = line[i:j]
                if c.isdigit():
                    if j < len(line) and line[j] == "." and j + 1 < len(line) and line[j + 1].isdigit():
                        j += 1
                        while j < len(line) and line[j].isdigit():
                            j += 1
                    literal = line[i:j]
                    try:
                        value = float(literal)
                    except ValueError:
                        fail(f"not a number: {literal}")
                    tokens.append(Token("NUMBER", literal, value))
                else:
                    tokens.append(Token("NAME", word))
                i = j
            else:
                op = next((o for o in OPERATORS if line.startswith(o, i)), None)
                if op is None:
                    fail(f"unknown character {c!r}")
                tokens.append(Token("OP", op))
                i += len(op)
        lines.append((number_, tokens, comment))
    return lines


# ---- Tree -----------------------------------------------------------------

@dataclasses.dataclass
class Node:
    kind: str          # number text local element field table star call unary binary
    value: object = None
    args: list = dataclasses.field(default_factory=list)


@dataclasses.dataclass
class Statement:
    kind: str          # declare array assign call if case for while repeat
    line: int
    parts: dict


class Parser:
    """One statement a line; blocks close with their End line."""

    def __init__(self, lines, callables):
        self.lines, self.callables, self.at = [l for l in lines if l[1]], callables, 0

    def fail(self, line, what):
        raise FourDError(f"line {line}: {what}")

    def method(self):
        return self.block(())

    def block(self, ends):
        body = []
        while self.at < len(self.lines):
            number_, tokens, _ = self.lines[self.at]
            if tokens[0].kind == "NAME" and tokens[0].text in ends or tokens[0].text == ":" and ":" in ends:
                return body
            self.at += 1
            body.append(self.statement(number_, tokens))
        if ends:
            self.fail(self.lines[-1][0], f"the method ends before {' or '.join(ends)}")
        return body

    def close(self):
        """The line that ends a block (block() stopped on it): nothing may follow its word."""
        number_, tokens, _ = self.lines[self.at]
        self.at += 1
        if tokens[0].text in ("Else", "End if", "End case", "End for", "End while") and len(tokens) > 1:
            self.fail(number_, f"{tokens[0].text} takes nothing after it")
        return number_, tokens

    def statement(self, n, tokens):
        first = tokens[0]
        if first.kind == "NAME" and first.text in ("If", "While"):
            condition = self.whole(n, tokens[1:])
            body = self.block(("Else", "End if") if first.text == "If" else ("End while",))
            otherwise = []
            if self.close()[1][0].text == "Else":
                otherwise = self.block(("End if",))
                self.close()
            return Statement(first.text.lower(), n, {"condition": condition, "body": body, "else": otherwise})
        if first.kind == "NAME" and first.text == "Case of":
            self.expect_alone(n, tokens)
            branches, otherwise = [], []
            while True:
                if self.at >= len(self.lines):
                    self.fail(n, "Case of without End case")
                m, branch_tokens, _ = self.lines[self.at]
                self.at += 1
                head = branch_tokens[0].text
                if head == ":":
                    branches.append((self.whole(m, branch_tokens[1:]), self.block((":", "Else", "End case"))))
                elif head == "Else":
                    self.expect_alone(m, branch_tokens)
                    otherwise = self.block(("End case",))
                elif head == "End case":
                    self.expect_alone(m, branch_tokens)
                    return Statement("case", n, {"branches": branches, "else": otherwise})
                else:
                    self.fail(m, f"Case of expects : (condition), Else or End case, not {head}")
        if first.kind == "NAME" and first.text == "For":
            call = self.whole(n, [Token("NAME", "For")] + tokens[1:], callable_=True)
            if not 3 <= len(call.args) <= 4 or call.args[0].kind != "local":
                self.fail(n, "For needs ($variable;start;end{;step})")
            body = self.block(("End for",))
            self.close()
            return Statement("for", n, {"variable": call.args[0].value, "bounds": call.args[1:], "body": body})
        if first.kind == "NAME" and first.text == "Repeat":
            self.expect_alone(n, tokens)
            body = self.block(("Until",))
            m, until = self.close()
            return Statement("repeat", n, {"body": body, "condition": self.whole(m, until[1:])})
        if first.kind == "NAME" and first.text in TYPES:
            names = self.whole(n, tokens, callable_=True).args
            if not names or any(a.kind != "local" for a in names):
                self.fail(n, f"{first.text} declares local variables only")
            return Statement("declare", n, {"type": TYPES[first.text], "names": [a.value for a in names]})
        if first.kind == "NAME" and first.text in ARRAYS:
            call = self.whole(n, tokens, callable_=True)
            if len(call.args) != 2 or call.args[0].kind != "local":
                self.fail(n, f"{first.text} needs ($array;size)")
            return Statement("array", n, {"type": ARRAYS[first.text], "name": call.args[0].value,
                                          "size": call.args[1]})
        assign = next((i for i, t in enumerate(tokens) if t.kind == "OP" and t.text == ":="), None)
        if assign and first.kind in ("LOCAL", "FIELD"):
            target = self.whole(n, tokens[:assign])
            if target.kind not in ("local", "field", "element"):
                self.fail(n, "only a variable, a field or an array element can be assigned")
            return Statement("assign", n, {"target": target, "value": self.whole(n, tokens[assign + 1:])})
        if first.kind == "NAME" and first.text in self.callables:
            return Statement("call", n, {"call": self.whole(n, tokens)})
        if first.kind == "NAME" and first.text in KEYWORDS:
            self.fail(n, f"{first.text} without the statement it belongs to")
        if first.text in OBSOLETE:
            self.fail(n, OBSOLETE[first.text])
        self.fail(n, f"unknown construct starting with {first.text}")

    def expect_alone(self, n, tokens):
        if len(tokens) != 1:
            self.fail(n, f"{tokens[0].text} takes nothing after it")

    def whole(self, n, tokens, callable_=False):
        """The expression that is all of `tokens`."""
        if not tokens:
            self.fail(n, "an expression is missing")
        self.tokens, self.pos, self.number = tokens, 0, n
        if callable_:
            self.pos = 1
            node = self.call(tokens[0])
        else:
            node = self.expression()
        if self.pos < len(tokens):
            self.fail(n, f"unexpected {tokens[self.pos].text}")
        return node

    def peek(self):
        return self.tokens[self.pos] if self.pos < len(self.tokens) else None

    def take(self, text=None):
        token = self.peek()
        if token is None or text is not None and token.text != text:
            self.fail(self.number, f"expected {text or 'more'}, found {token.text if token else 'the end of the line'}")
        self.pos += 1
        return token

    def expression(self):
        """LEFT_TO_RIGHT: every binary operator at one level, applied in the order
        written; only parentheses group."""
        node = self.operand()
        while (token := self.peek()) and token.kind == "OP" and token.text not in ("(", ")", ";", ":", ":=", "{", "}"):
            self.pos += 1
            node = Node("binary", token.text, [node, self.operand()])
        return node

    def operand(self):
        token = self.take()
        if token.kind == "OP" and token.text == "(":
            node = self.expression()
            self.take(")")
            return node
        if token.kind == "OP" and token.text == "-":
            return Node("unary", "-", [self.operand()])
        if token.kind == "OP" and token.text == "*" and self.peek() and self.peek().text in (")", ";"):
            return Node("star")
        if token.kind == "NUMBER":
            return Node("number", token.value)
        if token.kind == "STRING":
            return Node("text", token.value)
        if token.kind == "LOCAL":
            if self.peek() and self.peek().text == "{":
                self.take("{")
                index = self.expression()
                self.take("}")
                return Node("element", token.text, [index])
            return Node("local", token.text)
        if token.kind == "FIELD":
            return Node("field", token.value)
        if token.kind == "TABLE":
            return Node("table", token.value[0])
        if token.kind == "NAME" and token.text in self.callables:
            return self.call(token)
        self.fail(self.number, f"unknown name {token.text}" if token.kind == "NAME" else f"unexpected {token.text}")

    def call(self, token):
        """A call of `token`, the token just taken: its arguments if any."""
        args = []
        if self.peek() and self.peek().text == "(":
            self.take("(")
            if self.peek() and self.peek().text == ")":
                self.fail(self.number, f"{token.text}() with no argument: write {token.text} alone")
            while True:
                args.append(self.expression())
                if self.take().text == ")":
                    break
                if self.tokens[self.pos - 1].text != ";":
                    self.fail(self.number, f"expected ; or ) in the arguments of {token.text}")
        return Node("call", token.text, args)


# ---- 4D's own functions and commands --------------------------------------

def _text(v):
    if not isinstance(v, str):
        raise TypeError(f"a Text is needed, not a {type_of(v)}")
    return v


def _string(run, v, *rest):
    if rest:
        raise TypeError("String with a format is not modelled")
    if isinstance(v, str):
        return v
    if isinstance(v, bool):
        return "True" if v else "False"
    if isinstance(v, int):
        return str(v)
    x = number(v)
    if math.isinf(x):
        return "INF" if x > 0 else "-INF"
    if math.isnan(x):
        raise TypeError("String of a NaN is not documented")
    shown = f"{x:.{run.settings.real_text_digits}g}"
    return "0" if shown == "-0" else shown


def _num(run, t):
    """Num: letters ignored, an inner - stops it, e exponents read, . as the decimal separator."""
    t, out, i = _text(t), "", 0
    while i < len(t):
        c = t[i]
        if c.isdigit() or c == "." and "." not in out and "e" not in out:
            out += c
        elif c == "-":
            if any(ch.isdigit() for ch in out):
                break
            out = "-" if not out else out
        elif c in "eE" and any(ch.isdigit() for ch in out) and "e" not in out:
            rest = t[i + 1:i + 3]
            if rest[:1].isdigit() or rest[:1] in "+-" and rest[1:2].isdigit():
                out += "e" + rest[0]
                i += 1
        i += 1
    try:
        return Real.of(float(out))
    except ValueError:
        return Real.of(0)


def _substring(run, t, first, count=None):
    t, first = _text(t), to_longint(first, run.settings)
    if first < 1:
        raise TypeError(f"Substring from position {first} is not documented")
    if count is None:
        return t[first - 1:]
    count = to_longint(count, run.settings)
    return t[first - 1:first - 1 + max(count, 0)]


def _position(run, find, t, *rest):
    star = bool(rest) and rest[-1] is STAR
    rest = rest[:-1] if star else rest
    if rest:
        raise TypeError("Position with a start or a length found is not modelled")
    find, t = _text(find), _text(t)
    if not find:
        return 0
    # Without *, positions are counted in the folded texts: right wherever folding keeps
    # each character one character (accents dropped, case changed), as in our documents.
    found = t.find(find) if star else fold(t).find(fold(find))
    return found + 1


def _floor(x):
    """Int rounds down; as C's floor, it leaves INF and NaN as they are."""
    return x if not math.isfinite(x) else math.floor(x)


def _dec(run, x):
    x = number(x)
    if x < 0 and math.isfinite(x) and run.settings.dec_of_negative == "trunc":
        return Real.of(abs(x - math.trunc(x)))
    return Real.of(x - _floor(x))


def _not(run, b):
    if not isinstance(b, bool):
        raise TypeError(f"Not needs a Boolean, not a {type_of(b)}")
    return not b


def _alert(run, message):
    run.alerts.append(_text(message))
    run.trace[run.line] = message


def _records_in_selection(run, table):
    return len(run.table(table).records)


def _all_records(run, table):
    t = run.table(table)
    t.current = 0


def _next_record(run, table):
    run.table(table).current += 1


def _save_record(run, table):
    t = run.table(table)
    t.saved.append(dict(t.record()))


def _array(v, kind=None):
    if not isinstance(v, Array) or kind and v.kind != kind:
        raise TypeError(f"a{' ' + kind if kind else 'n'} array is needed, not a {type_of(v)}")
    return v


def _plugin_list(run, numbers, names):
    """PLUGIN LIST: the numbers and names of the plug-ins loaded and usable."""
    numbers, names = _array(numbers, "Longint"), _array(names, "Text")
    numbers.resize(0), names.resize(0)
    numbers.items += [n for n, _ in run.plugins]
    names.items += [name for _, name in run.plugins]


def _find_in_array(run, array, value, start=None):
    """The first element from `start` (1) that 4D's = matches (a text's @ included), or -1."""
    array = _array(array)
    first = 1 if start is None else to_longint(start, run.settings)
    for i in range(max(first, 1), len(array.items)):
        if binary("=", array.items[i], value, run.settings):
            return i
    return -1


def _bit_test(value, bit):
    return bool(value >> bit & 1)


# 4D's own functions and commands: name -> function(interpreter, *arguments).
BUILTINS = {
    "Int": lambda run, x: Real.of(_floor(number(x))),
    "Dec": _dec,
    "Abs": lambda run, x: Real.of(abs(number(x))) if isinstance(x, Real) else abs(x),
    "String": _string,
    "Num": _num,
    "Length": lambda run, t: len(_text(t).encode("utf-16-le")) // 2,
    "Substring": _substring,
    "Position": _position,
    "Char": lambda run, code: chr(to_longint(code, run.settings)),
    "Character code": lambda run, t: ord(_text(t)[0]) if t else 0,
    "Not": _not,
    "True": lambda run: True,
    "False": lambda run: False,
    "ALERT": _alert,
    "Records in selection": _records_in_selection,
    "ALL RECORDS": _all_records,
    "NEXT RECORD": _next_record,
    "SAVE RECORD": _save_record,
    "Version type": lambda run: run.settings.version_type,
    "64 bit version": lambda run: 1,  # the bit of Version type that says 64-bit
    "PLUGIN LIST": _plugin_list,
    "Find in array": _find_in_array,
    "Size of array": lambda run, a: len(_array(a).items) - 1,
    "Application type": lambda run: ApplicationType(run.application),
    **{name: (lambda name: lambda run: ApplicationType(name))(name) for name in APPLICATION_TYPES},
}
PROCEDURES = {"ALERT", "ALL RECORDS", "NEXT RECORD", "SAVE RECORD", "PLUGIN LIST"}  # give no result


class Records:
    """A table's records, from the test: a list of {field: value}, a current record."""

    def __init__(self, name, records):
        self.name, self.records, self.current, self.saved = name, records, 0, []

    def record(self):
        if not 0 <= self.current < len(self.records):
            raise TypeError(f"[{self.name}] has no current record")
        return self.records[self.current]


# ---- The evaluator --------------------------------------------------------

class Interpreter:
    """Runs a method. `plugin` answers the plug-in's commands (see plugin.py);
    `tables` gives each table's records; `locals_` presets variables (for a
    test: the value a recipe starts with), as {name: value}."""

    def __init__(self, plugin=None, settings=None, tables=None, locals_=None, plugins=None,
                 application="4D Local mode"):
        self.plugin, self.settings = plugin, settings or Settings()
        # The environment, like the tables: the plug-ins loaded (number, name), by default
        # the one given (when there is one), and what Application type gives.
        self.plugins = list(plugins if plugins is not None else [(plugin.number, plugin.name)] if plugin else [])
        if application not in APPLICATION_TYPES:
            raise ValueError(f"application must be one of {APPLICATION_TYPES}")
        self.application = application
        self.tables = {name: Records(name, records) for name, records in (tables or {}).items()}
        self.types, self.values, self.preset = {}, {}, dict(locals_ or {})
        self.alerts, self.trace, self.line = [], {}, 0
        self.called = {}  # line -> the plug-in's commands called there

    def names(self):
        return list(BUILTINS) + KEYWORDS + list(TYPES) + list(ARRAYS) + list(OBSOLETE) + (list(self.plugin.commands) if self.plugin else [])

    def run(self, source):
        lines = tokenize(source, self.names())
        callables = set(BUILTINS) | set(TYPES) | set(ARRAYS) | {"For"} | (set(self.plugin.commands) if self.plugin else set())
        tree = Parser(lines, callables).method()
        self.comments = {n: c for n, _, c in lines if c is not None}
        self.block(tree)
        return self

    def fail(self, what):
        raise FourDError(f"line {self.line}: {what}")

    def block(self, statements):
        for s in statements:
            self.line = s.line
            try:
                getattr(self, "do_" + s.kind)(s.parts)
            except TypeError as e:
                self.fail(str(e))

    def do_declare(self, parts):
        for name in parts["names"]:
            if self.types.setdefault(name, parts["type"]) != parts["type"]:
                self.fail(f"{name} is declared as a {self.types[name]} and a {parts['type']}")
            if name not in self.values:
                self.values[name] = (convert(self.preset[name], parts["type"], self.settings) if name in self.preset
                                     else INITIAL[parts["type"]]())

    def do_array(self, parts):
        name, kind = parts["name"], parts["type"] + " array"
        size = to_longint(self.value(parts["size"]), self.settings)
        if size < 0:
            self.fail(f"an array of {size} elements")
        if self.types.setdefault(name, kind) != kind:
            self.fail(f"{name} is declared as a {self.types[name]} and a {kind}")
        if name in self.values:
            self.values[name].resize(size)
        else:
            self.values[name] = Array(parts["type"], size)

    def do_assign(self, parts):
        line, value = self.line, self.value(parts["value"])
        self.line = line
        self.store(parts["target"], value)
        self.trace[line] = self.load(parts["target"])

    def store(self, target, value):
        if value is None:
            self.fail("the right side gives no value")
        if target.kind == "local":
            if target.value not in self.types:
                self.fail(f"{target.value} is not declared")
            self.values[target.value] = convert(value, self.types[target.value], self.settings)
        elif target.kind == "element":
            array, i = self.element(target)
            array.items[i] = convert(value, array.kind, self.settings)
        else:
            table, field = target.value
            record = self.table(table).record()
            if field not in record:
                self.fail(f"the test gives no field [{table}]{field}")
            record[field] = convert(value, type_of(record[field]), self.settings)

    def element(self, node):
        """The array and index that `$a{i}` names."""
        array = self.load(Node("local", node.value))
        if not isinstance(array, Array):
            self.fail(f"{node.value} is not an array")
        return array, array.index(to_longint(self.value(node.args[0]), self.settings))

    def load(self, node):
        if node.kind == "element":
            array, i = self.element(node)
            return array.items[i]
        if node.kind == "local":
            if node.value not in self.types:
                self.fail(f"{node.value} is not declared")
            return self.values[node.value]
        table, field = node.value
        record = self.table(table).record()
        if field not in record:
            self.fail(f"the test gives no field [{table}]{field}")
        return record[field]

    def table(self, name):
        name = name.name if isinstance(name, Table) else name
        if name not in self.tables:
            self.fail(f"the test gives no table [{name}]")
        return self.tables[name]

    def do_call(self, parts):
        line = self.line
        result = self.value(parts["call"], statement=True)
        self.line = line
        if result is not None:
            self.trace[line] = result

    def condition(self, node):
        value = self.value(node)
        if not isinstance(value, bool):
            self.fail(f"a condition must be a Boolean, not a {type_of(value)}")
        return value

    def do_if(self, parts):
        line = self.line
        self.block(parts["body"] if self.condition(parts["condition"]) else parts["else"])
        self.line = line

    def do_case(self, parts):
        for condition, body in parts["branches"]:
            if self.condition(condition):
                return self.block(body)
        self.block(parts["else"])

    def do_for(self, parts):
        """Bounds and step evaluated once; the variable ends one step past the end."""
        name, bounds = parts["variable"], [self.value(b) for b in parts["bounds"]]
        start, end = bounds[0], bounds[1]
        step = to_longint(bounds[2], self.settings) if len(bounds) == 3 else 1
        if step == 0:
            self.fail("For with a step of 0 never ends")
        self.store(Node("local", name), start)
        for _ in range(self.settings.max_loop_iterations):
            i = number(self.values[name])
            if (step > 0 and i > number(end)) or (step < 0 and i < number(end)):
                return
            self.block(parts["body"])
            self.store(Node("local", name), Real.of(number(self.values[name]) + step))
        self.fail("the loop runs longer than max_loop_iterations")

    def do_while(self, parts):
        line = self.line
        for _ in range(self.settings.max_loop_iterations):
            self.line = line
            if not self.condition(parts["condition"]):
                return
            self.block(parts["body"])
        self.fail("the loop runs longer than max_loop_iterations")

    def do_repeat(self, parts):
        for _ in range(self.settings.max_loop_iterations):
            self.block(parts["body"])
            if self.condition(parts["condition"]):
                return
        self.fail("the loop runs longer than max_loop_iterations")

    def value(self, node, statement=False):
        kind = node.kind
        if kind == "number":
            return Real.of(node.value)  # number literals are Reals
        if kind == "text":
            return node.value
        if kind in ("local", "field", "element"):
            return self.load(node)
        if kind == "table":
            return Table(node.value)
        if kind == "star":
            return STAR
        if kind == "unary":
            operand = self.value(node.args[0])
            return Real.of(-number(operand)) if isinstance(operand, Real) else -to_longint(operand, self.settings)
        if kind == "binary":
            return self.no_short_circuit(node)
        return self.call(node, statement)

    def no_short_circuit(self, node):
        """Both sides evaluated, always (`&` and `|` included), then the operator."""
        left, right = self.value(node.args[0]), self.value(node.args[1])
        return binary(node.value, left, right, self.settings)

    def call(self, node, statement):
        args = [self.value(a) for a in node.args]
        if node.value in BUILTINS:
            if node.value in PROCEDURES and not statement:
                self.fail(f"{node.value} gives no value")
            try:
                return BUILTINS[node.value](self, *args)
            except TypeError as e:
                if "positional argument" in str(e):
                    self.fail(f"{node.value} does not take {len(args)} argument(s)")
                raise
        return self.plugin_call(node.value, args)

    def plugin_call(self, name, args):
        if (self.plugin.number, self.plugin.name) not in self.plugins:
            # 4D knows a plug-in's commands only when it loaded the plug-in; what it
            # shows for such a call is not documented, so the test fails here.
            self.fail(f"{name} is a command of {self.plugin.name}, which is not loaded in this test")
        parameters, result = self.plugin.commands[name]
        if len(args) != len(parameters):
            self.fail(f"{name} takes {len(parameters)} parameter(s), not {len(args)}")
        given = [self.parameter(name, i, kind, a) for i, (kind, a) in enumerate(zip(parameters, args), start=1)]
        self.called.setdefault(self.line, set()).add(name)
        try:
            value = self.plugin.call(name, given)
        except FourDError as e:
            self.fail(str(e))
        return copy_real(value, self.settings) if isinstance(value, Real) else value

    def parameter(self, name, i, kind, value):
        """An argument as the plug-in receives it for its declared type."""
        where = f"{name}'s parameter {i}"
        if kind == "R":
            value = copy_real(value, self.settings) if isinstance(value, Real) else Real.of(number(value))
            if not value.carried and value.bits and self.settings.numbers_as_values == "error":
                self.fail(f"{where} gets the number {value.number!r}, whose bits are not that integer: make "
                          "values with the commands (setting: numbers_as_values)")
            return value
        if kind in "LI":
            if isinstance(value, str) or isinstance(value, bool):
                self.fail(f"{where} is a {'Longint' if kind == 'L' else 'Integer'}, not a {type_of(value)}")
            v = to_longint(value, self.settings)
            return to_longint(v, self.settings, 16, self.settings.integer_parameter_out_of_range) if kind == "I" else v
        if not isinstance(value, str):
            self.fail(f"{where} is a Text, not a {type_of(value)}")
        size = len(value.encode(self.settings.plugin_charset, errors="replace"))
        if size > self.settings.text_reserve_bytes:
            raise StopsFourD(f"line {self.line}: {where} is {size} bytes once converted, over the plug-in's "
                             f"reserve of {self.settings.text_reserve_bytes}: the plug-in stops 4D")
        return value


def binary(op, a, b, settings):
    ta, tb = type_of(a), type_of(b)
    numbers = ta in ("Real", "Longint") and tb in ("Real", "Longint")
    if op in ("=", "#"):
        if numbers:
            same = real_equal(number(a), number(b), settings)
        elif ta == tb == "Text":
            same = text_equal(a, b)
        elif ta == tb == "Boolean":
            same = a == b
        elif ta == tb == "application type":
            same = a.name == b.name
        else:
            raise TypeError(f"{ta} {op} {tb} compares different types")
        return same if op == "=" else not same
    if op in ("<", ">", "<=", ">="):
        if numbers:
            x, y = number(a), number(b)
            if settings.ordering_uses_tolerance and real_equal(x, y, settings):
                return "=" in op
        elif ta == tb == "Text":
            x, y = fold(a), fold(b)
        else:
            raise TypeError(f"{ta} {op} {tb} compares different types")
        return {"<": x < y, ">": x > y, "<=": x <= y, ">=": x >= y}[op]
    if op in ("&", "|") and ta == tb == "Boolean":
        return a and b if op == "&" else a or b
    if op == "+" and ta == tb == "Text":
        return a + b
    if not numbers:
        raise TypeError(f"{ta} {op} {tb}: no such operation")
    if op in ("+", "-", "*", "/", "^"):
        x, y = number(a), number(b)
        if op == "/" and y == 0:
            return Real.of(math.copysign(math.inf, x) if x else math.nan)
        if op == "^":
            try:
                return Real.of(x ** y)
            except OverflowError:
                return Real.of(math.inf)
        return Real.of(x + y if op == "+" else x - y if op == "-" else x * y if op == "*" else x / y)
    x, y = to_longint(a, settings), to_longint(b, settings)
    if op in ("\\", "%"):
        if y == 0:
            raise TypeError(f"{op} by zero is not documented")
        q = int(x / y)
        return q if op == "\\" else x - q * y
    if op == "??":
        return _bit_test(x % (1 << 32), y)
    result = {"&": x & y, "|": x | y, "^|": x ^ y, "<<": x << y, ">>": x >> y}[op]
    return to_longint(result, settings, out_of_range="wrap")
