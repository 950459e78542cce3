// The DLL links no C runtime. Its entry only reports success: nothing of ours
// runs when the library is loaded or unloaded. Should the compiler ever emit a
// call to memset or memcpy, the link fails here rather than importing them.
extern "C" __attribute__((stdcall)) int ZentrikDllEntry(void*, unsigned long, void*) { return 1; }
