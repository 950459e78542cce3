// The exported entry point and the dispatcher: the host calls FourDPack for
// every command and event, and the selector picks a routine from a dense table.
// Each routine takes the entry's own four arguments, so the entry hands the
// call on as it stands and the routine does all of the command's work.
#include "command_table.h"
#include "commands.h"
#include "host_access.h"
#include "plugin_abi.h"

namespace zentrik {
namespace {

using Routine = void(ZENTRIK_ENTRY*)(std::int32_t selector, void* parameters, void* data, void* result);

// Unknown selectors do nothing: no parameter is read, the result slot is left as passed.
void ZENTRIK_ENTRY Ignore(std::int32_t, void*, void*, void*) {}

// Initialisation: take the host's service callback, then reply; text on our
// side is then in character set 0. A host that sees the reply (from any
// thread) may send a text command at once, so the callback must be in place
// by then: the reply is a release store, which neither the compiler nor the
// processor moves ahead of the callback's store.
void ZENTRIK_ENTRY Initialise(std::int32_t, void* parameters, void*, void*) {
  auto* block = static_cast<InitBlock*>(parameters);
  host::HostServiceCallback = block->service;
  __atomic_store_n(&block->reply, kInitReply, __ATOMIC_RELEASE);
  host::ResetCharsetMode();
}

// Each routine holds all of its command's work, inlined: no further call but
// the host's service.
#define ZENTRIK_ROUTINE_ATTRIBUTES ZENTRIK_ENTRY __attribute__((flatten))

template <void (*command)(const CommandRecord&)>
void ZENTRIK_ROUTINE_ATTRIBUTES Run(std::int32_t, void* parameters, void* data, void* result) {
  command(CommandRecord{static_cast<void**>(parameters), result, data});
}

// A text command that arrives before the host has handed over its service
// callback does nothing: there is no one to convert its text, and an empty
// callback must never be called.
template <void (*command)(const CommandRecord&)>
void ZENTRIK_ROUTINE_ATTRIBUTES RunWithHost(std::int32_t, void* parameters, void* data, void* result) {
  if (host::HostServiceCallback != nullptr) command(CommandRecord{static_cast<void**>(parameters), result, data});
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
  t.at[sel - kFirstSelector] = FindCommand(#name)->UsesText() ? RunWithHost<commands::name> : Run<commands::name>;
  ZENTRIK_COMMANDS(ZENTRIK_ROUTINE)
#undef ZENTRIK_ROUTINE
  return t;
}

constexpr DispatchTable kDispatch = BuildDispatchTable();
static_assert(kTableSize == 221);

}  // namespace
}  // namespace zentrik

// The plug-in's main routine: one table lookup. Selectors outside the table do nothing.
extern "C" ZENTRIK_EXPORT void ZENTRIK_ENTRY FourDPack(std::int32_t selector, void* parameters, void* data,
                                                       void* result) {
  using namespace zentrik;
  std::uint32_t index = static_cast<std::uint32_t>(selector) - static_cast<std::uint32_t>(kFirstSelector);
  if (index < kTableSize) [[likely]] {
    kDispatch.at[index](selector, parameters, data, result);
  }
}
