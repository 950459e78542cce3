// Every command through FourDPack against the independent reference model,
// over edge values crossed with each other and over random values.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "differential_inputs.h"
#include "plugin_under_test.h"
#include "reference_model.h"

#ifndef ZENTRIK_DIFFERENTIAL_CALLS
#define ZENTRIK_DIFFERENTIAL_CALLS 100000
#endif

namespace {

using namespace standin;
using zentrik::CommandInfo;

// In slices of the calls, which ctest's shards of a suite run side by side.
constexpr long kSlices = 8;
class Differential : public testing::TestWithParam<long> {};

TEST_P(Differential, EveryCommandAgreesWithTheModel) {
  std::vector<std::unique_ptr<Host>> hosts;
  for (CallbackKind kind : testing_plugin::CallbackKinds()) {
    hosts.push_back(std::make_unique<Host>(testing_plugin::Entry(), kind));
    hosts.back()->Initialise();
  }
  long calls = 0, mismatches = 0;
  differential::ForEachCall(
      ZENTRIK_DIFFERENTIAL_CALLS,
      [&](const CommandInfo& command, const std::vector<Arg>& args) {
        Host& host = *hosts[calls++ % hosts.size()];
        Value got = host.Call(command, args), want = model::Expected(command, args);
        if (got != want && ++mismatches <= 10) ADD_FAILURE() << differential::Describe(command, args, got, want);
      },
      GetParam(), kSlices);
  EXPECT_EQ(mismatches, 0) << "out of " << calls << " calls";
  RecordProperty("calls", static_cast<int>(calls));
}

INSTANTIATE_TEST_SUITE_P(Slices, Differential, testing::Range(0L, kSlices));

}  // namespace
