"""Runs 4D methods: the part of 4D v14-v18's classic language that this
project's documents use, under 4D's own rules, with the plug-in's commands
sent to a plug-in file through the stand-in host.

The shape is a textbook tree-walking interpreter, a file per part:
`tokens.py` cuts a method into tokens, `tree.py` parses them into a small
tree, `interpreter.py` walks it, `functions.py` is the one table of 4D's own
functions and commands, `rules.py` holds 4D's rules on values (each quirk in
one named place), `settings.py` every question 4D's documentation leaves
open, `values.py` the values. This module gathers what a test uses.
"""
from interpreter import Interpreter
from settings import OPEN_POINTS, Settings, variants
from values import APPLICATION_TYPES, FourDError, Real, StopsFourD

__all__ = ["APPLICATION_TYPES", "FourDError", "Interpreter", "OPEN_POINTS", "Real", "Settings", "StopsFourD",
           "variants"]
