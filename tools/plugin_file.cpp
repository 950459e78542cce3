#include "plugin_file.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "output.h"
#include "pe_loader.h"
#include "sha256.h"

#if !defined(__i386__)
#include <dlfcn.h>
#endif

// What to do when the default plug-in file is missing.
#if defined(_WIN32)
constexpr const char* kDefaultPluginHint = "; zentrik-host.exe looks for Zentrik.bundle beside itself: give --plugin PATH";
#else
constexpr const char* kDefaultPluginHint = "; run make to build it";
#endif

namespace zentrik_host {

bool IsElf(const std::vector<std::uint8_t>& file) {
  return file.size() >= 4 && std::memcmp(file.data(), "\x7f" "ELF", 4) == 0;
}

std::vector<std::uint8_t> ReadPluginFile(const std::string& path, standin::PeFile& pe) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(FilePath(path), ec))
    throw CannotLoad{path + " is a directory; give the plug-in file itself (in a bundle, Contents/Windows/Zentrik.4DX)"};
  std::ifstream in(FilePath(path), std::ios::binary);
  if (!in)
    throw CannotLoad{"cannot open " + path +
                     (fs::exists(FilePath(path), ec) ? ": no permission to read it" : ": no such file") +
                     (path == DefaultPlugin() ? kDefaultPluginHint : "")};
  std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (file.empty()) throw CannotLoad{path + " is empty (0 bytes)"};
  if (IsElf(file)) return file;
  pe = standin::ReadPeFile(file);
  if (!pe.problem.empty()) throw CannotLoad{path + " " + pe.problem};
  if (!pe.Exports("FourDPack")) throw CannotLoad{path + " has no export named FourDPack, so it is no 4D plug-in"};
  return file;
}

namespace {

// Throws CannotLoad when the last call through the host broke the calling convention.
void CheckManners(const standin::Host& host, const std::string& during) {
  const std::string problem = host.LastCallCheck().Problem();
  if (!problem.empty())
    throw CannotLoad{"the plug-in broke the calling convention " + during + ": " + problem +
                     "; a 4D host would crash here"};
}

}  // namespace

#if !defined(_WIN32)
std::string DefaultPlugin() { return ZENTRIK_DEFAULT_PLUGIN; }

Plugin LoadPlugin(const std::string& path) {
  standin::PeFile pe;
  const std::vector<std::uint8_t> file = ReadPluginFile(path, pe);
#if defined(__i386__)
  if (IsElf(file)) throw CannotLoad{path + " is a native shared library; bin/zentrik-host runs it in the native host"};
  standin::ExportLoad load = standin::LoadExport(path, "FourDPack");
  if (load.address == nullptr) throw CannotLoad{load.error};
  return Plugin{reinterpret_cast<zentrik::EntryPoint>(load.address), load.dll};
#else
  if (!IsElf(file)) throw CannotLoad{path + " is a 32-bit Windows DLL; bin/zentrik-host runs it in the 32-bit host"};
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw CannotLoad{std::string("cannot load ") + dlerror()};
  std::shared_ptr<void> keep(handle, [](void* h) { dlclose(h); });
  void* fn = dlsym(handle, "FourDPack");
  if (fn == nullptr) throw CannotLoad{path + " has no export named FourDPack, so it is no 4D plug-in"};
  return Plugin{reinterpret_cast<zentrik::EntryPoint>(fn), keep};
#endif
}
#endif

void PrintVersion(const std::string& path) {
  WriteOut("zentrik-host " ZENTRIK_VERSION "\n");
  standin::PeFile pe;
  const std::vector<std::uint8_t> file = ReadPluginFile(path, pe);
  std::string what;
  if (IsElf(file)) {
    LoadPlugin(path);  // a shared library shows its exports only when loaded
    what = "a native shared library, which carries no version";
  } else {
    what = pe.version.empty() ? "no version resource" : "file version " + pe.version;
  }
  WriteOut("plug-in " + path + ": " + what + "\nplug-in SHA-256: " + zentrik::Sha256Hex(file) + "\n");
}

void CheckedInitialise(standin::Host& host) {
  host.Initialise();
  CheckManners(host, "while initialising");
}

standin::Value CheckedCall(standin::Host& host, const CommandInfo& c, const std::vector<standin::Arg>& args) {
  standin::Value v = host.Call(c, args);
  CheckManners(host, std::string("in ") + c.name);
  return v;
}

}  // namespace zentrik_host
