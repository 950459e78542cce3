// zentrik-host: the stand-in host with a front door. Calls one command, or a
// batch of JSON Lines, through a plug-in file's FourDPack.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command_text.h"
#include "host.h"

#if defined(__i386__)
#include "pe_loader.h"
#else
#include <dlfcn.h>
#endif

namespace {

using nlohmann::json;
using standin::Arg;
using standin::Value;
using zentrik::CommandInfo;
using zentrik::Kind;

enum Exit { kOk = 0, kCannotLoad = 1, kBadCall = 2 };

struct Plugin {
  zentrik::EntryPoint entry = nullptr;
  std::shared_ptr<void> keep;  // keeps the loaded file mapped
};

// A 32-bit Windows DLL runs in the 32-bit host; a native shared library in the native one.
std::optional<Plugin> LoadPlugin(const std::string& path, std::string& error) {
  char magic[4] = {};
  std::ifstream in(path, std::ios::binary);
  if (!in || !in.read(magic, 4)) {
    error = "cannot open " + path;
    return std::nullopt;
  }
  const bool pe = magic[0] == 'M' && magic[1] == 'Z';
  const bool elf = std::string(magic, 4) == "\x7f" "ELF";
#if defined(__i386__)
  if (elf) {
    error = path + " is a native shared library; bin/zentrik-host runs it in the native host";
    return std::nullopt;
  }
  (void)pe;
  standin::DllLoad load = standin::LoadDll(path);
  if (!load.dll) {
    error = load.error;
    return std::nullopt;
  }
  void* fn = standin::FindExport(*load.dll, "FourDPack");
  if (fn == nullptr) {
    error = path + " has no export named FourDPack";
    return std::nullopt;
  }
  return Plugin{reinterpret_cast<zentrik::EntryPoint>(fn), load.dll};
#else
  if (pe) {
    error = path + " is a 32-bit Windows DLL; bin/zentrik-host runs it in the 32-bit host";
    return std::nullopt;
  }
  if (!elf) {
    error = path + " is neither a plug-in DLL nor a shared library";
    return std::nullopt;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error = std::string("cannot load ") + dlerror();
    return std::nullopt;
  }
  std::shared_ptr<void> keep(handle, [](void* h) { dlclose(h); });
  void* fn = dlsym(handle, "FourDPack");
  if (fn == nullptr) {
    error = path + " has no export named FourDPack";
    return std::nullopt;
  }
  return Plugin{reinterpret_cast<zentrik::EntryPoint>(fn), keep};
#endif
}

// A failed call: what is wrong with it.
struct BadCall {
  std::string message;
};

template <class T>
std::optional<T> ParseWhole(const std::string& s, int base = 10) {
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> ParseHexBits(const std::string& s) {
  if (s.size() < 3 || s.size() > 18 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return std::nullopt;
  std::string digits = s.substr(2);
  if (digits[0] == '+' || digits[0] == '-') return std::nullopt;
  return ParseWhole<std::uint64_t>(digits, 16);
}

std::string Describe(const CommandInfo& c, std::size_t i) {
  return std::string(c.name) + ": argument " + std::to_string(i + 1) + " (" + zentrik::ParameterNames(c)[i] + ")";
}

const char* Expectation(Kind kind, bool fromJson) {
  switch (kind) {
    case Kind::Slot:
      return fromJson ? "a slot: an integer from -2^63 to 2^64-1 or a string \"0x\" and 1 to 16 hex digits"
                      : "a slot: a signed 64-bit decimal, or 0x and 1 to 16 hex digits";
    case Kind::Int16: return "an int16: an integer from -32768 to 32767";
    case Kind::Int32: return "an int32: an integer from -2147483648 to 2147483647";
    case Kind::Text: return "text: a JSON string";
    case Kind::None: break;
  }
  return "nothing";
}

// An int16 or int32 argument, if v is in its range.
std::optional<Arg> IntegerArg(Kind kind, std::int64_t v) {
  if (kind == Kind::Int16 && v >= INT16_MIN && v <= INT16_MAX) return standin::Int16(static_cast<std::int16_t>(v));
  if (kind == Kind::Int32 && v >= INT32_MIN && v <= INT32_MAX) return standin::Int32(static_cast<std::int32_t>(v));
  return std::nullopt;
}

// One argument given on the command line.
Arg FromText(const CommandInfo& c, std::size_t i, const std::string& s) {
  Kind kind = c.parameters[i];
  std::optional<Arg> arg;
  if (kind == Kind::Text) return standin::Text(s);
  if (kind == Kind::Slot) {
    if (auto bits = ParseHexBits(s)) arg = standin::SlotBits(*bits);
    else if (auto v = ParseWhole<std::int64_t>(s)) arg = standin::Slot(*v);
  } else if (auto v = ParseWhole<std::int64_t>(s)) {
    arg = IntegerArg(kind, *v);
  }
  if (!arg) throw BadCall{Describe(c, i) + " must be " + Expectation(kind, false) + ", not \"" + s + "\""};
  return *arg;
}

// One argument given in a batch line.
Arg FromJson(const CommandInfo& c, std::size_t i, const json& j) {
  Kind kind = c.parameters[i];
  std::optional<Arg> arg;
  if (kind == Kind::Text) {
    if (j.is_string()) arg = standin::Text(j.get<std::string>());
  } else if (kind == Kind::Slot) {
    if (j.is_number_unsigned()) arg = standin::SlotBits(j.get<std::uint64_t>());
    else if (j.is_number_integer()) arg = standin::Slot(j.get<std::int64_t>());
    else if (j.is_string()) {
      if (auto bits = ParseHexBits(j.get<std::string>())) arg = standin::SlotBits(*bits);
    }
  } else if (j.is_number_integer() && !(j.is_number_unsigned() && j.get<std::uint64_t>() > INT64_MAX)) {
    arg = IntegerArg(kind, j.get<std::int64_t>());
  }
  if (!arg) throw BadCall{Describe(c, i) + " must be " + Expectation(kind, true) + ", not " + j.dump()};
  return *arg;
}

const CommandInfo& FindCommand(const std::string& name) {
  const CommandInfo* c = zentrik::FindCommand(name);
  if (c == nullptr) throw BadCall{"unknown command \"" + name + "\"; --list shows the commands"};
  return *c;
}

void CheckCount(const CommandInfo& c, std::size_t given) {
  const auto wanted = static_cast<std::size_t>(c.ParameterCount());
  if (given == wanted) return;
  std::string names;
  for (const std::string& n : zentrik::ParameterNames(c)) names += (names.empty() ? "" : ", ") + n;
  throw BadCall{std::string(c.name) + " takes " + std::to_string(wanted) + " argument" + (wanted == 1 ? "" : "s") +
                (names.empty() ? "" : " (" + names + ")") + ", not " + std::to_string(given)};
}

json ResultJson(const Value& v) {
  if (v.kind == Kind::Slot) return static_cast<std::int64_t>(v.slot);
  if (v.kind == Kind::Text) return v.text;
  return v.integer;
}

// A single call prints text as it is and numbers as their JSON (signed decimal).
std::string ResultText(const Value& v) {
  json r = ResultJson(v);
  return r.is_string() ? r.get<std::string>() : r.dump();
}

json BatchLine(standin::Host& host, const std::string& line) {
  json call = json::parse(line, nullptr, false);
  if (call.is_discarded()) throw BadCall{"not JSON: expected an array [command, arguments...]"};
  if (!call.is_array() || call.empty() || !call[0].is_string())
    throw BadCall{"expected a JSON array whose first element is a command name"};
  const CommandInfo& c = FindCommand(call[0].get<std::string>());
  CheckCount(c, call.size() - 1);
  std::vector<Arg> args;
  for (std::size_t i = 1; i < call.size(); ++i) args.push_back(FromJson(c, i - 1, call[i]));
  return {{"result", ResultJson(host.Call(c, args))}};
}

int RunBatch(standin::Host& host) {
  std::ios::sync_with_stdio(false);
  std::string line;
  std::string out;
  while (std::getline(std::cin, line)) {
    json reply;
    try {
      reply = BatchLine(host, line);
    } catch (const BadCall& e) {
      reply = {{"error", e.message}};
    }
    out += reply.dump(-1, ' ', false, json::error_handler_t::replace);
    out += '\n';
    if (out.size() > 1 << 16) {
      std::cout << out;
      out.clear();
    }
  }
  std::cout << out << std::flush;
  return kOk;
}

void PrintList() {
  for (const CommandInfo& c : zentrik::kCommands)
    std::printf("%3d  %s\n", static_cast<int>(c.selector), zentrik::Syntax(c, zentrik::KindName).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Calls the Zentrik plug-in's commands through its FourDPack, as a 4D host would.",
               "zentrik-host"};
  app.footer("Usage:\n  zentrik-host [--plugin PATH] COMMAND [ARG...]\n"
             "  zentrik-host [--plugin PATH] --batch    JSON Lines in, one JSON line out per line\n"
             "  zentrik-host --list");
  std::string pluginPath = ZENTRIK_DEFAULT_PLUGIN;
  bool batch = false, list = false;
  app.add_option("--plugin", pluginPath, "the plug-in file: a .4DX DLL or the native shared library");
  app.add_flag("--batch", batch, "read JSON Lines from standard input: [\"Add64\", 1, 2]");
  app.add_flag("--list", list, "print the command table");
  app.prefix_command();  // everything from the command name on is the call, negative numbers included
  CLI11_PARSE(app, argc, argv);
  std::vector<std::string> call = app.remaining();

  if (list) {
    PrintList();
    return kOk;
  }
  if (batch == !call.empty()) {
    std::fprintf(stderr, "zentrik-host: %s\n", batch ? "--batch takes its calls from standard input, not arguments"
                                                     : "name a command, or use --batch or --list (--help for more)");
    return kBadCall;
  }

  // Check a single call before loading anything, so a mistake is reported as such.
  const CommandInfo* command = nullptr;
  std::vector<Arg> args;
  if (!batch) {
    try {
      command = &FindCommand(call[0]);
      CheckCount(*command, call.size() - 1);
      for (std::size_t i = 1; i < call.size(); ++i) args.push_back(FromText(*command, i - 1, call[i]));
    } catch (const BadCall& e) {
      std::fprintf(stderr, "zentrik-host: %s\n", e.message.c_str());
      return kBadCall;
    }
  }

  std::string error;
  std::optional<Plugin> plugin = LoadPlugin(pluginPath, error);
  if (!plugin) {
    std::fprintf(stderr, "zentrik-host: %s\n", error.c_str());
    return kCannotLoad;
  }
  standin::Host host(plugin->entry);
  host.Initialise();
  if (batch) return RunBatch(host);
  std::printf("%s\n", ResultText(host.Call(*command, args)).c_str());
  return kOk;
}
