// Prints the host-side declarations of every command, from the command table,
// as the bundle's manifest.json.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "command_text.h"

int main() {
  using nlohmann::ordered_json;
  ordered_json commands = ordered_json::array();
  for (const zentrik::CommandInfo& c : zentrik::kCommands) {
    std::vector<std::string> names = zentrik::ParameterNames(c);
    ordered_json parameters = ordered_json::array();
    for (int i = 0; i < c.ParameterCount(); ++i)
      parameters.push_back({{"name", names[i]}, {"type", zentrik::HostTypeName(c.parameters[i])}});
    commands.push_back({{"selector", c.selector},
                        {"name", c.name},
                        {"syntax", zentrik::Syntax(c, zentrik::HostTypeName)},
                        {"parameters", parameters},
                        {"result", zentrik::HostTypeName(c.result)}});
  }
  ordered_json manifest = {{"name", "Zentrik"},
                           {"version", "1.0.0.1"},
                           {"library", "Windows/Zentrik.4DX"},
                           {"entry", "FourDPack"},
                           {"commands", commands}};
  std::cout << manifest.dump(2) << '\n';
}
