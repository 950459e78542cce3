// The only code that touches host storage: parameter reads, result writes and
// the host's text-conversion service.
#pragma once
#include <cstdint>

#include "plugin_abi.h"

namespace zentrik::host {

// Library-wide values. The service callback is stored at initialisation; the
// two text settings say how text looks on the plug-in side.
extern HostService HostServiceCallback;
extern std::int32_t CharsetMode;   // 0 or 1; the host's own text is in character set 1
extern std::int32_t TextFormMode;  // 1: NUL-terminated; 0: the host's own form
extern std::int16_t LastHostError; // error code of the latest service request

// A value that a host cannot know, placed right after each text reserve.
// Its first byte in memory is zero, so text written whole (a NUL only at its
// end) cannot restore it once it has run past the reserve.
extern std::uintptr_t TextGuard;
void SeedTextGuard(std::uintptr_t entropy);

using TextBuffer = char[kTextBufferSize];

// Storage for a text parameter. A host that writes past the reserve has
// overwritten the guard; the plug-in then stops in a trap before it uses
// anything above the reserve.
struct TextReserve {
  char text[kTextReserveSize];
  std::uintptr_t guard;
};

// Parameters are counted from 1.
std::int16_t ReadInt16(const CommandRecord& record, std::int16_t n);
std::int32_t ReadInt32(const CommandRecord& record, std::int16_t n);
std::uint64_t ReadSlot(const CommandRecord& record, std::int16_t n);
// Leaves the parameter's first 255 characters, NUL-terminated, in reserve.text.
void ReadText(const CommandRecord& record, std::int16_t n, TextReserve& reserve);

void WriteInt16(const CommandRecord& record, std::int16_t value);
void WriteInt32(const CommandRecord& record, std::int32_t value);
void WriteSlot(const CommandRecord& record, std::uint64_t value);
void WriteText(const CommandRecord& record, const TextBuffer& text);

// One request to the host's text-conversion service; its error code lands in LastHostError.
void ConvertText(std::int32_t sourceCharset, std::int32_t sourceForm, std::int32_t destCharset,
                 std::int32_t destForm, const void* source, void* destination);

void ResetCharsetMode();

}  // namespace zentrik::host
