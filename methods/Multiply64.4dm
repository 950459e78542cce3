// Multiply64 (a; b) -> a * b
// Zentrik's Multiply64 written in 4D, for a 4D that cannot load the plug-in (64-bit 4D, macOS).
// a, b and the result are Reals that carry signed 64-bit integers bit for bit.
// The product wraps around modulo 2^64 (its low 64 bits), whatever the signs.
C_REAL($0;$1;$2)
C_BLOB($bytes)
C_LONGINT($offset;$aLow;$aHigh;$bLow;$bHigh;$low;$high)
C_REAL($a0;$a1;$a2;$a3;$b0;$b1;$b2;$b3;$column;$carry)

REAL TO BLOB($1;$bytes;PC double real format)
REAL TO BLOB($2;$bytes;PC double real format;*)
$offset:=0
$aLow:=BLOB to longint($bytes;PC byte ordering;$offset)
$aHigh:=BLOB to longint($bytes;PC byte ordering;$offset)
$bLow:=BLOB to longint($bytes;PC byte ordering;$offset)
$bHigh:=BLOB to longint($bytes;PC byte ordering;$offset)

// Each operand as four 16-bit digits, in Reals: a product of two digits
// exceeds a Longint, and a column of four of them with its carry stays below
// 2^35, where a Real is still exact.
$a0:=$aLow & 0xFFFF
$a1:=$aLow >> 16
$a2:=$aHigh & 0xFFFF
$a3:=$aHigh >> 16
$b0:=$bLow & 0xFFFF
$b1:=$bLow >> 16
$b2:=$bHigh & 0xFFFF
$b3:=$bHigh >> 16

// Schoolbook multiplication, one column of digits at a time; the columns
// from the fifth on only change bits above 63, so they are not computed.
$column:=$a0*$b0
$carry:=Int($column/65536)
$low:=$column-($carry*65536)
$column:=$carry+($a0*$b1)+($a1*$b0)
$carry:=Int($column/65536)
$low:=$low | (($column-($carry*65536)) << 16)
$column:=$carry+($a0*$b2)+($a1*$b1)+($a2*$b0)
$carry:=Int($column/65536)
$high:=$column-($carry*65536)
$column:=$carry+($a0*$b3)+($a1*$b2)+($a2*$b1)+($a3*$b0)
$high:=$high | (($column-(Int($column/65536)*65536)) << 16)

LONGINT TO BLOB($low;$bytes;PC byte ordering)
LONGINT TO BLOB($high;$bytes;PC byte ordering;*)
$0:=BLOB to real($bytes;PC double real format)
