// --check: which place this is (a database's, 4D's own, a built
// application's), what could not be read in it, Zentrik missing from it, and
// where Zentrik's bundle is in it.
#include "plugins_check_place.h"

namespace zentrik_host::check {
namespace {

// Adds `more` after what is already in `out`, so findings keep the order in which they were made.
void Append(Findings& out, const Findings& more) { out.insert(out.end(), more.begin(), more.end()); }

// What a 4D program beside the Plugins folder means for Zentrik.
Findings AboutApplication(const Place& place) {
  // Dereferences `place.application` without a check. It is reached only from CheckWhere's default
  // case, so every layout that lands there must come with an application.
  const Application& app = *place.application;
  const std::string program = Name(app.program);
  const std::string folder = Name(app.folder);
  // Only the Built and BuiltServer case reads this, to choose "a server" or "an application" in
  // app-built.
  const bool server = app.kind == Application::Server || app.kind == Application::BuiltServer;
  Findings out;
  switch (app.kind) {
    case Application::FourD: out.push_back(Say("app-4d", {{"program", program}})); break;
    case Application::Server: out.push_back(Say("app-server", {{"program", program}})); break;
    case Application::VolumeDesktop: out.push_back(Say("app-volume-desktop", {{"program", program}})); break;
    case Application::Built:
    case Application::BuiltServer:
      out.push_back(Say("app-built",
                        {{"what", server ? "a server" : "an application"}, {"folder", folder}, {"program", program}}));
      break;
    case Application::BuiltClient:
      out.push_back(Say("app-built-client", {{"folder", folder}, {"server", Shown(app.ServerFolder())}}));
      // A built client gets its plug-ins from its server, so it returns here. It gets no bit
      // finding from the layout switch below.
      return out;
  }
  // The second finding depends on the layout, not on `app.bits`. Server64 and FourD64 get their
  // 64-bit wording. Any other layout says 32-bit, or that the bits are unknown when the program
  // could not be read.
  switch (place.layout) {
    case Layout::Server64: out.push_back(Say("app-64-bit-server", {{"program", program}})); break;
    case Layout::FourD64:
      // For FourD64 the wording depends on the kind. With kind Built it says "This built
      // application". With VolumeDesktop, or any kind other than FourD, it says "Each application
      // built with it".
      if (app.kind == Application::FourD)
        out.push_back(Say("app-64-bit", {{"program", program}}));
      else
        out.push_back(Say(
            "app-64-bit-built",
            {{"program", program},
             {"what", app.kind == Application::Built ? "This built application" : "Each application built with it"}}));
      break;
    default:
      out.push_back(app.bits.empty() ? Say("app-bits-unknown", {{"program", program}})
                                     : Say("app-32-bit", {{"program", program}}));
  }
  return out;
}

// The advice for a folder holding Zentrik that is not the Plugins folder: a
// move of Zentrik's bundle, never a rename of the user's folder.
Findings AboutStray(const Place& place) {
  const std::string folder = Name(place.strayFolder);
  const std::string plugins = Shown(place.plugins);
  // Plugins and NoPlugins mean no stray folder holds Zentrik, so there is no advice.
  // DatabaseFolder dereferences `place.database`, so that holder needs a database.
  switch (place.holder) {
    case Holder::Plugins:
    case Holder::NoPlugins: return {};
    case Holder::DatabaseFolder:
      return {Say("stray-beside-structure", {{"structure", Name(place.database->structure)}, {"plugins", plugins}})};
    case Holder::Components: return {Say("stray-components", {{"plugins", plugins}})};
    case Holder::OtherFolder: return {Say("stray-folder", {{"folder", folder}, {"plugins", plugins}})};
    case Holder::Lone: return {Say("stray-no-database", {{"folder", folder}})};
  }
  // Reached only for a value outside the enumerators listed above.
  return {};
}

// What a binary database's structure file means for Zentrik.
Findings AboutStructure(const Database& db) {
  Findings out;
  // A compiled (.4DC) structure gets the 32-bit finding first. The note that a binary database's
  // methods lie elsewhere always follows.
  if (db.compiled) out.push_back(Say("compiled-32-bit", {{"structure", Name(db.structure)}}));
  out.push_back(Say("binary-methods-elsewhere", {{"structure", Name(db.structure)}}));
  return out;
}

}  // namespace

// What could not be read: each said as such, and nothing told of it.
Findings CheckRead(const Place& place) {
  Findings out;
  // `tooLong` is zero unless the DLL's path from here is over the limit, so any nonzero value is
  // reported with that length.
  if (place.tooLong)
    out.push_back(Say("path-too-long", {{"length", std::to_string(place.tooLong)}, {"folder", Shown(place.given)}}));
  // Unreadable paths from outside the Plugins folder come first, then those inside it. Dangling
  // links come only from the install.
  std::vector<fs::path> unreadable = place.unreadable, dangling;
  if (place.install) {
    unreadable.insert(unreadable.end(), place.install->unreadable.begin(), place.install->unreadable.end());
    dangling = place.install->dangling;
  }
  for (const fs::path& p : unreadable) out.push_back(Say("unreadable", {{"path", Shown(p)}}));
  for (const fs::path& p : dangling) {
    std::error_code ec;
    // The error_code overload keeps an unreadable link from throwing. The finding then says "not
    // readable" instead of a target.
    const fs::path target = fs::read_symlink(p, ec);
    out.push_back(Say("dangling-link", {{"path", Shown(p)}, {"target", ec ? "not readable" : Shown(target)}}));
  }
  return out;
}

// The notes about the folder given come first: a trimmed quote, then the Final Application folder.
// After them come the findings for the layout, then the stray-folder advice.
Findings CheckWhere(const Place& place) {
  Findings out;
  if (place.quoteTrimmed) out.push_back(Say("cmd-quote", {{"folder", Shown(place.given)}}));
  if (!place.finalApplication.empty())
    out.push_back(Say("final-application", {{"folder", Shown(place.finalApplication)}}));
  const std::optional<Database>& db = place.database;
  switch (place.layout) {
    // A project returns before AboutStray, so it never gets stray advice. The bundle's path is
    // shown only when Zentrik's bundle was found in the Plugins folder.
    case Layout::Project:
      out.push_back(Say("where-project", {{"structure", Name(db->structure)}}));
      if (place.holder == Holder::Plugins && place.install && !place.install->bundle.empty())
        out.push_back(Say("project-bundle", {{"bundle", Shown(place.install->bundle)}}));
      return out;
    case Layout::Database:
      // Where the structure is said only when Plugins holds Zentrik. AboutStructure's notes come
      // with every holder.
      if (place.holder == Holder::Plugins)
        out.push_back(Say(db->compiled ? "where-compiled" : "where-structure", {{"structure", Name(db->structure)}}));
      Append(out, AboutStructure(*db));
      break;
    case Layout::Served:
      Append(out, AboutStructure(*db));
      out.push_back(
          Say("served-by-4d", {{"program", Name(place.servedBy->program)}, {"plugins", Shown(place.plugins)}}));
      break;
    case Layout::DataFile:
      if (place.holder == Holder::Plugins || place.holder == Holder::NoPlugins)
        out.push_back(Say("beside-data-file", {{"data", Name(db->data)}}));
      break;
    case Layout::BarePlugins:
      if (place.holder == Holder::Plugins) out.push_back(Say("bare-plugins"));
      break;
    // Nothing was read, so neither the application's nor the stray folder's findings are given.
    case Layout::Unread: return out;
    // Every application layout (FourD, Server, Server64, VolumeDesktop, Built, BuiltClient,
    // FourD64) is described by AboutApplication.
    default: Append(out, AboutApplication(place));
  }
  Append(out, AboutStray(place));
  return out;
}

// Zentrik nowhere in a place that should hold it: a finding of its own.
Findings CheckMissing(const Place& place) {
  // A stray Zentrik is not missing: CheckWhere said where it belongs.
  if (place.holder != Holder::Plugins && place.holder != Holder::NoPlugins) return {};
  if (place.install && place.install->HoldsZentrik()) return {};
  const std::string plugins = Shown(place.plugins);
  // The name is empty when no application was found. Only the cases that need an application read
  // it.
  const std::string program = place.application ? Name(place.application->program) : "";
  switch (place.layout) {
    case Layout::Database:
      return {Say("missing-database", {{"structure", Name(place.database->structure)}, {"plugins", plugins}})};
    case Layout::FourD: return {Say("missing-4d", {{"program", program}, {"plugins", plugins}})};
    case Layout::Server:
    case Layout::Server64:
      // A built server's Plugins folder gets the built wording, with "server", in both the 32-bit
      // and the 64-bit layout.
      if (place.application->kind == Application::BuiltServer)
        return {Say("missing-built", {{"what", "server"}, {"program", program}, {"plugins", plugins}})};
      return {Say("missing-server", {{"program", program}, {"plugins", plugins}})};
    case Layout::VolumeDesktop: return {Say("missing-volume-desktop", {{"program", program}, {"plugins", plugins}})};
    case Layout::Built:
      return {Say("missing-built", {{"what", "application"}, {"program", program}, {"plugins", plugins}})};
    // Any other layout gives no missing finding.
    default: return {};
  }
}

Findings CheckLayout(const Place& place) {
  if (!place.install || !place.install->HoldsZentrik()) return {};  // CheckMissing said where it belongs
  const Install& in = *place.install;
  const fs::path& plugins = in.plugins;
  // Names the holding folder in the findings: "Plugins" itself, or the stray folder's own name.
  const std::string folder = place.holder == Holder::Plugins ? "Plugins" : Name(place.strayFolder);
  if (in.atPlace) return {Say("bundle-in-place", {{"where", Shown(fs::path("Contents") / "Windows" / kDll)}})};
  Findings out;
  // Only the first nested bundle is reported, and only when the DLL that was read lies inside it.
  if (!in.nested.empty() && !in.dll.empty() && Under(in.dll, in.nested[0]))
    out.push_back(Say("bundle-in-bundle", {{"nested", Shown(in.nested[0].lexically_relative(plugins))},
                                           {"outer", Shown(plugins / kBundle)},
                                           {"folder", folder}}));
  for (const fs::path& dll : in.misplaced) {
    // Once something is said, the DLL that was read is skipped. Before the loop, only the
    // nested-bundle finding can have been said.
    if (!out.empty() && dll == in.dll) continue;  // the copy inside a copy, said above
    const DllSpot spot = SpotOf(plugins, dll);
    if (spot.kind == DllSpot::Loose) {
      out.push_back(Say("dll-loose", {{"folder", folder}, {"dll", Shown(dll)}}));
    } else if (spot.kind == DllSpot::InWindows) {
      // Climbs from the DLL through Windows and Contents to the bundle.
      // Plugins\Zentrik.bundle\Contents\Windows\Zentrik.4DX gives Plugins\Zentrik.bundle.
      fs::path bundle = dll.parent_path().parent_path().parent_path();
      const std::string name = Name(bundle);
      // Zentrik.bundle\Contents\Windows\Zentrik.4DX is four names from Plugins.
      // Plugins\x\Zentrik.bundle\… is five, so the bundle sits one folder too deep.
      if (spot.parts > 4)
        out.push_back(Say("bundle-too-deep", {{"parent", Shown(bundle.parent_path().lexically_relative(plugins))},
                                              {"folder", folder},
                                              {"bundle", Shown(bundle)}}));
      // A bundle named just "Zentrik" lacks its ending. Any name other than Zentrik.bundle is
      // reported as another name, and Zentrik.bundle itself adds nothing here.
      if (SameName(name, "Zentrik"))
        out.push_back(Say("bundle-no-ending", {{"bundle", Shown(bundle)}}));
      else if (!SameName(name, kBundle))
        out.push_back(Say("bundle-other-name", {{"name", name}, {"bundle", Shown(bundle)}}));
    } else if (spot.kind == DllSpot::InContents) {
      // The target places the DLL in a Windows folder made inside that Contents folder.
      out.push_back(Say("dll-in-contents", {{"target", Shown(dll.parent_path() / "Windows" / kDll)}}));
    } else {
      out.push_back(Say("dll-elsewhere", {{"dll", Shown(dll.lexically_relative(plugins))}, {"folder", folder}}));
    }
  }
  // The renamed-DLL and no-DLL findings are given only when no misplaced DLL was reported.
  if (!out.empty()) return out;
  if (!in.renamedDll.empty())
    return {Say("dll-renamed", {{"name", Name(in.renamedDll)}, {"dll", Shown(in.renamedDll)}})};
  // Zentrik is held, yet no DLL was found under any name.
  return {Say("bundle-no-dll")};
}

}  // namespace zentrik_host::check
