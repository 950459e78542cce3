// Operate64 (operator; a; b) -> a operator b
// Zentrik's Operate64 written in 4D, for a 4D that cannot load the plug-in (64-bit 4D, macOS).
// a, b and the result are Reals that carry signed 64-bit integers bit for bit.
// Only the first character of operator counts, as in the plug-in:
//   +  -  *  /  %    Add64, Subtract64, Multiply64, Divide64, Modulo64
//   &  |  ^          And64, Or64, Xor64
//   ~                Not64 of a (b is not used)
//   <  >             ShiftLeft64, ShiftRight64 of a by the low 8 bits of b
// Any other character, and empty text, give 0. So do characters beyond
// code 127: the plug-in sees them once 4D has converted them to the system's
// 8-bit character set, as bytes beyond 127 or "?", none an operator; whether
// a conversion turns some of them into ASCII operators is not documented.
C_REAL($0;$2;$3)
C_TEXT($1)
C_LONGINT($code)

// The character's code, not $1="+": 4D's = on texts ignores case, reads @
// as a wildcard and ignores some characters.
$code:=0
If (Length($1)>0)
	$code:=Character code($1)
End if
Case of
	: ($code=43)  // +
		$0:=Add64($2;$3)
	: ($code=45)  // -
		$0:=Subtract64($2;$3)
	: ($code=42)  // *
		$0:=Multiply64($2;$3)
	: ($code=47)  // /
		$0:=Divide64($2;$3)
	: ($code=37)  // %
		$0:=Modulo64($2;$3)
	: ($code=38)  // &
		$0:=And64($2;$3)
	: ($code=124)  // |
		$0:=Or64($2;$3)
	: ($code=94)  // ^
		$0:=Xor64($2;$3)
	: ($code=126)  // ~
		$0:=Not64($2)
	: ($code=60)  // <
		$0:=ShiftLeft64($2;Low32($3) & 0x00FF)
	: ($code=62)  // >
		$0:=ShiftRight64($2;Low32($3) & 0x00FF)
Else
	$0:=FromText64("";0;0)  // no operator: 0
End case
