// The suites' plug-in is the shipped DLL, loaded from its own file by the
// stand-in host's PE loader.
#include <cstdio>
#include <cstdlib>

#include "pe_loader.h"
#include "plugin_under_test.h"

namespace testing_plugin {

zentrik::EntryPoint Entry() {
  static const zentrik::EntryPoint entry = [] {
    static const standin::ExportLoad load = standin::LoadExport(ZENTRIK_SHIPPED_DLL, "FourDPack");
    if (load.address == nullptr) {
      std::fprintf(stderr, "cannot use the shipped DLL: %s\n", load.error.c_str());
      std::exit(1);
    }
    return reinterpret_cast<zentrik::EntryPoint>(load.address);
  }();
  return entry;
}

}  // namespace testing_plugin
