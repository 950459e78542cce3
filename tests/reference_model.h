// An independent model of every command, written apart from the plug-in's
// code: values are pairs of 32-bit words, arithmetic goes bit by bit or limb by
// limb, and decimal text comes from the standard library.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "command_table.h"
#include "host.h"

namespace model {

struct Words {
  std::uint32_t lo, hi;
};

Words FromBits(std::uint64_t v);
std::uint64_t ToBits(Words w);

// What the host hands the plug-in for a text argument: the text in character
// set 0, cut to the plug-in's 255 characters.
std::string PluginSideText(const std::string& utf8);

// The result the host should read back after calling `command` with `args`.
standin::Value Expected(const zentrik::CommandInfo& command, const std::vector<standin::Arg>& args);

}  // namespace model
