// Arbitrary bytes as FromText64's text (and its two halves), checked against
// the reference model.
#include <cstdio>
#include <cstdlib>

#include "command_table.h"
#include "fuzz_support.h"
#include "reference_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  // The first eight bytes become parameters 2 and 3; Take copies only the bytes that remain, so a
  // short input leaves the rest of each value zero.
  auto low = in.Take<std::int32_t>();
  auto high = in.Take<std::int32_t>();
  // All remaining bytes become the text, as character set 0, up to MaxText() characters.
  std::vector<standin::Arg> args = {standin::Text(in.RestAsText()), standin::Int32(low), standin::Int32(high)};
  const zentrik::CommandInfo& command = *zentrik::FindCommand("FromText64");
  standin::Value got = fuzz::SharedHost().Call(command, args);
  standin::Value want = model::Expected(command, args);
  // Aborting makes the fuzzer keep this input as a crash.
  if (got != want) {
    std::fprintf(stderr, "FromText64 gave %llu, the model %llu\n", static_cast<unsigned long long>(got.real),
                 static_cast<unsigned long long>(want.real));
    std::abort();
  }
  return 0;
}
