"""What zentrik-host.exe does that bin/zentrik-host does not: in --check,
Windows' own loader, the download mark and a SHA256SUMS beside the program
(tests/plugins_check_test.py runs the table of layouts through both
programs); the UTF-16 command line; the plug-in beside the program; a fault
inside the plug-in.

    windows_tool_test.py TOOL [ARGUMENT...] [-- unittest arguments]

TOOL and its arguments run zentrik-host.exe (under Wine: wine_tool.sh ... EXE),
the program's path last.
"""
import atexit
import hashlib
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
from host_tool_test import faulting_dll  # noqa: E402  (the DLL made to fault)
from check_output import findings, NOTHING_WRONG, SOMETHING_WRONG  # noqa: E402  (one reading of --check)
from facts import dll_version, exit_status  # noqa: E402


ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
BUNDLE = ROOT / "dist" / "Zentrik.bundle"
DLL = BUNDLE / "Contents" / "Windows" / "Zentrik.4DX"
VERSION = dll_version(DLL)
# A call's exit statuses, from their one list.
SUCCESS, CANNOT_LOAD, BAD_CALL = (exit_status(words) for words in (
    "success", "the plug-in cannot be loaded", "a bad call"))
STOPPED = exit_status("the process stopped inside the plug-in")
words = sys.argv[1:]
TOOL = words[:words.index("--")] if "--" in words else words
sys.argv[1:] = words[len(TOOL) + 1:]
# The program runs from a folder of its own with the shipped bundle beside it,
# as unzipped from the release, but with no SHA256SUMS beside it or above
# unless a test puts one there.
PROGRAM = pathlib.Path(tempfile.mkdtemp()) / f"Zentrik-{VERSION}"
atexit.register(shutil.rmtree, PROGRAM.parent)
shutil.copytree(BUNDLE, PROGRAM / "Zentrik.bundle")
shutil.copy(TOOL[-1], PROGRAM / "zentrik-host.exe")
TOOL[-1] = str(PROGRAM / "zentrik-host.exe")


def run(*args, exe=None):
    tool = TOOL[:-1] + [str(exe)] if exe else TOOL
    return subprocess.run([*tool, *map(str, args)], capture_output=True, text=True, timeout=600)


def check(folder, *options):
    return run("--check", folder, *options)


def ids(result):
    return [f["id"] for f in findings(result.stdout)]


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


DLL_PATH = "Zentrik.bundle/Contents/Windows/Zentrik.4DX"


class Check(unittest.TestCase):
    """What only Windows does in --check; tests/plugins_check_test.py runs the table of layouts through this program."""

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
        digest = hashlib.sha256(self.dll).hexdigest()
        sums = pathlib.Path(self.tmp, "sums", "SHA256SUMS")
        sums.parent.mkdir()
        sums.write_text(f"{'0' * 64}  Zentrik-{VERSION}.zip\n{digest}  {DLL_PATH}\n")
        # A release's SHA256SUMS is found beside the program, or one folder up from it.
        beside = PROGRAM / "SHA256SUMS"
        for folder, options, found in ((good.plugins, ["--sums", sums], sums), (good.base, [], beside),
                                       (good.base / "Shop.4DB", [], beside)):
            with self.subTest(folder=folder.name):
                if not options:
                    shutil.copy(sums, beside)
                result = check(folder, *options)
                beside.unlink(missing_ok=True)
                self.assertEqual((result.returncode, result.stderr), (NOTHING_WRONG, ""), result.stdout)
                self.assertEqual(ids(result), ["where-structure", "binary-methods-elsewhere", "bundle-in-place",
                                               "dll-ok", "sums-ok", "manifest-ok", "mark-none", "others-none",
                                               "calls-ok", "verdict-nothing-wrong"], result.stdout)
                [sums_ok] = [f for f in findings(result.stdout) if f["id"] == "sums-ok"]
                self.assertIn("Z:" + str(found).replace("/", "\\"), sums_ok["text"])
                self.assertIn("Windows loaded Zentrik.4DX", result.stdout)

    def test_the_download_mark_is_named_with_the_line_that_removes_it(self):
        marked = self.fixture("marked")
        marked.write(DLL_PATH + ":Zone.Identifier",
                     "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.com/z.zip\r\n")
        result = check(marked.plugins)
        self.assertEqual(result.returncode, SOMETHING_WRONG, result.stdout)
        [mark] = [f for f in findings(result.stdout) if f["id"] == "mark-blocks"]
        self.assertIn("(from the Internet, https://example.com/z.zip)", mark["text"])
        self.assertEqual([line.strip() for line in mark["lines"]][-1], "Get-ChildItem -Recurse -LiteralPath 'Z:" +
                         str(marked.bundle).replace("/", "\\") + "' | Unblock-File")


GUIDE = ROOT / "docs" / "4d-guide.md"
SAMPLE_PROMPT = 'PS C:\\Downloads\\Zentrik-<version>> .\\zentrik-host.exe --check "C:\\Bases\\Shop"\n'


class GuideSample(unittest.TestCase):
    """The guide's sample of --check is this program's output for the folder it describes."""

    def test_the_guides_sample_is_what_the_program_prints(self):
        text = GUIDE.read_text()
        start = text.index(SAMPLE_PROMPT) + len(SAMPLE_PROMPT)
        sample = text[start:text.index("```", start)]
        digest = hashlib.sha256(DLL.read_bytes()).hexdigest()
        with tempfile.TemporaryDirectory() as tmp:
            shop = pathlib.Path(tmp, "Bases", "Shop")
            bundle = shop / "Plugins" / f"Zentrik-{VERSION}" / "Zentrik.bundle"  # the unzipped folder copied whole
            shutil.copytree(BUNDLE, bundle)
            (shop / "Shop.4DB").write_bytes(b"")
            (bundle / "Contents" / "Windows" / "Zentrik.4DX:Zone.Identifier").write_text(
                f"[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.com/Zentrik-{VERSION}.zip\r\n")
            sums = PROGRAM / "SHA256SUMS"
            sums.write_text(f"{digest}  {DLL_PATH}\n")
            try:
                result = check(shop)
            finally:
                sums.unlink()
        windows = lambda path: "Z:" + str(path).replace("/", "\\")  # noqa: E731
        # The version as the guide writes it, which the release fills in.
        got = (result.stdout.replace(windows(shop), "C:\\Bases\\Shop")
               .replace(windows(PROGRAM.parent), "C:\\Downloads").replace(digest, "<64 hex digits>")
               .replace(VERSION, "<version>"))
        self.assertEqual(result.returncode, SOMETHING_WRONG)
        if got != sample:
            self.fail("docs/4d-guide.md's sample of --check is not what the program prints; it prints:\n" + got)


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
                         (BAD_CALL, 'zentrik-host: unknown command "\u00c4dd64\U0001F600"; --list shows the commands\n'))
        self.assertEqual(run("FromText64", "\u00e9" * 4095, "0", "0").stdout, "0\n")
        self.assertIn("must be a Text of at most 4095 characters", run("FromText64", "\u00e9" * 4096, "0", "0").stderr)
        folder = self.tmp / "Zo\u00e9 \u00fcn\u00ef \u6587"
        base = Fixture(folder, "Base \u00e9")
        result = run("--plugin", base.plugins / DLL_PATH, "Max64")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (SUCCESS, "9223372036854775807\n", ""))
        result = check(base.base)
        self.assertEqual(result.returncode, NOTHING_WRONG, result.stdout)
        self.assertIn("Base \u00e9\\Plugins", result.stdout.splitlines()[0])

    def test_the_plugin_is_the_bundle_beside_the_program(self):
        result = run("--version")
        self.assertEqual(result.returncode, SUCCESS, result.stderr)
        self.assertRegex(result.stdout.splitlines()[1],
                         r"^plug-in .*\\" + re.escape(PROGRAM.name) + r"\\Zentrik\.bundle\\Contents\\Windows"
                         r"\\Zentrik\.4DX: file version " + re.escape(VERSION) + "$")
        alone = self.tmp / "alone" / "zentrik-host.exe"
        alone.parent.mkdir()
        shutil.copy(TOOL[-1], alone)
        result = run("Max64", exe=alone)
        self.assertEqual((result.returncode, result.stdout), (CANNOT_LOAD, ""))
        self.assertRegex(result.stderr, r"^zentrik-host: cannot open .*\\alone\\Zentrik\.bundle\\Contents\\Windows"
                                        r"\\Zentrik\.4DX: no such file; zentrik-host.exe looks for Zentrik.bundle "
                                        r"beside itself: give --plugin PATH\n$")
        self.assertIn("zentrik-host --check FOLDER [--sums FILE]", run("--help").stdout)

    def test_a_fault_in_the_plugin_is_reported_and_exits_1(self):
        fixture = Fixture(self.tmp, "fault")
        fixture.write(DLL_PATH, faulting_dll(DLL.read_bytes()))
        result = run("--plugin", fixture.plugins / DLL_PATH, "Max64")
        self.assertEqual((result.returncode, result.stdout), (STOPPED, ""))
        self.assertRegex(result.stderr, r"^zentrik-host: the plug-in stopped the process while initialising with an "
                                        r"access violation \(exception 0xC0000005 at Zentrik\.4DX\+0x[0-9A-F]+\); "
                                        r"a 4D host would crash here\n$")
        result = check(fixture.plugins)
        self.assertEqual(result.returncode, SOMETHING_WRONG)
        self.assertEqual(ids(result)[-2:], ["call-fault", "verdict-one-problem"], result.stdout)
        self.assertIn("stopped the process while initialising with an access violation (exception 0xC0000005 at "
                      "Zentrik.4DX+0x", result.stdout)


if __name__ == "__main__":
    # Wine's prefix made ready first (the slow part of a first start); without Wine, skipped (77).
    probe = subprocess.run([*TOOL[:-1], "--ready", TOOL[-1]], capture_output=True, text=True, timeout=600)
    if probe.returncode == 77:
        print(probe.stdout + probe.stderr)
        sys.exit(77)
    unittest.main()
