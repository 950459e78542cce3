// ShiftLeft64 (a; count) -> a shifted left by count bits, zeros coming in
// Zentrik's ShiftLeft64 written in 4D, for a 4D that cannot load the plug-in (64-bit 4D, macOS).
// a and the result are Reals that carry signed 64-bit integers bit for bit.
// As the plug-in's, only the low 8 bits of count are used, read from 0 to 255:
// 256 shifts by 0, -1 by 255, 300 by 44; from 64 on every bit is shifted out.
C_REAL($0;$1)
C_LONGINT($2)
C_BLOB($bytes)
C_LONGINT($offset;$low;$high;$count)

REAL TO BLOB($1;$bytes;PC double real format)
$offset:=0
$low:=BLOB to longint($bytes;PC byte ordering;$offset)
$high:=BLOB to longint($bytes;PC byte ordering;$offset)

// 4D's << shifts a Longint's 32 bits by 0 to 31: each word on its own, the
// bits leaving the low word entering the high one.
$count:=$2 & 0x00FF
Case of
	: ($count>=64)
		$low:=0
		$high:=0
	: ($count>=32)
		$high:=$low << ($count-32)
		$low:=0
	: ($count>0)
		$high:=($high << $count) | ($low >> (32-$count))
		$low:=$low << $count
End case

LONGINT TO BLOB($low;$bytes;PC byte ordering)
LONGINT TO BLOB($high;$bytes;PC byte ordering;*)
$0:=BLOB to real($bytes;PC double real format)
