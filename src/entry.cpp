// The exported entry point and the dispatcher: the host calls FourDPack for
// every command and event, and the selector picks a routine from a dense table.
#include "command_table.h"
#include "commands.h"
#include "host_access.h"
#include "plugin_abi.h"

namespace zentrik {
namespace {

using Routine = void (*)(const CommandRecord&);

// After the entry point has taken the host's callback: text on our side is in character set 0.
void Initialise(const CommandRecord&) { host::ResetCharsetMode(); }

struct Entry {
  Routine routine;
  bool usesText;  // such a command needs the host's text service
};

constexpr std::int32_t kFirstSelector = -200;
constexpr std::int32_t kLastSelector = 20;

struct DispatchTable {
  Entry at[kLastSelector - kFirstSelector + 1];
};

#define ZENTRIK_ROUTINE(sel, name, ...) commands::name,
constexpr Routine kRoutines[] = {ZENTRIK_COMMANDS(ZENTRIK_ROUTINE)};
#undef ZENTRIK_ROUTINE

constexpr DispatchTable BuildDispatchTable() {
  DispatchTable t{};
  t.at[kInitSelector - kFirstSelector] = {Initialise, false};
  t.at[kInitSelectorAlt - kFirstSelector] = {Initialise, false};
  for (int i = 0; i < kCommandCount; ++i)
    t.at[kCommands[i].selector - kFirstSelector] = {kRoutines[i], kCommands[i].UsesText()};
  return t;
}

constexpr DispatchTable kDispatch = BuildDispatchTable();
static_assert(sizeof kDispatch.at / sizeof kDispatch.at[0] == 221);

}  // namespace

// Unknown selectors do nothing. A text command that arrives before the host
// has handed over its service callback does nothing either: there is no one
// to convert its text, and an empty callback must never be called.
void DispatchCommand(std::int32_t selector, const CommandRecord& record) {
  if (selector < kFirstSelector || selector > kLastSelector) return;
  const Entry& entry = kDispatch.at[selector - kFirstSelector];
  if (entry.routine == nullptr) return;
  if (entry.usesText && host::HostServiceCallback == nullptr) return;
  entry.routine(record);
}

}  // namespace zentrik

extern "C" ZENTRIK_EXPORT void ZENTRIK_ENTRY FourDPack(std::int32_t selector, void* parameters, void* data, void* result) {
  using namespace zentrik;
  CommandRecord record{static_cast<void**>(parameters), result, data};
  if (selector == kInitSelector || selector == kInitSelectorAlt) {
    auto* block = static_cast<InitBlock*>(parameters);
    host::HostServiceCallback = block->service;
    block->reply = kInitReply;
  }
  DispatchCommand(selector, record);
}
