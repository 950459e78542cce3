// The only code that touches host storage: parameter reads, result writes and
// the host's text-conversion service.
#pragma once
#include <cstdint>

#include "plugin_abi.h"

namespace zentrik::host {

// Library-wide values. The service callback is stored at initialisation; the
// two text settings say how text looks on the plug-in side.
extern HostService HostServiceCallback;
extern std::int32_t CharsetMode;    // 0 or 1; the host's own text is in character set 1
extern std::int32_t TextFormMode;   // 1: NUL-terminated; 0: the host's own form
extern std::int16_t LastHostError;  // error code of the latest service request

// A value that a host cannot know, placed right after each text reserve.
// Its first byte in memory is zero, so text written whole (a NUL only at its
// end) cannot restore it once it has run past the reserve.
extern std::uintptr_t TextGuard;
// Mixes the time-stamp counter, where the image lies and where the loader's
// stack lies into the guard.
void SeedTextGuard(std::uintptr_t counter, std::uintptr_t base, std::uintptr_t stack);

// Storage for a text parameter. A host that writes past the reserve has
// overwritten the guard; the plug-in then stops in a trap before it uses
// anything above the reserve.
struct TextReserve {
  char text[kTextReserveSize];
  std::uintptr_t guard;
};

// Parameters are counted from 1.
inline void* Parameter(const CommandRecord& record, int n) { return record.parameters[n - 1]; }

inline std::int16_t ReadInt16(const CommandRecord& record, int n) {
  return *static_cast<const std::int16_t*>(Parameter(record, n));
}
inline std::int32_t ReadInt32(const CommandRecord& record, int n) {
  return *static_cast<const std::int32_t*>(Parameter(record, n));
}
// Host storage of any alignment, read and written in place. (A copy through
// a local would go through the stack on the 32-bit builds.)
using HostUInt64 = std::uint64_t __attribute__((aligned(1), may_alias));

// A Real parameter: its 8 bytes, the bit pattern of the 64-bit integer it carries.
inline std::uint64_t ReadReal(const CommandRecord& record, int n) {
  return *static_cast<const HostUInt64*>(Parameter(record, n));
}
// Leaves the parameter's first 255 characters, NUL-terminated, in reserve.text.
void ReadText(const CommandRecord& record, int n, TextReserve& reserve);

// Integer results live in the result slot itself; 8-byte and text results in
// the host storage whose address the slot holds.
inline void WriteInt32(const CommandRecord& record, std::int32_t value) {
  static_cast<ResultSlot*>(record.result)->integer = value;
}
inline void WriteInt16(const CommandRecord& record, std::int16_t value) { WriteInt32(record, value); }
inline void WriteReal(const CommandRecord& record, std::uint64_t value) {
  *static_cast<HostUInt64*>(static_cast<ResultSlot*>(record.result)->storage) = value;
}
void WriteText(const CommandRecord& record, const char* text);

// One request to the host's text-conversion service; its error code lands in LastHostError.
void ConvertText(std::int32_t sourceCharset, std::int32_t sourceForm, std::int32_t destCharset, std::int32_t destForm,
                 const void* source, void* destination);

void ResetCharsetMode();

}  // namespace zentrik::host
