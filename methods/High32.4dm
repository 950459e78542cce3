// High32 (a) -> the high 32 bits of a (bits 32 to 63), as a Longint
// Zentrik's High32 written in 4D, for a 4D that cannot load the plug-in (64-bit 4D, macOS).
// a is a Real that carries a signed 64-bit integer bit for bit; the word is
// given bit for bit, as a signed Longint: High32 of 2^32 is 1.
C_LONGINT($0)
C_REAL($1)
C_BLOB($bytes)
C_LONGINT($offset;$low;$high)

REAL TO BLOB($1;$bytes;PC double real format)
$offset:=0
$low:=BLOB to longint($bytes;PC byte ordering;$offset)
$high:=BLOB to longint($bytes;PC byte ordering;$offset)
$0:=$high
