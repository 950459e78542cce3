// --check: what Zentrik's own files hold: the DLL, its checksum, the
// manifest, and Windows' download mark on them.
#include <sstream>

#include "byte_order_mark.h"
#include "download_mark.h"
#include "manifest.h"
#include "plugin_load.h"
#include "plugins_check_place.h"

namespace zentrik_host::check {
namespace {

// PowerShell's single quotes, which double a quote inside.
std::string PowerShellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// What the manifest's commands are compared with: this DLL when it could be
// read and is this tool's version, else only what the tool itself knows.
std::string ComparedWith(const Install& in) {
  const std::string release = std::string("Zentrik ") + ZENTRIK_VERSION;
  if (!in.file) return release + " has them (the DLL could not be read to compare them with)";
  if (in.file->pe.version == ZENTRIK_VERSION) return "this Zentrik.4DX (" + std::string(ZENTRIK_VERSION) + ") has them";
  return release + " has them; the DLL is " +
         (in.file->pe.version.empty() ? std::string("of no version") : "version " + in.file->pe.version) +
         ", so compare it with the manifest of the zip it came from";
}

// The manifest found to declare every command as Zentrik does: against what.
std::string DeclaresAll(const Install& in) {
  if (!in.file)
    return " declares every command as this release of Zentrik has them (the DLL could not be read to compare them with), with the id ";
  if (in.file->pe.version == ZENTRIK_VERSION)
    return " declares every command as this Zentrik.4DX has them, with the id ";
  return " declares every command as this release of Zentrik has them, though the DLL is another version (compare it with the manifest of the zip it came from), with the id ";
}

}  // namespace

Manifest ReadManifest(const fs::path& path) {
  Manifest m{path, false, {}, nullptr};
  const std::optional<std::string> text = ReadAll(path);
  if (!text) return m;
  m.found = true;
  const std::string& t = *text;
  if (LooksLikeUtf16(t)) {
    m.problem =
        "is saved as UTF-16 (Notepad's \"Unicode\"), and 4D reads it as UTF-8: open it in Notepad and save it again with the encoding UTF-8";
    return m;
  }
  try {
    m.json = nlohmann::json::parse(t);
  } catch (const nlohmann::json::parse_error& e) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i + 1 < e.byte && i < t.size(); ++i, ++column)
      if (t[i] == '\n') ++line, column = 0;
    m.problem = "is not valid JSON (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
  }
  return m;
}

// What a DLL's reader says, with the file's name taken off and in a 4D developer's words.
std::string DllProblem(const std::string& path, std::string message) {
  if (message.rfind(path, 0) == 0) message = message.substr(path.size() + 1);
  if (message.rfind("is not a PE file", 0) == 0)
    return "is no Windows DLL at all (another file saved under its name, or a damaged copy)";
  if (const auto at = message.find("is not a 32-bit x86 PE file (machine "); at != std::string::npos)
    return "is a Windows file for another processor (" + message.substr(at + 30);
  return message;
}

Findings CheckDll(const Place& place) {
  if (!place.install || place.install->dll.empty()) return {};
  const Install& in = *place.install;
  if (!in.file)
    return {
        {Finding::Problem,
         "Zentrik.4DX " + in.dllProblem +
             ". It is not the DLL of a Zentrik release: copy the whole Zentrik.bundle folder again from a zip whose checksum agrees with SHA256SUMS"}};
  const standin::PeFile& pe = in.file->pe;
  return {
      {Finding::Ok, "Zentrik.4DX is a 32-bit Windows DLL exporting FourDPack, " +
                        (pe.version.empty() ? std::string("with no version resource") : "file version " + pe.version) +
                        ", SHA-256 " + in.sha256}};
}

Findings CheckSums(const Place& place) {
  if (!place.install || !place.install->file) return {};
  if (place.sums.empty())
    return {
        {Finding::Note,
         "no SHA256SUMS found to compare the SHA-256 with: give --sums FILE, or compare it with the Zentrik.4DX line of the release's SHA256SUMS"}};
  const std::string& digest = place.install->sha256;
  std::istringstream lines(place.sumsText);
  std::optional<std::string> listed;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto space = line.find(' ');
    if (space != std::string::npos && EndsWith(line, "/Zentrik.4DX")) listed = line.substr(0, space);
  }
  if (!listed) return {{Finding::Note, Shown(place.sums) + " lists no Zentrik.4DX to compare with"}};
  if (SameName(*listed, digest)) return {{Finding::Ok, "its SHA-256 is the one " + Shown(place.sums) + " gives"}};
  return {
      {Finding::Problem,
       "its SHA-256 is not the one " + Shown(place.sums) + " gives (" + *listed +
           "): the file is damaged or from another release; copy Zentrik.bundle again from the zip that SHA256SUMS describes"}};
}

// The installed manifest against the one this plug-in's command table gives
// (its id aside, which a developer may change).
Findings CheckManifest(const Place& place) {
  if (!place.install || !place.install->contentsFound) return {};  // the layout check said what to do
  const Install& in = *place.install;
  const Manifest& m = in.manifest;
  const std::string shown = Shown(m.path.lexically_relative(in.contents.parent_path()));
  if (!m.found && !in.manifestInResources.empty())
    return {
        {Finding::Problem,
         "Zentrik's manifest.json is in " + Shown(fs::path("Contents") / "Resources") +
             ", not in Contents, where the release's bundle has it and where this check reads it: copy the whole Zentrik.bundle folder again from the zip"}};
  if (!m.found)
    return {
        {Finding::Problem,
         Shown(fs::path("Contents") / "manifest.json") +
             " is missing: 4D finds the commands' names and types in it; copy the whole Zentrik.bundle folder again from the zip"}};
  if (!m.problem.empty())
    return {
        {Finding::Problem,
         shown + " " + m.problem +
             (m.json.is_null() && m.problem.find("UTF-16") == std::string::npos
                  ? ", so 4D cannot read the commands from it: copy it again from the zip (and change its id again if you had changed it)"
                  : "")}};
  const nlohmann::json& manifest = m.json;
  const std::optional<long long> id = ManifestId(manifest);
  const std::string range = "whole number from " + std::to_string(kLowestId) + " to " + std::to_string(kHighestId);
  if (!id)
    return {{Finding::Problem, shown + " gives no whole number as the plug-in's id: write \"id\": " +
                                   std::to_string(zentrik::kManifestId) + ", the release's"}};
  if (manifest["id"].is_string())
    return {
        {Finding::Problem, shown + " writes the id in quotes (" + manifest["id"].dump() +
                               "), as text, where the release writes a number: write it without the quotes, \"id\": " +
                               std::to_string(*id)}};
  if (*id < kLowestId || *id > kHighestId)
    return {{Finding::Problem, shown + " gives the id " + std::to_string(*id) + ": write a " + range + " (below " +
                                   std::to_string(kLowestId) + " are 4D's own plug-ins' numbers; the release's is " +
                                   std::to_string(zentrik::kManifestId) + ")"}};
  nlohmann::json compared = manifest;
  compared["id"] = zentrik::kManifestId;
  const nlohmann::json ours = zentrik::Manifest();
  const std::string again = ": copy manifest.json again from the zip that Zentrik.4DX came from";
  if (compared != ours) {
    std::string what = "does not declare the commands as " + ComparedWith(in);
    const auto names = CommandNames(manifest);
    if (manifest.value("name", nlohmann::json()) != ours["name"])
      what = "names the plug-in " + manifest.value("name", nlohmann::json()).dump() + ", not \"Zentrik\"";
    else if (names.size() != zentrik::kCommandCount)
      what = "declares " + std::to_string(names.size()) + " commands, not the " +
             std::to_string(zentrik::kCommandCount) + " of Zentrik";
    else
      for (std::size_t i = 0; i < ours["commands"].size(); ++i)
        if (manifest["commands"][i] != ours["commands"][i]) {
          what = "declares command " + std::to_string(i + 1) + " as " + manifest["commands"][i].dump() +
                 ", where Zentrik has " + ours["commands"][i].dump();
          break;
        }
    return {{Finding::Problem, shown + " " + what + again}};
  }
  return {{Finding::Ok, shown + DeclaresAll(in) + std::to_string(*id) +
                            (*id == zentrik::kManifestId
                                 ? ""
                                 : " (the release's is " + std::to_string(zentrik::kManifestId) + ", changed here)")}};
}

// Windows' download mark, on the DLL and the manifest: unzipping a zip that
// was not unblocked passes the mark on to every file extracted.
Findings CheckDownloadMark(const Place& place) {
  if (!place.install || place.install->dll.empty()) return {};
  const Install& in = *place.install;
  if (!kSeesDownloadMarks)
    return {
        {Finding::Note,
         "Windows' download mark, which blocks files unzipped from a zip that was not unblocked, exists only on Windows: there, zentrik-host.exe --check looks for it"}};
  std::vector<std::string> marked;
  DownloadMark first;
  for (const auto& [file, text] : in.downloadMarks) {
    const DownloadMark mark = ReadDownloadMark(text);
    if (!mark.Blocks()) continue;
    if (marked.empty()) first = mark;
    marked.push_back(Name(file));
  }
  if (marked.empty()) return {{Finding::Ok, "no download mark (Zone.Identifier) blocks the bundle's files"}};
  const fs::path folder = in.bundle.empty() ? in.dll.parent_path() : in.bundle;
  const std::string from = first.ZoneName() + (first.hostUrl.empty() ? "" : ", " + first.hostUrl);
  const std::string command =
      "Get-ChildItem -Recurse -LiteralPath " + PowerShellQuoted(Shown(folder)) + " | Unblock-File";
  if (marked.size() == 1)
    return {
        {Finding::Problem,
         marked[0] + " carries Windows' download mark (from " + from +
             "): tick \"Unblock\" in its Properties, or unblock the whole bundle in PowerShell 3.0 or later with  " +
             command}};
  return {
      {Finding::Problem,
       marked[0] + " and " + marked[1] + " carry Windows' download mark (from " + from +
           "): tick \"Unblock\" in the Properties of each, or unblock the whole bundle in PowerShell 3.0 or later with  " +
           command}};
}

}  // namespace zentrik_host::check
