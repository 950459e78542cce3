// Calls an entry point the way a 32-bit Windows host does and measures how
// many bytes of arguments the callee removed from the stack. The call is made
// with the stack deliberately 4 bytes off 16-byte alignment, since hosts
// promise no more than 4.
#pragma once
#if defined(__i386__)
#include <cstdint>

#include "plugin_abi.h"

namespace testing_plugin {

inline int BytesRemovedByEntry(zentrik::EntryPoint entry, std::int32_t selector, void* parameters, void* data,
                               void* result) {
  struct {
    std::int32_t selector;
    void* parameters;
    void* data;
    void* result;
    void* entry;
    std::int32_t removed;
  } call{selector, parameters, data, result, reinterpret_cast<void*>(entry), 0};
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "andl $-16, %%esp\n\t"
      "subl $4, %%esp\n\t"
      "movl %%esp, %%edi\n\t"
      "pushl 12(%%ebx)\n\t"
      "pushl 8(%%ebx)\n\t"
      "pushl 4(%%ebx)\n\t"
      "pushl 0(%%ebx)\n\t"
      "call *16(%%ebx)\n\t"
      "movl %%esp, %%eax\n\t"
      "subl %%edi, %%eax\n\t"
      "addl $16, %%eax\n\t"
      "movl %%eax, 20(%%ebx)\n\t"
      "movl %%esi, %%esp"
      :
      : "b"(&call)
      : "eax", "ecx", "edx", "esi", "edi", "memory", "cc");
  return call.removed;
}

}  // namespace testing_plugin
#endif
