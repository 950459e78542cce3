#include <unistd.h>

#include <csignal>
#include <cstring>

#include "plugin_load.h"

#if !defined(__i386__)
#include <dlfcn.h>
#endif

namespace zentrik_host {
namespace {

void Say(const char* s) { (void)!write(STDERR_FILENO, s, std::strlen(s)); }

// Runs on a stack of its own, as the plug-in may have left its stack unusable;
// only calls that are safe in a signal handler.
extern "C" void OnFault(int signal) {
  const char* during = CallUnderWay();
  if (during == nullptr) {  // the tool's own fault: ended as it would have been (SA_RESETHAND)
    std::raise(signal);
    return;
  }
  const char* what = signal == SIGILL    ? " with an illegal instruction (SIGILL)"
                     : signal == SIGFPE  ? " with an arithmetic fault, such as a division by zero (SIGFPE)"
                     : signal == SIGTRAP ? " at a breakpoint (SIGTRAP)"
                     : signal == SIGBUS  ? " with a bad memory access (SIGBUS)"
                                         : " with a bad memory access (SIGSEGV)";
  if (CrashReport()) {
    // --check's report: the fault came from the plug-in's code, in the
    // middle of a call, so the tool's own state is whole enough to write it.
    CrashReport()(std::string("stopped the process ") + during + what);
    _exit(1);
  }
  Say("zentrik-host: the plug-in stopped the process ");
  Say(during);
  Say(what);
  Say("; a 4D host would crash here\n");
  _exit(1);
}

}  // namespace

void WatchForPluginFaults() {
  static char stack[1 << 16];
  stack_t alternate{};
  alternate.ss_sp = stack;
  alternate.ss_size = sizeof stack;
  sigaltstack(&alternate, nullptr);
  struct sigaction action {};
  action.sa_handler = OnFault;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP}) sigaction(signal, &action, nullptr);
}

// The Linux tool is no release's program, and Linux file systems keep no download marks.
const char* const kLoadedBy = "the tool's own DLL loader (zentrik-host.exe uses Windows')";
std::string ReleaseFolder() { return {}; }
const bool kSeesDownloadMarks = false;

std::string DefaultPlugin() { return ZENTRIK_DEFAULT_PLUGIN; }
const char* const kDefaultPluginMissing = "; run make to build it";
const char* const kPluginHelp =
    "the plug-in file: a .4DX DLL (by default the bundle of the\n"
    "                   last make) or the native build/native/libzentrik.so";

Plugin OpenPlugin(const std::string& path, const PluginFile& file) {
#if defined(__i386__)
  if (file.isElf) throw CannotLoad{path + " is a native shared library; bin/zentrik-host runs it in the native host"};
  standin::ExportLoad load = standin::LoadExport(path, "FourDPack");
  if (load.address == nullptr) throw CannotLoad{load.error};
  return Plugin{reinterpret_cast<zentrik::EntryPoint>(load.address), load.dll};
#else
  if (!file.isElf) throw CannotLoad{path + " is a 32-bit Windows DLL; bin/zentrik-host runs it in the 32-bit host"};
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw CannotLoad{std::string("cannot load ") + dlerror()};
  std::shared_ptr<void> keep(handle, [](void* h) { dlclose(h); });
  void* fn = dlsym(handle, "FourDPack");
  if (fn == nullptr) throw CannotLoad{path + " has no export named FourDPack, so it is no 4D plug-in"};
  return Plugin{reinterpret_cast<zentrik::EntryPoint>(fn), keep};
#endif
}

}  // namespace zentrik_host
