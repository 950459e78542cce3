// What single calls and batches share: commands found by name, arguments
// read from what the user wrote, results written out, and the tool's exit codes.
#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "command_text.h"
#include "host.h"

namespace zentrik_host {

using Reply = nlohmann::ordered_json;  // keys in the order written: "result" or "line" first
using zentrik::CommandInfo;
using zentrik::Kind;

enum Exit { kOk = 0, kCannotLoad = 1, kBadCall = 2 };

constexpr std::size_t kMaxTextCharacters = 4095;

// A bad call or bad usage (exit 2): what is wrong with it.
struct BadCall {
  std::string message;
};

// How an argument was written, for naming it in a message: a command-line
// word, a batch line's JSON string, or anything else in a batch line as written.
enum class Quote { Word, Json, AsWritten };

// The command named `name`, or a BadCall naming the near misses.
const CommandInfo& FindCommand(const std::string& name);
// A BadCall unless `given` is c's number of arguments.
void CheckCount(const CommandInfo& c, std::size_t given);

// Argument i of c written as `s` (a Text as it is; a number in any of the
// forms --help gives), or a BadCall that names it as `quote` says it was written.
standin::Arg ToArg(const CommandInfo& c, std::size_t i, const std::string& s, Quote quote);
std::vector<standin::Arg> ToArgs(const CommandInfo& c, const std::vector<std::string>& words);

// A result for a batch reply: an 8-byte one as a JSON number, or as a decimal
// string with int64Strings; a text as a JSON string; an Integer or Longint as a number.
Reply ResultJson(const standin::Value& v, bool int64Strings);
// The bit pattern of an integer result: 0x and 16 hex digits for a Real, 8
// for a Longint or Integer (the whole result slot); nullopt for a Text.
std::optional<std::string> ResultHex(const standin::Value& v);
// A single call's output line: text as it is, numbers in signed decimal, and with hex the bit pattern after.
std::string ResultText(const standin::Value& v, bool hex);

}  // namespace zentrik_host
