// Add64 (a; b) -> a + b
// Zentrik's Add64 written in 4D, for a 4D that cannot load the plug-in (64-bit 4D, macOS).
// a, b and the result are Reals that carry signed 64-bit integers bit for bit,
// as the plug-in's: make them with FromText64, Max64 or Min64, show them with ToText64.
// The sum wraps around modulo 2^64: Add64(Max64;1) is Min64.
C_REAL($0;$1;$2)
C_BLOB($bytes)
C_LONGINT($offset;$aLow;$aHigh;$bLow;$bHigh;$low;$high;$sum)

// The 8 bytes of a and of b as Longints, low word first: the bytes the plug-in reads.
REAL TO BLOB($1;$bytes;PC double real format)
REAL TO BLOB($2;$bytes;PC double real format;*)
$offset:=0
$aLow:=BLOB to longint($bytes;PC byte ordering;$offset)
$aHigh:=BLOB to longint($bytes;PC byte ordering;$offset)
$bLow:=BLOB to longint($bytes;PC byte ordering;$offset)
$bHigh:=BLOB to longint($bytes;PC byte ordering;$offset)

// 16 bits at a time, from the right, with the carry in the bits above:
// every sum stays below 2^18, well inside a Longint.
$sum:=($aLow & 0xFFFF)+($bLow & 0xFFFF)
$low:=$sum & 0xFFFF
$sum:=($sum >> 16)+($aLow >> 16)+($bLow >> 16)
$low:=$low | (($sum & 0xFFFF) << 16)
$sum:=($sum >> 16)+($aHigh & 0xFFFF)+($bHigh & 0xFFFF)
$high:=$sum & 0xFFFF
$sum:=($sum >> 16)+($aHigh >> 16)+($bHigh >> 16)
$high:=$high | (($sum & 0xFFFF) << 16)
// The carry out of the top 16 bits is dropped: that is the wrap-around.

LONGINT TO BLOB($low;$bytes;PC byte ordering)
LONGINT TO BLOB($high;$bytes;PC byte ordering;*)
$0:=BLOB to real($bytes;PC double real format)
