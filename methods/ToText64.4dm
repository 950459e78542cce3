// ToText64 (a) -> a as signed decimal text: an optional "-" and digits, nothing else
// Zentrik's ToText64 written in 4D, for a 4D that cannot load the plug-in (64-bit 4D, macOS).
// a is a Real that carries a signed 64-bit integer bit for bit:
// ToText64(Min64) is "-9223372036854775808".
C_TEXT($0;$digits)
C_REAL($1)
C_BLOB($bytes)
C_LONGINT($offset;$low;$high;$i;$carry;$chunk;$left)
C_REAL($x;$remainder)
ARRAY REAL($u;3)

REAL TO BLOB($1;$bytes;PC double real format)
$offset:=0
$low:=BLOB to longint($bytes;PC byte ordering;$offset)
$high:=BLOB to longint($bytes;PC byte ordering;$offset)

// The magnitude as four 16-bit digits, lowest first (Min64's, 2^63, fits).
$u{0}:=$low & 0xFFFF
$u{1}:=$low >> 16
$u{2}:=$high & 0xFFFF
$u{3}:=$high >> 16
If ($high<0)
	$carry:=1  // minus a is (NOT a) + 1, digit by digit
	For ($i;0;3)
		$x:=65535-$u{$i}+$carry
		$u{$i}:=$x & 0xFFFF
		$carry:=$x >> 16
	End for
End if

// Eight decimal digits at a time, from the right: the magnitude divided by
// 10^8, 16 bits at a time. Each partial dividend is below 10^8 * 2^16, exact
// in a Real; its Real quotient, below 2^16, is off by less than 2^-37, and
// the true one is at least 10^-8 away from the next whole number, so Int
// gives the exact digit.
$0:=""
Repeat
	$remainder:=0
	For ($i;3;0;-1)
		$x:=($remainder*65536)+$u{$i}
		$u{$i}:=Int($x/100000000)
		$remainder:=$x-($u{$i}*100000000)
	End for
	$chunk:=$remainder
	$digits:=String($chunk)
	$left:=$u{3}+$u{2}+$u{1}+$u{0}
	If ($left>0)
		// An inner group keeps its zeros: the last eight characters of
		// "00000000" followed by the digits.
		$digits:=Substring("00000000"+$digits;Length($digits)+1)
	End if
	$0:=$digits+$0
Until ($left=0)
If ($high<0)
	$0:="-"+$0
End if
