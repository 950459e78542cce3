"""4D's rules on values, each in one named place: comparison, conversion and
the operators. A rule raises Refusal for what 4D would refuse or what is not
modelled; the interpreter turns it into a FourDError naming the line.

- `real_equal`: Reals are equal within the comparison level (10^-6);
- `text_equal`, `text_order`: texts compare without case and accents, `@` in
  the right operand is a wildcard;
- `to_longint`: a Real given to a Longint is rounded, as on assignment;
- `longint_operand`: an operand of an operator on Longints;
- `copy_real`: every copy of a Real, where a host that moves Reals through the
  x87 unit would quiet a signalling NaN (when the setting says so);
- `binary`: what each binary operator does with the types it takes
  (`compare`, `arithmetic`, `longint_operator`).
"""
import functools
import math
import unicodedata

from values import Real, Refusal, number, type_of


def not_modelled(what):
    return Refusal(f"{what} is not modelled")


# ---- Numbers ----------------------------------------------------------------

def real_equal(a, b, settings):
    """4D's rule: "if Abs(a-b) is greater than the level, not equal; otherwise
    equal". With a NaN the difference is NaN, never greater: read literally the
    rule makes a NaN equal to everything; the other reading, to nothing."""
    if a == b:
        return True
    difference = abs(a - b)
    if math.isnan(difference):
        return settings.nan_equality == "rule"
    return difference <= settings.real_comparison_level


def round_half(x, settings):
    """A whole number from a Real as assignment to a Longint rounds it."""
    if not math.isfinite(x):
        raise Refusal(f"the Real {x} has no Longint value")
    whole = math.floor(x + 0.5)
    if settings.longint_rounding == "half_away" and x < 0 and x - math.floor(x) == 0.5:
        whole = math.floor(x)
    return whole


def wrap(value, bits=32):
    """The whole number with value's low `bits` bits, as a signed value."""
    low = -(1 << (bits - 1))
    return (value - low) % (1 << bits) + low


def fit(value, settings, bits=32, out_of_range=None):
    low, high = -(1 << (bits - 1)), (1 << (bits - 1)) - 1
    if not low <= value <= high:
        if (out_of_range or settings.longint_out_of_range) == "wrap":
            return wrap(value, bits)
        raise Refusal(f"{value} does not fit in {bits} bits (setting: "
                        f"{'integer_parameter_out_of_range' if bits == 16 else 'longint_out_of_range'})")
    return value


def to_longint(value, settings, bits=32, out_of_range=None):
    """A number given to a Longint (or, with bits=16, an Integer parameter), as
    4D converts on assignment: a Real is rounded to the nearest whole number."""
    if isinstance(value, bool) or not isinstance(value, (int, Real)):
        raise Refusal(f"a number is needed, not a {type_of(value)}")
    if isinstance(value, Real):
        value = round_half(value.number, settings)
    return fit(value, settings, bits, out_of_range)


def longint_operand(value, settings):
    """An operand of % \\ and the bit operators, which work on Longints. 4D
    documents 10.5 % 2 as 0, so a fraction is not rounded up; whether it is
    cut or rounded to even is open."""
    if isinstance(value, bool) or not isinstance(value, (int, Real)):
        raise Refusal(f"a number is needed, not a {type_of(value)}")
    if isinstance(value, Real):
        x = value.number
        if not math.isfinite(x):
            raise Refusal(f"the Real {x} has no Longint value")
        value = math.trunc(x) if settings.longint_operand_fraction == "trunc" else round(x)
    return fit(value, settings)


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
    if kind == "Longint":
        return to_longint(value, settings)  # in the language an Integer is handled as a Longint
    if kind == "Text" and isinstance(value, str) or kind == "Boolean" and isinstance(value, bool):
        return value
    if kind == "Blob" and isinstance(value, bytearray):
        return bytearray(value)  # a BLOB is copied, on assignment and as a parameter
    raise Refusal(f"a {type_of(value)} cannot be assigned to a {kind}")


# ---- Texts --------------------------------------------------------------------

# Letters a ligature stands for: 4D matches "ae" in "Cæsar" (Position's documentation).
LIGATURES = {"æ": "ae", "Æ": "AE", "œ": "oe", "Œ": "OE"}


def fold(text):
    """Text as 4D's = sees it: no case, no accents, ligatures as their letters."""
    text = "".join(LIGATURES.get(c, c) for c in text)
    return "".join(c for c in unicodedata.normalize("NFKD", text) if not unicodedata.combining(c)).casefold()


@functools.lru_cache(maxsize=None)
def fold_character(c):
    """`fold` of one character, kept: Position folds a text a character at a time."""
    return fold(c)


def text_equal(text, pattern):
    """4D's = on texts: case and accents ignored; `@` in the right operand
    stands for any run of characters (none included); `@@` never matches."""
    if "@@" in pattern:
        return False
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


ORDERED = set("abcdefghijklmnopqrstuvwxyz0123456789 ")


def text_order(a, b):
    """The two texts as < > <= >= compare them: a single `@` ending the right
    operand matches any rest ("abcd"<="abc@" is True). Other texts order by the
    system's collation, which the runner models for letters, digits and spaces."""
    if "@" in a or "@" in b[:-1]:
        raise not_modelled("@ anywhere but at the end of the right operand of < > <= >=")
    if b.endswith("@"):
        b = b[:-1]
        a = a[:len(b)] if fold(a).startswith(fold(b)) else a
    a, b = fold(a), fold(b)
    if not set(a + b) <= ORDERED:
        raise not_modelled("ordering texts with characters other than letters, digits and spaces")
    return a, b


IGNORABLE = "\x01"  # Char(1): "an ignorable character" (Length's page), so Char(1)="" is True


def comparable(text, settings):
    """A text as = and < > <= >= see it. In a Unicode database, Char(1) is
    ignorable and drops out; the other control characters' weight in 4D's
    comparison is not documented, nor any in ASCII compatibility mode."""
    controls = {c for c in text if ord(c) < 32 or 127 <= ord(c) < 160}
    if settings.database_mode == "unicode":
        controls.discard(IGNORABLE)
        text = text.replace(IGNORABLE, "")
    if controls:
        c = min(controls)
        raise not_modelled(f"comparing a text holding Char({ord(c)}) (4D documents only Char(1), ignorable "
                           "in a Unicode database)")
    return text


def keyword_in(text, word):
    """The keyword operator %: `word` is one of the words of `text`."""
    if not word or not word.isalnum():
        raise not_modelled("% with a keyword that is not one word of letters and digits")
    words, current = [], ""
    for c in text + " ":
        if c.isalnum():
            current += c
        elif current:
            words.append(current)
            current = ""
    return any(fold(w) == fold(word) for w in words)


# ---- The operators --------------------------------------------------------------

def compare(op, a, b, settings):
    ta, tb = type_of(a), type_of(b)
    numbers = ta in ("Real", "Longint") and tb in ("Real", "Longint")
    if op in ("=", "#"):
        if numbers:
            same = real_equal(number(a), number(b), settings)
        elif ta == tb == "Text":
            same = text_equal(comparable(a, settings), comparable(b, settings))
        elif ta == tb == "Boolean":
            raise Refusal(f"Boolean {op} Boolean: 4D documents & and | on Booleans, not comparisons")
        elif ta == tb == "application type":
            same = a.name == b.name
        else:
            raise Refusal(f"{ta} {op} {tb} compares different types")
        return same if op == "=" else not same
    if numbers:
        x, y = number(a), number(b)
        if math.isnan(x) or math.isnan(y):
            raise not_modelled(f"{op} with a NaN")
        if settings.ordering_uses_tolerance and real_equal(x, y, settings):
            return "=" in op
    elif ta == tb == "Text":
        x, y = text_order(comparable(a, settings), comparable(b, settings))
    else:
        raise Refusal(f"{ta} {op} {tb} compares different types")
    return {"<": x < y, ">": x > y, "<=": x <= y, ">=": x >= y}[op]


def arithmetic(op, x, y):
    """+ - * / ^ on Reals."""
    if op == "/" and y == 0:
        if x == 0 or math.isnan(x):
            raise not_modelled("0/0")
        return math.copysign(math.inf, x) * math.copysign(1, y)
    if op == "^":
        try:
            return math.pow(x, y)
        except OverflowError:
            return -math.inf if x < 0 and y == int(y) and int(y) % 2 else math.inf
        except ValueError:
            raise not_modelled(f"{x!r}^{y!r}") from None
    return {"+": x + y, "-": x - y, "*": x * y, "/": x / y if y else 0}[op]


def longint_operator(op, x, y):
    """% \\ and the bit operators on two Longints."""
    if op in ("%", "\\"):
        if y == 0:
            raise not_modelled(f"{op} by zero")
        if x < 0 or y < 0:
            raise not_modelled(f"{op} of a negative number (4D documents it for positive ones)")
        return x % y if op == "%" else x // y
    if op in ("<<", ">>"):
        if y < 0:
            raise not_modelled(f"{op} by a negative count")
        if y > 31:
            return 0  # every bit shifted out
        shifted = (x << y) if op == "<<" else (x % (1 << 32)) >> y  # >> shifts zeros in
        return wrap(shifted)
    if op in ("??", "?+", "?-"):
        if not 0 <= y <= 31:
            raise not_modelled(f"{op} with bit {y}")
        if op == "??":
            return bool(x >> y & 1)
        return wrap((x | 1 << y) if op == "?+" else (x & ~(1 << y)))
    return {"&": x & y, "|": x | y, "^|": x ^ y}[op]  # two 32-bit values: the result fits


LONGINT_OPERATORS = ("%", "\\", "&", "|", "^|", "<<", ">>", "??", "?+", "?-")
COMPARISONS = ("=", "#", "<", ">", "<=", ">=")
LONGEST_TEXT = 10_000_000  # the runner's own bound on a text it makes


def binary(op, a, b, settings):
    """What `a op b` gives, by the operator and the types of its operands."""
    if op in COMPARISONS:
        return compare(op, a, b, settings)
    ta, tb = type_of(a), type_of(b)
    if ta == tb == "Boolean" and op in ("&", "|"):
        return a and b if op == "&" else a or b
    if ta == "Text":
        if op == "+" and tb == "Text":
            if len(a) + len(b) > LONGEST_TEXT:
                raise not_modelled(f"a text of more than {LONGEST_TEXT} characters")
            return a + b
        if op == "*" and tb in ("Real", "Longint"):
            times = number(b)
            if not (math.isfinite(times) and times == int(times) and times >= 0):
                raise not_modelled(f"a text * {times!r}")
            if times == 0 and settings.text_times_zero == "refused":
                raise Refusal('a text repeated 0 times: 4D documents "ab"*3, not a count of 0 '
                              "(setting: text_times_zero)")
            if len(a) * times > LONGEST_TEXT:
                raise not_modelled(f"a text of more than {LONGEST_TEXT} characters")
            return a * int(times) if a else ""
        if op == "%" and tb == "Text":
            return keyword_in(a, b)
    if not (ta in ("Real", "Longint") and tb in ("Real", "Longint")):
        raise Refusal(f"{ta} {op} {tb}: no such operation")
    if op in LONGINT_OPERATORS:
        return longint_operator(op, longint_operand(a, settings), longint_operand(b, settings))
    return Real.of(arithmetic(op, number(a), number(b)))


def negate(value, settings):
    if isinstance(value, Real):
        return Real.of(-value.number)
    if isinstance(value, bool) or not isinstance(value, int):
        raise Refusal(f"- before a {type_of(value)}")
    return -value

