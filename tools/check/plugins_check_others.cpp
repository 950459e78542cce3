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
  if (!m.found) return {Say("other-no-manifest", {{"bundle", name}})};
  if (!m.problem.empty()) return {Say("other-bad-manifest", {{"bundle", name}})};
  std::vector<std::string> shared;
  for (const std::string& command : CommandNames(m.json))
    if (std::any_of(std::begin(zentrik::kCommands), std::end(zentrik::kCommands),
                    [&](const zentrik::CommandInfo& c) { return SameName(c.name, command); }))
      shared.push_back(command);
  const bool sameId = ManifestId(m.json) == id;
  const bool namedZentrik = m.json.is_object() && m.json.value("name", nlohmann::json()).is_string() &&
                            SameName(m.json.value("name", std::string()), "Zentrik");
  *clash = sameId || !shared.empty() || namedZentrik;
  if (namedZentrik && shared.size() == zentrik::kCommandCount)
    return {Say("other-copy", {{"bundle", name}, {"path", Shown(other.bundle)}})};
  Findings out;
  if (namedZentrik) out.push_back(Say("other-named-zentrik", {{"bundle", name}, {"path", Shown(other.bundle)}}));
  if (sameId) out.push_back(Say("other-same-id", {{"bundle", name}, {"id", std::to_string(id)}}));
  if (!shared.empty())
    out.push_back(
        Say("other-shares-commands", {{"bundle", name}, {"commands", Joined(shared)}, {"path", Shown(other.bundle)}}));
  return out;
}

std::string Version(const Install& in) {
  if (!in.file) return "a DLL that could not be read";
  return (in.file->pe.version.empty() ? std::string("no version") : "version " + in.file->pe.version) + ", SHA-256 " +
         in.sha256.substr(0, 12) + "...";
}

}  // namespace

// Every other bundle 4D loads with Zentrik whose manifest uses Zentrik's id
// or one of its command names: in this folder, and in the other Plugins
// folder in view when that one holds Zentrik too (4D loads the two together).
Findings CheckOtherPlugins(const Place& place) {
  if (!place.install || !place.install->HoldsZentrik()) return {};
  const std::optional<long long> given = ManifestId(place.install->manifest.json);
  const long long id = given.value_or(zentrik::kManifestId);
  Findings out;
  std::vector<std::string> names;
  bool any = false;
  for (const OtherPlugin& other : place.loadedWith) {
    bool clash = false;
    for (const Finding& f : Compare(other, id, &clash)) out.push_back(f);
    any = any || clash || !other.manifest.found || !other.manifest.problem.empty();
    names.push_back(Name(other.bundle));
  }
  if (!any)
    out.push_back(place.loadedWith.empty() ? Say("others-none") : Say("others-fine", {{"bundles", Joined(names)}}));
  return out;
}

// Zentrik in both Plugins folders: which copy 4D loads, or that a built application will not open.
Findings CheckTwoCopies(const Place& place) {
  if (!place.twoCopies) return {};
  const TwoCopies& two = *place.twoCopies;
  const Application& app = two.application;
  const Install& db = two.databaseCopy;
  const std::initializer_list<std::pair<std::string_view, std::string>> both = {
      {"database", Shown(db.plugins)},
      {"databaseVersion", Version(db)},
      {"structure", Name(two.structure)},
      {"application", Shown(two.applicationCopy.plugins)},
      {"applicationVersion", Version(two.applicationCopy)},
      {"program", Name(app.program)},
      {"remove", Shown(db.plugins / (db.bundle.empty() ? db.dll : db.bundle).filename())},
      {"source", app.kind == Application::BuiltServer ? "4D Server" : "4D Volume Desktop"}};
  switch (app.kind) {
    case Application::BuiltServer:
    case Application::Built:
    case Application::VolumeDesktop: return {Say("two-copies-built", both)};
    default: return {Say("two-copies", both)};
  }
}

}  // namespace zentrik_host::check
