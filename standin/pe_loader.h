// A small loader for 32-bit Windows plug-in DLLs, so that the i386 stand-in
// host runs the shipped file's own bytes. It maps the sections at a base other
// than the preferred one, applies the base relocations, refuses a DLL that
// imports anything, calls the DLL entry as the system loader would and finds
// an export by name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace standin {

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

}  // namespace standin
