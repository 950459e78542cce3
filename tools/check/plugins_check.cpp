// --check: the place described once (plugins_check_place.cpp), then the
// list of checks over it, each printing its findings, then a verdict.
#include "plugins_check.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "output.h"
#include "plugins_check_place.h"

namespace zentrik_host {

const char* const kCheckHelp = R"(
Checking an installation:
  zentrik-host --check FOLDER [--sums FILE]
                   check where Zentrik is installed for 4D, as the guide's
                   "Deploying" chapter describes: FOLDER is a database's
                   folder, its structure file (.4DB or .4DC) or its Plugins
                   folder, or the folder (or Plugins folder) of 4D, 4D
                   Server, 4D Volume Desktop or a built application (Final
                   Application\<Name>, Client Server executable\<Name>Server
                   or <Name>Client). It says where Zentrik is missing, and
                   checks the bundle's layout, its manifest.json, the DLL
                   (32-bit, FourDPack, version, SHA-256, against FILE or a
                   SHA256SUMS found beside the folder or zentrik-host.exe),
                   Windows' download mark, other plug-ins named Zentrik or
                   declaring its command names, a second copy in the other
                   Plugins folder, and one call of each command; one line
                   per finding, then a verdict. Exit status
                   0 when Zentrik is where 4D loads it and nothing is wrong,
                   1 otherwise, 2 when FOLDER or FILE cannot be checked. A
                   built client's folder exits 1: its plug-ins come from its
                   server, whose folder is the one to check. A 64-bit 4D
                   Server's Plugins folder exits 1 too, even when Zentrik is
                   in order there: that server hands Zentrik to 32-bit remote
                   4D but does not load it, so code it runs itself (triggers,
                   stored procedures, methods executed on the server) cannot
                   call the commands, and a script testing for 0 must not
                   take that for a working install.
)";

namespace check {

bool EndsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && SameName(s.substr(s.size() - end.size()), end);
}

std::string Shown(const fs::path& p) {
  const std::u8string s = fs::path(p).lexically_normal().make_preferred().u8string();
  return {s.begin(), s.end()};
}

std::string Name(const fs::path& p) {
  const std::u8string s = p.filename().u8string();
  return {s.begin(), s.end()};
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

namespace {

// The findings as they are printed, each out before the plug-in runs.
class Report {
 public:
  void Print(const Finding& f) {
    static const char* const kTags[] = {"ok       ", "note     ", "PROBLEM  "};
    problems_ += f.kind == Finding::Problem;
    WriteOut(kTags[f.kind] + f.text + "\n");
    FlushOut();
  }
  // "Nothing wrong" is earned: Zentrik found where the 4D beside it loads it.
  int Verdict(const Place& place) {
    const std::optional<Application>& app = place.application;
    const bool own = app && !place.appIsAround;
    if (problems_ > 0) {
      WriteOut(problems_ == 1 ? "Verdict: 1 problem found; fix it as it says, then start 4D again.\n"
                              : "Verdict: " + std::to_string(problems_) +
                                    " problems found; fix each as it says, then start 4D again.\n");
      return 1;
    }
    if (own && app->kind == Application::BuiltClient) {
      WriteOut("Verdict: a built client gets Zentrik from its server, so check the server's folder: " +
               (app->server.empty() ? std::string("the <Name>Server folder beside this one") : Shown(app->server)) +
               ".\n");
      return 1;
    }
    if (own && app->Is64Bit() && place.ZentrikWhereLoaded()) {
      WriteOut(
          "Verdict: Zentrik here serves only 32-bit remote 4D clients, since this 64-bit " + Name(app->program) +
          " does not load it: code run on the server (triggers, stored procedures, methods executed on the server) cannot call its commands; nothing else wrong found in " +
          Shown(place.Checked()) + ".\n");
      return 1;
    }
    if (!place.ZentrikWhereLoaded()) {
      WriteOut("Verdict: Zentrik was not found where 4D loads it, in " + Shown(place.Checked()) + ".\n");
      return 1;
    }
    WriteOut(
        "Verdict: nothing wrong found in " + Shown(place.Checked()) +
        ". If the commands still do not appear: is this a 32-bit Windows edition of 4D v14 to v17, and was 4D started again after the copy?\n");
    return 0;
  }

 private:
  int problems_ = 0;
};

// The checks, in the order they print: the table of contents of --check.
Findings (*const kChecks[])(const Place&) = {
    CheckWhere,         // which Plugins folder this is, and whether 4D reads it
    CheckMissing,       // Zentrik nowhere in a place that should hold it
    CheckLayout,        // Zentrik.bundle\Contents\Windows\Zentrik.4DX, or where else it is
    CheckDll,           // a 32-bit DLL exporting FourDPack, its version and SHA-256
    CheckSums,          // that SHA-256 against SHA256SUMS
    CheckManifest,      // Contents\manifest.json declares the commands, with a valid id
    CheckDownloadMark,  // Windows' download mark on the bundle's files
    CheckOtherPlugins,  // other plug-ins with Zentrik's id or command names
    CheckTwoCopies,     // Zentrik in both Plugins folders
};

}  // namespace
}  // namespace check

int RunCheck(const CheckOptions& options) {
  using namespace check;
  std::error_code ec;
  if (!options.sums.empty() && !fs::is_regular_file(FilePath(options.sums), ec))
    throw BadCall{"--sums: " + options.sums + " is no file"};
  const Place place = DescribePlace(options);
  WriteOut("Checking " + Shown(place.Checked()) + "\n");
  Report report;
  for (const auto check : kChecks)
    for (const Finding& f : check(place)) report.Print(f);
  if (place.install && place.install->file)
    CheckCalls(
        place, [&](const Finding& f) { report.Print(f); },
        [&](const Finding& f) {
          report.Print(f);
          report.Verdict(place);
          FlushOut();
        });
  return report.Verdict(place);
}

}  // namespace zentrik_host
