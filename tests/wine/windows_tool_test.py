"""What zentrik-host.exe does that bin/zentrik-host does not: --check FOLDER
on a 4D database's folder for each thing that keeps the commands from
appearing (every fixture made here from the shipped files, each giving its own
finding, a verdict and its exit status); the UTF-16 command line; the
plug-in beside the program; a fault inside the plug-in.

    windows_tool_test.py TOOL [ARGUMENT...] [-- unittest arguments]

TOOL and its arguments run zentrik-host.exe (under Wine: wine_tool.sh ... EXE),
the program's path last.
"""
import atexit
import hashlib
import json
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

import pefile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
from host_tool_test import pe32_plus_dll  # noqa: E402  (a 64-bit DLL's headers)

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
BUNDLE = ROOT / "dist" / "Zentrik.bundle"
DLL = BUNDLE / "Contents" / "Windows" / "Zentrik.4DX"
words = sys.argv[1:]
TOOL = words[:words.index("--")] if "--" in words else words
sys.argv[1:] = words[len(TOOL) + 1:]
# The program runs from a folder of its own with the shipped bundle beside it,
# as unzipped from the release, but with no SHA256SUMS beside it or above.
PROGRAM = pathlib.Path(tempfile.mkdtemp()) / "Zentrik-1.0.0.1"
atexit.register(shutil.rmtree, PROGRAM.parent)
shutil.copytree(BUNDLE, PROGRAM / "Zentrik.bundle")
shutil.copy(TOOL[-1], PROGRAM / "zentrik-host.exe")
TOOL[-1] = str(PROGRAM / "zentrik-host.exe")
NOTHING_WRONG, SOMETHING_WRONG, CANNOT_CHECK = 0, 1, 2


def run(*args, exe=None):
    tool = TOOL[:-1] + [str(exe)] if exe else TOOL
    return subprocess.run([*tool, *map(str, args)], capture_output=True, text=True, timeout=600)


def check(folder, *options):
    return run("--check", folder, *options)


def faulting_dll(dll):
    """The DLL with FourDPack's first instruction made a read of address 0."""
    pe = pefile.PE(data=dll)
    [entry] = [e for e in pe.DIRECTORY_ENTRY_EXPORT.symbols if e.name == b"FourDPack"]
    at = pe.get_offset_from_rva(entry.address)
    return dll[:at] + b"\xA1\0\0\0\0" + dll[at + 5:]  # mov eax, [0]


def findings(result, tag):
    return [line[len(tag):].strip() for line in result.stdout.splitlines() if line.startswith(tag)]


def manifest(**changes):
    m = json.loads((BUNDLE / "Contents" / "manifest.json").read_text())
    m.update(changes)
    return json.dumps(m, indent=2)


class Fixture:
    """A database folder: Shop.4DB and Plugins\\Zentrik.bundle as shipped, then changed."""

    def __init__(self, tmp, name):
        self.base = pathlib.Path(tmp, name)
        self.plugins = self.base / "Plugins"
        self.bundle = self.plugins / "Zentrik.bundle"
        self.plugins.mkdir(parents=True)
        (self.base / "Shop.4DB").write_bytes(b"")
        shutil.copytree(BUNDLE, self.bundle)

    def write(self, relative, content):
        path = self.plugins / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content if isinstance(content, bytes) else content.encode())

    def move(self, old, new):
        (self.plugins / new).parent.mkdir(parents=True, exist_ok=True)
        (self.plugins / old).rename(self.plugins / new)


DLL_PATH = "Zentrik.bundle/Contents/Windows/Zentrik.4DX"
MANIFEST_PATH = "Zentrik.bundle/Contents/manifest.json"


class Check(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.dll = DLL.read_bytes()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def fixture(self, name):
        return Fixture(self.tmp, name)

    def test_a_good_folder_passes_every_check_and_exits_0(self):
        good = self.fixture("good")
        sums = pathlib.Path(self.tmp, "sums", "SHA256SUMS")
        sums.parent.mkdir()
        sums.write_text(f"{'0' * 64}  Zentrik-1.0.0.1.zip\n{hashlib.sha256(self.dll).hexdigest()}  {DLL_PATH}\n")
        for folder in (good.plugins, good.base, good.base / "Shop.4DB"):
            with self.subTest(folder=folder.name):
                result = check(folder, "--sums", sums)
                self.assertEqual((result.returncode, result.stderr, findings(result, "PROBLEM")),
                                 (NOTHING_WRONG, "", []), result.stdout)
                ok = "\n".join(findings(result, "ok"))
                for text in ("beside the structure file Shop.4DB", "is where 4D looks for it",
                             "declares the 20 commands as this plug-in has them, with the id 15064",
                             "a 32-bit Windows DLL exporting FourDPack, file version 1.0.0.1, SHA-256 "
                             + hashlib.sha256(self.dll).hexdigest(),
                             "its SHA-256 is the one", "no download mark", "no other plug-in",
                             "each of its 20 commands answered a call with the expected value"):
                    self.assertIn(text, ok)
                self.assertEqual(result.stdout.splitlines()[-1][:32], "Verdict: nothing wrong found in ")
        # A changed id is the developer's right: a note, nothing wrong.
        good.write(MANIFEST_PATH, manifest(id=15999))
        result = check(good.plugins)
        self.assertEqual(result.returncode, NOTHING_WRONG, result.stdout)
        self.assertIn("with the id 15999 (the release's is 15064", result.stdout)

    def test_each_problem_gives_its_own_finding_and_exits_1(self):
        other_commands = [{"theme": "Other", "syntax": "OtherCommand(&R):R"}]
        cases = {
            "bundle without its ending": (lambda f: f.move("Zentrik.bundle", "Zentrik"),
                                          ["the bundle is at Zentrik: it lacks the .bundle ending"]),
            "bundle with an extra ending": (lambda f: f.move("Zentrik.bundle", "Zentrik.bundle.bundle"),
                                            ["it has an extra ending: rename it Zentrik.bundle"]),
            "bundle one level down": (lambda f: f.move("Zentrik.bundle", "Zentrik-1.0.0.1/Zentrik.bundle"),
                                      ["it is inside Zentrik-1.0.0.1, one level too deep"]),
            "DLL one level up": (lambda f: f.move(DLL_PATH, "Zentrik.bundle/Contents/Zentrik.4DX"),
                                 ["Zentrik.4DX is at Zentrik.bundle\\Contents\\Zentrik.4DX, one level up"]),
            "DLL without its bundle": (lambda f: (shutil.rmtree(f.bundle), f.write("Zentrik.4DX", self.dll)),
                                       ["Zentrik.4DX lies loose in Plugins"]),
            "no bundle": (lambda f: shutil.rmtree(f.bundle), ["there is no Zentrik.bundle in"]),
            "no manifest": (lambda f: (f.plugins / MANIFEST_PATH).unlink(), ["manifest.json is missing"]),
            "malformed manifest": (lambda f: f.write(MANIFEST_PATH, manifest().replace('"id": 15064,', '"id": 15064')),
                                   ["manifest.json is not valid JSON (line 4, column"]),
            "manifest of other commands": (lambda f: f.write(MANIFEST_PATH, manifest(commands=other_commands)),
                                           ["declares 1 commands, not the 20 of this Zentrik.4DX"]),
            "id clash": (lambda f: f.write("Other.bundle/Contents/manifest.json",
                                           manifest(name="Other", commands=other_commands)),
                         ["Other.bundle uses the id 15064 too"]),
            "command-name clash": (lambda f: f.write("Other.bundle/Contents/manifest.json", manifest(
                                       name="Other", id=77, commands=[{"syntax": "max64:R"}, {"syntax": "Add64(&R;&R):R"}])),
                                   ["Other.bundle also declares commands named as Zentrik's: max64, Add64; of two plug-ins"]),
            "a second copy": (lambda f: shutil.copytree(f.bundle, f.plugins / "Zentrik copy.bundle"),
                              ["Zentrik copy.bundle is another copy of Zentrik"]),
            "64-bit DLL": (lambda f: f.write(DLL_PATH, pe32_plus_dll()),
                           ["is a 64-bit DLL; 4D loads only a 32-bit x86 DLL. It is not the DLL of a Zentrik release"]),
            "DLL without FourDPack": (lambda f: f.write(DLL_PATH, self.dll.replace(b"FourDPack\0", b"FourDPacq\0")),
                                      ["has no export named FourDPack"]),
            "damaged DLL": (lambda f: f.write(DLL_PATH, self.dll[:-100]), ["is cut short"]),
            "download mark": (lambda f: f.write(DLL_PATH + ":Zone.Identifier",
                                                "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.com/z.zip\r\n"),
                              ["Zentrik.4DX carries Windows' download mark (from the Internet, "
                               "https://example.com/z.zip): unblock the bundle in PowerShell with  "
                               "Get-ChildItem -Recurse -LiteralPath '"]),
            "Plugins beside a data file": (lambda f: ((f.base / "Shop.4DB").rename(f.base / "Shop.4DD")),
                                           ["beside the data file Shop.4DD, with no structure file"]),
        }
        for name, (make, expected) in cases.items():
            with self.subTest(name):
                fixture = self.fixture(name)
                make(fixture)
                result = check(fixture.plugins)
                problems = findings(result, "PROBLEM")
                self.assertEqual((result.returncode, result.stderr), (SOMETHING_WRONG, ""), result.stdout)
                self.assertEqual(len(problems), len(expected), result.stdout)
                for want, got in zip(expected, problems):
                    self.assertIn(want, got)
                self.assertEqual(result.stdout.splitlines()[-1],
                                 f"Verdict: {len(expected)} problem found; fix each as it says, then start 4D again.")

    def test_a_checksum_that_differs_is_named_with_the_file_it_comes_from(self):
        fixture = self.fixture("checksum")
        sums = fixture.base / "SHA256SUMS"  # found beside the database without --sums
        sums.write_text(f"{'ab' * 32}  {DLL_PATH}\n")
        result = check(fixture.base)
        self.assertEqual(result.returncode, SOMETHING_WRONG)
        [problem] = findings(result, "PROBLEM")
        self.assertRegex(problem, r"^its SHA-256 is not the one .*\\checksum\\SHA256SUMS gives \(" + "ab" * 32 +
                         r"\): the file is damaged or from another release; copy Zentrik.bundle again")

    def test_what_cannot_be_checked_exits_2(self):
        fixture = self.fixture("usage")
        cases = [([str(fixture.base / "missing")], "does not exist"),
                 ([str(fixture.bundle)], "is a bundle; give the Plugins folder that holds it"),
                 ([str(fixture.base / "Shop.4DB"), "--sums", str(fixture.base / "none")], "--sums: "),
                 ([str(pathlib.Path(self.tmp))], "is neither a Plugins folder nor the folder of a structure file")]
        for args, message in cases:
            with self.subTest(args=args):
                result = check(*args)
                self.assertEqual((result.returncode, result.stdout), (CANNOT_CHECK, ""), result.stderr)
                self.assertIn(message, result.stderr)


class WindowsTool(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = pathlib.Path(tempfile.mkdtemp())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_arguments_and_paths_arrive_whole_from_the_utf16_command_line(self):
        result = run("\u00c4dd64\U0001F600", "1", "2")
        self.assertEqual((result.returncode, result.stderr),
                         (2, 'zentrik-host: unknown command "\u00c4dd64\U0001F600"; --list shows the commands\n'))
        self.assertEqual(run("FromText64", "\u00e9" * 4095, "0", "0").stdout, "0\n")
        self.assertIn("must be a Text of at most 4095 characters", run("FromText64", "\u00e9" * 4096, "0", "0").stderr)
        folder = self.tmp / "Zo\u00e9 \u00fcn\u00ef \u6587"
        base = Fixture(folder, "Base \u00e9")
        result = run("--plugin", base.plugins / DLL_PATH, "Max64")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "9223372036854775807\n", ""))
        result = check(base.base)
        self.assertEqual(result.returncode, NOTHING_WRONG, result.stdout)
        self.assertIn("Base \u00e9\\Plugins", result.stdout.splitlines()[0])

    def test_the_plugin_is_the_bundle_beside_the_program(self):
        result = run("--version")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout.splitlines()[1],
                         r"^plug-in .*\\Zentrik-1\.0\.0\.1\\Zentrik\.bundle\\Contents\\Windows\\Zentrik\.4DX: file version 1\.0\.0\.1$")
        alone = self.tmp / "alone" / "zentrik-host.exe"
        alone.parent.mkdir()
        shutil.copy(TOOL[-1], alone)
        result = run("Max64", exe=alone)
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertRegex(result.stderr, r"^zentrik-host: cannot open .*\\alone\\Zentrik\.bundle\\Contents\\Windows"
                                        r"\\Zentrik\.4DX: no such file; zentrik-host.exe looks for Zentrik.bundle "
                                        r"beside itself: give --plugin PATH\n$")
        self.assertIn("zentrik-host.exe --check FOLDER [--sums FILE]", run("--help").stdout)

    def test_a_fault_in_the_plugin_is_reported_and_exits_1(self):
        fixture = Fixture(self.tmp, "fault")
        fixture.write(DLL_PATH, faulting_dll(DLL.read_bytes()))
        result = run("--plugin", fixture.plugins / DLL_PATH, "Max64")
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertRegex(result.stderr, r"^zentrik-host: the plug-in stopped the process while initialising with an "
                                        r"access violation \(exception 0xC0000005 at Zentrik\.4DX\+0x[0-9A-F]+\); "
                                        r"a 4D host would crash here\n$")
        result = check(fixture.plugins)
        self.assertEqual(result.returncode, SOMETHING_WRONG)
        self.assertEqual(len(findings(result, "PROBLEM")), 1, result.stdout)
        self.assertIn("Zentrik.4DX stopped the process while initialising with an access violation (exception "
                      "0xC0000005 at Zentrik.4DX+0x", findings(result, "PROBLEM")[0])
        self.assertEqual(result.stdout.splitlines()[-1][:28], "Verdict: 1 problem found; fi")


if __name__ == "__main__":
    # Wine's first start in a while is the slow one; without Wine, skipped (77).
    probe = subprocess.run([*TOOL, "--version"], capture_output=True, text=True, timeout=600)
    if probe.returncode == 77:
        print(probe.stdout + probe.stderr)
        sys.exit(77)
    unittest.main()
