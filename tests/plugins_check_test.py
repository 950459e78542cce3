"""--check on every place a 4D developer deploys the plug-in: a table of small
folder trees (databases interpreted, compiled and project; 4D's, 4D Server's
and 4D Volume Desktop's own Plugins folders; a built application; a copy in
both places; each mistake a new user makes) with the findings and exit
status each must give.

    plugins_check_test.py [TOOL ARGUMENT... PROGRAM] [-- unittest arguments]

Without TOOL, bin/zentrik-host; with one, that command (wine_tool.sh ...
zentrik-host.exe), run as a copy of PROGRAM in a folder of its own, away from
any SHA256SUMS; with ZENTRIK_HOST_CALLS, its calls run many to a Windows
process (tool_calls.py), standing in for that copy. Both give the same
findings in the same words; only paths are written with the system's
separator, which the table reads as /.
"""
import atexit
import concurrent.futures
import hashlib
import json
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import tool_calls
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
    CALLS = tool_calls.from_environment(TOOL)
else:
    CALLS = None
    TOOL = [str(ROOT / "bin" / "zentrik-host")]
NOTHING_WRONG, SOMETHING_WRONG, CANNOT_CHECK = 0, 1, 2
# --check's sources: a line a user pastes is grepped back to them by any long piece of its fixed text.
SOURCES = "".join(p.read_text() for p in sorted((ROOT / "tools" / "check").glob("*.cpp")))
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


# (name, tree, the path given, exit status, each PROBLEM line's text in order, texts of other lines)
LAYOUTS = [
    ("interpreted database", db(), "Shop", NOTHING_WRONG, [],
     ["ok       the Plugins folder is beside the structure file Shop.4DB",
      f"ok       {Z} holds its DLL where 4D looks for it, Contents/Windows/Zentrik.4DX",
      f"ok       Zentrik.4DX is a 32-bit Windows DLL exporting FourDPack, file version 1.0.0.1, SHA-256 {SHA}",
      "ok       Contents/manifest.json declares every command as this Zentrik.4DX has them, with the id "
      "15064",
      "ok       no other plug-in beside Zentrik",
      "loaded Zentrik.4DX, and each of its 20 commands answered a call with the expected value"]),
    ("its Plugins folder given", db(), "Shop/Plugins", NOTHING_WRONG, [], ["beside the structure file Shop.4DB"]),
    ("its structure file given", db(), "Shop/Shop.4DB", NOTHING_WRONG, [], ["beside the structure file Shop.4DB"]),
    ("compiled database", dict(db(structure="Shop.4DC"), **{"Shop/Shop.4DD": ""}), "Shop/Shop.4DC", NOTHING_WRONG, [],
     ["ok       the Plugins folder is beside the compiled structure file Shop.4DC",
      "note     Shop.4DC is a compiled database: it can call Zentrik only if it was compiled for 32-bit, in a 32-bit "
      "4D that had loaded Zentrik"]),
    ("compiled database without Plugins", {"Shop/Shop.4DC": "", "Shop/Shop.4DD": ""}, "Shop", SOMETHING_WRONG,
     ["there is no Plugins folder beside the structure file Shop.4DC, so Zentrik is not installed for this "
      "database: quit 4D, create the folder "], ["!ok       the Plugins folder"]),
    ("project database", {"Shop/Project/Shop.4DProject": "{}", f"Shop/Plugins/{Z}": B}, "Shop", NOTHING_WRONG, [],
     ["beside the project folder of Shop.4DProject"]),
    ("spaces and non-ASCII names", db("Bases \u00e9/Shop \u00dcn\u00ef \u6587", "Shop \u00dcn\u00ef.4DB"),
     "Bases \u00e9/Shop \u00dcn\u00ef \u6587", NOTHING_WRONG, [],
     ["Checking ", "Bases \u00e9/Shop \u00dcn\u00ef \u6587/Plugins\n", "beside the structure file Shop \u00dcn\u00ef.4DB"]),
    ("4D's own Plugins folder", {"4D v16/4D.exe": program_file(32), f"4D v16/Plugins/{Z}": B}, "4D v16/Plugins",
     NOTHING_WRONG, [], ["note     4D.exe is here, 4D itself: the plug-ins of the Plugins folder beside it serve "
                         "every database this 4D opens, unless a database has its own copy beside its structure file",
                         "ok       4D.exe is a 32-bit program, which can load Zentrik"]),
    ("a 64-bit 4D", {"4D/4D.exe": program_file(64), f"4D/Plugins/{Z}": B}, "4D", SOMETHING_WRONG,
     ["4D.exe is a 64-bit program, which cannot load Zentrik (a 32-bit DLL): use a 32-bit Windows edition of 4D v14 "
      "to v17"], []),
    ("4D Server, 32-bit", {"4D Server/4D Server.exe": program_file(32), f"4D Server/Plugins/{Z}": B},
     "4D Server/Plugins", NOTHING_WRONG, [],
     ["note     4D Server.exe is here, 4D Server itself: the plug-ins of the Plugins folder beside it serve every "
      "database this 4D Server opens, and 4D Server hands them to its remote 4D clients",
      "ok       4D Server.exe is a 32-bit program"]),
    ("4D Server, 64-bit", {"4D Server/4D Server.exe": program_file(64), f"4D Server/Plugins/{Z}": B},
     "4D Server/Plugins", SOMETHING_WRONG, [],
     ["note     4D Server.exe is 64-bit: it does not load Zentrik, a 32-bit plug-in, though it still hands it to "
      "remote 4D clients; triggers, stored procedures and methods set to \"Execute on Server\" cannot call "
      "Zentrik's commands there",
      "Verdict: Zentrik here serves only 32-bit remote 4D clients, since this 64-bit 4D Server.exe does not load "
      "it: code run on the server (triggers, stored procedures, methods executed on the server) cannot call its "
      "commands; nothing else wrong found in "]),
    ("4D Volume Desktop", {"4D Volume Desktop/4D Volume Desktop.4DE": program_file(32),
                           "4D Volume Desktop/4D Volume Desktop.RSR": "", f"4D Volume Desktop/Plugins/{Z}": B},
     "4D Volume Desktop", NOTHING_WRONG, [], ["note     4D Volume Desktop.4DE is here, 4D Volume Desktop: the application builder copies the Plugins "
                                            "folder beside it into every application built with this Volume Desktop"]),
    ("a built application", {"Shop App/Shop.exe": program_file(32), "Shop App/Shop.RSR": "",
                             "Shop App/Database/Shop.4DC": "", f"Shop App/Plugins/{Z}": B}, "Shop App", NOTHING_WRONG,
     [], ["note     this is the folder of an application built with 4D's builder (Shop App with Shop.exe), whose "
          "Plugins folder beside Shop.exe holds the plug-ins it loads (4D's builder page, \"Generated files\")"]),
    ("a built application with two copies", {"Shop App/Shop.exe": program_file(32), "Shop App/Shop.RSR": "",
                                             f"Shop App/Plugins/{Z}": B, "Shop App/Database/Shop.4DC": "",
                                             f"Shop App/Database/Plugins/{Z}": B}, "Shop App", SOMETHING_WRONG,
     ["Zentrik is in two Plugins folders: "], ["Shop App/Database/Plugins (version 1.0.0.1, SHA-256 "]),
    ("its database checked, with the same two copies", {
        "Shop App/Shop.exe": program_file(32), "Shop App/Shop.RSR": "", f"Shop App/Plugins/{Z}": B,
        "Shop App/Database/Shop.4DC": "", f"Shop App/Database/Plugins/{Z}": B}, "Shop App/Database", SOMETHING_WRONG,
     ["Zentrik is in two Plugins folders: "],
     ["; a build keeps the copy in the 4D Volume Desktop folder without an error (KB 77896), and 4D's documentation "
      "also says that an application merged with it does not open with several instances of one plug-in: keep one "
      "copy, remove ", "Shop App/Database/Plugins/Zentrik.bundle\n"]),
    ("a database with a copy in both places", {
        "4D Server/4D Server.exe": program_file(32), f"4D Server/Plugins/{Z}": B, "4D Server/Shop/Shop.4DB": "",
        f"4D Server/Shop/Plugins/{Z}": B, "4D Server/Plugins/Other.bundle/Contents/Resources/manifest.json":
        manifest(name="Other", id=15070, commands=[{"syntax": "Add64(&R;&R):R"}])}, "4D Server/Shop", SOMETHING_WRONG,
     ["Other.bundle also declares a command named as Zentrik's: Add64"],
     ["for this database 4D loads only the copy beside the structure file, in ", "; keep one copy all the same"]),
]

MISTAKES = [
    ("the bundle beside the structure file", {"Beside/Beside.4DB": "", f"Beside/{Z}": B}, "Beside", SOMETHING_WRONG,
     ["Zentrik lies beside the structure file Beside.4DB, not in a Plugins folder, and 4D loads plug-ins only from a "
      "folder named Plugins: create the folder "], ["Beside/Plugins and move Zentrik.bundle into it"]),
    ("the bundle beside the structure file, Plugins empty", {"Beside/Beside.4DB": "", f"Beside/{Z}": B,
                                                             "Beside/Plugins/readme.txt": ""}, "Beside",
     SOMETHING_WRONG, ["Zentrik lies beside the structure file Beside.4DB, not in its Plugins folder, where 4D loads "
                       "plug-ins from: move Zentrik.bundle into "], []),
    ("the database given, its bundle in a folder beside Plugins", {"Shop/Shop.4DB": "", "Shop/Plugins/readme.txt": "",
                                                                   f"Shop/Zentrik-1.0.0.1/{Z}": B}, "Shop",
     SOMETHING_WRONG, ["move Zentrik.bundle from Zentrik-1.0.0.1 into Plugins"], []),
    ("a folder named Plugin", db(plugins="Plugin"), "Shop", SOMETHING_WRONG,
     ["Zentrik is in Plugin, and 4D loads plug-ins only from a folder named Plugins: create the folder "],
     ["Shop/Plugins and move Zentrik.bundle from Plugin into it"]),
    ("the folder named Plugin given", db(plugins="Plugin"), "Shop/Plugin", SOMETHING_WRONG,
     ["move Zentrik.bundle from Plugin into it"], []),
    ("a bundle in a folder beside Plugins", dict(db(), **{f"Shop/Zentrik-1.0.0.1/{Z}": B}), "Shop/Zentrik-1.0.0.1",
     SOMETHING_WRONG, ["Zentrik is in Zentrik-1.0.0.1, and 4D loads plug-ins only from the folder named Plugins "
                       "beside it: move Zentrik.bundle from Zentrik-1.0.0.1 into Plugins"], []),
    ("the unzipped folder, in no database", {f"Downloads/Zentrik-1.0.0.1/{Z}": B}, "Downloads/Zentrik-1.0.0.1",
     SOMETHING_WRONG, ["Zentrik-1.0.0.1 holds Zentrik, but it is no Plugins folder and has no database beside it: "
                       "copy Zentrik.bundle into the Plugins folder beside your database's structure file"], []),
    ("a bundle copied inside itself", db(**{Z: None, f"{Z}/{Z}": B}), "Shop", SOMETHING_WRONG,
     ["Zentrik.bundle/Zentrik.bundle is a copy inside another Zentrik.bundle: remove "],
     ["Shop/Plugins/Zentrik.bundle and copy the Zentrik.bundle folder from the zip into Plugins again",
      "ok       no other plug-in beside Zentrik"]),
    ("an id in quotes", db(**{M: manifest(id="15065"), "Other.bundle/Contents/manifest.json":
                              manifest(name="Other", commands=OTHER)}), "Shop", SOMETHING_WRONG,
     ['Contents/manifest.json writes the id in quotes ("15065"), as text, where the release writes a number: '
      'write it without the quotes, "id": 15065'], []),
    ("an id below 4D's range", db(**{M: manifest(id=-1)}), "Shop", SOMETHING_WRONG,
     ["Contents/manifest.json gives the id -1: write a whole number from 15000 to 2147483647 (below 15000 are 4D's "
      "own plug-ins' numbers; the release's is 15064)"], []),
    ("an id beyond a Longint", db(**{M: manifest(id=99999999999)}), "Shop", SOMETHING_WRONG,
     ["gives the id 99999999999: write a whole number from 15000 to 2147483647"], []),
    ("no id", db(**{M: manifest(id=None)}), "Shop", SOMETHING_WRONG,
     ['gives no whole number as the plug-in\'s id: write "id": 15064, the release\'s'], []),
    ("a manifest saved as UTF-16", db(**{M: b"\xff\xfe" + manifest().encode("utf-16-le")}), "Shop", SOMETHING_WRONG,
     ['Contents/manifest.json is saved as UTF-16 (Notepad\'s "Unicode"), and 4D reads it as UTF-8: open it in '
      'Notepad and save it again with the encoding UTF-8'], []),
    ("a text file for the DLL", db(**{f"{W}/Zentrik.4DX": "not a plug-in\n"}), "Shop", SOMETHING_WRONG,
     ["Zentrik.4DX is no Windows DLL at all (another file saved under its name, or a damaged copy). It is not the "
      "DLL of a Zentrik release"],
     ["ok       Contents/manifest.json declares every command as this release of Zentrik has them (the DLL could not be "
      "read to compare them with)"]),
    ("a 64-bit DLL", db(**{f"{W}/Zentrik.4DX": pe32_plus_dll()}), "Shop", SOMETHING_WRONG,
     ["Zentrik.4DX is a 64-bit DLL; 4D loads only a 32-bit x86 DLL. It is not the DLL of a Zentrik release"],
     ["(the DLL could not be read to compare them with)"]),
    ("the DLL renamed .dll", db(**{f"{W}/Zentrik.4DX": None, f"{W}/Zentrik.dll": DLL}), "Shop", SOMETHING_WRONG,
     ["Zentrik.bundle/Contents/Windows/Zentrik.dll is there, but no Zentrik.4DX: rename Zentrik.dll to Zentrik.4DX"],
     []),
    ("bundle without its ending", {"Shop/Shop.4DB": "", "Shop/Plugins/Zentrik": B}, "Shop", SOMETHING_WRONG,
     ["the bundle is at Zentrik: it lacks the .bundle ending: rename it Zentrik.bundle"], []),
    ("bundle with an extra ending", {"Shop/Shop.4DB": "", "Shop/Plugins/Zentrik.bundle.bundle": B}, "Shop",
     SOMETHING_WRONG, ["it has an extra ending: rename it Zentrik.bundle"], ["ok       no other plug-in beside"]),
    ("bundle one level down", {"Shop/Shop.4DB": "", f"Shop/Plugins/Zentrik-1.0.0.1/{Z}": B}, "Shop", SOMETHING_WRONG,
     ["the bundle is at Zentrik-1.0.0.1/Zentrik.bundle: it is inside Zentrik-1.0.0.1, one level too deep: move it "
      "directly into Plugins"], []),
    ("DLL one level up", db(**{W: None, "Zentrik.bundle/Contents/Zentrik.4DX": DLL}), "Shop", SOMETHING_WRONG,
     ["Zentrik.4DX is at Zentrik.bundle/Contents/Zentrik.4DX, one level up from where 4D looks: move it into a "
      "folder named Windows inside Contents (Zentrik.bundle/Contents/Windows/Zentrik.4DX)"], []),
    ("DLL without its bundle", db(**{Z: None, "Zentrik.4DX": DLL}), "Shop", SOMETHING_WRONG,
     ["Zentrik.4DX lies loose in Plugins, without its bundle"], []),
    ("no bundle", db(**{Z: None, "Other.bundle/Contents/manifest.json": manifest(name="Other", id=15070,
                                                                                  commands=OTHER)}), "Shop", SOMETHING_WRONG, ["there is no Zentrik.bundle in "], []),
    ("an empty bundle", db(**{f"{Z}/Contents": None}), "Shop", SOMETHING_WRONG,
     ["Zentrik.bundle holds no Contents/Windows/Zentrik.4DX: copy the whole Zentrik.bundle folder again"], []),
    ("no manifest", db(**{M: None}), "Shop", SOMETHING_WRONG, ["Contents/manifest.json is missing"], []),
    ("malformed manifest", db(**{M: manifest().replace('"id": 15064,', '"id": 15064')}), "Shop", SOMETHING_WRONG,
     ["Contents/manifest.json is not valid JSON (line 4, column"], []),
    ("manifest of other commands", db(**{M: manifest(commands=OTHER)}), "Shop", SOMETHING_WRONG,
     ["declares 1 commands, not the 20 of Zentrik"], []),
    ("a shared id, which is only a note", db(**{"Other.bundle/Contents/manifest.json": manifest(name="Other",
                                                                                                commands=OTHER)}),
     "Shop", NOTHING_WRONG, [], ["note     Other.bundle declares the id 15064 too, which 4D's documentation does not "
                                 "describe as a conflict: plug-ins with ids from 15000 are identified by their name"]),
    ("another plug-in named Zentrik", db(**{"Zentrik 2.bundle/Contents/manifest.json": manifest(id=15070,
                                                                                               commands=OTHER)}),
     "Shop", SOMETHING_WRONG, ["Zentrik 2.bundle is a plug-in named Zentrik too, and 4D tells plug-ins with ids from "
                               "15000 apart by their name (a 4D Japan note): keep one plug-in named Zentrik"], []),
    ("command-name clash, manifest under Resources", db(**{
        "Other.bundle/Contents/Resources/manifest.json": manifest(
            name="Other", id=77777, commands=[{"syntax": "max64:R"}, {"syntax": "Add64(&R;&R):R"}])}), "Shop",
     SOMETHING_WRONG, ["Other.bundle also declares commands named as Zentrik's: max64, Add64; what 4D does with two "
                       "plug-ins declaring one command name is not documented, so do not install Zentrik beside it: "
                       "take Zentrik.bundle out of this Plugins folder"], []),
    ("a changed id no other plug-in uses", db(**{M: manifest(id=15999), "Other.bundle/Contents/manifest.json":
                                                 manifest(name="Other", commands=OTHER)}), "Shop", NOTHING_WRONG, [],
     ["with the id 15999 (the release's is 15064, changed here)",
      "ok       no other plug-in here (Other.bundle) is named Zentrik or declares a command name of Zentrik's"]),
    ("a plug-in with no manifest", db(**{"Old.bundle/Contents/Windows/Old.4DX": "x"}), "Shop", NOTHING_WRONG, [],
     ["note     Old.bundle has no manifest.json (in Contents or Contents/Resources), so its number and command "
      "names were not compared with Zentrik's"]),
    ("a second copy", dict(db(), **{f"Shop/Plugins/Zentrik copy.bundle": B}), "Shop", SOMETHING_WRONG,
     ["Zentrik copy.bundle is another copy of Zentrik (the same name and commands): remove it"], []),
    ("DLL without FourDPack", db(**{f"{W}/Zentrik.4DX": DLL.replace(b"FourDPack\0", b"FourDPacq\0")}), "Shop",
     SOMETHING_WRONG, ["has no export named FourDPack"], []),
    ("damaged DLL", db(**{f"{W}/Zentrik.4DX": DLL[:-100]}), "Shop", SOMETHING_WRONG, ["is cut short"], []),
    ("a DLL that stops the process", db(**{f"{W}/Zentrik.4DX": faulting_dll(DLL)}), "Shop", SOMETHING_WRONG,
     ["Zentrik.4DX stopped the process while initialising with "], ["; a 4D host would crash here: copy the whole"]),
    ("Plugins beside a data file", {"Shop/Shop.4DD": "", f"Shop/Plugins/{Z}": B}, "Shop/Plugins", SOMETHING_WRONG,
     ["beside the data file Shop.4DD, with no structure file (.4DB or .4DC)"], []),
]

# Places where Zentrik is not, or not loaded: each a finding of its own, and never "nothing wrong".
FA = "Final Application/Shop"
CS = "Client Server executable"
BUILT = {f"{FA}/Shop.exe": program_file(32), f"{FA}/Shop.rsr": "", f"{FA}/Database/Shop.4DC": "",
         f"{FA}/Licenses/Shop.license4D": ""}
SERVER = {f"{CS}/ShopServer/ShopServer.exe": program_file(32), f"{CS}/ShopServer/ShopServer.rsr": "",
          f"{CS}/ShopServer/Server Database/Shop.4DC": "", f"{CS}/ShopClient/ShopClient.exe": program_file(32),
          f"{CS}/ShopClient/ShopClient.rsr": ""}
ABSENT = [
    ("a built application whose build left Zentrik out", BUILT, FA, SOMETHING_WRONG,
     ["Final Application/Shop/Plugins, where the built application Shop.exe has its plug-ins, so the build left it "
      "out: check Zentrik in the \"Active\" column of the build settings' \"Plugins & components\" page and build "
      "again, or copy the whole Zentrik.bundle folder from the zip into "],
     ["Final Application/Shop\n", "note     this is the folder of an application built with 4D's builder (Shop with "
      "Shop.exe)"]),
    ("a built application with Zentrik", dict(BUILT, **{f"{FA}/Plugins/{Z}": B}), FA, NOTHING_WRONG, [],
     ["Final Application/Shop/Plugins\n"]),
    ("a 4D Server folder without Plugins", {"4D Server v16/4D Server.exe": program_file(32)}, "4D Server v16",
     SOMETHING_WRONG, ["4D Server v16/Plugins, 4D Server's own Plugins folder beside 4D Server.exe: quit 4D Server "
                       "and copy the whole Zentrik.bundle folder from the zip into it (create the folder if it is not "
                       "there), or into the Plugins folder beside the structure file of the database it serves"],
     ["4D Server v16\n"]),
    ("a 4D folder with Plugins but no Zentrik", {"4D v16/4D.exe": program_file(32), "4D v16/Plugins/readme.txt": ""},
     "4D v16", SOMETHING_WRONG, ["4D v16/Plugins, 4D's own Plugins folder beside 4D.exe: quit 4D and copy"], []),
    ("a 4D Volume Desktop folder without Zentrik", {"4D Volume Desktop/4D Volume Desktop.4DE": program_file(32),
                                                    "4D Volume Desktop/4D Volume Desktop.RSR": ""},
     "4D Volume Desktop", SOMETHING_WRONG, ["4D Volume Desktop's Plugins folder beside 4D Volume Desktop.4DE, so a "
                                            "build gets it only from the Plugins folder beside the structure file"],
     []),
    ("a built client", dict(SERVER, **{f"{CS}/ShopServer/Plugins/{Z}": B}), f"{CS}/ShopClient", SOMETHING_WRONG, [],
     ["note     this is a client built with 4D's builder (ShopClient in Client Server executable), and a client gets "
      "its plug-ins from the 4D Server it connects to, which hands them to each client (KB 75250): check the "
      "server's folder instead, ", "Verdict: a built client gets Zentrik from its server, so check the server's "
      "folder: ", "Client Server executable/ShopServer.\n", "!PROBLEM"]),
    ("a built server", dict(SERVER, **{f"{CS}/ShopServer/Plugins/{Z}": B}), f"{CS}/ShopServer", NOTHING_WRONG, [],
     ["note     this is the folder of a server built with 4D's builder (ShopServer with ShopServer.exe and its "
      "Server Database folder)"]),
    ("a built server without Zentrik", SERVER, f"{CS}/ShopServer", SOMETHING_WRONG,
     ["ShopServer/Plugins, where the built server ShopServer.exe has its plug-ins, so the build left it out"], []),
    ("a built server with two copies", dict(SERVER, **{f"{CS}/ShopServer/Plugins/{Z}": B,
                                                       f"{CS}/ShopServer/Server Database/Plugins/{Z}": B}),
     f"{CS}/ShopServer", SOMETHING_WRONG,
     ["; a build keeps the copy in the 4D Server folder without an error (KB 77896), and 4D's documentation also "
      "says that an application with several instances of one plug-in does not open: keep one copy, remove "], []),
    ("a database without Plugins", {"Shop/Shop.4DB": ""}, "Shop", SOMETHING_WRONG,
     ["there is no Plugins folder beside the structure file Shop.4DB, so Zentrik is not installed for this "
      "database: quit 4D, create the folder "], ["!ok       the Plugins folder", "/Shop\n"]),
    ("Zentrik in Components beside a real component", {"Shop/Shop.4DB": "",
                                                       "Shop/Components/Invoices.4dbase/Invoices.4DB": "",
                                                       f"Shop/Components/{Z}": B}, "Shop", SOMETHING_WRONG,
     ["Zentrik is in Components, where 4D ignores plug-ins (they are loaded only from a Plugins folder): create "
      "the folder "], ["Shop/Plugins and move Zentrik.bundle from Components into it"]),
    ("Zentrik in Components, Plugins beside it", {"Shop/Shop.4DB": "", "Shop/Plugins/readme.txt": "",
                                                 "Shop/Components/Invoices.4dbase/Invoices.4DB": "",
                                                 f"Shop/Components/{Z}": B}, "Shop", SOMETHING_WRONG,
     ["move Zentrik.bundle from Components into the Plugins folder beside it"], []),
    ("its manifest moved to Contents/Resources", db(**{M: None, f"{Z}/Contents/Resources/manifest.json": manifest()}),
     "Shop", SOMETHING_WRONG, ["Zentrik's manifest.json is in Contents/Resources, not in Contents, where the "
                               "release's bundle has it and where this check reads it: copy the whole Zentrik.bundle "
                               "folder again from the zip"], []),
    ("a Plugins folder beside nothing", {f"Loose/Plugins/{Z}": B}, "Loose/Plugins", SOMETHING_WRONG,
     ["no structure file (.4DB or .4DC) and no 4D program is beside this Plugins folder, so no 4D loads plug-ins "
      "from it"], []),
]


def check(path, *options):
    command = [*TOOL, "--check", str(path), *map(str, options)]
    status, out, err = tool_calls.run(command, calls=CALLS, timeout=600)
    return subprocess.CompletedProcess(command, status, out.decode().replace("\\", "/"), err.decode())


def run_all(cases):
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        return list(pool.map(lambda args: check(*args), cases))


class Table(unittest.TestCase):
    tmp = pathlib.Path(tempfile.mkdtemp())
    atexit.register(shutil.rmtree, tmp)

    def assert_table(self, table):
        given = []
        for name, tree, path, *_ in table:
            base = pathlib.Path(tempfile.mkdtemp(dir=self.tmp))
            make(base, tree)
            given.append([base / path])
        for (name, tree, path, status, problems, others), result in zip(table, run_all(given)):
            with self.subTest(name):
                got = [l[len("PROBLEM  "):] for l in result.stdout.splitlines() if l.startswith("PROBLEM  ")]
                self.assertEqual((result.returncode, result.stderr), (status, ""), result.stdout)
                self.assertEqual(len(got), len(problems), result.stdout)
                for want, line in zip(problems, got):
                    self.assertIn(want, line)
                for want in others:
                    if want.startswith("!"):
                        self.assertNotIn(want[1:], result.stdout)
                    else:
                        self.assertIn(want, result.stdout)
                # Every line a finding or the verdict, in a 4D developer's words.
                lines = result.stdout.splitlines()
                self.assertTrue(lines[0].startswith("Checking "), lines[0])
                shown = re.sub(r"^[A-Z]:", "", lines[0][len("Checking "):])  # Wine's drive letter
                self.assertTrue(pathlib.Path(shown).is_dir(), "a folder named as checked exists")
                for line in lines[1:-1]:
                    self.assertRegex(line, r"^(ok       |note     |PROBLEM  )\S")
                    text = line[9:]
                    self.assertTrue(len(text) < 40 or any(text[i:i + 40] in SOURCES for i in range(len(text) - 39)),
                                    f"no piece of this line is in the source as written: {line}")
                self.assertNotRegex(result.stdout, r"\b(PE|MZ)\b|\(1\)")
                # A fix renames or removes only Zentrik's own files and folders.
                for what in re.findall(r"\brename (.*?)(?:[,;(]|$)", result.stdout, re.M):
                    self.assertRegex(what, r"^(it Zentrik\.bundle|Zentrik\.\w+ to Zentrik\.4DX) ?$")
                for what in re.findall(r"\bremove (.*?)(?:,|;|$| and )", result.stdout, re.M):
                    self.assertTrue(what == "it" or "Zentrik" in what, what)
                if problems:
                    verdict = (f"Verdict: {len(problems)} problems found; fix each as it says, then start 4D again."
                               if len(problems) > 1 else "Verdict: 1 problem found; fix it as it says, then start 4D "
                               "again.")
                    self.assertEqual(lines[-1], verdict)
                self.assertEqual(lines[-1].startswith("Verdict: nothing wrong found in "), status == NOTHING_WRONG,
                                 "nothing wrong is said exactly when the exit status says it")
                self.assertTrue(lines[-1].startswith("Verdict: "), lines[-1])

    def test_every_deployment_layout(self):
        self.assert_table(LAYOUTS)

    def test_every_mistake_gets_the_advice_that_fixes_it(self):
        self.assert_table(MISTAKES)

    def test_every_place_without_zentrik_is_told_so(self):
        self.assert_table(ABSENT)

    def test_the_checksum_against_sha256sums(self):
        base = self.tmp / "sums"
        make(base, db())
        (base / "good").write_text(f"{'0' * 64}  Zentrik-1.0.0.1.zip\n{SHA}  Zentrik.bundle/Contents/Windows/Zentrik.4DX\n")
        (base / "Shop" / "SHA256SUMS").write_text(f"{'ab' * 32}  Zentrik.bundle/Contents/Windows/Zentrik.4DX\n")
        good, found = run_all([[base / "Shop", "--sums", base / "good"], [base / "Shop"]])
        self.assertEqual(good.returncode, NOTHING_WRONG, good.stdout)
        self.assertIn("ok       its SHA-256 is the one ", good.stdout)
        self.assertEqual(found.returncode, SOMETHING_WRONG, found.stdout)  # found beside the database without --sums
        self.assertRegex(found.stdout, r"PROBLEM  its SHA-256 is not the one .*/sums/Shop/SHA256SUMS gives \(" +
                         "ab" * 32 + r"\): the file is damaged or from another release; copy Zentrik.bundle again")

    def test_what_cannot_be_checked_exits_2(self):
        base = self.tmp / "usage"
        make(base, db())
        (base / "Shop" / "notes.txt").write_text("")
        cases = [([base / "missing"], "does not exist"),
                 ([base / "Shop" / "Plugins" / Z], "is a bundle; give the Plugins folder that holds it"),
                 ([base / "Shop" / "notes.txt"], "is a file; give the Plugins folder, the database's folder or its "
                                                 "structure file (.4DB or .4DC)"),
                 ([base / "Shop", "--sums", base / "none"], "--sums: "),
                 ([base], "is neither a Plugins folder, a database's folder (with its .4DB or .4DC) nor a 4D "
                          "application's folder")]
        for (args, message), result in zip(cases, run_all([args for args, _ in cases])):
            with self.subTest(args=args):
                self.assertEqual((result.returncode, result.stdout), (CANNOT_CHECK, ""), result.stderr)
                self.assertIn(message, result.stderr)


if __name__ == "__main__":
    probe = subprocess.run([*TOOL, "--version"], capture_output=True, text=True, timeout=600)
    if probe.returncode == 77:  # no Wine: skipped
        print(probe.stdout + probe.stderr)
        sys.exit(77)
    unittest.main()
