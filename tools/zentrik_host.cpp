// zentrik-host: the stand-in host with a front door. Calls one command, or a
// batch of JSON Lines, through a plug-in file's FourDPack.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "host_args.h"
#include "host_batch.h"
#include "letter_case.h"
#include "output.h"
#include "plugin_file.h"
#include "plugin_load.h"
#include "plugins_check.h"

namespace zentrik_host {
namespace {

constexpr const char* kRealSentence = "A Real here carries a 64-bit integer's bits, not a floating-point number.";

constexpr const char* kHelp = R"(Usage:
  zentrik-host [OPTION...] COMMAND [ARGUMENT...]   call one command and print its result
  zentrik-host [OPTION...] --batch                 one call per line of standard input
  zentrik-host --check FOLDER [--sums FILE]        check an installation (below)
  zentrik-host --list | --version | --help

Calls the Zentrik plug-in's commands through its FourDPack, as a 4D host would,
and fails when the plug-in file is no 32-bit DLL exporting FourDPack or when a
call breaks the calling convention (arguments removed, registers, direction flag).

Options may come before or after the command's arguments; a lone -- ends them
(put it before a text that begins with -, such as -abc; numbers such as -5 need none).
An option given with a mode it does not apply to (in brackets) is a usage error;
-h and --help print this text whatever else is given.
  --plugin PATH    %s; a file
                   that is no plug-in is refused in every mode (a call, --batch,
                   --list, --version)
  --hex            show integer results' bit patterns too: 0x and 16 hex digits
                   for a Real, 8 for a Longint, 4 for an Integer (a call, --batch)
  --batch          read JSON Lines from standard input, such as ["Add64", 1, 2];
                   write one reply per line, {"result": ...} or
                   {"line": N, "error": ...}, then a summary on standard error;
                   blank lines are skipped
  --int64-strings  write 8-byte results as decimal strings, as JSON mappings of
                   64-bit integers do: readers that keep numbers as doubles
                   (jq, JavaScript) round them past 2^53 (--batch)
  --list           print every command with the types 4D declares
  --version        print this tool's version, the plug-in file's version and
                   its SHA-256 (builds of one version differ only in their bytes)
  -h, --help       print this text

Arguments, on the command line or in a batch line:
  Real     a decimal integer from -9223372036854775808 to 18446744073709551615
           (2^63 and above give that bit pattern), or 0x and 1 to 16 hex digits
  Integer  a decimal integer from -32768 to 32767, or 0x and 1 to 4 hex digits
           (a bit pattern: 0xFFFF is -1)
  Longint  a decimal integer from -2147483648 to 2147483647, or 0x and 1 to 8
           hex digits (a bit pattern: 0xFFFFFFFF is -1)
  Text     up to 4095 characters; in a batch line, a JSON string
Arguments and batch lines are UTF-8 text without NUL characters.
%s

Exit status: 0 success; 1 the plug-in cannot be loaded, broke the calling
convention or stopped the process; 2 a bad call or bad usage (in a batch, any
line that failed), or standard output could not be written; 3 the tool itself
failed (such as running out of memory), not the plug-in.
)";

struct Options {
  std::string plugin = DefaultPlugin();
  bool pluginGiven = false, sumsGiven = false;
  bool batch = false, list = false, version = false, help = false, hex = false, int64Strings = false;
  int checks = 0;  // how many times --check was given
  CheckOptions checkOptions;
  std::vector<std::string> call;  // the command's name, then its arguments
};

// An unknown option, with the options of `app` a typo or a dash away from it.
// `call` says whether the words could be a command's arguments, for which a
// lone -- is the way to pass one that begins with -.
BadCall UnknownOption(const CLI::App& app, const std::string& word, bool call) {
  const std::size_t dashes = std::min(word.find_first_not_of('-'), word.size()), equals = word.find('=');
  const std::string name = word.substr(dashes, equals == std::string::npos ? equals : equals - dashes);
  const std::string value = equals == std::string::npos ? "" : word.substr(equals);
  // The nearest long options, a typo or two away (one for a name of up to 3 letters).
  std::size_t nearest = name.size() <= 3 ? 1 : 2;
  std::vector<std::string> near;
  for (const CLI::Option* option : app.get_options())
    for (const std::string& lname : option->get_lnames()) {
      const std::size_t typos = TypoDistance(name, lname);
      if (typos > nearest || (typos == 0 && dashes == 2)) continue;
      if (typos < nearest) near.clear();
      nearest = typos;
      near.push_back("--" + lname + value);
    }
  std::string hint;
  for (const std::string& n : near) hint += (hint.empty() ? "; did you mean " : " or ") + n;
  return BadCall{"unknown option " + word + hint + (hint.empty() ? "" : "?") + " (--help lists the options" +
                 (call ? "; put -- before an argument that begins with -)" : ")")};
}

// The words before a lone --: where options may be.
std::vector<std::string> OptionWords(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  words.erase(std::find(words.begin(), words.end(), "--"), words.end());
  return words;
}

// The option a word names (--name or --name=value), as declared to CLI11, or null.
const CLI::Option* OptionOf(const CLI::App& app, const std::string& word) {
  return word.rfind("--", 0) == 0 ? app.get_option_no_throw(word.substr(0, word.find('='))) : nullptr;
}

// The group of the options that choose a mode.
constexpr const char* kModes = "Modes";

// Mistakes CLI11 would take for something else, or name in its own words: a
// long option with one dash (read as -h and more), a value given to a flag,
// and an option with no value (--plugin= would take the next word). Which
// options take a value, and what it is, their declarations say.
void CheckWords(const CLI::App& app, const std::vector<std::string>& words, bool call) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const std::string name = word.substr(0, word.find('='));
    const CLI::Option* option = OptionOf(app, word);
    if (option && option->get_expected_min() > 0) {
      const std::string value = option->get_type_name();  // PATH, FOLDER or FILE
      if (word == name + "=")
        throw BadCall{name + "= gives no " + Lower(value) + "; write " + name + "=" + value + " or " + name + " " +
                      value};
      if (word == name && (i + 1 == words.size() || (words[i + 1].size() > 1 && words[i + 1][0] == '-')))
        throw BadCall{name + " needs a " + Lower(value)};
    } else if (option && name != word) {
      throw BadCall{name + " takes no value, not " + word};
    }
    if (word.size() > 2 && word[0] == '-' && std::isalpha(static_cast<unsigned char>(word[1])))
      throw UnknownOption(app, word, call);
  }
}

// The one rule for options: each applies to the modes --help gives for it,
// and given with another mode is a usage error; --help wins over everything.
void CheckModes(const Options& o) {
  const bool check = o.checks > 0;
  const int modes = o.batch + o.list + o.version + check;
  if (modes > 1) throw BadCall{"use one of --batch, --check, --list and --version"};
  const std::string mode = o.batch     ? "--batch"
                           : o.list    ? "--list"
                           : o.version ? "--version"
                           : check     ? "--check"
                                       : "a single call";
  std::string given;  // the words that no mode takes, as given
  for (const std::string& w : o.call) given += " " + w;
  if (o.checks > 1) throw BadCall{"--check takes one folder; give it once"};
  if (check && !o.call.empty()) throw BadCall{"--check takes one folder, and nothing more:" + given};
  if (o.sumsGiven && !check) throw BadCall{"--sums applies to --check only, not to " + mode};
  if (check && o.pluginGiven)
    throw BadCall{"--plugin does not apply to --check, which checks the Zentrik.4DX it finds in the folder"};
  if (modes == 1 && !o.call.empty()) {
    throw BadCall{(o.batch ? "--batch reads its calls from standard input and" : mode) + " takes no arguments, not" +
                  given};
  }
  if (modes == 0 && o.call.empty())
    throw BadCall{"name a command, or use --batch, --check, --list or --version (--help for more)"};
  if (o.hex && (o.list || o.version || check))
    throw BadCall{"--hex applies to a single call and --batch only, not to " + mode};
  if (o.int64Strings && !o.batch) throw BadCall{"--int64-strings applies to --batch only, not to " + mode};
  if (o.plugin.empty()) throw BadCall{"--plugin needs a path"};
}

Options ParseCommandLine(int argc, char** argv) {
  Options o;
  CLI::App app;
  app.set_help_flag();  // the help text is ours
  app.allow_extras();   // unknown options are named below, in the tool's words
  const CLI::Option* help = app.add_flag("-h,--help", o.help);
  app.add_flag("--batch", o.batch)->group(kModes);
  app.add_flag("--list", o.list)->group(kModes);
  app.add_flag("--version", o.version)->group(kModes);
  app.add_flag("--hex", o.hex);
  app.add_flag("--int64-strings", o.int64Strings);
  CLI::Option* plugin = app.add_option("--plugin", o.plugin)->type_name("PATH");
  CLI::Option* check = app.add_option("--check", o.checkOptions.folder)->type_name("FOLDER")->group(kModes);
  CLI::Option* sums = app.add_option("--sums", o.checkOptions.sums)->type_name("FILE");
  for (CLI::Option* given : {plugin, check, sums}) given->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  const std::vector<std::string> words = OptionWords(argc, argv);
  // --help wins whatever else is given, however wrong.
  if (std::any_of(words.begin(), words.end(), [&](const std::string& w) { return help->check_name(w); })) {
    o.help = true;
    return o;
  }
  const bool call = std::none_of(words.begin(), words.end(), [&](const std::string& w) {
    const CLI::Option* option = OptionOf(app, w);
    return option && option->get_group() == kModes;
  });
  CheckWords(app, words, call);
  app.add_option("call", o.call);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError&) {
    // The cases CLI11 refuses are named above in the tool's own words; this is the rest.
    throw BadCall{"the options cannot be read as written (--help lists them)"};
  }
  for (const std::string& word : app.remaining())
    if (word != "--") throw UnknownOption(app, word, call);
  o.pluginGiven = plugin->count() > 0;
  o.sumsGiven = sums->count() > 0;
  o.checks = static_cast<int>(check->count());
  CheckModes(o);
  return o;
}

void PrintList() {
  for (const CommandInfo& c : zentrik::kCommands) {
    char selector[8];
    std::snprintf(selector, sizeof selector, "%3d  ", static_cast<int>(c.selector));
    WriteOut(selector + zentrik::Syntax(c, zentrik::HostTypeName) + "\n");
  }
  WriteOut(std::string("\n") + kRealSentence + " Integer is 16-bit, Longint 32-bit.\n");
}

int Run(const Options& o) {
  if (o.help) {
    std::vector<char> text(std::strlen(kHelp) + std::strlen(kPluginHelp) + std::strlen(kRealSentence) + 1);
    std::snprintf(text.data(), text.size(), kHelp, kPluginHelp, kRealSentence);
    WriteOut(text.data());
    WriteOut(kCheckHelp);
    return kOk;
  }
  if (o.checks > 0) return RunCheck(o.checkOptions);
  if (o.version) return PrintVersion(o.plugin), kOk;
  if (o.list) {
    if (o.pluginGiven) LoadPlugin(o.plugin);  // the table is the tool's own, but a plug-in given is checked
    return PrintList(), kOk;
  }

  // Check a single call before loading anything, so a mistake is reported as such.
  const CommandInfo* command = nullptr;
  std::vector<standin::Arg> args;
  if (!o.batch) {
    command = &CommandNamed(o.call[0], Quote::Word);
    args = ToArgs(*command, {o.call.begin() + 1, o.call.end()});
  }
  Plugin plugin = LoadPlugin(o.plugin);
  standin::Host host(plugin.entry);
  CheckedInitialise(host);
  if (o.batch) return RunBatch(host, {o.hex, o.int64Strings});
  WriteOut(ResultText(CheckedCall(host, *command, args), {o.hex}) + "\n");
  return kOk;
}

int Fail(int status, const std::string& message) {
  FlushOut();
  std::fprintf(stderr, "zentrik-host: %s\n", message.c_str());
  return status;
}

}  // namespace
}  // namespace zentrik_host

int zentrik_host::Main(int argc, char** argv) {
#if defined(SIGPIPE)
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows as EPIPE, handled below
#endif
  WatchForPluginFaults();
  int status;
  try {
    status = Run(ParseCommandLine(argc, argv));
  } catch (const BadCall& e) {
    return Fail(kBadCall, e.message);
  } catch (const CannotLoad& e) {
    return Fail(kCannotLoad, e.message);
  } catch (const std::bad_alloc&) {
    return Fail(kToolFailed, "out of memory; this is the tool's own failure, not the plug-in's");
  } catch (const std::exception& e) {
    return Fail(kToolFailed,
                std::string("internal error: ") + e.what() + "; this is the tool's own failure, not the plug-in's");
  }
  // A reader that went away wanted no more; any other failure to write is an error.
  if (FlushOut() || OutputError() == EPIPE) return status;
  std::fprintf(stderr, "zentrik-host: cannot write the output: %s\n", std::strerror(OutputError()));
  return status == kOk ? kBadCall : status;
}
