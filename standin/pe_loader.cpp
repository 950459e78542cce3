#include "pe_loader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace standin {
namespace {

// The few PE structures the loader reads, laid out as in the file.
#pragma pack(push, 1)
struct FileHeader {
  std::uint16_t machine, sectionCount;
  std::uint32_t timestamp, symbolTable, symbolCount;
  std::uint16_t optionalHeaderSize, characteristics;
};
struct DataDirectory {
  std::uint32_t rva, size;
};
struct OptionalHeader32 {
  std::uint16_t magic;
  std::uint8_t linkerMajor, linkerMinor;
  std::uint32_t codeSize, dataSize, bssSize, entryPoint, codeBase, dataBase, imageBase;
  std::uint32_t sectionAlignment, fileAlignment;
  std::uint16_t versions[6];
  std::uint32_t win32Version, imageSize, headersSize, checksum;
  std::uint16_t subsystem, dllCharacteristics;
  std::uint32_t stackReserve, stackCommit, heapReserve, heapCommit, loaderFlags, directoryCount;
  DataDirectory directories[16];
};
struct SectionHeader {
  char name[8];
  std::uint32_t virtualSize, rva, rawSize, rawOffset, relocations, lineNumbers;
  std::uint16_t relocationCount, lineNumberCount;
  std::uint32_t characteristics;
};
struct ImportDescriptor {
  std::uint32_t originalFirstThunk, timestamp, forwarderChain, name, firstThunk;
};
struct ExportDirectory {
  std::uint32_t characteristics, timestamp;
  std::uint16_t major, minor;
  std::uint32_t name, ordinalBase, functionCount, nameCount, functions, names, nameOrdinals;
};
#pragma pack(pop)

constexpr std::uint16_t kMachineI386 = 0x14C;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;
constexpr std::uint16_t kFileDll = 0x2000;
constexpr int kExportDirectory = 0, kImportDirectory = 1, kRelocationDirectory = 5;
constexpr std::uint32_t kScnExecute = 0x20000000, kScnWrite = 0x80000000;
constexpr std::uint32_t kDllProcessAttach = 1, kDllProcessDetach = 0;

using DllEntry = int(__attribute__((stdcall)) *)(void*, std::uint32_t, void*);

}  // namespace

class LoadedDll {
 public:
  ~LoadedDll() {
    if (attached_) reinterpret_cast<DllEntry>(base_ + entryRva_)(base_, kDllProcessDetach, nullptr);
    if (base_ != nullptr) munmap(base_, size_);
  }

  std::string Load(const std::string& path);
  void* Export(const std::string& name) const;
  std::uintptr_t Base() const { return reinterpret_cast<std::uintptr_t>(base_); }
  std::uintptr_t Preferred() const { return preferred_; }
  std::size_t Size() const { return size_; }

 private:
  // A pointer into the mapped image, or null when [rva, rva + size) lies outside it.
  template <class T = std::uint8_t>
  T* At(std::uint32_t rva, std::size_t size = sizeof(T)) const {
    return rva <= size_ && size <= size_ - rva ? reinterpret_cast<T*>(base_ + rva) : nullptr;
  }
  std::string CheckImports(const DataDirectory& d) const;
  std::string Relocate(const DataDirectory& d, std::uint32_t delta);

  std::uint8_t* base_ = nullptr;
  std::size_t size_ = 0;
  std::uintptr_t preferred_ = 0;
  std::uint32_t entryRva_ = 0;
  DataDirectory exports_{};
  bool attached_ = false;
};

std::string LoadedDll::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot open " + path;
  std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto fileAt = [&file](std::size_t offset, std::size_t size) {
    return offset <= file.size() && size <= file.size() - offset ? file.data() + offset : nullptr;
  };

  const std::uint8_t* dos = fileAt(0, 0x40);
  if (dos == nullptr || dos[0] != 'M' || dos[1] != 'Z') return path + " is not a PE file (no MZ header)";
  std::uint32_t peOffset;
  std::memcpy(&peOffset, dos + 0x3C, 4);
  const std::uint8_t* signature = fileAt(peOffset, 4 + sizeof(FileHeader) + 2);
  if (signature == nullptr || std::memcmp(signature, "PE\0\0", 4) != 0) return path + " is not a PE file (no PE signature)";
  FileHeader fh;
  std::memcpy(&fh, signature + 4, sizeof fh);
  std::uint16_t magic;
  std::memcpy(&magic, signature + 4 + sizeof fh, 2);
  if (fh.machine == kMachineAmd64 || magic == kMagicPe32Plus) return path + " is a 64-bit PE file; a 32-bit x86 DLL is needed";
  if (fh.machine != kMachineI386 || magic != kMagicPe32) return path + " is not a 32-bit x86 PE file";
  if ((fh.characteristics & kFileDll) == 0) return path + " is not a DLL";
  const std::size_t optionalAt = peOffset + 4 + sizeof fh;
  if (fh.optionalHeaderSize < sizeof(OptionalHeader32) || fileAt(optionalAt, sizeof(OptionalHeader32)) == nullptr)
    return path + " has a truncated optional header";
  OptionalHeader32 oh;
  std::memcpy(&oh, file.data() + optionalAt, sizeof oh);
  const std::size_t sectionsAt = optionalAt + fh.optionalHeaderSize;
  if (fileAt(sectionsAt, std::size_t{fh.sectionCount} * sizeof(SectionHeader)) == nullptr || oh.headersSize > file.size() ||
      oh.imageSize == 0 || oh.headersSize > oh.imageSize)
    return path + " has truncated headers";

  // Map the image anywhere but at its preferred base, so the relocations are exercised.
  size_ = oh.imageSize;
  preferred_ = oh.imageBase;
  void* hint = reinterpret_cast<void*>(static_cast<std::uintptr_t>(oh.imageBase) + 0x01230000);
  void* p = mmap(hint, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return "cannot map " + path;
  base_ = static_cast<std::uint8_t*>(p);
  if (Base() == preferred_) return "cannot map " + path + " away from its preferred base";

  std::memcpy(base_, file.data(), oh.headersSize);
  std::vector<SectionHeader> sections(fh.sectionCount);
  std::memcpy(sections.data(), file.data() + sectionsAt, sections.size() * sizeof(SectionHeader));
  for (const SectionHeader& s : sections) {
    std::uint32_t raw = std::min(s.rawSize, s.virtualSize ? s.virtualSize : s.rawSize);
    const std::uint8_t* from = fileAt(s.rawOffset, raw);
    std::uint8_t* to = At(s.rva, std::max(raw, s.virtualSize));
    if ((raw != 0 && from == nullptr) || to == nullptr) return path + " has a section outside the file or image";
    if (raw != 0) std::memcpy(to, from, raw);
  }

  if (std::string e = CheckImports(oh.directories[kImportDirectory]); !e.empty()) return path + " " + e;
  if (std::string e = Relocate(oh.directories[kRelocationDirectory], static_cast<std::uint32_t>(Base() - preferred_));
      !e.empty())
    return path + " " + e;
  exports_ = oh.directories[kExportDirectory];

  // Page protections from the sections, where the image is laid out in whole pages.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (oh.sectionAlignment % page == 0) {
    mprotect(base_, size_, PROT_READ);
    for (const SectionHeader& s : sections) {
      std::size_t span = (std::max(s.virtualSize, s.rawSize) + page - 1) / page * page;
      int prot = PROT_READ | (s.characteristics & kScnWrite ? PROT_WRITE : 0) |
                 (s.characteristics & kScnExecute ? PROT_EXEC : 0);
      if (span != 0 && At(s.rva, span)) mprotect(base_ + s.rva, span, prot);
    }
  } else {
    mprotect(base_, size_, PROT_READ | PROT_WRITE | PROT_EXEC);
  }

  if (oh.entryPoint != 0) {
    if (At(oh.entryPoint) == nullptr) return path + " has its entry point outside the image";
    entryRva_ = oh.entryPoint;
    if (reinterpret_cast<DllEntry>(base_ + entryRva_)(base_, kDllProcessAttach, nullptr) == 0)
      return path + ": the DLL entry refused to attach";
    attached_ = true;
  }
  return {};
}

std::string LoadedDll::CheckImports(const DataDirectory& d) const {
  if (d.rva == 0 || d.size == 0) return {};
  std::string names;
  for (std::uint32_t at = d.rva;; at += sizeof(ImportDescriptor)) {
    const auto* desc = At<ImportDescriptor>(at);
    if (desc == nullptr) return "has a broken import table";
    if (desc->name == 0 && desc->firstThunk == 0) break;
    const char* name = At<const char>(desc->name, 1);
    names += (names.empty() ? "" : ", ") + std::string(name ? std::string(name, strnlen(name, size_ - desc->name)) : "?");
  }
  return names.empty() ? std::string{} : "imports from " + names + "; a plug-in that imports nothing is required";
}

std::string LoadedDll::Relocate(const DataDirectory& d, std::uint32_t delta) {
  if (d.rva == 0 || d.size == 0) return delta == 0 ? std::string{} : "has no base relocations and cannot move";
  for (std::uint32_t at = d.rva; at + 8 <= d.rva + d.size;) {
    const auto* block = At<std::uint32_t>(at, 8);
    if (block == nullptr || block[1] < 8 || At(at, block[1]) == nullptr) return "has a broken relocation block";
    const std::uint32_t pageRva = block[0], count = (block[1] - 8) / 2;
    const auto* entries = reinterpret_cast<const std::uint16_t*>(base_ + at + 8);
    for (std::uint32_t i = 0; i < count; ++i) {
      const unsigned type = entries[i] >> 12, offset = entries[i] & 0xFFF;
      if (type == 0) continue;  // padding
      if (type != 3) return "has a relocation of unsupported type " + std::to_string(type);
      std::uint8_t* target = At(pageRva + offset, 4);
      if (target == nullptr) return "has a relocation outside the image";
      std::uint32_t v;
      std::memcpy(&v, target, 4);
      v += delta;
      std::memcpy(target, &v, 4);
    }
    at += block[1];
  }
  return {};
}

void* LoadedDll::Export(const std::string& name) const {
  const auto* dir = At<ExportDirectory>(exports_.rva);
  if (exports_.rva == 0 || dir == nullptr) return nullptr;
  const auto* names = At<std::uint32_t>(dir->names, std::size_t{dir->nameCount} * 4);
  const auto* ordinals = At<std::uint16_t>(dir->nameOrdinals, std::size_t{dir->nameCount} * 2);
  const auto* functions = At<std::uint32_t>(dir->functions, std::size_t{dir->functionCount} * 4);
  if (names == nullptr || ordinals == nullptr || functions == nullptr) return nullptr;
  for (std::uint32_t i = 0; i < dir->nameCount; ++i) {
    const char* n = At<const char>(names[i], name.size() + 1);
    if (n == nullptr || std::memcmp(n, name.c_str(), name.size() + 1) != 0) continue;
    if (ordinals[i] >= dir->functionCount) return nullptr;
    std::uint32_t rva = functions[ordinals[i]];
    bool forwarded = rva >= exports_.rva && rva < exports_.rva + exports_.size;
    return forwarded ? nullptr : At(rva);
  }
  return nullptr;
}

DllLoad LoadDll(const std::string& path) {
  auto dll = std::make_shared<LoadedDll>();
  std::string error = dll->Load(path);
  if (!error.empty()) return {nullptr, error};
  return {dll, {}};
}

void* FindExport(const LoadedDll& dll, const std::string& name) { return dll.Export(name); }
std::uintptr_t MappedBase(const LoadedDll& dll) { return dll.Base(); }
std::uintptr_t PreferredBase(const LoadedDll& dll) { return dll.Preferred(); }
std::size_t MappedSize(const LoadedDll& dll) { return dll.Size(); }

ExportLoad LoadExport(const std::string& path, const std::string& name) {
  DllLoad load = LoadDll(path);
  if (!load.dll) return {nullptr, nullptr, load.error};
  void* address = FindExport(*load.dll, name);
  if (address == nullptr) return {nullptr, nullptr, path + " has no export named " + name};
  return {load.dll, address, {}};
}

}  // namespace standin
