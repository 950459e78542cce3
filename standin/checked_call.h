// Calls a plug-in's entry point and checks its manners. On 32-bit x86 the
// call goes through a trampoline that loads known values into the
// callee-saved registers and records them, the stack pointer and the flags
// after the call. On Linux it runs on a stack the host owns, so that the host
// also sees every byte above the arguments; on Windows it runs on the
// thread's own stack, whose limits the system's exception handling relies on.
// Below the arguments the stack is painted with a non-zero pattern first, so a
// plug-in that relies on finding zeros there (an unset request field, an
// uncleared buffer) shows.
#pragma once
#include <cstdint>

#include "host.h"

namespace standin {

CallCheck CallEntry(zentrik::EntryPoint entry, std::int32_t selector, void* parameters, void* data, void* result);

// The byte painted below the caller: '7', so stale bytes read as text are digits.
constexpr std::uint8_t kStackPaint = 0x37;

}  // namespace standin
