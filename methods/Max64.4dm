// Max64 -> 9223372036854775807, the largest signed 64-bit integer (2^63 - 1)
// Zentrik's Max64 written in 4D, for a 4D that cannot load the plug-in (64-bit 4D, macOS).
// The result is a Real that carries the integer bit for bit: high word 0x7FFFFFFF, low word 0xFFFFFFFF.
C_REAL($0)
C_BLOB($bytes)

LONGINT TO BLOB(0xFFFFFFFF;$bytes;PC byte ordering)
LONGINT TO BLOB(0x7FFFFFFF;$bytes;PC byte ordering;*)
$0:=BLOB to real($bytes;PC double real format)
