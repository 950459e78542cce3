// The place --check was given, described: which layout it is (a database, a
// 4D application's own Plugins folder, a folder that should be Plugins), where
// Zentrik's pieces are in it, and the other copy of Zentrik in view.
#include "plugins_check_place.h"

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "pe_loader.h"
#include "plugin_load.h"
#include "sha256.h"

namespace zentrik_host::check {
namespace {

// The entry of `folder` named `name` in any letter case (Windows' file
// systems ignore it), or empty.
fs::path Entry(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  if (folder.empty()) return {};
  if (fs::exists(folder / fs::path(std::u8string(name.begin(), name.end())), ec))
    return folder / fs::path(std::u8string(name.begin(), name.end()));
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (SameName(Name(e.path()), name)) return e.path();
  return {};
}

// Whether the system refused to read `p` (a folder's list, or a file's bytes).
bool Denied(const fs::path& p) {
  std::error_code ec;
  if (fs::is_directory(p, ec)) {
    fs::directory_iterator it(p, ec);
    return ec == std::errc::permission_denied;
  }
  if (ec == std::errc::permission_denied) return true;
  if (!fs::is_regular_file(p, ec)) return false;
  errno = 0;
  std::ifstream in(p, std::ios::binary);
  return !in && errno == EACCES;
}

// An entry its folder lists that leads nowhere: a link to something that
// does not exist (seen the same by both programs: listed, but with no status).
bool LeadsNowhere(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && !fs::exists(p, ec) && ec != std::errc::permission_denied;
}

bool IsFile(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}
bool IsFolder(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

// Whether a program's first bytes make it a 32-bit or a 64-bit Windows program.
std::string ProgramBits(const fs::path& program) {
  std::ifstream in(program, std::ios::binary);
  std::vector<std::uint8_t> head(4096);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  const std::string problem = standin::ReadPeFile(head).problem;
  if (problem.rfind("is a 64-bit", 0) == 0) return "64-bit";
  if (problem.empty() || problem == "is a program, not a DLL") return "32-bit";
  return "";
}

std::optional<Database> DatabaseIn(const fs::path& folder) {
  Database db{folder, false, {}, {}, false};
  std::vector<fs::path> found = FilesEndingWith(folder, ".4DB");
  if (found.empty()) db.compiled = !(found = FilesEndingWith(folder, ".4DC")).empty();
  if (found.empty() && IsFolder(Entry(folder, "Project")))
    db.project = !(found = FilesEndingWith(Entry(folder, "Project"), ".4DProject")).empty();
  if (!found.empty()) db.structure = found[0];
  if (const auto data = FilesEndingWith(folder, ".4DD"); !data.empty()) db.data = data[0];
  if (db.structure.empty() && db.data.empty()) return std::nullopt;
  return db;
}

// The 4D program in `folder`, whose own Plugins folder sits beside it.
std::optional<Application> ApplicationIn(const fs::path& folder) {
  const std::pair<const char*, Application::Kind> known[] = {{"4D Server.exe", Application::Server},
                                                             {"4D.exe", Application::FourD},
                                                             {"4D Volume Desktop.4DE", Application::VolumeDesktop}};
  for (const auto& [name, kind] : known)
    if (const fs::path p = Entry(folder, name); IsFile(p)) return Application{kind, folder, p, ProgramBits(p), {}};
  // A built application, by the folders 4D's builder page gives ("Generated
  // files", v18): Final Application\<Name> with <Name>.exe, <Name>.rsr and a
  // Database folder; Client Server executable\<Name>Server with a Server
  // Database folder, and <Name>Client beside it. The builder merges the
  // compiled structure with 4D Volume Desktop into that .exe.
  const std::vector<fs::path> programs = FilesEndingWith(folder, ".exe");
  if (programs.empty()) return std::nullopt;
  fs::path exe = programs[0];
  for (const fs::path& p : programs)
    if (SameName(Name(p), Name(folder) + ".exe")) exe = p;
  const std::string name = Name(folder);
  const bool inClientServer = SameName(Name(folder.parent_path()), "Client Server executable");
  const bool hasRsr = IsFile(Entry(folder, Name(fs::path(exe).replace_extension(".rsr"))));
  Application app{Application::Built, folder, exe, ProgramBits(exe), {}};
  if (IsFolder(Entry(folder, "Server Database")) || (inClientServer && EndsWith(name, "Server"))) {
    app.kind = Application::BuiltServer;
  } else if (inClientServer && EndsWith(name, "Client")) {
    app.kind = Application::BuiltClient;
    const fs::path server = Entry(folder.parent_path(), name.substr(0, name.size() - 6) + "Server");
    if (IsFolder(server)) app.server = server;
  } else if (!IsFolder(Entry(folder, "Database")) && !SameName(Name(folder.parent_path()), "Final Application") &&
             !hasRsr) {
    return std::nullopt;
  }
  return app;
}

bool HoldsZentrik(const fs::path& folder) {
  return IsFolder(folder) && (!Entry(folder, kBundle).empty() || IsFile(Entry(folder, kDll)));
}

// The bundle and Contents folder of a Zentrik.4DX found off its place, when
// it lies in something like one.
void BundleAround(const fs::path& plugins, const fs::path& dll, Install& install) {
  const DllSpot spot = SpotOf(plugins, dll);
  if (spot.kind == DllSpot::InWindows)
    install.contents = dll.parent_path().parent_path();
  else if (spot.kind == DllSpot::InContents)
    install.contents = dll.parent_path();
  if (!install.contents.empty()) install.bundle = install.contents.parent_path();
}

}  // namespace

DllSpot SpotOf(const fs::path& plugins, const fs::path& dll) {
  std::vector<std::string> parts;
  for (const auto& part : dll.lexically_relative(plugins)) parts.push_back(Name(part));
  const std::size_t n = parts.size();
  if (n == 1) return {DllSpot::Loose, n};
  if (n >= 4 && SameName(parts[n - 3], "Contents") && SameName(parts[n - 2], "Windows")) return {DllSpot::InWindows, n};
  if (n >= 3 && SameName(parts[n - 2], "Contents")) return {DllSpot::InContents, n};
  return {DllSpot::Elsewhere, n};
}

Install DescribeInstall(const fs::path& plugins) {
  Install in;
  in.plugins = plugins;
  std::error_code ec;
  if (!IsFolder(plugins)) return in;
  // What the system refuses to read is said as such, and nothing is told of it.
  for (const fs::path& p : {plugins, Entry(plugins, kBundle), Entry(Entry(plugins, kBundle), "Contents"),
                            Entry(Entry(Entry(plugins, kBundle), "Contents"), "Windows"),
                            Entry(Entry(Entry(Entry(plugins, kBundle), "Contents"), "Windows"), kDll)}) {
    if (p.empty()) break;
    if (LeadsNowhere(p)) {
      in.dangling.push_back(p);
      return in;
    }
    if (Denied(p)) {
      in.unreadable.push_back(p);
      return in;
    }
  }
  if (const fs::path bundle = Entry(plugins, kBundle); IsFolder(bundle)) {
    in.bundle = bundle;
    in.contents = bundle / "Contents";
    if (const fs::path windows = Entry(Entry(bundle, "Contents"), "Windows"); IsFolder(windows)) {
      in.contents = windows.parent_path();
      if (const fs::path dll = Entry(windows, kDll); IsFile(dll)) in.dll = dll, in.atPlace = true;
      for (const fs::path& other : FilesEndingWith(windows, ""))
        if (!in.atPlace && in.renamedDll.empty() &&
            (EndsWith(Name(other), ".dll") || SameName(Name(other).substr(0, 7), "Zentrik")))
          in.renamedDll = other;
    }
  }
  if (!in.atPlace) {
    // Zentrik.4DX anywhere a copy may have put it: a few levels down.
    for (auto it = fs::recursive_directory_iterator(plugins, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it.depth() >= 5) it.disable_recursion_pending();
      if (WindowsLength(it->path()) > kLongestWindowsPath) {  // what Windows could not open, neither program reads
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file(ec) && SameName(Name(it->path()), kDll)) in.misplaced.push_back(it->path());
      if (it->is_directory(ec) && SameName(Name(it->path()), kBundle) &&
          SameName(Name(it->path().parent_path()), kBundle))
        in.nested.push_back(it->path());
    }
    std::sort(in.misplaced.begin(), in.misplaced.end());
    if (!in.misplaced.empty()) {
      in.dll = in.misplaced[0];
      in.bundle.clear(), in.contents.clear();
      BundleAround(plugins, in.dll, in);
    }
  }
  if (!in.dll.empty()) {
    const std::string path = Shown(in.dll);
    try {
      in.file = ReadPluginFile(path);
      if (in.file->isElf)
        in.file.reset(), in.dllProblem = "is a Linux shared library";
      else
        in.sha256 = zentrik::Sha256Hex(in.file->bytes);
    } catch (const CannotLoad& e) {
      in.dllProblem = DllProblem(path, e.message);
    }
  }
  if (!in.contents.empty() && IsFolder(in.contents)) {
    // Zentrik's manifest is Contents\manifest.json, as the release has it;
    // other plug-ins' are looked for under Contents\Resources too.
    in.contentsFound = true;
    if (Denied(in.contents / "manifest.json")) in.unreadable.push_back(in.contents / "manifest.json");
    in.manifest = ReadManifest(in.contents / "manifest.json");
    if (!in.manifest.found && IsFile(in.contents / "Resources" / "manifest.json"))
      in.manifestInResources = in.contents / "Resources" / "manifest.json";
  }
  if (kSeesDownloadMarks && !in.dll.empty())
    for (const fs::path& file : {in.dll, in.manifest.found ? in.manifest.path : fs::path()})
      if (!file.empty())
        if (std::optional<std::string> mark = ReadAll(fs::path(file) += ":Zone.Identifier"))
          in.downloadMarks.emplace_back(file, std::move(*mark));
  for (const auto& e : fs::directory_iterator(plugins, ec)) {
    const fs::path& p = e.path();
    if (e.is_directory(ec) && EndsWith(Name(p), ".bundle") && !Under(in.dll, p) && p != Entry(plugins, kBundle)) {
      Manifest m = ReadManifest(p / "Contents" / "manifest.json");
      if (!m.found) m = ReadManifest(p / "Contents" / "Resources" / "manifest.json");
      in.others.push_back({p, m});
    }
  }
  std::sort(in.others.begin(), in.others.end(), [](auto& a, auto& b) { return a.bundle < b.bundle; });
  return in;
}

bool Install::HoldsZentrik() const { return !dll.empty() || !bundle.empty() || !misplaced.empty(); }

fs::path Place::Checked() const {
  std::error_code ec;
  if (layout == Layout::Unread) return given;
  if (layout == Layout::Project) return fs::is_directory(methods, ec) ? methods : database->folder;
  if (install && fs::is_directory(install->plugins, ec)) return install->plugins;
  return holder == Holder::Plugins ? plugins : plugins.parent_path();
}

bool Place::ZentrikWhereLoaded() const { return holder == Holder::Plugins && install && install->atPlace; }

namespace {

// The folder whose Plugins folder holds the DLL 4D loads, from the path given
// alone (nothing read): the deepest path --check reads is that DLL's.
fs::path DllPathFrom(const fs::path& given) {
  const std::string name = Name(given);
  fs::path plugins = given / "Plugins";
  if (EndsWith(name, ".4DProject"))
    plugins = given.parent_path().parent_path() / "Plugins";
  else if (EndsWith(name, ".4DB") || EndsWith(name, ".4DC") || EndsWith(name, ".exe") || EndsWith(name, ".4DE"))
    plugins = given.parent_path() / "Plugins";
  else if (SameName(name, "Plugins"))
    plugins = given;
  return plugins / kBundle / "Contents" / "Windows" / kDll;
}

// What the place is, from what was found in it: decided here, once.
Layout LayoutOf(const Place& place) {
  if (const std::optional<Application>& app = place.application) {
    switch (app->kind) {
      case Application::BuiltClient: return Layout::BuiltClient;
      case Application::Server:
      case Application::BuiltServer: return app->Is64Bit() ? Layout::Server64 : Layout::Server;
      case Application::FourD: return app->Is64Bit() ? Layout::FourD64 : Layout::FourD;
      case Application::VolumeDesktop: return app->Is64Bit() ? Layout::FourD64 : Layout::VolumeDesktop;
      case Application::Built: return app->Is64Bit() ? Layout::FourD64 : Layout::Built;
    }
  }
  if (!place.database) return Layout::BarePlugins;
  if (place.database->project) return Layout::Project;
  if (place.database->structure.empty()) return Layout::DataFile;
  return place.servedBy ? Layout::Served : Layout::Database;
}

// Which folder holds Zentrik, against the Plugins folder 4D reads in `home`.
Holder HolderOf(const Place& place, const fs::path& home) {
  if (place.strayFolder.empty()) return IsFolder(place.plugins) ? Holder::Plugins : Holder::NoPlugins;
  if (!place.database && !place.application) return Holder::Lone;
  if (place.strayFolder == home && place.database && !place.database->structure.empty()) return Holder::DatabaseFolder;
  if (SameName(Name(place.strayFolder), "Components")) return Holder::Components;
  return Holder::OtherFolder;
}

// A project's twenty methods against this build's.
void ReadMethods(Place& place) {
  const fs::path project = Entry(place.database->folder, "Project");
  const fs::path sources = Entry(project, "Sources");
  const fs::path methods = Entry(sources, "Methods");
  place.methods = methods.empty() ? (sources.empty() ? project / "Sources" : sources) / "Methods" : methods;
  for (const fs::path& p : {project, sources, methods})
    if (!p.empty() && Denied(p)) {
      place.unreadable.push_back(p);
      return;
    }
  for (std::size_t i = 0; i < kReleaseMethodCount; ++i) {
    const MethodCode& m = kReleaseMethods[i];
    const fs::path file = Entry(place.methods, std::string(m.name) + ".4dm");
    if (!file.empty() && Denied(file)) {
      place.unreadable.push_back(file);
      continue;
    }
    const std::optional<std::string> code = file.empty() ? std::nullopt : ReadAll(file);
    if (!code)
      place.methodsMissing.push_back(m.name);
    else if (ComparableCode(*code) != ComparableCode(m.code))
      place.methodsDiffer.push_back(m.name);
  }
}

}  // namespace

Place DescribePlace(const CheckOptions& options) {
  Place place;
  std::string given = options.folder;
  std::error_code ec;
  // cmd.exe hands "C:\My DB\" on as C:\My DB" (a backslash keeps the quote),
  // and no Windows name holds a ": the folder meant is known.
  if (given.size() > 1 && given.back() == '"' && !fs::exists(FilePath(given), ec)) {
    given.pop_back();
    place.quoteTrimmed = true;
  }
  fs::path path = fs::absolute(FilePath(given), ec).lexically_normal();
  if (!path.has_filename()) path = path.parent_path();
  place.given = path;
  // Nothing is read where Windows could not read the DLL 4D loads: both
  // programs then say the same, whatever the length.
  if (const std::size_t length = WindowsLength(DllPathFrom(path)); length > kLongestWindowsPath) {
    place.tooLong = length;
    place.layout = Layout::Unread;
    return place;
  }
  const fs::file_status status = fs::status(path, ec);
  if (ec == std::errc::permission_denied || (fs::is_directory(status) && Denied(path))) {
    place.unreadable.push_back(path);
    place.layout = Layout::Unread;
    return place;
  }
  if (!fs::exists(status)) {
    if (fs::is_symlink(fs::symlink_status(path, ec)))
      throw BadCall{"--check: " + given + " is a link to something that does not exist"};
    throw BadCall{"--check: " + given + " does not exist"};
  }
  if (fs::is_regular_file(status)) {
    const std::string name = Name(path);
    if (EndsWith(name, ".4DProject")) path = path.parent_path();
    if (!EndsWith(name, ".4DB") && !EndsWith(name, ".4DC") && !EndsWith(name, ".4DProject") &&
        !EndsWith(name, ".exe") && !EndsWith(name, ".4DE"))
      throw BadCall{"--check: " + given +
                    " is a file; give the Plugins folder, the database's folder or its structure file (.4DB, .4DC "
                    "or .4DProject)"};
    path = path.parent_path();
  }
  if (!fs::is_directory(path, ec)) throw BadCall{"--check: " + given + " is not a folder"};
  if (EndsWith(Name(path), ".bundle"))
    throw BadCall{"--check: " + given + " is a bundle; give the Plugins folder that holds it"};
  // The Final Application folder of 4D's builder: the built application in it.
  if (SameName(Name(path), "Final Application") && !DatabaseIn(path) && !ApplicationIn(path))
    for (const auto& e : fs::directory_iterator(path, ec))
      if (e.is_directory(ec) && ApplicationIn(e.path())) {
        path = place.finalApplication = e.path();
        break;
      }

  // The folder whose Plugins folder 4D reads: the one above a Plugins folder
  // (or above a folder holding Zentrik that should be Plugins), else the one given.
  fs::path home = path;
  if (SameName(Name(path), "Plugins")) {
    place.plugins = path;
    home = path.parent_path();
  } else if (!DatabaseIn(path) && !ApplicationIn(path) && !IsFolder(Entry(path, "Plugins"))) {
    if (!HoldsZentrik(path))
      throw BadCall{"--check: " + given +
                    " is neither a Plugins folder, a database's folder (with its .4DB, .4DC or Project folder) nor "
                    "a 4D application's folder"};
    place.strayFolder = path;
    home = path.parent_path();
  }
  place.database = DatabaseIn(home);
  place.application = ApplicationIn(home);
  std::optional<Install> inPlugins;  // what the Plugins folder holds, once read
  if (place.plugins.empty()) {
    const fs::path plugins = Entry(home, "Plugins");
    place.plugins = plugins.empty() ? home / "Plugins" : plugins;
    if (place.strayFolder.empty()) {
      if (IsFolder(place.plugins)) inPlugins = DescribeInstall(place.plugins);
      if (LeadsNowhere(plugins)) {
        inPlugins.emplace();
        inPlugins->plugins = plugins;
        inPlugins->dangling.push_back(plugins);
      }
      if (!inPlugins || (!inPlugins->HoldsZentrik() && inPlugins->ReadWhole())) {
        // Zentrik not in Plugins: beside the structure file itself, or in a
        // folder of the database's that should have been Plugins.
        if (HoldsZentrik(home)) {
          place.strayFolder = home;
        } else {
          for (const auto& e : fs::directory_iterator(home, ec))
            if (e.is_directory(ec) && e.path() != place.plugins && HoldsZentrik(e.path())) {
              place.strayFolder = e.path();
              break;
            }
        }
      }
    }
  }
  const fs::path checked = place.strayFolder.empty() ? place.plugins : place.strayFolder;
  if (inPlugins && checked == place.plugins)
    place.install = std::move(inPlugins);
  else if (IsFolder(checked))
    place.install = DescribeInstall(checked);

  // The other Plugins folder in view, when it holds Zentrik too: the 4D's
  // around a binary database, or a database's inside a 4D's folder.
  std::optional<Install> other;
  std::optional<Application> around;  // the 4D around the database
  std::optional<Database> inside;     // the database inside the 4D's folder
  if (place.database && !place.database->structure.empty() && !place.database->project && !place.application) {
    if (auto app = ApplicationIn(home.parent_path()); app) {
      Install copy = DescribeInstall(Entry(app->folder, "Plugins"));
      if (copy.HoldsZentrik()) other = std::move(copy), around = std::move(app);
    }
  } else if (place.application && !place.database) {
    for (const auto& e : fs::directory_iterator(home, ec))
      if (auto db = e.is_directory(ec) ? DatabaseIn(e.path()) : std::nullopt; db && !db->structure.empty()) {
        Install copy = DescribeInstall(Entry(db->folder, "Plugins"));
        if (copy.HoldsZentrik()) {
          other = std::move(copy), inside = std::move(db);
          break;
        }
      }
  }

  // A database inside a 32-bit 4D's folder, without Zentrik of its own: when
  // this 4D opens it, 4D's copy serves it, and that copy is the one checked.
  const bool ownCopy = place.install && (place.install->HoldsZentrik() || !place.install->ReadWhole());
  if (around && !ownCopy && place.strayFolder.empty() && !around->Is64Bit()) {
    place.install = std::move(other);
    other.reset();
    place.plugins = place.install->plugins;
    place.servedBy = std::move(around);
  }
  place.layout = LayoutOf(place);
  place.holder = HolderOf(place, home);

  if (place.install) {
    place.loadedWith = place.install->others;
    if (other) place.loadedWith.insert(place.loadedWith.end(), other->others.begin(), other->others.end());
  }
  // Two copies, each in its Plugins folder: 4D loads one of them, or a built
  // application does not open.
  if (other && place.holder == Holder::Plugins && place.install && place.install->HoldsZentrik()) {
    if (around)
      place.twoCopies = TwoCopies{*around, std::move(*other), place.database->structure, *place.install};
    else
      place.twoCopies = TwoCopies{*place.application, *place.install, inside->structure, std::move(*other)};
  }
  if (place.layout == Layout::Project) ReadMethods(place);

  // The SHA256SUMS to compare with: the one given, or one beside this
  // program, in the folder above it (where the zip was downloaded), or beside
  // the Plugins folder or the database.
  if (!options.sums.empty()) {
    place.sums = fs::absolute(FilePath(options.sums), ec);
  } else {
    std::vector<fs::path> folders;
    if (const std::string program = ReleaseFolder(); !program.empty())
      folders = {FilePath(program), FilePath(program).parent_path()};
    folders.insert(folders.end(), {place.plugins, home});
    for (const fs::path& folder : folders)
      if (IsFile(folder / "SHA256SUMS")) {
        place.sums = folder / "SHA256SUMS";
        break;
      }
  }
  if (!place.sums.empty()) {
    std::optional<std::string> text = ReadAll(place.sums);
    if (!text) throw BadCall{"--sums: cannot read " + Shown(place.sums)};
    place.sumsText = std::move(*text);
  }
  return place;
}

}  // namespace zentrik_host::check
