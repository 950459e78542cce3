"""The evaluator: `Interpreter` walks a method's tree, with the plug-in's
commands sent to `plugin` (see plugin.py) and 4D's own to `BUILTINS`.

`no_short_circuit`: both sides of every binary operator, `&` and `|`
included, are evaluated before the operator applies.

Project methods (`methods`, name -> source) are called as 4D calls them: a
frame of their own, the arguments copied into `$1`, `$2`... as the method
declares them, `$0` the result. A name is looked up as 4D's documentation
orders it: 4D's own commands, then project methods, then plug-in routines,
so a project method named like a plug-in command is the one called.
`counts` adds up, over a run and the methods it calls, the statements
executed and the BLOB commands among them.
"""
import collections
import functools
import inspect
import math

from blobs import REFERENCES as BLOB_REFERENCES
from blobs import Reference
from functions import BUILTINS, character
from rules import binary, convert, copy_real, negate, to_longint
from settings import Settings
from tokens import KEYWORDS, tokenize
from tree import ARRAYS, OBSOLETE, TYPES, Node, Parser
from values import (APPLICATION_TYPES, INITIAL, STAR, UNDEFINED, RaisedError, Scope, initial, Array, FourDError, Real, Refusal, StopsFourD, Table,
                    number, type_of)


class Records:
    """A table's records, from the test: a list of {field: value}, a current record."""

    def __init__(self, name, records):
        self.name, self.records, self.current, self.saved = name, records, 0, []

    def record(self):
        if not 0 <= self.current < len(self.records):
            raise Refusal(f"[{self.name}] has no current record")
        return self.records[self.current]


# ---- The evaluator --------------------------------------------------------

# The argument (from 0) where a command writes back into a variable.
REFERENCES = {**BLOB_REFERENCES, "METHOD GET CODE": 1}
# The BLOB commands that, given no offset, write a value at the start of the BLOB.
WRITES_A_BLOB = ("REAL TO BLOB", "LONGINT TO BLOB", "INTEGER TO BLOB")


@functools.lru_cache(maxsize=None)
def arity(command):
    """(fewest, most) arguments a command of BUILTINS takes after the run, read
    once from its signature: any number past its positional ones with *rest."""
    given = list(inspect.signature(command).parameters.values())[1:]
    positional = [p for p in given if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD)]
    fewest = sum(p.default is p.empty for p in positional)
    if any(p.kind == p.KEYWORD_ONLY and p.default is p.empty for p in given):
        return math.inf, -1  # a call by position can never give it
    return fewest, math.inf if any(p.kind == p.VAR_POSITIONAL for p in given) else len(positional)


class Interpreter:
    """Runs a method. `plugin` answers the plug-in's commands (see plugin.py);
    `tables` gives each table's records; `locals_` presets variables (for a
    test: the value a recipe starts with), as {name: value}; `plugins`,
    `application` and `version_type` are the process's environment."""

    MAX_DEPTH = 32  # the runner's own bound on nested method calls

    def __init__(self, plugin=None, settings=None, tables=None, locals_=None, plugins=None,
                 application="4D Local mode", version_type=0, methods=None, open_elsewhere=None, compiled=False):
        self.plugin, self.settings = plugin, settings or Settings()
        # name -> source; each parsed once, on its first call (see method_call).
        self.methods = methods if isinstance(methods, Methods) else Methods(methods or {})
        self.counts, self.depth = collections.Counter(), 0
        # The environment, like the tables: the plug-ins loaded (number, name), by default
        # the one given (when there is one), what Application type gives, and what Version
        # type gives (0: a 32-bit 4D, the only kind that loads the plug-in; 2, bit 1 set: 64-bit).
        self.version_type = version_type
        self.plugins = list(plugins if plugins is not None else [(plugin.number, plugin.name)] if plugin else [])
        if application not in APPLICATION_TYPES:
            raise ValueError(f"application must be one of {APPLICATION_TYPES}")
        self.application = application
        self.tables = {name: Records(name, records) for name, records in (tables or {}).items()}
        self.types, self.values, self.preset = Scope({}), Scope({}), dict(locals_ or {})
        # The process: its ON ERR CALL method and the last error's number; and the
        # design environment: the methods open for editing elsewhere (name -> the
        # error METHOD SET CODE raises for them, or 0 when it skips them without
        # one: not documented), and whether the database is compiled.
        self.process = {"handler": "", "error": 0, "open_elsewhere": dict(open_elsewhere or {}),
                        "compiled": compiled}
        self.alerts, self.trace, self.line = [], {}, 0
        self.events = []  # LOG EVENT's (output, message)
        self.called = {}  # line -> the plug-in's commands called there

    def names(self):
        return list(BUILTINS) + KEYWORDS + list(TYPES) + list(ARRAYS) + list(OBSOLETE) + (
            list(self.plugin.commands) if self.plugin else []) + list(self.methods.sources)

    def parse(self, source):
        """The tree of a method, and the comments of its lines."""
        lines = tokenize(source, self.names(), self.settings)
        callables = set(BUILTINS) | set(self.plugin.commands if self.plugin else ()) | set(self.methods.sources)
        refused = OBSOLETE if self.settings.shipped_code else {"C_INTEGER": OBSOLETE["C_INTEGER"]}
        return Parser(lines, callables, refused).method(), {n: c for n, _, c in lines if c is not None}

    def run(self, source):
        tree, self.comments = self.parse(source)
        self.block(tree)
        return self

    def count(self, what):
        self.counts[what] += 1

    def fail(self, what):
        raise FourDError(f"line {self.line}: {what}")

    def block(self, statements):
        for s in statements:
            self.line = s.line
            self.counts["statements"] += 1
            try:
                getattr(self, "do_" + s.kind)(s.parts)
            except Refusal as e:
                self.fail(str(e))

    def do_declare(self, parts):
        for name in parts["names"]:
            if self.types.setdefault(name, parts["type"]) != parts["type"]:
                self.fail(f"{name} is declared as a {self.types[name]} and a {parts['type']}")
            if name not in self.values:
                self.values[name] = (convert(self.preset[name], parts["type"], self.settings) if name in self.preset
                                     else initial(parts["type"], self.settings))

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
            self.values[name] = Array(parts["type"], size, self.settings.element_zero == "undefined",
                                      self.settings.elements_written_first)

    def do_assign(self, parts):
        self.store(parts["target"], self.value(parts["value"]))
        self.trace[self.line] = self.load(parts["target"])

    def store(self, target, value):
        if value is None:
            self.fail("the right side gives no value")
        if target.kind == "local":
            self.values[target.value] = convert(value, self.types[self.declared(target.value)], self.settings)
        elif target.kind == "element":
            array, i = self.element(target)
            array.items[i] = convert(value, array.kind, self.settings)
        elif target.kind == "character":
            t, i = self.character_ref(target)
            if not isinstance(value, str) or len(value) != 1:
                self.fail("a character reference takes one character")
            self.values[target.value] = t[:i - 1] + value + t[i:]
        else:
            record, field = self.field(target)
            record[field] = convert(value, type_of(record[field]), self.settings)

    def defined(self, name, value):
        if value is UNDEFINED:
            self.fail(f"{name} is read before it is written (compiled mode may leave a local "
                      f"uninitialised; setting: local_initial)")
        return value

    def declared(self, name):
        if name not in self.types:
            self.fail(f"{name} is not declared")
        return name

    def element(self, node):
        """The array and index that `$a{i}` names."""
        array = self.load(Node("local", node.value))
        if not isinstance(array, Array):
            self.fail(f"{node.value} is not an array")
        return array, array.index(to_longint(self.value(node.args[0]), self.settings))

    def character_ref(self, node):
        """The text and the position that `$t[[i]]` names."""
        t = self.load(Node("local", node.value))
        return t, character(self, t, self.value(node.args[0]))

    def field(self, node):
        """The record and the field name that `[table]field` names."""
        table, field = node.value
        record = self.table(table).record()
        if field not in record:
            self.fail(f"the test gives no field [{table}]{field}")
        return record, field

    def load(self, node):
        if node.kind == "element":
            array, i = self.element(node)
            if array.items[i] is UNDEFINED:
                self.fail(f"{node.value}{{{i}}} is read before it is written (what element zero holds when the "
                          "array is made is not documented; settings: element_zero, elements_written_first)")
            return array.items[i]
        if node.kind == "character":
            t, i = self.character_ref(node)
            return t[i - 1]
        if node.kind == "local":
            return self.defined(node.value, self.values[self.declared(node.value)])
        record, field = self.field(node)
        return record[field]

    def table(self, name):
        name = name.name if isinstance(name, Table) else name
        if name not in self.tables:
            self.fail(f"the test gives no table [{name}]")
        return self.tables[name]

    def do_call(self, parts):
        result = self.value(parts["call"], statement=True)
        if result is not None:
            self.trace[self.line] = result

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
        step = number(bounds[2]) if len(bounds) == 3 else 1  # a Real counter takes a Real step as it is
        if step == 0 or not math.isfinite(step):
            self.fail(f"For with a step of {step} never ends")
        if self.types.get(name) != "Real" and step != int(step):
            self.fail(f"For with a step of {step} on a {self.types.get(name)} counter is not modelled")
        self.store(Node("local", name), start)
        for _ in range(self.settings.max_loop_iterations):
            self.counts["statements"] += 1  # the loop's test, each time: one more statement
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
            self.counts["statements"] += 1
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
        if kind in ("local", "field", "element", "character"):
            return self.load(node)
        if kind == "table":
            return Table(node.value)
        if kind == "star":
            return STAR
        if kind == "unary":
            return negate(self.value(node.args[0]), self.settings)
        if kind == "binary":
            return self.no_short_circuit(node)
        return self.call(node, statement)

    def no_short_circuit(self, node):
        """Both sides evaluated, always (`&` and `|` included), then the operator."""
        left, right = self.value(node.args[0]), self.value(node.args[1])
        return binary(node.value, left, right, self.settings)

    def call(self, node, statement):
        if node.value in WRITES_A_BLOB and len(node.args) == 3 and node.args[1].kind == "local" and \
                self.values.get(node.args[1].value) is UNDEFINED:
            # Without an offset the value is written at the start and the BLOB resized to
            # it: what the BLOB held before is not read.
            self.values[self.declared(node.args[1].value)] = bytearray()
        args = [self.reference(a) if i == REFERENCES.get(node.value) else self.value(a)
                for i, a in enumerate(node.args)]
        if node.value in BUILTINS:
            fewest, most = arity(BUILTINS[node.value])
            if not fewest <= len(args) <= most:
                self.fail(f"{node.value} does not take {len(args)} argument(s)")
            try:
                result = BUILTINS[node.value](self, *args)
            except RaisedError as e:
                return self.raised(e)
            if result is None and not statement:  # a command, not a function
                self.fail(f"{node.value} gives no value")
            return result
        if node.value in self.methods.sources:  # a project method is found before a plug-in routine
            return self.method_call(node.value, args, statement)
        return self.plugin_call(node.value, args)

    def raised(self, error):
        """An error 4D raises: the ON ERR CALL method runs, with Error set, and
        the method goes on after the command; without one, 4D's dialog."""
        handler = self.process["handler"]
        if not handler:
            self.fail(f"{error} (4D shows its error dialog: no ON ERR CALL method)")
        if handler not in self.methods.sources:
            self.fail(f"{error}, and the ON ERR CALL method {handler} does not exist")
        self.process["error"] = error.number
        self.method_call(handler, [], statement=True)
        return None

    def reference(self, node):
        """A variable given where a command writes back (a BLOB command's offset), or `*`."""
        if node.kind == "star":
            return STAR
        if node.kind not in ("local", "element", "field"):
            self.fail("the offset must be a variable")
        return Reference(lambda: self.load(node), lambda v: self.store(node, v), node.value)

    def method_call(self, name, args, statement):
        """A project method in a frame of its own: the arguments copied into the
        parameters it declares ($1, $2...), its $0 the result."""
        tree, declared = self.methods.parsed(name, self)
        if len(args) != declared:
            self.fail(f"{name} takes {declared} parameter(s), not {len(args)}")
        if self.depth >= self.MAX_DEPTH:
            self.fail(f"{name}: methods called more than {self.MAX_DEPTH} deep")
        frame = Interpreter(self.plugin, self.settings, None, {f"${i}": a for i, a in enumerate(args, 1)},
                            self.plugins, self.application, self.version_type, self.methods)
        frame.tables, frame.counts, frame.depth = self.tables, self.counts, self.depth + 1
        frame.types.shared, frame.values.shared, frame.process = self.types.shared, self.values.shared, self.process
        frame.alerts = self.alerts
        self.counts["calls " + name] += 1
        try:
            frame.block(tree)
        except StopsFourD:
            raise
        except FourDError as e:
            self.fail(f"in {name}, {e}")
        if "$0" not in frame.types:
            if not statement:
                self.fail(f"{name} gives no value: it does not declare $0")
            return None
        result = frame.defined(f"{name}'s $0", frame.values["$0"])
        return copy_real(result, self.settings) if isinstance(result, Real) else result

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
        if self.settings.database_mode == "ascii" and not value.isascii():
            self.fail(f"{where} holds characters beyond ASCII: how they reach a plug-in in ASCII compatibility "
                      "mode is not documented")
        size = len(value.encode(self.settings.plugin_charset, errors="replace"))
        if size > self.settings.text_reserve_bytes:
            raise StopsFourD(f"line {self.line}: {where} is {size} bytes once converted, over the plug-in's "
                             f"reserve of {self.settings.text_reserve_bytes}: the plug-in stops 4D")
        return value


class Methods:
    """The project methods of a run: name -> source, each parsed on its first call.
    A method named like one of 4D's own commands could never be called (4D
    finds its command first): such a name is refused."""

    def __init__(self, sources):
        clash = sorted(set(sources) & set(BUILTINS))
        if clash:
            raise ValueError(f"4D's own commands come before project methods: {clash} could never be called")
        self.sources, self.trees = dict(sources), {}

    def add(self, name, source):
        if name in BUILTINS:
            raise Refusal(f"{name} is a 4D command: a project method of that name is never called")
        self.sources[name] = source
        self.trees.pop(name, None)

    def parsed(self, name, run):
        """(tree, the number of parameters it declares: $1 to $n, none skipped)."""
        if name not in self.trees:
            try:
                tree, _ = run.parse(self.sources[name])
            except FourDError as e:
                raise FourDError(f"line {run.line}: in {name}, {e}") from None
            numbers = sorted(int(n[1:]) for s in tree if s.kind == "declare" for n in s.parts["names"]
                             if n[1:].isdigit() and n != "$0")
            if numbers != list(range(1, len(numbers) + 1)):
                raise FourDError(f"line {run.line}: in {name}, the parameters declared are {numbers}, not 1 to n")
            self.trees[name] = (tree, len(numbers))
        return self.trees[name]
