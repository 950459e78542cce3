// glibc's thread block on 32-bit x86, as the mending library and its test
// read it: %gs selects the block, whose first word is its own address.
#pragma once
#include <stdint.h>

static inline uintptr_t ThreadBlock(void) {
  uintptr_t block;
  __asm__ volatile("movl %%gs:0, %0" : "=r"(block));
  return block;
}

static inline unsigned short Gs(void) {
  unsigned short selector;
  __asm__ volatile("movw %%gs, %0" : "=r"(selector));
  return selector;
}
