// Operate64 for every byte its operator text can start with. The operands
// tell every operation apart: each operator character gives its own result
// and any other first byte gives 0, which none of them gives. Shared by the
// suites that run the plug-in through the stand-in host, in-process and under
// a Windows loader.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "command_case.h"
#include "text_codec.h"

namespace operator_sweep {

using namespace standin;
using namespace command_cases;

// a = -0x0123456789ABCDEF; b has bits in both words and a shift count of 7 in
// its low byte (but 0x107 in its low word).
inline constexpr std::uint64_t kA = 0xFEDCBA98'76543211, kB = 0x00000F0F'00000107;

struct Result {
  char op;
  std::uint64_t value;
};
// Worked out apart from the plug-in and the reference model (with Python's
// integers); any first byte not listed gives 0.
inline constexpr Result kResults[] = {
    {'+', 0xFEDCC9A7'76543318}, {'-', 0xFEDCAB89'7654310A}, {'*', 0xB2A1A0A0'907F6F77},
    {'/', 0xFFFFFFFF'FFFFECA9},  // -4951, toward zero
    {'%', 0xFFFFF5B1'76681072},  // -11332432162702, the sign of a
    {'&', 0x00000A08'00000001}, {'|', 0xFEDCBF9F'76543317}, {'^', 0xFEDCB597'76543316},
    {'~', 0x01234567'89ABCDEE}, {'<', 0x6E5D4C3B'2A190880}, {'>', 0xFFFDB975'30ECA864},
};

inline std::uint64_t ExpectedFor(unsigned byte) {
  for (const Result& r : kResults)
    if (static_cast<unsigned char>(r.op) == byte) return r.value;
  return 0;
}

// The host's text (UTF-8, as the stand-in takes it) whose character-set-0
// form, the form the plug-in asks for, starts with `byte` and goes on with
// `rest`. Byte 0 alone is the empty text; before `rest` it is U+0000, which
// the host's own text form carries like any other character.
inline std::string HostTextStartingWith(unsigned byte, const std::string& rest) {
  if (byte == 0 && rest.empty()) return "";
  return Utf16ToUtf8(Cp1252ToUtf16(std::string(1, static_cast<char>(byte)))) + rest;
}

// Each first byte alone, and followed by "~" (which would give ~a if the
// plug-in skipped or looked past the first byte).
struct SweepCase {
  unsigned byte;
  Case call;
};
inline std::vector<SweepCase> Cases() {
  std::vector<SweepCase> cases;
  for (unsigned byte = 0; byte < 256; ++byte)
    for (const char* rest : {"", "~"})
      cases.push_back({byte, {"Operate64", {T(HostTextStartingWith(byte, rest)), B(kA), B(kB)}, B(ExpectedFor(byte))}});
  return cases;
}

}  // namespace operator_sweep
