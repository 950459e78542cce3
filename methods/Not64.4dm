// Not64 (a) -> NOT a, every bit of a turned over
// Zentrik's Not64 written in 4D, for a 4D that cannot load the plug-in (64-bit 4D, macOS).
// a and the result are Reals that carry signed 64-bit integers bit for bit: Not64 of 0 is -1.
C_REAL($0;$1)
C_BLOB($bytes)
C_LONGINT($offset;$low;$high)

REAL TO BLOB($1;$bytes;PC double real format)
$offset:=0
$low:=BLOB to longint($bytes;PC byte ordering;$offset)
$high:=BLOB to longint($bytes;PC byte ordering;$offset)

LONGINT TO BLOB($low ^| 0xFFFFFFFF;$bytes;PC byte ordering)
LONGINT TO BLOB($high ^| 0xFFFFFFFF;$bytes;PC byte ordering;*)
$0:=BLOB to real($bytes;PC double real format)
