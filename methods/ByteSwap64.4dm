// ByteSwap64 (a) -> a with its 8 bytes in the reverse order
// Zentrik's ByteSwap64 written in 4D, for a 4D that cannot load the plug-in (64-bit 4D, macOS).
// a and the result are Reals that carry signed 64-bit integers bit for bit:
// ByteSwap64 of 0x0102030405060708 is 0x0807060504030201.
C_REAL($0;$1)
C_BLOB($bytes)

// The bytes written low byte first (PC) and read back high byte first
// (Macintosh): the same 8 bytes, in the reverse order.
REAL TO BLOB($1;$bytes;PC double real format)
$0:=BLOB to real($bytes;Macintosh double real format)
