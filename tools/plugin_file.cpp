/*
 * Reads a plug-in file into memory and refuses anything that cannot be a plug-in before it is
 * loaded. It then wraps each plug-in call so that a fault or a broken calling convention is blamed
 * on the plug-in. ReadPluginFile is the gate used by LoadPlugin, PrintVersion and --check.
 * CheckedInitialise and CheckedCall set the call-under-way text that the fault handler reads and
 * clear it after the call. They then turn the host's last-call check into CannotLoad.
 */
#include "plugin_file.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "output.h"
#include "plugin_load.h"
#include "sha256.h"

namespace zentrik_host {
namespace {

namespace fs = std::filesystem;

bool IsElf(const std::vector<std::uint8_t>& file) {
  return file.size() >= 4 && std::memcmp(file.data(), "\177ELF", 4) == 0;
}

// What a path that is no regular file names instead, for a message.
std::string WhatItIs(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory: return "a directory";
    case fs::file_type::character: return "a character device";
    case fs::file_type::block: return "a block device";
    case fs::file_type::fifo: return "a pipe";
    case fs::file_type::socket: return "a socket";
    default: return "no regular file";
  }
}

CannotLoad TooLarge(const std::string& path, std::uintmax_t bytes) {
  // The size is shown in MiB: kMaxPluginBytes >> 20 is 64.
  return {path + " is " + std::to_string(bytes) + " bytes, larger than any plug-in file (at most " +
          std::to_string(kMaxPluginBytes >> 20) + " MiB); give the plug-in file itself"};
}

// Throws CannotLoad when the last call through the host broke the calling convention.
void CheckManners(const standin::Host& host, const std::string& during) {
  // An empty problem means the last call kept the convention.
  const std::string problem = host.LastCallCheck().Problem();
  if (!problem.empty())
    throw CannotLoad{"the plug-in broke the calling convention " + during + ": " + problem +
                     "; a 4D host would crash here"};
}

}  // namespace

PluginFile ReadPluginFile(const std::string& path) {
  // What the path is comes first: a device such as /dev/zero would never end.
  std::error_code ec;
  const fs::path file_path = FilePath(path);
  const fs::file_status status = fs::status(file_path, ec);
  // Only the default path gets the extra hint on how to build or find it.
  const std::string build = path == DefaultPlugin() ? kDefaultPluginMissing : "";
  // This is tested before ec, so a missing file gets its own message instead of the system's
  // wording.
  if (status.type() == fs::file_type::not_found) throw CannotLoad{"cannot open " + path + ": no such file" + build};
  if (ec) throw CannotLoad{"cannot open " + path + ": " + ec.message()};
  if (status.type() == fs::file_type::directory)
    throw CannotLoad{path +
                     " is a directory; give the plug-in file itself (in a bundle, Contents/Windows/Zentrik.4DX)"};
  if (status.type() != fs::file_type::regular)
    throw CannotLoad{path + " is " + WhatItIs(status.type()) + ", not a regular file; give the plug-in file itself"};
  // A size that cannot be read is passed over here, because the read loop below enforces the same
  // limit.
  if (const std::uintmax_t size = fs::file_size(file_path, ec); !ec && size > kMaxPluginBytes)
    throw TooLarge(path, size);

  std::ifstream in(file_path, std::ios::binary);
  if (!in) throw CannotLoad{"cannot open " + path + ": no permission to read it"};
  PluginFile file;
  std::vector<char> chunk(1 << 16);
  // The last, short chunk sets failbit, but gcount still holds its bytes, so the loop appends them
  // before it ends.
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    file.bytes.insert(file.bytes.end(), chunk.data(), chunk.data() + in.gcount());
    if (file.bytes.size() > kMaxPluginBytes) throw TooLarge(path, file.bytes.size());  // it grew as it was read
  }
  // The test is bad() only, not fail(), since reaching end of file is how the loop normally ends.
  if (in.bad()) throw CannotLoad{"cannot read " + path + ": a read failed"};
  if (file.bytes.empty()) throw CannotLoad{path + " is empty (0 bytes)"};
  file.isElf = IsElf(file.bytes);
  // A shared library is not parsed as PE; OpenPlugin decides whether this build can load it.
  if (file.isElf) return file;
  file.pe = standin::ReadPeFile(file.bytes);
  if (!file.pe.problem.empty()) throw CannotLoad{path + " " + file.pe.problem};
  if (!file.pe.Exports("FourDPack")) throw CannotLoad{path + " has no export named FourDPack, so it is no 4D plug-in"};
  return file;
}

Plugin LoadPlugin(const std::string& path) { return OpenPlugin(path, ReadPluginFile(path)); }

void PrintVersion(const std::string& path) {
  WriteOut("zentrik-host " ZENTRIK_VERSION "\n");
  const PluginFile file = ReadPluginFile(path);
  std::string what;
  if (file.isElf) {
    // The loaded plug-in is dropped at once; loading it raises the same CannotLoad refusals that a
    // call would.
    OpenPlugin(path, file);  // a shared library shows its exports only when loaded
    what = "a native shared library, which carries no version";
  } else {
    what = file.pe.version.empty() ? "no version resource" : "file version " + file.pe.version;
  }
  WriteOut("plug-in " + path + ": " + what + "\nplug-in SHA-256: " + zentrik::Sha256Hex(file.bytes) + "\n");
}

void CheckedInitialise(standin::Host& host) {
  // This is set before the call so that a fault inside Initialise is reported as the plug-in's. It
  // is cleared right after, so any later fault counts as the tool's own.
  SetCallUnderWay("while initialising");
  host.Initialise();
  SetCallUnderWay(nullptr);
  CheckManners(host, "while initialising");
}

standin::Value CheckedCall(standin::Host& host, const CommandInfo& c, const std::vector<standin::Arg>& args) {
  // The fault handler keeps only this pointer, so the string must live until
  // SetCallUnderWay(nullptr) below, which it does as a local.
  const std::string during = std::string("in ") + c.name;
  SetCallUnderWay(during.c_str());
  standin::Value v = host.Call(c, args);
  SetCallUnderWay(nullptr);
  CheckManners(host, during);
  return v;
}

}  // namespace zentrik_host
