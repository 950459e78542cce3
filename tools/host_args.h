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

// The exit statuses, described in docs/commands.md (and --help).
enum Exit { kOk = 0, kCannotLoad = 1, kBadCall = 2, kToolFailed = 3 };

constexpr std::size_t kMaxTextCharacters = 4095;

// A bad call or bad usage (exit 2): what is wrong with it.
struct BadCall {
  std::string message;
};

// How an argument was written, for naming it in a message: a command-line
// word, a batch line's JSON string, or anything else in a batch line as written.
enum class Quote { Word, Json, AsWritten };

// Edits between a and b, each an insertion, a deletion, a substitution or a
// swap of neighbours: how far a typo is from what was meant.
std::size_t TypoDistance(const std::string& a, const std::string& b);

// A BadCall unless s is UTF-8 text without a NUL, naming `what` and where s
// goes wrong: its byte as typed on the command line, its character in a JSON string.
void CheckEncoding(const std::string& s, const std::string& what, Quote quote);

// The command named `name` (written as `quote` says), or a BadCall naming the near misses.
const CommandInfo& CommandNamed(const std::string& name, Quote quote);
// A BadCall unless `given` is c's number of arguments.
void CheckCount(const CommandInfo& c, std::size_t given);

// Argument i of c written as `s` (a Text as it is; a number in any of the
// forms --help gives), or a BadCall that names it as `quote` says it was
// written; a word or a JSON string must pass CheckEncoding.
standin::Arg ToArg(const CommandInfo& c, std::size_t i, const std::string& s, Quote quote);
std::vector<standin::Arg> ToArgs(const CommandInfo& c, const std::vector<std::string>& words);

}  // namespace zentrik_host
