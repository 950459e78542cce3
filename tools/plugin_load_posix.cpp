#include "plugin_load.h"

#if !defined(__i386__)
#include <dlfcn.h>
#endif

namespace zentrik_host {

std::string DefaultPlugin() { return ZENTRIK_DEFAULT_PLUGIN; }
const char* const kDefaultPluginMissing = "; run make to build it";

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
