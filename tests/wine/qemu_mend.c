// Preloaded into the 32-bit Wine loader when it runs under qemu-i386-static.
// qemu 7.2's user mode differs from a real kernel in three ways that stop
// Wine; each function here restores what the kernel does:
//   1. mmap with MAP_FIXED_NOREPLACE: qemu takes the address as a hint and
//      returns another one, so Wine never learns that the range is taken and
//      spends minutes reserving address space. The kernel fails with EEXIST.
//   2. mmap with a file offset that is not page-aligned: qemu cuts the offset
//      down and maps the wrong bytes of a PE file. The kernel fails with EINVAL.
//   3. guest page faults reach Wine's SIGSEGV handler with trap number -1,
//      which it does not know. The kernel reports 14, a page fault.
// Built without the C library: its own system calls, nothing that could pull
// in a symbol Wine's code would otherwise find first. Only errno and the real
// sigaction come from the C library already in the process.
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

extern int* __errno_location(void);
extern int __sigaction(int, const struct sigaction*, struct sigaction*);

// A system call with up to six arguments; the sixth travels in ebp, which the
// compiler may be using, so it is loaded and restored around the trap.
static long SystemCall(long number, long a1, long a2, long a3, long a4, long a5, long a6) {
  long call[2] = {number, a6};
  long result;
  __asm__ volatile(
      "pushl %%ebp\n\t"
      "movl 4(%%eax), %%ebp\n\t"
      "movl 0(%%eax), %%eax\n\t"
      "int $0x80\n\t"
      "popl %%ebp"
      : "=a"(result)
      : "a"(call), "b"(a1), "c"(a2), "d"(a3), "S"(a4), "D"(a5)
      : "memory");
  return result;
}

static void* Failed(int error) {
  *__errno_location() = error;
  return MAP_FAILED;
}

static void* MendedMap(void* address, size_t length, int protection, int flags, int fd, uint64_t offset) {
  if (offset & 4095) return Failed(EINVAL);
  long r = SystemCall(SYS_mmap2, (long)address, (long)length, protection, flags, fd, (long)(offset >> 12));
  if ((unsigned long)r >= -4095UL) return Failed((int)-r);
  if ((flags & MAP_FIXED_NOREPLACE) && (void*)r != address) {
    SystemCall(SYS_munmap, r, (long)length, 0, 0, 0, 0);
    return Failed(EEXIST);
  }
  return (void*)r;
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  return MendedMap(address, length, protection, flags, fd, (uint32_t)offset);
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) {
  return MendedMap(address, length, protection, flags, fd, (uint64_t)offset);
}

static void (*segvHandler)(int, siginfo_t*, void*);

static void MendTrapNumber(int signal, siginfo_t* info, void* context) {
  greg_t* trap = &((ucontext_t*)context)->uc_mcontext.gregs[REG_TRAPNO];
  if (*trap == -1) *trap = 14;
  segvHandler(signal, info, context);
}

int sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
  if (signal != SIGSEGV || action == NULL || !(action->sa_flags & SA_SIGINFO)) return __sigaction(signal, action, old);
  struct sigaction mended = *action;
  void (*previous)(int, siginfo_t*, void*) = segvHandler;
  mended.sa_sigaction = MendTrapNumber;
  segvHandler = action->sa_sigaction;
  int r = __sigaction(signal, &mended, old);
  if (r == 0 && old != NULL && old->sa_sigaction == MendTrapNumber) old->sa_sigaction = previous;
  return r;
}

// qemu hands this library to the Wine loader through LD_PRELOAD. Taken out of
// the environment again, it is not offered to the native wineserver that Wine
// starts (a 64-bit program cannot load it); Wine's own child processes get it
// from the loader wrapper.
__attribute__((constructor)) static void ForgetPreload(int argc, char** argv, char** envp) {
  (void)argc;
  (void)argv;
  static const char kName[] = "LD_PRELOAD=";
  char** out = envp;
  for (char** in = envp; *in != NULL; ++in) {
    size_t i = 0;
    while (i < sizeof kName - 1 && (*in)[i] == kName[i]) ++i;
    if (i < sizeof kName - 1) *out++ = *in;
  }
  *out = NULL;
}
