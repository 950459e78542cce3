// Subtract64 (a; b) -> a - b
// Zentrik's Subtract64 written in 4D, for a 4D that cannot load the plug-in (64-bit 4D, macOS).
// a, b and the result are Reals that carry signed 64-bit integers bit for bit.
// The difference wraps around modulo 2^64: Subtract64(Min64;1) is Max64.
C_REAL($0;$1;$2)
C_BLOB($bytes)
C_LONGINT($offset;$aLow;$aHigh;$bLow;$bHigh;$low;$high;$difference)

REAL TO BLOB($1;$bytes;PC double real format)
REAL TO BLOB($2;$bytes;PC double real format;*)
$offset:=0
$aLow:=BLOB to longint($bytes;PC byte ordering;$offset)
$aHigh:=BLOB to longint($bytes;PC byte ordering;$offset)
$bLow:=BLOB to longint($bytes;PC byte ordering;$offset)
$bHigh:=BLOB to longint($bytes;PC byte ordering;$offset)

// 16 bits at a time, from the right. Adding 65536 (then 65535 and the bit
// above the last difference) keeps every step at 0 or more: that bit is 1
// when no borrow is needed and 0 when one is.
$difference:=($aLow & 0xFFFF)-($bLow & 0xFFFF)+65536
$low:=$difference & 0xFFFF
$difference:=($difference >> 16)+($aLow >> 16)-($bLow >> 16)+65535
$low:=$low | (($difference & 0xFFFF) << 16)
$difference:=($difference >> 16)+($aHigh & 0xFFFF)-($bHigh & 0xFFFF)+65535
$high:=$difference & 0xFFFF
$difference:=($difference >> 16)+($aHigh >> 16)-($bHigh >> 16)+65535
$high:=$high | (($difference & 0xFFFF) << 16)

LONGINT TO BLOB($low;$bytes;PC byte ordering)
LONGINT TO BLOB($high;$bytes;PC byte ordering;*)
$0:=BLOB to real($bytes;PC double real format)
