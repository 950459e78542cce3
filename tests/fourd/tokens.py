"""Cutting a method into tokens, line by line, and reading its literals.

Names may hold spaces and digits (`Records in selection`, `4D Server`): the
tokenizer matches every name the runner knows, longest first, as 4D's editor
does. A number literal is a Real: digits, an optional fraction, an optional
exponent (`2.5e+3`, which the editor itself writes), or `0x` and up to eight
hex digits, a Longint's 32 bits (`0xFF00FF00` is -16711936).
"""
import dataclasses
import functools

from rules import wrap
from values import FourDError

KEYWORDS = ["If", "Else", "End if", "Case of", "End case", "For", "End for", "While", "End while", "Repeat",
            "Until"]
OPERATORS = [":=", "<=", ">=", "<<", ">>", "^|", "??", "?+", "?-", "[[", "]]", "+", "-", "*", "/", "\\", "%",
             "^", "=", "#", "<", ">", "&", "|", "(", ")", ";", ":", "{", "}"]
WORD = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_")
ESCAPES = {"t": "\t", "r": "\r", "n": "\n", '"': '"', "\\": "\\"}


@dataclasses.dataclass
class Token:
    kind: str   # NUMBER STRING LOCAL FIELD TABLE NAME OP
    text: str
    value: object = None


def editor_keeps(value):
    """Whether 4D's method editor before v19 R6, which rewrites a Real literal
    in 12-digit scientific notation, gives this value back exactly."""
    return float(f"{value:.12g}") == value


def number_literal(line, i):
    """(end, value) of the number literal starting at line[i]; value None when
    letters or digits follow what a literal can be."""
    j, value = literal_end(line, i)
    if j < len(line) and line[j] in WORD:
        while j < len(line) and line[j] in WORD:
            j += 1
        return j, None
    return j, value


def literal_end(line, i):
    if line.startswith(("0x", "0X"), i):
        j = i + 2
        while j < len(line) and line[j] in "0123456789abcdefABCDEF":
            j += 1
        digits = line[i + 2:j]
        if not 1 <= len(digits) <= 8:
            return j, None
        n = int(digits, 16)
        return j, float(wrap(n))  # the 32 bits of a Longint
    j = i
    while j < len(line) and line[j].isdigit():
        j += 1
    if line[j:j + 1] == "." and line[j + 1:j + 2].isdigit():
        j += 1
        while j < len(line) and line[j].isdigit():
            j += 1
    if line[j:j + 1] in ("e", "E"):
        k = j + 1 + (line[j + 1:j + 2] in ("+", "-"))
        if line[k:k + 1].isdigit():
            j = k
            while j < len(line) and line[j].isdigit():
                j += 1
    return j, float(line[i:j])


def tokenize(source, names, settings):
    """(line number, tokens, comment) for each line of a method. `names`: every
    name the runner knows (keywords, 4D's own, the plug-in's). The same method
    runs under many settings, none of which changes its tokens: they are cut
    once (the lists are shared, and read only)."""
    return _tokenize(source, tuple(names))


@functools.lru_cache(maxsize=1024)
def _tokenize(source, names):
    by_length = [(n, n.lower()) for n in sorted(names, key=len, reverse=True)]
    lines = []
    for number_, line in enumerate(source.splitlines(), start=1):
        tokens, i, comment = [], 0, None
        # Lowered once for the line, where lowering keeps each character's place (ASCII).
        lowered = line.lower() if line.isascii() else None

        def fail(what):
            raise FourDError(f"line {number_}: {what}: {line.strip()}")

        while i < len(line):
            c = line[i]
            if c in " \t":
                i += 1
            elif c == "`" or line.startswith("//", i):
                comment = line[i + (1 if c == "`" else 2):].strip()
                break
            elif c == '"':
                start, chars, i = i, [], i + 1
                while i < len(line) and line[i] != '"':
                    if line[i] == "\\" and i + 1 < len(line):
                        if line[i + 1] not in ESCAPES:
                            fail(f"the escape \\{line[i + 1]} is not modelled")
                        chars.append(ESCAPES[line[i + 1]])
                        i += 2
                    else:
                        chars.append(line[i])
                        i += 1
                if i >= len(line):
                    fail("a string without its closing quote")
                tokens.append(Token("STRING", line[start:i + 1], "".join(chars)))
                i += 1
            elif c == "$" or line.startswith("<>", i) and line[i + 2:i + 3] in WORD:
                # A local ($name), or an interprocess variable (<>name): one
                # method runs in one process here, so both live as long as the run.
                j = i + (1 if c == "$" else 2)
                while j < len(line) and line[j] in WORD:
                    j += 1
                if j == i + 1 and c == "$":
                    fail("a $ without a name")
                tokens.append(Token("LOCAL", line[i:j]))
                i = j
            elif c == "[" and not line.startswith("[[", i):
                j = line.find("]", i)
                if j < 0:
                    fail("a [ without its ]")
                k = j + 1
                while k < len(line) and line[k] in WORD:
                    k += 1
                tokens.append(Token("FIELD" if k > j + 1 else "TABLE", line[i:k], (line[i + 1:j], line[j + 1:k])))
                i = k
            elif c in WORD:
                known = next((n for n, low in by_length
                              if (lowered.startswith(low, i) if lowered is not None else line[i:i + len(n)].lower() == low)
                              and (i + len(n) == len(line) or line[i + len(n)] not in WORD)), None)
                if known:
                    tokens.append(Token("NAME", known))
                    i += len(known)
                elif c.isdigit():
                    j, value = number_literal(line, i)
                    if value is None:
                        fail(f"the number {line[i:j]} is not modelled")
                    if not editor_keeps(value):  # under every setting: 4D would not run that value
                        fail(f"4D's editor before v19 R6 rewrites {line[i:j]} as {value:.12g}: write it as "
                             "an expression (2^53, say) or build the value")
                    tokens.append(Token("NUMBER", line[i:j], value))
                    i = j
                else:
                    j = i
                    while j < len(line) and line[j] in WORD:
                        j += 1
                    tokens.append(Token("NAME", line[i:j]))
                    i = j
            else:
                op = next((o for o in OPERATORS if line.startswith(o, i)), None)
                if op is None:
                    fail(f"the character {c!r} is not modelled")
                tokens.append(Token("OP", op))
                i += len(op)
        lines.append((number_, tokens, comment))
    return lines
