"""4D's values as the runner holds them, and its two errors.

A Real is its 8 bytes (`Real`), a Longint a Python int, a Text a str, a
Boolean a bool; arrays, application types and tables have classes of their own.
"""
import struct


class FourDError(Exception):
    """A method the runner cannot run as 4D would: the message names the line."""


class Refusal(Exception):
    """What 4D would refuse, or what the runner does not model: raised where a
    value is looked at, turned into a FourDError naming the line."""


class RaisedError(Exception):
    """An error 4D raises with its number: caught by the ON ERR CALL method when
    one is installed, otherwise 4D's error dialog (the test fails)."""

    def __init__(self, number, what):
        super().__init__(f"error {number}: {what}")
        self.number = number


class Scope(dict):
    """A frame's variables: locals its own, interprocess ones (<>name) shared
    with every frame of the run through `shared`."""

    def __init__(self, shared):
        super().__init__()
        self.shared = shared

    def __getitem__(self, name):
        return self.shared[name] if name.startswith("<>") else dict.__getitem__(self, name)

    def __setitem__(self, name, value):
        if name.startswith("<>"):
            self.shared[name] = value
        else:
            dict.__setitem__(self, name, value)

    def __contains__(self, name):
        return name in self.shared if name.startswith("<>") else dict.__contains__(self, name)

    def get(self, name, default=None):
        return self[name] if name in self else default

    def setdefault(self, name, default):
        if name not in self:
            self[name] = default
        return self[name]


class StopsFourD(FourDError):
    """What 4D itself would not survive: a text over the plug-in's reserve."""


def is_signalling_nan(bits):
    """A NaN (every exponent bit set, a payload) whose quiet bit, 51, is clear."""
    return (bits >> 52) & 0x7FF == 0x7FF and bool(bits & ((1 << 52) - 1)) and not bits & (1 << 51)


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
        return is_signalling_nan(self.bits)

    def __repr__(self):
        return f"Real({self.integer} carried)" if self.carried else f"Real({self.number!r})"


INITIAL = {"Real": lambda: Real.of(0), "Longint": lambda: 0, "Text": lambda: "", "Boolean": lambda: False,
           "Blob": bytearray}


class Undefined:
    """What a local holds before its first assignment where compiled mode does
    not initialise it, and an array's element zero where its start is open:
    reading it is refused."""

    def __repr__(self):
        return "undefined"


UNDEFINED = Undefined()
# "to a random value" (v18's data-types page, "Default values"): 0x72677267 for numbers.
RANDOM_NUMBER = 0x72677267


def initial(kind, settings):
    """A local's value when it is declared, under the compiled setting "Initialize local variables"."""
    if settings.local_initial == "zero":
        return INITIAL[kind]()
    if settings.local_initial == "random" and kind == "Longint":
        return RANDOM_NUMBER
    if settings.local_initial == "random" and kind == "Real":
        return Real.of(RANDOM_NUMBER)
    return UNDEFINED  # "no", and whatever "to a random value" gives other types: not documented


class Array:
    """A 4D array (ARRAY LONGINT, ARRAY TEXT): element 0 and elements 1 to size."""

    def __init__(self, kind, size, zero_undefined=False, all_undefined=False):
        self.kind, self.items = kind, [UNDEFINED if all_undefined else INITIAL[kind]() for _ in range(size + 1)]
        if zero_undefined:  # what element zero holds when the array is made is not documented
            self.items[0] = UNDEFINED

    def resize(self, size):
        """ARRAY on an existing array keeps the elements that remain, new ones start empty."""
        self.items = self.items[:size + 1] + [INITIAL[self.kind]() for _ in range(size + 1 - len(self.items))]

    def index(self, i):
        if not 0 <= i < len(self.items):
            raise Refusal(f"element {i} of an array of {len(self.items) - 1} elements")
        return i


class ApplicationType:
    """What `Application type` gives and its constants stand for. Their numbers
    are not in our sources, so a value is only compared with another by = or #."""
    __slots__ = ("name",)

    def __init__(self, name):
        self.name = name


APPLICATION_TYPES = ["4D Local mode", "4D Volume desktop", "4D Server", "4D Remote mode"]


class Table:
    def __init__(self, name):
        self.name = name


STAR = object()  # the `*` argument of Position and the like


def type_of(value):
    if isinstance(value, bool):
        return "Boolean"
    if isinstance(value, Real):
        return "Real"
    if isinstance(value, int):
        return "Longint"
    if isinstance(value, str):
        return "Text"
    if isinstance(value, bytearray):
        return "Blob"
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
    raise Refusal(f"a number is needed, not a {type_of(value)}")


def text(value):
    if not isinstance(value, str):
        raise Refusal(f"a Text is needed, not a {type_of(value)}")
    return value
