// A plug-in that has seen no initialisation yet: computing commands work,
// text commands wait for the host's service function and touch nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "command_table.h"
#include "plugin_under_test.h"
#include "reference_model.h"

namespace {

using namespace standin;

// The host never calls Initialise here, so the plug-in holds no service function for the whole
// loop.
TEST(BeforeInitialisation, ComputingCommandsWorkAndTextCommandsDoNothing) {
  Host host(testing_plugin::Entry());
  for (const zentrik::CommandInfo& command : zentrik::kCommands) {
    std::vector<Arg> args = SampleArgs(command, {"+", 4, 4, static_cast<std::uint64_t>(-1000), ~std::uint64_t{0}});
    host.SetArgs(args);
    host.PrepareResult(command.result);
    // Snapshot the result slot and, for real or text results, its first 8 bytes of storage, so a
    // text command can be shown to have written nothing.
    ResultSlot before = host.ResultSlot();
    std::uint8_t storageBefore[8];
    if (command.result == Kind::Real || command.result == Kind::Text)
      std::memcpy(storageBefore, host.ResultStorage(), 8);
    host.Invoke(command.selector);
    // Text commands need the missing service function, so both snapshots must match byte for byte.
    if (command.UsesText()) {
      EXPECT_EQ(std::memcmp(&host.ResultSlot(), &before, sizeof before), 0) << command.name;
      EXPECT_EQ(std::memcmp(host.ResultStorage(), storageBefore, 8), 0) << command.name;
    } else {
      EXPECT_EQ(host.ReadResult(command.result), model::Expected(command, args)) << command.name;
    }
  }
  // No service request reached the host during any command.
  EXPECT_TRUE(host.Requests().empty());

  // Once initialised, the same plug-in serves a text command through the stored callback.
  host.Initialise();
  EXPECT_EQ(host.Call(*zentrik::FindCommand("ToText64"), {Real(-3)}).text, "-3");
}

}  // namespace
