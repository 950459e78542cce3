/*
 * Reads 32-bit x86 PE DLLs in two ways. ReadPeFile inspects a file's bytes without running
 * anything: ReadHeaders checks the headers and section bounds, and then export names and the
 * version resource are read through a view that maps RVAs to file offsets. On 32-bit x86 outside
 * Windows, LoadedDll also maps the image away from its preferred base and copies the sections in.
 * It then refuses any import, applies base relocations, sets page protections and runs the DLL
 * entry, after which exports are found through a view over the mapped image. The same Read,
 * ReadName, ExportList and VersionOf templates serve both views.
 */
#include "pe_loader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#if defined(__i386__) && !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#endif

namespace standin {
namespace {

// The few PE structures read here, laid out as in the file.
#pragma pack(push, 1)
struct FileHeader {
  std::uint16_t machine, sectionCount;
  std::uint32_t timestamp, symbolTable, symbolCount;
  std::uint16_t optionalHeaderSize, characteristics;
};
struct DataDirectory {
  std::uint32_t rva, size;
};
// The PE32 optional header. All 16 directories are read whatever directoryCount says; ReadHeaders
// requires only that optionalHeaderSize cover this whole struct.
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
// The DLL flag in FileHeader::characteristics.
constexpr std::uint16_t kFileDll = 0x2000;
// Indexes into the optional header's data directories.
constexpr int kExportDirectory = 0, kResourceDirectory = 2;
constexpr std::uint32_t kResourceTypeVersion = 16;
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

// How many of a section's bytes the file holds: its raw bytes, but no more
// than its size in memory (the rest of a raw block is the file's padding).
std::uint32_t BytesInFile(const SectionHeader& s) {
  // A virtualSize of 0 means the raw size counts. Example: rawSize 0x400 with virtualSize 0x123
  // gives 0x123 bytes.
  return std::min(s.rawSize, s.virtualSize != 0 ? s.virtualSize : s.rawSize);
}

struct Headers {
  FileHeader file;
  OptionalHeader32 optional;
  std::vector<SectionHeader> sections;
};

// Reads a PE file's headers into h: empty when it is a 32-bit x86 DLL whose
// headers and sections lie within the file, else what it is instead.
std::string ReadHeaders(const std::vector<std::uint8_t>& file, Headers& h, bool& cutShort) {
  // Yields a pointer only when [offset, offset + size) lies within the file. size is compared
  // against the bytes remaining, so the sum cannot overflow.
  auto fileAt = [&file](std::size_t offset, std::size_t size) {
    return offset <= file.size() && size <= file.size() - offset ? file.data() + offset : nullptr;
  };
  // Every truncation sets cutShort, so callers can tell a short file from one that is plainly
  // something else.
  auto cut = [&] {
    cutShort = true;
    return "is cut short: it begins like a DLL but ends after " + std::to_string(file.size()) + " bytes";
  };
  if (file.size() < 2 || file[0] != 'M' || file[1] != 'Z') return "is not a PE file (no MZ header)";
  if (fileAt(0, 0x40) == nullptr) return cut();
  std::uint32_t peOffset;
  // The fileAt(0, 0x40) test above guarantees that these four bytes exist.
  std::memcpy(&peOffset, file.data() + 0x3C, 4);  // a DOS header is 64 bytes and ends with this
  const std::uint8_t* signature = fileAt(peOffset, 4);
  if (signature == nullptr) return cut();
  if (std::memcmp(signature, "PE\0\0", 4) != 0) return "is not a PE file (no PE signature)";
  // Covers the signature, the file header and the 2-byte magic that follows it.
  if (fileAt(peOffset, 4 + sizeof(FileHeader) + 2) == nullptr) return cut();
  std::memcpy(&h.file, signature + 4, sizeof h.file);
  std::uint16_t magic;
  std::memcpy(&magic, signature + 4 + sizeof h.file, 2);
  const bool dll = (h.file.characteristics & kFileDll) != 0;
  // Either the machine or the magic marking 64-bit is enough to report a 64-bit file; the DLL flag
  // only shapes the message.
  if (h.file.machine == kMachineAmd64 || magic == kMagicPe32Plus)
    return std::string("is a 64-bit ") + (dll ? "DLL" : "program") + "; 4D loads only a 32-bit x86 DLL";
  if (h.file.machine != kMachineI386 || magic != kMagicPe32) {
    char machine[8];
    std::snprintf(machine, sizeof machine, "0x%X", static_cast<unsigned>(h.file.machine));
    return std::string("is not a 32-bit x86 PE file (machine ") + machine + "); 4D loads only a 32-bit x86 DLL";
  }
  if (!dll) return "is a program, not a DLL";
  const std::size_t optionalAt = peOffset + 4 + sizeof h.file;
  // Tested before the bounds check, so a short declared header reports damage rather than
  // truncation.
  if (h.file.optionalHeaderSize < sizeof(OptionalHeader32)) return "is damaged: its optional header is too short";
  if (fileAt(optionalAt, sizeof(OptionalHeader32)) == nullptr) return cut();
  std::memcpy(&h.optional, file.data() + optionalAt, sizeof h.optional);
  // Section headers start after the declared optional header size, which may be larger than the
  // struct read.
  const std::size_t sectionsAt = optionalAt + h.file.optionalHeaderSize;
  const std::size_t sectionBytes = std::size_t{h.file.sectionCount} * sizeof(SectionHeader);
  // headersSize must lie within the file, since both the loader and the RVA view take that many
  // bytes from its start.
  if (fileAt(sectionsAt, sectionBytes) == nullptr || h.optional.headersSize > file.size()) return cut();
  const OptionalHeader32& oh = h.optional;
  if (oh.imageSize == 0 || oh.headersSize > oh.imageSize)
    return "is damaged: its image size is smaller than its headers";
  h.sections.resize(h.file.sectionCount);
  std::memcpy(h.sections.data(), file.data() + sectionsAt, sectionBytes);
  // Each section must have its raw bytes in the file and its span (virtual size, or raw size when
  // that is 0) inside the image. The test span > imageSize - rva cannot overflow.
  for (const SectionHeader& s : h.sections) {
    if (s.rawSize != 0 && fileAt(s.rawOffset, s.rawSize) == nullptr) return cut();
    const std::uint32_t span = s.virtualSize != 0 ? s.virtualSize : s.rawSize;
    if (s.rva > oh.imageSize || span > oh.imageSize - s.rva) return "is damaged: a section lies outside its image";
  }
  return {};
}

// A value of type T at an RVA, through `at`, which gives the bytes
// [rva, rva + size) of an image (mapped or as a file) or null.
template <class T, class View>
std::optional<T> Read(const View& at, std::uint32_t rva) {
  const std::uint8_t* p = at(rva, sizeof(T));
  if (p == nullptr) return std::nullopt;
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The NUL-terminated name at an RVA, or nullopt.
template <class View>
std::optional<std::string> ReadName(const View& at, std::uint32_t rva) {
  std::string name;
  // Names of 512 bytes or more, and names that run out of view, give nullopt.
  for (std::uint32_t i = 0; i < 512; ++i) {
    const std::uint8_t* ch = at(rva + i, 1);
    if (ch == nullptr) return std::nullopt;
    if (*ch == 0) return name;
    name += static_cast<char>(*ch);
  }
  return std::nullopt;
}

// The names an export directory gives code under, with their RVAs;
// forwarded exports (which name code in another DLL) are left out.
template <class View>
std::vector<std::pair<std::string, std::uint32_t>> ExportList(const View& at, const DataDirectory& d) {
  std::vector<std::pair<std::string, std::uint32_t>> list;
  auto dir = d.rva != 0 ? Read<ExportDirectory>(at, d.rva) : std::nullopt;
  // The whole name-pointer table must be in view before any name is read; otherwise no exports are
  // listed.
  if (!dir || at(dir->names, std::size_t{dir->nameCount} * 4) == nullptr) return list;
  for (std::uint32_t i = 0; i < dir->nameCount; ++i) {
    auto name = Read<std::uint32_t>(at, dir->names + 4 * i);
    auto ordinal = Read<std::uint16_t>(at, dir->nameOrdinals + 2 * i);
    // Entries whose name or ordinal cannot be read, or whose ordinal lies past the function table,
    // are skipped one at a time.
    if (!name || !ordinal || *ordinal >= dir->functionCount) continue;
    auto rva = Read<std::uint32_t>(at, dir->functions + 4 * std::uint32_t{*ordinal});
    auto text = ReadName(at, *name);
    // An export whose address falls inside the export directory's own range is a forwarder string,
    // not code.
    const bool forwarded = rva && *rva >= d.rva && *rva - d.rva < d.size;
    // Also drops an export whose RVA lies outside the view.
    if (rva && text && !forwarded && at(*rva, 1) != nullptr) list.emplace_back(*text, *rva);
  }
  return list;
}

// The file version in a version resource, as "A.B.C.D", or empty when there
// is none. Walks: type 16 (version) -> first name -> first language -> the
// data entry -> VS_VERSIONINFO -> VS_FIXEDFILEINFO.
template <class View>
std::string VersionOf(const View& at, const DataDirectory& d) {
  if (d.rva == 0) return {};
  // One level of the resource tree: the offset (from the root) that entry `id`
  // (or the first entry, for id 0) points to.
  auto entry = [&](std::uint32_t dir, std::uint32_t id) -> std::optional<std::uint32_t> {
    // A resource directory has a 16-byte header whose last two fields count its named and numbered
    // entries; 8-byte entries of id and offset follow it.
    auto named = Read<std::uint16_t>(at, dir + 12), numbered = Read<std::uint16_t>(at, dir + 14);
    if (!named || !numbered) return std::nullopt;
    for (std::uint32_t i = 0; i < std::uint32_t{*named} + *numbered; ++i) {
      auto name = Read<std::uint32_t>(at, dir + 16 + 8 * i), to = Read<std::uint32_t>(at, dir + 20 + 8 * i);
      // The offset's high bit marks a subdirectory and is masked off, so the result is an offset
      // from the root either way. With id 0 the first readable entry is taken.
      if (name && to && (id == 0 || *name == id)) return *to & 0x7FFFFFFFu;
    }
    return std::nullopt;
  };
  // Walks type, then name, then language. The last offset reaches the data entry, whose first
  // field is the RVA of the VS_VERSIONINFO bytes.
  auto names = entry(d.rva, kResourceTypeVersion);
  auto languages = names ? entry(d.rva + *names, 0) : std::nullopt;
  auto data = languages ? entry(d.rva + *languages, 0) : std::nullopt;
  auto info = data ? Read<std::uint32_t>(at, d.rva + *data) : std::nullopt;
  // VS_VERSIONINFO: three 16-bit fields and the key "VS_VERSION_INFO" in UTF-16, padded to 40 bytes.
  if (!info || Read<std::uint32_t>(at, *info + 40) != kFixedFileInfoSignature) return {};
  // Each version word holds two 16-bit parts, high part first. Example: high 0x00010002 and low
  // 0x00030004 give 1.2.3.4.
  auto high = Read<std::uint32_t>(at, *info + 48), low = Read<std::uint32_t>(at, *info + 52);
  if (!high || !low) return {};
  return std::to_string(*high >> 16) + "." + std::to_string(*high & 0xFFFF) + "." + std::to_string(*low >> 16) + "." +
         std::to_string(*low & 0xFFFF);
}

}  // namespace

bool PeFile::Exports(const std::string& name) const {
  return std::find(exports.begin(), exports.end(), name) != exports.end();
}

// When the headers fail their checks, only problem and cutShort are set, and exports and version
// stay empty.
PeFile ReadPeFile(const std::vector<std::uint8_t>& bytes) {
  PeFile pe;
  Headers h;
  pe.problem = ReadHeaders(bytes, h, pe.cutShort);
  if (!pe.problem.empty()) return pe;
  // The file's bytes by RVA: the headers, then each section's bytes in the file.
  auto at = [&](std::uint32_t rva, std::size_t size) -> const std::uint8_t* {
    // RVAs inside the headers equal file offsets. Otherwise the first section whose file bytes
    // hold the whole range maps it, so bytes a section has only in memory read as absent.
    if (rva <= h.optional.headersSize && size <= h.optional.headersSize - rva) return bytes.data() + rva;
    for (const SectionHeader& s : h.sections) {
      const std::uint32_t extent = BytesInFile(s);
      if (rva >= s.rva && rva - s.rva <= extent && size <= extent - (rva - s.rva))
        return bytes.data() + s.rawOffset + (rva - s.rva);
    }
    return nullptr;
  };
  for (auto& [name, rva] : ExportList(at, h.optional.directories[kExportDirectory])) pe.exports.push_back(name);
  pe.version = VersionOf(at, h.optional.directories[kResourceDirectory]);
  return pe;
}

#if defined(__i386__) && !defined(_WIN32)
namespace {
constexpr int kImportDirectory = 1, kRelocationDirectory = 5;
constexpr std::uint32_t kScnExecute = 0x20000000, kScnWrite = 0x80000000;
constexpr std::uint32_t kDllProcessAttach = 1, kDllProcessDetach = 0;
using DllEntry = int(__attribute__((stdcall)) *)(void*, std::uint32_t, void*);
}  // namespace

// A DLL image mapped by this code. The destructor sends the detach notification only if attach
// succeeded, then unmaps the image.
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
    // The same overflow-free range test that fileAt uses, made against the image size.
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
  Headers h;
  bool cutShort = false;
  if (std::string problem = ReadHeaders(file, h, cutShort); !problem.empty()) return path + " " + problem;
  const OptionalHeader32& oh = h.optional;

  // Map the image anywhere but at its preferred base, so the relocations are exercised.
  size_ = oh.imageSize;
  preferred_ = oh.imageBase;
  // The address is only a hint, and mmap may place the mapping elsewhere. A placement at the
  // preferred base is refused below, because the relocations would then go untested.
  void* hint = reinterpret_cast<void*>(static_cast<std::uintptr_t>(oh.imageBase) + 0x01230000);
  void* p = mmap(hint, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return "cannot map " + path;
  base_ = static_cast<std::uint8_t*>(p);
  if (Base() == preferred_) return "cannot map " + path + " away from its preferred base";

  // ReadHeaders checked that headersSize lies within both the file and the image.
  std::memcpy(base_, file.data(), oh.headersSize);
  for (const SectionHeader& s : h.sections) {
    // Within the file and the image: ReadHeaders saw to both.
    if (const std::uint32_t raw = BytesInFile(s); raw != 0) std::memcpy(base_ + s.rva, file.data() + s.rawOffset, raw);
  }

  if (std::string e = CheckImports(oh.directories[kImportDirectory]); !e.empty()) return path + " " + e;
  // The delta is taken modulo 2^32, so an image mapped below its preferred base wraps and still
  // adds correctly.
  if (std::string e = Relocate(oh.directories[kRelocationDirectory], static_cast<std::uint32_t>(Base() - preferred_));
      !e.empty())
    return path + " " + e;
  exports_ = oh.directories[kExportDirectory];

  // Page protections from the sections, where the image is laid out in whole pages.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // When sections sit at page multiples, the whole image is first made read-only and each section
  // then gets its own rights, its span rounded up to whole pages. Otherwise sections can share
  // pages, so the whole image is made readable, writable and executable.
  if (oh.sectionAlignment % page == 0) {
    mprotect(base_, size_, PROT_READ);
    for (const SectionHeader& s : h.sections) {
      std::size_t span = (std::max(s.virtualSize, s.rawSize) + page - 1) / page * page;
      int prot = PROT_READ | (s.characteristics & kScnWrite ? PROT_WRITE : 0) |
                 (s.characteristics & kScnExecute ? PROT_EXEC : 0);
      // A section whose rounded span runs past the image stays read-only.
      if (span != 0 && At(s.rva, span)) mprotect(base_ + s.rva, span, prot);
    }
  } else {
    mprotect(base_, size_, PROT_READ | PROT_WRITE | PROT_EXEC);
  }

  if (oh.entryPoint != 0) {
    if (At(oh.entryPoint) == nullptr) return path + " has its entry point outside the image";
    entryRva_ = oh.entryPoint;
    // Called with the stdcall convention the DLL entry uses. A return of 0 means refusal, and
    // attached_ then stays false, so no detach is sent.
    if (reinterpret_cast<DllEntry>(base_ + entryRva_)(base_, kDllProcessAttach, nullptr) == 0)
      return path + ": the DLL entry refused to attach";
    attached_ = true;
  }
  return {};
}
std::string LoadedDll::CheckImports(const DataDirectory& d) const {
  // Refuses any import descriptor at all. The table is walked up to its terminator only to name
  // each imported DLL in the message.
  if (d.rva == 0 || d.size == 0) return {};
  std::string names;
  for (std::uint32_t at = d.rva;; at += sizeof(ImportDescriptor)) {
    const auto* desc = At<ImportDescriptor>(at);
    if (desc == nullptr) return "has a broken import table";
    if (desc->name == 0 && desc->firstThunk == 0) break;
    const char* name = At<const char>(desc->name, 1);
    // strnlen bounds each name at the image's end, and a name outside the image shows as ?.
    names +=
        (names.empty() ? "" : ", ") + std::string(name ? std::string(name, strnlen(name, size_ - desc->name)) : "?");
  }
  return names.empty() ? std::string{} : "imports from " + names + "; a plug-in that imports nothing is required";
}

std::string LoadedDll::Relocate(const DataDirectory& d, std::uint32_t delta) {
  // A DLL without relocations loads only at delta 0, which Load has already refused.
  if (d.rva == 0 || d.size == 0) return delta == 0 ? std::string{} : "has no base relocations and cannot move";
  for (std::uint32_t at = d.rva; at + 8 <= d.rva + d.size;) {
    const auto* block = At<std::uint32_t>(at, 8);
    // block[1] is the block's size including its 8-byte header, so a value below 8 cannot be a
    // block.
    if (block == nullptr || block[1] < 8 || At(at, block[1]) == nullptr) return "has a broken relocation block";
    const std::uint32_t pageRva = block[0], count = (block[1] - 8) / 2;
    const auto* entries = reinterpret_cast<const std::uint16_t*>(base_ + at + 8);
    for (std::uint32_t i = 0; i < count; ++i) {
      // Each entry holds a 4-bit type and a 12-bit offset into the block's page; only type 3, a
      // full 32-bit address, is applied. Example: entry 0x3010 patches the 4 bytes at pageRva +
      // 0x10.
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

// Reads the export directory from the mapped, relocated image on every lookup.
void* LoadedDll::Export(const std::string& name) const {
  auto at = [this](std::uint32_t rva, std::size_t size) -> const std::uint8_t* { return At(rva, size); };
  for (const auto& [exported, rva] : ExportList(at, exports_))
    if (exported == name) return base_ + rva;
  return nullptr;
}

// On failure the half-loaded DLL is released here, which unmaps it and sends detach only if attach
// had succeeded.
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

// The address stays valid only while the returned dll pointer keeps the image alive.
ExportLoad LoadExport(const std::string& path, const std::string& name) {
  DllLoad load = LoadDll(path);
  if (!load.dll) return {nullptr, nullptr, load.error};
  void* address = FindExport(*load.dll, name);
  if (address == nullptr) return {nullptr, nullptr, path + " has no export named " + name};
  return {load.dll, address, {}};
}
#endif

}  // namespace standin
