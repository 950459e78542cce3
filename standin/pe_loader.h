// Reading and loading 32-bit Windows plug-in DLLs.
//
// ReadPeFile reads a file's headers, exports and version resource from its
// bytes without running anything, on any build: it tells a 32-bit x86 DLL
// from a 64-bit one, a program, a foreign or a damaged file.
//
// The loader (32-bit x86 builds only) lets the i386 stand-in host run the
// shipped file's own bytes. It maps the sections at a base other than the
// preferred one, applies the base relocations, refuses a DLL that imports
// anything, calls the DLL entry as the system loader would and finds an export
// by name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace standin {

// What a file's bytes hold, as far as a plug-in host cares.
struct PeFile {
  // Empty for a well-formed 32-bit x86 DLL; otherwise what the file is
  // instead, as a phrase that follows its name: "is a 64-bit DLL; ...".
  std::string problem;
  bool cutShort = false;             // it ends before its headers or a section's bytes
  std::vector<std::string> exports;  // the names it exports code under
  std::string version;               // "A.B.C.D" from its version resource, or empty
  bool Exports(const std::string& name) const;
};
PeFile ReadPeFile(const std::vector<std::uint8_t>& bytes);

#if defined(__i386__) && !defined(_WIN32)
class LoadedDll;

struct DllLoad {
  std::shared_ptr<LoadedDll> dll;  // empty on failure
  std::string error;               // what was wrong, naming the file
};

DllLoad LoadDll(const std::string& path);

// The address of the export `name`, or null.
void* FindExport(const LoadedDll& dll, const std::string& name);

// Loads the DLL at path and finds its export `name`: the DLL (kept loaded
// while it is held) and the export's address, or what was wrong, naming the file.
struct ExportLoad {
  std::shared_ptr<LoadedDll> dll;
  void* address = nullptr;
  std::string error;
};
ExportLoad LoadExport(const std::string& path, const std::string& name);

// Where the image was mapped, where it wanted to be, and its size in memory.
std::uintptr_t MappedBase(const LoadedDll& dll);
std::uintptr_t PreferredBase(const LoadedDll& dll);
std::size_t MappedSize(const LoadedDll& dll);
#endif

}  // namespace standin
