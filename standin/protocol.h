// The host's side of the protocol, written down by the host itself: the
// numbers a plug-in must use to be understood. None of them comes from the
// plug-in's own headers, so a plug-in that names a wrong one fails against
// this host instead of agreeing with itself.
#pragma once
#include <cstddef>
#include <cstdint>

namespace standin::protocol {

// Initialisation: either selector; the block carries the host's service
// function at byte 12 and receives the plug-in's reply at byte 16 (a 64-bit
// test build aligns the function's address to 8 bytes, and the reply follows).
constexpr std::int32_t kInitSelector = -200;
constexpr std::int32_t kInitSelectorAlt = -1;
constexpr std::size_t kInitServiceOffset = sizeof(void*) == 4 ? 12 : 16;
constexpr std::size_t kInitReplyOffset = kInitServiceOffset + sizeof(void*);
// Its size, rounded up to the address size so that the block keeps its alignment.
constexpr std::size_t kInitBlockSize = (kInitReplyOffset + 4 + sizeof(void*) - 1) / sizeof(void*) * sizeof(void*);
constexpr std::int32_t kInitReply = 0x660;
static_assert(sizeof(void*) == 8 || (kInitServiceOffset == 12 && kInitReplyOffset == 16 && kInitBlockSize == 20));

// The text-conversion service and its request block. On a 32-bit host the
// block is 404 bytes with the two addresses at 280 and 284; a 64-bit test
// build carries pointer-sized addresses one after the other.
constexpr std::int32_t kTextConversion = -424;
constexpr std::size_t kErrorOffset = 270;    // int16
constexpr std::size_t kFormOffset = 272;     // int32
constexpr std::size_t kCharsetOffset = 276;  // int32
constexpr std::size_t kSourceOffset = 280;
constexpr std::size_t kDestinationOffset = kSourceOffset + sizeof(void*);
constexpr std::size_t kRequestSize = sizeof(void*) == 4 ? 404 : 408;
static_assert(sizeof(void*) == 8 || kDestinationOffset == 284);

// Form codes: host text to NUL-terminated text, and the reverse.
constexpr std::int32_t kFormHostToTerminated = 2;
constexpr std::int32_t kFormTerminatedToHost = 3;
// Character-set codes: from set 1 to set 1, from 1 to 0, from 0 to 1.
constexpr std::int32_t kCharset1To1 = 1;
constexpr std::int32_t kCharset1To0 = 2;
constexpr std::int32_t kCharset0To1 = 3;

}  // namespace standin::protocol
