"""The self-test in the method editor's French names: the shipped copy is the
English method translated through the name table; read back through the same
table it passes on the shipped DLL under every answer the runner's settings
give; a method using every name of the table runs the same in both languages;
a name without a confirmed French one, or a number with a fraction, is refused."""
import pathlib
import re
import sys
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[1] / "tools" / "fourd"))
import french  # noqa: E402
import methods_forms  # noqa: E402
import selftest  # noqa: E402
from fourd import Interpreter, variants  # noqa: E402
from plugin import MANIFEST, ROOT, SHIPPED, Plugin, declarations  # noqa: E402

KEPT = list(declarations(MANIFEST))  # the plug-in's commands keep their names

SHIPPED_FRENCH = ROOT / "dist" / "4D" / "selftest-method-fr.txt"
SHIPPED_ENGLISH = ROOT / "dist" / "4D" / "selftest-method.txt"

# Every name of the table, in code whose results do not depend on the language it is written in.
EVERY_NAME = """\
ARRAY LONGINT($n;2)
ARRAY TEXT($t;1)
C_LONGINT($i;$sum;$at;$code)
C_REAL($r)
C_TEXT($s;$where)
C_BOOLEAN($yes;$no)
$yes:=True
$no:=Not(False)
For ($i;1;Size of array($n))
  $n{$i}:=$i*10
  $sum:=$sum+$n{$i}
End for
While ($sum<100)
  $sum:=$sum+Num("7")
End while
$t{1}:=Substring("Zentrik";1;3)+String(Length("abc"))
$at:=Position("n";$t{1})
$code:=Character code(Char(65))
$r:=Max64
$s:=ToText64($r)
Case of
  : (Application type=4D Server)
    $where:="server"
  : (Application type=4D Remote mode)
    $where:="remote"
  : (Application type=4D Volume desktop)
    $where:="built"
  : (Application type=4D Local mode)
    $where:="local"
  Else
    $where:="?"
End case
If (Version type=0)
  ALERT($where+" "+$t{1}+" "+String($sum)+" "+String($at)+" "+String($code)+" "+$s)
Else
  ALERT("64-bit")
End if
"""


class French(unittest.TestCase):
    def test_the_shipped_method_is_the_english_one_translated_and_passes_read_back(self):
        shipped, method = SHIPPED_FRENCH.read_text(), SHIPPED_ENGLISH.read_text()
        self.assertEqual(shipped, french.to_french(method, KEPT), "make writes dist/4D/selftest-method-fr.txt")
        english = french.to_english(shipped, KEPT)
        self.assertEqual(english, method)
        with Plugin(SHIPPED) as plugin:
            for settings in variants(shipped_code=True):
                with self.subTest(settings=settings):
                    alerts = Interpreter(plugin, settings).run(english).alerts
                    self.assertTrue(selftest.passed(alerts, english), alerts)
        code = [line for line in shipped.splitlines() if not line.lstrip().startswith("//")]
        for english_name in ("If", "End if", "ALERT", "String", "Char", "C_LONGINT", "C_TEXT", "Case of"):
            self.assertFalse(any(english_name + " " in line or english_name + "(" in line for line in code),
                             english_name)

    def test_every_name_of_the_table_runs_the_same_in_french(self):
        translated = french.to_french(EVERY_NAME, KEPT)
        for english, (name, source) in french.NAMES.items():
            self.assertTrue(source.startswith("http"), english)
            if english != name:
                self.assertIn(name, translated)
        self.assertEqual(french.to_english(translated, KEPT), EVERY_NAME)
        with Plugin(SHIPPED) as plugin:
            for application in ("4D Local mode", "4D Server", "4D Remote mode", "4D Volume desktop"):
                with self.subTest(application=application):
                    run = lambda code: Interpreter(plugin, application=application).run(code).alerts  # noqa: E731
                    alerts = run(EVERY_NAME)
                    self.assertEqual(alerts, run(french.to_english(translated, KEPT)))
                    self.assertTrue(alerts[0].endswith(" Zen3 100 3 65 9223372036854775807"), alerts)

    def test_a_name_without_a_confirmed_french_name_is_refused(self):
        for code, message in [("C_LONGINT($i)\nRepeat\n  $i:=$i+1\nUntil ($i>2)", "line 2: Repeat has no confirmed"),
                              ("ARRAY TEXT($t;0)\nC_LONGINT($i)\n$i:=Find in array($t;\"x\")", "line 3: Find in array"),
                              ("ARRAY LONGINT($n;0)\nARRAY TEXT($t;0)\nPLUGIN LIST($n;$t)", "line 3: PLUGIN LIST"),
                              ("C_REAL($r)\n$r:=2.5", "line 2: the number 2.5 is written with the system's decimal"),
                              ("C_REAL($r)\n$r:=Uppercase(\"a\")", "line 2: Uppercase has no confirmed")]:
            with self.subTest(code=code), self.assertRaisesRegex(french.Untranslatable, message):
                french.to_french(code, KEPT)
        with self.assertRaisesRegex(french.Untranslatable, "line 1: If has no confirmed"):
            french.to_english("If (True)\nEnd if\n", KEPT)  # an English name in a French method


    def test_the_methods_have_no_french_form_while_names_lack_one_and_the_guide_lists_them(self):
        # A method is never shipped half translated: paste-fr.txt and
        # install-fr.txt wait for a confirmed French name for each of these.
        sources = methods_forms.load(ROOT / "methods")
        forms = methods_forms.paste(sources) + methods_forms.install(sources) + methods_forms.HANDLER_CODE
        missing = french.missing(forms, KEPT + list(sources))
        guide = (ROOT / "docs" / "4d-guide.md").read_text()
        paragraph = guide[guide.index("No French form of the methods ships"):guide.index("and a method is\nnever shipped")]
        listed = [name for quoted in re.findall(r"`([^`]+)`", paragraph.replace("\n", " "))
                  if "." not in quoted for name in quoted.split("/")]  # Repeat/Until; not the file's name
        self.assertEqual(sorted(missing), sorted(listed))
        self.assertFalse((ROOT / "dist" / "4D" / "methods" / "paste-fr.txt").exists())


if __name__ == "__main__":
    unittest.main()
