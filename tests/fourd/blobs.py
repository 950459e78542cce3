"""4D's BLOB commands as 4D's documentation gives them (since 4D 6; the pages
REAL TO BLOB, BLOB to real, LONGINT TO BLOB, BLOB to longint, INTEGER TO BLOB,
BLOB to integer, SET BLOB SIZE, BLOB size), and their constants.

A BLOB is a `bytearray`, changed in place by the commands that write into it;
assigning it or passing it to a method copies it. The offset argument is a
variable (a `Reference`), advanced past what was read or written. Each call
counts as one BLOB command in the run's counts.

What the documentation leaves open is a setting or a refusal:
- whether a signalling NaN's bits survive REAL TO BLOB and BLOB to real
  (`blob_quiets_nans`: a host that moves the double through the x87 unit
  sets bit 51);
- the native formats, whose bytes differ between platforms, and the 10-byte
  extended format are refused: code meant for every 4D names the format.
"""
import struct

from rules import to_longint
from values import STAR, Real, Refusal, is_signalling_nan, type_of

# The constants, with the numbers the documentation gives.
REAL_FORMATS = {"Native real format": 0, "Extended real format": 1, "Macintosh double real format": 2,
                "PC double real format": 3}
BYTE_ORDERS = {"Native byte ordering": 0, "Macintosh byte ordering": 1, "PC byte ordering": 2}


class Reference:
    """A variable given where a command writes back (an offset): load and store."""

    def __init__(self, load, store, shown):
        self.load, self.store, self.shown = load, store, shown


def blob(value):
    if not isinstance(value, bytearray):
        raise Refusal(f"a BLOB is needed, not a {type_of(value)}")
    return value


def real_order(format_):
    """'<' or '>' for a double real format; the others are refused."""
    if format_ == 3:
        return "<"
    if format_ == 2:
        return ">"
    if format_ == 0:
        raise Refusal("Native real format differs between platforms: name PC double real format")
    if format_ == 1:
        raise Refusal("Extended real format (10 bytes) is not modelled")
    raise Refusal(f"{format_} is not a real format")


def byte_order(order):
    if order == 2:
        return "<"
    if order == 1:
        return ">"
    if order == 0:
        raise Refusal("Native byte ordering differs between platforms: name PC byte ordering")
    raise Refusal(f"{order} is not a byte ordering")


def quieted(bits, run):
    """bits as they come out of a BLOB command that quiets signalling NaNs, when the setting says so."""
    if run.settings.blob_quiets_nans and is_signalling_nan(bits):
        return bits | 1 << 51
    return bits


def write(run, data, target, size, rest):
    """Writes `data` into the BLOB `target`: at the start (the BLOB resized to it),
    at its end (`*`), or at an offset variable (advanced; the BLOB grows with zeros)."""
    run.count("blob")
    target = blob(target)
    if not rest:
        target[:] = data
        return
    if len(rest) > 1:
        raise Refusal("a BLOB command takes one offset")
    if rest[0] is STAR:
        target += data
        return
    offset = position(rest[0])
    if offset < 0:
        raise Refusal(f"an offset of {offset}")
    if len(target) < offset + size:
        target += bytes(offset + size - len(target))
    target[offset:offset + size] = data
    rest[0].store(offset + size)


def position(reference):
    if not isinstance(reference, Reference):
        raise Refusal("the offset must be a variable")
    offset = reference.load()
    if isinstance(offset, bool) or not isinstance(offset, int):
        raise Refusal(f"the offset {reference.shown} must be a Longint")
    return offset


def read(run, source, size, rest):
    """`size` bytes of the BLOB, at the start or at an offset variable (advanced).
    Reading past the end is error -111."""
    run.count("blob")
    source = blob(source)
    if len(rest) > 1:
        raise Refusal("a BLOB command takes one offset")
    offset = position(rest[0]) if rest else 0
    if not 0 <= offset <= len(source) - size:
        raise Refusal(f"error -111: {size} bytes read at {offset} in a BLOB of {len(source)}")
    if rest:
        rest[0].store(offset + size)
    return bytes(source[offset:offset + size])


def _real_to_blob(run, value, target, format_, *rest):
    if not isinstance(value, Real):
        raise Refusal(f"REAL TO BLOB takes a Real, not a {type_of(value)}")
    order = real_order(format_)
    bits = quieted(value.bits, run)
    write(run, struct.pack("<Q", bits)[::1 if order == "<" else -1], target, 8, rest)


def _blob_to_real(run, source, format_, *rest):
    order = real_order(format_)
    data = read(run, source, 8, rest)
    return Real(quieted(struct.unpack(order + "Q", data)[0], run), carried=True)


def _integer_to_blob(run, value, target, order, *rest, size=2):
    if isinstance(value, bool) or not isinstance(value, (int, Real)):
        raise Refusal(f"a number is needed, not a {type_of(value)}")
    n = to_longint(value, run.settings)
    if size == 2:
        n = to_longint(n, run.settings, 16)
    write(run, (n % (1 << 8 * size)).to_bytes(size, "little" if byte_order(order) == "<" else "big"), target, size,
          rest)


def _longint_to_blob(run, value, target, order, *rest):
    _integer_to_blob(run, value, target, order, *rest, size=4)


def _blob_to_integer(run, source, order, *rest, size=2):
    order = byte_order(order)
    data = read(run, source, size, rest)
    return int.from_bytes(data, "little" if order == "<" else "big", signed=True)


def _blob_to_longint(run, source, order, *rest):
    return _blob_to_integer(run, source, order, *rest, size=4)


def _set_blob_size(run, target, size, filler=0):
    run.count("blob")
    target = blob(target)
    if isinstance(size, Real):
        size = int(size.number)
    if not isinstance(size, int) or size < 0:
        raise Refusal(f"SET BLOB SIZE to {size}")
    target[size:] = b""
    target += bytes([int(filler.number) if isinstance(filler, Real) else filler]) * (size - len(target))


def _blob_size(run, source):
    run.count("blob")
    return len(blob(source))


BLOB_COMMANDS = {
    "REAL TO BLOB": _real_to_blob,
    "BLOB to real": _blob_to_real,
    "LONGINT TO BLOB": _longint_to_blob,
    "BLOB to longint": _blob_to_longint,
    "INTEGER TO BLOB": _integer_to_blob,
    "BLOB to integer": _blob_to_integer,
    "SET BLOB SIZE": _set_blob_size,
    "BLOB size": _blob_size,
    **{name: (lambda n: lambda run: n)(n) for name, n in {**REAL_FORMATS, **BYTE_ORDERS}.items()},
}
# Where each command takes a variable it writes back: the argument's position (from 0).
REFERENCES = {"REAL TO BLOB": 3, "LONGINT TO BLOB": 3, "INTEGER TO BLOB": 3, "BLOB to real": 2,
              "BLOB to longint": 2, "BLOB to integer": 2}
