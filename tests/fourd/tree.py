"""The tree of a method: `Parser` reads the tokens of each line into
statements (one a line; blocks close with their End line) and expressions.

LEFT_TO_RIGHT: 4D applies binary operators strictly in the order written,
without precedence (`3+4*5` is 35); only parentheses group.
"""
import dataclasses

from tokens import KEYWORDS, Token
from values import FourDError

TYPES = {"C_REAL": "Real", "C_LONGINT": "Longint", "C_TEXT": "Text", "C_BOOLEAN": "Boolean", "C_BLOB": "Blob",
         "_o_C_INTEGER": "Longint"}  # in the language an Integer is handled as a Longint
ARRAYS = {"ARRAY LONGINT": "Longint", "ARRAY TEXT": "Text", "ARRAY REAL": "Real"}
# Not read the same way by every 4D from v14 to v18: C_INTEGER from v15 on is
# _o_C_INTEGER, a name v14 does not know.
OBSOLETE = {"C_INTEGER": "from v15 on C_INTEGER is renamed _o_C_INTEGER: declare with C_LONGINT",
            "_o_C_INTEGER": "4D v14 knows _o_C_INTEGER as C_INTEGER: declare with C_LONGINT"}


@dataclasses.dataclass
class Node:
    kind: str          # number text local element character field table star call unary binary
    value: object = None
    args: list = dataclasses.field(default_factory=list)


@dataclasses.dataclass
class Statement:
    kind: str          # declare array assign call if case for while repeat
    line: int
    parts: dict


CLOSING = ("(", ")", ";", ":", ":=", "{", "}", "[[", "]]")  # what ends an operand's expression, not an operator


class Parser:
    """One statement a line; blocks close with their End line."""

    def __init__(self, lines, callables, refused):
        """`callables`: the names that are called; `refused`: declarations some 4D of v14-v18 cannot read."""
        self.lines, self.callables, self.refused, self.at = [l for l in lines if l[1]], callables, refused, 0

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
        if first.text in self.refused:
            self.fail(n, self.refused[first.text])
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
            if target.kind not in ("local", "field", "element", "character"):
                self.fail(n, "only a variable, a field or an array element can be assigned")
            return Statement("assign", n, {"target": target, "value": self.whole(n, tokens[assign + 1:])})
        if first.kind == "NAME" and first.text in self.callables:
            return Statement("call", n, {"call": self.whole(n, tokens)})
        if first.kind == "NAME" and first.text in KEYWORDS:
            self.fail(n, f"{first.text} without the statement it belongs to")
        self.fail(n, f"a statement starting with {first.text} is not modelled")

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
        while (token := self.peek()) and token.kind == "OP" and token.text not in CLOSING:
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
            if self.peek() and self.peek().text == "[[":
                self.take("[[")
                index = self.expression()
                self.take("]]")
                return Node("character", token.text, [index])
            return Node("local", token.text)
        if token.kind == "FIELD":
            return Node("field", token.value)
        if token.kind == "TABLE":
            return Node("table", token.value[0])
        if token.kind == "NAME" and token.text in self.callables:
            return self.call(token)
        self.fail(self.number, f"{token.text} is not modelled" if token.kind == "NAME" else f"unexpected {token.text}")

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
