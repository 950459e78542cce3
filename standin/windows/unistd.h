// The page size for the stand-in host's guarded storage in Windows programs
// (see sys/mman.h beside this file, which also brings in windows.h).
#pragma once
#include_next <unistd.h>

#include "sys/mman.h"

#define _SC_PAGESIZE 30

inline long sysconf(int) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return static_cast<long>(info.dwPageSize);
}
