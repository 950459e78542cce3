// The page size for the stand-in host's guarded storage in the Windows test
// program (see sys/mman.h beside this file).
#pragma once
#include_next <unistd.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#define _SC_PAGESIZE 30

inline long sysconf(int) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return static_cast<long>(info.dwPageSize);
}
