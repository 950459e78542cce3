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

// The command-line host's names for the kinds.
inline const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Slot: return "slot";
    case Kind::Int16: return "int16";
    case Kind::Int32: return "int32";
    case Kind::Text: return "text";
    case Kind::None: break;
  }
  return "none";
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
