// How the plug-in meets its host: selectors, initialisation, service
// requests, shared storage and the calling convention.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "command_table.h"
#include "ending.h"
#include "plugin_under_test.h"
#include "reference_model.h"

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
    host.SetArgs({Real(1), Real(2), Real(3)});
    host.PrepareResult(Kind::Real);
    auto slotBefore = Bytes(&host.ResultSlot(), sizeof(ResultSlot));
    auto storageBefore = Bytes(host.ResultStorage(), 8);
    host.ClearRequests();
    host.Invoke(selector);
    EXPECT_EQ(Bytes(&host.ResultSlot(), sizeof(ResultSlot)), slotBefore) << selector;
    EXPECT_EQ(Bytes(host.ResultStorage(), 8), storageBefore) << selector;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(host.ParameterBytes(i)[0], i + 1) << selector;
    EXPECT_TRUE(host.Requests().empty()) << selector;
  }
}

// The block: the host's service function at byte 12, the reply at byte 16
// (on the 64-bit test build the function's address is 8-byte aligned).
constexpr std::size_t kServiceAt = sizeof(void*) == 4 ? 12 : 16, kReplyAt = kServiceAt + sizeof(void*);

TEST_P(HostProtocol, InitialisationRepliesAndChangesNothingElse) {
  for (std::int32_t selector : {-200, -1}) {
    host.ClearRequests();
    EXPECT_EQ(host.Initialise(selector), 0x660);
    const std::uint8_t* block = host.LastInitBlock();
    for (std::size_t i = 0; i < kServiceAt; ++i) EXPECT_EQ(block[i], 0x5C) << i;
    ServiceFunction service;
    std::memcpy(&service, block + kServiceAt, sizeof service);
    EXPECT_EQ(service, host.Service());
    std::int32_t reply;
    std::memcpy(&reply, block + kReplyAt, 4);
    EXPECT_EQ(reply, 0x660);
    EXPECT_EQ(host.LastCallCheck().Problem(), "");
    EXPECT_TRUE(host.Requests().empty());
    // The stored callback serves the next text command.
    EXPECT_EQ(host.Call(*FindCommand("ToText64"), {Real(-5)}).text, "-5");
  }
}

int countedRequests = 0;
extern "C" STANDIN_CALLBACK void CountingService(std::int32_t, void* request) {
  ++countedRequests;
  std::memset(static_cast<std::uint8_t*>(request) + 270, 0, 2);  // the error field: success
}

// A later initialisation replaces the service function taken earlier.
TEST_P(HostProtocol, ReinitialisationTakesTheNewCallback) {
  std::uint8_t block[32] = {};
  ServiceFunction counting = &CountingService;
  std::memcpy(block + kServiceAt, &counting, sizeof counting);
  testing_plugin::Entry()(-1, block, host.Data(), &host.ResultSlot());
  std::int32_t reply;
  std::memcpy(&reply, block + kReplyAt, 4);
  EXPECT_EQ(reply, 0x660);
  host.ClearRequests();
  countedRequests = 0;
  host.Call(*FindCommand("ToText64"), {Real(12)});
  EXPECT_EQ(countedRequests, 1);
  EXPECT_TRUE(host.Requests().empty());
  host.Initialise();
  EXPECT_EQ(host.Call(*FindCommand("ToText64"), {Real(12)}).text, "12");
  EXPECT_EQ(countedRequests, 1);
}

// The initialisation block's reply field lies on a page the plug-in cannot
// write: the fault stops it exactly at its reply. A text command sent from
// there must reach the new service function, taken before the reply. An
// earlier initialisation with an empty service field leaves none behind.
void SendTextCommandAtTheReply(int) {
  std::uint64_t value = 12;
  void* parameters[1] = {&value};
  std::uint8_t text[16];
  void* result = text;
  countedRequests = 0;
  testing_plugin::Entry()(16, parameters, nullptr, &result);  // ToText64
  _exit(countedRequests == 1 ? 0 : 3);
}

TEST(Initialisation, TakesTheServiceFunctionBeforeItReplies) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  auto* pages =
      static_cast<std::uint8_t*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  std::uint8_t* block = pages + page - kReplyAt;
  std::memset(block, 0, kReplyAt);
  testing_plugin::Entry()(-200, block, nullptr, nullptr);  // an empty service field: no service function
  ServiceFunction counting = &CountingService;
  std::memcpy(block + kServiceAt, &counting, sizeof counting);
  ASSERT_EQ(mprotect(pages + page, page, PROT_READ), 0);
  EXPECT_EQ(ending::EndingOf([&] {
              signal(SIGSEGV, SendTextCommandAtTheReply);
              testing_plugin::Entry()(-200, block, nullptr, nullptr);
              _exit(2);  // the reply was never written
            }),
            ending::Exited(0))
      << "status 3: the plug-in replied before it had taken the service function";
  munmap(pages, 2 * page);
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
    EXPECT_EQ(requests[0].selector, -424);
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
    if (command.result != Kind::Real) continue;
    for (int shared = 0; shared < command.ParameterCount(); ++shared) {
      if (command.parameters[shared] != Kind::Real) continue;
      for (std::uint64_t a : values) {
        std::vector<Arg> args = SampleArgs(command, {command.selector == 17 ? "-" : "", 3, 9, a, 0x1111});
        std::uint64_t expected = model::Expected(command, args).real;
        host.SetArgs(args);
        host.PrepareResult(Kind::Real);
        host.ShareResultWithParameter(shared);
        host.Invoke(command.selector);
        std::uint64_t got;
        std::memcpy(&got, host.ParameterBytes(shared), 8);
        EXPECT_EQ(got, expected) << command.name << " over parameter " << shared + 1;
      }
    }
  }
}

// A 32-bit host may keep an 8-byte value on any 4-byte boundary, so at an
// address that is 4 mod 8 (the host places its own flush against a page's
// end, 0 mod 8): operands are read and results written there in place, and
// not a byte beside them.
TEST_P(HostProtocol, EightByteValuesAtAddressesFourModEight) {
  for (const zentrik::CommandInfo& command : zentrik::kCommands) {
    std::vector<Arg> args =
        SampleArgs(command, {command.selector == 17 ? "*" : "-77", 3, 9, 0x80000000'00000007, 0x1111});
    alignas(8) std::uint8_t storage[4][16];
    std::memset(storage, 0xA5, sizeof storage);
    host.SetArgs(args);
    host.PrepareResult(command.result);
    bool moved = false;
    for (int i = 0; i < command.ParameterCount(); ++i) {
      if (command.parameters[i] != Kind::Real) continue;
      std::memcpy(storage[i] + 4, host.ParameterBytes(i), 8);
      static_cast<void**>(host.ParameterArray())[i] = storage[i] + 4;
      moved = true;
    }
    if (command.result == Kind::Real) host.ResultSlot().storage = storage[3] + 4, moved = true;
    if (!moved) continue;
    host.Invoke(command.selector);
    Value got = host.ReadResult(command.result);
    EXPECT_EQ(got, model::Expected(command, args)) << ShowCall(command.name, args);
    EXPECT_EQ(Bytes(storage[3], 4), std::vector<std::uint8_t>(4, 0xA5)) << command.name;
    EXPECT_EQ(Bytes(storage[3] + 12, 4), std::vector<std::uint8_t>(4, 0xA5)) << command.name;
  }
}

// Parameters 2 and 3 of FromText64 are read only for empty text: a host may
// lay out the text alone (its array then ends after one address, flush
// against a page the plug-in cannot read).
TEST_P(HostProtocol, FromText64WithTextReadsNoOtherParameter) {
  for (const auto& [text, expected] : {std::pair{"123", 123}, std::pair{" ", 0}, std::pair{"-x", 0}}) {
    const std::vector<Arg> args = {Text(text)};
    ASSERT_EQ(ending::EndingOf([&] { host.Call(*FindCommand("FromText64"), args); }), ending::Exited(0))
        << "FromText64(\"" << text << "\") read beyond its text parameter";
    EXPECT_EQ(host.Call(*FindCommand("FromText64"), args).real, static_cast<std::uint64_t>(expected)) << text;
  }
}

// The host's storage ends right after each value; a shift count read as more
// than its 16 bits would fault. Its upper byte does not count.
TEST_P(HostProtocol, ShiftCountIsReadAsSixteenBitsOnly) {
  EXPECT_EQ(host.Call(*FindCommand("ShiftLeft64"), {Real(1), Int16(0x0105)}).real, 32u);
  EXPECT_EQ(host.Call(*FindCommand("ShiftRight64"), {Real(-64), Int16(0x7F02)}).real, static_cast<std::uint64_t>(-16));
}

// Text that the host had to cut to 255 characters is parsed as cut.
TEST_P(HostProtocol, LongTextIsParsedAsTheHostCutIt) {
  std::string digits(5000, '1');  // longer than host text holds, too
  std::uint64_t expected = model::Expected(*FindCommand("FromText64"), {Text(digits), Int32(0), Int32(0)}).real;
  EXPECT_EQ(host.Call(*FindCommand("FromText64"), {Text(digits), Int32(0), Int32(0)}).real, expected);
  EXPECT_EQ(host.Requests().back().errorReturned, kCutShort);
}

// Every call runs on the host's own stack on 32-bit x86: the entry removes
// its 16 bytes of arguments (it is entered 4 bytes off 16-byte alignment),
// keeps the callee-saved registers and writes nothing above its arguments,
// for initialisation, computing and text commands alike.
TEST_P(HostProtocol, EveryCallKeepsTheCallingConvention) {
#if !defined(__i386__)
  GTEST_SKIP() << "the calling convention is checked on 32-bit x86";
#endif
  host.Initialise(-200);
  EXPECT_TRUE(host.LastCallCheck().checked);
  EXPECT_EQ(host.LastCallCheck().Problem(), "");
  host.SetTextDelivery(TextDelivery::Whole);
  for (const zentrik::CommandInfo& command : zentrik::kCommands) {
    host.Call(command, SampleArgs(command, {"-77", 3, 9, 0x80000000'00000001, 0x1111}));
    EXPECT_EQ(host.LastCallCheck().Problem(), "") << command.name;
  }
  host.Invoke(21);
  EXPECT_EQ(host.LastCallCheck().Problem(), "");
}

// A host writes a text parameter into the plug-in's storage whole. Up to
// 4,095 characters the plug-in absorbs it: only the first 255 characters
// count, and the host's stack above the call is untouched. At exactly 4,096
// the host's NUL lands on the guard's first byte, which is zero however the
// guard was seeded, so that call too returns its result.
TEST_P(HostProtocol, WholeTextUpTo4096CharactersCountsItsFirst255) {
  host.SetTextDelivery(TextDelivery::Whole);
  for (std::size_t length : {255u, 256u, 300u, 1000u, 4095u, 4096u}) {
    std::string text = "-";
    while (text.size() < length) text += "9081726354";
    text.resize(length);
    std::vector<Arg> fromText = {Text(text), Int32(1), Int32(2)};
    std::vector<Arg> operate = {Text("*" + text.substr(1)), Real(-6), Real(7)};
    for (const auto& [command, args] :
         {std::pair{FindCommand("FromText64"), fromText}, std::pair{FindCommand("Operate64"), operate}}) {
      // Apart first: a trap here would end the whole suite without a word.
      ASSERT_EQ(ending::EndingOf([&] { host.Call(*command, args); }), ending::Exited(0))
          << command->name << " " << length;
      host.ClearRequests();
      EXPECT_EQ(host.Call(*command, args), model::Expected(*command, args)) << command->name << " " << length;
      EXPECT_EQ(host.LastCallCheck().Problem(), "") << command->name << " " << length;
      ASSERT_EQ(host.Requests().size(), 1u);
      EXPECT_EQ(host.Requests()[0].errorReturned, kOk);
    }
  }
}

// Text run past the reserve has overwritten what the plug-in keeps above it:
// the plug-in stops in a trap rather than return through smashed bytes.
TEST_P(HostProtocol, WholeTextBeyondTheReserveEndsInATrap) {
#if defined(ZENTRIK_SANITIZED)
  GTEST_SKIP() << "the sanitizer reports the host's write first";
#endif
  host.SetTextDelivery(TextDelivery::Whole);
  for (std::size_t length : {4097u, 4100u, 6000u}) {
    EXPECT_EQ(ending::EndingOf([&] {
                host.Call(*FindCommand("FromText64"), {Text(std::string(length, '9')), Int32(0), Int32(0)});
              }),
              ending::Killed(SIGILL))
        << length;
    EXPECT_EQ(ending::EndingOf([&] {
                host.Call(*FindCommand("Operate64"), {Text(std::string(length, '+')), Real(1), Real(2)});
              }),
              ending::Killed(SIGILL))
        << length;
  }
}

// A host text of 4,096 characters followed by U+0000 characters that, with
// the host's own NUL, cover the guard exactly lays zero bytes over it: the
// guard is never zero, seeded when the DLL is attached or built in, so the
// plug-in stops in a trap.
TEST_P(HostProtocol, WholeTextZeroingTheGuardEndsInATrap) {
  host.SetTextDelivery(TextDelivery::Whole);
  const std::string zeros(sizeof(void*) - 1, '\0');
  EXPECT_EQ(ending::EndingOf([&] {
              host.Call(*FindCommand("Operate64"), {Text(std::string(4096, '+') + zeros), Real(1), Real(2)});
            }),
            ending::Killed(SIGILL))
      << "zero bytes over the guard went unseen";
  EXPECT_EQ(ending::EndingOf([&] {
              host.Call(*FindCommand("FromText64"), {Text(std::string(4096, '9') + zeros), Int32(0), Int32(0)});
            }),
            ending::Killed(SIGILL))
      << "zero bytes over the guard went unseen";
}

// A real host may fail a conversion and write nothing: the plug-in then
// works on empty text. It may also leave the error field as it found it on
// success: the plug-in zeroes it before each request, so the field arrives
// as 0 although the stack below the caller is painted non-zero.
TEST_P(HostProtocol, UnkindServiceFailsOrLeavesTheErrorField) {
  host.SetServiceFault(ServiceFault::Fail);
  EXPECT_EQ(host.Call(*FindCommand("FromText64"), {Text("12"), Int32(5), Int32(-1)}).real, 0xFFFFFFFF'00000005u);
  EXPECT_EQ(host.Call(*FindCommand("Operate64"), {Text("+"), Real(2), Real(3)}).real, 0u);
  for (const Request& r : host.Requests()) EXPECT_EQ(r.errorReturned, kFailed);

  host.SetServiceFault(ServiceFault::KeepErrorField);
  host.ClearRequests();
  EXPECT_EQ(host.Call(*FindCommand("FromText64"), {Text("12"), Int32(5), Int32(-1)}).real, 12u);
  EXPECT_EQ(host.Call(*FindCommand("ToText64"), {Real(-12)}).text, "-12");
  EXPECT_EQ(host.Call(*FindCommand("Operate64"), {Text("-"), Real(2), Real(3)}).real, static_cast<std::uint64_t>(-1));
  ASSERT_EQ(host.Requests().size(), 3u);
  for (const Request& r : host.Requests()) EXPECT_EQ(r.errorOnEntry, 0);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, HostProtocol, testing::ValuesIn(testing_plugin::CallbackKinds()),
                         [](const auto& info) { return std::string(testing_plugin::KindName(info.param)); });

}  // namespace
