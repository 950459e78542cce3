"""The 4D runner on its own: 4D's rules, its refusals, its settings. Most
cases use a stand-in plug-in that records its calls; the Real copies use the
shipped DLL."""
import math
import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from fourd import FourDError, Interpreter, Real, Settings, StopsFourD  # noqa: E402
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
    environment: the plug-ins loaded and the application type, as Interpreter takes them."""
    return Interpreter(Recorder(), settings, tables, {"$" + k: v for k, v in given.items()},
                       **(environment or {})).run(code)


def value(expression, kind="C_REAL", settings=None):
    got = run(f"{kind}($x)\n$x:={expression}", settings).values["$x"]
    return got.number if isinstance(got, Real) and not got.carried else got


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

    def test_unknown_constructs_are_errors_naming_the_line(self):
        for code, error in [("C_REAL($a)\nFoo($a)", r"line 2: unknown construct starting with Foo"),
                            ("C_REAL($a)\n$a:=Bar(1)", r"line 2: unknown name Bar"),
                            ("C_LONGINT($a)\n$a++", r"line 2: unknown construct"),
                            ("C_LONGINT($a)\nIf ($a=0)\n$a:=1", r"line 3: the method ends before Else or End if"),
                            ("End if", r"line 1: End if without the statement it belongs to"),
                            ("C_LONGINT($a)\nARRAY REAL($a;3)", r"line 2: unknown construct"),
                            ("C_LONGINT($a)\n$a:=1 2", r"line 2: unexpected 2"),
                            ('C_TEXT($t)\n$t:="open', r"line 2: a string without its closing quote"),
                            ("C_LONGINT($a)\n$a:=1 ? 2", r"line 2: unknown character '\?'"),
                            ("C_LONGINT($a)\nIf ($a)\nEnd if", r"line 2: a condition must be a Boolean"),
                            ("C_LONGINT($i)\nFor ($i;1;10;0)\nEnd for", r"line 2: For with a step of 0"),
                            ("C_REAL($r)\n$r:=String(1;\"0\")", r"line 2: String with a format is not modelled"),
                            ("C_TEXT($t)\n$t:=Substring(\"abc\";0;1)", r"line 2: Substring from position 0"),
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
                 ('Position("\u00e9";"e")', 1), ('Character code("A")', 65)]
        for expression, wanted in cases:
            self.assertEqual(value(expression), wanted, expression)
        self.assertEqual(value("Dec(-1.25)", settings=Settings(dec_of_negative="trunc")), 0.25)
        texts = [("String(1/0)", "INF"), ("String(-1/0)", "-INF"), ("String(12345.5)", "12345.5"),
                 ("String(2^60)", "1.152921504607e+18"), ("String(1/3)", "0.3333333333333"), ("String(-5)", "-5"),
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
                self.assertEqual(done.values["$numbers"].items[1:], [p[0] for p in (plugins if plugins is not None else [(900, "")])])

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

    def test_a_command_of_a_plugin_not_loaded_is_refused_when_called(self):
        guarded = "C_LONGINT($n)\nIf (False)\n  $n:=Long32(1)\nEnd if"
        self.assertEqual(run(guarded, environment={"plugins": []}).plugin.calls, [])
        with self.assertRaisesRegex(FourDError, r"line 2: Long32 is a command of Recorder, which is not loaded"):
            run("C_LONGINT($n)\n$n:=Long32(1)", environment={"plugins": [(1, "Other")]})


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
