// FromText64 (text; low; high) -> the value of the decimal integer in text,
//   or, when text is empty, the value whose low and high words are low and high
// Zentrik's FromText64 written in 4D, for a 4D that cannot load the plug-in (64-bit 4D, macOS).
// The result is a Real that carries a signed 64-bit integer bit for bit.
// As the plug-in's: only the first 255 characters count; leading tabs, line
// feeds, vertical tabs, form feeds, carriage returns and spaces are skipped,
// then one + or -, then the digits 0 to 9 up to the first other character.
// No digits give 0, a longer number wraps around modulo 2^64, and nothing is
// an error: FromText64("12.9";0;0) is 12, FromText64("abc";0;0) is 0.
// FromText64("";5;-1) is -4294967291: each word is taken as its 32 bits.
// Characters beyond code 127 (an accented letter, a no-break space, a full-width
// digit) stop the reading, as
// any character that is not a digit, sign or space does. The plug-in reads the
// text once 4D has converted it to the system's 8-bit character set, where
// such characters become other bytes or "?", which stop it too; whether a
// conversion turns some of them into ASCII digits or spaces is not documented.
C_REAL($0)
C_TEXT($1;$text)
C_LONGINT($2;$3)
C_BLOB($bytes)
C_LONGINT($low;$high;$i;$k;$code;$chunk;$scale;$carry)
C_BOOLEAN($negative)
C_REAL($x)
ARRAY REAL($v;3)

// Length, not $1="": 4D's = ignores some characters (Char(1) equals "").
If (Length($1)=0)
	$low:=$2
	$high:=$3
Else
	// A full stop after the text ends each loop below without reading past it.
	$text:=Substring($1;1;255)+"."
	$i:=1
	$code:=Character code($text[[$i]])
	While (($code=32) | (($code>=9) & ($code<=13)))
		$i:=$i+1
		$code:=Character code($text[[$i]])
	End while
	$negative:=($code=45)
	If (($code=45) | ($code=43))
		$i:=$i+1
		$code:=Character code($text[[$i]])
	End if
	// Up to four digits at a time in a Longint, then into four 16-bit digits
	// in Reals: value * 10000 + digits stays below 2^30.
	For ($k;0;3)
		$v{$k}:=0  // written before read: ARRAY REAL's element zero is not documented
	End for
	$chunk:=0
	$scale:=1
	While (($code>=48) & ($code<=57))
		$chunk:=($chunk*10)+$code-48
		$scale:=$scale*10
		$i:=$i+1
		$code:=Character code($text[[$i]])
		If (($scale=10000) | ($code<48) | ($code>57))
			$carry:=$chunk
			For ($k;0;3)
				$x:=($v{$k}*$scale)+$carry
				$carry:=Int($x/65536)
				$v{$k}:=$x-($carry*65536)
			End for
			// What is carried out of the top digit is dropped: the wrap-around.
			$chunk:=0
			$scale:=1
		End if
	End while
	If ($negative)
		$carry:=1  // minus the value is (NOT value) + 1, digit by digit
		For ($k;0;3)
			$x:=65535-$v{$k}+$carry
			$v{$k}:=$x & 0xFFFF
			$carry:=$x >> 16
		End for
	End if
	$low:=$v{0} | ($v{1} << 16)
	$high:=$v{2} | ($v{3} << 16)
End if

LONGINT TO BLOB($low;$bytes;PC byte ordering)
LONGINT TO BLOB($high;$bytes;PC byte ordering;*)
$0:=BLOB to real($bytes;PC double real format)
