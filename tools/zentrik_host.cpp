// zentrik-host: the stand-in host with a front door. Calls one command, or a
// batch of JSON Lines, through a plug-in file's FourDPack.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_text.h"
#include "host.h"

#if defined(__i386__)
#include "pe_loader.h"
#else
#include <dlfcn.h>
#endif

namespace {

using nlohmann::json;
using Reply = nlohmann::ordered_json;  // keys in the order written: "result" or "line" first
using standin::Arg;
using standin::Value;
using zentrik::CommandInfo;
using zentrik::Kind;

enum Exit { kOk = 0, kCannotLoad = 1, kBadCall = 2 };

constexpr const char* kRealSentence = "A Real here carries a 64-bit integer's bits, not a floating-point number.";

constexpr const char* kHelp = R"(Usage:
  zentrik-host [OPTION...] COMMAND [ARGUMENT...]   call one command and print its result
  zentrik-host [OPTION...] --batch                 one call per line of standard input
  zentrik-host --list | --version | --help

Calls the Zentrik plug-in's commands through its FourDPack, as a 4D host would.

Options may come before or after the command's arguments; every word that
begins with -- is taken as an option, except after a lone --, which ends them.
  --plugin PATH  the plug-in file: a .4DX DLL (by default the bundle of the
                 last make) or the native build/native/libzentrik.so
  --hex          show 8-byte results as 0x and 16 hex digits too
  --batch        read JSON Lines from standard input, such as ["Add64", 1, 2];
                 write one reply per line, {"result": ...} or
                 {"line": N, "error": ...}, then a summary on standard error
  --list         print every command with the types 4D declares
  --version      print this tool's version and the plug-in file's version
  --help         print this text

Arguments, on the command line or in a batch line:
  Real     a decimal integer from -9223372036854775808 to 18446744073709551615
           (2^63 and above give that bit pattern), or 0x and 1 to 16 hex digits
  Integer  a decimal integer from -32768 to 32767
  Longint  a decimal integer from -2147483648 to 2147483647
  Text     up to 4095 characters (in a batch line, a JSON string)
%s

Exit status: 0 success; 1 the plug-in cannot be loaded (or it stopped the
process); 2 a bad call or bad usage (in a batch, any line that failed).
)";

constexpr std::size_t kMaxTextCharacters = 4095;

// A bad call or bad usage: what is wrong with it.
struct BadCall {
  std::string message;
};

// ---- The plug-in file ------------------------------------------------------

template <class T>
std::optional<T> ReadAt(const std::vector<std::uint8_t>& file, std::size_t offset) {
  T v{};
  if (offset > file.size() || sizeof v > file.size() - offset) return std::nullopt;
  std::memcpy(&v, file.data() + offset, sizeof v);
  return v;
}

bool StartsWith(const std::vector<std::uint8_t>& file, std::string_view magic) {
  return file.size() >= magic.size() && std::memcmp(file.data(), magic.data(), magic.size()) == 0;
}
bool IsElf(const std::vector<std::uint8_t>& file) {
  return StartsWith(file,
                    "\x7f"
                    "ELF");
}

// A PE file's section table: where each section lies in the image and in the
// file. Empty when the file is no PE file; nullopt when it ends before its
// headers or before a section's bytes.
struct Section {
  std::uint32_t size, rva, rawSize, rawOffset;
};
std::optional<std::vector<Section>> SectionTable(const std::vector<std::uint8_t>& file) {
  auto peAt = ReadAt<std::uint32_t>(file, 0x3C);  // a DOS header is 64 bytes and ends with this
  auto signature = peAt ? ReadAt<std::uint32_t>(file, *peAt) : std::nullopt;
  if (!signature) return std::nullopt;
  if (*signature != 0x00004550u) return std::vector<Section>{};  // "PE\0\0"
  auto count = ReadAt<std::uint16_t>(file, *peAt + 6), optionalSize = ReadAt<std::uint16_t>(file, *peAt + 20);
  if (!count || !optionalSize) return std::nullopt;
  std::vector<Section> sections;
  for (std::size_t at = *peAt + 24 + *optionalSize; sections.size() < *count; at += 40) {
    auto section = ReadAt<Section>(file, at + 8);
    if (!section || section->rawOffset > file.size() || section->rawSize > file.size() - section->rawOffset)
      return std::nullopt;
    sections.push_back(*section);
  }
  return sections;
}

// The file's bytes, or why they are not a plug-in file worth handing to a loader.
std::vector<std::uint8_t> ReadPluginFile(const std::string& path, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const bool isDefault = path == ZENTRIK_DEFAULT_PLUGIN;
  if (fs::is_directory(path, ec)) {
    error = path + " is a directory; give the plug-in file itself (in a bundle, Contents/Windows/Zentrik.4DX)";
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path + (fs::exists(path, ec) ? ": no permission to read it" : ": no such file") +
            (isDefault ? "; run make to build it" : "");
    return {};
  }
  std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (file.empty())
    error = path + " is empty (0 bytes)";
  else if (StartsWith(file, "MZ") && !SectionTable(file))
    error = path + " is cut short: it begins like a DLL but ends after " + std::to_string(file.size()) + " bytes";
  return file;
}

// The file version in a 32-bit PE file's version resource, as "1.0.0.1", or
// empty when it has none. Walks: data directory 2 -> type 16 (version) ->
// first name -> first language -> VS_VERSIONINFO -> VS_FIXEDFILEINFO.
std::string FileVersion(const std::vector<std::uint8_t>& file) {
  auto sections = SectionTable(file);
  auto peAt = ReadAt<std::uint32_t>(file, 0x3C);
  auto resourceRva = peAt ? ReadAt<std::uint32_t>(file, *peAt + 24 + 96 + 2 * 8) : std::nullopt;
  if (!sections || !resourceRva || *resourceRva == 0) return {};
  auto fileOffset = [&](std::uint32_t rva) -> std::optional<std::size_t> {
    for (const Section& s : *sections)
      if (rva >= s.rva && rva - s.rva < std::min(s.size, s.rawSize)) return s.rawOffset + (rva - s.rva);
    return std::nullopt;
  };
  auto root = fileOffset(*resourceRva);
  if (!root) return {};
  // One level of the resource tree: the offset (from the root) that entry `id`
  // (or the first entry, for id 0) points to.
  auto entry = [&](std::size_t dir, std::uint32_t id) -> std::optional<std::uint32_t> {
    auto named = ReadAt<std::uint16_t>(file, dir + 12), numbered = ReadAt<std::uint16_t>(file, dir + 14);
    if (!named || !numbered) return std::nullopt;
    for (std::size_t i = 0; i < std::size_t{*named} + *numbered; ++i) {
      auto name = ReadAt<std::uint32_t>(file, dir + 16 + 8 * i), to = ReadAt<std::uint32_t>(file, dir + 20 + 8 * i);
      if (name && to && (id == 0 || *name == id)) return *to & 0x7FFFFFFFu;
    }
    return std::nullopt;
  };
  auto names = entry(*root, 16);
  auto languages = names ? entry(*root + *names, 0) : std::nullopt;
  auto data = languages ? entry(*root + *languages, 0) : std::nullopt;
  auto dataRva = data ? ReadAt<std::uint32_t>(file, *root + *data) : std::nullopt;
  auto info = dataRva ? fileOffset(*dataRva) : std::nullopt;
  // VS_VERSIONINFO: three 16-bit fields and the key "VS_VERSION_INFO" in UTF-16, padded to 40 bytes.
  if (!info || ReadAt<std::uint32_t>(file, *info + 40) != 0xFEEF04BDu) return {};
  auto high = ReadAt<std::uint32_t>(file, *info + 48), low = ReadAt<std::uint32_t>(file, *info + 52);
  if (!high || !low) return {};
  return std::to_string(*high >> 16) + "." + std::to_string(*high & 0xFFFF) + "." + std::to_string(*low >> 16) + "." +
         std::to_string(*low & 0xFFFF);
}

struct Plugin {
  zentrik::EntryPoint entry = nullptr;
  std::shared_ptr<void> keep;  // keeps the loaded file mapped
};

// A 32-bit Windows DLL runs in the 32-bit host; a native shared library in the native one.
std::optional<Plugin> LoadPlugin(const std::string& path, std::string& error) {
  std::vector<std::uint8_t> file = ReadPluginFile(path, error);
  if (!error.empty()) return std::nullopt;
#if defined(__i386__)
  if (IsElf(file)) {
    error = path + " is a native shared library; bin/zentrik-host runs it in the native host";
    return std::nullopt;
  }
  standin::ExportLoad load = standin::LoadExport(path, "FourDPack");
  if (load.address == nullptr) {
    error = load.error;
    return std::nullopt;
  }
  void* fn = load.address;
  std::shared_ptr<void> keep = load.dll;
#else
  if (!IsElf(file)) {
    error = path + (StartsWith(file, "MZ") ? " is a 32-bit Windows DLL; bin/zentrik-host runs it in the 32-bit host"
                                           : " is neither a plug-in DLL nor a shared library");
    return std::nullopt;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error = std::string("cannot load ") + dlerror();
    return std::nullopt;
  }
  std::shared_ptr<void> keep(handle, [](void* h) { dlclose(h); });
  void* fn = dlsym(handle, "FourDPack");
#endif
  if (fn == nullptr) {
    error = path + " has no export named FourDPack";
    return std::nullopt;
  }
  return Plugin{reinterpret_cast<zentrik::EntryPoint>(fn), keep};
}

int PrintVersion(const std::string& path) {
  std::printf("zentrik-host %s\n", ZENTRIK_VERSION);
  std::string error;
  std::vector<std::uint8_t> file = ReadPluginFile(path, error);
  if (!error.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "zentrik-host: %s\n", error.c_str());
    return kCannotLoad;
  }
  std::string version = FileVersion(file);
  if (!version.empty())
    std::printf("plug-in %s: file version %s\n", path.c_str(), version.c_str());
  else if (IsElf(file))
    std::printf("plug-in %s: a native shared library, which carries no version\n", path.c_str());
  else
    std::printf("plug-in %s: no version resource\n", path.c_str());
  return kOk;
}

// ---- Commands and their arguments -----------------------------------------

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return s;
}

// Edits between a and b, each an insertion, a deletion, a substitution or a
// swap of neighbours.
std::size_t TypoDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

const CommandInfo& FindCommand(const std::string& name) {
  if (const CommandInfo* c = zentrik::FindCommand(name)) return *c;
  // The name in another letter case, or else every name one typo away.
  std::string near;
  for (std::size_t typos : {0, 1}) {
    for (const CommandInfo& c : zentrik::kCommands)
      if (TypoDistance(Lower(name), Lower(c.name)) == typos) near += (near.empty() ? "" : " or ") + std::string(c.name);
    if (!near.empty()) break;
  }
  throw BadCall{"unknown command \"" + name + "\"; " + (near.empty() ? "" : "did you mean " + near + "? ") +
                "--list shows the commands"};
}

void CheckCount(const CommandInfo& c, std::size_t given) {
  const auto wanted = static_cast<std::size_t>(c.ParameterCount());
  if (given == wanted) return;
  std::string names;
  for (const std::string& n : zentrik::ParameterNames(c)) names += (names.empty() ? "" : ", ") + n;
  throw BadCall{std::string(c.name) + " takes " + std::to_string(wanted) + " argument" + (wanted == 1 ? "" : "s") +
                (names.empty() ? "" : " (" + names + ")") + ", not " + std::to_string(given)};
}

template <class T>
std::optional<T> ParseWhole(const std::string& s, int base = 10) {
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::size_t CharacterCount(const std::string& utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char ch) { return (ch & 0xC0) != 0x80; }));
}

// An argument of `kind` written as `s`, the same way on the command line and in a batch line.
std::optional<Arg> ParseArg(Kind kind, const std::string& s) {
  switch (kind) {
    case Kind::Text:
      if (CharacterCount(s) <= kMaxTextCharacters) return standin::Text(s);
      break;
    case Kind::Slot:
      if (s.size() > 2 && s.size() <= 18 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        if (auto bits = ParseWhole<std::uint64_t>(s.substr(2), 16)) return standin::SlotBits(*bits);
      } else if (auto v = ParseWhole<std::int64_t>(s)) {
        return standin::Slot(*v);
      } else if (auto bits = ParseWhole<std::uint64_t>(s)) {
        return standin::SlotBits(*bits);
      }
      break;
    case Kind::Int16:
      if (auto v = ParseWhole<std::int16_t>(s)) return standin::Int16(*v);
      break;
    case Kind::Int32:
      if (auto v = ParseWhole<std::int32_t>(s)) return standin::Int32(*v);
      break;
    case Kind::None: break;
  }
  return std::nullopt;
}

const char* Expectation(Kind kind) {
  switch (kind) {
    case Kind::Slot:
      return "a Real: a decimal integer from -9223372036854775808 to 18446744073709551615, or 0x and 1 to 16 hex "
             "digits";
    case Kind::Int16: return "an Integer: a decimal integer from -32768 to 32767";
    case Kind::Int32: return "a Longint: a decimal integer from -2147483648 to 2147483647";
    case Kind::Text: return "a Text of at most 4095 characters (in a batch line, a JSON string)";
    case Kind::None: break;
  }
  return "nothing";
}

// What is wrong with argument i of c; `shown` is the argument as the user typed it.
BadCall ArgError(const CommandInfo& c, std::size_t i, const std::string& shown) {
  std::string what = shown.size() > 60
                         ? shown.substr(0, 40) + "... (" + std::to_string(CharacterCount(shown)) + " characters)"
                         : shown;
  return {std::string(c.name) + ": argument " + std::to_string(i + 1) + " (" + zentrik::ParameterNames(c)[i] +
          ") must be " + Expectation(c.parameters[i]) + ", not " + what};
}

// Argument i of c, written as `s`; `shown` is how the user typed it.
Arg ToArg(const CommandInfo& c, std::size_t i, const std::string& s, const std::string& shown) {
  if (auto arg = ParseArg(c.parameters[i], s)) return *arg;
  throw ArgError(c, i, shown);
}

std::vector<Arg> ToArgs(const CommandInfo& c, const std::vector<std::string>& words) {
  CheckCount(c, words.size());
  std::vector<Arg> args;
  for (std::size_t i = 0; i < words.size(); ++i) args.push_back(ToArg(c, i, words[i], "\"" + words[i] + "\""));
  return args;
}

// ---- Results ---------------------------------------------------------------

std::string Hex(std::uint64_t bits) {
  char s[19];
  std::snprintf(s, sizeof s, "0x%016llX", static_cast<unsigned long long>(bits));
  return s;
}

Reply ResultJson(const Value& v) {
  if (v.kind == Kind::Slot) return static_cast<std::int64_t>(v.slot);
  if (v.kind == Kind::Text) return v.text;
  return v.integer;
}

// A single call prints text as it is and numbers in signed decimal.
std::string ResultText(const Value& v, bool hex) {
  Reply r = ResultJson(v);
  std::string s = r.is_string() ? r.get<std::string>() : r.dump();
  return hex && v.kind == Kind::Slot ? s + " " + Hex(v.slot) : s;
}

// ---- The batch -------------------------------------------------------------

// One element of a batch line's array: a string's text, or anything else as written.
struct Element {
  bool isString = false;
  std::string text;
  std::string Shown() const { return isString ? json(text).dump() : text; }
};

// Reads a batch line's array keeping every number's digits as written, so a
// number too long for 64 bits is named as typed, never rounded into a float.
class LineReader : public nlohmann::json_sax<json> {
 public:
  std::vector<Element> elements;
  bool isArray = false;
  bool failed = false;
  std::size_t errorAt = 0;  // where the JSON went wrong

  bool null() override { return Add({false, "null"}); }
  bool boolean(bool v) override { return Add({false, v ? "true" : "false"}); }
  bool number_integer(number_integer_t v) override { return Add({false, std::to_string(v)}); }
  bool number_unsigned(number_unsigned_t v) override { return Add({false, std::to_string(v)}); }
  bool number_float(number_float_t, const string_t& s) override { return Add({false, s}); }
  bool string(string_t& s) override { return Add({true, s}); }
  bool binary(binary_t&) override { return Add({false, "binary data"}); }
  bool start_object(std::size_t) override { return Open("an object"); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override {
    isArray = isArray || depth_ == 0;
    return Open("an array");
  }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception&) override {
    failed = true;
    errorAt = at;
    return false;
  }

 private:
  bool Add(Element e) {
    if (depth_ == 1) elements.push_back(std::move(e));
    return true;
  }
  bool Open(const char* what) {
    Add({false, what});
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
};

Reply BatchLine(standin::Host& host, const std::string& line, bool hex) {
  LineReader reader;
  json::sax_parse(line, &reader);
  if (reader.failed)
    throw BadCall{"not JSON (at character " + std::to_string(reader.errorAt) +
                  "): expected an array [command, arguments...]"};
  if (!reader.isArray || reader.elements.empty() || !reader.elements[0].isString)
    throw BadCall{"expected a JSON array whose first element is a command name"};
  const CommandInfo& c = FindCommand(reader.elements[0].text);
  CheckCount(c, reader.elements.size() - 1);
  std::vector<Arg> args;
  for (std::size_t i = 1; i < reader.elements.size(); ++i) {
    const Element& e = reader.elements[i];
    // Text is a JSON string; a number may be written as a JSON number or string.
    if (c.parameters[i - 1] == Kind::Text && !e.isString) throw ArgError(c, i - 1, e.Shown());
    args.push_back(ToArg(c, i - 1, e.text, e.Shown()));
  }
  Value v = host.Call(c, args);
  Reply reply = {{"result", ResultJson(v)}};
  if (hex && v.kind == Kind::Slot) reply["hex"] = Hex(v.slot);
  return reply;
}

int RunBatch(standin::Host& host, bool hex) {
  std::ios::sync_with_stdio(false);
  std::string line, out;
  std::size_t lines = 0, errors = 0;
  while (std::getline(std::cin, line)) {
    ++lines;
    Reply reply;
    try {
      reply = BatchLine(host, line, hex);
    } catch (const BadCall& e) {
      ++errors;
      reply = {{"line", lines}, {"error", e.message}};
    }
    out += reply.dump(-1, ' ', false, json::error_handler_t::replace);
    out += '\n';
    if (out.size() > 1 << 16) {
      std::cout << out;
      out.clear();
    }
  }
  std::cout << out << std::flush;
  auto count = [](std::size_t n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); };
  std::cerr << "zentrik-host: " << count(lines, "line") << ", " << count(lines - errors, "result") << ", "
            << count(errors, "error") << std::endl;
  return errors == 0 ? kOk : kBadCall;
}

// ---- The command line ------------------------------------------------------

struct Options {
  std::string plugin = ZENTRIK_DEFAULT_PLUGIN;
  bool batch = false, list = false, version = false, help = false, hex = false;
  std::vector<std::string> call;  // the command's name, then its arguments
};

Options ParseCommandLine(int argc, char** argv) {
  Options o;
  const std::pair<const char*, bool*> flags[] = {
      {"--batch", &o.batch}, {"--list", &o.list}, {"--version", &o.version}, {"--help", &o.help}, {"--hex", &o.hex}};
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (optionsEnded || word.rfind("--", 0) != 0) {
      o.call.push_back(word);
    } else if (word == "--") {
      optionsEnded = true;
    } else if (word == "--plugin") {
      if (++i == argc) throw BadCall{"--plugin needs a path"};
      o.plugin = argv[i];
    } else if (word.rfind("--plugin=", 0) == 0) {
      o.plugin = word.substr(9);
    } else {
      auto flag = std::find_if(std::begin(flags), std::end(flags), [&](auto& f) { return word == f.first; });
      if (flag == std::end(flags))
        throw BadCall{"unknown option " + word + " (--help lists them; put -- before an argument that begins with --)"};
      *flag->second = true;
    }
  }
  if (o.help) return o;
  const int modes = o.batch + o.list + o.version;
  if (modes > 1) throw BadCall{"use one of --batch, --list and --version"};
  if (modes == 1 && !o.call.empty()) {
    std::string given;
    for (const std::string& w : o.call) given += " " + w;
    std::string mode = o.batch ? "--batch reads its calls from standard input and" : o.list ? "--list" : "--version";
    throw BadCall{mode + " takes no arguments, not" + given};
  }
  if (modes == 0 && o.call.empty())
    throw BadCall{"name a command, or use --batch, --list or --version (--help for more)"};
  return o;
}

void PrintList() {
  for (const CommandInfo& c : zentrik::kCommands)
    std::printf("%3d  %s\n", static_cast<int>(c.selector), zentrik::Syntax(c, zentrik::HostTypeName).c_str());
  std::printf("\n%s Integer is 16-bit, Longint 32-bit.\n", kRealSentence);
}

int Run(const Options& o) {
  if (o.help) return std::printf(kHelp, kRealSentence), kOk;
  if (o.list) return PrintList(), kOk;
  if (o.version) return PrintVersion(o.plugin);

  // Check a single call before loading anything, so a mistake is reported as such.
  const CommandInfo* command = nullptr;
  std::vector<Arg> args;
  if (!o.batch) {
    command = &FindCommand(o.call[0]);
    args = ToArgs(*command, {o.call.begin() + 1, o.call.end()});
  }
  std::string error;
  std::optional<Plugin> plugin = LoadPlugin(o.plugin, error);
  if (!plugin) {
    std::fprintf(stderr, "zentrik-host: %s\n", error.c_str());
    return kCannotLoad;
  }
  standin::Host host(plugin->entry);
  host.Initialise();
  if (o.batch) return RunBatch(host, o.hex);
  std::printf("%s\n", ResultText(host.Call(*command, args), o.hex).c_str());
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(ParseCommandLine(argc, argv));
  } catch (const BadCall& e) {
    std::fprintf(stderr, "zentrik-host: %s\n", e.message.c_str());
    return kBadCall;
  }
}
