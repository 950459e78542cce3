"""The 4D runner on its own: 4D's rules, the results 4D's documentation
gives, the refusals, the open points, the environment a test gives, and
random programs. Most cases use a stand-in plug-in that records its calls;
the Real copies use the shipped DLL."""
import math
import pathlib
import random
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from fourd import OPEN_POINTS, FourDError, Interpreter, Real, Settings, StopsFourD, variants  # noqa: E402
from plugin import Plugin  # noqa: E402


class Recorder:
    """A plug-in with a Real command, a Longint one, an Integer one and a Text one, which records its calls."""
    commands = {"Same64": (["R"], "R"), "Long32": (["L"], "L"), "Short16": (["I"], "L"), "Size64": (["T"], "L"),
                "Zero64": ([], "R")}
    number, name = 900, "Recorder"

    def __init__(self):
        self.calls = []

    def call(self, name, args):
        self.calls.append((name, args))
        if name == "Same64":
            return Real(args[0].bits, carried=True)
        if name == "Size64":
            return len(args[0])
        return Real(0, carried=True) if name == "Zero64" else args[0]


def run(code, settings=None, tables=None, environment=None, **given):
    """Runs code; given: the values of locals it declares without setting, named without their $;
    environment: the plug-ins loaded, the application type and the version type, as Interpreter takes them."""
    return Interpreter(Recorder(), settings, tables, {"$" + k: v for k, v in given.items()},
                       **(environment or {})).run(code)


def value(expression, kind="C_REAL", settings=None):
    got = run(f"{kind}($x)\n$x:={expression}", settings).values["$x"]
    return got.number if isinstance(got, Real) and not got.carried else got


# Small methods whose results 4D's documentation gives, each with its source (the
# pages README.md lists): the value of $x, declared with the type given, after
# `$x:=expression`. Each holds under every answer to every open point.
DOCUMENTED = [
    ("NUM18 PREC11", "3+4*5", "C_REAL", 35), ("NUM18", "3+(4*5)", "C_REAL", 23),
    ("NUM18", "5/2", "C_REAL", 2.5), ("NUM18", "5\\2", "C_LONGINT", 2), ("NUM18", "2^3", "C_REAL", 8),
    ("NUM18 NUMOPS14", "10.5 % 2", "C_LONGINT", 0), ("NUM18", "10 % 3", "C_LONGINT", 1),
    ("NUM18", "0x0000FFFF & 0xFF00FF00", "C_LONGINT", 0x0000FF00),
    ("NUM18", "0x0000FFFF | 0xFF00FF00", "C_LONGINT", -16711681),
    ("NUM18", "0x0000FFFF ^| 0xFF00FF00", "C_LONGINT", -16776961),  # 0xFF0000FF
    ("NUM18", "65535 & -16711936", "C_LONGINT", 65280), ("NUM18", "-1 >> 28", "C_LONGINT", 15),
    ("NUM18", "0x0000FFFF << 8", "C_LONGINT", 0x00FFFF00), ("NUM18", "0x0000FFFF >> 8", "C_LONGINT", 0xFF),
    ("NUM18", "-1 >> 32", "C_LONGINT", 0), ("NUM18", "1 << 32", "C_LONGINT", 0),
    ("NUM18", "0x00000000 ?+ 16", "C_LONGINT", 65536), ("NUM18", "0x00010000 ?- 16", "C_LONGINT", 0),
    ("NUM18", "0x00010000 ?? 16", "C_BOOLEAN", True), ("NUM18", "65536 ?? 15", "C_BOOLEAN", False),
    ("NUM18", "2.5e+3", "C_REAL", 2500), ("NUM18", "1e3", "C_REAL", 1000),
    ("INT18", "3.1416", "C_LONGINT", 3), ("SRCL18", "(1.0000001=1)", "C_BOOLEAN", True),
    ("SRCL18", "(1.00001=1)", "C_BOOLEAN", False),
    ("STR18", '"ab"*3', "C_TEXT", "ababab"), ("STR18", '"Alpha Bravo Charlie"%"Bravo"', "C_BOOLEAN", True),
    ("STR18", '"Alpha Bravo Charlie"%"ravo"', "C_BOOLEAN", False),
    ("STR18", '("abcdefghij"="abc@")', "C_BOOLEAN", True), ("STR18", '("abc@"="abcdefghij")', "C_BOOLEAN", False),
    ("STR18", '("abcdefg"="abc@@fg")', "C_BOOLEAN", False), ("STR18", '("abc@@fg"="abc@@fg")', "C_BOOLEAN", False),
    ("STR18", '("abcd"<="abc@")', "C_BOOLEAN", True), ("STR18", '("abcd">"abc@")', "C_BOOLEAN", False),
    ("STR18", '("a"="A")', "C_BOOLEAN", True), ("STR18", '"ab"+"cd"', "C_TEXT", "abcd"),
    ("CMD:int", "Int(-123.4)", "C_REAL", -124), ("CMD:abs", "Abs(-3.5)", "C_REAL", 3.5),
    ("MOD11", "Mod(3.5;2)", "C_REAL", 0), ("MOD11", "Mod(3;2)", "C_REAL", 1),
    ("ROUND16", "Round(-1.5;0)", "C_REAL", -2), ("ROUND16", "Round(16.857;2)", "C_REAL", 16.86),
    ("TRUNC16", "Trunc(-216.897;1)", "C_REAL", -216.9),
    ("CMD:num", 'Num("A1B2C3")', "C_REAL", 123), ("CMD:num", 'Num("1e3")', "C_REAL", 1000),
    ("CMD:num", 'Num("1,5";",")', "C_REAL", 1.5), ("CMD:num", "Num(True)", "C_REAL", 1),
    ("CMD:num", "Num(False)", "C_REAL", 0),
    ("CMD:length", 'Length("abc")', "C_LONGINT", 3), ("CMD:substring", 'Substring("abcdef";3)', "C_TEXT", "cdef"),
    ("CMD:substring", 'Substring("abc";5;1)', "C_TEXT", ""),
    ("POS11", 'Position("c";"abcabc";4)', "C_LONGINT", 6), ("POS11", 'Position("ae";"C\u00e6sar")', "C_LONGINT", 2),
    ("POS11", 'Position("B";"abc")', "C_LONGINT", 2), ("POS11", 'Position("B";"abc";*)', "C_LONGINT", 0),
    ("POS11", 'Position("x";"abc")', "C_LONGINT", 0), ("POS11", 'Position("@";"a@b")', "C_LONGINT", 2),
    ("CMD:string", "String(1/0)", "C_TEXT", "INF"), ("CMD:string", "String(-1/0)", "C_TEXT", "-INF"),
    ("CMD:string", "String(-5)", "C_TEXT", "-5"),
    ("CMD:char", "Char(65)", "C_TEXT", "A"), ("CMD:character-code", 'Character code("A")', "C_LONGINT", 65),
    ("LOG14", "(1=1) & (1=2)", "C_BOOLEAN", False), ("LOG14", "(1=1) | (1=2)", "C_BOOLEAN", True),
    ("LOG14", "Not(1=2)", "C_BOOLEAN", True),
]
# Methods whose documented result depends on the version, or on a loop or a declaration.
DOCUMENTED_METHODS = [
    ("STRJA NUM21", "C_TEXT($x)\n$x:=String(3216.36-3214.89)", {13: "1.47", 15: "1.47000000000025"}),
    ("STRJA NUM21", "C_TEXT($x)\n$x:=String(0.321636-0.321489)", {13: "0.000147", 15: "0.000146999999999953"}),
    ("LOOP18", "C_REAL($i)\nC_LONGINT($x)\nFor ($i;1;2;0.4)\n  $x:=$x+1\nEnd for", 3),
    ("LOOP18", "C_LONGINT($i;$x)\nFor ($i;3;1)\n  $x:=$x+1\nEnd for", 0),
    ("LOOP18", "C_LONGINT($i;$x)\nFor ($i;3;1;-1)\n  $x:=$x+$i\nEnd for", 6),
    ("CASE16", "C_LONGINT($x)\nCase of\n: (1=1)\n  $x:=1\n: (1=1)\n  $x:=2\nEnd case", 1),
    ("CINT14 COMP15", "_o_C_INTEGER($x)\n$x:=3.1416", 3),
    ("STR18", 'C_TEXT($t;$x)\n$t:="abc"\n$x:=$t[[2]]', "b"),
    ("STR18", 'C_TEXT($x)\n$x:="abc"\n$x[[1]]:="X"', "Xbc"),
    ("QT18", "C_LONGINT($x)\n$x:=1  ` a comment in the v14-v16 style", 1),
]


class Documented(unittest.TestCase):
    def test_the_results_4d_s_documentation_gives(self):
        for settings in variants():
            for source, expression, kind, wanted in DOCUMENTED:
                with self.subTest(source=source, expression=expression, settings=settings):
                    self.assertEqual(value(expression, kind, settings), wanted)
            for source, code, wanted in DOCUMENTED_METHODS:
                with self.subTest(source=source, code=code, settings=settings):
                    got = run(code, settings).values["$x"]
                    if isinstance(wanted, dict):  # written with the system's decimal separator
                        wanted = wanted[settings.real_text_digits].replace(".", settings.decimal_separator)
                    self.assertEqual(got, wanted)


class Rules(unittest.TestCase):
    def test_expressions_run_strictly_left_to_right(self):
        for expression, wanted in [("3+4*5", 35), ("3+(4*5)", 23), ("10-2-3", 5), ("2*3^2", 36), ("7/2", 3.5),
                                   ("-2*3", -6), ("1+-1", 0)]:
            self.assertEqual(value(expression), wanted, expression)
        with self.assertRaisesRegex(FourDError, r"line 2: Boolean \+ Real"):
            run("C_BOOLEAN($b)\n$b:=1=1+1")

    def test_reals_are_equal_within_the_comparison_level_and_ordered_exactly(self):
        cases = [("1.0000001=1", True), ("1.00001=1", False), ("1.0000001#1", False), ("1<1.0000001", True),
                 ("12345.0000001-12345=0", True), ("(1/3)*3=1", True)]
        for expression, wanted in cases:
            self.assertIs(value(f"({expression})", "C_BOOLEAN"), wanted, expression)
        self.assertIs(value("(1.0000001=1)", "C_BOOLEAN", Settings(real_comparison_level=0)), False)
        self.assertIs(value("(1.0000001<=1)", "C_BOOLEAN", Settings(ordering_uses_tolerance=True)), True)

    def test_text_equality_ignores_case_and_accents_and_reads_a_wildcard_on_the_right(self):
        cases = [('"abcdefghij"="abc@"', True), ('"abc@"="abcdefghij"', False), ('"ABC"="abc"', True),
                 ('"\u00e9t\u00e9"="ete"', True), ('"5"="5@"', True), ('"x5"="@5"', True), ('"a1b2"="a@b@"', True),
                 ('"ab"="a@b@c"', False), ('"abc"="abd"', False), ('""="@"', True)]
        for expression, wanted in cases:
            self.assertIs(value(f"({expression})", "C_BOOLEAN"), wanted, expression)

    def test_both_sides_of_and_and_or_are_evaluated(self):
        done = run("C_BOOLEAN($b)\n$b:=(1=0) & (Long32(1)=1)\n$b:=(1=1) | (Long32(2)=2)")
        self.assertEqual([args for _, args in done.plugin.calls], [[1], [2]])

    def test_numbers_given_to_a_longint_are_rounded_as_on_assignment(self):
        for expression, wanted in [("3.1416", 3), ("2.5", 3), ("-2.5", -2), ("-2.6", -3), ("2147483647", 2147483647),
                                   ("-2147483648", -2147483648), ("Int(-123.4)", -124)]:
            self.assertEqual(value(expression, "C_LONGINT"), wanted, expression)
        self.assertEqual(value("-2.5", "C_LONGINT", Settings(longint_rounding="half_away")), -3)
        with self.assertRaisesRegex(FourDError, r"line 2: 2147483648 does not fit in 32 bits"):
            value("2147483648", "C_LONGINT")
        self.assertEqual(value("2147483648", "C_LONGINT", Settings(longint_out_of_range="wrap")), -2147483648)

    def test_plugin_parameters_get_their_declared_types(self):
        done = run('C_REAL($r)\nC_LONGINT($n)\n$n:=Long32(-1.5)\n$n:=Short16(-32768)\n$r:=Same64(5)\n$n:=Size64("ab")',
                   Settings(numbers_as_values="pass"))
        self.assertEqual(done.plugin.calls[:2], [("Long32", [-1]), ("Short16", [-32768])])
        self.assertEqual(done.plugin.calls[2][1][0].number, 5.0)  # a number given for a Real: its floating-point bits
        for code, error in [("$n:=Short16(32768)", r"line 3: 32768 does not fit in 16 bits"),
                            ('$n:=Long32("1")', r"line 3: Long32's parameter 1 is a Longint, not a Text"),
                            ("$n:=Size64(1)", r"line 3: Size64's parameter 1 is a Text, not a Real"),
                            ("$n:=Long32(1;2)", r"line 3: Long32 takes 1 parameter"),
                            ("C_REAL($r)\n$r:=Same64(1)", r"line 4: Same64's parameter 1 gets the number 1\.0"),
                            ("C_REAL($r)\n$r:=Same64($n+1)", r"line 4: Same64's parameter 1 gets the number 1\.0")]:
            with self.assertRaisesRegex(FourDError, error):
                run("C_LONGINT($n)\nC_TEXT($t)\n" + code)
        self.assertEqual(run("C_LONGINT($n)\n$n:=Short16(70000)", Settings(integer_parameter_out_of_range="wrap"))
                         .plugin.calls, [("Short16", [4464])])
        # A value a command made, its copies, and an unset Real (0, whose bits are the integer 0) are values.
        done = run("C_REAL($r;$s;$u)\n$r:=Zero64\n$s:=$r\n$r:=Same64($s)\n$r:=Same64($u)")
        self.assertEqual(len(done.plugin.calls), 3)

    def test_a_text_over_the_reserve_stops_4d(self):
        self.assertEqual(run("C_LONGINT($n)\nC_TEXT($t)\n$n:=Size64($t)", t="x" * 4095).values["$n"], 4095)
        with self.assertRaisesRegex(StopsFourD, r"line 3: Size64's parameter 1 is 4096 bytes once converted"):
            run("C_LONGINT($n)\nC_TEXT($t)\n$n:=Size64($t)", t="x" * 4096)
        with self.assertRaisesRegex(StopsFourD, r"4096 bytes"):  # two bytes a character in a Japanese code page
            run("C_LONGINT($n)\nC_TEXT($t)\n$n:=Size64($t)", Settings(plugin_charset="cp932"), t="\u3042" * 2048)

    def test_declarations_give_initial_values_and_are_required(self):
        done = run("C_REAL($r)\nC_LONGINT($n;$m)\nC_TEXT($t)\nC_BOOLEAN($b)")
        self.assertEqual([done.values[n] for n in ("$n", "$t", "$b")], [0, "", False])
        self.assertEqual(done.values["$r"].number, 0.0)
        for code, error in [("C_REAL($a)\n$a:=$b", r"line 2: \$b is not declared"),
                            ("$a:=1", r"line 1: \$a is not declared"),
                            ("C_REAL($a)\nC_TEXT($a)", r"line 2: \$a is declared as a Real and a Text"),
                            ("C_INTEGER($i)", r"line 1: from v15 on C_INTEGER is renamed _o_C_INTEGER"),
                            ('C_TEXT($t)\n$t:=1', r"line 2: a Real cannot be assigned to a Text")]:
            with self.assertRaisesRegex(FourDError, error):
                run(code)

    def test_errors_in_the_code_name_the_line(self):
        for code, error in [("C_LONGINT($a)\nIf ($a=0)\n$a:=1", r"line 3: the method ends before Else or End if"),
                            ("End if", r"line 1: End if without the statement it belongs to"),
                            ("C_LONGINT($a)\n$a:=1 2", r"line 2: unexpected 2"),
                            ('C_TEXT($t)\n$t:="open', r"line 2: a string without its closing quote"),
                            ("C_LONGINT($a)\nIf ($a)\nEnd if", r"line 2: a condition must be a Boolean"),
                            ("C_LONGINT($i)\nFor ($i;1;10;0)\nEnd for", r"line 2: For with a step of 0"),
                            ('C_TEXT($t)\n$t:="ab"\n$t:=$t[[3]]', r"line 3: character 3 of a text of 2"),
                            ("ALERT([T]F)", r"line 1: the test gives no table \[T\]")]:
            with self.assertRaisesRegex(FourDError, error, msg=code):
                run(code)

    def test_control_flow(self):
        code = """C_LONGINT($i;$n;$k)
C_TEXT($t)
For ($i;1;$n)
  $k:=$k+1
  $n:=0
End for
For ($i;10;1;-3)
  $t:=$t+String($i)+","
End for
Case of
: ($k=5)
  $t:=$t+"first"
: ($k=5)
  $t:=$t+"second"
Else
  $t:=$t+"else"
End case
While ($k>0)
  $k:=$k-2
End while
Repeat
  $k:=$k+1
Until ($k>=3)
If ($k=3)
Else
  $t:="wrong"
End if"""
        done = run(code, n=5)
        self.assertEqual((done.values["$t"], done.values["$k"], done.values["$i"]), ("10,7,4,1,first", 3, -2))

    def test_built_in_functions(self):
        cases = [("Int(-123.4)", -124), ("Dec(12.25)", 0.25), ("Dec(-1.25)", 0.75), ("Abs(-3.5)", 3.5),
                 ('Num("A1B2C3")', 123), ('Num("1e3")', 1000), ('Num("12-3")', 12), ('Num("-4.5")', -4.5),
                 ('Length("abc")', 3), ('Position("b";"ABC")', 2), ('Position("b";"ABC";*)', 0),
                 ('Position("\u00e9";"e")', 1), ('Character code("A")', 65), ("Round(2.5;0)", 3),
                 ("Round(-2.5;0)", -3), ("Round(1234;-2)", 1200), ("Trunc(2.97;1)", 2.9), ('Num("1.5")', 1.5),
                 ('Position("b";"abcabc";3)', 5), ('Position("C";"abc";*)', 0), ("Mod(7;4)", 3)]
        for expression, wanted in cases:
            self.assertEqual(value(expression), wanted, expression)
        self.assertEqual(value("Dec(-1.25)", settings=Settings(dec_of_negative="trunc")), 0.25)
        texts = [("String(1/0)", "INF"), ("String(-1/0)", "-INF"), ("String(12345.5)", "12345.5"),
                 ("String(1/3)", "0.3333333333333"), ("String(-5)", "-5"),
                 ('Substring("abc";2)', "bc"), ('Substring("abc";2;5)', "bc"), ('Substring("abc";5;1)', ""),
                 ("Char(65)+Char(8364)", "A\u20ac"), ("String(1=1)", "True")]
        for expression, wanted in texts:
            self.assertEqual(value(expression, "C_TEXT"), wanted, expression)

    def test_fields_and_selections_come_from_the_test(self):
        code = """C_LONGINT($i;$sum)
ALL RECORDS([T])
For ($i;1;Records in selection([T]))
  $sum:=$sum+[T]N
  [T]N:=0
  SAVE RECORD([T])
  NEXT RECORD([T])
End for"""
        done = run(code, tables={"T": [{"N": 2}, {"N": 40}]})
        self.assertEqual((done.values["$sum"], done.tables["T"].saved), (42, [{"N": 0}, {"N": 0}]))


class Deployment(unittest.TestCase):
    """What a startup method reads: the plug-ins loaded and the application type, given by the test."""
    STARTUP = """ARRAY LONGINT($numbers;0)
ARRAY TEXT($names;0)
C_LONGINT($at;$n)
C_TEXT($where)
PLUGIN LIST($numbers;$names)
$at:=Find in array($names;"recorder")
Case of
: ($at<0)
  $where:="not loaded"
: (Application type=4D Server)
  $where:="server"
: ((Application type=4D Remote mode) | (Application type=4D Volume desktop))
  $where:="remote or built"
Else
  $where:="local"
End case
If ($at>0)
  $n:=Long32($numbers{$at})
End if"""

    def test_a_startup_method_sees_what_the_test_gives(self):
        for plugins, application, where, n in [
                (None, "4D Local mode", "local", 900), ([(900, "Recorder")], "4D Server", "server", 900),
                ([(1, "Other"), (900, "Recorder")], "4D Remote mode", "remote or built", 900),
                ([(1, "Other")], "4D Volume desktop", "not loaded", 0), ([], "4D Server", "not loaded", 0)]:
            with self.subTest(plugins=plugins, application=application):
                done = run(self.STARTUP, environment={"plugins": plugins, "application": application})
                self.assertEqual((done.values["$where"], done.values["$n"]), (where, n))
                listed = plugins if plugins is not None else [(900, "Recorder")]
                self.assertEqual(done.values["$numbers"].items[1:], [number for number, _ in listed])

    def test_log_event_and_an_interprocess_variable(self):
        code = """C_TEXT(<>said)
<>said:="up"
LOG EVENT(Into Windows log events;<>said)
LOG EVENT(Into 4D debug message;<>said+"!";2)
LOG EVENT(Into 4D commands log;"three")
LOG EVENT("plain")"""
        done = run(code)
        self.assertEqual((done.events, done.alerts), ([(0, "up"), (1, "up!"), (3, "three"), (0, "plain")], []))
        for wrong, message in [("LOG EVENT(2;\"x\")", r"line 1: LOG EVENT to output 2 is not modelled"),
                               ("<>x:=1", r"line 1: .*<>x")]:
            with self.subTest(wrong), self.assertRaisesRegex(FourDError, message):
                run(wrong)

    def test_arrays(self):
        code = """ARRAY TEXT($t;2)
C_LONGINT($size;$found;$again;$from)
$t{1}:="alpha"
$t{2}:="beta"
ARRAY TEXT($t;3)
$size:=Size of array($t)
$found:=Find in array($t;"B@")
$again:=Find in array($t;"gamma")
$from:=Find in array($t;"@";2)"""
        done = run(code)
        self.assertEqual(done.values["$t"].items, ["", "alpha", "beta", ""])
        self.assertEqual([done.values[n] for n in ("$size", "$found", "$again", "$from")], [3, 2, -1, 2])
        for code, error in [("ARRAY LONGINT($a;1)\n$a{2}:=1", r"line 2: element 2 of an array of 1 elements"),
                            ("ARRAY LONGINT($a;1)\nC_TEXT($a)", r"line 2: \$a is declared as a Longint array"),
                            ('ARRAY LONGINT($a;1)\n$a{1}:="x"', r"line 2: a number is needed, not a Text"),
                            ("ARRAY TEXT($a;0)\nARRAY TEXT($b;0)\nPLUGIN LIST($a;$b)",
                             r"line 3: a Longint array is needed, not a Text array"),
                            ("C_TEXT($t)\n$t:=String(Application type)", r"line 2: a number is needed, not a"),
                            ("C_BOOLEAN($b)\n$b:=(Application type=0)", r"line 2: application type = Real")]:
            with self.assertRaisesRegex(FourDError, error, msg=code):
                run(code)

    def test_version_type_says_64_bit_only_when_the_test_says_so(self):
        code = "C_BOOLEAN($x)\n$x:=Version type ?? 64 bit version"
        self.assertEqual([run(code, environment=e).values["$x"] for e in ({}, {"version_type": 2})], [False, True])

    def test_a_command_of_a_plugin_not_loaded_is_refused_when_called(self):
        guarded = "C_LONGINT($n)\nIf (False)\n  $n:=Long32(1)\nEnd if"
        self.assertEqual(run(guarded, environment={"plugins": []}).plugin.calls, [])
        with self.assertRaisesRegex(FourDError, r"line 2: Long32 is a command of Recorder, which is not loaded"):
            run("C_LONGINT($n)\n$n:=Long32(1)", environment={"plugins": [(1, "Other")]})


# Every construct the runner refuses, by name, with why: what 4D's documentation
# does not settle, and what the runner does not model at all.
REFUSED = [
    ("$x:=Uppercase(\"a\")", "Uppercase is not modelled"), ("Foo($x)", "a statement starting with Foo is not modelled"),
    ("$x:=String(1;\"0\")", "String with a format is not modelled"),
    ("$x:=String(2^60)", r"String\(1.152921504606847e\+18\): where 4D switches to the exponent form is not modelled"),
    ("$x:=String(0/0)", r"0/0 is not modelled"), ("$x:=String(Num(\"1e999\")-Num(\"1e999\"))", "String of a NaN"),
    ("$x:=String(-7 % 2)", r"% of a negative number \(4D documents it for positive ones\) is not modelled"),
    ("$x:=String(7 \\ -2)", r"\\ of a negative number"), ("$x:=String(7 % 0)", "% by zero is not modelled"),
    ("$x:=String(Mod(-7;2))", r"Mod\(-7;2\) \(4D documents it for positive numbers\)"),
    ("$x:=String(1 << -1)", "<< by a negative count"), ("$x:=String(1 ?? 32)", r"\?\? with bit 32"),
    ("$x:=String(Round(1.005;2))", r"Round\(1.005;2\), which the double and its decimal digits round differently"),
    ("$x:=String(Int(1/0))", r"Int of inf"), ("$x:=String(Dec(-1/0))", "Dec of -inf"),
    ("$x:=String(Position(\"\";\"a\"))", "Position of an empty text"),
    ("$x:=String(Position(\"a\";\"a\";0))", "Position from 0"),
    ("$x:=String(Position(\"a\";\"a\";1;2))", "Position with a length found"),
    ("$x:=Substring(\"abc\";0;1)", "Substring from 0"), ("$x:=Substring(\"abc\";1;-1)", "Substring from 1 for -1"),
    ("$x:=String(Num(\"1 000\"))", "Num of a text with ' '"),
    ("$x:=String(Num(\"1.2.3\"))", r"Num of a text with two \."),
    ("$x:=String(Num(1))", "a Text is needed, not a Real"),
    ("$x:=\"a\"*-1", r"a text \* -1.0"), ("$x:=String(\"a b\"%\"a b\")", "% with a keyword"),
    ("$x:=String(\"a_b\"<\"ab\")", "ordering texts with characters other than letters"),
    ("$x:=String(\"a@b\"<\"ab\")", "@ anywhere but at the end"),
    ("$x:=String((0/0)<1)", r"0/0"), ("$x:=String((Num(\"1e999\")-Num(\"1e999\"))<1)", "< with a NaN"),
    ("$x:=String((-8)^(1/3))", r"-8.0\^0.3333333333333333 is not modelled"),
    ("$x:=String(Length(\"\U0001F600\"))", r"a text with a character beyond U\+FFFF"),
    ("$x:=Char(0)", r"Char\(0\) is not modelled"), ("$x:=String(Character code(\"\"))", "Character code of an empty"),
    ("$x:=String(0x123456789)", "the number 0x123456789 is not modelled"),
    ("$x:=String(1.5e)", "the number 1.5e is not modelled"),
    ("$x:=\"\\q\"", r"the escape \\q is not modelled"), ("$x:=String(1 ~ 2)", "the character '~' is not modelled"),
    ("C_INTEGER($i)", "from v15 on C_INTEGER is renamed _o_C_INTEGER"),
    ("ARRAY BOOLEAN($a;1)", "a statement starting with ARRAY is not modelled"),
    ('$x:=String(Char(2)="")', r"comparing a text holding Char\(2\) \(4D documents only Char\(1\)"),
    ('$x:=String("a"+Char(13)<"a")', r"comparing a text holding Char\(13\)"),
    ("$x:=String(True=True)", "Boolean = Boolean: 4D documents & and | on Booleans, not comparisons"),
    ("$x:=String((1<2)#False)", "Boolean # Boolean"),
]


class CompiledSettings(unittest.TestCase):
    """What a compiled database may leave open: a local or element zero read
    before it is written, a text repeated 0 times."""

    def test_values_read_before_they_are_written_and_a_text_repeated_0_times(self):
        cases = [  # code, setting, what it gives under "zero", what under the other answer
            ("C_LONGINT($x;$y)\n$y:=$x+1", {"local_initial": "random"}, 1, 0x72677267 + 1),
            ("C_LONGINT($x;$y)\n$y:=$x+1", {"local_initial": "none"}, 1, r"line 2: \$x is read before it is written"),
            ("C_TEXT($t;$y)\n$y:=$t+\"a\"", {"local_initial": "random"}, "a", r"line 2: \$t is read before"),
            ("C_LONGINT($y)\nARRAY LONGINT($a;2)\n$y:=$a{0}", {"element_zero": "undefined"}, 0,
             r"line 3: \$a\{0\} is read before it is written"),
            ("C_LONGINT($y)\nARRAY LONGINT($a;2)\n$a{0}:=5\n$y:=$a{0}+$a{2}", {"element_zero": "undefined"}, 5, 5),
            ("C_TEXT($y)\n$y:=\"0\"*0", {"text_times_zero": "refused"}, "", "a text repeated 0 times"),
            # REAL TO BLOB without an offset does not read the BLOB it writes.
            ("C_BLOB($b)\nC_LONGINT($y)\nREAL TO BLOB(1;$b;PC double real format)\n$y:=BLOB size($b)",
             {"local_initial": "none"}, 8, 8),
        ]
        for code, setting, zero, other in cases:
            with self.subTest(code=code, setting=setting):
                self.assertEqual(run(code).values["$y"], zero)
                if isinstance(other, str):  # a refusal's message
                    with self.assertRaisesRegex(FourDError, other):
                        run(code, Settings(**setting))
                else:
                    self.assertEqual(run(code, Settings(**setting)).values["$y"], other)

    def test_a_method_that_gives_back_0_unwritten(self):
        methods = {"Nothing": "C_LONGINT($0;$1)\nIf ($1>0)\n  $0:=$1\nEnd if"}
        code = "C_LONGINT($y)\n$y:=Nothing(0)"
        self.assertEqual(Interpreter(None, methods=methods).run(code).values["$y"], 0)
        with self.assertRaisesRegex(FourDError, r"line 2: Nothing's \$0 is read before it is written"):
            Interpreter(None, Settings(local_initial="none"), methods=methods).run(code)


class DesignCommands(unittest.TestCase):
    """METHOD SET CODE, METHOD GET CODE, ON ERR CALL and Error, as the installer uses them."""

    HANDLER = {"Keep": "C_LONGINT(<>error)\n<>error:=Error"}
    CODE = """C_TEXT($got)
C_LONGINT(<>error)
<>error:=0
ON ERR CALL("Keep")
METHOD SET CODE("Twice";"C_LONGINT($0;$1)"+Char(13)+"$0:=$1*2")
METHOD GET CODE("Twice";$got)
ON ERR CALL("")"""

    def test_a_method_written_read_back_and_an_error_caught(self):
        done = Interpreter(None, methods=self.HANDLER).run(self.CODE)
        self.assertEqual((done.values["$got"], done.values["<>error"]), ("C_LONGINT($0;$1)\r$0:=$1*2\r", 0))
        done = Interpreter(None, Settings(method_code_attributes=True), methods=self.HANDLER).run(self.CODE)
        self.assertTrue(done.values["$got"].startswith("//%attributes = "))
        existing = dict(self.HANDLER, Twice="C_LONGINT($0;$1)\n$0:=$1")
        for open_elsewhere, error in (({"Twice": 0}, 0), ({"Twice": -7}, -7)):
            with self.subTest(open_elsewhere=open_elsewhere):
                done = Interpreter(None, methods=dict(existing), open_elsewhere=open_elsewhere).run(self.CODE)
                self.assertEqual((done.values["$got"], done.values["<>error"]), ("C_LONGINT($0;$1)\r$0:=$1\r", error))
        done = Interpreter(None, methods=dict(existing), compiled=True).run(self.CODE)
        self.assertEqual((done.values["$got"], done.values["<>error"]), ("C_LONGINT($0;$1)\r$0:=$1\r", -9762))
        with self.assertRaisesRegex(FourDError, r"line 1: error -9762: .* no ON ERR CALL method"):
            Interpreter(None, compiled=True).run('METHOD SET CODE("Twice";"")')


class Refusals(unittest.TestCase):
    def test_each_construct_not_modelled_is_refused_by_name_with_its_line(self):
        for code, message in REFUSED:
            with self.subTest(code=code), self.assertRaisesRegex(FourDError, r"^line 2: .*" + message):
                run("C_TEXT($x)\n" + code)

    def test_the_docs_code_is_refused_what_the_editor_or_v14_would_change(self):
        shipped = Settings(shipped_code=True)
        for code, error in [("$x:=9007199254740992", r"line 2: 4D's editor before v19 R6 rewrites 9007199254740992 "
                                                      r"as 9.00719925474e\+15"),
                            ("$x:=0.1234567890123", "rewrites 0.1234567890123"),
                            ("_o_C_INTEGER($i)", "4D v14 knows _o_C_INTEGER as C_INTEGER")]:
            with self.subTest(code=code), self.assertRaisesRegex(FourDError, error):
                run("C_REAL($x)\n" + code, shipped)
        done = run("C_REAL($x;$y)\n$x:=(2^53)\n$y:=4294967296+2147483648.5", shipped)
        self.assertEqual((done.values["$x"].number, done.values["$y"].number), (2.0 ** 53, 6442450944.5))
        # Not only in shipped code: whatever the settings, 4D would not run the value as written.
        for settings in variants():
            with self.subTest(settings=settings), self.assertRaisesRegex(FourDError, "rewrites 9007199254740992"):
                run("C_REAL($x)\n$x:=9007199254740992", settings)


class OpenPoints(unittest.TestCase):
    """Each answer to each open point gives its own result, where it matters."""
    CASES = [("nan_equality", "C_BOOLEAN", "((Num(\"1e999\")-Num(\"1e999\"))=1)", {"rule": True, "never": False}),
             ("nan_equality", "C_BOOLEAN", "((Num(\"1e999\")-Num(\"1e999\"))#1)", {"rule": False, "never": True}),
             ("real_text_digits", "C_TEXT", "String(1/3)", {13: "0.3333333333333", 15: "0.333333333333333"}),
             ("ordering_uses_tolerance", "C_BOOLEAN", "(1.0000001<=1)", {False: False, True: True}),
             ("longint_rounding", "C_LONGINT", "-2.5", {"half_up": -2, "half_away": -3}),
             ("longint_operand_fraction", "C_LONGINT", "11.5 % 4", {"trunc": 3, "half_even": 0}),
             ("longint_out_of_range", "C_LONGINT", "2147483648", {"wrap": -2147483648}),
             ("dec_of_negative", "C_REAL", "Dec(-1.25)", {"floor": 0.75, "trunc": 0.25}),
             ("decimal_separator", "C_REAL", 'Num("1,5")', {".": None, ",": 1.5}),
             ("decimal_separator", "C_TEXT", "String(1.5)", {".": "1.5", ",": "1,5"}),
             ("database_mode", "C_TEXT", "Char(233)", {"unicode": "\u00e9"}),
             # Char(1) is ignorable (Length's page): equal to "" in a Unicode database.
             ("database_mode", "C_BOOLEAN", '(Char(1)="")', {"unicode": True}),
             ("database_mode", "C_BOOLEAN", '("a"+Char(1)+"b"="ab")', {"unicode": True})]

    def test_each_answer(self):
        for name, kind, expression, answers in self.CASES:
            for answer in OPEN_POINTS[name]:
                with self.subTest(name=name, answer=answer, expression=expression):
                    settings = Settings(**{name: answer})
                    if answers.get(answer) is None:
                        with self.assertRaises(FourDError):
                            value(expression, kind, settings)
                    else:
                        self.assertEqual(value(expression, kind, settings), answers[answer])

    def test_variants_hold_each_answer_and_all_the_others_together(self):
        found = variants(shipped_code=True)
        self.assertTrue(all(s.shipped_code for s in found))
        for name, answers in OPEN_POINTS.items():
            self.assertEqual({getattr(s, name) for s in found}, set(answers), name)
        self.assertEqual(len(found), 2 + sum(len(a) - 1 for a in OPEN_POINTS.values()))


def random_program(rng):
    """A method of a few lines built from the runner's own vocabulary, often
    well formed, sometimes not: literals, variables, operators, calls, blocks."""
    atoms = ["0", "1", "-1", "2.5", "10.5", "1e3", "2.5e+3", "0x7FFFFFFF", "0xFF00FF00", "2147483648", "1e308",
             "(1/0)", "(0/0)", '""', '"abc@"', '"a@@b"', '"C\u00e6sar"', '"1,5"', "True", "False", "$r", "$n", "$t",
             "$b", "$a{1}", "$t[[1]]", "Application type", "4D Server", "Size of array($a)", "Long32(1)", "Zero64",
             "Same64($r)", "Size64($t)", "Short16($n)"]
    functions = ["Int", "Dec", "Abs", "Round", "Trunc", "Mod", "String", "Num", "Length", "Substring", "Position",
                 "Char", "Character code", "Not", "Find in array", "Long32"]
    operators = ["+", "-", "*", "/", "\\", "%", "^", "=", "#", "<", ">", "<=", ">=", "&", "|", "^|", "<<", ">>",
                 "??", "?+", "?-"]

    def expression(depth):
        roll = rng.random()
        if depth > 2 or roll < 0.35:
            return rng.choice(atoms)
        if roll < 0.65:
            return f"{expression(depth + 1)}{rng.choice(operators)}{expression(depth + 1)}"
        if roll < 0.75:
            return f"({expression(depth + 1)})"
        args = ";".join(expression(depth + 1) for _ in range(rng.randint(1, 3)))
        return f"{rng.choice(functions)}({args}{rng.choice(['', '', ';*'])})"

    def statements(depth):
        found = []
        for _ in range(rng.randint(1, 3)):
            roll = rng.random()
            if depth > 1 or roll < 0.5:
                target = rng.choice(["$r", "$n", "$t", "$b", "$a{1}", "$t[[1]]"])
                found.append(f"{target}:={expression(0)}")
            elif roll < 0.6:
                found += [f"If ({expression(0)})", *statements(depth + 1), "Else", *statements(depth + 1), "End if"]
            elif roll < 0.7:
                found += [f"For ($n;{expression(1)};{expression(1)})", *statements(depth + 1), "End for"]
            elif roll < 0.8:
                found += [f"While ({expression(0)})", *statements(depth + 1), "End while"]
            elif roll < 0.9:
                found += ["Case of", f": ({expression(0)})", *statements(depth + 1), "End case"]
            else:
                found.append(rng.choice([f"ALERT({expression(0)})", "PLUGIN LIST($a;$a)", "ARRAY TEXT($a;1)"]))
        return found

    text = "\n".join(["C_REAL($r)", "C_LONGINT($n)", "C_TEXT($t)", "C_BOOLEAN($b)", "ARRAY TEXT($a;2)"] +
                     statements(0))
    if rng.random() < 0.2:  # a character cut or changed: the tokenizer's and the parser's turn
        at = rng.randrange(len(text))
        changed = rng.choice(["", "(", ")", '"', "[", "]]", "{", ";", "$", "0x", "e", "@", "`"])
        return text[:at] + changed + text[at + 1:]
    return text


class RandomPrograms(unittest.TestCase):
    def test_no_program_makes_the_runner_raise_anything_but_its_own_error(self):
        rng = random.Random(27)
        for settings in variants():
            settings.max_loop_iterations = 200
            for _ in range(300):
                code = random_program(rng)
                try:
                    run(code, settings, t="abc")
                except FourDError:
                    pass
                except Exception as e:  # noqa: BLE001: any other exception is the runner's own fault
                    self.fail(f"{type(e).__name__}: {e}\n{code}")


class RealCopies(unittest.TestCase):
    """Through the shipped DLL: a signalling NaN's bits kept, or quieted on every copy."""

    def test_signalling_nans_are_quieted_only_when_the_setting_says(self):
        code = 'C_REAL($v;$w)\n$v:=FromText64("9218868437227405313";0;0)\n$w:=$v'
        with Plugin() as plugin:
            for quiet, wanted in ((False, 9218868437227405313), (True, 9221120237041090561)):
                done = Interpreter(plugin, Settings(quiet_signalling_nans=quiet)).run(code)
                self.assertEqual((done.values["$v"].integer, done.values["$w"].integer), (wanted, wanted))
            done = Interpreter(plugin, Settings(quiet_signalling_nans=True)).run(
                'C_REAL($v)\n$v:=FromText64("-1";0;0)')
            self.assertEqual(done.values["$v"].integer, -1)  # a quiet NaN already: unchanged
            self.assertTrue(math.isnan(done.values["$v"].number))


if __name__ == "__main__":
    unittest.main()
