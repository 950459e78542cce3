// Preloaded into the 32-bit Wine loader when it runs under qemu-i386-static.
// qemu 7.2's user mode differs from a real kernel in four ways that stop or
// crash Wine; each part here restores what the kernel does:
//   1. mmap with MAP_FIXED_NOREPLACE: qemu takes the address as a hint and
//      returns another one, so Wine never learns that the range is taken and
//      spends minutes reserving address space. The kernel fails with EEXIST.
//   2. mmap with a file offset that is not page-aligned: qemu cuts the offset
//      down and maps the wrong bytes of a PE file. The kernel fails with EINVAL.
//   3. guest page faults reach Wine's SIGSEGV handler with trap number -1,
//      which it does not know. The kernel reports 14, a page fault.
//   4. qemu keeps one GDT for all guest threads, where the kernel gives each
//      thread its own thread-local storage slots. glibc's %gs (its thread
//      block) and Wine's %fs (the Windows thread block) live in such slots,
//      and both are read again from the table whenever a signal handler
//      returns (and in Wine's handlers), so a thread would pick up the block
//      of whichever thread last wrote the slot: Wine's helper processes died
//      with "uncaught target signal 11". Here each thread's blocks live in
//      LDT entries of their own instead (see "Thread blocks" below).
#define _GNU_SOURCE
#include <asm/ldt.h>
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>

#include "thread_segment.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

extern int* __errno_location(void);
extern int __sigaction(int, const struct sigaction*, struct sigaction*);
extern void* malloc(size_t);
extern void free(void*);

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

// Thread blocks. The LDT is one per process on a real kernel too, so an entry
// of its own for each thread's block is read back right by every thread.
//  - Wine asks once, through syscall(), for a GDT slot for the Windows thread
//    block; refused, it keeps one LDT entry per thread (from entry 512 on,
//    when %gs is not a GDT selector at its start).
//  - glibc's loader puts the main thread's block in a GDT slot before any of
//    this runs; the constructor moves it to an LDT entry below 512. Each new
//    thread starts in a wrapper that does the same before the thread's own
//    code runs. Entries are kept per block address: a new thread whose block
//    is where a finished thread's was takes its entry. Should all be taken,
//    a thread stays on the GDT slot, as without this library.
//  - glibc takes the new thread's slot number from the creating thread's %gs
//    and qemu then loads the child's %gs from it, so the creator points %gs
//    at the GDT slot around pthread_create, with its own block written there
//    first. Signals stay blocked meanwhile (a handler's return would reload
//    %gs from the slot the new thread has just taken), and also in the new
//    thread until it has its own entry. One creation at a time, so that no
//    other creator rewrites the slot in between.
// Threads that glibc starts on its own (timers, asynchronous I/O) do not
// pass through here; Wine's own libraries start none.
enum { kFirstWineLdtEntry = 512 };
static unsigned short gdtSelector;              // glibc's slot, 0 when %gs was not in the GDT
static uintptr_t ldtBlock[kFirstWineLdtEntry];  // the block each LDT entry maps, 0 if none; entry 0 unused
static int creating;

static void LoadGs(unsigned short selector) { __asm__ volatile("movw %0, %%gs" : : "r"(selector) : "memory"); }

static struct user_desc BlockDescriptor(unsigned entry, uintptr_t block) {  // as glibc writes it
  struct user_desc d = {
      .entry_number = entry, .base_addr = block, .limit = 0xfffff, .seg_32bit = 1, .limit_in_pages = 1, .useable = 1};
  return d;
}

static void MoveBlockToLdt(void) {
  if (gdtSelector == 0) return;
  uintptr_t block = ThreadBlock();
  unsigned entry = 1;
  while (entry < kFirstWineLdtEntry && __atomic_load_n(&ldtBlock[entry], __ATOMIC_ACQUIRE) != block) ++entry;
  for (unsigned e = 1; entry == kFirstWineLdtEntry && e < kFirstWineLdtEntry; ++e) {
    uintptr_t none = 0;
    if (__atomic_compare_exchange_n(&ldtBlock[e], &none, block, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) entry = e;
  }
  if (entry == kFirstWineLdtEntry) return;
  struct user_desc d = BlockDescriptor(entry, block);
  if (SystemCall(SYS_modify_ldt, 0x11, (long)&d, sizeof d, 0, 0, 0) == 0) LoadGs(entry << 3 | 7);
}

typedef unsigned long long KernelSignalSet;

static void SetSignalMask(const KernelSignalSet* mask, KernelSignalSet* old) {
  SystemCall(SYS_rt_sigprocmask, SIG_SETMASK, (long)mask, (long)old, sizeof *mask, 0, 0);
}

struct ThreadStart {
  void* (*routine)(void*);
  void* argument;
  KernelSignalSet mask;  // the creator's, restored once the thread has its entry
};

static void* StartThread(void* p) {
  struct ThreadStart start = *(struct ThreadStart*)p;
  free(p);
  MoveBlockToLdt();
  SetSignalMask(&start.mask, NULL);
  return start.routine(start.argument);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*), void* argument) {
  static int (*create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  if (create == NULL) create = dlsym(RTLD_NEXT, "pthread_create");
  if (gdtSelector == 0) return create(thread, attributes, routine, argument);
  struct ThreadStart* start = malloc(sizeof *start);
  if (start == NULL) return EAGAIN;
  start->routine = routine;
  start->argument = argument;
  const KernelSignalSet all = ~0ULL;
  KernelSignalSet mask;
  SetSignalMask(&all, &mask);
  start->mask = mask;
  while (__atomic_exchange_n(&creating, 1, __ATOMIC_ACQUIRE)) SystemCall(SYS_sched_yield, 0, 0, 0, 0, 0, 0);
  unsigned short own = Gs();
  if (own != gdtSelector) {
    struct user_desc d = BlockDescriptor(gdtSelector >> 3, ThreadBlock());
    SystemCall(SYS_set_thread_area, (long)&d, 0, 0, 0, 0, 0);
    LoadGs(gdtSelector);
  }
  int result = create(thread, attributes, StartThread, start);
  if (own != gdtSelector) LoadGs(own);
  __atomic_store_n(&creating, 0, __ATOMIC_RELEASE);
  SetSignalMask(&mask, NULL);
  if (result != 0) free(start);
  return result;
}

// Wine's only callers of set_thread_area ask for the Windows thread block's
// GDT slot (and later fill it): refused, as a kernel with no free slot does.
long syscall(long number, ...) {
  va_list list;
  va_start(list, number);
  long a[6];
  for (int i = 0; i < 6; ++i) a[i] = va_arg(list, long);
  va_end(list);
  long r = number == SYS_set_thread_area ? -ESRCH : SystemCall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  if ((unsigned long)r >= -4095UL) {
    *__errno_location() = (int)-r;
    return -1;
  }
  return r;
}

// qemu hands this library to the Wine loader through LD_PRELOAD. Taken out of
// the environment again, it is not offered to the native wineserver that Wine
// starts (a 64-bit program cannot load it); Wine's own child processes get it
// from the loader wrapper. The main thread's block moves to the LDT here,
// before Wine starts.
__attribute__((constructor)) static void Start(int argc, char** argv, char** envp) {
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
  unsigned short gs = Gs();
  if (gs != 0 && !(gs & 4)) gdtSelector = gs;
  MoveBlockToLdt();
}
