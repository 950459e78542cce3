"""4D's own functions and commands: `BUILTINS`, the one table (name ->
function(run, *arguments)), as 4D's language documentation describes each;
a command (`ALERT`) returns None, a function its value.
A function raises Refusal for what it refuses; a form or an argument that
the documentation does not settle is refused as not modelled.
"""
import decimal
import math

from blobs import BLOB_COMMANDS
from rules import binary, not_modelled, round_half, to_longint
from values import (APPLICATION_TYPES, STAR, ApplicationType, Array, RaisedError, Real, Refusal, number, text,
                    type_of)
import rules


def finite(x, name):
    if not math.isfinite(x):
        raise not_modelled(f"{name} of {x!r}")
    return x


def _int(run, x):
    return Real.of(math.floor(finite(number(x), "Int")))


def _dec(run, x):
    x = finite(number(x), "Dec")
    if x < 0 and run.settings.dec_of_negative == "trunc":
        return Real.of(abs(x - math.trunc(x)))
    return Real.of(x - math.floor(x))


def _abs(run, x):
    return Real.of(abs(number(x))) if isinstance(x, Real) else abs(int(number(x)))


def places(run, x, n, by_scaling, rounding, name):
    """Round and Trunc at n places. Whether 4D scales the double (x*10^n) or
    reads its decimal digits is not documented; where the two differ (1.005 at
    2 places) the runner refuses."""
    x, n = finite(number(x), name), to_longint(n, run.settings)
    scaled = x * 10.0 ** n if abs(n) <= 20 else math.inf
    try:
        if not math.isfinite(scaled):
            raise decimal.InvalidOperation
        by_digits = float(decimal.Decimal(repr(x)).quantize(decimal.Decimal(1).scaleb(-n), rounding=rounding))
    except decimal.InvalidOperation:
        raise not_modelled(f"{name}({x!r};{n})") from None
    if by_scaling(scaled) / 10.0 ** n != by_digits:
        raise not_modelled(f"{name}({x!r};{n}), which the double and its decimal digits round differently")
    return Real.of(by_digits)


def _round(run, x, n):
    """Half away from zero: Round(-1.5;0) is -2, Round(16.857;2) is 16.86."""
    return places(run, x, n, lambda y: math.copysign(math.floor(abs(y) + 0.5), y), decimal.ROUND_HALF_UP, "Round")


def _trunc(run, x, n):
    """Toward minus infinity: Trunc(-216.897;1) is -216.9."""
    return places(run, x, n, math.floor, decimal.ROUND_FLOOR, "Trunc")


def _mod(run, a, b):
    """Mod rounds Reals first: Mod(3.5;2) is 0."""
    a, b = [round_half(number(v), run.settings) for v in (a, b)]
    if b == 0 or a < 0 or b < 0:
        raise not_modelled(f"Mod({a};{b}) (4D documents it for positive numbers)")
    return Real.of(a % b)


def _string(run, v, *rest):
    if rest:
        raise not_modelled("String with a format")
    if isinstance(v, bool):
        return "True" if v else "False"
    if isinstance(v, int):
        return str(v)
    x = number(v)
    if math.isinf(x):
        return "INF" if x > 0 else "-INF"
    if math.isnan(x):
        raise not_modelled("String of a NaN")
    shown = f"{x:.{run.settings.real_text_digits}g}"
    if "e" in shown:
        raise not_modelled(f"String({x!r}): where 4D switches to the exponent form")
    return "0" if shown == "-0" else shown.replace(".", run.settings.decimal_separator)


def _num(run, v, *separator):
    """Letters ignored ("A1B2C3" is 123), an inner - stops it, e exponents read,
    the system's decimal separator unless one is given; Num(True) is 1."""
    if isinstance(v, bool) and not separator:
        return Real.of(1 if v else 0)
    t = text(v)
    sep = text(separator[0]) if separator else run.settings.decimal_separator
    if len(separator) > 1 or len(sep) != 1 or sep.isalnum():
        raise not_modelled("Num with that separator")
    out, i = "", 0
    while i < len(t):
        c = t[i]
        if c.isdigit() and c.isascii():
            out += c
        elif c == sep:
            if "." in out:
                raise not_modelled(f"Num of a text with two {sep}")
            out += "" if "e" in out else "."
        elif c == "-":
            if any(ch.isdigit() for ch in out):
                break
            out = out or "-"
        elif c in "eE" and any(ch.isdigit() for ch in out) and "e" not in out:
            rest = t[i + 1:i + 3]
            if rest[:1].isdigit() or rest[:1] in "+-" and rest[1:2].isdigit():
                out += "e" + rest[0]
                i += 1
        elif not c.isalpha():
            raise not_modelled(f"Num of a text with {c!r}")
        i += 1
    try:
        return Real.of(float(out))
    except ValueError:
        return Real.of(0)


def units(t):
    """A text whose characters are each one UTF-16 code unit, as 4D counts them."""
    t = text(t)
    if t and max(t) > "\uffff":
        raise not_modelled("a text with a character beyond U+FFFF (two code units) here")
    return t


def _length(run, t):
    return len(units(t))


def _substring(run, t, first, count=None):
    t, first = units(t), to_longint(first, run.settings)
    count = None if count is None else to_longint(count, run.settings)
    if first < 1 or count is not None and count < 0:
        raise not_modelled(f"Substring from {first} for {count}")
    return t[first - 1:] if count is None else t[first - 1:first - 1 + count]


def _position(run, find, t, *rest):
    """Without *, case, accents and ligatures ignored (Position("ae";"Cæsar")
    is 2); with *, character codes. @ is literal here."""
    star = bool(rest) and rest[-1] is STAR
    rest = rest[:-1] if star else rest
    if len(rest) > 1:
        raise not_modelled("Position with a length found")
    find, t = units(find), units(t)
    start = to_longint(rest[0], run.settings) if rest else 1
    if start < 1 or not find:
        raise not_modelled("Position of an empty text" if not find else f"Position from {start}")
    if star:
        return t.find(find, start - 1) + 1
    if find.isascii() and t.isascii():  # folding ASCII is lower case, a character for a character
        return t.lower().find(find.lower(), start - 1) + 1
    wanted = rules.fold(find)
    for i in range(start - 1, len(t)):
        seen = ""
        for j in range(i, len(t)):
            seen += rules.fold_character(t[j])
            if seen == wanted:
                return i + 1
            if not wanted.startswith(seen):
                break
    return 0


def character(run, t, i):
    """The character `$t[[i]]` names: from 1 to Length."""
    t, i = units(t), to_longint(i, run.settings)
    if not 1 <= i <= len(t):
        raise Refusal(f"character {i} of a text of {len(t)}")
    return i


def _char(run, code):
    code = to_longint(code, run.settings)
    if not 1 <= code <= 0xFFFF or 0xD800 <= code <= 0xDFFF:
        raise not_modelled(f"Char({code})")
    if code > 127 and run.settings.database_mode == "ascii":
        raise Refusal(f"Char({code}) is another character in a database in ASCII compatibility mode")
    return chr(code)


def _character_code(run, t):
    t = text(t)
    if not t:
        raise not_modelled("Character code of an empty text")
    if ord(t[0]) > 127 and run.settings.database_mode == "ascii":
        raise Refusal(f"Character code of {t[0]!r} differs in a database in ASCII compatibility mode")
    return ord(t[0])


def _not(run, b):
    if not isinstance(b, bool):
        raise Refusal(f"Not needs a Boolean, not a {type_of(b)}")
    return not b


def _alert(run, message):
    run.alerts.append(text(message))
    run.trace[run.line] = message


# LOG EVENT's outputs (v16.3 "Log Events" constants): the Windows event log,
# the debugger, 4D's commands log.
LOG_OUTPUTS = {"Into Windows log events": 0, "Into 4D debug message": 1, "Into 4D commands log": 3}


def _log_event(run, *args):
    """LOG EVENT({output;} message{; importance}): the event kept as (output, message)."""
    if not 1 <= len(args) <= 3:
        raise Refusal("LOG EVENT takes ({output;} message{; importance})")
    output = 0 if len(args) == 1 else to_longint(args[0], run.settings)
    if output not in LOG_OUTPUTS.values():
        raise Refusal(f"LOG EVENT to output {output} is not modelled")
    run.events.append((output, text(args[0 if len(args) == 1 else 1])))
    run.trace[run.line] = run.events[-1][1]


def _all_records(run, table):
    run.table(table).current = 0


def _next_record(run, table):
    run.table(table).current += 1


def _save_record(run, table):
    t = run.table(table)
    t.saved.append(dict(t.record()))


def array(v, kind=None):
    if not isinstance(v, Array) or kind and v.kind != kind:
        raise Refusal(f"a{' ' + kind if kind else 'n'} array is needed, not a {type_of(v)}")
    return v


def _plugin_list(run, numbers, names):
    """PLUGIN LIST: the numbers and names of the plug-ins loaded and usable."""
    numbers, names = array(numbers, "Longint"), array(names, "Text")
    numbers.resize(0), names.resize(0)
    numbers.items += [n for n, _ in run.plugins]
    names.items += [name for _, name in run.plugins]


def _find_in_array(run, values, value, start=None):
    """The first element from `start` (1) that 4D's = matches (a text's @ included), or -1."""
    values = array(values)
    first = 1 if start is None else to_longint(start, run.settings)
    for i in range(max(first, 1), len(values.items)):
        if binary("=", values.items[i], value, run.settings):
            return i
    return -1


def method_path(path, command):
    path = text(path)
    if not path or "/" in path:
        raise not_modelled(f"{command} with the path {path!r} (a project method's name is modelled)")
    return path


def _method_set_code(run, path, code):
    """METHOD SET CODE (since v13): creates or replaces a project method; its
    lines are separated by carriage returns. Not in a compiled database (error
    -9762); a method open for editing elsewhere is not written (the runner's
    environment says whether with an error, and which)."""
    path, code = method_path(path, "METHOD SET CODE"), text(code)
    if run.process["compiled"]:
        raise RaisedError(-9762, "METHOD SET CODE in a compiled database")
    if path in run.process["open_elsewhere"]:
        number = run.process["open_elsewhere"][path]
        if number:
            raise RaisedError(number, f"{path} is open for editing elsewhere")
        return
    run.methods.add(path, code.replace("\r\n", "\r").replace("\r", "\n"))


def _method_get_code(run, path, code):
    """METHOD GET CODE (option 0, without tokens): the method's lines, each
    ended by a carriage return; whether 4D puts an attributes line first is
    not documented (setting: method_code_attributes)."""
    path = method_path(path, "METHOD GET CODE")
    if path not in run.methods.sources:
        raise not_modelled(f"METHOD GET CODE of a method that does not exist ({path})")
    got = "".join(line + "\r" for line in run.methods.sources[path].splitlines())
    if run.settings.method_code_attributes:
        got = '//%attributes = {"lang":"en"}\r' + got
    code.store(got)


def _on_err_call(run, name):
    run.process["handler"] = text(name)


BUILTINS = {
    "Int": _int,
    "Dec": _dec,
    "Abs": _abs,
    "Round": _round,
    "Trunc": _trunc,
    "Mod": _mod,
    "String": _string,
    "Num": _num,
    "Length": _length,
    "Substring": _substring,
    "Position": _position,
    "Char": _char,
    "Character code": _character_code,
    "Not": _not,
    "True": lambda run: True,
    "False": lambda run: False,
    "ALERT": _alert,
    "LOG EVENT": _log_event,
    **{name: (lambda n: lambda run: n)(n) for name, n in LOG_OUTPUTS.items()},
    "Records in selection": lambda run, table: len(run.table(table).records),
    "ALL RECORDS": _all_records,
    "NEXT RECORD": _next_record,
    "SAVE RECORD": _save_record,
    "Version type": lambda run: run.version_type,
    "64 bit version": lambda run: 1,  # the bit of Version type that says 64-bit
    "PLUGIN LIST": _plugin_list,
    "Find in array": _find_in_array,
    "Size of array": lambda run, a: len(array(a).items) - 1,
    "Application type": lambda run: ApplicationType(run.application),
    **{name: (lambda name: lambda run: ApplicationType(name))(name) for name in APPLICATION_TYPES},
    **BLOB_COMMANDS,
    "METHOD SET CODE": _method_set_code,
    "METHOD GET CODE": _method_get_code,
    "ON ERR CALL": _on_err_call,
    "Error": lambda run: run.process["error"],
}
