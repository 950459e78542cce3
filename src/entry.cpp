// The exported entry point and the dispatcher: the host calls FourDPack for
// every command and event, and the selector picks a routine from a dense table.
#include "command_table.h"
#include "commands.h"
#include "host_access.h"
#include "plugin_abi.h"

namespace zentrik {
namespace {

using Routine = void (*)(const CommandRecord&);

// Unknown selectors do nothing: no parameter is read, the result slot is left as passed.
void Ignore(const CommandRecord&) {}

// After the entry point has taken the host's callback: text on our side is in character set 0.
void Initialise(const CommandRecord&) { host::ResetCharsetMode(); }

// A text command that arrives before the host has handed over its service
// callback does nothing: there is no one to convert its text, and an empty
// callback must never be called.
template <Routine command>
void RequireHost(const CommandRecord& record) {
  if (host::HostServiceCallback != nullptr) command(record);
}

constexpr std::int32_t kFirstSelector = -200;
constexpr std::int32_t kLastSelector = 20;
constexpr std::uint32_t kTableSize = kLastSelector - kFirstSelector + 1;

struct DispatchTable {
  Routine at[kTableSize];
};

constexpr DispatchTable BuildDispatchTable() {
  DispatchTable t{};
  for (Routine& r : t.at) r = Ignore;
  t.at[kInitSelector - kFirstSelector] = Initialise;
  t.at[kInitSelectorAlt - kFirstSelector] = Initialise;
#define ZENTRIK_ROUTINE(sel, name, ...) \
  t.at[sel - kFirstSelector] = FindCommand(#name)->UsesText() ? RequireHost<commands::name> : commands::name;
  ZENTRIK_COMMANDS(ZENTRIK_ROUTINE)
#undef ZENTRIK_ROUTINE
  return t;
}

constexpr DispatchTable kDispatch = BuildDispatchTable();
static_assert(kTableSize == 221);

}  // namespace

// The plug-in's main routine: one table lookup. Selectors outside the table do nothing.
void DispatchCommand(std::int32_t selector, const CommandRecord& record) {
  std::uint32_t index = static_cast<std::uint32_t>(selector) - static_cast<std::uint32_t>(kFirstSelector);
  if (index < kTableSize) [[likely]] kDispatch.at[index](record);
}

}  // namespace zentrik

extern "C" ZENTRIK_EXPORT void ZENTRIK_ENTRY FourDPack(std::int32_t selector, void* parameters, void* data, void* result) {
  using namespace zentrik;
  CommandRecord record{static_cast<void**>(parameters), result, data};
  if (selector == kInitSelector || selector == kInitSelectorAlt) [[unlikely]] {
    auto* block = static_cast<InitBlock*>(parameters);
    host::HostServiceCallback = block->service;
    block->reply = kInitReply;
  }
  DispatchCommand(selector, record);
}
