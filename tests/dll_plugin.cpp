// The suites' plug-in is the shipped DLL, loaded from its own file by the
// stand-in host's PE loader.
#include <cstdio>
#include <cstdlib>

#include "pe_loader.h"
#include "plugin_under_test.h"

namespace testing_plugin {

zentrik::EntryPoint Entry() {
  static const zentrik::EntryPoint entry = [] {
    standin::DllLoad load = standin::LoadDll(ZENTRIK_SHIPPED_DLL);
    void* fn = load.dll ? standin::FindExport(*load.dll, "FourDPack") : nullptr;
    if (fn == nullptr) {
      std::fprintf(stderr, "cannot use %s: %s\n", ZENTRIK_SHIPPED_DLL,
                   load.dll ? "no export named FourDPack" : load.error.c_str());
      std::exit(1);
    }
    static std::shared_ptr<standin::LoadedDll> keep = load.dll;
    return reinterpret_cast<zentrik::EntryPoint>(fn);
  }();
  return entry;
}

}  // namespace testing_plugin
