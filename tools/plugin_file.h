// The plug-in: its file checked before anything runs, loaded, and each call
// through it checked for the manners a 4D host relies on.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host_args.h"
#include "pe_loader.h"

namespace zentrik_host {

// A plug-in file that cannot be loaded, or a plug-in that broke a call (exit 1).
struct CannotLoad {
  std::string message;
};

struct Plugin {
  zentrik::EntryPoint entry = nullptr;
  std::shared_ptr<void> keep;  // keeps the loaded file mapped
};

// The tool: one call, a batch, --list, --version or --help; returns the exit status.
int Main(int argc, char** argv);

// The plug-in file used without --plugin: the bundle of the last make, or in
// zentrik-host.exe the bundle beside the program.
std::string DefaultPlugin();

// A path given in UTF-8: on Windows too, where a narrow path is read in the ANSI code page.
inline std::filesystem::path FilePath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The file's bytes: a native shared library, or a 32-bit x86 DLL that
// exports FourDPack (pe describes it); otherwise CannotLoad, saying what the file is instead.
std::vector<std::uint8_t> ReadPluginFile(const std::string& path, standin::PeFile& pe);
bool IsElf(const std::vector<std::uint8_t>& file);

// A 32-bit x86 DLL exporting FourDPack in the 32-bit host, a native shared
// library in the native one, loaded by Windows in zentrik-host.exe; otherwise CannotLoad, saying what the file is.
Plugin LoadPlugin(const std::string& path);

// Prints the tool's version, the plug-in file's version and its SHA-256,
// after the same checks as a call.
void PrintVersion(const std::string& path);

// Initialises the plug-in, then calls it: CannotLoad when a call removed the
// wrong number of bytes of arguments, changed a register the caller keeps or
// left the direction flag set, since a real 4D host would crash there.
void CheckedInitialise(standin::Host& host);
standin::Value CheckedCall(standin::Host& host, const CommandInfo& c, const std::vector<standin::Arg>& args);

}  // namespace zentrik_host
