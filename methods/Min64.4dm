// Min64 -> -9223372036854775808, the smallest signed 64-bit integer (-2^63)
// Zentrik's Min64 written in 4D, for a 4D that cannot load the plug-in (64-bit 4D, macOS).
// The result is a Real that carries the integer bit for bit: high word 0x80000000, low word 0.
C_REAL($0)
C_BLOB($bytes)

LONGINT TO BLOB(0;$bytes;PC byte ordering)
LONGINT TO BLOB(0x80000000;$bytes;PC byte ordering;*)
$0:=BLOB to real($bytes;PC double real format)
