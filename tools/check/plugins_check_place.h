// What --check works from: one description of the place given (which layout
// it is, where each piece of the plug-in lies, what each file holds), made
// once by DescribePlace; then each check reads it and returns its findings.
#pragma once
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "letter_case.h"
#include "plugin_file.h"
#include "plugins_check.h"

namespace zentrik_host::check {

namespace fs = std::filesystem;

// One finding, or the verdict: its id and text come from the catalogue
// (plugins_check_catalogue.cpp), through Say.
struct Finding {
  enum Kind { Ok, Note, Problem, Verdict } kind;
  std::string id;
  std::string text;
};
using Findings = std::vector<Finding>;
// The catalogue's finding `id`, its {name}s filled from `values`.
Finding Say(std::string_view id, std::initializer_list<std::pair<std::string_view, std::string>> values = {});

// What the place is, decided once from what was read; each check and the
// verdict are keyed on it, never on the facts behind it.
enum class Layout {
  Database,       // a binary database (.4DB or .4DC), its Plugins folder, or a folder that should be it
  Served,         // a binary database inside a 32-bit 4D's folder, with no Zentrik of its own: that 4D's copy serves it
  Project,        // a project database: a Project folder with a .4DProject
  FourD,          // 4D's own folder, 32-bit
  Server,         // 4D Server's, or a built server's, 32-bit
  Server64,       // the same, 64-bit: it hands Zentrik to clients but does not load it
  VolumeDesktop,  // 4D Volume Desktop's, 32-bit
  Built,          // a built application's (Final Application\<Name>), 32-bit
  BuiltClient,    // a built client's, which gets its plug-ins from its server
  FourD64,        // a 64-bit 4D, Volume Desktop or built application: the methods serve there
  DataFile,       // a data file (.4DD) with no structure file beside it: its folder, or the Plugins folder beside it
  BarePlugins,    // a Plugins folder (or a folder holding Zentrik) with no database nor 4D beside it
  Unread,         // nothing could be read: the folder's path is too long, or it cannot be read
};

// The folder that holds Zentrik, against the Plugins folder 4D reads there:
// decided once, with the layout. All but the first two are a stray Zentrik,
// in `strayFolder`.
enum class Holder {
  Plugins,         // that Plugins folder, which exists (Zentrik may be missing from it)
  NoPlugins,       // none: there is no Plugins folder, and no other folder holds Zentrik
  DatabaseFolder,  // the database's folder itself, beside its structure file
  Components,      // a Components folder, where 4D ignores plug-ins
  OtherFolder,     // another folder, which should have been Plugins; or 4D's own folder, or a data file's
  Lone,            // a folder with no database nor 4D around it
};

// The 4D program whose own Plugins folder this is: 4D.exe, 4D Server.exe, a
// 4D Volume Desktop folder, or an application built from one: single user
// (Final Application\<Name>), a built server (Client Server
// executable\<Name>Server, with its Server Database folder) or a built client
// (Client Server executable\<Name>Client), as 4D's builder page names them.
struct Application {
  enum Kind { FourD, Server, VolumeDesktop, Built, BuiltServer, BuiltClient } kind;
  fs::path folder;   // the folder holding the program and the Plugins folder
  fs::path program;  // 4D.exe, 4D Server.exe, 4D Volume Desktop.4DE or the built .exe
  std::string bits;  // "32-bit", "64-bit", or empty when the program could not be read
  fs::path server;   // a built client's server folder beside it (<Name>Server), when there is one
  bool Is64Bit() const { return bits == "64-bit"; }
  // The server folder to check for a built client: the one found, else where the builder puts it.
  fs::path ServerFolder() const { return server.empty() ? folder.parent_path() / "<Name>Server" : server; }
};

// A database: its folder and the structure file 4D opens in it.
struct Database {
  fs::path folder;
  bool project = false;   // a project: its structure is Project\<Name>.4DProject
  fs::path structure;     // .4DB, .4DC, or the .4DProject of a project; empty when there is none
  fs::path data;          // a data file (.4DD) found where the structure file should be
  bool compiled = false;  // the structure file is a .4DC
};

constexpr const char* kUtf16 = "UTF-16";
// A manifest.json as read: its text, and what it parses to.
struct Manifest {
  fs::path path;
  bool found = false;
  std::string problem;  // empty, kUtf16, or "invalid" (not JSON, at line and column)
  std::size_t line = 0, column = 0;
  nlohmann::json json;  // null unless it parsed
};

// Another plug-in beside Zentrik: its bundle folder and manifest.
struct OtherPlugin {
  fs::path bundle;
  Manifest manifest;
};

// Zentrik in one Plugins folder: where its DLL and manifest are, and what they hold.
struct Install {
  fs::path plugins;                 // the Plugins folder
  fs::path bundle;                  // Zentrik's bundle folder, or empty
  fs::path contents;                // its Contents folder, or empty
  fs::path dll;                     // Zentrik.4DX where it was found, or empty
  bool atPlace = false;             // at Zentrik.bundle\Contents\Windows\Zentrik.4DX
  std::vector<fs::path> misplaced;  // each Zentrik.4DX found elsewhere than at its place
  std::vector<fs::path> nested;     // a Zentrik.bundle copied inside another
  fs::path renamedDll;              // Contents\Windows holds the DLL under another name (Zentrik.dll)
  std::optional<PluginFile> file;   // the DLL's bytes, when it could be read as a plug-in
  std::string dllProblem;           // why not, in a 4D developer's words
  std::string sha256;               // the DLL's SHA-256 in hex, when it could be read
  bool contentsFound = false;       // the Contents folder exists
  Manifest manifest;                // Contents\manifest.json (not found: missing)
  fs::path manifestInResources;     // Contents\Resources\manifest.json, when the manifest is there instead
  // The Zone.Identifier stream's text of the DLL and of the manifest, when they have one.
  std::vector<std::pair<fs::path, std::string>> downloadMarks;
  std::vector<OtherPlugin> others;   // every other bundle in the folder
  std::vector<fs::path> unreadable;  // folders and files the system refused to read (permission)
  std::vector<fs::path> dangling;    // entries listed that lead nowhere: links to nothing
  bool HoldsZentrik() const;
  bool ReadWhole() const { return unreadable.empty() && dangling.empty(); }  // nothing refused, nothing leads nowhere
};

// Zentrik in a 4D's Plugins folder and in a database's inside that 4D's
// folder, each in its Plugins folder: the two copies, oriented once. One of
// them is the copy checked, `install`.
struct TwoCopies {
  Application application;  // the 4D
  Install applicationCopy;  // Zentrik in its Plugins folder
  fs::path structure;       // the database's structure file
  Install databaseCopy;     // Zentrik in the database's Plugins folder
};

struct Place {
  Layout layout = Layout::Database;
  Holder holder = Holder::Plugins;
  std::optional<Database> database;
  std::optional<Application> application;  // the 4D whose own folder this is
  std::optional<Application> servedBy;     // the 4D whose Plugins folder serves the database (Layout::Served)
  // The Plugins folder 4D reads, which may not exist; checked unless a stray
  // folder holds Zentrik.
  fs::path plugins;
  // The folder holding Zentrik that should be Plugins but is not: a Plugins
  // folder's stand-in (a folder named Plugin, say), or the database's folder itself.
  fs::path strayFolder;
  std::optional<Install> install;  // Zentrik in the folder checked
  std::optional<TwoCopies> twoCopies;
  // Every other plug-in 4D loads with Zentrik: the bundles beside it, then
  // those of the other Plugins folder in view when that one holds Zentrik too
  // (the 4D's around a database, or a database's inside the 4D's folder).
  std::vector<OtherPlugin> loadedWith;
  fs::path finalApplication;         // the built application inside the Final Application folder given
  bool quoteTrimmed = false;         // the folder given ended with a " (cmd.exe's \" ), taken off
  fs::path given;                    // the folder given, as an absolute path
  std::size_t tooLong = 0;           // the length of the DLL's path from here, when it is over Windows' limit
  std::vector<fs::path> unreadable;  // what the system refused to read, outside the Plugins folder
  // A project's twenty methods: the folder, and the names missing from it or not this release's code.
  fs::path methods;
  std::vector<std::string> methodsMissing, methodsDiffer;
  fs::path sums;         // the SHA256SUMS to compare with, or empty
  std::string sumsText;  // its text
  // The folder named as checked: the Plugins folder (or the stray folder)
  // when it exists, else the one around it (never a folder that does not exist).
  fs::path Checked() const;
  // Zentrik found in the Plugins folder 4D loads, at its place in its bundle.
  bool ZentrikWhereLoaded() const;
};

// The place given, described; throws BadCall when it is nothing --check can check.
Place DescribePlace(const CheckOptions& options);

// Where a Zentrik.4DX found below a Plugins folder lies, by the folders
// around it: in Plugins itself; in a bundle's Contents\Windows, as it should;
// in a Contents folder without Windows; anywhere else.
struct DllSpot {
  enum Kind { Loose, InWindows, InContents, Elsewhere } kind;
  std::size_t parts;  // the names on the way from Plugins to it, its own included
};
DllSpot SpotOf(const fs::path& plugins, const fs::path& dll);

// Zentrik in `plugins`: its pieces found and read.
Install DescribeInstall(const fs::path& plugins);
// A manifest.json read, or why it cannot be.
Manifest ReadManifest(const fs::path& path);
// What the DLL reader says of the file at `path`, in a 4D developer's words.
std::string DllProblem(const std::string& path, std::string message);

// The checks, in the order they print.
Findings CheckRead(const Place& place);
Findings CheckMethods(const Place& place);
Findings CheckWhere(const Place& place);
Findings CheckMissing(const Place& place);
Findings CheckLayout(const Place& place);
Findings CheckDll(const Place& place);
Findings CheckSums(const Place& place);
Findings CheckManifest(const Place& place);
Findings CheckDownloadMark(const Place& place);
Findings CheckOtherPlugins(const Place& place);
Findings CheckTwoCopies(const Place& place);
// Loads the DLL and calls each command, printing each finding as it comes
// since a fault in the plug-in ends the process: `onFault` reports that one.
void CheckCalls(const Place& place, const std::function<void(const Finding&)>& print,
                const std::function<void(const Finding&)>& onFault);
// The verdict, keyed on the layout: "nothing wrong" only where it is earned.
Finding Verdict(const Place& place, int problems);

// A project method's code as compared: line endings, a first //%attributes
// line, indentation and 4D's language tokens after names (":C283",
// ":K22:3") left out, since 4D may write them when it saves a method.
std::string ComparableCode(std::string_view code);
// The release's twenty methods (methods/*.4dm of this build), by name.
struct MethodCode {
  const char* name;
  const char* code;
};
extern const MethodCode kReleaseMethods[];
extern const std::size_t kReleaseMethodCount;

// Helpers the checks share.
bool EndsWith(std::string_view s, std::string_view end);
// The texts one after another, `between` each two.
std::string Joined(const std::vector<std::string>& texts, std::string_view between = ", ");
std::string Name(const fs::path& p);
// A path as this system writes it (backslashes on Windows).
std::string Shown(const fs::path& p);
// A path's length as Windows counts it (UTF-16 units, with a drive letter),
// and the longest one a program not opting in to longer paths can open.
std::size_t WindowsLength(const fs::path& p);
constexpr std::size_t kLongestWindowsPath = 259;
std::optional<std::string> ReadAll(const fs::path& p);
// Whether p lies inside `folder`.
bool Under(const fs::path& p, const fs::path& folder);
std::vector<fs::path> FilesEndingWith(const fs::path& folder, std::string_view ending);
// The plug-in's id a manifest gives: a whole number, or one written in quotes.
std::optional<long long> ManifestId(const nlohmann::json& manifest);
std::vector<std::string> CommandNames(const nlohmann::json& manifest);

constexpr const char* kBundle = "Zentrik.bundle";
constexpr const char* kDll = "Zentrik.4DX";
// The numbers a plug-in may take: below 15000 are 4D's own plug-ins'; PLUGIN
// LIST gives them in a Longint array.
constexpr long long kLowestId = 15000, kHighestId = 2147483647;

}  // namespace zentrik_host::check
