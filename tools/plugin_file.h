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

// No plug-in file comes near this; a larger one, or one that is no regular
// file (a device such as /dev/zero, a pipe), is refused before it is read.
constexpr std::uintmax_t kMaxPluginBytes = 64 << 20;

// A plug-in file's bytes, read and checked: a native shared library (ELF), or
// a 32-bit x86 DLL exporting FourDPack, with what its headers say.
struct PluginFile {
  std::vector<std::uint8_t> bytes;
  bool isElf = false;
  standin::PeFile pe;  // for a DLL
};

// The file at `path`, or CannotLoad saying what it is instead.
PluginFile ReadPluginFile(const std::string& path);

// A path given in UTF-8, the tool's text: on Windows too, where a narrow
// path would be read in the ANSI code page.
inline std::filesystem::path FilePath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The tool: a call, a batch, --list, --version or --help; returns the exit status.
int Main(int argc, char** argv);

struct Plugin {
  zentrik::EntryPoint entry = nullptr;
  std::shared_ptr<void> keep;  // keeps the loaded file mapped
};

// The checked file loaded, in the way this build loads a plug-in.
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
