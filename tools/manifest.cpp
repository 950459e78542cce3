// Prints the bundle's manifest.json, the declarations 4D reads, from the
// command table: the plug-in's name and number, and one entry per command in
// selector order, since the host numbers commands by their position.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "command_table.h"

namespace {

// The host's one-letter type for each kind: an 8-byte Real, a 16-bit Integer,
// a 32-bit Longint, a Text.
char TypeLetter(zentrik::Kind kind) {
  switch (kind) {
    case zentrik::Kind::Slot: return 'R';
    case zentrik::Kind::Int16: return 'I';
    case zentrik::Kind::Int32: return 'L';
    case zentrik::Kind::Text: return 'T';
    case zentrik::Kind::None: break;
  }
  return '?';
}

// "Name(&R;&I):R", or "Name:R" without parameters.
std::string HostSyntax(const zentrik::CommandInfo& c) {
  std::string s = c.name;
  for (int i = 0; i < c.ParameterCount(); ++i) s += std::string(i ? ";" : "(") + "&" + TypeLetter(c.parameters[i]);
  if (c.ParameterCount() > 0) s += ")";
  return s + ":" + TypeLetter(c.result);
}

// The host numbers the commands by their place in the array.
constexpr bool InSelectorOrder() {
  for (int k = 0; k < zentrik::kCommandCount; ++k)
    if (zentrik::kCommands[k].selector != k + 1) return false;
  return true;
}
static_assert(InSelectorOrder(), "the command table must list selectors 1, 2, 3... in order");

}  // namespace

int main() {
  using nlohmann::ordered_json;
  ordered_json commands = ordered_json::array();
  for (const zentrik::CommandInfo& c : zentrik::kCommands)
    commands.push_back({{"theme", "Zentrik 64-bit integers"}, {"syntax", HostSyntax(c)}});
  // The plug-in's number: plug-ins loaded together must not share one. The DLL
  // never reads it, so a developer may change it in the bundle's copy.
  ordered_json manifest = {{"name", "Zentrik"}, {"id", 15064}, {"commands", commands}};
  std::cout << manifest.dump(2) << '\n';
}
