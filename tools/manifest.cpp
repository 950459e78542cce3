// Prints the host-side declarations of every command, from the command table,
// as the bundle's manifest.json.
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "command_table.h"

int main() {
  using nlohmann::ordered_json;
  ordered_json commands = ordered_json::array();
  for (const zentrik::CommandInfo& c : zentrik::kCommands) {
    std::istringstream names(c.parameterNames);
    ordered_json parameters = ordered_json::array();
    std::string syntax = std::string(c.name) + "(";
    for (int i = 0; i < c.ParameterCount(); ++i) {
      std::string name;
      names >> name;
      const char* type = zentrik::HostTypeName(c.parameters[i]);
      parameters.push_back({{"name", name}, {"type", type}});
      syntax += (i ? "; " : "") + name + " : " + type;
    }
    syntax += std::string(") : ") + zentrik::HostTypeName(c.result);
    commands.push_back({{"selector", c.selector},
                        {"name", c.name},
                        {"syntax", syntax},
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
