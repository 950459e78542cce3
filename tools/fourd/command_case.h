// A case of the case table (command_cases.h) and the helpers that write one.
// The suites read the table through Table(), compiled once with the table
// (command_cases.cpp), so that a changed case recompiles that file alone.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host.h"

namespace command_cases {

using namespace standin;

inline constexpr std::int64_t kMax = INT64_MAX;
inline constexpr std::int64_t kMin = INT64_MIN;

// One set of helpers for both sides of a case: each makes a value of one
// kind that serves as an argument the host lays out or as the result it
// should read back. S: a 64-bit value; B: its bit pattern; I16 and I32: an
// Integer and a Longint; T: a text (UTF-8).
struct Typed {
  Kind kind;
  std::uint64_t bits;  // the value's bit pattern, an integer's sign-extended
  std::string text;
  operator Arg() const { return {kind, bits, text}; }
  operator Value() const {
    bool integer = kind == Kind::Int16 || kind == Kind::Int32;
    return {kind, kind == Kind::Real ? bits : 0, integer ? static_cast<std::int32_t>(bits) : 0, text};
  }
};
inline Typed S(std::int64_t v) { return {Kind::Real, static_cast<std::uint64_t>(v), {}}; }
inline Typed B(std::uint64_t bits) { return {Kind::Real, bits, {}}; }
inline Typed I16(std::int16_t v) { return {Kind::Int16, static_cast<std::uint64_t>(v), {}}; }
inline Typed I32(std::int32_t v) { return {Kind::Int32, static_cast<std::uint64_t>(v), {}}; }
inline Typed T(std::string s) { return {Kind::Text, 0, std::move(s)}; }

struct Case {
  const char* command;
  std::vector<Arg> args;
  Value expected;
};

// A case as a failure message shows it: the call, each argument and the
// result expected in decimal and hex.
inline std::ostream& operator<<(std::ostream& os, const Case& c) {
  return os << ShowCall(c.command, c.args) << ", expected " << c.expected;
}

// The table, kCases of command_cases.h.
const std::vector<Case>& Table();

}  // namespace command_cases
