// The little the DLL needs in place of a C runtime, which it does not link.
#include <cstddef>

extern "C" {

// The DLL's entry: nothing of ours runs when the library is loaded or
// unloaded, so every notification simply succeeds.
__attribute__((stdcall)) int ZentrikDllEntry(void*, unsigned long, void*) { return 1; }

// The compiler may turn buffer clearing and struct copies into calls to these.
// They are written with string instructions so that it cannot turn them back
// into calls to themselves.
void* memset(void* dest, int value, std::size_t n) {
  void* d = dest;
  __asm__ volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
  return dest;
}

void* memcpy(void* dest, const void* src, std::size_t n) {
  void* d = dest;
  __asm__ volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
  return dest;
}

}  // extern "C"
