// --check: Zentrik among the other plug-ins 4D loads with it, and a second
// copy of Zentrik in the other Plugins folder in view.
#include <algorithm>

#include "manifest.h"
#include "plugins_check_place.h"

namespace zentrik_host::check {
namespace {

// One other plug-in against Zentrik's id and command names.
Findings Compare(const OtherPlugin& other, long long id, bool* clash) {
  const std::string name = Name(other.bundle);
  const Manifest& m = other.manifest;
  if (!m.found)
    return {{Finding::Note, name + " has no manifest.json (in Contents or Contents" + Shown(fs::path("/")) +
                                "Resources), so its number and command names were not compared with Zentrik's"}};
  if (!m.problem.empty())
    return {{Finding::Note, name + "'s manifest.json " + m.problem + ": that plug-in was not compared with Zentrik"}};
  std::string shared;
  int sharedCount = 0;
  for (const std::string& command : CommandNames(m.json))
    if (std::any_of(std::begin(zentrik::kCommands), std::end(zentrik::kCommands),
                    [&](const zentrik::CommandInfo& c) { return SameName(c.name, command); }))
      shared += (sharedCount++ ? ", " : "") + command;
  const bool sameId = ManifestId(m.json) == id;
  const bool namedZentrik = m.json.is_object() && m.json.value("name", nlohmann::json()).is_string() &&
                            SameName(m.json.value("name", std::string()), "Zentrik");
  *clash = sameId || sharedCount > 0 || namedZentrik;
  if (namedZentrik && sharedCount == zentrik::kCommandCount)
    return {{Finding::Problem,
             name + " is another copy of Zentrik (the same name and commands): remove it, so that one copy remains"}};
  Findings out;
  if (namedZentrik)
    out.push_back(
        {Finding::Problem,
         name +
             " is a plug-in named Zentrik too, and 4D tells plug-ins with ids from 15000 apart by their name (a 4D Japan note): keep one plug-in named Zentrik in this folder, the whole Zentrik.bundle of one release"});
  if (sameId)
    out.push_back(
        {Finding::Note,
         name + " declares the id " + std::to_string(id) +
             " too, which 4D's documentation does not describe as a conflict: plug-ins with ids from 15000 are identified by their name (a 4D Japan note), and duplicates among third-party plug-ins are not detected (KB 4413)"});
  if (sharedCount == 1)
    out.push_back(
        {Finding::Problem,
         name + " also declares a command named as Zentrik's: " + shared +
             "; what 4D does with two plug-ins declaring one command name is not documented, so do not install Zentrik beside it: take Zentrik.bundle out of this Plugins folder"});
  if (sharedCount > 1)
    out.push_back(
        {Finding::Problem,
         name + " also declares commands named as Zentrik's: " + shared +
             "; what 4D does with two plug-ins declaring one command name is not documented, so do not install Zentrik beside it: take Zentrik.bundle out of this Plugins folder"});
  return out;
}

std::string Version(const Install& in) {
  if (!in.file) return "a DLL that could not be read";
  return (in.file->pe.version.empty() ? std::string("no version") : "version " + in.file->pe.version) + ", SHA-256 " +
         in.sha256.substr(0, 12) + "...";
}

}  // namespace

// Every other bundle 4D loads with Zentrik whose manifest uses Zentrik's id
// or one of its command names: in this folder, and in the application's
// Plugins folder when both are in view (4D loads the two together).
Findings CheckOtherPlugins(const Place& place) {
  if (!place.install || !place.install->HoldsZentrik()) return {};
  const std::optional<long long> given = ManifestId(place.install->manifest.json);
  const long long id = given.value_or(zentrik::kManifestId);
  std::vector<const OtherPlugin*> others;
  for (const OtherPlugin& o : place.install->others) others.push_back(&o);
  if (place.otherCopy)
    for (const OtherPlugin& o : place.otherCopy->others) others.push_back(&o);
  Findings out;
  std::string names;
  bool any = false;
  for (const OtherPlugin* other : others) {
    bool clash = false;
    for (const Finding& f : Compare(*other, id, &clash)) out.push_back(f);
    any = any || clash || !other->manifest.found || !other->manifest.problem.empty();
    names += (names.empty() ? "" : ", ") + Name(other->bundle);
  }
  if (!any)
    out.push_back({Finding::Ok, others.empty() ? "no other plug-in beside Zentrik"
                                               : "no other plug-in here (" + names +
                                                     ") is named Zentrik or declares a command name of Zentrik's"});
  return out;
}

// Zentrik in both Plugins folders: which copy 4D loads, or that a built application will not open.
Findings CheckTwoCopies(const Place& place) {
  if (!place.otherCopy || !place.install) return {};
  const Application& app = *place.application;
  const bool appChecked = !place.appIsAround;  // the application's own Plugins folder was given
  const Install& appCopy = appChecked ? *place.install : *place.otherCopy;
  const Install& dbCopy = appChecked ? *place.otherCopy : *place.install;
  const std::string structure = Name(appChecked ? place.otherDatabase->structure : place.database->structure);
  const std::string both = "Zentrik is in two Plugins folders: " + Shown(dbCopy.plugins) + " (" + Version(dbCopy) +
                           "), beside the structure file " + structure + ", and " + Shown(appCopy.plugins) + " (" +
                           Version(appCopy) + "), beside " + Name(app.program);
  const std::string remove = Shown(dbCopy.plugins / (dbCopy.bundle.empty() ? dbCopy.dll : dbCopy.bundle).filename());
  if (app.kind == Application::BuiltServer)
    return {
        {Finding::Problem,
         both +
             "; a build keeps the copy in the 4D Server folder without an error (KB 77896), and 4D's documentation also says that an application with several instances of one plug-in does not open: keep one copy, remove " +
             remove}};
  if (app.kind == Application::Built || app.kind == Application::VolumeDesktop)
    return {
        {Finding::Problem,
         both +
             "; a build keeps the copy in the 4D Volume Desktop folder without an error (KB 77896), and 4D's documentation also says that an application merged with it does not open with several instances of one plug-in: keep one copy, remove " +
             remove}};
  return {
      {Finding::Note,
       both + "; for this database 4D loads only the copy beside the structure file, in " + Shown(dbCopy.plugins) +
           ", and the other serves the databases that have none of their own; keep one copy all the same, so that it is plain which release runs"}};
}

}  // namespace zentrik_host::check
