// And64 (a; b) -> a AND b, on all 64 bits
// Zentrik's And64 written in 4D, for a 4D that cannot load the plug-in (64-bit 4D, macOS).
// a, b and the result are Reals that carry signed 64-bit integers bit for bit:
// each bit of the result is 1 where both a and b have a 1.
C_REAL($0;$1;$2)
C_BLOB($bytes)
C_LONGINT($offset;$aLow;$aHigh;$bLow;$bHigh)

REAL TO BLOB($1;$bytes;PC double real format)
REAL TO BLOB($2;$bytes;PC double real format;*)
$offset:=0
$aLow:=BLOB to longint($bytes;PC byte ordering;$offset)
$aHigh:=BLOB to longint($bytes;PC byte ordering;$offset)
$bLow:=BLOB to longint($bytes;PC byte ordering;$offset)
$bHigh:=BLOB to longint($bytes;PC byte ordering;$offset)

// 4D's bitwise operators work on the 32 bits of a Longint: one word at a time.
LONGINT TO BLOB($aLow & $bLow;$bytes;PC byte ordering)
LONGINT TO BLOB($aHigh & $bHigh;$bytes;PC byte ordering;*)
$0:=BLOB to real($bytes;PC double real format)
