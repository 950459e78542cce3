// Edge cases of every command, called through FourDPack by the stand-in host.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "command_case.h"
#include "command_table.h"
#include "operator_sweep.h"
#include "plugin_under_test.h"
#include "reference_model.h"
#include "text_codec.h"

namespace {

using namespace standin;
using namespace command_cases;
using zentrik::FindCommand;

class CommandCases : public testing::TestWithParam<CallbackKind> {};

// The host writes text parameters whole, as a host that is not told the
// buffer's size must, and checks the calling convention on every call.
TEST_P(CommandCases, EveryCaseGivesItsResult) {
  Host host(testing_plugin::Entry(), GetParam());
  host.SetTextDelivery(TextDelivery::Whole);
  host.Initialise();
  for (const Case& c : Table()) {
    const zentrik::CommandInfo* command = FindCommand(c.command);
    ASSERT_NE(command, nullptr) << c.command;
    ASSERT_EQ(command->result, c.expected.kind) << c.command;
    EXPECT_EQ(host.Call(*command, c.args), c.expected) << c;
    EXPECT_EQ(host.LastCallCheck().Problem(), "") << c;
  }
}

// Text passes through the host's character sets on its way in and out.
TEST_P(CommandCases, ResultsChainThroughTheHost) {
  Host host(testing_plugin::Entry(), GetParam());
  host.Initialise();
  const auto& toText = *FindCommand("ToText64");
  const auto& fromText = *FindCommand("FromText64");
  EXPECT_EQ(host.Call(toText, {RealBits(host.Call(*FindCommand("Max64"), {}).real)}).text, "9223372036854775807");
  EXPECT_EQ(host.Call(toText, {RealBits(host.Call(*FindCommand("Min64"), {}).real)}).text, "-9223372036854775808");
  for (std::int64_t v : std::initializer_list<std::int64_t>{kMin, kMin + 1, -1000000007, -1, 0, 7, 100000000, kMax}) {
    std::string text = host.Call(toText, {Real(v)}).text;
    EXPECT_EQ(host.Call(fromText, {Text(text), Int32(1), Int32(1)}).real, static_cast<std::uint64_t>(v)) << text;
  }
}

std::string ByteName(unsigned byte) {
  char name[8];
  std::snprintf(name, sizeof name, "0x%02X", byte);
  return name;
}

std::string Bits(std::uint64_t v) {
  char bits[24];
  std::snprintf(bits, sizeof bits, "0x%016llX", static_cast<unsigned long long>(v));
  return bits;
}

// All 256 first bytes of the operator text, written whole into the plug-in's buffer.
TEST_P(CommandCases, EveryFirstByteOfTheOperatorText) {
  Host host(testing_plugin::Entry(), GetParam());
  host.SetTextDelivery(TextDelivery::Whole);
  host.Initialise();
  const zentrik::CommandInfo& operate = *FindCommand("Operate64");
  for (const operator_sweep::SweepCase& s : operator_sweep::Cases()) {
    Value got = host.Call(operate, s.call.args);
    EXPECT_EQ(got.kind, Kind::Real);
    EXPECT_EQ(Bits(got.real), Bits(s.call.expected.real))
        << "first byte " << ByteName(s.byte) << ", text of " << model::PluginSideText(s.call.args[0].text).size()
        << " bytes";
  }
}

// The sweep itself: the host's conversion to character set 0 hands the
// plug-in each byte first, the operands give twelve different results, and
// the independent model agrees with the results written in the sweep.
TEST(OperatorSweep, ReachesEveryByteAndTellsEveryOperationApart) {
  std::set<std::uint64_t> results;
  for (const operator_sweep::SweepCase& s : operator_sweep::Cases()) {
    const std::string& text = s.call.args[0].text;
    std::string delivered = Utf16ToCp1252(Utf8ToUtf16(text));
    if (text.empty()) {
      EXPECT_EQ(s.byte, 0u);
    } else {
      ASSERT_FALSE(delivered.empty()) << ByteName(s.byte);
      EXPECT_EQ(static_cast<unsigned char>(delivered[0]), s.byte);
    }
    EXPECT_EQ(model::Expected(*FindCommand("Operate64"), s.call.args), s.call.expected) << ByteName(s.byte);
    results.insert(s.call.expected.real);
  }
  EXPECT_EQ(results.size(), 12u);  // eleven operators and "no operator"
}

INSTANTIATE_TEST_SUITE_P(Callbacks, CommandCases, testing::ValuesIn(testing_plugin::CallbackKinds()),
                         [](const auto& info) { return std::string(testing_plugin::KindName(info.param)); });

}  // namespace
