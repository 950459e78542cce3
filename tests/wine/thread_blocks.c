// Run under qemu-i386-static with the mending library preloaded: every thread
// keeps its own thread block (glibc's %gs) when a signal handler returns,
// which loads %gs again from its descriptor. qemu keeps one GDT for all
// threads, so without the library a thread would read back the block of the
// thread created last. Threads are created by the main thread and by other
// threads, several live at once, and then hundreds one after another (more
// than there are LDT entries to give, so finished threads' entries must be
// taken again).
#include <pthread.h>
#include <signal.h>
#include <stdio.h>

#include "thread_segment.h"

enum { kLive = 4, kOneAfterAnother = 600, kNearStack = 1 << 20 };

static pthread_barrier_t allStarted;
static int failures;

static void Nothing(int signal) { (void)signal; }

// A thread's own block: the same after a signal, through an LDT selector, and
// for threads this program creates, where glibc puts it, just above the
// thread's stack (a thread that started with its creator's block fails here).
static void Check(const char* who, long number, int created) {
  char here;
  void* before = (void*)ThreadBlock();
  raise(SIGUSR1);
  void* after = (void*)ThreadBlock();
  int inLdt = (Gs() & 4) != 0;
  int aboveStack = !created || ((char*)after > &here && (char*)after - &here < kNearStack);
  if (after != before || !inLdt || !aboveStack) {
    fprintf(stderr, "FAIL %s %ld: thread block %p became %p after a signal, %s its stack; %%gs 0x%x %s\n", who, number,
            before, after, aboveStack ? "above" : "not above", Gs(), inLdt ? "in the LDT" : "not in the LDT");
    __atomic_add_fetch(&failures, 1, __ATOMIC_RELAXED);
  }
}

static void* Live(void* number) {
  pthread_barrier_wait(&allStarted);
  Check("live thread", (long)number, 1);
  return NULL;
}

static void* Parent(void* number) {  // a live thread that creates one more
  pthread_t child;
  if (pthread_create(&child, NULL, Live, (void*)((long)number + 100)) != 0) return (void*)1;
  Live(number);
  pthread_join(child, NULL);
  return NULL;
}

static void* Short(void* number) {
  Check("thread", (long)number, 1);
  return NULL;
}

int main(void) {
  signal(SIGUSR1, Nothing);
  pthread_barrier_init(&allStarted, NULL, 2 * kLive + 1);
  pthread_t live[kLive];
  for (long i = 0; i < kLive; ++i)
    if (pthread_create(&live[i], NULL, Parent, (void*)i) != 0) return perror("pthread_create"), 2;
  pthread_barrier_wait(&allStarted);
  Check("main thread", 0, 0);
  for (int i = 0; i < kLive; ++i) {
    void* result;
    pthread_join(live[i], &result);
    if (result != NULL) return perror("pthread_create"), 2;
  }
  for (long i = 0; i < kOneAfterAnother; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, Short, (void*)i) != 0) return perror("pthread_create"), 2;
    pthread_join(thread, NULL);
  }
  printf("%d threads, %d kept their own thread block\n", 2 * kLive + 1 + kOneAfterAnother,
         2 * kLive + 1 + kOneAfterAnother - failures);
  return failures != 0;
}
