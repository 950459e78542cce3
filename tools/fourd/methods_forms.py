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

ROOT = pathlib.Path(__file__).resolve().parents[2]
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
// method, run it once, then delete it and the method ZentrikInstallError it
// creates. It uses METHOD SET CODE (4D v13 and later), which does not run in a
// compiled database: there 4D itself reports error -9762 at the first one.
// Paste the methods one by one (paste.txt) in the interpreted database, or,
// in a v18+ project, copy the .4dm files. A project method of
// the same name is replaced, and 4D resets its attributes. METHOD SET CODE
// does not write a method that is open for editing elsewhere: each method is
// read back with METHOD GET CODE and compared, line by line, leading and
// trailing spaces and tabs and empty lines aside, with what was written, and
// the closing ALERT names each method that is not installed, and why.
// Each method's lines are separated by carriage returns, as in 4D's own texts.
C_TEXT($code;$got;$text;$line;$padded;$normal;$wanted;$installed;$missing)
C_LONGINT($i;$k;$end;$cut;$first;$last;$done)
C_LONGINT(<>zentrikInstallError)
ARRAY TEXT($names;{count})
ARRAY TEXT($codes;{count})
"""

# The installer's ON ERR CALL method, which keeps the error's number.
HANDLER = "ZentrikInstallError"
HANDLER_CODE = "C_LONGINT(<>zentrikInstallError)\n<>zentrikInstallError:=Error\n"

# After the methods' code: the error handler, then each method written, read
# back and compared; the ALERT.
INSTALL_STEPS = """\
// The error handler: it keeps the number of an error METHOD SET CODE or
// METHOD GET CODE raises, so that the loop below goes on and names it.
<>zentrikInstallError:=0
METHOD SET CODE("{handler}";{handler_code})
ON ERR CALL("{handler}")
$installed:=""
$missing:=""
$done:=0
For ($i;1;{count})
	<>zentrikInstallError:=0
	$got:=""
	METHOD SET CODE($names{$i};$codes{$i})
	If (<>zentrikInstallError=0)
		METHOD GET CODE($names{$i};$got)
	End if
	// What was written and what 4D holds, each as its lines without leading
	// and trailing spaces and tabs, without empty lines and without an
	// attributes line, ended by carriage returns.
	$wanted:=""
	For ($k;1;2)
		$text:=$got
		If ($k=1)
			$text:=$codes{$i}
		End if
		$text:=$text+Char(13)
		$normal:=""
		While (Length($text)>0)
			$end:=Position(Char(13);$text)
			$cut:=Position(Char(10);$text)
			If (($cut>0) & ($cut<$end))
				$end:=$cut
			End if
			$line:=Substring($text;1;$end-1)
			$text:=Substring($text;$end+1)
			// A full stop after the line, and one before it, end each loop.
			$padded:=$line+"."
			$first:=1
			While (Character code($padded[[$first]])<=32)
				$first:=$first+1
			End while
			$padded:="."+$line
			$last:=Length($padded)
			While (Character code($padded[[$last]])<=32)
				$last:=$last-1
			End while
			If ($last>$first)
				$line:=Substring($line;$first;$last-$first)
				If (Position("//%attributes";$line)#1)
					$normal:=$normal+$line+Char(13)
				End if
			End if
		End while
		If ($k=1)
			$wanted:=$normal
		End if
	End for
	Case of
		: (<>zentrikInstallError#0)
			$missing:=$missing+" "+$names{$i}+": error "+String(<>zentrikInstallError)+"."
		: ((Length($normal)=Length($wanted)) & (Position($wanted;$normal;1;*)=1))
			$done:=$done+1
			If ($done>1)
				$installed:=$installed+", "
			End if
			$installed:=$installed+$names{$i}
	Else
		$missing:=$missing+" "+$names{$i}+": not written, most likely open for editing elsewhere; close it and run this again."
	End case
End for
ON ERR CALL("")
If ($done=0)
	$installed:="none"
End if
If ($done<{count})
	$missing:=" Not installed:"+$missing
End if
ALERT("Zentrik: "+String($done)+" of {count} project methods installed: "+$installed+"."+$missing+" 4D resets the attributes of a method it replaces (invisible, shared, ...): set them again where you need them.")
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
    count = len(methods)
    lines = [INSTALL_HEADER.replace("{count}", str(count))]
    for i, (name, code) in enumerate(methods.items(), start=1):
        lines.append(f'$names{{{i}}}:="{name}"\n')
        lines.append('$code:=""\n')
        lines += [f"$code:=$code+{literal(line)}+Char(13)\n" for line in code.splitlines()]
        lines.append(f"$codes{{{i}}}:=$code\n")
    handler_code = "+Char(13)+".join(literal(line) for line in HANDLER_CODE.splitlines())
    lines.append(INSTALL_STEPS.replace("{count}", str(count)).replace("{handler_code}", handler_code)
                 .replace("{handler}", HANDLER))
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
