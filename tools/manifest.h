// The bundle's manifest.json, the declarations 4D reads, from the command
// table: the plug-in's name and number, and one entry per command in selector
// order, since the host numbers commands by their position. The manifest
// printer writes it into the bundle; zentrik-host.exe --check compares an
// installed copy with it.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "command_table.h"

namespace zentrik {

// The plug-in's number: plug-ins loaded together must not share one. The DLL
// never reads it, so a developer may change it in the bundle's copy.
constexpr int kManifestId = 15064;

// The host's one-letter type for each kind: an 8-byte Real, a 16-bit Integer,
// a 32-bit Longint, a Text.
inline char TypeLetter(Kind kind) {
  switch (kind) {
    case Kind::Real: return 'R';
    case Kind::Int16: return 'I';
    case Kind::Int32: return 'L';
    case Kind::Text: return 'T';
    case Kind::None: break;
  }
  return '?';
}

// "Name(&R;&I):R", or "Name:R" without parameters.
inline std::string HostSyntax(const CommandInfo& c) {
  std::string s = c.name;
  for (int i = 0; i < c.ParameterCount(); ++i) s += std::string(i ? ";" : "(") + "&" + TypeLetter(c.parameters[i]);
  if (c.ParameterCount() > 0) s += ")";
  return s + ":" + TypeLetter(c.result);
}

// The host numbers the commands by their place in the array.
constexpr bool InSelectorOrder() {
  for (int k = 0; k < kCommandCount; ++k)
    if (kCommands[k].selector != k + 1) return false;
  return true;
}
static_assert(InSelectorOrder(), "the command table must list selectors 1, 2, 3... in order");

constexpr const char* kManifestTheme = "Zentrik 64-bit integers";

inline nlohmann::ordered_json Manifest() {
  nlohmann::ordered_json commands = nlohmann::ordered_json::array();
  for (const CommandInfo& c : kCommands) commands.push_back({{"theme", kManifestTheme}, {"syntax", HostSyntax(c)}});
  return {{"name", "Zentrik"}, {"id", kManifestId}, {"commands", commands}};
}

}  // namespace zentrik
