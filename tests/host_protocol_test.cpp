// How the plug-in meets its host: selectors, initialisation, service
// requests, shared storage and the calling convention.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "command_table.h"
#include "plugin_under_test.h"
#include "reference_model.h"
#include "stack_probe.h"

namespace {

using namespace standin;
using zentrik::FindCommand;

class HostProtocol : public testing::TestWithParam<CallbackKind> {
 protected:
  HostProtocol() : host(testing_plugin::Entry(), GetParam()) { host.Initialise(); }
  Host host;
};

std::vector<std::uint8_t> Bytes(const void* p, std::size_t n) {
  auto* b = static_cast<const std::uint8_t*>(p);
  return {b, b + n};
}

TEST_P(HostProtocol, UnknownSelectorsTouchNothing) {
  for (std::int32_t selector : {0, 21, 22, -2, -199, -201, -424, INT32_MIN, INT32_MAX}) {
    host.SetArgs({Slot(1), Slot(2), Slot(3)});
    host.PrepareResult(Kind::Slot);
    auto slotBefore = Bytes(&host.ResultSlot(), sizeof(zentrik::ResultSlot));
    auto storageBefore = Bytes(host.ResultStorage(), 8);
    host.ClearRequests();
    host.Invoke(selector);
    EXPECT_EQ(Bytes(&host.ResultSlot(), sizeof(zentrik::ResultSlot)), slotBefore) << selector;
    EXPECT_EQ(Bytes(host.ResultStorage(), 8), storageBefore) << selector;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(host.ParameterBytes(i)[0], i + 1) << selector;
    EXPECT_TRUE(host.Requests().empty()) << selector;
  }
}

TEST_P(HostProtocol, InitialisationRepliesAndChangesNothingElse) {
  for (std::int32_t selector : {zentrik::kInitSelector, zentrik::kInitSelectorAlt}) {
    host.ClearRequests();
    const zentrik::HostService service = host.LastInitBlock().service;  // the host hands over the same one again
    EXPECT_EQ(host.Initialise(selector), 0x660);
    const zentrik::InitBlock& block = host.LastInitBlock();
    for (std::uint8_t b : Bytes(block.header, sizeof block.header)) EXPECT_EQ(b, 0x5C);
    EXPECT_EQ(block.service, service);
    EXPECT_TRUE(host.Requests().empty());
    // The stored callback serves the next text command.
    EXPECT_EQ(host.Call(*FindCommand("ToText64"), {Slot(-5)}).text, "-5");
  }
}

int countedRequests = 0;
extern "C" STANDIN_CALLBACK void CountingService(std::int32_t, void* request) {
  ++countedRequests;
  static_cast<zentrik::TextConversionRequest*>(request)->error = 0;
}

// A later initialisation replaces the service function taken earlier.
TEST_P(HostProtocol, ReinitialisationTakesTheNewCallback) {
  zentrik::InitBlock block{};
  block.service = &CountingService;
  testing_plugin::Entry()(zentrik::kInitSelectorAlt, &block, host.Data(), &host.ResultSlot());
  EXPECT_EQ(block.reply, 0x660);
  host.ClearRequests();
  countedRequests = 0;
  host.Call(*FindCommand("ToText64"), {Slot(12)});
  EXPECT_EQ(countedRequests, 1);
  EXPECT_TRUE(host.Requests().empty());
  host.Initialise();
  EXPECT_EQ(host.Call(*FindCommand("ToText64"), {Slot(12)}).text, "12");
  EXPECT_EQ(countedRequests, 1);
}

TEST_P(HostProtocol, OnlyTextCommandsRequestConversionsOneEach) {
  for (const zentrik::CommandInfo& command : zentrik::kCommands) {
    host.ClearRequests();
    host.Call(command, SampleArgs(command, {"7", 1, 1, 3}));
    const auto& requests = host.Requests();
    if (!command.UsesText()) {
      EXPECT_TRUE(requests.empty()) << command.name;
      continue;
    }
    ASSERT_EQ(requests.size(), 1u) << command.name;
    bool readsText = command.parameters[0] == Kind::Text;
    EXPECT_EQ(requests[0].selector, zentrik::kTextConversionService);
    EXPECT_EQ(requests[0].form, readsText ? 2 : 3) << command.name;
    EXPECT_EQ(requests[0].charset, readsText ? 2 : 3) << command.name;
    EXPECT_EQ(requests[0].errorOnEntry, 0) << command.name;
  }
}

// Every operand is read before the result is written, so a result that lands
// on an operand's own storage is the same as one written elsewhere.
TEST_P(HostProtocol, ResultOverOperandStorageGivesTheSameResult) {
  const std::vector<std::uint64_t> values = {0x80000000'00000001, 0xFFFFFFFF'FFFFFFF9, 0x00000001'00000003, 5};
  for (const zentrik::CommandInfo& command : zentrik::kCommands) {
    if (command.result != Kind::Slot) continue;
    for (int shared = 0; shared < command.ParameterCount(); ++shared) {
      if (command.parameters[shared] != Kind::Slot) continue;
      for (std::uint64_t a : values) {
        std::vector<Arg> args = SampleArgs(command, {command.selector == 17 ? "-" : "", 3, 9, a, 0x1111});
        std::uint64_t expected = model::Expected(command, args).slot;
        host.SetArgs(args);
        host.PrepareResult(Kind::Slot);
        host.ShareResultWithParameter(shared);
        host.Invoke(command.selector);
        std::uint64_t got;
        std::memcpy(&got, host.ParameterBytes(shared), 8);
        EXPECT_EQ(got, expected) << command.name << " over parameter " << shared + 1;
      }
    }
  }
}

// The host's storage ends right after each value; a shift count read as more
// than its 16 bits would fault. Its upper byte does not count.
TEST_P(HostProtocol, ShiftCountIsReadAsSixteenBitsOnly) {
  EXPECT_EQ(host.Call(*FindCommand("ShiftLeft64"), {Slot(1), Int16(0x0105)}).slot, 32u);
  EXPECT_EQ(host.Call(*FindCommand("ShiftRight64"), {Slot(-64), Int16(0x7F02)}).slot, static_cast<std::uint64_t>(-16));
}

// Text that the host had to cut to 255 characters is parsed as cut.
TEST_P(HostProtocol, LongTextIsParsedAsTheHostCutIt) {
  std::string digits(5000, '1');  // longer than host text holds, too
  std::uint64_t expected = model::Expected(*FindCommand("FromText64"), {Text(digits), Int32(0), Int32(0)}).slot;
  EXPECT_EQ(host.Call(*FindCommand("FromText64"), {Text(digits), Int32(0), Int32(0)}).slot, expected);
  EXPECT_EQ(host.Requests().back().errorReturned, kCutShort);
}

#if defined(__i386__)
TEST_P(HostProtocol, EntryRemovesItsSixteenBytesOfArguments) {
  zentrik::InitBlock block{};
  block.service = host.LastInitBlock().service;
  EXPECT_EQ(testing_plugin::BytesRemovedByEntry(testing_plugin::Entry(), zentrik::kInitSelector, &block, nullptr,
                                                nullptr),
            16);
  EXPECT_EQ(block.reply, 0x660);
  // A text command, so the host's service function is entered from the misaligned stack too.
  host.SetArgs({Slot(-77)});
  host.PrepareResult(Kind::Text);
  EXPECT_EQ(testing_plugin::BytesRemovedByEntry(testing_plugin::Entry(), 16, host.ParameterArray(), host.Data(),
                                                &host.ResultSlot()),
            16);
  EXPECT_EQ(host.ReadResult(Kind::Text).text, "-77");
}
#endif

INSTANTIATE_TEST_SUITE_P(Callbacks, HostProtocol, testing::ValuesIn(testing_plugin::CallbackKinds()),
                         [](const auto& info) { return std::string(testing_plugin::KindName(info.param)); });

}  // namespace
