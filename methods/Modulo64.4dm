// Modulo64 (a; b) -> the remainder of a / b
// Zentrik's Modulo64 written in 4D, for a 4D that cannot load the plug-in (64-bit 4D, macOS).
// a, b and the result are Reals that carry signed 64-bit integers bit for bit.
// The remainder has the sign of a: Modulo64(-7;2) is -1, Modulo64(7;-2) is 1.
// By 0 it is a, so that a = Divide64(a;b) * b + Modulo64(a;b) always holds;
// Min64 by -1 gives 0. The division is Divide64's, keeping the remainder.
C_REAL($0;$1;$2)
C_BLOB($bytes)
C_LONGINT($offset;$aLow;$aHigh;$bLow;$bHigh;$low;$high;$i;$j;$n;$carry)
C_REAL($divisor;$x;$remainder;$estimate;$d;$quotient)
ARRAY REAL($u;3)
ARRAY REAL($v;3)
ARRAY REAL($r;3)
ARRAY REAL($w;4)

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

	// Every digit of the result is written before it is read: what ARRAY REAL
	// leaves in element zero is not documented.
	For ($i;0;3)
		$r{$i}:=0
	End for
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
		// A divisor of 2^32 or more, of $n+1 digits (3 or 4): the quotient is
		// below 2^32. Long division as Knuth gives it (The Art of Computer
		// Programming, vol. 2, 4.3.1, algorithm D), one 16-bit digit of the
		// quotient at a time. Every sum, difference and product is a whole
		// number below 2^48 in size, exact in a Real; every quotient is below
		// 2^17 and taken with Int at once, which gives its exact whole part, as
		// above. No Real holds a rounded value.
		$n:=3
		If ($v{3}<1)
			$n:=2
		End if
		// Multiply a and b by $d so that b's top digit is 2^15 or more: the top
		// digits then estimate each quotient digit within 2. a gains a fifth
		// digit; b keeps its $n+1 (b times $d stays below 2^(16*($n+1))).
		$d:=Int(65536/($v{$n}+1))
		$carry:=0
		For ($i;0;3)
			$x:=($u{$i}*$d)+$carry
			$carry:=Int($x/65536)
			$w{$i}:=$x-($carry*65536)
		End for
		$w{4}:=$carry
		$carry:=0
		For ($i;0;$n)
			$x:=($v{$i}*$d)+$carry
			$carry:=Int($x/65536)
			$v{$i}:=$x-($carry*65536)
		End for
		For ($j;3-$n;0;-1)
			// The digit from the partial remainder's top two digits over b's top
			// digit (at most 65535), then refined with the next digits of both:
			// at most twice, and then it is exact or one too many.
			$x:=($w{$j+$n+1}*65536)+$w{$j+$n}
			$estimate:=Int($x/$v{$n})
			If ($estimate>65535)
				$estimate:=65535
			End if
			$remainder:=$x-($estimate*$v{$n})
			While (($remainder<65536) & (($estimate*$v{$n-1})>(($remainder*65536)+$w{$j+$n-1})))
				$estimate:=$estimate-1
				$remainder:=$remainder+$v{$n}
			End while
			// Take the digit times b off the partial remainder, column by column;
			// a borrow is a negative carry (Int rounds down).
			$carry:=0
			For ($i;0;$n)
				$x:=$w{$j+$i}-($estimate*$v{$i})+$carry
				$carry:=Int($x/65536)
				$w{$j+$i}:=$x-($carry*65536)
			End for
			$w{$j+$n+1}:=$w{$j+$n+1}+$carry
			If ($w{$j+$n+1}<0)
				// Below zero: the digit was one too many; add b back once.
				$carry:=0
				For ($i;0;$n)
					$x:=$w{$j+$i}+$v{$i}+$carry
					$carry:=Int($x/65536)
					$w{$j+$i}:=$x-($carry*65536)
				End for
				$w{$j+$n+1}:=$w{$j+$n+1}+$carry
			End if
		End for
		// What is left in $w is the remainder times $d: divide it by $d, digit
		// by digit from the top (exactly: nothing is left over). Above $n, the
		// remainder's digits stay 0.
		$remainder:=0
		For ($i;$n;0;-1)
			$x:=($remainder*65536)+$w{$i}
			$r{$i}:=Int($x/$d)
			$remainder:=$x-($r{$i}*$d)
		End for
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
