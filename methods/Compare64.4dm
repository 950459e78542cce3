// Compare64 (a; b) -> -1 when a < b, 0 when a = b, 1 when a > b
// Zentrik's Compare64 written in 4D, for a 4D that cannot load the plug-in (64-bit 4D, macOS).
// a and b are Reals that carry signed 64-bit integers bit for bit, compared
// as signed integers. Never compare them with 4D's = < > on Reals: those
// read the bits as floating-point numbers (and = within 10^-6).
C_LONGINT($0)
C_REAL($1;$2)
C_BLOB($bytes)
C_LONGINT($offset;$aLow;$aHigh;$bLow;$bHigh)

REAL TO BLOB($1;$bytes;PC double real format)
REAL TO BLOB($2;$bytes;PC double real format;*)
$offset:=0
$aLow:=BLOB to longint($bytes;PC byte ordering;$offset)
$aHigh:=BLOB to longint($bytes;PC byte ordering;$offset)
$bLow:=BLOB to longint($bytes;PC byte ordering;$offset)
$bHigh:=BLOB to longint($bytes;PC byte ordering;$offset)

// The high words decide, as signed Longints; when they are equal, the low
// words, as unsigned 32-bit numbers: turning bit 31 over in both makes the
// signed comparison of Longints give the unsigned order.
Case of
	: ($aHigh<$bHigh)
		$0:=-1
	: ($aHigh>$bHigh)
		$0:=1
	: (($aLow ^| 0x80000000)<($bLow ^| 0x80000000))
		$0:=-1
	: ($aLow#$bLow)
		$0:=1
Else
	$0:=0
End case
