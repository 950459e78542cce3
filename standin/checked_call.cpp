#include "checked_call.h"

#include <cstddef>
#include <cstring>

namespace standin {

std::string CallCheck::Problem() const {
  std::string problem;
  if (bytesRemoved != 16)
    problem += "the entry point removed " + std::to_string(bytesRemoved) + " bytes of arguments instead of 16; ";
  if (!registersKept) problem += "a callee-saved register (ebx, esi, edi or ebp) was changed; ";
  if (!callerStackKept) problem += "the caller's stack above the arguments was written; ";
  return problem;
}

#if defined(__i386__) && !defined(_WIN32)
namespace {

// The call block the trampoline below reads and fills, at fixed offsets.
struct StackCall {
  std::uint32_t entry, selector, parameters, data, result;  // 0, 4, 8, 12, 16
  std::uint32_t stackTop;                                   // 20
  std::uint32_t saved[5];                                   // 24: esp, ebx, esi, edi, ebp
  std::uint32_t after[5];                                   // 44: the same after the call
  std::uint32_t load[4];                                    // 64: ebx, esi, edi, ebp for the call
};
static_assert(offsetof(StackCall, stackTop) == 20 && offsetof(StackCall, after) == 44 &&
              offsetof(StackCall, load) == 64);

// The host's own stack: the plug-in and the host's service function run on
// it. The top kCallerArea bytes stand for the caller's frame.
constexpr std::size_t kStackSize = 1 << 20, kCallerArea = 512, kPainted = 64 * 1024;
alignas(64) std::uint8_t stack[kStackSize];

// Named for the assembler explicitly, as toolchains differ on a leading underscore.
extern "C" {
__attribute__((used)) StackCall* standin_active_call __asm__("standin_active_call");
void standin_call_on_own_stack(StackCall* call) __asm__("standin_call_on_own_stack");
}

// Entered with the C convention; switches to the call's stack, pushes the four
// arguments, loads the call's values into the callee-saved registers, calls,
// and records the registers and the stack pointer found after the call.
__asm__(
    ".text\n"
    ".globl standin_call_on_own_stack\n"
    "standin_call_on_own_stack:\n"
    "  movl 4(%esp), %eax\n"
    "  movl %eax, standin_active_call\n"
    "  movl %esp, 24(%eax)\n"
    "  movl %ebx, 28(%eax)\n"
    "  movl %esi, 32(%eax)\n"
    "  movl %edi, 36(%eax)\n"
    "  movl %ebp, 40(%eax)\n"
    "  movl 20(%eax), %esp\n"
    "  pushl 16(%eax)\n"
    "  pushl 12(%eax)\n"
    "  pushl 8(%eax)\n"
    "  pushl 4(%eax)\n"
    "  movl 64(%eax), %ebx\n"
    "  movl 68(%eax), %esi\n"
    "  movl 72(%eax), %edi\n"
    "  movl 76(%eax), %ebp\n"
    "  call *(%eax)\n"
    "  movl standin_active_call, %eax\n"
    "  movl %esp, 44(%eax)\n"
    "  movl %ebx, 48(%eax)\n"
    "  movl %esi, 52(%eax)\n"
    "  movl %edi, 56(%eax)\n"
    "  movl %ebp, 60(%eax)\n"
    "  movl 28(%eax), %ebx\n"
    "  movl 32(%eax), %esi\n"
    "  movl 36(%eax), %edi\n"
    "  movl 40(%eax), %ebp\n"
    "  movl 24(%eax), %esp\n"
    "  ret\n");

}  // namespace

CallCheck CallEntry(zentrik::EntryPoint entry, std::int32_t selector, void* parameters, void* data, void* result) {
  // Hosts promise only 4-byte alignment: the arguments end 4 bytes off a 16-byte boundary.
  std::uint8_t* top = stack + kStackSize - kCallerArea + 4;
  std::memset(top - kPainted, kStackPaint, kPainted);
  std::uint8_t callerArea[kCallerArea - 4];
  for (std::size_t i = 0; i < sizeof callerArea; ++i) callerArea[i] = static_cast<std::uint8_t>(0xC0 + i * 7);
  std::memcpy(top, callerArea, sizeof callerArea);

  StackCall call{};
  call.entry = reinterpret_cast<std::uint32_t>(entry);
  call.selector = static_cast<std::uint32_t>(selector);
  call.parameters = reinterpret_cast<std::uint32_t>(parameters);
  call.data = reinterpret_cast<std::uint32_t>(data);
  call.result = reinterpret_cast<std::uint32_t>(result);
  call.stackTop = reinterpret_cast<std::uint32_t>(top);
  const std::uint32_t load[4] = {0xB0B0B0B1, 0x5151515A, 0xD1D1D1D2, 0xE0E0E0E3};
  std::memcpy(call.load, load, sizeof load);
  standin_call_on_own_stack(&call);

  CallCheck check;
  check.checked = true;
  check.bytesRemoved = static_cast<int>(call.after[0] - (call.stackTop - 16));
  check.registersKept = std::memcmp(&call.after[1], call.load, sizeof call.load) == 0;
  check.callerStackKept = std::memcmp(top, callerArea, sizeof callerArea) == 0;
  return check;
}

#else

namespace {
// Leaves the pattern where the plug-in's frames will lie.
__attribute__((noinline)) void PaintStack() {
  volatile std::uint8_t area[64 * 1024];
  std::memset(const_cast<std::uint8_t*>(area), kStackPaint, sizeof area);
  __asm__ volatile("" : : "r"(area) : "memory");
}
}  // namespace

CallCheck CallEntry(zentrik::EntryPoint entry, std::int32_t selector, void* parameters, void* data, void* result) {
  PaintStack();
  entry(selector, parameters, data, result);
  return {};
}

#endif

}  // namespace standin
