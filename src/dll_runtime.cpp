// The DLL's entry. The DLL links no C runtime (-nostdlib), so a call the
// compiler might emit to memset or memcpy fails the link instead of importing them.
#include <cstdint>

#include "host_access.h"

// When the library is attached, the text guard takes a value no host can
// know in advance: the time-stamp counter, where the image was placed and
// where the loader's stack lies. No operating-system service is called.
extern "C" __attribute__((stdcall)) int ZentrikDllEntry(void* instance, unsigned long reason, void*) {
  constexpr unsigned long kProcessAttach = 1;
  if (reason == kProcessAttach) {
    zentrik::host::SeedTextGuard(static_cast<std::uintptr_t>(__builtin_ia32_rdtsc()),
                                 reinterpret_cast<std::uintptr_t>(instance),
                                 reinterpret_cast<std::uintptr_t>(&instance));
  }
  return 1;
}
