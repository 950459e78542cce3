/*
 * Runs the --check diagnosis of a 4D database's Plugins folder for the Zentrik bundle and prints
 * one tagged line per finding, then a verdict. RunCheck finds the folder with FindPlace and calls
 * the checks in a fixed order: database placement, bundle layout, manifest, DLL file and checksum,
 * download mark, other plug-ins, and last the sample calls. The sample calls come last because
 * only they run plug-in code that could end the process. Every check writes to one Findings
 * object, which counts problems for the exit status. The Layout from CheckLayout tells the later
 * checks where the DLL, Contents and bundle are, and an empty field makes them skip or report.
 * Input that cannot be checked is thrown as BadCall instead of becoming a finding.
 */
#include "plugins_check.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include "download_mark.h"
#include "manifest.h"
#include "output.h"
#include "plugin_file.h"
#include "plugin_load.h"
#include "sha256.h"
#include "windows_crash.h"
#include "windows_text.h"

namespace zentrik_host {

const char* const kCheckHelp = R"(
zentrik-host.exe also checks a 4D database's Plugins folder:
  zentrik-host.exe --check FOLDER [--sums FILE]
                   check a database's Plugins folder (or the folder holding
                   its structure file) as the guide's "When the commands do
                   not appear" does: the bundle's name and layout, its
                   manifest.json, the DLL (32-bit, FourDPack, version,
                   SHA-256, against FILE or a SHA256SUMS beside this program
                   or the folder), the download mark, other plug-ins with
                   the same id or command names, and one call of each
                   command; one line per finding, then a verdict. Exit
                   status 0 when nothing is wrong, 1 when something is,
                   2 when FOLDER or FILE cannot be checked.
)";

namespace {

namespace fs = std::filesystem;

// These names are compared with SameName, so case does not matter, as on Windows file systems.
constexpr const char* kBundle = "Zentrik.bundle";
constexpr const char* kDll = "Zentrik.4DX";

// One call of each command, in selector order, with the value it must give.
struct Sample {
  std::string_view command;
  std::vector<std::string> args;
  std::string_view result;
};
// CheckCalls pairs entry i with zentrik::kCommands[i], so the order must match; the assert below
// checks only the count. The values probe 64-bit wrap-around and sign: Add64 of the maximum and 1
// wraps to the minimum, and Multiply64 of 2^32+1 and 2^32-1 gives 2^64-1, which reads as -1.
// 0x123456789ABCDEF0 splits into 0x12345678 = 305419896 and 0x9ABCDEF0, which as a signed 32-bit
// value is -1698898192.
const Sample kSamples[] = {
    {"Add64", {"9223372036854775807", "1"}, "-9223372036854775808"},
    {"Subtract64", {"-9223372036854775808", "1"}, "9223372036854775807"},
    {"Multiply64", {"4294967297", "4294967295"}, "-1"},
    {"Divide64", {"-7", "2"}, "-3"},
    {"Modulo64", {"-7", "2"}, "-1"},
    {"And64", {"12", "10"}, "8"},
    {"Or64", {"12", "10"}, "14"},
    {"Xor64", {"12", "10"}, "6"},
    {"Not64", {"0"}, "-1"},
    {"ShiftRight64", {"-8", "1"}, "-4"},
    {"ShiftLeft64", {"1", "63"}, "-9223372036854775808"},
    {"High32", {"0x123456789ABCDEF0"}, "305419896"},
    {"Low32", {"0x123456789ABCDEF0"}, "-1698898192"},
    {"Compare64", {"-1", "1"}, "-1"},
    {"FromText64", {"-42", "0", "0"}, "-42"},
    {"ToText64", {"0x8000000000000000"}, "-9223372036854775808"},
    {"Operate64", {"*", "6", "7"}, "42"},
    {"Max64", {}, "9223372036854775807"},
    {"Min64", {}, "-9223372036854775808"},
    {"ByteSwap64", {"0x0102030405060708"}, "578437695752307201"},
};
static_assert(std::size(kSamples) == zentrik::kCommandCount, "one sample call per command");

// Case is ignored for ASCII letters only. The cast to unsigned char keeps tolower defined for
// bytes above 127, so the UTF-8 bytes of other letters compare exactly.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// The ending is matched without regard to case too, so "Zentrik.4db" ends with ".4DB".
bool EndsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && SameName(s.substr(s.size() - end.size()), end);
}

// This is for messages: the path normalised, with the system's separators, as UTF-8 bytes.
std::string Shown(const fs::path& p) {
  const std::u8string s = p.lexically_normal().make_preferred().u8string();
  return {s.begin(), s.end()};
}
std::string Name(const fs::path& p) {
  const std::u8string s = p.filename().u8string();
  return {s.begin(), s.end()};
}

// Returns nullopt when the file cannot be opened, which CheckDownloadMark also takes to mean a
// file has no Zone.Identifier stream.
std::optional<std::string> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A path in single quotes for PowerShell, which doubles a quote inside.
std::string PowerShellQuoted(const std::string& s) {
  // Example: it's db becomes 'it''s db'.
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Prints each finding as soon as it is made, behind a tag of fixed width, and counts only
// problems; notes never change the verdict.
class Findings {
 public:
  void Ok(const std::string& s) { Line("ok       ", s); }
  void Note(const std::string& s) { Line("note     ", s); }
  void Problem(const std::string& s) {
    ++problems_;
    Line("PROBLEM  ", s);
  }
  // Returns the exit status of --check: 0 with no problems, 1 with any.
  int Verdict(const fs::path& plugins) {
    if (problems_ == 0) {
      WriteOut("Verdict: nothing wrong found in " + Shown(plugins) +
               ". If the commands still do not appear: is this a 32-bit Windows edition of 4D v14 or later, "
               "and was 4D started again after the copy?\n");
      return 0;
    }
    WriteOut("Verdict: " + std::to_string(problems_) + (problems_ == 1 ? " problem" : " problems") +
             " found; fix each as it says, then start 4D again.\n");
    return 1;
  }

 private:
  void Line(const char* tag, const std::string& s) {
    WriteOut(tag + s + "\n");
    FlushOut();  // each finding is out before the plug-in runs
  }
  int problems_ = 0;
};

// The folder 4D reads plug-ins from, found from what was given.
struct Place {
  fs::path plugins;   // empty when the database has no Plugins folder
  fs::path database;  // the folder that should hold the structure file
  // This is empty when the folder is acceptable as it is; RunCheck reports it as the first
  // problem.
  std::string problem;  // with the folder's name
};

// Matches regular files only, with the ending compared without case. The list is sorted so that
// the first one a message names is the same on each run. A folder that cannot be read gives an
// empty list.
std::vector<fs::path> FilesEndingWith(const fs::path& folder, std::string_view ending) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.is_regular_file(ec) && EndsWith(Name(e.path()), ending)) found.push_back(e.path());
  std::sort(found.begin(), found.end());
  return found;
}

// Returns true for a file or a folder of either name directly inside `folder`.
bool HoldsZentrik(const fs::path& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (SameName(Name(e.path()), kBundle) || SameName(Name(e.path()), kDll)) return true;
  return false;
}

// Decides in this order. A .4DB file stands for its folder, and a folder named Plugins is used as
// it is. A folder with a Plugins subfolder is the database, and a bundle is refused. A folder
// holding Zentrik under another name is used but flagged. A folder with only a structure file
// gives an empty plugins path, and anything else is a BadCall.
Place FindPlace(const std::string& given) {
  std::error_code ec;
  fs::path path = fs::absolute(FilePath(given), ec);
  if (!fs::exists(path, ec)) throw BadCall{"--check: " + given + " does not exist"};
  if (fs::is_regular_file(path, ec)) {
    if (!EndsWith(Name(path), ".4DB"))
      throw BadCall{"--check: " + given + " is a file; give the Plugins folder or the folder of the structure file (.4DB)"};
    path = path.parent_path();
  }
  if (!fs::is_directory(path, ec)) throw BadCall{"--check: " + given + " is not a folder"};
  path = path.lexically_normal();
  // A path given with a trailing separator normalises to one with an empty filename, which would
  // make Name() empty; its parent is the same folder without the separator.
  if (!path.has_filename()) path = path.parent_path();
  if (SameName(Name(path), "Plugins")) return {path, path.parent_path(), {}};
  if (fs::is_directory(path / "Plugins", ec)) return {path / "Plugins", path, {}};
  if (EndsWith(Name(path), ".bundle"))
    throw BadCall{"--check: " + given + " is a bundle; give the Plugins folder that holds it"};
  if (HoldsZentrik(path))
    return {path, path.parent_path(),
            "the folder holding Zentrik is named " + Name(path) +
                ": 4D loads plug-ins only from a folder named Plugins beside the structure file; rename it Plugins"};
  // There is no Plugins folder here, so plugins is left empty and CheckDatabase reports it
  // missing.
  if (!FilesEndingWith(path, ".4DB").empty()) return {{}, path, {}};
  throw BadCall{"--check: " + given + " is neither a Plugins folder nor the folder of a structure file (.4DB)"};
}

// The structure file beside the Plugins folder: 4D reads only that one.
void CheckDatabase(const Place& place, Findings& out) {
  // With several structure files, the first in sorted order is the one named.
  const std::vector<fs::path> structures = FilesEndingWith(place.database, ".4DB");
  std::error_code ec;
  if (!structures.empty()) {
    if (place.plugins.empty())
      out.Problem("there is no Plugins folder beside the structure file " + Name(structures[0]) + ": create one named "
                  "Plugins in " + Shown(place.database) + " and copy the whole Zentrik.bundle folder into it");
    else
      out.Ok("the Plugins folder is beside the structure file " + Name(structures[0]));
    return;
  }
  // A project database keeps its .4DProject in a Project folder instead of a .4DB beside Plugins.
  if (fs::is_directory(place.database / "Project", ec) && !FilesEndingWith(place.database / "Project", ".4DProject").empty()) {
    out.Ok("the Plugins folder is beside the project folder of " + Name(FilesEndingWith(place.database / "Project", ".4DProject")[0]));
    return;
  }
  const std::vector<fs::path> data = FilesEndingWith(place.database, ".4DD");
  if (!data.empty())
    out.Problem("this Plugins folder is beside the data file " + Name(data[0]) + ", with no structure file (.4DB): "
                "4D reads the Plugins folder beside the structure file; move Zentrik.bundle there");
  else
    out.Note("no structure file (.4DB) beside this Plugins folder: 4D reads only the Plugins folder beside the "
             "database's structure file");
}

// Where the DLL is: at its place in the bundle, or wherever it was put instead.
struct Layout {
  fs::path dll;       // empty when there is none
  fs::path contents;  // the Contents folder whose manifest.json goes with it, or empty
  fs::path bundle;    // Zentrik's bundle folder, or empty
};

// Zentrik.4DX under `plugins` that is not at its place, with what is wrong.
std::string Misplaced(const fs::path& plugins, const fs::path& dll, Layout& layout) {
  // These are the path's components below Plugins, so n counts levels:
  // "Zentrik.bundle\Contents\Windows\Zentrik.4DX" has 4.
  std::vector<std::string> parts;
  for (const auto& part : dll.lexically_relative(plugins)) {
    const std::u8string s = part.u8string();
    parts.emplace_back(s.begin(), s.end());
  }
  const std::size_t n = parts.size();
  const std::string where = Shown(dll.lexically_relative(plugins));
  if (n == 1)
    return "Zentrik.4DX lies loose in Plugins, without its bundle: 4D loads only bundles; remove it and copy the "
           "whole Zentrik.bundle folder from the zip instead";
  // The DLL sits in Contents\Windows, so the folder above Contents is taken as the bundle,
  // whatever it is named. The layout is filled in so that the manifest and download-mark checks
  // look there. With n above 4 there are extra folders between Plugins and the bundle.
  if (n >= 4 && SameName(parts[n - 3], "Contents") && SameName(parts[n - 2], "Windows")) {
    layout.contents = dll.parent_path().parent_path();
    layout.bundle = layout.contents.parent_path();
    const std::string& name = parts[n - 4];
    std::string fix;
    if (n > 4)
      fix = "it is inside " + Shown(layout.bundle.parent_path().lexically_relative(plugins)) +
            ", one level too deep: move it directly into Plugins";
    // 14 is the length of "Zentrik.bundle"; a name such as "Zentrik.bundle.bundle" starts with it
    // and ends with .bundle again.
    if (!SameName(name, kBundle)) {
      fix += fix.empty() ? "" : ", and ";
      if (SameName(name, "Zentrik"))
        fix += "it lacks the .bundle ending: rename it Zentrik.bundle";
      else if (EndsWith(name, ".bundle") && name.size() > 14 && SameName(name.substr(0, 14), kBundle))
        fix += "it has an extra ending: rename it Zentrik.bundle (Explorer hides the .bundle ending unless "
               "\"File name extensions\" is on)";
      else
        fix += "rename it Zentrik.bundle";
    }
    return "the bundle is at " + Shown(layout.bundle.lexically_relative(plugins)) + ": " + fix;
  }
  // Contents without Windows means the DLL is one folder too high, and its own folder is taken as
  // Contents.
  if (n >= 3 && SameName(parts[n - 2], "Contents")) {
    layout.contents = dll.parent_path();
    layout.bundle = layout.contents.parent_path();
    return "Zentrik.4DX is at " + where + ", one level up from where 4D looks: move it into a folder named Windows "
           "inside Contents (" + Shown(layout.contents.lexically_relative(plugins) / "Windows" / kDll) + ")";
  }
  // Any other place leaves the layout empty, so no manifest is looked for.
  return "Zentrik.4DX is at " + where + "; 4D looks for it at Zentrik.bundle\\Contents\\Windows\\Zentrik.4DX: copy "
         "the whole Zentrik.bundle folder from the zip into Plugins instead";
}

Layout CheckLayout(const fs::path& plugins, Findings& out) {
  Layout layout;
  const fs::path bundle = plugins / kBundle;
  std::error_code ec;
  // The expected place is checked first; the folder is searched only when it misses.
  if (fs::is_regular_file(bundle / "Contents" / "Windows" / kDll, ec)) {
    out.Ok("Zentrik.bundle\\Contents\\Windows\\Zentrik.4DX is where 4D looks for it");
    return {bundle / "Contents" / "Windows" / kDll, bundle / "Contents", bundle};
  }
  // Zentrik.4DX anywhere a copy may have put it: a few levels down.
  std::vector<fs::path> found;
  for (auto it = fs::recursive_directory_iterator(plugins, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // depth() is 0 for Plugins' own entries. Stopping recursion at depth 4 still lists files at
    // depth 4, which is enough for a bundle one level too deep, as in
    // "X\Zentrik.bundle\Contents\Windows\Zentrik.4DX".
    if (it.depth() >= 4) it.disable_recursion_pending();
    if (it->is_regular_file(ec) && SameName(Name(it->path()), kDll)) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  // Each misplaced copy is its own problem, but only the first in sorted order becomes the layout
  // the later checks use.
  for (const fs::path& dll : found) {
    Layout here;
    out.Problem(Misplaced(plugins, dll, here));
    if (layout.dll.empty()) layout = here, layout.dll = dll;
  }
  if (found.empty()) {
    if (fs::is_directory(bundle, ec)) {
      out.Problem("Zentrik.bundle holds no Contents\\Windows\\Zentrik.4DX: copy the whole Zentrik.bundle folder "
                  "again from the zip");
      // When the bundle folder exists but holds no DLL, the manifest check still looks in its
      // Contents.
      layout.bundle = bundle;
      layout.contents = bundle / "Contents";
    } else {
      out.Problem("there is no Zentrik.bundle in " + Shown(plugins) + ": copy the Zentrik.bundle folder from the "
                  "zip into it");
    }
  }
  return layout;
}

std::string JsonError(const std::string& text, const nlohmann::json::parse_error& e) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i + 1 < e.byte && i < text.size(); ++i, ++column)
    if (text[i] == '\n') ++line, column = 0;
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The command names a manifest declares: each syntax up to its parameters or result.
std::vector<std::string> CommandNames(const nlohmann::json& manifest) {
  // Each name is the text before the first '(' or ':', and a syntax with neither is kept whole.
  // Entries that are not objects, or lack a string syntax, are skipped, so the count can fall
  // short of the array's size but never exceed it.
  std::vector<std::string> names;
  if (!manifest.is_object() || !manifest.contains("commands") || !manifest["commands"].is_array()) return names;
  for (const auto& c : manifest["commands"])
    if (c.is_object() && c.contains("syntax") && c["syntax"].is_string()) {
      const std::string syntax = c["syntax"];
      names.push_back(syntax.substr(0, syntax.find_first_of("(:")));
    }
  return names;
}

// The installed manifest against the one this plug-in's command table gives
// (its id aside, which a developer may change). Returns the id it gives.
std::optional<nlohmann::json> CheckManifest(const Layout& layout, Findings& out) {
  // No Contents folder is known from the layout, so there is nothing to compare and no finding is
  // made.
  if (layout.contents.empty()) return std::nullopt;
  const fs::path path = layout.contents / "manifest.json";
  const std::string shown = "Contents\\manifest.json";
  const std::optional<std::string> text = ReadAll(path);
  if (!text) {
    out.Problem(shown + " is missing: 4D finds the commands' names and types in it; copy the whole Zentrik.bundle "
                "folder again from the zip");
    return std::nullopt;
  }
  nlohmann::json manifest;
  try {
    manifest = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::parse_error& e) {
    out.Problem(shown + " is not valid JSON (" + JsonError(*text, e) + "), so 4D cannot read the commands from it: "
                "copy it again from the zip (and change its id again if you had changed it)");
    return std::nullopt;
  }
  const nlohmann::json ours = zentrik::Manifest();
  const std::string again = ": copy manifest.json again from the zip that Zentrik.4DX came from";
  // Without a whole-number id nothing else is compared. The nullopt makes RunCheck use the
  // release's id for the other-plug-ins check.
  if (!manifest.is_object() || !manifest.contains("id") || !manifest["id"].is_number_integer()) {
    out.Problem(shown + " gives no whole number as the plug-in's id (\"id\": 15064 in the release)" + again);
    return std::nullopt;
  }
  nlohmann::json compared = manifest;
  // The release's id is put in before comparing, so a changed id alone never counts as a
  // difference.
  compared["id"] = zentrik::kManifestId;
  if (compared != ours) {
    std::string what = "does not declare the commands as this Zentrik.4DX has them";
    const auto names = CommandNames(manifest);
    // The reasons are tried from the broadest. The per-command loop runs only when the counts
    // match, and names never counts more entries than the array holds, so index i is in range for
    // both arrays.
    if (manifest.value("name", nlohmann::json()) != ours["name"])
      what = "names the plug-in " + manifest.value("name", nlohmann::json()).dump() + ", not \"Zentrik\"";
    else if (names.size() != zentrik::kCommandCount)
      what = "declares " + std::to_string(names.size()) + " commands, not the " +
             std::to_string(zentrik::kCommandCount) + " of this Zentrik.4DX";
    else
      for (std::size_t i = 0; i < ours["commands"].size(); ++i)
        if (manifest["commands"][i] != ours["commands"][i]) {
          what = "declares command " + std::to_string(i + 1) + " as " + manifest["commands"][i].dump() +
                 ", where this Zentrik.4DX has " + ours["commands"][i].dump();
          break;
        }
    out.Problem(shown + " " + what + again);
    // The manifest is returned despite the problem, since its id is still a whole number and
    // serves CheckOtherPlugins.
    return manifest;
  }
  const long long id = manifest["id"];
  out.Ok(shown + " declares the " + std::to_string(zentrik::kCommandCount) + " commands as this plug-in has them, " +
         (id == zentrik::kManifestId ? "with the id 15064"
                                     : "with the id " + std::to_string(id) + " (the release's is 15064: changed here, "
                                       "which is fine while no other plug-in uses it)"));
  return manifest;
}

// The SHA256SUMS to compare with: the one given, or one beside this program,
// in the folder above it (where the zip was downloaded) or beside the Plugins folder.
std::optional<fs::path> FindSums(const CheckOptions& options, const Place& place) {
  // RunCheck has already made sure that a given file exists.
  if (!options.sums.empty()) return FilePath(options.sums);
  const fs::path exe = FilePath(ExeFolder());
  // The first folder holding one wins, in this order; a missing or unreadable folder is simply
  // passed over.
  for (const fs::path& folder : {exe, exe.parent_path(), place.plugins, place.database}) {
    std::error_code ec;
    if (fs::is_regular_file(folder / "SHA256SUMS", ec)) return folder / "SHA256SUMS";
  }
  return std::nullopt;
}

// The DLL's file: what it is, its version and SHA-256. Returns whether it may be loaded.
bool CheckDll(const Layout& layout, const std::optional<fs::path>& sums, Findings& out) {
  const std::u8string u8 = layout.dll.u8string();
  // The path as UTF-8, which ReadPluginFile expects and turns back with FilePath.
  const std::string path(u8.begin(), u8.end());
  PluginFile file;
  try {
    file = ReadPluginFile(path);
    // ReadPluginFile accepts a shared library, which cannot be a bundle's Windows DLL, so it is
    // refused here.
    if (file.isElf) throw CannotLoad{path + " is a Linux shared library"};
  } catch (const CannotLoad& e) {
    out.Problem(e.message + ". It is not the DLL of a Zentrik release: copy the whole Zentrik.bundle folder again "
                "from a zip whose checksum agrees with SHA256SUMS");
    // A false result stops only the sample calls; a checksum mismatch below still returns true.
    return false;
  }
  const std::string digest = zentrik::Sha256Hex(file.bytes);
  const standin::PeFile& pe = file.pe;
  out.Ok("Zentrik.4DX is a 32-bit Windows DLL exporting FourDPack, " +
         (pe.version.empty() ? std::string("with no version resource") : "file version " + pe.version) +
         ", SHA-256 " + digest);
  if (!sums) {
    out.Note("no SHA256SUMS found beside this program or the folder to compare the SHA-256 with: give --sums FILE, "
             "or compare it with the Zentrik.4DX line of the release's SHA256SUMS");
    return true;
  }
  const std::optional<std::string> text = ReadAll(*sums);
  // Unlike the other findings, this ends --check as a BadCall, since the file to compare with
  // cannot be used.
  if (!text) throw BadCall{"--sums: cannot read " + Shown(*sums)};
  std::istringstream in(*text);
  std::optional<std::string> listed;
  // Each line is a digest, a space, then a path. The last line whose path ends with /Zentrik.4DX,
  // in any case, is taken. A CR left by Windows line endings is dropped first.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto space = line.find(' ');
    if (space != std::string::npos && EndsWith(line, "/Zentrik.4DX")) listed = line.substr(0, space);
  }
  if (!listed)
    out.Note(Shown(*sums) + " lists no Zentrik.4DX to compare with");
  else if (SameName(*listed, digest))
    out.Ok("its SHA-256 is the one " + Shown(*sums) + " gives");
  else
    out.Problem("its SHA-256 is not the one " + Shown(*sums) + " gives (" + *listed + "): the file is damaged or "
                "from another release; copy Zentrik.bundle again from the zip that SHA256SUMS describes");
  return true;
}

// Windows' download mark, on the DLL and the manifest: unzipping a zip that
// was not unblocked passes the mark on to every file extracted.
void CheckDownloadMark(const Layout& layout, Findings& out) {
  std::vector<std::string> marked;
  DownloadMark first;
  std::vector<fs::path> checked = {layout.dll};
  if (!layout.contents.empty()) checked.push_back(layout.contents / "manifest.json");
  for (const fs::path& file : checked) {
    // The mark is an alternate data stream, opened by appending ":Zone.Identifier" to the file's
    // path. A file without one fails to open and is skipped.
    fs::path stream = file;
    stream += ":Zone.Identifier";
    const std::optional<std::string> text = ReadAll(stream);
    if (!text) continue;
    const DownloadMark mark = ReadDownloadMark(*text);
    // A mark that does not block, by DownloadMark's own rule, is not reported.
    if (!mark.Blocks()) continue;
    // Only the first blocking mark's zone and host are shown.
    if (marked.empty()) first = mark;
    marked.push_back(Name(file));
  }
  if (marked.empty()) {
    out.Ok("no download mark (Zone.Identifier) blocks the bundle's files");
    return;
  }
  // Unblock-File runs recursively over the bundle, or over the DLL's own folder when no bundle was
  // found.
  const fs::path folder = layout.bundle.empty() ? layout.dll.parent_path() : layout.bundle;
  std::string files;
  for (const std::string& f : marked) files += (files.empty() ? "" : " and ") + f;
  // With two files this reads "Zentrik.4DX and manifest.json carry …"; with one, "carries".
  out.Problem(files + " carr" + (marked.size() == 1 ? "ies" : "y") + " Windows' download mark (from " +
              first.ZoneName() + (first.hostUrl.empty() ? "" : ", " + first.hostUrl) +
              "): unblock the bundle in PowerShell with  Get-ChildItem -Recurse -LiteralPath " +
              PowerShellQuoted(Shown(folder)) + " | Unblock-File");
}

// Every other bundle in the folder whose manifest uses Zentrik's id or one of its command names.
void CheckOtherPlugins(const fs::path& plugins, const Layout& layout, long long id, Findings& out) {
  std::error_code ec;
  std::vector<fs::path> bundles;
  // Zentrik's own bundle, as CheckLayout found it, is left out by exact path comparison.
  for (const auto& e : fs::directory_iterator(plugins, ec))
    if (e.is_directory(ec) && EndsWith(Name(e.path()), ".bundle") && e.path() != layout.bundle)
      bundles.push_back(e.path());
  std::sort(bundles.begin(), bundles.end());
  // Zentrik's command names are lowercased, so a clash is found whatever the case in the other
  // manifest.
  std::set<std::string> ours;
  for (const zentrik::CommandInfo& c : zentrik::kCommands) {
    std::string lower = c.name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    ours.insert(lower);
  }
  int clashes = 0;
  for (const fs::path& bundle : bundles) {
    const std::optional<std::string> text = ReadAll(bundle / "Contents" / "manifest.json");
    nlohmann::json manifest;
    try {
      // A bundle without a readable manifest leaves manifest null, so it gives no names and no id.
      // It then counts as no clash, without a note.
      if (text) manifest = nlohmann::json::parse(*text);
    } catch (const nlohmann::json::parse_error&) {
      out.Note(Name(bundle) + "'s manifest.json is not valid JSON: that plug-in was not compared with Zentrik");
      continue;
    }
    std::string shared;
    int sharedCount = 0;
    for (std::string name : CommandNames(manifest)) {
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
      if (ours.count(lower)) shared += (sharedCount++ ? ", " : "") + name;
    }
    const bool sameId = manifest.is_object() && manifest.contains("id") && manifest["id"].is_number_integer() &&
                        manifest["id"].get<long long>() == id;
    // The same id with all kCommandCount names is taken as a duplicate copy and reported once,
    // instead of as two problems.
    if (sameId && sharedCount == zentrik::kCommandCount) {
      out.Problem(Name(bundle) + " is another copy of Zentrik (the same id and commands): remove it, 4D loads one");
    } else {
      if (sameId)
        out.Problem(Name(bundle) + " uses the id " + std::to_string(id) + " too, and plug-ins loaded together must "
                    "not share one: change the id in Zentrik.bundle\\Contents\\manifest.json to a number no other "
                    "plug-in here uses (the guide's \"The plug-in's number\")");
      if (sharedCount > 0)
        out.Problem(Name(bundle) + " also declares " + (sharedCount == 1 ? "a command" : "commands") +
                    " named as Zentrik's: " + shared + "; of two plug-ins with the same command names, remove one");
    }
    // Each bundle with any clash counts once; the final ok is written only when no bundle clashed.
    clashes += sameId || sharedCount > 0;
  }
  if (clashes == 0)
    out.Ok(bundles.empty() ? "no other plug-in in this Plugins folder"
                           : "no other plug-in here (" + std::to_string(bundles.size()) + ") uses the id " +
                                 std::to_string(id) + " or a command name of Zentrik's");
}

// Loaded by Windows, then one call of each command.
void CheckCalls(const fs::path& plugins, const Layout& layout, Findings& out) {
  const std::u8string u8 = layout.dll.u8string();
  const std::string path(u8.begin(), u8.end());
  try {
    Plugin plugin = LoadPlugin(path);
    standin::Host host(plugin.entry);
    // The fault handler calls this while a call is under way; it writes the problem and the
    // verdict before the process ends with status 1. It captures out and plugins by reference, so
    // it is reset before either goes out of scope, on both the normal and the CannotLoad path.
    SetCrashReport([&](const std::string& what) {
      out.Problem("Zentrik.4DX " + what + "; a 4D host would crash here: copy the whole Zentrik.bundle folder again "
                  "from the zip");
      out.Verdict(plugins);
      FlushOut();
    });
    CheckedInitialise(host);
    int wrong = 0;
    // Command i is paired with kSamples[i] by position.
    for (int i = 0; i < zentrik::kCommandCount; ++i) {
      const zentrik::CommandInfo& c = zentrik::kCommands[i];
      const Sample& sample = kSamples[i];
      std::string call = std::string(c.name) + "(";
      for (std::size_t k = 0; k < sample.args.size(); ++k) call += (k ? "; " : "") + sample.args[k];
      call += ")";
      // The default format gives plain signed decimal, the form the sample results are written in.
      const std::string got = ResultText(CheckedCall(host, c, ToArgs(c, sample.args)), {});
      if (got != sample.result) {
        ++wrong;
        out.Problem(call + " gave " + got + " instead of " + std::string(sample.result) +
                    ": this Zentrik.4DX is damaged or not this release's");
      }
    }
    SetCrashReport(nullptr);
    if (wrong == 0)
      out.Ok("Windows loaded Zentrik.4DX, and each of its " + std::to_string(zentrik::kCommandCount) +
             " commands answered a call with the expected value");
  } catch (const CannotLoad& e) {
    // A CannotLoad from loading, or from a broken calling convention in any call, stops the calls
    // at that point and becomes a single problem.
    SetCrashReport(nullptr);
    out.Problem(e.message);
  }
}

}  // namespace

int RunCheck(const CheckOptions& options) {
  Findings out;
  std::error_code ec;
  // This is checked before anything is printed, so an unusable --sums file ends as a BadCall with
  // no findings.
  if (!options.sums.empty() && !fs::is_regular_file(FilePath(options.sums), ec))
    throw BadCall{"--sums: " + options.sums + " is no file"};
  const Place place = FindPlace(options.folder);
  // With no Plugins folder, the database folder is shown instead.
  WriteOut("Checking " + Shown(place.plugins.empty() ? place.database : place.plugins) + "\n");
  if (!place.problem.empty()) out.Problem(place.problem);
  CheckDatabase(place, out);
  // Nothing further can be checked without a Plugins folder.
  if (place.plugins.empty()) return out.Verdict(place.database);
  const std::optional<fs::path> sums = FindSums(options, place);
  const Layout layout = CheckLayout(place.plugins, out);
  const std::optional<nlohmann::json> manifest = CheckManifest(layout, out);
  // CheckDll runs only when a DLL was found, and its false keeps the plug-in from being loaded.
  const bool loadable = !layout.dll.empty() && CheckDll(layout, sums, out);
  if (!layout.dll.empty()) CheckDownloadMark(layout, out);
  // The manifest's own id is used when it is a whole number, so other plug-ins are compared with
  // the id the installed manifest gives; otherwise the release's id is used.
  const long long id = manifest && (*manifest)["id"].is_number_integer() ? (*manifest)["id"].get<long long>()
                                                                          : zentrik::kManifestId;
  CheckOtherPlugins(place.plugins, layout, id, out);
  // The calls come last because they run plug-in code that may end the process, and every finding
  // before them is already written.
  if (loadable) CheckCalls(place.plugins, layout, out);
  return out.Verdict(place.plugins);
}

}  // namespace zentrik_host
