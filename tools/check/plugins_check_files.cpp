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
  // Each single quote is doubled inside the quotes, so the folder it's becomes 'it''s' and cannot
  // end the PowerShell string early.
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

}  // namespace

// Reads a manifest into a Manifest whose found flag stays false when ReadAll gives nothing. A
// UTF-16 file is marked kUtf16 without being parsed, and a parse error keeps its line and column
// for CheckManifest to show.
Manifest ReadManifest(const fs::path& path) {
  Manifest m{path, false, {}, 0, 0, nullptr};
  const std::optional<std::string> text = ReadAll(path);
  if (!text) return m;
  m.found = true;
  const std::string& t = *text;
  // Tested before parsing, so such a file gets its own problem rather than a parse position.
  if (LooksLikeUtf16(t)) {
    m.problem = kUtf16;
    return m;
  }
  try {
    m.json = nlohmann::json::parse(t);
  } catch (const nlohmann::json::parse_error& e) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i + 1 < e.byte && i < t.size(); ++i, ++column)
      if (t[i] == '\n') ++line, column = 0;
    m.problem = "invalid";
    m.line = line, m.column = column;
  }
  return m;
}

// What a DLL's reader says, with the file's name taken off and in a 4D developer's words.
std::string DllProblem(const std::string& path, std::string message) {
  // Drops the path and the one character after it, so "C:\P\Zentrik.4DX is not a PE file" becomes
  // "is not a PE file".
  if (message.rfind(path, 0) == 0) message = message.substr(path.size() + 1);
  if (message.rfind("is not a PE file", 0) == 0)
    return "is no Windows DLL at all (another file saved under its name, or a damaged copy)";
  if (const auto at = message.find("is not a 32-bit x86 PE file (machine "); at != std::string::npos)
    return "is a Windows file for another processor (" + message.substr(at + 30);
  return message;
}

// Says nothing when no DLL was found. When an install has a DLL path but no file, reading it
// failed and dllProblem says why. Otherwise it reports the version and the digest computed in
// DescribeInstall.
Findings CheckDll(const Place& place) {
  if (!place.install || place.install->dll.empty()) return {};
  const Install& in = *place.install;
  if (!in.file) return {Say("dll-not-release", {{"problem", in.dllProblem}})};
  const standin::PeFile& pe = in.file->pe;
  return {Say("dll-ok",
              {{"version", pe.version.empty() ? std::string("with no version resource") : "file version " + pe.version},
               {"sha256", in.sha256}})};
}

Findings CheckSums(const Place& place) {
  if (!place.install || !place.install->file) return {};
  if (place.sums.empty()) return {Say("sums-none")};
  const std::string& digest = place.install->sha256;
  std::istringstream lines(place.sumsText);
  std::optional<std::string> listed;
  for (std::string line; std::getline(lines, line);) {
    // A SHA256SUMS file written with CRLF would otherwise keep '\r' and never end with
    // "/Zentrik.4DX".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto space = line.find(' ');
    // Each matching line overwrites the last one, so the final line naming Zentrik.4DX is the
    // digest compared. The digest is its first field, up to the first space.
    if (space != std::string::npos && EndsWith(line, "/Zentrik.4DX")) listed = line.substr(0, space);
  }
  const std::string sums = Shown(place.sums);
  if (!listed) return {Say("sums-unlisted", {{"sums", sums}})};
  // SameName ignores letter case, so an upper-case digest in the list still matches.
  if (SameName(*listed, digest)) return {Say("sums-ok", {{"sums", sums}})};
  return {Say("sums-mismatch", {{"sums", sums}, {"listed", *listed}})};
}

// The installed manifest against the one this plug-in's command table gives
// (its id aside, which a developer may change). Every fix that copies names
// this program's release, so that following the fixes never leads back to
// the zip an old copy came from.
Findings CheckManifest(const Place& place) {
  if (!place.install || !place.install->contentsFound) return {};  // the layout check said what to do
  const Install& in = *place.install;
  const Manifest& m = in.manifest;
  const std::string shown = Shown(m.path.lexically_relative(in.contents.parent_path()));
  // A manifest under Resources is told apart from a missing one before it is counted as missing.
  if (!m.found && !in.manifestInResources.empty()) return {Say("manifest-in-resources")};
  if (!m.found) return {Say("manifest-missing")};
  if (m.problem == kUtf16) return {Say("manifest-utf16", {{"manifest", shown}})};
  if (!m.problem.empty())
    return {Say("manifest-invalid",
                {{"manifest", shown}, {"line", std::to_string(m.line)}, {"column", std::to_string(m.column)}})};
  const nlohmann::json& manifest = m.json;
  const nlohmann::json ours = zentrik::Manifest();
  const std::string release = std::to_string(zentrik::kManifestId);
  const std::optional<long long> id = ManifestId(manifest);
  nlohmann::json compared = manifest;
  // The release's id is written into the copy, so a manifest that differs only in its id still
  // compares equal to ours.
  if (compared.is_object()) compared["id"] = zentrik::kManifestId;
  // The difference is narrowed in order: the name, the number of commands, the first differing
  // command, and only then a general difference.
  if (compared != ours) {
    const auto names = CommandNames(manifest);
    if (!manifest.is_object() || manifest.value("name", nlohmann::json()) != ours["name"])
      return {Say("manifest-other-name",
                  {{"manifest", shown},
                   {"name", manifest.is_object() ? manifest.value("name", nlohmann::json()).dump() : "null"}})};
    if (names.size() != zentrik::kCommandCount)
      return {Say("manifest-command-count", {{"manifest", shown},
                                             {"count", std::to_string(names.size())},
                                             {"commands", std::to_string(zentrik::kCommandCount)}})};
    for (std::size_t i = 0; i < ours["commands"].size(); ++i)
      if (manifest["commands"][i] != ours["commands"][i])
        return {Say("manifest-command-differs", {{"manifest", shown},
                                                 {"index", std::to_string(i + 1)},
                                                 {"got", manifest["commands"][i].dump()},
                                                 {"want", ours["commands"][i].dump()}})};
    return {Say("manifest-differs", {{"manifest", shown}})};
  }
  if (!id) return {Say("manifest-no-id", {{"manifest", shown}, {"id", release}})};
  // ManifestId gave a value even though the JSON holds a string, so a quoted number is caught
  // here, after the missing-id case.
  if (manifest["id"].is_string())
    return {Say("manifest-id-quoted",
                {{"manifest", shown}, {"quoted", manifest["id"].dump()}, {"id", std::to_string(*id)}})};
  if (*id < kLowestId || *id > kHighestId)
    return {Say("manifest-id-range", {{"manifest", shown},
                                      {"id", std::to_string(*id)},
                                      {"lowest", std::to_string(kLowestId)},
                                      {"highest", std::to_string(kHighestId)},
                                      {"release", release}})};
  // A manifest that passes every test above is still told apart by whether it keeps the release's
  // id or one the developer chose within range.
  if (*id == zentrik::kManifestId) return {Say("manifest-ok", {{"manifest", shown}, {"id", release}})};
  return {Say("manifest-ok-changed-id", {{"manifest", shown}, {"id", std::to_string(*id)}, {"release", release}})};
}

// Windows' download mark, on the DLL and the manifest: unzipping a zip that
// was not unblocked passes the mark on to every file extracted.
Findings CheckDownloadMark(const Place& place) {
  if (!place.install || place.install->dll.empty()) return {};
  const Install& in = *place.install;
  // Where download marks cannot be seen, this is said rather than reporting no mark.
  if (!kSeesDownloadMarks) return {Say("mark-not-here")};
  std::vector<std::string> marked;
  DownloadMark first;
  for (const auto& [file, text] : in.downloadMarks) {
    const DownloadMark mark = ReadDownloadMark(text);
    // Only marks that block count, and the first of them supplies the zone and host shown.
    if (!mark.Blocks()) continue;
    if (marked.empty()) first = mark;
    marked.push_back(Name(file));
  }
  if (marked.empty()) return {Say("mark-none")};
  // The unblock command covers the whole bundle, or the DLL's own folder when the DLL lies loose.
  const fs::path folder = in.bundle.empty() ? in.dll.parent_path() : in.bundle;
  return {Say("mark-blocks", {{"files", Joined(marked, " and ")},
                              {"from", first.ZoneName() + (first.hostUrl.empty() ? "" : ", " + first.hostUrl)},
                              {"command", "Get-ChildItem -Recurse -LiteralPath " + PowerShellQuoted(Shown(folder)) +
                                              " | Unblock-File"}})};
}

}  // namespace zentrik_host::check
