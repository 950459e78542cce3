// Operate64 with an arbitrary operator text and operands gives what the
// command its first character names gives, and 0 for any other character.
#include <cstdio>
#include <cstdlib>

#include "command_table.h"
#include "fuzz_support.h"
#include "plugin_abi.h"

namespace {

const char* NamedCommand(char op) {
  switch (op) {
    case '+': return "Add64";
    case '-': return "Subtract64";
    case '*': return "Multiply64";
    case '/': return "Divide64";
    case '%': return "Modulo64";
    case '&': return "And64";
    case '|': return "Or64";
    case '^': return "Xor64";
    case '~': return "Not64";
    case '<': return "ShiftLeft64";
    case '>': return "ShiftRight64";
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  auto a = in.Take<std::uint64_t>();
  auto b = in.Take<std::uint64_t>();
  std::string text = in.RestAsText();
  standin::Host& host = fuzz::SharedHost();
  std::uint64_t got =
      host.Call(*zentrik::FindCommand("Operate64"), {standin::Text(text), standin::RealBits(a), standin::RealBits(b)})
          .real;
  // The plug-in sees the text in character set 0, cut to 255 characters; its first byte counts.
  std::string pluginSide = standin::Utf16ToCp1252(standin::Utf8ToUtf16(text));
  const char* name = pluginSide.empty() ? nullptr : NamedCommand(pluginSide[0]);
  std::uint64_t want = 0;
  if (name != nullptr) {
    const zentrik::CommandInfo& named = *zentrik::FindCommand(name);
    std::vector<standin::Arg> args = {standin::RealBits(a)};
    if (named.parameters[1] == zentrik::Kind::Real) args.push_back(standin::RealBits(b));
    if (named.parameters[1] == zentrik::Kind::Int16)
      args.push_back(standin::Int16(static_cast<std::int16_t>(b & 0xFF)));
    want = host.Call(named, args).real;
  }
  if (got != want) {
    std::fprintf(stderr, "Operate64 '%s' gave %llu, %s gave %llu\n", text.c_str(), static_cast<unsigned long long>(got),
                 name ? name : "(none)", static_cast<unsigned long long>(want));
    std::abort();
  }
  return 0;
}
