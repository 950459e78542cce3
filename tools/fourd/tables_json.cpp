// zentrik-tables: the command table and the case table as JSON, for the
// scripts that read them (the self-test method's generator, the manifest's
// format test). The compiler reads the tables here as it does for the suites,
// so whatever C++ a row holds reaches every script as the suites see it.
//
//   zentrik-tables [FILE]     writes to FILE (by default to standard output)
//
// {"commands": [{"selector", "name", "parameters": [kind...], "result": kind}],
//  "cases": [{"command", "args": [value...], "expected": value}]}
// where a kind is "Real", "Int16", "Int32" or "Text", and a value is
// {"kind": "Real", "bits": unsigned 64-bit pattern}, {"kind": "Int16" or
// "Int32", "value": signed integer} or {"kind": "Text", "text": UTF-8}.
// A case whose command, arguments or result do not fit the command table is
// an error: nothing is written for a table that cannot be called.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "command_case.h"
#include "command_table.h"

namespace {

using nlohmann::json;
using zentrik::Kind;

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Real: return "Real";
    case Kind::Int16: return "Int16";
    case Kind::Int32: return "Int32";
    case Kind::Text: return "Text";
    case Kind::None: break;
  }
  throw std::runtime_error("a value without a kind");
}

json Typed(Kind kind, std::uint64_t bits, std::int64_t integer, const std::string& text) {
  json value = {{"kind", KindName(kind)}};
  if (kind == Kind::Real) value["bits"] = bits;
  if (kind == Kind::Int16 || kind == Kind::Int32) value["value"] = integer;
  if (kind == Kind::Text) value["text"] = text;
  return value;
}

json ArgJson(const standin::Arg& a) {
  std::int64_t integer =
      a.kind == Kind::Int16 ? static_cast<std::int16_t>(a.value) : static_cast<std::int32_t>(a.value);
  return Typed(a.kind, a.value, integer, a.text);
}

json ValueJson(const standin::Value& v) { return Typed(v.kind, v.real, v.integer, v.text); }

json Commands() {
  json commands = json::array();
  for (const zentrik::CommandInfo& c : zentrik::kCommands) {
    json parameters = json::array();
    for (int i = 0; i < c.ParameterCount(); ++i) parameters.push_back(KindName(c.parameters[i]));
    commands.push_back(
        {{"selector", c.selector}, {"name", c.name}, {"parameters", parameters}, {"result", KindName(c.result)}});
  }
  return commands;
}

json Cases() {
  json cases = json::array();
  for (const command_cases::Case& c : command_cases::Table()) {
    const zentrik::CommandInfo* command = zentrik::FindCommand(c.command);
    std::string shown = standin::ShowCall(c.command, c.args);
    if (command == nullptr) throw std::runtime_error("the case " + shown + " names no command of the table");
    bool fits = static_cast<int>(c.args.size()) == command->ParameterCount() && c.expected.kind == command->result;
    for (std::size_t i = 0; fits && i < c.args.size(); ++i) fits = c.args[i].kind == command->parameters[i];
    if (!fits) throw std::runtime_error("the case " + shown + " does not fit the command's parameters and result");
    json args = json::array();
    for (const standin::Arg& a : c.args) args.push_back(ArgJson(a));
    cases.push_back({{"command", c.command}, {"args", args}, {"expected", ValueJson(c.expected)}});
  }
  return cases;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: zentrik-tables [FILE]\n");
    return 2;
  }
  try {
    std::string text = json{{"commands", Commands()}, {"cases", Cases()}}.dump(1) + "\n";
    if (argc == 1) {
      std::cout << text << std::flush;
      return std::cout ? 0 : 1;
    }
    std::ofstream file(argv[1], std::ios::binary);
    file << text;
    file.close();
    if (!file) throw std::runtime_error(std::string("cannot write ") + argv[1]);
  } catch (const std::exception& e) {  // nlohmann's own errors too: a text that is not UTF-8, say
    std::fprintf(stderr, "zentrik-tables: %s\n", e.what());
    if (argc == 2) std::remove(argv[1]);
    return 1;
  }
  return 0;
}
