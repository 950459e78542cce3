"""The runner's settings: each question 4D's documentation leaves open, with
its possible answers, and the few values a test or a database sets.

`OPEN_POINTS` is the list a test walks to run code under every answer:
`variants()` gives the defaults, each other answer alone, and every other
answer at once. README.md beside this file says what each question is.
"""
import dataclasses

# Each open point: its answers, the runner's default first.
OPEN_POINTS = {
    "nan_equality": ("rule", "never"),             # Real = with a NaN: the rule read literally (equal), or never
    "real_text_digits": (13, 15),                  # String(Real): v14 R3 on, or v14.0 to v14 R2
    "quiet_signalling_nans": (False, True),        # every Real copy through the x87 unit
    "ordering_uses_tolerance": (False, True),      # < > <= >= on Reals: exact, or within the level as =
    "longint_rounding": ("half_up", "half_away"),  # -2.5 given to a Longint: -2 or -3
    "longint_operand_fraction": ("trunc", "half_even"),  # 10.5 as an operand of % \ & | ^| << >> ?? ?+ ?-
    "longint_out_of_range": ("error", "wrap"),     # a Real beyond a Longint given to one
    "integer_parameter_out_of_range": ("error", "wrap"),  # beyond 16 bits for an &I parameter
    "dec_of_negative": ("floor", "trunc"),         # Dec(-1.25): 0.75 or 0.25
    "plugin_charset": ("cp1252", "cp932"),         # the 8-bit set 4D converts a plug-in's text into
    "decimal_separator": (".", ","),               # the system's, which Num reads without a separator
    "database_mode": ("unicode", "ascii"),         # Unicode, or ASCII compatibility (converted databases)
    "blob_quiets_nans": (False, True),             # REAL TO BLOB and BLOB to real through the x87 unit
}

# What a database may leave open to code that does not write a value before
# reading it, or repeats a text 0 times: answers a compiled database can give
# whatever its code, the default (interpreted mode's) first. Code that holds
# under each reads nothing 4D leaves open; `compiled_variants()` walks them
# (the methods are checked under each; the docs' blocks, which run in an
# interpreted test method, need not be).
COMPILED_POINTS = {
    # "Initialize local variables": to zero, to a random value (0x72677267 for
    # numbers), or no (anything): a local read before its first write.
    "local_initial": ("zero", "random", "none"),
    "element_zero": ("zero", "undefined"),         # an array's element 0 before it is written
    "text_times_zero": ("empty", "refused"),       # "x"*0: only "ab"*3 is documented
}


_ALL_POINTS = {**OPEN_POINTS, **COMPILED_POINTS}

# A field per open point, its default the first answer.
_OpenPoints = dataclasses.make_dataclass(
    "_OpenPoints", [(name, type(answers[0]), answers[0]) for name, answers in _ALL_POINTS.items()])


@dataclasses.dataclass
class Settings(_OpenPoints):
    """The answers the runner uses (the defaults are OPEN_POINTS' first), the
    one documented value a database can change, and the runner's own checks."""
    real_comparison_level: float = 1e-6     # SET REAL COMPARISON LEVEL's default
    text_reserve_bytes: int = 4095          # the plug-in's reserve, less its zero byte
    max_loop_iterations: int = 1_000_000    # a loop that runs longer is an error
    numbers_as_values: str = "error"        # a number given for an &R parameter: "error" or "pass" its bits
    shipped_code: bool = False              # refuse what some 4D of v14 to v18 cannot read (_o_C_INTEGER)
    elements_written_first: bool = False    # refuse reading any array element before it is written
    method_code_attributes: bool = False    # METHOD GET CODE gives an //%attributes line first (not documented)

    def __post_init__(self):
        for name, answers in _ALL_POINTS.items():
            if getattr(self, name) not in answers:
                raise ValueError(f"{name} must be one of {answers}")


def variants(**fixed):
    """The defaults, each other answer alone, and all the other answers at once
    (with `fixed` in each): code that holds under these holds whichever way
    each point is read."""
    return [Settings(**fixed)] + _each_then_all(OPEN_POINTS, fixed)


def compiled_variants(**fixed):
    """Each other answer of COMPILED_POINTS alone, then every last answer at once."""
    return _each_then_all(COMPILED_POINTS, fixed)


def _each_then_all(points, fixed):
    found = [Settings(**{**fixed, name: answer}) for name, answers in points.items() for answer in answers[1:]]
    return found + [Settings(**{**fixed, **{name: answers[-1] for name, answers in points.items()}})]
