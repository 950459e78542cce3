// FourDPack with an arbitrary selector and arbitrary parameter storage. Every
// piece of storage is its own heap block of exactly the size its kind needs,
// so AddressSanitizer reports any read or write outside it.
#include <memory>
#include <vector>

#include "command_table.h"
#include "fuzz_support.h"
#include "plugin_abi.h"

namespace {

using zentrik::Kind;

std::size_t SizeOf(Kind kind, std::uint32_t textLength) {
  return kind == Kind::Text ? offsetof(standin::HostText, units) + 2 * textLength : standin::ScalarSize(kind);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  fuzz::SharedHost();  // the plug-in's service function is the stand-in host's
  auto mode = in.Take<std::uint8_t>();
  std::int32_t selector = mode < 192 ? mode % 24 - 2 : in.Take<std::int32_t>();
  // Initialisation would take an arbitrary callback from the block; that is the host's promise, not fuzzed here.
  if (selector == -200 || selector == -1) selector = 0;  // the initialisation selectors

  const zentrik::CommandInfo* command = nullptr;
  for (const auto& c : zentrik::kCommands)
    if (c.selector == selector) command = &c;
  Kind kinds[3] = {Kind::Real, Kind::Real, Kind::Real};
  Kind result = Kind::Real;
  if (command != nullptr) {
    for (int i = 0; i < 3; ++i) kinds[i] = command->parameters[i];
    result = command->result;
  }

  std::vector<std::unique_ptr<std::uint8_t[]>> storage;
  std::vector<void*> addresses;
  for (Kind kind : kinds) {
    if (kind == Kind::None) break;
    std::uint32_t length = kind == Kind::Text ? in.Take<std::uint8_t>() % 64 * 5 : 0;
    std::size_t n = SizeOf(kind, length);
    storage.emplace_back(new std::uint8_t[n]);
    for (std::size_t k = 0; k < n; ++k) storage.back()[k] = in.Take<std::uint8_t>();
    if (kind == Kind::Text) std::memcpy(storage.back().get(), &length, sizeof length);
    addresses.push_back(storage.back().get());
  }
  std::unique_ptr<void*[]> parameters(new void*[addresses.size()]);
  std::copy(addresses.begin(), addresses.end(), parameters.get());

  auto slot = std::make_unique<standin::ResultSlot>();
  std::unique_ptr<std::uint8_t[]> resultStorage;
  if (result == Kind::Real || result == Kind::Text) {
    resultStorage.reset(new std::uint8_t[result == Kind::Real ? 8 : sizeof(standin::HostText)]);
    slot->storage = resultStorage.get();
  }
  auto noData = std::make_unique<std::uint8_t[]>(0);
  FourDPack(selector, parameters.get(), noData.get(), slot.get());
  return 0;
}
