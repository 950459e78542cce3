// --check: the place described once (plugins_check_place.cpp), then the
// list of checks over it, each printing its findings, then a verdict.
#include "plugins_check.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "output.h"
#include "plugins_check_place.h"

namespace zentrik_host {

const char* const kCheckHelp = R"(
Checking an installation:
  zentrik-host --check FOLDER [--sums FILE]
                   check where Zentrik is installed for 4D, as the guide's
                   "Deploying" chapter describes: FOLDER is a database's or
                   a project's folder, its structure file or .4DProject, its
                   Plugins folder, or the folder (or Plugins folder) of 4D, 4D
                   Server, 4D Volume Desktop or a built application (Final
                   Application\<Name>, Client Server executable\<Name>Server
                   or <Name>Client). A project gets
                   its twenty methods in Project\Sources\Methods compared
                   with this release's, and a 64-bit 4D is sent to them. It
                   says where Zentrik is missing, and checks the bundle's
                   layout, its manifest.json, the DLL (32-bit, FourDPack,
                   version, SHA-256, against FILE or a SHA256SUMS found
                   beside the folder or zentrik-host.exe), Windows' download
                   mark, other plug-ins named Zentrik or declaring its
                   command names, a second copy in the other Plugins folder,
                   and one call of each command; one paragraph per finding,
                   its id in brackets, then a verdict. Exit status 0 when
                   Zentrik is where 4D loads it (for a project: its twenty
                   methods are) and nothing is wrong, 1 otherwise, 2 when
                   FOLDER or FILE cannot be checked. A built client's folder
                   exits 1: its plug-ins come from its server, whose folder
                   is the one to check. A 64-bit 4D's folder exits 1: it
                   does not load Zentrik, and the verdict says which form of
                   the methods serves it. A 64-bit 4D Server's exits 1 too,
                   even when Zentrik is in order there: that server hands
                   Zentrik to 32-bit remote 4D but does not load it, so code
                   it runs itself (triggers, stored procedures, methods
                   executed on the server) cannot call the commands.
)";

namespace check {

bool EndsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && SameName(s.substr(s.size() - end.size()), end);
}

std::string Joined(const std::vector<std::string>& texts, std::string_view between) {
  std::string out;
  for (const std::string& t : texts) out += (out.empty() ? "" : std::string(between)) + t;
  return out;
}

std::string Shown(const fs::path& p) {
  const std::u8string s = fs::path(p).lexically_normal().make_preferred().u8string();
  return {s.begin(), s.end()};
}

std::string Name(const fs::path& p) {
  const std::u8string s = p.filename().u8string();
  return {s.begin(), s.end()};
}

std::size_t WindowsLength(const fs::path& p) {
  const std::string shown = Shown(p);
  std::size_t units = 0;
  for (unsigned char c : shown) units += (c & 0xC0) != 0x80 ? 1 : 0, units += c >= 0xF0 ? 1 : 0;
  // Seen from Linux, the path will have a drive letter on Windows ("C:"), where the path has one already.
  return fs::path::preferred_separator == '/' ? units + 2 : units;
}

bool Under(const fs::path& p, const fs::path& folder) {
  const fs::path relative = p.lexically_relative(folder);
  return !p.empty() && !relative.empty() && *relative.begin() != "..";
}

std::optional<std::string> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> FilesEndingWith(const fs::path& folder, std::string_view ending) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.is_regular_file(ec) && EndsWith(Name(e.path()), ending)) found.push_back(e.path());
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<long long> ManifestId(const nlohmann::json& manifest) {
  if (!manifest.is_object() || !manifest.contains("id")) return std::nullopt;
  const nlohmann::json& id = manifest["id"];
  if (id.is_number_integer()) return id.get<long long>();
  if (!id.is_string()) return std::nullopt;
  const std::string text = id;
  long long n = 0;
  std::size_t used = 0;
  try {
    n = std::stoll(text, &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return used == text.size() && !text.empty() && !std::isspace(static_cast<unsigned char>(text[0]))
             ? std::optional<long long>(n)
             : std::nullopt;
}

// The command names a manifest declares: each syntax up to its parameters or result.
std::vector<std::string> CommandNames(const nlohmann::json& manifest) {
  std::vector<std::string> names;
  if (!manifest.is_object() || !manifest.contains("commands") || !manifest["commands"].is_array()) return names;
  for (const auto& c : manifest["commands"])
    if (c.is_object() && c.contains("syntax") && c["syntax"].is_string()) {
      const std::string syntax = c["syntax"];
      names.push_back(syntax.substr(0, syntax.find_first_of("(:")));
    }
  return names;
}

Finding Verdict(const Place& place, int problems) {
  const std::string checked = Shown(place.Checked());
  if (problems == 1) return Say("verdict-one-problem");
  if (problems > 1) return Say("verdict-problems", {{"count", std::to_string(problems)}});
  const std::optional<Application>& app = place.application;
  switch (place.layout) {
    case Layout::Project:
      return !place.methodsDiffer.empty() ? Say("verdict-methods-differ", {{"checked", checked}})
                                          : Say("verdict-methods-ok", {{"checked", checked}});
    case Layout::BuiltClient: return Say("verdict-built-client", {{"server", Shown(app->ServerFolder())}});
    case Layout::FourD64: return Say("verdict-64-bit", {{"program", Name(app->program)}});
    case Layout::Server64:
      if (place.ZentrikWhereLoaded())
        return Say("verdict-64-bit-server", {{"program", Name(app->program)}, {"checked", checked}});
      break;
    default: break;
  }
  // Each layout that loads Zentrik has a problem for every way it can be missing.
  if (!place.ZentrikWhereLoaded()) throw std::logic_error("no problem was found, yet Zentrik is not where 4D loads it");
  return Say("verdict-nothing-wrong", {{"checked", checked}});
}

namespace {

// A finding as printed: its kind, its text with the id after the first line,
// and each further line of the paragraph indented under it.
void Print(const Finding& f) {
  static const char* const kTags[] = {"ok       ", "note     ", "PROBLEM  ", ""};
  std::string out = kTags[f.kind];
  bool first = true;
  for (std::size_t at = 0; at <= f.text.size();) {
    const std::size_t end = std::min(f.text.find('\n', at), f.text.size());
    out += (first ? "" : "\n         ") + f.text.substr(at, end - at) + (first ? " [" + f.id + "]" : "");
    first = false;
    at = end + 1;
  }
  WriteOut(out + "\n");
  FlushOut();
}

// The layouts where 4D loads Zentrik from the Plugins folder checked.
const std::vector<Layout> kLoading = {Layout::Database, Layout::Served,   Layout::FourD,
                                      Layout::Server,   Layout::Server64, Layout::VolumeDesktop,
                                      Layout::Built,    Layout::DataFile, Layout::BarePlugins};
const std::vector<Layout> kAll = {Layout::Database,    Layout::Served,   Layout::Project,       Layout::FourD,
                                  Layout::Server,      Layout::Server64, Layout::VolumeDesktop, Layout::Built,
                                  Layout::BuiltClient, Layout::FourD64,  Layout::DataFile,      Layout::BarePlugins,
                                  Layout::Unread};

// The checks, in the order they print, each with the layouts it runs on:
// the table of contents of --check.
struct Row {
  Findings (*check)(const Place&);
  const std::vector<Layout>& layouts;
  bool needsInstall;  // runs only on a Plugins folder that could be read
};
const Row kChecks[] = {
    {CheckRead, kAll, false},                  // what could not be read, said as such
    {CheckWhere, kAll, false},                 // which place this is, and whether 4D reads it
    {CheckMethods, {Layout::Project}, false},  // a project's twenty methods
    {CheckMissing, kLoading, true},            // Zentrik nowhere in a place that should hold it
    {CheckLayout, kLoading, true},             // Zentrik.bundle\Contents\Windows\Zentrik.4DX, or where else it is
    {CheckDll, kLoading, true},                // a 32-bit DLL exporting FourDPack, its version and SHA-256
    {CheckSums, kLoading, true},               // that SHA-256 against SHA256SUMS
    {CheckManifest, kLoading, true},           // Contents\manifest.json declares the commands, with a valid id
    {CheckDownloadMark, kLoading, true},       // Windows' download mark on the bundle's files
    {CheckOtherPlugins, kLoading, true},       // other plug-ins with Zentrik's id or command names
    {CheckTwoCopies, kLoading, true},          // Zentrik in both Plugins folders
};

bool Runs(const Row& row, const Place& place) {
  const bool read = !place.install || place.install->ReadWhole();
  return std::find(row.layouts.begin(), row.layouts.end(), place.layout) != row.layouts.end() &&
         (!row.needsInstall || read);
}

}  // namespace
}  // namespace check

int RunCheck(const CheckOptions& options) {
  using namespace check;
  std::error_code ec;
  if (!options.sums.empty() && !fs::is_regular_file(FilePath(options.sums), ec))
    throw BadCall{"--sums: " + options.sums + " is no file"};
  const Place place = DescribePlace(options);
  WriteOut("Checking " + Shown(place.Checked()) + "\n");
  int problems = 0;
  auto report = [&](const Finding& f) {
    problems += f.kind == Finding::Problem;
    Print(f);
  };
  bool loads = false;
  for (const Row& row : kChecks)
    if (Runs(row, place)) {
      loads = loads || row.needsInstall;
      for (const Finding& f : row.check(place)) report(f);
    }
  if (loads && place.install && place.install->file)
    CheckCalls(place, report, [&](const Finding& f) {
      report(f);
      Print(Verdict(place, problems));
    });
  const Finding verdict = Verdict(place, problems);
  Print(verdict);
  // "Nothing wrong" is earned: Zentrik where that 4D loads it, or a project's twenty methods.
  return verdict.id == "verdict-nothing-wrong" || verdict.id == "verdict-methods-ok" ? 0 : 1;
}

}  // namespace zentrik_host
