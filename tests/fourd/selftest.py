#!/usr/bin/python3
"""Runs the self-test method for a developer's own 4D in the 4D runner.

    selftest.py [--plugin FILE] [--quiet-signalling-nans] [--french] [METHOD]

runs METHOD (default: dist/4D/selftest-method.txt, which `make` writes from the
case table with tools/fourd/selftest_method.py) against FILE (default: the shipped
DLL), prints its ALERT, and exits 0 only when every check passed. With
--french, METHOD is in the method editor's French names (make writes
dist/4D/selftest-method-fr.txt) and is read back through french.py's table.
"""
import argparse
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from fourd import FourDError, Interpreter, Settings  # noqa: E402
from plugin import ROOT, SHIPPED, Plugin  # noqa: E402

sys.path.insert(0, str(ROOT / "tools" / "fourd"))
from selftest_method import count, pass_line  # noqa: E402

METHOD = ROOT / "dist" / "4D" / "selftest-method.txt"


def run(path, plugin, settings):
    """The method's ALERTs when run against `plugin`."""
    return alerts_of(pathlib.Path(path).read_text(), plugin, settings)


def alerts_of(method_text, plugin, settings):
    with Plugin(plugin) as p:
        return Interpreter(p, settings).run(method_text).alerts


def passed(alerts, method_text):
    """Only the exact pass line its header announces is a pass."""
    return len(alerts) == 1 and alerts[0].split("\r")[0] == pass_line(count(method_text))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("method", nargs="?", type=pathlib.Path, default=METHOD)
    parser.add_argument("--plugin", default=SHIPPED)
    parser.add_argument("--quiet-signalling-nans", action="store_true")
    parser.add_argument("--french", action="store_true")
    args = parser.parse_args()
    for what, path in (("plug-in file", args.plugin), ("method", args.method)):
        if not pathlib.Path(path).is_file():
            sys.exit(f"selftest: no {what} {path} (make writes the shipped ones)")
    text = args.method.read_text()
    try:
        if args.french:
            import french
            from plugin import MANIFEST, declarations
            text = french.to_english(text, list(declarations(MANIFEST)))
        alerts = alerts_of(text, args.plugin, Settings(quiet_signalling_nans=args.quiet_signalling_nans,
                                                       shipped_code=True))
    except (FourDError, ValueError) as e:  # a French name without its English one is a ValueError
        sys.exit(f"selftest: the method stopped: {e}")
    print("\n".join(a.replace("\r", "\n") for a in alerts))
    return 0 if passed(alerts, text) else 1


if __name__ == "__main__":
    sys.exit(main())
