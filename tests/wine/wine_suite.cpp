// The shipped plug-in under a real Windows loader (Wine on these machines).
//
// Loads the DLL with LoadLibraryA, finds FourDPack with GetProcAddress and runs
// through the stand-in host: the initialisation selectors, every command's
// cases, and a differential run against the reference model, with a host
// service function of each calling convention. The stand-in host checks every
// call of FourDPack: the stack pointer, the callee-saved registers
// and the direction flag around it. All of it twice: at the DLL's preferred
// base, then relocated with the preferred base reserved first; FreeLibrary
// after each.
//
// Usage: zentrik_wine_suite.exe PLUGIN
// Prints "started" first (so a runner can tell a Windows loader that never
// started the program from a plug-in that failed), a line per check, then
// "N passed, N failed". Exits 0 only if every check passed.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "command_case.h"
#include "command_table.h"
#include "differential_inputs.h"
#include "host.h"
#include "operator_sweep.h"
#include "reference_model.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#ifndef ZENTRIK_WINE_DIFFERENTIAL_CALLS
#define ZENTRIK_WINE_DIFFERENTIAL_CALLS 12000
#endif

namespace {

using namespace standin;
using zentrik::CommandInfo;
using zentrik::FindCommand;

// The host protocol as a host states it.
constexpr std::int32_t kInitSelectors[] = {-200, -1};
constexpr std::size_t kServiceOffset = 12;  // in the initialisation block
constexpr std::size_t kReplyOffset = 16;
constexpr std::int32_t kInitReply = 0x660;

// ---- Checks and the summary line.

int passed = 0, failed = 0;
const char* currentStep = "starting";

void Print(const std::string& s) {
  std::fputs(s.c_str(), stdout);
  std::fflush(stdout);
}

std::string Hex(std::uintptr_t v) {
  std::ostringstream os;
  os << "0x" << std::hex << v;
  return os.str();
}

// Collects the details of one check, the first few in full.
struct Faults {
  long count = 0;
  std::string shown;
  void Add(const std::string& detail) {
    if (++count <= 8) shown += "     " + detail + "\n";
  }
  std::string Text() const { return count > 8 ? shown + "     ... " + std::to_string(count - 8) + " more\n" : shown; }
};

bool Check(const std::string& name, bool ok, const std::string& details = {}) {
  Print((ok ? "ok   " : "FAIL ") + name + "\n" + (ok ? "" : details));
  ++(ok ? passed : failed);
  return ok;
}

void Summary() { Print(std::to_string(passed) + " passed, " + std::to_string(failed) + " failed\n"); }

// ---- Every call of the entry point, checked by the stand-in host: the
// arguments removed, ebx, esi, edi and ebp, and the direction flag.

zentrik::EntryPoint pluginEntry = nullptr;
long entryCalls = 0;
Faults entryFaults;

// Adds up what a host saw of its calls.
void CollectCalls(const Host& host) {
  entryCalls += host.CallCount();
  for (const std::string& problem : host.CallProblems()) entryFaults.Add(problem);
}

// ---- The loaded image.

struct PreferredPlace {
  std::uintptr_t base = 0;
  std::uint32_t size = 0;
};

// The preferred base and image size, as the file states them.
bool ReadPreferredPlace(const char* path, PreferredPlace& place) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> head(4096);
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, head.data(), sizeof dos);
  if (in.gcount() < static_cast<std::streamsize>(sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
      dos.e_lfanew < 0 || static_cast<std::size_t>(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS32) > head.size())
    return false;
  IMAGE_NT_HEADERS32 nt;
  std::memcpy(&nt, head.data() + dos.e_lfanew, sizeof nt);
  place = {nt.OptionalHeader.ImageBase, nt.OptionalHeader.SizeOfImage};
  return nt.Signature == IMAGE_NT_SIGNATURE;
}

const IMAGE_NT_HEADERS32& Headers(HMODULE module) {
  auto* base = reinterpret_cast<const std::uint8_t*>(module);
  return *reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
}

// What a plug-in must not bring into its host: imports (it is loaded into a
// process whose libraries it cannot choose) and TLS callbacks.
std::string ImageFaults(HMODULE module) {
  auto* base = reinterpret_cast<const char*>(module);
  const IMAGE_DATA_DIRECTORY* dirs = Headers(module).OptionalHeader.DataDirectory;
  std::string faults;
  if (dirs[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress != 0) {
    auto* d =
        reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dirs[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress);
    for (; d->Name != 0; ++d) {
      faults += "     imports from " + std::string(base + d->Name) + ":";
      // The names stay in the lookup table; the address table is overwritten when bound.
      auto* thunk = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + d->OriginalFirstThunk);
      for (; d->OriginalFirstThunk != 0 && thunk->u1.AddressOfData != 0; ++thunk)
        faults += IMAGE_SNAP_BY_ORDINAL32(thunk->u1.Ordinal)
                      ? " #" + std::to_string(IMAGE_ORDINAL32(thunk->u1.Ordinal))
                      : " " + std::string(
                                  reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + thunk->u1.AddressOfData)->Name);
      faults += "\n";
    }
  }
  if (dirs[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].VirtualAddress != 0) faults += "     has delay-load imports\n";
  if (dirs[IMAGE_DIRECTORY_ENTRY_TLS].VirtualAddress != 0)
    faults += "     has a TLS directory (callbacks on every thread)\n";
  return faults;
}

std::string LastError() {
  DWORD code = GetLastError();
  char text[256] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                 nullptr);
  std::string message = text;
  message.erase(message.find_last_not_of(" \r\n") + 1);
  return "error " + std::to_string(code) + ": " + message;
}

// When the loader refuses the file, its imports are the likely reason: map it
// without resolving them, to name them.
std::string UnresolvedImageFaults(const char* path) {
  HMODULE module = LoadLibraryExA(path, nullptr, DONT_RESOLVE_DLL_REFERENCES);
  if (module == nullptr) return {};
  std::string faults = ImageFaults(module);
  FreeLibrary(module);
  return faults;
}

HMODULE loadedModule = nullptr;

// A fault anywhere, most likely inside the plug-in: named, counted, and the
// summary still printed, rather than a silent exit.
LONG WINAPI ReportFault(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD& r = *info->ExceptionRecord;
  auto at = reinterpret_cast<std::uintptr_t>(r.ExceptionAddress);
  std::string where = Hex(at);
  if (loadedModule != nullptr) {
    auto base = reinterpret_cast<std::uintptr_t>(loadedModule);
    if (at - base < Headers(loadedModule).OptionalHeader.SizeOfImage) where += " (plug-in + " + Hex(at - base) + ")";
  }
  std::string what =
      r.ExceptionCode == EXCEPTION_ACCESS_VIOLATION
          ? std::string(r.ExceptionInformation[0] ? "writing " : "reading ") + Hex(r.ExceptionInformation[1])
          : "exception " + Hex(r.ExceptionCode);
  Check(std::string("no fault while ") + currentStep, false, "     " + what + " at " + where + "\n");
  Summary();
  ExitProcess(3);
}

// ---- The checks on one loaded copy of the plug-in.

// A value or a kind of service function for a message (a long text, such as
// one a broken plug-in left unterminated, is shortened).
template <typename T>
std::string Show(const T& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

// A fresh copy has no service function yet: text commands must touch nothing.
void TextCommandsWaitForInitialisation(const std::string& label) {
  currentStep = "calling text commands before initialisation";
  Host host(pluginEntry);
  Faults faults;
  for (const CommandInfo& command : zentrik::kCommands) {
    if (!command.UsesText()) continue;
    host.SetArgs(SampleArgs(command, {"+", 4, 4, 1000, 1}));
    host.PrepareResult(command.result);
    std::uint8_t slot[sizeof(ResultSlot)], storage[8];
    std::memcpy(slot, &host.ResultSlot(), sizeof slot);
    std::memcpy(storage, host.ResultStorage(), sizeof storage);
    host.Invoke(command.selector);
    if (std::memcmp(slot, &host.ResultSlot(), sizeof slot) != 0 ||
        std::memcmp(storage, host.ResultStorage(), sizeof storage) != 0)
      faults.Add(std::string(command.name) + " wrote a result");
  }
  if (!host.Requests().empty()) faults.Add(std::to_string(host.Requests().size()) + " service requests");
  CollectCalls(host);
  Check(label + ": text commands before initialisation touch nothing", faults.count == 0, faults.Text());
}

void InitialisationSelectors(const std::string& label, Host& host) {
  currentStep = "initialising";
  Faults faults;
  for (std::int32_t selector : kInitSelectors) {
    // The host fills the block with 0x5C and puts its service function at byte 12.
    std::uint8_t before[kReplyOffset];
    std::memset(before, 0x5C, sizeof before);
    ServiceFunction service = host.Service();
    std::memcpy(before + kServiceOffset, &service, sizeof service);
    host.Initialise(selector);
    const std::uint8_t* block = host.LastInitBlock();
    std::int32_t reply;
    std::memcpy(&reply, block + kReplyOffset, sizeof reply);
    if (reply != kInitReply)
      faults.Add("selector " + std::to_string(selector) + " replied " + Hex(static_cast<std::uint32_t>(reply)));
    if (std::memcmp(block, before, kReplyOffset) != 0)
      faults.Add("selector " + std::to_string(selector) + " changed the block's first 16 bytes");
    Value text = host.Call(*FindCommand("ToText64"), {Real(-5)});
    if (text.text != "-5")
      faults.Add("after selector " + std::to_string(selector) + " ToText64(-5) gave " + Show(text));
  }
  Check(label + ": initialisation selectors -200 and -1 reply " + Hex(kInitReply), faults.count == 0, faults.Text());
}

// Text parameters are written whole, as a host that is not told the buffer's size must.
void CaseTables(const std::string& label, CallbackKind kind) {
  Host host(pluginEntry, kind);
  host.SetTextDelivery(TextDelivery::Whole);
  host.Initialise();
  if (kind == CallbackKind::Cdecl) InitialisationSelectors(label, host);
  currentStep = "running the case tables";
  Faults faults;
  for (const command_cases::Case& c : command_cases::Table()) {
    Value got = host.Call(*FindCommand(c.command), c.args);
    if (got != c.expected)
      faults.Add(ShowCall(c.command, c.args) + " gave " + Show(got) + ", expected " + Show(c.expected));
  }
  const std::vector<operator_sweep::SweepCase> sweep = operator_sweep::Cases();
  for (const operator_sweep::SweepCase& s : sweep) {
    Value got = host.Call(*FindCommand(s.call.command), s.call.args);
    if (got != s.call.expected)
      faults.Add("Operate64 with first byte " + Hex(s.byte) + ": " + Show(got) + ", expected " + Show(s.call.expected));
  }
  CollectCalls(host);
  Check(label + ": " + std::to_string(command_cases::Table().size()) + " command cases and " +
            std::to_string(sweep.size()) + " operator texts, " + Show(kind),
        faults.count == 0, faults.Text());
}

// Exactly 4,096 characters fill the text reserve, and the host's NUL lands on
// the guard's first byte, which the seeding at attach leaves zero: the call
// returns its result. (A guard seeded with that byte set traps here.)
void TextFillingTheReserve(const std::string& label) {
  currentStep = "calling with a text of exactly 4,096 characters";
  Host host(pluginEntry);
  host.SetTextDelivery(TextDelivery::Whole);
  host.Initialise();
  Faults faults;
  const std::pair<const char*, std::vector<Arg>> calls[] = {
      {"FromText64", {Text(std::string(4096, '7')), Int32(0), Int32(0)}},
      {"Operate64", {Text("*" + std::string(4095, '7')), Real(-6), Real(7)}},
  };
  for (const auto& [name, args] : calls) {
    const CommandInfo& command = *FindCommand(name);
    Value got = host.Call(command, args), want = model::Expected(command, args);
    if (got != want) faults.Add(differential::Describe(command, args, got, want));
  }
  CollectCalls(host);
  Check(label + ": a text of exactly 4,096 characters, written whole, returns its result", faults.count == 0,
        faults.Text());
}

void Differential(const std::string& label) {
  currentStep = "running the differential calls";
  Host withCdecl(pluginEntry, CallbackKind::Cdecl), withStdcall(pluginEntry, CallbackKind::Stdcall);
  Host* hosts[] = {&withCdecl, &withStdcall};
  Host* initialised = nullptr;
  long n = 0;
  Faults faults;
  long calls = differential::ForEachCall(
      ZENTRIK_WINE_DIFFERENTIAL_CALLS, [&](const CommandInfo& command, const std::vector<Arg>& args) {
        Host& host = *hosts[n++ / 1000 % 2];  // the plug-in keeps one service function: switch now and then
        if (initialised != &host) host.Initialise();
        initialised = &host;
        Value got = host.Call(command, args), want = model::Expected(command, args);
        if (got != want) faults.Add(differential::Describe(command, args, got, want));
      });
  CollectCalls(withCdecl);
  CollectCalls(withStdcall);
  Check(label + ": " + std::to_string(calls) + " calls agree with the reference model, both service functions",
        faults.count == 0, faults.Text());
}

void RunLoaded(const std::string& label, const char* path, const PreferredPlace& place, bool relocated) {
  void* reserved = nullptr;
  if (relocated) {
    reserved = VirtualAlloc(reinterpret_cast<void*>(place.base), place.size, MEM_RESERVE, PAGE_NOACCESS);
    if (!Check(label + ": preferred base " + Hex(place.base) + " reserved first", reserved != nullptr,
               "     " + LastError() + "\n"))
      return;
  }
  currentStep = "loading the plug-in";
  HMODULE module = LoadLibraryA(path);
  if (Check(label + ": LoadLibraryA", module != nullptr, "     " + LastError() + "\n" + UnresolvedImageFaults(path))) {
    loadedModule = module;
    auto base = reinterpret_cast<std::uintptr_t>(module);
    Check(label + (relocated ? ": mapped away from its preferred base" : ": mapped at its preferred base"),
          (base == place.base) != relocated, "     mapped at " + Hex(base) + "\n");
    std::string image = ImageFaults(module);
    Check(label + ": imports nothing, no TLS callbacks", image.empty(), image);
    pluginEntry = reinterpret_cast<zentrik::EntryPoint>(reinterpret_cast<void*>(GetProcAddress(module, "FourDPack")));
    if (Check(label + ": GetProcAddress finds FourDPack", pluginEntry != nullptr, "     " + LastError() + "\n")) {
      entryCalls = 0;
      entryFaults = {};
      TextCommandsWaitForInitialisation(label);
      CaseTables(label, CallbackKind::Cdecl);
      CaseTables(label, CallbackKind::Stdcall);
      TextFillingTheReserve(label);
      Differential(label);
      Check(label + ": stack pointer, ebx, esi, edi, ebp and direction flag as they were after all " +
                std::to_string(entryCalls) + " calls",
            entryFaults.count == 0, entryFaults.Text());
    }
    currentStep = "unloading the plug-in";
    BOOL freed = FreeLibrary(module);
    loadedModule = nullptr;
    HMODULE still = nullptr;
    MEMORY_BASIC_INFORMATION memory{};
    VirtualQuery(module, &memory, sizeof memory);
    bool gone =
        !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<const char*>(module), &still) &&
        !(memory.State == MEM_COMMIT && memory.Type == MEM_IMAGE);
    Check(label + ": FreeLibrary unloads it", freed && gone,
          "     FreeLibrary returned " + std::to_string(freed) + (gone ? "" : "; its image is still mapped") + "\n");
  }
  if (reserved != nullptr) VirtualFree(reserved, 0, MEM_RELEASE);
}

}  // namespace

int main(int argc, char** argv) {
  using WineVersion = const char*(__cdecl*)();
  auto version = reinterpret_cast<WineVersion>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version")));
  Print(std::string("zentrik wine suite: started under ") + (version ? std::string("Wine ") + version() : "Windows") +
        "\n");
  if (argc != 2) {
    Print("usage: zentrik_wine_suite.exe PLUGIN\n");
    return 2;
  }
  SetUnhandledExceptionFilter(ReportFault);
  PreferredPlace place;
  if (Check(std::string("reads the PE header of ") + argv[1], ReadPreferredPlace(argv[1], place))) {
    RunLoaded("preferred base", argv[1], place, false);
    RunLoaded("relocated", argv[1], place, true);
  }
  Summary();
  return failed == 0 ? 0 : 1;
}
