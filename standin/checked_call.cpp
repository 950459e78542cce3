#include "checked_call.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace standin {

std::string CallCheck::Problem() const {
  static const char* const kNames[4] = {"ebx", "esi", "edi", "ebp"};
  std::string problem;
  auto add = [&problem](const std::string& fault) { problem += (problem.empty() ? "" : "; ") + fault; };
  if (bytesRemoved != 16)
    add("FourDPack removed " + std::to_string(bytesRemoved) + " bytes of arguments instead of 16");
  for (int i = 0; i < 4; ++i) {
    if (registersBefore[i] == registersAfter[i]) continue;
    char values[48];
    std::snprintf(values, sizeof values, " (0x%x became 0x%x)", static_cast<unsigned>(registersBefore[i]),
                  static_cast<unsigned>(registersAfter[i]));
    add(std::string(kNames[i]) + " not preserved" + values);
  }
  if (directionFlagSet) add("direction flag left set");
  if (!callerStackKept) add("the caller's stack above the arguments was written");
  return problem;
}

#if !defined(__i386__) || defined(_WIN32)
namespace {

// Leaves the pattern where the plug-in's frames will lie, below the caller.
__attribute__((noinline)) void PaintStack() {
  volatile std::uint8_t area[64 * 1024];
  std::memset(const_cast<std::uint8_t*>(area), kStackPaint, sizeof area);
  __asm__ volatile("" : : "r"(area) : "memory");
}

}  // namespace
#endif

#if defined(__i386__)
namespace {

// The call block the trampoline below reads and fills, at fixed offsets.
struct StackCall {
  std::uint32_t entry, selector, parameters, data, result;  // 0, 4, 8, 12, 16
  std::uint32_t stackTop;  // 20: where the arguments end; 0 for just below the caller's own stack
  std::uint32_t saved[5];  // 24: esp, ebx, esi, edi, ebp
  std::uint32_t after[5];  // 44: the same after the call
  std::uint32_t load[4];   // 64: ebx, esi, edi, ebp for the call
  std::uint32_t flags;     // 80: the flags after the call
};
static_assert(offsetof(StackCall, stackTop) == 20 && offsetof(StackCall, after) == 44 &&
              offsetof(StackCall, load) == 64 && offsetof(StackCall, flags) == 80);

// Named for the assembler explicitly, as toolchains differ on a leading underscore.
extern "C" {
__attribute__((used)) StackCall* standin_active_call __asm__("standin_active_call");
void standin_call_on_stack(StackCall* call) __asm__("standin_call_on_stack");
}

// Entered with the C convention; switches to the call's stack (or, for
// stackTop 0, to 4 bytes off a 16-byte boundary below its own, and records
// where), pushes the four arguments, loads the call's values into the
// callee-saved registers, calls, and records the stack pointer, those
// registers and the flags found after the call. The direction flag is cleared
// and everything else restored from the block, so a callee that gets them
// wrong is reported rather than fatal.
__asm__(
    ".text\n"
    ".globl standin_call_on_stack\n"
    "standin_call_on_stack:\n"
    "  movl 4(%esp), %eax\n"
    "  movl %eax, standin_active_call\n"
    "  movl %esp, 24(%eax)\n"
    "  movl %ebx, 28(%eax)\n"
    "  movl %esi, 32(%eax)\n"
    "  movl %edi, 36(%eax)\n"
    "  movl %ebp, 40(%eax)\n"
    "  movl 20(%eax), %ecx\n"
    "  testl %ecx, %ecx\n"
    "  jnz 1f\n"
    "  leal -16(%esp), %ecx\n"
    "  andl $-16, %ecx\n"
    "  addl $4, %ecx\n"
    "  movl %ecx, 20(%eax)\n"
    "1:\n"
    "  movl %ecx, %esp\n"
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
    "  pushfl\n"
    "  popl 80(%eax)\n"
    "  cld\n"
    "  movl 28(%eax), %ebx\n"
    "  movl 32(%eax), %esi\n"
    "  movl 36(%eax), %edi\n"
    "  movl 40(%eax), %ebp\n"
    "  movl 24(%eax), %esp\n"
    "  ret\n");

#if !defined(_WIN32)
// The host's own stack: the plug-in and the host's service function run on
// it. The top kCallerArea bytes stand for the caller's frame.
constexpr std::size_t kStackSize = 1 << 20, kCallerArea = 512, kPainted = 64 * 1024;
alignas(64) std::uint8_t stack[kStackSize];
#endif

}  // namespace

CallCheck CallEntry(zentrik::EntryPoint entry, std::int32_t selector, void* parameters, void* data, void* result) {
  StackCall call{};
#if defined(_WIN32)
  PaintStack();
#else
  // Hosts promise only 4-byte alignment: the arguments end 4 bytes off a 16-byte boundary.
  std::uint8_t* top = stack + kStackSize - kCallerArea + 4;
  std::memset(top - kPainted, kStackPaint, kPainted);
  std::uint8_t callerArea[kCallerArea - 4];
  for (std::size_t i = 0; i < sizeof callerArea; ++i) callerArea[i] = static_cast<std::uint8_t>(0xC0 + i * 7);
  std::memcpy(top, callerArea, sizeof callerArea);
  call.stackTop = reinterpret_cast<std::uint32_t>(top);
#endif
  call.entry = reinterpret_cast<std::uint32_t>(entry);
  call.selector = static_cast<std::uint32_t>(selector);
  call.parameters = reinterpret_cast<std::uint32_t>(parameters);
  call.data = reinterpret_cast<std::uint32_t>(data);
  call.result = reinterpret_cast<std::uint32_t>(result);
  const std::uint32_t load[4] = {0xB0B0B0B0, 0x51515151, 0xD1D1D1D1, 0xEBEBEBEB};
  std::memcpy(call.load, load, sizeof load);
  standin_call_on_stack(&call);

  CallCheck check;
  check.checked = true;
  check.bytesRemoved = static_cast<int>(call.after[0] - (call.stackTop - 16));
  std::memcpy(check.registersBefore, call.load, sizeof call.load);
  std::memcpy(check.registersAfter, &call.after[1], sizeof call.load);
  check.directionFlagSet = (call.flags & 0x400) != 0;
#if !defined(_WIN32)
  check.callerStackKept = std::memcmp(top, callerArea, sizeof callerArea) == 0;
#endif
  return check;
}

#else

CallCheck CallEntry(zentrik::EntryPoint entry, std::int32_t selector, void* parameters, void* data, void* result) {
  PaintStack();
  entry(selector, parameters, data, result);
  return {};
}

#endif

}  // namespace standin
