// The stand-in host keeps every value flush against an inaccessible page,
// with the few POSIX mapping calls below. In the Windows programs (the Wine
// suite, zentrik-host.exe) those calls are served by the Windows memory
// manager, so the same host code lays out the same guarded storage there.
#pragma once
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>

#define PROT_NONE 0
#define PROT_READ 1
#define PROT_WRITE 2
#define MAP_PRIVATE 0x02
#define MAP_ANONYMOUS 0x20
#define MAP_FAILED (reinterpret_cast<void*>(-1))

inline DWORD WindowsProtection(int protection) {
  if (protection & PROT_WRITE) return PAGE_READWRITE;
  return protection & PROT_READ ? PAGE_READONLY : PAGE_NOACCESS;
}

// Anonymous private mappings only: what the stand-in host asks for.
inline void* mmap(void* address, std::size_t size, int protection, int, int, long) {
  void* p = VirtualAlloc(address, size, MEM_RESERVE | MEM_COMMIT, WindowsProtection(protection));
  return p ? p : MAP_FAILED;
}

inline int mprotect(void* address, std::size_t size, int protection) {
  DWORD old;
  return VirtualProtect(address, size, WindowsProtection(protection), &old) ? 0 : -1;
}

inline int munmap(void* address, std::size_t) { return VirtualFree(address, 0, MEM_RELEASE) ? 0 : -1; }
