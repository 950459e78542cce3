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

using TextBuffer = char[kTextBufferSize];

// Parameters are counted from 1.
std::int16_t ReadInt16(const CommandRecord& record, std::int16_t n);
std::int32_t ReadInt32(const CommandRecord& record, std::int16_t n);
std::uint64_t ReadSlot(const CommandRecord& record, std::int16_t n);
void ReadText(const CommandRecord& record, std::int16_t n, TextBuffer& buffer);

void WriteInt16(const CommandRecord& record, std::int16_t value);
void WriteInt32(const CommandRecord& record, std::int32_t value);
void WriteSlot(const CommandRecord& record, std::uint64_t value);
void WriteText(const CommandRecord& record, const TextBuffer& text);

// One request to the host's text-conversion service; its error code lands in LastHostError.
void ConvertText(std::int32_t sourceCharset, std::int32_t sourceForm, std::int32_t destCharset,
                 std::int32_t destForm, const void* source, void* destination);

void ResetCharsetMode();

}  // namespace zentrik::host
