// ShiftRight64 (a; count) -> a shifted right by count bits, the sign coming in
// Zentrik's ShiftRight64 written in 4D, for a 4D that cannot load the plug-in (64-bit 4D, macOS).
// a and the result are Reals that carry signed 64-bit integers bit for bit:
// ShiftRight64 of -8 by 1 is -4. As the plug-in's, only the low 8 bits of
// count are used, read from 0 to 255; from 63 on only the sign is left (0 or -1).
C_REAL($0;$1)
C_LONGINT($2)
C_BLOB($bytes)
C_LONGINT($offset;$low;$high;$count;$sign)

REAL TO BLOB($1;$bytes;PC double real format)
$offset:=0
$low:=BLOB to longint($bytes;PC byte ordering;$offset)
$high:=BLOB to longint($bytes;PC byte ordering;$offset)

// 4D's >> shifts zeros in: the sign's copies are put in with | afterwards.
$count:=$2 & 0x00FF
If ($count>63)
	$count:=63
End if
$sign:=0
If ($high<0)
	$sign:=-1
End if
Case of
	: ($count>=32)
		$low:=$high >> ($count-32)
		If ($count>32)
			$low:=$low | ($sign << (64-$count))
		End if
		$high:=$sign
	: ($count>0)
		$low:=($low >> $count) | ($high << (32-$count))
		$high:=($high >> $count) | ($sign << (32-$count))
End case

LONGINT TO BLOB($low;$bytes;PC byte ordering)
LONGINT TO BLOB($high;$bytes;PC byte ordering;*)
$0:=BLOB to real($bytes;PC double real format)
