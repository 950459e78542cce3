// What single calls and batches share: commands found by name, arguments
// read from what the user wrote, and the tool's exit codes.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "command_text.h"
#include "host.h"

namespace zentrik_host {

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

}  // namespace zentrik_host
