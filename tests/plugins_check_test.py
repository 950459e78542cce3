"""--check on every place a 4D developer deploys the plug-in: a table of small
folder trees (databases interpreted, compiled and project; 4D's, 4D Server's
and 4D Volume Desktop's own Plugins folders, 32-bit and 64-bit; built
applications; a copy in both places; each mistake a new user makes; what
cannot be read; paths around Windows' limit) with the exit status and the ids
of the findings each must give, in order. Each row's advice is then followed
word for word in its folder, to "nothing wrong" or a fix outside the folder;
every finding of the catalogue must come out of some row; and the guide's
samples and docs/check-samples.md must be what the program prints.

    plugins_check_test.py [TOOL ARGUMENT... PROGRAM] [-- unittest arguments]

With ZENTRIK_CHECK_SHARD=K/N, the K-th of N runs that ctest runs side by
side: every N-th row of each table from the K-th, and every N-th of the other
tests; the N runs together make every check.

Without TOOL, bin/zentrik-host; with one, that command (wine_tool.sh ...
zentrik-host.exe), run as a copy of PROGRAM in a folder of its own, away from
any SHA256SUMS. With ZENTRIK_HOST_CALLS, the calls run many to a process
(tool_calls.py): the tool's code in a program of many calls, standing in for
bin/zentrik-host or for that copy. Both programs give the same findings in
the same words; only paths are written with the system's separator, which
the table reads as /.
"""
import atexit
import hashlib
import json
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import pefile
import tool_calls

# As root, run without the right to pass over permissions, so that what a row makes unreadable is.
if __name__ == "__main__" and os.geteuid() == 0 and "ZENTRIK_CHECK_NO_OVERRIDE" not in os.environ:
    os.environ["ZENTRIK_CHECK_NO_OVERRIDE"] = "1"
    os.execvp("setpriv", ["setpriv", "--bounding-set=-dac_override,-dac_read_search", sys.executable,
                          *sys.orig_argv[1:]])
from host_tool_test import faulting_dll, pe32_plus_dll

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUNDLE = ROOT / "dist" / "Zentrik.bundle"
DLL = (BUNDLE / "Contents" / "Windows" / "Zentrik.4DX").read_bytes()
MANIFEST = json.loads((BUNDLE / "Contents" / "manifest.json").read_text())
words = sys.argv[1:]
TOOL = words[:words.index("--")] if "--" in words else words
sys.argv[1:] = words[len(TOOL) + 1:] if "--" in words else []
if TOOL:
    program = pathlib.Path(tempfile.mkdtemp()) / "zentrik-host.exe"
    atexit.register(shutil.rmtree, program.parent)
    shutil.copy(TOOL[-1], program)
    TOOL[-1] = str(program)
else:
    TOOL = [str(ROOT / "bin" / "zentrik-host")]
CALLS = tool_calls.from_environment(TOOL)
from facts import dll_version  # noqa: E402
from check_output import CANNOT_CHECK, NOTHING_WRONG, SOMETHING_WRONG, findings, local, paths  # noqa: E402
SHA = hashlib.sha256(DLL).hexdigest()


def program_file(bits):
    """A Windows program's headers: all --check reads to tell 32-bit from 64-bit."""
    machine, magic = (0x14C, 0x10B) if bits == 32 else (0x8664, 0x20B)
    dos = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40)
    header = struct.pack("<HHIIIHH", machine, 0, 0, 0, 0, 224 if bits == 32 else 240, 0x0102)
    data = dos + b"PE\0\0" + header + struct.pack("<H", magic)
    return data + bytes(0x400 - len(data))


def manifest(**changes):
    return json.dumps(dict(MANIFEST, **changes), indent=2)


OTHER = [{"theme": "Other", "syntax": "OtherCommand(&R):R"}]
B = "the shipped bundle"
Z = "Zentrik.bundle"
W = "Zentrik.bundle/Contents/Windows"
M = "Zentrik.bundle/Contents/manifest.json"


def make(base, tree):
    """The folder tree `tree` under base: each path to B (a copy of the shipped bundle), bytes or text, or None
    (remove what is there), in order."""
    for relative, content in tree.items():
        path = base / relative
        if content is None:
            shutil.rmtree(path) if path.is_dir() else path.unlink(missing_ok=True)
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        if content == B:
            shutil.copytree(BUNDLE, path)
        else:
            path.write_bytes(content if isinstance(content, bytes) else content.encode())


def db(folder="Shop", structure="Shop.4DB", plugins="Plugins", **more):
    """A database folder with its structure file and Zentrik in its Plugins folder, then `more` under it."""
    tree = {f"{folder}/{structure}": "", f"{folder}/{plugins}/{Z}": B}
    tree.update({f"{folder}/{plugins}/{k}": v for k, v in more.items()})
    return tree


GOOD = ["bundle-in-place", "dll-ok", "sums-none", "manifest-ok", "others-none", "calls-ok"]
DB = ["where-structure", "binary-methods-elsewhere"]
OK, ONE, NOT_FOUND = "verdict-nothing-wrong", "verdict-one-problem", "verdict-not-found"


def methods(folder="Shop", **changed):
    """A project database with the release's twenty methods (`changed`: a method's new text, or None to leave it out)."""
    tree = {f"{folder}/Project/{folder}.4DProject": "{}"}
    for path in sorted((ROOT / "methods").glob("*.4dm")):
        code = changed.get(path.stem, path.read_text())
        if code is not None:
            tree[f"{folder}/Project/Sources/Methods/{path.name}"] = code
    return tree


def as_4d_writes_it(code):
    """A method as 4D may save it: CR LF, an attributes line, indentation, its language tokens after names."""
    code = code.replace("C_REAL(", "C_REAL:C285(").replace("PC byte ordering", "PC byte ordering:K22:3")
    lines = ["//%attributes = {\"lang\":\"en\"}"] + ["\t" + line if line else line for line in code.splitlines()]
    return "\r\n".join(lines) + "\r\n"


def wrong_digit_dll(dll):
    """The DLL with the pair "08" of its digit table made "09": ToText64 of Min64 ends in 9, one digit wrong."""
    at = dll.index(b"00010203040506070809")
    return dll[:at + 16] + b"09" + dll[at + 18:]


def unloadable_dll(dll):
    """The DLL with its first relocation of a type no loader knows (8, reserved): read, but never loaded."""
    pe = pefile.PE(data=dll)
    at = pe.DIRECTORY_ENTRY_BASERELOC[0].struct.get_file_offset() + 8
    word = int.from_bytes(dll[at:at + 2], "little")
    return dll[:at] + (word & 0x0FFF | 0x8000).to_bytes(2, "little") + dll[at + 2:]


def malformed_at():
    """Where a reader stops in the malformed manifest, found by Python's own: the last character of the token it
    did not expect."""
    try:
        json.loads(MALFORMED)
    except json.JSONDecodeError as e:
        token = re.match(r'"(?:[^"\\]|\\.)*"|[^\s,:\[\]{}]+|.', MALFORMED[e.pos:])[0]
        return f"line {e.lineno}, column {e.colno + len(token) - 1})"


MALFORMED = manifest().replace(f'"id": {MANIFEST["id"]},', f'"id": {MANIFEST["id"]}')
UNREADABLE, NOWHERE = "unreadable", "a link to nothing"  # made after the tree: chmod 000, a dangling link
ID = MANIFEST["id"]

# (name, tree, the path given, exit status, the finding ids in order (the download mark's aside), the verdict's id
# last; optional: {id: a value its text must hold})
LAYOUTS = [
    ("interpreted database", db(), "Shop", NOTHING_WRONG, [*DB, *GOOD, OK]),
    ("its Plugins folder given", db(), "Shop/Plugins", NOTHING_WRONG, [*DB, *GOOD, OK]),
    ("its structure file given", db(), "Shop/Shop.4DB", NOTHING_WRONG, [*DB, *GOOD, OK]),
    ("a trailing quote, as cmd.exe passes \"Shop\\\"", db(), 'Shop"', NOTHING_WRONG, ["cmd-quote", *DB, *GOOD, OK]),
    ("compiled database", dict(db(structure="Shop.4DC"), **{"Shop/Shop.4DD": ""}), "Shop/Shop.4DC", NOTHING_WRONG,
     ["where-compiled", "compiled-32-bit", "binary-methods-elsewhere", *GOOD, OK]),
    ("compiled database without Plugins", {"Shop/Shop.4DC": "", "Shop/Shop.4DD": ""}, "Shop", SOMETHING_WRONG,
     ["compiled-32-bit", "binary-methods-elsewhere", "missing-database", ONE]),
    ("spaces and non-ASCII names", db("Bases \u00e9/Shop \u00dcn\u00ef \u6587", "Shop \u00dcn\u00ef.4DB"),
     "Bases \u00e9/Shop \u00dcn\u00ef \u6587", NOTHING_WRONG, [*DB, *GOOD, OK],
     {"where-structure": "Shop \u00dcn\u00ef.4DB"}),
    ("a project with the methods and the bundle", dict(methods(), **{f"Shop/Plugins/{Z}": B}), "Shop", NOTHING_WRONG,
     ["where-project", "project-bundle", "methods-ok", "verdict-methods-ok"]),
    ("a project given as its .4DProject", methods(), "Shop/Project/Shop.4DProject", NOTHING_WRONG,
     ["where-project", "methods-ok", "verdict-methods-ok"]),
    ("a project's methods as 4D writes them", methods(**{p.stem: as_4d_writes_it(p.read_text()) for p in
                                                        (ROOT / "methods").glob("*.4dm")}), "Shop", NOTHING_WRONG,
     ["where-project", "methods-ok", "verdict-methods-ok"]),
    ("a project without the methods, the bundle in its Plugins", {"Shop/Project/Shop.4DProject": "{}",
                                                                  f"Shop/Plugins/{Z}": B}, "Shop", SOMETHING_WRONG,
     ["where-project", "project-bundle", "methods-missing", ONE], {"methods-missing": "Project/Sources/Methods\n"}),
    ("a project missing one method", methods(Not64=None), "Shop", SOMETHING_WRONG,
     ["where-project", "methods-missing", ONE], {"methods-missing": "(1 of the twenty): Not64."}),
    ("a project with a method changed", methods(Add64="$0:=$1+$2\n"), "Shop", SOMETHING_WRONG,
     ["where-project", "methods-differ", "verdict-methods-differ"], {"methods-differ": "Add64 in "}),
    ("4D's own Plugins folder", {"4D v16/4D.exe": program_file(32), f"4D v16/Plugins/{Z}": B}, "4D v16/Plugins",
     NOTHING_WRONG, ["app-4d", "app-32-bit", *GOOD, OK]),
    ("4D itself given", {"4D v16/4D.exe": program_file(32), f"4D v16/Plugins/{Z}": B}, "4D v16/4D.exe",
     NOTHING_WRONG, ["app-4d", "app-32-bit", *GOOD, OK]),
    ("a 64-bit 4D with Zentrik", {"4D/4D.exe": program_file(64), f"4D/Plugins/{Z}": B}, "4D", SOMETHING_WRONG,
     ["app-4d", "app-64-bit", "verdict-64-bit"]),
    ("a 64-bit 4D without Zentrik", {"4D/4D.exe": program_file(64)}, "4D", SOMETHING_WRONG,
     ["app-4d", "app-64-bit", "verdict-64-bit"]),
    ("4D Server, 32-bit", {"4D Server/4D Server.exe": program_file(32), f"4D Server/Plugins/{Z}": B},
     "4D Server/Plugins", NOTHING_WRONG, ["app-server", "app-32-bit", *GOOD, OK]),
    ("4D Server, 64-bit", {"4D Server/4D Server.exe": program_file(64), f"4D Server/Plugins/{Z}": B},
     "4D Server/Plugins", SOMETHING_WRONG, ["app-server", "app-64-bit-server", *GOOD, "verdict-64-bit-server"]),
    ("4D Volume Desktop", {"4D Volume Desktop/4D Volume Desktop.4DE": program_file(32),
                           "4D Volume Desktop/4D Volume Desktop.RSR": "", f"4D Volume Desktop/Plugins/{Z}": B},
     "4D Volume Desktop", NOTHING_WRONG, ["app-volume-desktop", "app-32-bit", *GOOD, OK]),
    ("4D Volume Desktop, 64-bit", {"4D Volume Desktop/4D Volume Desktop.4DE": program_file(64),
                                   f"4D Volume Desktop/Plugins/{Z}": B}, "4D Volume Desktop", SOMETHING_WRONG,
     ["app-volume-desktop", "app-64-bit-built", "verdict-64-bit"]),
    ("4D Volume Desktop with a database holding a second copy", {
        "4D Volume Desktop/4D Volume Desktop.4DE": program_file(32), f"4D Volume Desktop/Plugins/{Z}": B,
        "4D Volume Desktop/Shop/Shop.4DB": "", f"4D Volume Desktop/Shop/Plugins/{Z}": B}, "4D Volume Desktop",
     SOMETHING_WRONG, ["app-volume-desktop", "app-32-bit", *GOOD[:-1], "two-copies-built", "calls-ok", ONE]),
    ("a built application", {"Shop App/Shop.exe": program_file(32), "Shop App/Shop.RSR": "",
                             "Shop App/Database/Shop.4DC": "", f"Shop App/Plugins/{Z}": B}, "Shop App", NOTHING_WRONG,
     ["app-built", "app-32-bit", *GOOD, OK]),
    ("a 64-bit built application", {"Shop App/Shop.exe": program_file(64), "Shop App/Shop.RSR": "",
                                    "Shop App/Database/Shop.4DC": ""}, "Shop App", SOMETHING_WRONG,
     ["app-built", "app-64-bit-built", "verdict-64-bit"]),
    ("a built application with two copies", {"Shop App/Shop.exe": program_file(32), "Shop App/Shop.RSR": "",
                                             f"Shop App/Plugins/{Z}": B, "Shop App/Database/Shop.4DC": "",
                                             f"Shop App/Database/Plugins/{Z}": B}, "Shop App", SOMETHING_WRONG,
     ["app-built", "app-32-bit", *GOOD[:-1], "two-copies-built", "calls-ok", ONE],
     {"two-copies-built": "Shop App/Database/Plugins/Zentrik.bundle\n"}),
    ("its database checked, with the same two copies", {
        "Shop App/Shop.exe": program_file(32), "Shop App/Shop.RSR": "", f"Shop App/Plugins/{Z}": B,
        "Shop App/Database/Shop.4DC": "", f"Shop App/Database/Plugins/{Z}": B}, "Shop App/Database", SOMETHING_WRONG,
     ["where-compiled", "compiled-32-bit", "binary-methods-elsewhere", *GOOD[:-1], "two-copies-built", "calls-ok",
      ONE]),
    ("a database with a copy in both places", {
        "4D Server/4D Server.exe": program_file(32), f"4D Server/Plugins/{Z}": B, "4D Server/Shop/Shop.4DB": "",
        f"4D Server/Shop/Plugins/{Z}": B, "4D Server/Plugins/Other.bundle/Contents/Resources/manifest.json":
        manifest(name="Other", id=15070, commands=[{"syntax": "Add64(&R;&R):R"}])}, "4D Server/Shop", SOMETHING_WRONG,
     [*DB, *GOOD[:-2], "other-shares-commands", "two-copies", "calls-ok", ONE]),
    ("a database inside 4D's folder, served by 4D's copy", {
        "4D v16/4D.exe": program_file(32), f"4D v16/Plugins/{Z}": B, "4D v16/Shop/Shop.4DB": "",
        "4D v16/Shop/Plugins/readme.txt": ""}, "4D v16/Shop", NOTHING_WRONG,
     ["binary-methods-elsewhere", "served-by-4d", *GOOD, OK], {"served-by-4d": "4D v16/Plugins\n"}),
    ("a database inside 4D's folder, with no Plugins of its own", {
        "4D v16/4D.exe": program_file(32), f"4D v16/Plugins/{Z}": B, "4D v16/Shop/Shop.4DB": ""}, "4D v16/Shop",
     NOTHING_WRONG, ["binary-methods-elsewhere", "served-by-4d", *GOOD, OK]),
    ("a database inside a 64-bit 4D's folder, which 4D's copy cannot serve", {
        "4D/4D.exe": program_file(64), f"4D/Plugins/{Z}": B, "4D/Shop/Shop.4DB": "", "4D/Shop/Plugins/readme.txt": ""},
     "4D/Shop", SOMETHING_WRONG, [*DB, "missing-database", ONE]),
    ("a project inside 4D's folder, whose bundle is 4D's", dict(
        {"4D v16/4D.exe": program_file(32), f"4D v16/Plugins/{Z}": B},
        **{f"4D v16/{path}": code for path, code in methods().items()}), "4D v16/Shop", NOTHING_WRONG,
     ["where-project", "methods-ok", "verdict-methods-ok"]),
]

FA = "Final Application/Shop"
CS = "Client Server executable"
BUILT = {f"{FA}/Shop.exe": program_file(32), f"{FA}/Shop.rsr": "", f"{FA}/Database/Shop.4DC": "",
         f"{FA}/Licenses/Shop.license4D": ""}
SERVER = {f"{CS}/ShopServer/ShopServer.exe": program_file(32), f"{CS}/ShopServer/ShopServer.rsr": "",
          f"{CS}/ShopServer/Server Database/Shop.4DC": "", f"{CS}/ShopClient/ShopClient.exe": program_file(32),
          f"{CS}/ShopClient/ShopClient.rsr": ""}
BUILT_PLACES = [
    ("a built application whose build left Zentrik out", BUILT, FA, SOMETHING_WRONG,
     ["app-built", "app-32-bit", "missing-built", ONE], {"missing-built": "Final Application/Shop/Plugins\n"}),
    ("a built application with Zentrik", dict(BUILT, **{f"{FA}/Plugins/{Z}": B}), FA, NOTHING_WRONG,
     ["app-built", "app-32-bit", *GOOD, OK]),
    ("Final Application given", dict(BUILT, **{f"{FA}/Plugins/{Z}": B}), "Final Application", NOTHING_WRONG,
     ["final-application", "app-built", "app-32-bit", *GOOD, OK], {"final-application": "Final Application/Shop\n"}),
    ("a built application named like a client, outside Client Server executable", {
        "Final Application/ShopClient/ShopClient.exe": program_file(32), "Final Application/ShopClient/ShopClient.rsr": "",
        f"Final Application/ShopClient/Plugins/{Z}": B}, "Final Application/ShopClient", NOTHING_WRONG,
     ["app-built", "app-32-bit", *GOOD, OK]),
    ("a built client", dict(SERVER, **{f"{CS}/ShopServer/Plugins/{Z}": B}), f"{CS}/ShopClient", SOMETHING_WRONG,
     ["app-built-client", "verdict-built-client"], {"verdict-built-client": "Client Server executable/ShopServer\n"}),
    ("a built server", dict(SERVER, **{f"{CS}/ShopServer/Plugins/{Z}": B}), f"{CS}/ShopServer", NOTHING_WRONG,
     ["app-built", "app-32-bit", *GOOD, OK]),
    ("a 64-bit built server", dict(SERVER, **{f"{CS}/ShopServer/ShopServer.exe": program_file(64),
                                              f"{CS}/ShopServer/Plugins/{Z}": B}), f"{CS}/ShopServer",
     SOMETHING_WRONG, ["app-built", "app-64-bit-server", *GOOD, "verdict-64-bit-server"]),
    ("a built server without Zentrik", SERVER, f"{CS}/ShopServer", SOMETHING_WRONG,
     ["app-built", "app-32-bit", "missing-built", ONE]),
    ("a built server with two copies", dict(SERVER, **{f"{CS}/ShopServer/Plugins/{Z}": B,
                                                       f"{CS}/ShopServer/Server Database/Plugins/{Z}": B}),
     f"{CS}/ShopServer", SOMETHING_WRONG, ["app-built", "app-32-bit", *GOOD[:-1], "two-copies-built", "calls-ok", ONE]),
    ("a 4D Server folder without Plugins", {"4D Server v16/4D Server.exe": program_file(32)}, "4D Server v16",
     SOMETHING_WRONG, ["app-server", "app-32-bit", "missing-server", ONE]),
    ("a 4D folder with Plugins but no Zentrik", {"4D v16/4D.exe": program_file(32), "4D v16/Plugins/readme.txt": ""},
     "4D v16", SOMETHING_WRONG, ["app-4d", "app-32-bit", "missing-4d", ONE]),
    ("a 4D folder without Zentrik, a database in it with a copy", {
        "4D v16/4D.exe": program_file(32), "4D v16/Plugins/readme.txt": "", "4D v16/Shop/Shop.4DB": "",
        f"4D v16/Shop/Plugins/{Z}": B}, "4D v16", SOMETHING_WRONG, ["app-4d", "app-32-bit", "missing-4d", ONE]),
    ("a 4D that cannot be told 32-bit or 64-bit", {"4D v16/4D.exe": "not a program", f"4D v16/Plugins/{Z}": B},
     "4D v16", NOTHING_WRONG, ["app-4d", "app-bits-unknown", *GOOD, OK]),
    ("a 4D Volume Desktop folder without Zentrik", {"4D Volume Desktop/4D Volume Desktop.4DE": program_file(32),
                                                    "4D Volume Desktop/4D Volume Desktop.RSR": ""},
     "4D Volume Desktop", SOMETHING_WRONG, ["app-volume-desktop", "app-32-bit", "missing-volume-desktop", ONE]),
]

MISTAKES = [
    ("a database without Plugins", {"Shop/Shop.4DB": ""}, "Shop", SOMETHING_WRONG,
     ["binary-methods-elsewhere", "missing-database", ONE]),
    ("no bundle, another plug-in", db(**{Z: None, "Other.bundle/Contents/manifest.json": manifest(
        name="Other", id=15070, commands=OTHER)}), "Shop", SOMETHING_WRONG, [*DB, "missing-database", ONE]),
    ("the bundle beside the structure file", {"Beside/Beside.4DB": "", f"Beside/{Z}": B}, "Beside", SOMETHING_WRONG,
     ["binary-methods-elsewhere", "stray-beside-structure", *GOOD, ONE],
     {"stray-beside-structure": "Beside/Plugins\n"}),
    ("the bundle beside the structure file, Plugins empty", {"Beside/Beside.4DB": "", f"Beside/{Z}": B,
                                                             "Beside/Plugins/readme.txt": ""}, "Beside",
     SOMETHING_WRONG, ["binary-methods-elsewhere", "stray-beside-structure", *GOOD, ONE]),
    ("the database given, its bundle in a folder beside Plugins", {"Shop/Shop.4DB": "", "Shop/Plugins/readme.txt": "",
                                                                   f"Shop/Zentrik-1.0/{Z}": B}, "Shop",
     SOMETHING_WRONG, ["binary-methods-elsewhere", "stray-folder", *GOOD, ONE]),
    ("a folder named Plugin", db(plugins="Plugin"), "Shop", SOMETHING_WRONG,
     ["binary-methods-elsewhere", "stray-folder", *GOOD, ONE], {"stray-folder": "Shop/Plugins\n"}),
    ("the folder named Plugin given", db(plugins="Plugin"), "Shop/Plugin", SOMETHING_WRONG,
     ["binary-methods-elsewhere", "stray-folder", *GOOD, ONE]),
    ("the unzipped folder, in no database", {f"Downloads/Zentrik-1.0/{Z}": B}, "Downloads/Zentrik-1.0",
     SOMETHING_WRONG, ["stray-no-database", *GOOD, ONE]),
    ("Zentrik in Components beside a real component", {"Shop/Shop.4DB": "",
                                                       "Shop/Components/Invoices.4dbase/Invoices.4DB": "",
                                                       f"Shop/Components/{Z}": B}, "Shop", SOMETHING_WRONG,
     ["binary-methods-elsewhere", "stray-components", *GOOD, ONE]),
    ("Zentrik in Components, Plugins beside it", {"Shop/Shop.4DB": "", "Shop/Plugins/readme.txt": "",
                                                 f"Shop/Components/{Z}": B}, "Shop", SOMETHING_WRONG,
     ["binary-methods-elsewhere", "stray-components", *GOOD, ONE]),
    ("Zentrik in 4D's own folder, not in its Plugins", {"4D v16/4D.exe": program_file(32), f"4D v16/{Z}": B},
     "4D v16", SOMETHING_WRONG, ["app-4d", "app-32-bit", "stray-folder", *GOOD, ONE],
     {"stray-folder": "4D v16/Plugins\n"}),
    ("a database inside 4D's folder, its bundle in a folder named Plugin", {
        "4D v16/4D.exe": program_file(32), f"4D v16/Plugins/{Z}": B, "4D v16/Shop/Shop.4DB": "",
        f"4D v16/Shop/Plugin/{Z}": B}, "4D v16/Shop", SOMETHING_WRONG,
     ["binary-methods-elsewhere", "stray-folder", *GOOD, ONE]),
    ("the bundle beside a data file", {"Shop/Shop.4DD": "", f"Shop/{Z}": B}, "Shop", SOMETHING_WRONG,
     ["stray-folder", *GOOD, ONE], {"stray-folder": "Shop/Plugins\n"}),
    ("the bundle beside an empty Plugins folder, in no database", {"Loose/Plugins/readme.txt": "", f"Loose/{Z}": B},
     "Loose", SOMETHING_WRONG, ["stray-no-database", *GOOD, ONE]),
    ("a Plugins folder beside nothing", {f"Loose/Plugins/{Z}": B}, "Loose/Plugins", SOMETHING_WRONG,
     ["bare-plugins", *GOOD, ONE]),
    ("Plugins beside a data file", {"Shop/Shop.4DD": "", f"Shop/Plugins/{Z}": B}, "Shop/Plugins", SOMETHING_WRONG,
     ["beside-data-file", *GOOD, ONE]),
    ("a bundle copied inside itself", db(**{Z: None, f"{Z}/{Z}": B}), "Shop", SOMETHING_WRONG,
     [*DB, "bundle-in-bundle", *GOOD[1:], ONE]),
    ("bundle without its ending", {"Shop/Shop.4DB": "", "Shop/Plugins/Zentrik": B}, "Shop", SOMETHING_WRONG,
     [*DB, "bundle-no-ending", *GOOD[1:], ONE]),
    ("bundle with an extra ending", {"Shop/Shop.4DB": "", f"Shop/Plugins/{Z}.bundle": B}, "Shop", SOMETHING_WRONG,
     [*DB, "bundle-other-name", *GOOD[1:], ONE]),
    ("bundle one level down", {"Shop/Shop.4DB": "", f"Shop/Plugins/Zentrik-1.0/{Z}": B}, "Shop", SOMETHING_WRONG,
     [*DB, "bundle-too-deep", *GOOD[1:], ONE]),
    ("bundle two levels down", {"Shop/Shop.4DB": "", f"Shop/Plugins/a/b/{Z}": B}, "Shop", SOMETHING_WRONG,
     [*DB, "bundle-too-deep", *GOOD[1:], ONE], {"bundle-too-deep": "inside a/b,"}),
    ("DLL one level up", db(**{W: None, "Zentrik.bundle/Contents/Zentrik.4DX": DLL}), "Shop", SOMETHING_WRONG,
     [*DB, "dll-in-contents", *GOOD[1:], ONE]),
    ("DLL without its bundle", db(**{Z: None, "Zentrik.4DX": DLL}), "Shop", SOMETHING_WRONG,
     [*DB, "dll-loose", "dll-ok", "sums-none", "others-none", "calls-ok", ONE]),
    ("DLL somewhere else in the bundle", db(**{W: None, "Zentrik.bundle/Contents/x/y/Zentrik.4DX": DLL}), "Shop",
     SOMETHING_WRONG, [*DB, "dll-elsewhere", "dll-ok", "sums-none", "others-none", "calls-ok", ONE]),
    ("the DLL renamed .dll", db(**{f"{W}/Zentrik.4DX": None, f"{W}/Zentrik.dll": DLL}), "Shop", SOMETHING_WRONG,
     [*DB, "dll-renamed", "manifest-ok", "others-none", ONE]),
    ("an empty bundle", db(**{f"{Z}/Contents": None}), "Shop", SOMETHING_WRONG, [*DB, "bundle-no-dll", "others-none",
                                                                               ONE]),
    ("a text file for the DLL", db(**{f"{W}/Zentrik.4DX": "not a plug-in\n"}), "Shop", SOMETHING_WRONG,
     [*DB, "bundle-in-place", "dll-not-release", "manifest-ok", "others-none", ONE]),
    ("a 64-bit DLL", db(**{f"{W}/Zentrik.4DX": pe32_plus_dll()}), "Shop", SOMETHING_WRONG,
     [*DB, "bundle-in-place", "dll-not-release", "manifest-ok", "others-none", ONE], {"dll-not-release": "64-bit"}),
    ("DLL without FourDPack", db(**{f"{W}/Zentrik.4DX": DLL.replace(b"FourDPack\0", b"FourDPacq\0")}), "Shop",
     SOMETHING_WRONG, [*DB, "bundle-in-place", "dll-not-release", "manifest-ok", "others-none", ONE],
     {"dll-not-release": "FourDPack"}),
    ("damaged DLL", db(**{f"{W}/Zentrik.4DX": DLL[:-100]}), "Shop", SOMETHING_WRONG,
     [*DB, "bundle-in-place", "dll-not-release", "manifest-ok", "others-none", ONE]),
    ("a DLL that stops the process", db(**{f"{W}/Zentrik.4DX": faulting_dll(DLL)}), "Shop", SOMETHING_WRONG,
     [*DB, *GOOD[:-1], "call-fault", ONE], {"call-fault": "while initialising"}),
    ("a DLL that Windows would not load", db(**{f"{W}/Zentrik.4DX": unloadable_dll(DLL)}), "Shop", SOMETHING_WRONG,
     [*DB, *GOOD[:-1], "cannot-load", ONE], {"cannot-load": "relocation"}),
    ("a DLL that answers one call wrong", db(**{f"{W}/Zentrik.4DX": wrong_digit_dll(DLL)}), "Shop", SOMETHING_WRONG,
     [*DB, *GOOD[:-1], "call-wrong", ONE], {"call-wrong": "ToText64(0x8000000000000000) gave -9223372036854775809"}),
    ("no manifest", db(**{M: None}), "Shop", SOMETHING_WRONG, [*DB, *GOOD[:3], "manifest-missing", *GOOD[4:], ONE]),
    ("its manifest moved to Contents/Resources", db(**{M: None, f"{Z}/Contents/Resources/manifest.json": manifest()}),
     "Shop", SOMETHING_WRONG, [*DB, *GOOD[:3], "manifest-in-resources", *GOOD[4:], ONE]),
    ("malformed manifest", db(**{M: MALFORMED}), "Shop", SOMETHING_WRONG,
     [*DB, *GOOD[:3], "manifest-invalid", *GOOD[4:], ONE], {"manifest-invalid": malformed_at()}),
    ("a manifest saved as UTF-16", db(**{M: b"\xff\xfe" + manifest().encode("utf-16-le")}), "Shop", SOMETHING_WRONG,
     [*DB, *GOOD[:3], "manifest-utf16", *GOOD[4:], ONE]),
    ("an id in quotes", db(**{M: manifest(id=str(ID + 1))}), "Shop", SOMETHING_WRONG,
     [*DB, *GOOD[:3], "manifest-id-quoted", *GOOD[4:], ONE], {"manifest-id-quoted": f'"id": {ID + 1}\n'}),
    ("an id below 4D's range", db(**{M: manifest(id=-1)}), "Shop", SOMETHING_WRONG,
     [*DB, *GOOD[:3], "manifest-id-range", *GOOD[4:], ONE], {"manifest-id-range": f'"id": {ID}\n'}),
    ("an id beyond a Longint", db(**{M: manifest(id=2 ** 31)}), "Shop", SOMETHING_WRONG,
     [*DB, *GOOD[:3], "manifest-id-range", *GOOD[4:], ONE]),
    ("the lowest id a plug-in may take", db(**{M: manifest(id=15000)}), "Shop", NOTHING_WRONG,
     [*DB, *GOOD[:3], "manifest-ok-changed-id", *GOOD[4:], OK]),
    ("no id", db(**{M: manifest(id=None)}), "Shop", SOMETHING_WRONG,
     [*DB, *GOOD[:3], "manifest-no-id", *GOOD[4:], ONE], {"manifest-no-id": f'"id": {ID}\n'}),
    ("an earlier build's manifest, without an id", db(**{M: json.dumps(
        {"name": "Zentrik", "commands": MANIFEST["commands"][:-1]})}), "Shop", SOMETHING_WRONG,
     [*DB, *GOOD[:3], "manifest-command-count", *GOOD[4:], ONE]),
    ("a manifest naming another plug-in", db(**{M: manifest(name="Zentrik64")}), "Shop", SOMETHING_WRONG,
     [*DB, *GOOD[:3], "manifest-other-name", *GOOD[4:], ONE]),
    ("a manifest with one command changed", db(**{M: manifest(commands=[OTHER[0]] + MANIFEST["commands"][1:])}),
     "Shop", SOMETHING_WRONG, [*DB, *GOOD[:3], "manifest-command-differs", *GOOD[4:], ONE]),
    ("a manifest with something else changed", db(**{M: manifest(extra=1)}), "Shop", SOMETHING_WRONG,
     [*DB, *GOOD[:3], "manifest-differs", *GOOD[4:], ONE]),
    ("a shared id, which is only a note", db(**{"Other.bundle/Contents/manifest.json": manifest(name="Other",
                                                                                                commands=OTHER)}),
     "Shop", NOTHING_WRONG, [*DB, *GOOD[:4], "other-same-id", "calls-ok", OK]),
    ("another plug-in named Zentrik", db(**{"Zentrik 2.bundle/Contents/manifest.json": manifest(id=15070,
                                                                                               commands=OTHER)}),
     "Shop", SOMETHING_WRONG, [*DB, *GOOD[:4], "other-named-zentrik", "calls-ok", ONE]),
    ("a plug-in named Zentrik declaring only Add64", db(**{"Zentrik 2.bundle/Contents/manifest.json": manifest(
        id=15070, commands=[MANIFEST["commands"][0]])}), "Shop", SOMETHING_WRONG,
     [*DB, *GOOD[:4], "other-named-zentrik", "other-shares-commands", "calls-ok", "verdict-problems"]),
    ("command-name clash, manifest under Resources", db(**{
        "Other.bundle/Contents/Resources/manifest.json": manifest(
            name="Other", id=77777, commands=[{"syntax": "max64:R"}, {"syntax": "Add64(&R;&R):R"}])}), "Shop",
     SOMETHING_WRONG, [*DB, *GOOD[:4], "other-shares-commands", "calls-ok", ONE],
     {"other-shares-commands": "max64, Add64"}),
    ("a changed id no other plug-in uses", db(**{M: manifest(id=15999), "Other.bundle/Contents/manifest.json":
                                                 manifest(name="Other", commands=OTHER)}), "Shop", NOTHING_WRONG,
     [*DB, *GOOD[:3], "manifest-ok-changed-id", "others-fine", "calls-ok", OK]),
    ("a plug-in with no manifest", db(**{"Old.bundle/Contents/Windows/Old.4DX": "x"}), "Shop", NOTHING_WRONG,
     [*DB, *GOOD[:4], "other-no-manifest", "calls-ok", OK]),
    ("a plug-in whose manifest is no JSON", db(**{"Old.bundle/Contents/manifest.json": "{"}), "Shop", NOTHING_WRONG,
     [*DB, *GOOD[:4], "other-bad-manifest", "calls-ok", OK]),
    ("a second copy", dict(db(), **{"Shop/Plugins/Zentrik copy.bundle": B}), "Shop", SOMETHING_WRONG,
     [*DB, *GOOD[:4], "other-copy", "calls-ok", ONE]),
]

# What cannot be read, at Windows' path limit and over it, and links to nothing.
READING = [
    ("an unreadable database folder", dict(db(), **{"Shop": UNREADABLE}), "Shop", SOMETHING_WRONG,
     ["unreadable", ONE]),
    ("an unreadable Plugins folder", dict(db(), **{"Shop/Plugins": UNREADABLE}), "Shop", SOMETHING_WRONG,
     ["unreadable", *DB, ONE], {"unreadable": "Shop/Plugins\n"}),
    ("an unreadable DLL", dict(db(), **{f"Shop/Plugins/{W}/Zentrik.4DX": UNREADABLE}), "Shop", SOMETHING_WRONG,
     ["unreadable", *DB, ONE], {"unreadable": "Zentrik.4DX\n"}),
    ("an unreadable manifest", dict(db(), **{f"Shop/Plugins/{M}": UNREADABLE}), "Shop", SOMETHING_WRONG,
     ["unreadable", *DB, ONE]),
    ("an unreadable methods folder", dict(methods(), **{"Shop/Project/Sources/Methods": UNREADABLE}), "Shop",
     SOMETHING_WRONG, ["unreadable", "where-project", ONE]),
    ("a bundle that is a link to nothing", dict(db(), **{f"Shop/Plugins/{Z}": NOWHERE}), "Shop", SOMETHING_WRONG,
     ["dangling-link", *DB, ONE], {"dangling-link": "Plugins/Zentrik.bundle\n"}),
    ("a Plugins folder that is a link to nothing", {"Shop/Shop.4DB": "", "Shop/Plugins": NOWHERE}, "Shop",
     SOMETHING_WRONG, ["dangling-link", "binary-methods-elsewhere", ONE]),
]


def long_path(length):
    """A database whose DLL would lie at a path of `length` characters as Windows counts them (a drive letter
    first), given relative to a base path that the row's length depends on: built by long_tree."""
    return ("long", length)


LONG = [(f"the DLL's path {length} characters long", long_path(length), None,
         NOTHING_WRONG if length <= 259 else SOMETHING_WRONG,
         [*DB, *GOOD, OK] if length <= 259 else ["path-too-long", ONE]) for length in (258, 259, 260, 277, 300)]


def long_tree(base, length):
    """The tree of a LONG row under `base`, and the folder to give."""
    tail = "/Plugins/Zentrik.bundle/Contents/Windows/Zentrik.4DX"
    room = length - 2 - len(str(base)) - len(tail) - 1  # the drive letter, the slash before the folder
    parts, left = [], room
    while left > 0:
        part = min(left, 100)
        if left - part == 1:  # no part of one character left after a slash
            part -= 2
        parts.append("d" * part)
        left -= part + 1
    folder = "/".join(parts)
    assert len(str(base / folder)) + len(tail) + 2 == length, (length, folder)
    return db(folder, "Shop.4DB"), folder



# The guide's samples of --check: each the program's output for its folder, paths written as on Windows.
SAMPLES = [
    ("C:\\Bases\\Orders", "C:/Bases", methods("Orders")),
    ("C:\\Bases\\Invoices", "C:/Bases", {"Invoices/Project/Invoices.4DProject": "{}"}),
    ("C:\\4D v17", "C:", {"4D v17/4D.exe": program_file(64), f"4D v17/Plugins/{Z}": B}),
]
GUIDE = ROOT / "docs" / "4d-guide.md"
# The page of one full sample per kind of place: (its heading, the row of the tables above whose tree it is, the
# folder given, where the tree lies on Windows).
SAMPLES_PAGE = ROOT / "docs" / "check-samples.md"
PAGE_SAMPLES = [
    ("A database", "interpreted database", "Shop", "C:\\Bases"),
    ("A project with the methods", "a project with the methods and the bundle", "Shop", "C:\\Bases"),
    ("A project without the methods", "a project without the methods, the bundle in its Plugins", "Shop",
     "C:\\Bases"),
    ("4D's folder", "4D's own Plugins folder", "4D v16", "C:"),
    ("4D Server's folder", "4D Server, 32-bit", "4D Server", "C:"),
    ("4D Volume Desktop's folder", "4D Volume Desktop", "4D Volume Desktop", "C:"),
    ("A built application", "a built application", "Shop App", "C:\\Builds"),
    ("A built server", "a built server", f"{CS}/ShopServer", "C:\\Builds\\Shop"),
    ("A built client", "a built client", f"{CS}/ShopClient", "C:\\Builds\\Shop"),
    ("Final Application", "Final Application given", "Final Application", "C:\\Builds\\Shop"),
    ("A bare Plugins folder", "a Plugins folder beside nothing", "Loose/Plugins", "C:"),
    ("A 64-bit 4D's folder", "a 64-bit 4D with Zentrik", "4D", "C:\\Program Files"),
]
SAMPLES_HEAD = """# What --check prints, place by place

<!-- Written by tests/plugins_check_test.py from zentrik-host.exe's output (ZENTRIK_CHECK_SAMPLES=write); the test
     fails when a sample is not what the program prints. Edit the findings in tools/check/, not here. -->

What `zentrik-host.exe --check FOLDER` prints for each kind of place it
knows, with Zentrik deployed as it should be there, or, where that is the
point, not there; [the guide](4d-guide.md#when-the-commands-do-not-appear)
says what it checks and what to do about each problem, and
[the list of exit statuses](commands.md#exit-status-and-messages) gives the
status of each verdict. The paths are written as on the machine where the
release was unzipped into `C:\\Downloads\\Zentrik-<version>`, the DLL's
checksum as `<64 hex digits>`. `bin/zentrik-host --check` on Linux prints the
same, except the download mark, which only Windows has, and the loader it
names.
"""
# The release's folder as the guide names it: the release fills in the version.
PROMPT = 'PS C:\\Downloads\\Zentrik-<version>> .\\zentrik-host.exe --check "{}"\n'

# Fixes that lead outside the folder checked: where following the advice ends, short of "nothing wrong".
OUTSIDE = {"stray-no-database", "bare-plugins", "beside-data-file", "path-too-long", "sums-mismatch",
           "verdict-built-client", "verdict-64-bit", "verdict-64-bit-server"}
WINE = TOOL[-1].endswith(".exe")
# Rows that only the Linux program can be shown under Wine: Wine's server opens a file with its own rights (root's,
# here), so a file made unreadable is read all the same; Wine does not list a link to nothing at all; and Wine loads
# a DLL at its preferred base without applying its relocations, so one of a type no loader knows loads there.
LINUX_ONLY = {"an unreadable DLL", "an unreadable manifest", "a bundle that is a link to nothing",
              "a Plugins folder that is a link to nothing", "a DLL that Windows would not load"}
# The ids only the other program produces (the download mark is seen on Windows alone; see LINUX_ONLY).
ELSEWHERE = {"mark-not-here", "mark-blocks", "dangling-link", "cannot-load"} if WINE else {"mark-none", "mark-blocks"}
# The note on the download mark this program gives where no file is marked (no row marks one).
MARK = "mark-none" if WINE else "mark-not-here"
CATALOGUE = set(re.findall(r'^\s*\{"([a-z0-9-]+)", Finding::', (ROOT / "tools" / "check" /
                                                                 "plugins_check_catalogue.cpp").read_text(), re.M))
SHARD, SHARDS = map(int, os.environ.get("ZENTRIK_CHECK_SHARD", "0/1").split("/"))
# What the checksum test gives each SHA256SUMS, in order.
SUMS = {"good": "sums-ok", "upper": "sums-ok", "crlf": "sums-ok", "other": "sums-mismatch", "none": "sums-unlisted"}


def check(path, *options, cwd=None):
    command = [*TOOL, "--check", str(path), *map(str, options)]
    status, out, err = tool_calls.run(command, cwd=cwd, calls=CALLS, timeout=600)
    return subprocess.CompletedProcess(command, status, out.decode().replace("\\", "/"), err.decode())


def run_all(cases, how=check):
    """One after another: the calls share one process of many calls, and a test run's entries run side by side."""
    return [how(*args) for args in cases]


def make_tree(base, tree):
    """make() with the rows' markers: a path made unreadable, or a link to nothing."""
    make(base, {k: v for k, v in tree.items() if v not in (UNREADABLE, NOWHERE)})
    for relative, content in tree.items():
        if content == NOWHERE:
            (base / relative).parent.mkdir(parents=True, exist_ok=True)
            (base / relative).symlink_to(base / "nothing here")
    for relative, content in sorted(tree.items(), key=lambda kv: -len(kv[0])):
        if content == UNREADABLE:
            (base / relative).chmod(0)


def readable_again(base):
    for path in [base, *base.rglob("*")] if base.exists() else []:
        if not path.is_symlink():
            path.chmod(0o755)


def release_bundle_into(folder):
    target = folder / Z
    if target.is_symlink():
        target.unlink()
    elif target.exists():
        shutil.rmtree(target)
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copytree(BUNDLE, target)


def set_id(checked, line):
    path = checked / M
    data = json.loads(path.read_bytes())
    data["id"] = json.loads("{" + str(line) + "}")["id"]
    path.write_text(json.dumps(data, indent=2))


def move_stray(finding, checked):
    """Zentrik.bundle moved from the folder holding it, the one checked, into the Plugins folder named."""
    plugins = paths(finding)[0]
    plugins.mkdir(parents=True, exist_ok=True)
    shutil.move(checked / Z, plugins / Z)


# Each fix as a user follows it, word for word: (the finding, the folder checked) -> the change made.
FIXES = {
    **{i: lambda f, c: release_bundle_into(paths(f)[0]) for i in (
        "missing-database", "missing-4d", "missing-server", "missing-volume-desktop", "missing-built")},
    **{i: move_stray for i in ("stray-beside-structure", "stray-components", "stray-folder")},
    **{i: lambda f, c: [shutil.copy(p, paths(f)[0]) for p in (paths(f)[0].mkdir(parents=True, exist_ok=True) or
                                                             sorted((ROOT / "methods").glob("*.4dm")))]
       for i in ("methods-missing", "methods-differ")},
    "unreadable": lambda f, c: paths(f)[0].chmod(0o755),
    "dangling-link": lambda f, c: (paths(f)[0].unlink(), release_bundle_into(paths(f)[0].parent)
                                   if paths(f)[0].name == Z else paths(f)[0].mkdir()),
    "bundle-in-bundle": lambda f, c: (shutil.rmtree(paths(f)[0]), release_bundle_into(paths(f)[0].parent)),
    "dll-loose": lambda f, c: (paths(f)[0].unlink(), release_bundle_into(paths(f)[0].parent)),
    "bundle-too-deep": lambda f, c: shutil.move(paths(f)[0], c / paths(f)[0].name),
    **{i: lambda f, c: paths(f)[0].rename(paths(f)[0].parent / Z) for i in ("bundle-no-ending", "bundle-other-name")},
    "dll-in-contents": lambda f, c: (paths(f)[0].parent.mkdir(), shutil.move(paths(f)[0].parent.parent / "Zentrik.4DX",
                                                                               paths(f)[0])),
    "dll-renamed": lambda f, c: paths(f)[0].rename(paths(f)[0].parent / "Zentrik.4DX"),
    **{i: lambda f, c: release_bundle_into(c) for i in (
        "dll-elsewhere", "bundle-no-dll", "dll-not-release", "manifest-in-resources", "manifest-missing",
        "manifest-invalid", "manifest-other-name", "manifest-command-count", "manifest-command-differs",
        "manifest-differs", "call-wrong", "call-fault", "cannot-load")},
    "manifest-utf16": lambda f, c: (c / M).write_text((c / M).read_bytes().decode("utf-16")),
    **{i: lambda f, c: set_id(c, paths(f)[0]) for i in ("manifest-no-id", "manifest-id-quoted", "manifest-id-range")},
    **{i: lambda f, c: shutil.rmtree(paths(f)[0]) for i in (
        "other-copy", "other-named-zentrik", "other-shares-commands", "two-copies-built")},
}


def follow(base, path, result):
    """Follows each fix word for word, from `result`, the check of base / path, until "nothing wrong" or a fix
    outside the folder: the ids met on the way, and how it ended."""
    met = []
    for _ in range(8):
        if result.returncode == NOTHING_WRONG:
            return met, "nothing wrong"
        if not result.stdout:
            return met, "not checked: " + result.stderr
        found = findings(result.stdout)
        checked = local(result.stdout.splitlines()[0][len("Checking "):])
        to_fix = [f for f in found if f["kind"] == "PROBLEM" or f["id"] == "methods-differ"] or [found[-1]]
        met.append(to_fix[0]["id"])
        if to_fix[0]["id"] in OUTSIDE:
            return met, "a fix outside the folder"
        if to_fix[0]["id"] not in FIXES:
            return met, "no fix to follow for " + to_fix[0]["id"] + ":\n" + result.stdout
        FIXES[to_fix[0]["id"]](to_fix[0], checked)
        if to_fix[0]["id"].startswith("stray-"):  # Zentrik moved: the folder it went to is the one to check now
            base, path = paths(to_fix[0])[0], ""
        result = check(base / path)
    return met, "still not done after 8 fixes: a loop"


class Table(unittest.TestCase):
    tmp = pathlib.Path(tempfile.mkdtemp())
    atexit.register(lambda: (readable_again(Table.tmp), shutil.rmtree(Table.tmp)))

    def trees(self, table):
        given = []
        for name, tree, path, *_ in table:
            base = pathlib.Path(tempfile.mkdtemp(dir=self.tmp))
            if isinstance(tree, tuple):  # a LONG row
                tree, path = long_tree(base, tree[1])
            make_tree(base, tree)
            given.append((base, path))
        return given

    def assert_table(self, table):
        table = [row for row in table if not (WINE and row[0] in LINUX_ONLY)][SHARD::SHARDS]
        given = self.trees(table)
        results = run_all([[base / path] for base, path in given])
        for (name, tree, _, status, ids, *values), (base, path), result in zip(table, given, results):
            with self.subTest(name):
                self.assertEqual((result.returncode, result.stderr), (status, ""), result.stdout)
                found = findings(result.stdout)
                got = [f["id"] for f in found if not f["id"].startswith("mark-")]
                self.assertEqual(got, ids, result.stdout)
                marks = [f["id"] for f in found if f["id"].startswith("mark-")]
                # Where a DLL was read, this program's note on the mark; elsewhere that note or none.
                self.assertIn(marks, [[MARK]] if "dll-ok" in ids else [[], [MARK]], result.stdout)
                for finding_id, value in (values[0] if values else {}).items():
                    [finding] = [f for f in found if f["id"] == finding_id]
                    self.assertIn(value, "\n".join([finding["text"], *finding["lines"]]) + "\n")
                lines = result.stdout.splitlines()
                self.assertTrue(lines[0].startswith("Checking "), lines[0])
                self.assertTrue(local(lines[0][len("Checking "):]).is_dir(), "a folder named as checked exists")
                self.assertEqual([f["kind"] for f in found].count("verdict"), 1)
                self.assertEqual(found[-1]["kind"], "verdict")
                self.assertEqual(found[-1]["id"] == ONE, [f["kind"] for f in found].count("PROBLEM") == 1)
                for f in found:
                    self.assertIn(f["id"], CATALOGUE)
                self.assertNotRegex(result.stdout, r"\b(PE|MZ)\b|\(1\)")
        # Each piece of advice followed word for word, from where the row's check left the folder (each fix made in
        # it, the row checked), ends well and never loops.
        following = [(base, path, result) for (base, path), result in zip(given, results)]
        for (name, *_), (met, end) in zip(table, run_all(following, follow)):
            with self.subTest(name, following=met):
                self.assertIn(end, ("nothing wrong", "a fix outside the folder"))

    def test_every_deployment_layout(self):
        self.assert_table(LAYOUTS)

    def test_every_built_application_and_4d_folder(self):
        self.assert_table(BUILT_PLACES)

    def test_every_mistake_gets_the_advice_that_fixes_it(self):
        self.assert_table(MISTAKES)

    def test_what_cannot_be_read_is_said_so(self):
        self.assert_table(READING)

    def test_both_programs_agree_at_every_path_length(self):
        self.assert_table(LONG)

    def test_the_checksum_against_sha256sums(self):
        base = self.tmp / "sums"
        make(base, db())
        line = "Zentrik.bundle/Contents/Windows/Zentrik.4DX"
        sums = {"good": f"{'0' * 64}  Zentrik-1.0.zip\n{SHA}  {line}\n", "upper": f"{SHA.upper()}  {line}\n",
                "crlf": f"{'0' * 64}  Zentrik-1.0.zip\r\n{SHA}  {line}\r\n", "other": f"{'ab' * 32}  {line}\n",
                "none": f"{SHA}  zentrik-host.exe\n"}
        for name, text in sums.items():
            (base / name).write_bytes(text.encode())
        (base / "Shop" / "SHA256SUMS").write_text(sums["other"])
        cases = [[base / "Shop", "--sums", base / name] for name in sums] + [[base / "Shop"]]
        want = [SUMS[name] for name in sums] + ["sums-mismatch"]  # the last, the SHA256SUMS in the database's folder
        for args, wanted, result in zip(cases, want, run_all(cases)):
            with self.subTest(args[-1].name):
                found = [f["id"] for f in findings(result.stdout)]
                self.assertIn(wanted, found, result.stdout)
                self.assertEqual(result.returncode, SOMETHING_WRONG if wanted == "sums-mismatch" else NOTHING_WRONG)
        # A SHA256SUMS in the working folder belongs to no place given: never compared.
        make(base, {f"Unzipped/{Z}": B, "work/SHA256SUMS": sums["other"]})
        result = check(base / "Unzipped", cwd=base / "work")
        self.assertIn("sums-none", [f["id"] for f in findings(result.stdout)], result.stdout)

    def test_what_cannot_be_checked_exits_2(self):
        base = self.tmp / "usage"
        make(base, db())
        (base / "Shop" / "notes.txt").write_text("")
        (base / "gone").symlink_to(base / "nothing here")
        cases = [([base / "missing"], "does not exist"),
                 ([base / "gone"], "does not exist" if WINE else "is a link to something that does not exist"),
                 ([base / "Shop" / "Plugins" / Z], "is a bundle; give the Plugins folder that holds it"),
                 ([base / "Shop" / "notes.txt"], "is a file; give the Plugins folder"),
                 ([base / "Shop", "--sums", base / "none"], "--sums: "),
                 ([base], "is neither a Plugins folder, a database's folder")]
        for (args, message), result in zip(cases, run_all([args for args, _ in cases])):
            with self.subTest(args=args):
                self.assertEqual((result.returncode, result.stdout), (CANNOT_CHECK, ""), result.stderr)
                self.assertIn(message, result.stderr)

    def test_the_guides_samples_are_what_the_program_prints(self):
        """ZENTRIK_CHECK_SAMPLES=write writes the program's outputs into the guide instead."""
        text = GUIDE.read_text()
        for folder, prefix, tree in SAMPLES:
            with self.subTest(folder):
                base = pathlib.Path(tempfile.mkdtemp(dir=self.tmp))
                make(base, tree)
                result = check(base / folder.split("\\")[-1])
                got = result.stdout.replace("Z:" + str(base), prefix).replace(str(base), prefix).replace("/", "\\")
                prompt = PROMPT.format(folder)
                self.assertTrue(prompt in text, f"the guide has no sample for {folder}")
                start = text.index(prompt) + len(prompt)
                sample = text[start:text.index("```", start)]
                if os.environ.get("ZENTRIK_CHECK_SAMPLES") == "write":
                    text = text[:start] + got + text[start + len(sample):]
                    GUIDE.write_text(text)
                    sample = got
                self.assertEqual(sample, got, f"the guide's sample for {folder} is not what the program prints")

    def test_the_samples_page_is_what_the_program_prints(self):
        """One sample per kind of place in docs/check-samples.md, written from zentrik-host.exe's output (with
        ZENTRIK_CHECK_SAMPLES=write under Wine). The Linux program must print the same, but for what only Windows
        does: the download mark, and the loader it names."""
        rows = {row[0]: row for row in LAYOUTS + BUILT_PLACES + MISTAKES}
        version, bases = dll_version(DLL), []
        for _, row, _, _ in PAGE_SAMPLES:
            bases.append(pathlib.Path(tempfile.mkdtemp(dir=self.tmp)))
            make(bases[-1], rows[row][1])
        page = [SAMPLES_HEAD]
        for (heading, row, folder, prefix), base, result in zip(
                PAGE_SAMPLES, bases, run_all([[base / sample[2]] for sample, base in zip(PAGE_SAMPLES, bases)])):
            self.assertEqual(result.returncode, rows[row][3], result.stdout)
            given = prefix + "\\" + folder.replace("/", "\\")
            got = (result.stdout.replace("Z:" + str(base), prefix).replace(str(base), prefix).replace("/", "\\")
                   .replace(SHA, "<64 hex digits>").replace(version, "<version>"))
            page.append(f"\n## {heading}\n\n```\n{PROMPT.format(given)}{got}```\n")
        got, written = "".join(page), SAMPLES_PAGE.read_text() if SAMPLES_PAGE.exists() else ""
        if WINE and os.environ.get("ZENTRIK_CHECK_SAMPLES") == "write":
            SAMPLES_PAGE.write_text(got)
            written = got
        if not WINE:  # what only Windows does, aside
            aside = lambda text: "\n".join(  # noqa: E731
                "calls-ok" if line.endswith("[calls-ok]") else line for line in text.splitlines()
                if not re.search(r"\[mark-(none|not-here|blocks)\]$", line))
            got, written = aside(got), aside(written)
        self.assertEqual(written, got, "docs/check-samples.md is not what the program prints: run the Wine suite "
                                       "with ZENTRIK_CHECK_SAMPLES=write")

    def test_every_catalogued_finding_is_produced(self):
        """Every finding of the catalogue is one that some row above must give (each row's test checks that it
        does: the ids in order, and this program's note on the download mark wherever a DLL is read), or one that
        only the other program gives."""
        rows = [row for table in TABLES for row in table if not (WINE and row[0] in LINUX_ONLY)]
        produced = {i for row in rows for i in row[4]} | set(SUMS.values()) | {MARK}
        unproduced = sorted(CATALOGUE - produced - ELSEWHERE)
        self.assertEqual(unproduced, [], "findings no row of the table produces")


TABLES = [LAYOUTS, BUILT_PLACES, MISTAKES, READING, LONG]
TABLE_TESTS = ["test_every_deployment_layout", "test_every_built_application_and_4d_folder",
               "test_every_mistake_gets_the_advice_that_fixes_it", "test_what_cannot_be_read_is_said_so",
               "test_both_programs_agree_at_every_path_length"]


def load_tests(loader, tests, pattern):
    """This run's share (ZENTRIK_CHECK_SHARD): each table's test, over its share of the rows, and its share of
    the other tests."""
    others = [name for name in loader.getTestCaseNames(Table) if name not in TABLE_TESTS]
    return unittest.TestSuite(Table(name) for name in TABLE_TESTS + others[SHARD::SHARDS])


if __name__ == "__main__":
    # The first call, in the process of many calls that the table's calls then go to.
    status, out, err = tool_calls.run([*TOOL, "--version"], calls=CALLS, timeout=600)
    if status == 77:  # no Wine: skipped
        print((out + err).decode())
        sys.exit(77)
    unittest.main()
