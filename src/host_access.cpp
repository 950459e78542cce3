#include "host_access.h"

namespace zentrik::host {

HostService HostServiceCallback = nullptr;
std::int32_t CharsetMode = 0;
std::int32_t TextFormMode = 1;
std::int16_t LastHostError = 0;
// Replaced when the DLL is attached; builds without a DLL entry keep this one.
std::uintptr_t TextGuard = static_cast<std::uintptr_t>(0x5E1F0A93C4B27D00);

// The counter's fast-changing bits are its low ones, and the guard's low
// byte is cleared: the product carries them up into the bytes that are kept,
// so two loads a few cycles apart get different guards. Each source changes
// the guard on its own, the stack too, so that two loads at the same moment
// and base, but on different stacks, differ. A loader places a DLL at a
// multiple of 64 KiB: shifted by 7, the base's bits 16 to 24 stay within 32
// bits, so two places that differ in any of them give different guards.
// The guard replaced is the file's value, which is no secret, so the new one
// is the seed's alone.
void SeedTextGuard(std::uintptr_t counter, std::uintptr_t base, std::uintptr_t stack) {
  std::uintptr_t entropy = counter ^ base << 7 ^ stack << 19;
  TextGuard = entropy * static_cast<std::uintptr_t>(0x9E3779B97F4A7C15) & ~std::uintptr_t{0xFF};
}

namespace {

// The host's own side of every text conversion: its form and character set.
constexpr std::int32_t kHostForm = 0;
constexpr std::int32_t kHostCharset = 1;

std::int32_t FormCode(std::int32_t sourceForm, std::int32_t destForm) {
  if (sourceForm == 0 && destForm == 1) return 2;
  if (sourceForm == 1 && destForm == 0) return 3;
  return 4;
}

std::int32_t CharsetCode(std::int32_t source, std::int32_t dest) {
  if (source == 1 && dest == 1) return 1;
  if (source == 1 && dest == 0) return 2;
  if (source == 0 && dest == 1) return 3;
  if (source == 0 && dest == 0) return 4;
  return -1;
}

// The callback is called with the C convention. On 32-bit x86 the stack
// pointer is saved in a callee-saved register and restored after the call, so
// a host callback that removes its own arguments is tolerated as well: hosts
// differ on this. No floating-point value is live across the call.
void CallService(HostService service, std::int32_t selector, void* request) {
#if ZENTRIK_32BIT
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "pushl %%edx\n\t"
      "pushl %%ecx\n\t"
      "call *%%eax\n\t"
      "movl %%esi, %%esp"
      : "+a"(service), "+c"(selector), "+d"(request)
      :
      : "esi", "memory", "cc");
#else
  service(selector, request);
#endif
}

}  // namespace

// The text starts out empty, so a host that fails and writes nothing leaves
// empty text, and it is cut at 255 characters afterwards, so no stale stack
// byte is ever read. The guard is checked before anything else runs.
void ReadText(const CommandRecord& record, int n, TextReserve& reserve) {
  reserve.text[0] = '\0';
  reserve.guard = TextGuard;
  ConvertText(kHostCharset, kHostForm, CharsetMode, TextFormMode, Parameter(record, n), reserve.text);
  if (reserve.guard != TextGuard) __builtin_trap();
  reserve.text[kTextBufferSize - 1] = '\0';
}

void WriteText(const CommandRecord& record, const char* text) {
  ConvertText(CharsetMode, TextFormMode, kHostCharset, kHostForm, text,
              static_cast<ResultSlot*>(record.result)->storage);
}

void ConvertText(std::int32_t sourceCharset, std::int32_t sourceForm, std::int32_t destCharset, std::int32_t destForm,
                 const void* source, void* destination) {
  TextConversionRequest request;  // only the fields below are ours to set
  request.error = 0;
  request.form = FormCode(sourceForm, destForm);
  request.charset = CharsetCode(sourceCharset, destCharset);
  request.source = source;
  request.destination = destination;
  CallService(HostServiceCallback, kTextConversionService, &request);
  LastHostError = request.error;
}

void ResetCharsetMode() { CharsetMode = 0; }

}  // namespace zentrik::host
