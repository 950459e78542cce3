// Modulo64 (a; b) -> the remainder of a / b
// Zentrik's Modulo64 written in 4D, for a 4D that cannot load the plug-in (64-bit 4D, macOS).
// a, b and the result are Reals that carry signed 64-bit integers bit for bit.
// The remainder has the sign of a: Modulo64(-7;2) is -1, Modulo64(7;-2) is 1.
// By 0 it is a, so that a = Divide64(a;b) * b + Modulo64(a;b) always holds;
// Min64 by -1 gives 0. The division is Divide64's, keeping the remainder.
C_REAL($0;$1;$2)
C_BLOB($bytes)
C_LONGINT($offset;$aLow;$aHigh;$bLow;$bHigh;$low;$high;$i;$carry)
C_REAL($divisor;$dividend;$x;$remainder;$estimate;$e0;$e1;$top;$quotient)
ARRAY REAL($u;3)
ARRAY REAL($v;3)
ARRAY REAL($r;3)

REAL TO BLOB($1;$bytes;PC double real format)
REAL TO BLOB($2;$bytes;PC double real format;*)
$offset:=0
$aLow:=BLOB to longint($bytes;PC byte ordering;$offset)
$aHigh:=BLOB to longint($bytes;PC byte ordering;$offset)
$bLow:=BLOB to longint($bytes;PC byte ordering;$offset)
$bHigh:=BLOB to longint($bytes;PC byte ordering;$offset)

If (($bLow#0) | ($bHigh#0))
	// The magnitudes of a and b as four 16-bit digits each, lowest first
	// (Min64's magnitude, 2^63, fits: the digits are unsigned).
	$u{0}:=$aLow & 0xFFFF
	$u{1}:=$aLow >> 16
	$u{2}:=$aHigh & 0xFFFF
	$u{3}:=$aHigh >> 16
	If ($aHigh<0)
		$carry:=1  // minus a is (NOT a) + 1, digit by digit
		For ($i;0;3)
			$x:=65535-$u{$i}+$carry
			$u{$i}:=$x & 0xFFFF
			$carry:=$x >> 16
		End for
	End if
	$v{0}:=$bLow & 0xFFFF
	$v{1}:=$bLow >> 16
	$v{2}:=$bHigh & 0xFFFF
	$v{3}:=$bHigh >> 16
	If ($bHigh<0)
		$carry:=1
		For ($i;0;3)
			$x:=65535-$v{$i}+$carry
			$v{$i}:=$x & 0xFFFF
			$carry:=$x >> 16
		End for
	End if

	If (($v{3}+$v{2})<1)
		// A divisor below 2^32: long division, one 16-bit digit at a time. The
		// partial dividend stays below 2^48, exact in a Real, and its quotient
		// below 2^16; a Real quotient that close to 2^16 is off by less than
		// 2^-37, and the true one is at least 2^-32 away from the next whole
		// number, so Int gives the exact digit.
		$divisor:=$v{1}
		$divisor:=($divisor*65536)+$v{0}
		$remainder:=0
		For ($i;3;0;-1)
			$x:=($remainder*65536)+$u{$i}
			$quotient:=Int($x/$divisor)
			$remainder:=$x-($quotient*$divisor)
		End for
		$r{1}:=Int($remainder/65536)
		$r{0}:=$remainder-($r{1}*65536)
	Else
		// A divisor of 2^32 or more: the quotient is below 2^32. Both values as
		// Reals, each rounded once (the only values here above 2^53), give it
		// within 2^-19, so Int gives it within 1; the exact remainder a - q*b,
		// digit by digit, says which way to correct it.
		$dividend:=(($u{3}*65536)+$u{2})*4294967296+(($u{1}*65536)+$u{0})
		$divisor:=(($v{3}*65536)+$v{2})*4294967296+(($v{1}*65536)+$v{0})
		$estimate:=Int($dividend/$divisor)
		$e1:=Int($estimate/65536)
		$e0:=$estimate-($e1*65536)
		// The remainder's digits, each column with its carry (negative for a
		// borrow: Int rounds down) kept below 2^35 in size.
		$x:=$u{0}-($e0*$v{0})
		$top:=Int($x/65536)
		$r{0}:=$x-($top*65536)
		$x:=$top+$u{1}-($e0*$v{1})-($e1*$v{0})
		$top:=Int($x/65536)
		$r{1}:=$x-($top*65536)
		$x:=$top+$u{2}-($e0*$v{2})-($e1*$v{1})
		$top:=Int($x/65536)
		$r{2}:=$x-($top*65536)
		$x:=$top+$u{3}-($e0*$v{3})-($e1*$v{2})
		$top:=Int($x/65536)
		$r{3}:=$x-($top*65536)
		$top:=$top-($e1*$v{3})
		If ($top<0)
			// The remainder is negative: the estimate was one too many, add b back.
			$carry:=0
			For ($i;0;3)
				$x:=$r{$i}+$v{$i}+$carry
				$carry:=$x >> 16
				$r{$i}:=$x & 0xFFFF
			End for
		Else
			// Compare the remainder with b: the high halves, then, when they are
			// equal, the low ones.
			$x:=(($r{3}-$v{3})*65536)+($r{2}-$v{2})
			If ($x=0)
				$x:=(($r{1}-$v{1})*65536)+($r{0}-$v{0})
			End if
			If ($x>=0)
				// The remainder is b or more: the estimate was one too few, take b off.
				$carry:=0
				For ($i;0;3)
					$x:=$r{$i}-$v{$i}+$carry
					$carry:=Int($x/65536)
					$r{$i}:=$x-($carry*65536)
				End for
			End if
		End if
	End if

	If ($aHigh<0)
		// The remainder has the sign of a.
		$carry:=1
		For ($i;0;3)
			$x:=65535-$r{$i}+$carry
			$r{$i}:=$x & 0xFFFF
			$carry:=$x >> 16
		End for
	End if
	$low:=$r{0} | ($r{1} << 16)
	$high:=$r{2} | ($r{3} << 16)
Else
	// By 0 the remainder is a.
	$low:=$aLow
	$high:=$aHigh
End if

LONGINT TO BLOB($low;$bytes;PC byte ordering)
LONGINT TO BLOB($high;$bytes;PC byte ordering;*)
$0:=BLOB to real($bytes;PC double real format)
