// --check: the plug-in at work. The DLL loaded as this build loads one
// (Windows' own loader in zentrik-host.exe), then one call of each command.
#include <stdexcept>
#include <string>

#include "output.h"
#include "plugin_load.h"
#include "plugins_check_place.h"

namespace zentrik_host::check {
namespace {

// One call of each command, with the value it must give.
struct Sample {
  // Looked up by exact name through zentrik::FindCommand. A name that matches no command throws
  // logic_error, which the CannotLoad handler below does not catch.
  std::string_view command;
  // Text arguments that ToArgs turns into the command's parameters; Max64 and Min64 take none. Hex
  // is used where the bit pattern is the point, as in 0x8000000000000000.
  std::vector<std::string> args;
  // Compared character for character with ResultText's output. Most samples sit at an edge:
  // 9223372036854775807 + 1 must give -9223372036854775808, and 4294967297 × 4294967295 is 2^64 −
  // 1, which reads as -1.
  std::string_view result;
};
const Sample kSamples[] = {
    {"Add64", {"9223372036854775807", "1"}, "-9223372036854775808"},
    {"Subtract64", {"-9223372036854775808", "1"}, "9223372036854775807"},
    {"Multiply64", {"4294967297", "4294967295"}, "-1"},
    {"Divide64", {"-7", "2"}, "-3"},
    {"Modulo64", {"-7", "2"}, "-1"},
    {"And64", {"12", "10"}, "8"},
    {"Or64", {"12", "10"}, "14"},
    {"Xor64", {"12", "10"}, "6"},
    {"Not64", {"0"}, "-1"},
    {"ShiftRight64", {"-8", "1"}, "-4"},
    {"ShiftLeft64", {"1", "63"}, "-9223372036854775808"},
    {"High32", {"0x123456789ABCDEF0"}, "305419896"},
    {"Low32", {"0x123456789ABCDEF0"}, "-1698898192"},
    {"Compare64", {"-1", "1"}, "-1"},
    {"FromText64", {"-42", "0", "0"}, "-42"},
    {"ToText64", {"0x8000000000000000"}, "-9223372036854775808"},
    {"Operate64", {"*", "6", "7"}, "42"},
    {"Max64", {}, "9223372036854775807"},
    {"Min64", {}, "-9223372036854775808"},
    {"ByteSwap64", {"0x0102030405060708"}, "578437695752307201"},
};
// Checks the count alone, so a command added without a sample stops the build.
static_assert(std::size(kSamples) == zentrik::kCommandCount, "one sample call per command");

}  // namespace

// print receives every finding of the check; onFault receives only the call-fault finding built
// from a crash report.
void CheckCalls(const Place& place, const std::function<void(const Finding&)>& print,
                const std::function<void(const Finding&)>& onFault) {
  const std::string path = Shown(place.install->dll);
  try {
    Plugin plugin = LoadPlugin(path);
    standin::Host host(plugin.entry);
    // Set before CheckedInitialise, so a fault in initialisation or in any call becomes a
    // call-fault finding. It is reset after the loop and on CannotLoad, so the callback, which
    // holds onFault by reference, does not outlive this call.
    SetCrashReport([&](const std::string& what) { onFault(Say("call-fault", {{"what", what}})); });
    CheckedInitialise(host);
    int wrong = 0;
    for (const Sample& sample : kSamples) {
      const zentrik::CommandInfo* command = zentrik::FindCommand(sample.command);
      if (!command) throw std::logic_error("no command is named " + std::string(sample.command));
      const zentrik::CommandInfo& c = *command;
      std::string call = std::string(c.name) + "(";
      // Builds the call as shown on a mismatch, e.g. Add64(9223372036854775807; 1).
      for (std::size_t k = 0; k < sample.args.size(); ++k) call += (k ? "; " : "") + sample.args[k];
      call += ")";
      const std::string got = ResultText(CheckedCall(host, c, ToArgs(c, sample.args)), {});
      if (got != sample.result) {
        ++wrong;
        // A wrong result does not stop the loop, so every command that answers wrongly gets its
        // own line.
        print(Say("call-wrong", {{"call", call}, {"got", got}, {"want", std::string(sample.result)}}));
      }
    }
    SetCrashReport(nullptr);
    if (wrong == 0) print(Say("calls-ok", {{"loader", kLoadedBy}, {"count", std::to_string(zentrik::kCommandCount)}}));
  } catch (const CannotLoad& e) {
    SetCrashReport(nullptr);
    print(Say("cannot-load", {{"why", e.message}}));
  }
}

}  // namespace zentrik_host::check
