#!/usr/bin/python3
"""Writes the forms a 4D developer installs the twenty methods from, out of
their one source (methods/*.4dm):

    methods_forms.py [--methods DIR] OUT

    OUT/4dm/NAME.4dm     one file per method, for a v18+ project's
                         Project/Sources/Methods folder
    OUT/paste.txt        every method in one text, each under a line naming
                         it, to paste method by method (v14 to v17 binary
                         databases, or any database)
    OUT/install.txt      a method that creates the twenty with METHOD SET CODE
                         when run once in an interpreted database

Every form holds the same code, line for line.
"""
import argparse
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
METHODS = ROOT / "methods"
BANNER = "// ==== {} ===="  # the line above each method in paste.txt

PASTE_HEADER = """\
// Zentrik's twenty commands as 4D project methods, for a 4D that cannot load
// the plug-in (any 64-bit 4D, 4D on macOS). For each method below: create a
// project method with the name its "// ==== Name ====" line gives, and paste
// into it the lines up to the next such line. See the guide, "Without the plug-in".
"""

INSTALL_HEADER = """\
// Installs Zentrik's twenty commands as project methods, for a 4D that cannot
// load the plug-in (any 64-bit 4D, 4D on macOS): paste this into a new project
// method, run it once, then delete it. It uses METHOD SET CODE (4D v13 and
// later), which does not run in a compiled database (error -9762): there,
// paste the methods one by one (paste.txt) or, in a v18+ project, copy the
// .4dm files. A project method of the same name is replaced.
// Each method's lines are separated by carriage returns, as in 4D's own texts.
C_TEXT($code)
"""


def load(folder):
    found = {path.stem: path.read_text() for path in sorted(pathlib.Path(folder).glob("*.4dm"))}
    if not found:
        raise SystemExit(f"methods_forms: no .4dm method in {folder}")
    for name, code in found.items():
        if not code.endswith("\n") or "\r" in code:
            raise SystemExit(f"methods_forms: {name}.4dm must be lines ending with a line feed")
        if any(ord(c) > 126 or (ord(c) < 32 and c not in "\t\n") for c in code):
            raise SystemExit(f"methods_forms: {name}.4dm holds a character beyond printable ASCII")
    return found


def literal(line):
    """A 4D text literal for one line of code: tabs, quotes and backslashes escaped."""
    return '"' + line.replace("\\", "\\\\").replace('"', '\\"').replace("\t", "\\t") + '"'


def install(methods):
    lines = [INSTALL_HEADER]
    for name, code in methods.items():
        lines.append(f'$code:=""\n')
        lines += [f"$code:=$code+{literal(line)}+Char(13)\n" for line in code.splitlines()]
        lines.append(f'METHOD SET CODE("{name}";$code)\n')
    lines.append(f'ALERT("Zentrik: {len(methods)} project methods installed: '
                 f'{", ".join(methods)}.")\n')
    return "".join(lines)


def paste(methods):
    return PASTE_HEADER + "".join(f"{BANNER.format(name)}\n{code}" for name, code in methods.items())


def write(methods, out):
    out = pathlib.Path(out)
    (out / "4dm").mkdir(parents=True, exist_ok=True)
    for old in (out / "4dm").glob("*.4dm"):
        if old.stem not in methods:
            old.unlink()
    for name, code in methods.items():
        (out / "4dm" / f"{name}.4dm").write_text(code)
    (out / "paste.txt").write_text(paste(methods))
    (out / "install.txt").write_text(install(methods))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out", type=pathlib.Path)
    parser.add_argument("--methods", type=pathlib.Path, default=METHODS)
    args = parser.parse_args()
    write(load(args.methods), args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
