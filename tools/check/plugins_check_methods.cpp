// --check on a project database: Zentrik's commands reach it as the twenty
// 4D methods in Project\Sources\Methods, each compared with this build's own.
#include <regex>

#include "plugins_check_place.h"

namespace zentrik_host::check {

std::string ComparableCode(std::string_view code) {
  // 4D's tokens after a command's or a constant's name: C_REAL:C285, PC byte ordering:K22:3.
  static const std::regex kToken(":(C[0-9]+|K[0-9]+:[0-9]+)");
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (code[i] == '\r' || code[i] == '\n') {
      if (code[i] == '\r' && i + 1 < code.size() && code[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += code[i];
    }
  }
  for (std::string& line : lines) {
    const auto first = line.find_first_not_of(" \t");
    line = first == std::string::npos ? "" : line.substr(first, line.find_last_not_of(" \t") - first + 1);
    line = std::regex_replace(line, kToken, "");
  }
  if (!lines.empty() && lines[0].rfind("//%attributes", 0) == 0) lines.erase(lines.begin());
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

Findings CheckMethods(const Place& place) {
  if (!place.unreadable.empty()) return {};  // said unreadable: nothing is told of what could not be read
  Findings out;
  if (!place.methodsMissing.empty())
    out.push_back(Say("methods-missing", {{"count", std::to_string(place.methodsMissing.size())},
                                          {"names", Joined(place.methodsMissing)},
                                          {"folder", Shown(place.methods)}}));
  if (!place.methodsDiffer.empty())
    out.push_back(Say("methods-differ", {{"names", Joined(place.methodsDiffer)},
                                         {"differ", place.methodsDiffer.size() == 1 ? "differs" : "differ"},
                                         {"folder", Shown(place.methods)}}));
  if (out.empty()) out.push_back(Say("methods-ok"));
  return out;
}

}  // namespace zentrik_host::check
