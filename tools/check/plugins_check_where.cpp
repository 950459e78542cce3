// --check: which Plugins folder this is (a database's, 4D's own, a built
// application's), and where Zentrik's bundle is in it.
#include "plugins_check_place.h"

namespace zentrik_host::check {
namespace {

std::string InBundle(std::initializer_list<const char*> parts) {
  fs::path p = kBundle;
  for (const char* part : parts) p /= part;
  return Shown(p);
}

// What a 4D program beside the Plugins folder means for Zentrik.
Findings AboutApplication(const Application& app) {
  const std::string program = Name(app.program);
  const std::string folder = Name(app.folder);
  Findings out;
  switch (app.kind) {
    case Application::FourD:
      out.push_back(
          {Finding::Note,
           program +
               " is here, 4D itself: the plug-ins of the Plugins folder beside it serve every database this 4D opens, unless a database has its own copy beside its structure file"});
      break;
    case Application::Server:
      out.push_back(
          {Finding::Note,
           program +
               " is here, 4D Server itself: the plug-ins of the Plugins folder beside it serve every database this 4D Server opens, and 4D Server hands them to its remote 4D clients"});
      break;
    case Application::VolumeDesktop:
      out.push_back(
          {Finding::Note,
           program +
               " is here, 4D Volume Desktop: the application builder copies the Plugins folder beside it into every application built with this Volume Desktop"});
      break;
    case Application::Built:
      out.push_back({Finding::Note, "this is the folder of an application built with 4D's builder (" + folder +
                                        " with " + program + "), whose Plugins folder beside " + program +
                                        " holds the plug-ins it loads (4D's builder page, \"Generated files\")"});
      break;
    case Application::BuiltServer:
      out.push_back(
          {Finding::Note,
           "this is the folder of a server built with 4D's builder (" + folder + " with " + program +
               " and its Server Database folder), whose Plugins folder beside " + program +
               " holds the plug-ins it loads and hands to its clients (4D's builder page, \"Generated files\")"});
      break;
    case Application::BuiltClient:
      out.push_back(
          {Finding::Note,
           "this is a client built with 4D's builder (" + folder +
               " in Client Server executable), and a client gets its plug-ins from the 4D Server it connects to, which hands them to each client (KB 75250): check the server's folder instead, " +
               (app.server.empty() ? std::string("the <Name>Server folder beside this one") : Shown(app.server))});
      break;
  }
  const bool server = app.kind == Application::Server || app.kind == Application::BuiltServer;
  if (app.bits.empty()) {
    out.push_back({Finding::Note, program + " could not be read to tell a 32-bit program from a 64-bit one"});
  } else if (app.bits == "32-bit") {
    out.push_back({Finding::Ok, program + " is a 32-bit program, which can load Zentrik"});
  } else if (server) {
    out.push_back(
        {Finding::Note,
         program +
             " is 64-bit: it does not load Zentrik, a 32-bit plug-in, though it still hands it to remote 4D clients; triggers, stored procedures and methods set to \"Execute on Server\" cannot call Zentrik's commands there (a 32-bit 4D Server, up to v16, can)"});
  } else {
    out.push_back(
        {Finding::Problem,
         program +
             " is a 64-bit program, which cannot load Zentrik (a 32-bit DLL): use a 32-bit Windows edition of 4D v14 to v17"});
  }
  return out;
}

// The advice for a folder holding Zentrik that is not the Plugins folder: a
// move of Zentrik's bundle, never a rename of the user's folder.
Finding AboutStray(const Place& place) {
  const std::string folder = Name(place.strayFolder);
  const fs::path plugins = place.strayFolder.parent_path() / "Plugins";
  if (place.strayIsDatabase && place.pluginsFound)
    return {Finding::Problem,
            "Zentrik lies beside the structure file " + Name(place.database->structure) +
                ", not in its Plugins folder, where 4D loads plug-ins from: move Zentrik.bundle into " +
                Shown(place.plugins)};
  if (place.strayIsDatabase)
    return {
        Finding::Problem,
        "Zentrik lies beside the structure file " + Name(place.database->structure) +
            ", not in a Plugins folder, and 4D loads plug-ins only from a folder named Plugins: create the folder " +
            Shown(place.strayFolder / "Plugins") + " and move Zentrik.bundle into it"};
  if (!place.database && !place.application)
    return {
        Finding::Problem,
        folder +
            " holds Zentrik, but it is no Plugins folder and has no database beside it: copy Zentrik.bundle into the Plugins folder beside your database's structure file (.4DB or .4DC)"};
  if (SameName(folder, "Components") && place.pluginsBesideStray)
    return {
        Finding::Problem,
        std::string(
            "Zentrik is in Components, where 4D ignores plug-ins (they are loaded only from a Plugins folder): move ") +
            "Zentrik.bundle from Components into the Plugins folder beside it"};
  if (SameName(folder, "Components"))
    return {
        Finding::Problem,
        "Zentrik is in Components, where 4D ignores plug-ins (they are loaded only from a Plugins folder): create the folder " +
            Shown(plugins) + " and move Zentrik.bundle from Components into it"};
  if (place.pluginsBesideStray)
    return {Finding::Problem,
            "Zentrik is in " + folder +
                ", and 4D loads plug-ins only from the folder named Plugins beside it: move Zentrik.bundle from " +
                folder + " into Plugins"};
  return {Finding::Problem, "Zentrik is in " + folder +
                                ", and 4D loads plug-ins only from a folder named Plugins: create the folder " +
                                Shown(plugins) + " and move Zentrik.bundle from " + folder + " into it"};
}

// Where Zentrik should be and is not, said for the place it is missing from.
Finding Missing(const Place& place) {
  const std::string plugins = Shown(place.plugins);
  if (!place.application || place.appIsAround) {
    const std::string structure = Name(place.database->structure);
    if (!place.pluginsFound)
      return {Finding::Problem, "there is no Plugins folder beside the structure file " + structure +
                                    ", so Zentrik is not installed for this database: quit 4D, create the folder " +
                                    plugins + " and copy the whole Zentrik.bundle folder from the zip into it"};
    return {Finding::Problem, "there is no Zentrik.bundle in " + plugins +
                                  ": quit 4D and copy the whole Zentrik.bundle folder from the zip into it"};
  }
  const std::string program = Name(place.application->program);
  switch (place.application->kind) {
    case Application::FourD:
      return {
          Finding::Problem,
          "Zentrik is not in " + plugins + ", 4D's own Plugins folder beside " + program +
              ": quit 4D and copy the whole Zentrik.bundle folder from the zip into it (create the folder if it is not there), or into the Plugins folder beside the structure file of each database that uses it"};
    case Application::Server:
      return {
          Finding::Problem,
          "Zentrik is not in " + plugins + ", 4D Server's own Plugins folder beside " + program +
              ": quit 4D Server and copy the whole Zentrik.bundle folder from the zip into it (create the folder if it is not there), or into the Plugins folder beside the structure file of the database it serves"};
    case Application::VolumeDesktop:
      return {
          Finding::Problem,
          "Zentrik is not in " + plugins + ", 4D Volume Desktop's Plugins folder beside " + program +
              ", so a build gets it only from the Plugins folder beside the structure file or beside the 4D that builds, when it is checked on the \"Plugins & components\" page: to have it in every application built with this Volume Desktop, copy the whole Zentrik.bundle folder from the zip into " +
              plugins + " (create the folder if it is not there)"};
    case Application::Built:
      return {
          Finding::Problem,
          "Zentrik is not in " + plugins + ", where the built application " + program +
              " has its plug-ins, so the build left it out: check Zentrik in the \"Active\" column of the build settings' \"Plugins & components\" page and build again, or copy the whole Zentrik.bundle folder from the zip into " +
              plugins + " (create the folder if it is not there)"};
    case Application::BuiltServer:
      return {
          Finding::Problem,
          "Zentrik is not in " + plugins + ", where the built server " + program +
              " has its plug-ins, so the build left it out: check Zentrik in the \"Active\" column of the build settings' \"Plugins & components\" page and build again, or copy the whole Zentrik.bundle folder from the zip into " +
              plugins + " (create the folder if it is not there)"};
    case Application::BuiltClient: break;
  }
  return {Finding::Note, "a built client has no plug-in of its own to check"};
}

}  // namespace

Findings CheckWhere(const Place& place) {
  Findings out;
  const std::optional<Database>& db = place.database;
  const bool zentrikInPlugins = place.pluginsFound && place.strayFolder.empty();
  if (db && !db->structure.empty()) {
    const std::string structure = Name(db->structure);
    if (EndsWith(structure, ".4DProject") && zentrikInPlugins)
      out.push_back({Finding::Ok, "the Plugins folder is beside the project folder of " + structure});
    else if (zentrikInPlugins && db->compiled)
      out.push_back({Finding::Ok, "the Plugins folder is beside the compiled structure file " + structure});
    else if (zentrikInPlugins)
      out.push_back({Finding::Ok, "the Plugins folder is beside the structure file " + structure});
    if (db->compiled)
      out.push_back(
          {Finding::Note,
           structure +
               " is a compiled database: it can call Zentrik only if it was compiled for 32-bit, in a 32-bit 4D that had loaded Zentrik"});
  } else if (db && !place.application) {
    out.push_back(
        {Finding::Problem,
         "this Plugins folder is beside the data file " + Name(db->data) +
             ", with no structure file (.4DB or .4DC): 4D reads the Plugins folder beside the structure file; move Zentrik.bundle there"});
  }
  if (!place.strayFolder.empty()) out.push_back(AboutStray(place));
  if (place.application && !place.appIsAround)
    for (const Finding& f : AboutApplication(*place.application)) out.push_back(f);
  if (!db && !place.application && place.strayFolder.empty())
    out.push_back(
        {Finding::Problem,
         "no structure file (.4DB or .4DC) and no 4D program is beside this Plugins folder, so no 4D loads plug-ins from it: copy Zentrik.bundle into the Plugins folder beside your database's structure file, or beside 4D itself"});
  return out;
}

// Zentrik nowhere in a place that should hold it: a finding of its own.
Findings CheckMissing(const Place& place) {
  if (!place.strayFolder.empty() || (place.install && place.install->HoldsZentrik())) return {};
  if (place.application && !place.appIsAround && place.application->kind == Application::BuiltClient) return {};
  if (!place.application && (!place.database || place.database->structure.empty())) return {};  // said above
  return {Missing(place)};
}

Findings CheckLayout(const Place& place) {
  if (!place.install || !place.install->HoldsZentrik()) return {};  // CheckMissing said where it belongs
  const Install& in = *place.install;
  const fs::path& plugins = in.plugins;
  const std::string folder = place.strayFolder.empty() ? "Plugins" : Name(place.strayFolder);
  if (in.atPlace)
    return {{Finding::Ok,
             "Zentrik.bundle holds its DLL where 4D looks for it, " + Shown(fs::path("Contents") / "Windows" / kDll)}};
  Findings out;
  if (!in.nested.empty() && !in.dll.empty() && Under(in.dll, in.nested[0]))
    out.push_back({Finding::Problem, Shown(in.nested[0].lexically_relative(plugins)) +
                                         " is a copy inside another Zentrik.bundle: remove " +
                                         Shown(plugins / kBundle) +
                                         " and copy the Zentrik.bundle folder from the zip into " + folder + " again"});
  for (const fs::path& dll : in.misplaced) {
    if (!out.empty() && dll == in.dll) continue;  // the copy inside a copy, said above
    const DllSpot spot = SpotOf(plugins, dll);
    if (spot.kind == DllSpot::Loose) {
      out.push_back(
          {Finding::Problem,
           "Zentrik.4DX lies loose in " + folder +
               ", without its bundle: 4D loads only bundles; remove it and copy the whole Zentrik.bundle folder from the zip instead"});
    } else if (spot.kind == DllSpot::InWindows) {
      const fs::path bundle = dll.parent_path().parent_path().parent_path();
      const std::string name = Name(bundle);
      std::string fix;
      if (spot.parts > 4)
        fix = "it is inside " + Shown(bundle.parent_path().lexically_relative(plugins)) +
              ", one level too deep: move it directly into " + folder;
      if (!SameName(name, kBundle)) {
        fix += fix.empty() ? "" : ", and ";
        if (SameName(name, "Zentrik"))
          fix += "it lacks the .bundle ending: rename it Zentrik.bundle";
        else if (EndsWith(name, ".bundle") && name.size() > 14 && SameName(name.substr(0, 14), kBundle))
          fix +=
              "it has an extra ending: rename it Zentrik.bundle (Explorer hides the .bundle ending unless \"File name extensions\" is on)";
        else
          fix += "rename it Zentrik.bundle";
      }
      out.push_back({Finding::Problem, "the bundle is at " + Shown(bundle.lexically_relative(plugins)) + ": " + fix});
    } else if (spot.kind == DllSpot::InContents) {
      out.push_back({Finding::Problem,
                     "Zentrik.4DX is at " + Shown(dll.lexically_relative(plugins)) +
                         ", one level up from where 4D looks: move it into a folder named Windows inside Contents (" +
                         Shown(dll.parent_path().lexically_relative(plugins) / "Windows" / kDll) + ")"});
    } else {
      out.push_back({Finding::Problem, "Zentrik.4DX is at " + Shown(dll.lexically_relative(plugins)) +
                                           "; 4D looks for it at " + InBundle({"Contents", "Windows", kDll}) +
                                           ": copy the whole Zentrik.bundle folder from the zip into " + folder +
                                           " instead"});
    }
  }
  if (!out.empty()) return out;
  if (!in.renamedDll.empty())
    return {
        {Finding::Problem, Shown(in.renamedDll.lexically_relative(plugins)) + " is there, but no Zentrik.4DX: rename " +
                               Name(in.renamedDll) +
                               " to Zentrik.4DX (Explorer hides the ending unless \"File name extensions\" is on)"}};
  return {{Finding::Problem, "Zentrik.bundle holds no " + Shown(fs::path("Contents") / "Windows" / kDll) +
                                 ": copy the whole Zentrik.bundle folder again from the zip"}};
}

}  // namespace zentrik_host::check
