// Every finding --check can print, and every verdict: its stable id, its kind
// and its whole text, here and nowhere else. A text names its values in
// braces; after a line break, a line that starts with two spaces is a path or
// a command on its own line, to copy as it is. Rewording a finding is an edit
// of this table alone; the tests and the guide's samples follow the program.
#include <algorithm>
#include <stdexcept>

#include "plugins_check_place.h"

namespace zentrik_host::check {
namespace {

// One catalogue row: Say finds a row by id and returns a Finding with the row's kind and its text,
// with the placeholders filled in.
struct Entry {
  // The stable name that callers pass to Say. Say returns the first row whose id matches, so a
  // second row with the same id would never be reached; each id must appear once.
  const char* id;
  // Copied unchanged into the Finding. Ok, Note and Problem mark a finding, and Verdict marks the
  // closing line; what each kind leads to is decided by the code that receives the Finding.
  Finding::Kind kind;
  // Text with {name} placeholders that Say fills in. A literal brace cannot be written, since Say
  // takes every '{' as the start of a placeholder. C escapes apply: a doubled backslash in the
  // source prints as one, as in 4D\\methods, and a line break followed by two spaces starts a line
  // that holds only a path or command to copy.
  const char* text;
};

// The methods' forms in the release zip, and where each goes (the guide's
// chapter "Without the plug-in" says more).
#define METHOD_FORMS                                                                            \
  "In a project, copy every .4dm file of the zip's 4D\\methods\\4dm folder into the project's " \
  "Project\\Sources\\Methods folder, with 4D quit. In a binary database, run the zip's "        \
  "4D\\methods\\install.txt once as a method, or paste 4D\\methods\\paste.txt method by method."
// Ends in {version}, which Say fills with ZENTRIK_VERSION when the caller passes no version value,
// so a row that splices it in needs no version argument. It has no final full stop: each row adds
// its own "." after it, and adjacent string literals join into one text at compile time.
#define BUNDLE_FROM_RELEASE \
  "Copy the whole Zentrik.bundle folder again from the zip of Zentrik {version}, this program's release"

// Rows are grouped by the part of the check that prints them. Say searches from the top, so the
// order matters only if an id were duplicated. METHOD_FORMS and BUNDLE_FROM_RELEASE are spliced
// into texts by literal concatenation; METHOD_FORMS holds no placeholder, so rows using it need
// only their own values. When rewording a text, keep the names in braces as they are: a name the
// caller does not pass, other than version, makes Say throw.
const Entry kCatalogue[] = {
    // Which place this is.
    {"where-structure", Finding::Ok, "the Plugins folder is beside the structure file {structure}"},
    {"where-compiled", Finding::Ok, "the Plugins folder is beside the compiled structure file {structure}"},
    {"compiled-32-bit", Finding::Note,
     "{structure} is a compiled database: it can call Zentrik only if it was compiled for 32-bit, in a 32-bit 4D "
     "that had loaded Zentrik"},
    {"binary-methods-elsewhere", Finding::Note,
     "a 64-bit 4D, or 4D on macOS, does not load Zentrik.4DX when it opens {structure}: there the twenty 4D methods "
     "serve instead (the guide, \"Without the plug-in\")"},
    {"beside-data-file", Finding::Problem,
     "this Plugins folder is beside the data file {data}, with no structure file (.4DB or .4DC), and 4D reads the "
     "Plugins folder beside the structure file. Move Zentrik.bundle into the Plugins folder beside your "
     "database's structure file."},
    {"bare-plugins", Finding::Problem,
     "no structure file (.4DB or .4DC) and no 4D program is beside this Plugins folder, so no 4D loads plug-ins "
     "from it. Copy Zentrik.bundle into the Plugins folder beside your database's structure file, or beside 4D "
     "itself."},
    {"final-application", Finding::Note,
     "Final Application is the folder where 4D's builder puts a built application; the application in it was "
     "checked:\n  {folder}"},
    {"cmd-quote", Finding::Note,
     "the folder given ends with a double quote, which no Windows name holds: cmd.exe passes \"C:\\My DB\\\" as "
     "C:\\My DB\" (a backslash before the closing quote keeps the quote). It was taken as the folder meant; write "
     "the folder without its last backslash:\n  --check \"{folder}\""},

    // A project database: the twenty methods, not the plug-in.
    {"where-project", Finding::Ok,
     "this is a project database ({structure} in its Project folder), which a 64-bit 4D opens: projects came with "
     "4D v17 R5, and 4D v18 and later are 64-bit only. Zentrik's commands reach it as the twenty 4D methods"},
    {"methods-ok", Finding::Ok, "the twenty methods are in Project\\Sources\\Methods, each this release's code"},
    {"methods-missing", Finding::Problem,
     "these methods are not in Project\\Sources\\Methods ({count} of the twenty): {names}. Quit 4D, then copy every .4dm "
     "file of the zip's 4D\\methods\\4dm folder into this folder (create it if it is not there):\n  {folder}"},
    {"methods-differ", Finding::Note,
     "{names} in Project\\Sources\\Methods {differ} from this release's code (line endings, indentation, a first "
     "//%attributes line and 4D's tokens after names aside). Unless you changed them on purpose, quit 4D and copy "
     "them again from the zip's 4D\\methods\\4dm folder into:\n  {folder}"},
    {"project-bundle", Finding::Note,
     "Zentrik.bundle is in the project's Plugins folder, where no 4D documented to open a project loads it (only a "
     "32-bit 4D loads it). It does no harm there, and the methods serve instead:\n  {bundle}"},

    // The 4D program beside the Plugins folder.
    {"app-4d", Finding::Note,
     "{program} is here, 4D itself: the plug-ins of the Plugins folder beside it serve every database this 4D "
     "opens, unless a database has its own copy beside its structure file"},
    {"app-server", Finding::Note,
     "{program} is here, 4D Server itself: the plug-ins of the Plugins folder beside it serve every database this "
     "4D Server opens, and 4D Server hands them to its remote 4D clients"},
    {"app-volume-desktop", Finding::Note,
     "{program} is here, 4D Volume Desktop: the application builder copies the Plugins folder beside it into every "
     "application built with this Volume Desktop"},
    {"app-built", Finding::Note,
     "this is the folder of {what} built with 4D's builder ({folder} with {program}), whose Plugins folder beside "
     "{program} holds the plug-ins it loads (4D's builder page, \"Generated files\")"},
    {"app-built-client", Finding::Note,
     "this is a client built with 4D's builder ({folder} in Client Server executable), and a client gets its "
     "plug-ins from the 4D Server it connects to, which hands them to each client (KB 75250). Check the server's "
     "folder instead:\n  {server}"},
    {"app-bits-unknown", Finding::Note, "{program} could not be read to tell a 32-bit program from a 64-bit one"},
    {"app-32-bit", Finding::Ok, "{program} is a 32-bit program, which can load Zentrik"},
    {"app-64-bit-server", Finding::Note,
     "{program} is 64-bit: it does not load Zentrik, a 32-bit plug-in, though it still hands it to remote 4D "
     "clients; triggers, stored procedures and methods set to \"Execute on Server\" cannot call Zentrik's commands "
     "there (a 32-bit 4D Server, up to v16, can)"},
    {"app-64-bit", Finding::Note,
     "{program} is 64-bit, and a 64-bit 4D does not load Zentrik.4DX, a 32-bit DLL. The databases it opens get "
     "Zentrik's commands from the twenty 4D methods instead (the guide, \"Without the plug-in\"). " METHOD_FORMS},
    {"app-64-bit-built", Finding::Note,
     "{program} is 64-bit, and a 64-bit 4D does not load Zentrik.4DX, a 32-bit DLL. {what} gets Zentrik's commands "
     "from the twenty 4D methods instead (the guide, \"Without the plug-in\"), put in the structure it is built "
     "from before it is compiled, then built again. " METHOD_FORMS},
    {"served-by-4d", Finding::Ok,
     "this database's own Plugins folder holds no Zentrik, and {program}'s Plugins folder around it does: when this "
     "4D opens the database, its copy serves it:\n  {plugins}"},

    // Zentrik not where it belongs.
    {"missing-database", Finding::Problem,
     "Zentrik.bundle is not in the Plugins folder beside the structure file {structure}, so Zentrik is not "
     "installed for this database. Quit 4D, then copy the whole Zentrik.bundle folder from the zip into this folder "
     "(create it if it is not there):\n  {plugins}"},
    {"missing-4d", Finding::Problem,
     "Zentrik is not in 4D's own Plugins folder beside {program}. Quit 4D, then copy the whole Zentrik.bundle "
     "folder from the zip into this folder (create it if it is not there), or into the Plugins folder beside the "
     "structure file of each database that uses it:\n  {plugins}"},
    {"missing-server", Finding::Problem,
     "Zentrik is not in 4D Server's own Plugins folder beside {program}. Quit 4D Server, then copy the whole "
     "Zentrik.bundle folder from the zip into this folder (create it if it is not there), or into the Plugins "
     "folder beside the structure file of the database it serves:\n  {plugins}"},
    {"missing-volume-desktop", Finding::Problem,
     "Zentrik is not in 4D Volume Desktop's Plugins folder beside {program}, so a build gets it only from the "
     "Plugins folder beside the structure file, or beside the 4D that builds, when it is checked on the \"Plugins "
     "& components\" page. To have it in every application built with this Volume Desktop, copy the whole "
     "Zentrik.bundle folder from the zip into this folder (create it if it is not there):\n  {plugins}"},
    {"missing-built", Finding::Problem,
     "Zentrik is not in the Plugins folder of the built {what} {program}, so the build left it out. Check Zentrik "
     "in the \"Active\" column of the build settings' \"Plugins & components\" page and build again, or copy the "
     "whole Zentrik.bundle folder from the zip into this folder (create it if it is not there):\n  {plugins}"},
    {"stray-beside-structure", Finding::Problem,
     "Zentrik lies beside the structure file {structure}, not in a Plugins folder, and 4D loads plug-ins only from "
     "the folder named Plugins. Move Zentrik.bundle into this folder (create it if it is not there):\n  {plugins}"},
    {"stray-components", Finding::Problem,
     "Zentrik is in Components, where 4D ignores plug-ins (it loads them only from the folder named Plugins). Move "
     "Zentrik.bundle from Components into this folder (create it if it is not there):\n  {plugins}"},
    {"stray-folder", Finding::Problem,
     "Zentrik is in {folder}, and 4D loads plug-ins only from the folder named Plugins. Move Zentrik.bundle from "
     "{folder} into this folder (create it if it is not there):\n  {plugins}"},
    {"stray-no-database", Finding::Problem,
     "{folder} holds Zentrik, but it is no Plugins folder and has no database beside it. Copy Zentrik.bundle into "
     "the Plugins folder beside your database's structure file (.4DB or .4DC)."},

    // What could not be read.
    {"unreadable", Finding::Problem,
     "this cannot be read: permission denied, so --check cannot tell what it holds. Give your Windows account the "
     "permission to read it (Properties, Security: Read, and List folder contents for a folder), then check "
     "again:\n  {path}"},
    {"dangling-link", Finding::Problem,
     "this is a link to something that does not exist ({target}), so 4D finds nothing there. Remove the link, and "
     "put in its place what it stood for (for Zentrik.bundle, the whole folder from the zip):\n  {path}"},
    {"path-too-long", Finding::Problem,
     "the DLL 4D loads from here would lie at a path of {length} characters, and Windows limits a path to 259 "
     "(MAX_PATH) unless a program opts in, which 4D is not documented to do. Move the database (or 4D's folder) "
     "to a shorter folder, such as C:\\Bases, and check it there; this one is:\n  {folder}"},

    // The bundle's layout.
    {"bundle-in-place", Finding::Ok, "Zentrik.bundle holds its DLL where 4D looks for it, {where}"},
    {"bundle-in-bundle", Finding::Problem,
     "{nested} is a copy inside another Zentrik.bundle. Remove this folder, then copy the whole Zentrik.bundle "
     "folder from the zip into {folder} again:\n  {outer}"},
    {"dll-loose", Finding::Problem,
     "Zentrik.4DX lies loose in {folder}, without its bundle, and 4D loads only bundles. Remove this file, then "
     "copy the whole Zentrik.bundle folder from the zip into {folder}:\n  {dll}"},
    {"bundle-too-deep", Finding::Problem,
     "the bundle is inside {parent}, one level too deep. Move it directly into {folder}:\n  {bundle}"},
    {"bundle-no-ending", Finding::Problem,
     "the bundle lacks the .bundle ending. Rename it Zentrik.bundle (Explorer hides the ending unless \"File name "
     "extensions\" is on):\n  {bundle}"},
    {"bundle-other-name", Finding::Problem,
     "the bundle is named {name}. Rename it Zentrik.bundle (Explorer hides an ending unless \"File name "
     "extensions\" is on):\n  {bundle}"},
    {"dll-in-contents", Finding::Problem,
     "Zentrik.4DX is one level up from where 4D looks. Move it into a folder named Windows inside Contents, "
     "so that it is:\n  {target}"},
    {"dll-elsewhere", Finding::Problem,
     "Zentrik.4DX is at {dll}, and 4D looks for it at Zentrik.bundle\\Contents\\Windows\\Zentrik.4DX. Copy the whole "
     "Zentrik.bundle folder from the zip into {folder} instead."},
    {"dll-renamed", Finding::Problem,
     "the bundle holds {name} but no Zentrik.4DX. Rename it Zentrik.4DX (Explorer hides the ending unless \"File "
     "name extensions\" is on):\n  {dll}"},
    {"bundle-no-dll", Finding::Problem,
     "Zentrik.bundle holds no Contents\\Windows\\Zentrik.4DX. " BUNDLE_FROM_RELEASE "."},

    // The DLL and its checksum.
    {"dll-not-release", Finding::Problem,
     "Zentrik.4DX {problem}. It is not the DLL of a Zentrik release. " BUNDLE_FROM_RELEASE "."},
    {"dll-ok", Finding::Ok, "Zentrik.4DX is a 32-bit Windows DLL exporting FourDPack, {version}, SHA-256 {sha256}"},
    {"sums-none", Finding::Note,
     "no SHA256SUMS found to compare the SHA-256 with: give --sums FILE, or compare it with the Zentrik.4DX line of "
     "the release's SHA256SUMS"},
    {"sums-unlisted", Finding::Note, "{sums} lists no Zentrik.4DX to compare with"},
    {"sums-ok", Finding::Ok, "its SHA-256 is the one {sums} gives"},
    {"sums-mismatch", Finding::Problem,
     "its SHA-256 is not the one {sums} gives ({listed}): the file is damaged or from another release. Copy "
     "Zentrik.bundle again from the zip that SHA256SUMS describes."},

    // The manifest.
    {"manifest-in-resources", Finding::Problem,
     "Zentrik's manifest.json is in Contents\\Resources, not in Contents, where the release's bundle has it and "
     "where this check reads it. " BUNDLE_FROM_RELEASE "."},
    {"manifest-missing", Finding::Problem,
     "Contents\\manifest.json is missing, and 4D finds the commands' names and types in it. " BUNDLE_FROM_RELEASE "."},
    {"manifest-utf16", Finding::Problem,
     "{manifest} is saved as UTF-16 (Notepad's \"Unicode\"), and 4D reads it as UTF-8. Open it in Notepad and save "
     "it again with the encoding UTF-8."},
    {"manifest-invalid", Finding::Problem,
     "{manifest} is not valid JSON (line {line}, column {column}), so 4D cannot read the commands from it. " BUNDLE_FROM_RELEASE
     " (and change its id again if you had changed it)."},
    {"manifest-no-id", Finding::Problem,
     "{manifest} gives no whole number as the plug-in's id. Write the release's:\n  \"id\": {id}"},
    {"manifest-id-quoted", Finding::Problem,
     "{manifest} writes the id in quotes ({quoted}), as text, where the release writes a number. Write it without "
     "the quotes:\n  \"id\": {id}"},
    {"manifest-id-range", Finding::Problem,
     "{manifest} gives the id {id}. Write a whole number from {lowest} to {highest} (below {lowest} are 4D's own "
     "plug-ins' numbers; the release's is {release}):\n  \"id\": {release}"},
    {"manifest-other-name", Finding::Problem,
     "{manifest} names the plug-in {name}, not \"Zentrik\". " BUNDLE_FROM_RELEASE "."},
    {"manifest-command-count", Finding::Problem,
     "{manifest} declares {count} commands, not the {commands} of Zentrik. " BUNDLE_FROM_RELEASE "."},
    {"manifest-command-differs", Finding::Problem,
     "{manifest} declares command {index} as {got}, where Zentrik {version} has {want}. " BUNDLE_FROM_RELEASE "."},
    {"manifest-differs", Finding::Problem,
     "{manifest} does not declare the commands as Zentrik {version} has them. " BUNDLE_FROM_RELEASE "."},
    {"manifest-ok", Finding::Ok, "{manifest} declares every command as Zentrik {version} has them, with the id {id}"},
    {"manifest-ok-changed-id", Finding::Ok,
     "{manifest} declares every command as Zentrik {version} has them, with the id {id} (the release's is "
     "{release}, changed here)"},

    // Windows' download mark.
    {"mark-not-here", Finding::Note,
     "Windows' download mark, which blocks files unzipped from a zip that was not unblocked, exists only on "
     "Windows: there, zentrik-host.exe --check looks for it"},
    {"mark-none", Finding::Ok, "no download mark (Zone.Identifier) blocks the bundle's files"},
    {"mark-blocks", Finding::Problem,
     "Windows' download mark is on {files} (from {from}). In the Properties of each, tick \"Unblock\" (a button "
     "on Windows 7), or unblock the whole bundle in PowerShell 3.0 or later with:\n  {command}"},

    // Other plug-ins beside Zentrik.
    {"other-no-manifest", Finding::Note,
     "{bundle} has no manifest.json (in Contents or Contents\\Resources), so its number and command names were not "
     "compared with Zentrik's"},
    {"other-bad-manifest", Finding::Note,
     "{bundle}'s manifest.json cannot be read as JSON: that plug-in was not compared with Zentrik"},
    {"other-copy", Finding::Problem,
     "{bundle} is another copy of Zentrik (the same name and commands). Remove it, so that one copy remains:\n  "
     "{path}"},
    {"other-named-zentrik", Finding::Problem,
     "{bundle} is a plug-in named Zentrik too, and 4D tells plug-ins with ids from 15000 apart by their name (a 4D "
     "Japan note). Keep one plug-in named Zentrik in this folder, the whole Zentrik.bundle of one release: remove "
     "this one:\n  {path}"},
    {"other-same-id", Finding::Note,
     "{bundle} declares the id {id} too, which 4D's documentation does not describe as a conflict: plug-ins with "
     "ids from 15000 are identified by their name (a 4D Japan note), and duplicates among third-party plug-ins are "
     "not detected (KB 4413)"},
    {"other-shares-commands", Finding::Problem,
     "{bundle} also declares command names that Zentrik has: {commands}. What 4D does with two plug-ins declaring "
     "one command name is not documented, so keep only one of the two in this Plugins folder: remove that plug-in, "
     "or take Zentrik.bundle out and give the database the twenty 4D methods instead (the guide, \"Without the "
     "plug-in\"). That plug-in is:\n  {path}"},
    {"others-none", Finding::Ok, "no other plug-in beside Zentrik"},
    {"others-fine", Finding::Ok,
     "no other plug-in here ({bundles}) is named Zentrik or declares a command name of Zentrik's"},

    // Zentrik in two Plugins folders.
    {"two-copies", Finding::Note,
     "Zentrik is in two Plugins folders: {database} ({databaseVersion}), beside the structure file {structure}, and "
     "{application} ({applicationVersion}), beside {program}. For this database 4D loads only the copy beside the "
     "structure file, and the other serves the databases that have none of their own; keep one copy all the same, "
     "so that it is plain which release runs"},
    {"two-copies-built", Finding::Problem,
     "Zentrik is in two Plugins folders: {database} ({databaseVersion}), beside the structure file {structure}, and "
     "{application} ({applicationVersion}), beside {program}. A build keeps the copy in the {source} folder without "
     "an error (KB 77896), and 4D's documentation also says that an application with several instances of one "
     "plug-in does not open. Keep one copy: remove this one:\n  {remove}"},

    // The plug-in at work.
    {"calls-ok", Finding::Ok,
     "{loader} loaded Zentrik.4DX, and each of its {count} commands answered a call with the expected value"},
    {"call-wrong", Finding::Problem,
     "{call} gave {got} instead of {want}: this Zentrik.4DX is damaged or not this release's. " BUNDLE_FROM_RELEASE
     "."},
    {"call-fault", Finding::Problem, "Zentrik.4DX {what}; a 4D host would crash here. " BUNDLE_FROM_RELEASE "."},
    {"cannot-load", Finding::Problem, "Zentrik.4DX could not be loaded: {why}. " BUNDLE_FROM_RELEASE "."},

    // Verdicts.
    {"verdict-one-problem", Finding::Verdict, "Verdict: 1 problem found; fix it as it says, then start 4D again."},
    {"verdict-problems", Finding::Verdict,
     "Verdict: {count} problems found; fix each as it says, then start 4D again."},
    {"verdict-built-client", Finding::Verdict,
     "Verdict: a built client gets Zentrik from its server, so check the server's folder:\n  {server}"},
    {"verdict-64-bit-server", Finding::Verdict,
     "Verdict: Zentrik here serves only 32-bit remote 4D clients, since this 64-bit {program} does not load it: "
     "code run on the server (triggers, stored procedures, methods executed on the server) cannot call its "
     "commands; nothing else wrong found in {checked}."},
    {"verdict-64-bit", Finding::Verdict,
     "Verdict: this 64-bit {program} does not load Zentrik.4DX; what it runs needs the twenty 4D methods, as the "
     "note above says."},
    {"verdict-methods-differ", Finding::Verdict,
     "Verdict: the methods the note names are not this release's code; nothing else wrong found in {checked}."},
    {"verdict-methods-ok", Finding::Verdict,
     "Verdict: nothing wrong found in {checked}. If 4D had the project open while the methods were copied, open it "
     "again (whether 4D sees new .4dm files before that is not documented)."},
    {"verdict-nothing-wrong", Finding::Verdict,
     "Verdict: nothing wrong found in {checked}. If the commands still do not appear: is this a 32-bit Windows "
     "edition of 4D v14 to v17, and was 4D started again after the copy?"},
};

}  // namespace

// Finds the row by id, then copies its text character by character and replaces each {name} with
// the value paired with that name. Values the text does not name are ignored. A missing value
// other than version, or an unknown id, throws logic_error, so a mismatch between a caller and
// this table shows only at run time, on the first Say for that id. Example: Say("sums-ok",
// {{"sums", "SHA256SUMS"}}) gives an Ok finding reading "its SHA-256 is the one SHA256SUMS gives".
Finding Say(std::string_view id, std::initializer_list<std::pair<std::string_view, std::string>> values) {
  // Linear scan from the top; the first row with a matching id wins.
  for (const Entry& e : kCatalogue) {
    // e.id converts to std::string_view, so this compares characters rather than pointers, and an
    // id built at run time matches as well as a literal.
    if (e.id != id) continue;
    // Built up as the row's text is copied; the catalogue itself is never changed.
    std::string text;
    // p advances inside the loop: by one for an ordinary character, and past the closing brace for
    // a placeholder.
    for (const char* p = e.text; *p;) {
      // Anything outside braces is copied as it is, including a '}' with no '{' before it.
      if (*p != '{') {
        text += *p++;
        continue;
      }
      // Stops at '}' or at the end of the text, so an unclosed brace makes the rest of the text
      // its name.
      const char* end = p;
      while (*end && *end != '}') ++end;
      // The characters strictly between the braces. For "{structure}", p points at '{' and end at
      // '}', ten characters on, so the length end - p - 1 is 9 and the name is "structure".
      const std::string_view name(p + 1, static_cast<std::size_t>(end - p - 1));
      // If a name is passed twice, the first pair wins. A name may occur several times in one
      // text, and each occurrence gets the same value, as {lowest} and {release} do in
      // manifest-id-range.
      const auto value = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
      // The caller's value is appended as is and never scanned again, so braces inside a path or
      // command are kept literally. Because the caller's value is tried first, a caller can still
      // pass its own version and override the fallback.
      if (value != values.end())
        text += value->second;
      else if (name == "version")  // this program's release, which every fix that copies the bundle names
        text += ZENTRIK_VERSION;
      else
        throw std::logic_error("finding " + std::string(id) + " needs a value for {" + std::string(name) + "}");
      // Resumes after '}'. For an unclosed brace, end points at the terminating NUL, which ends
      // the outer loop.
      p = *end ? end + 1 : end;
    }
    // Built in the order kind, id, text. The id is copied from the argument, which equals the
    // matched row's id.
    return {e.kind, std::string(id), std::move(text)};
  }
  // Reached only when no row matches, as for a misspelt id.
  throw std::logic_error("no finding has the id " + std::string(id));
}

}  // namespace zentrik_host::check
