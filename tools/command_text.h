// How the tools name the parts of a command from the command table.
#pragma once
#include <sstream>
#include <string>
#include <vector>

#include "command_table.h"

namespace zentrik {

inline std::vector<std::string> ParameterNames(const CommandInfo& c) {
  std::istringstream in(c.parameterNames);
  std::vector<std::string> names;
  for (std::string n; in >> n;) names.push_back(n);
  return names;
}

// "Name(a : T; b : T) : R", with the type names `typeName` gives.
template <class TypeName>
std::string Syntax(const CommandInfo& c, TypeName typeName) {
  std::vector<std::string> names = ParameterNames(c);
  std::string s = std::string(c.name) + "(";
  for (int i = 0; i < c.ParameterCount(); ++i) s += (i ? "; " : "") + names[i] + " : " + typeName(c.parameters[i]);
  return s + ") : " + typeName(c.result);
}

}  // namespace zentrik
