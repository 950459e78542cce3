// Edge cases of every command, called through FourDPack by the stand-in host.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "command_cases.h"
#include "command_table.h"
#include "plugin_under_test.h"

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
  for (const Case& c : kCases) {
    const zentrik::CommandInfo* command = FindCommand(c.command);
    ASSERT_NE(command, nullptr) << c.command;
    ASSERT_EQ(command->result, c.expected.kind) << c.command;
    EXPECT_EQ(host.Call(*command, c.args), c.expected) << c.command << " case " << (&c - kCases.data());
    EXPECT_EQ(host.LastCallCheck().Problem(), "") << c.command << " case " << (&c - kCases.data());
  }
}

// Text passes through the host's character sets on its way in and out.
TEST_P(CommandCases, ResultsChainThroughTheHost) {
  Host host(testing_plugin::Entry(), GetParam());
  host.Initialise();
  const auto& toText = *FindCommand("ToText64");
  const auto& fromText = *FindCommand("FromText64");
  EXPECT_EQ(host.Call(toText, {SlotBits(host.Call(*FindCommand("Max64"), {}).slot)}).text, "9223372036854775807");
  EXPECT_EQ(host.Call(toText, {SlotBits(host.Call(*FindCommand("Min64"), {}).slot)}).text, "-9223372036854775808");
  for (std::int64_t v : std::initializer_list<std::int64_t>{kMin, kMin + 1, -1000000007, -1, 0, 7, 100000000, kMax}) {
    std::string text = host.Call(toText, {Slot(v)}).text;
    EXPECT_EQ(host.Call(fromText, {Text(text), Int32(1), Int32(1)}).slot, static_cast<std::uint64_t>(v)) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Callbacks, CommandCases, testing::ValuesIn(testing_plugin::CallbackKinds()),
                         [](const auto& info) { return std::string(testing_plugin::KindName(info.param)); });

}  // namespace
