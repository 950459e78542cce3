#include "output.h"

#include <cerrno>
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
#include <cstdint>
#include <cstdio>
#include <optional>

namespace zentrik_host {
namespace {

using zentrik::Kind;

int outputError = 0;

// The bit pattern of an integer result, as wide as its type: 0x and 16 hex
// digits for a Real, 8 for a Longint, 4 for an Integer; nullopt for a Text.
std::optional<std::string> ResultHex(const standin::Value& v) {
  char s[19];
  if (v.kind == Kind::Real)
    std::snprintf(s, sizeof s, "0x%016llX", static_cast<unsigned long long>(v.real));
  else if (v.kind == Kind::Int32)
    std::snprintf(s, sizeof s, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(v.integer)));
  else if (v.kind == Kind::Int16)
    std::snprintf(s, sizeof s, "0x%04X", static_cast<unsigned>(static_cast<std::uint16_t>(v.integer)));
  else
    return std::nullopt;
  return s;
}

}  // namespace

std::string ResultText(const standin::Value& v, ResultFormat format) {
  std::string s = v.kind == Kind::Text   ? v.text
                  : v.kind == Kind::Real ? std::to_string(static_cast<std::int64_t>(v.real))
                                         : std::to_string(v.integer);
  auto bits = format.hex ? ResultHex(v) : std::nullopt;
  return bits ? s + " " + *bits : s;
}

Reply ResultReply(const standin::Value& v, ResultFormat format) {
  Reply reply;
  if (v.kind == Kind::Real) {
    const auto value = static_cast<std::int64_t>(v.real);
    reply["result"] = format.int64Strings ? Reply(std::to_string(value)) : Reply(value);
  } else if (v.kind == Kind::Text) {
    reply["result"] = v.text;
  } else {
    reply["result"] = v.integer;
  }
  if (auto bits = format.hex ? ResultHex(v) : std::nullopt) reply["hex"] = *bits;
  return reply;
}

Reply ErrorReply(std::size_t line, const std::string& message) { return {{"line", line}, {"error", message}}; }

std::string ReplyLine(const Reply& reply) {
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

namespace {

// The error of the write that just failed. Windows' C runtime reports a pipe
// whose reader has gone as EINVAL; the system's own error code tells it apart.
int WriteError() {
#if defined(_WIN32)
  const DWORD system = GetLastError();
  if (system == ERROR_NO_DATA || system == ERROR_BROKEN_PIPE || system == ERROR_PIPE_NOT_CONNECTED) return EPIPE;
#endif
  return errno != 0 ? errno : EIO;
}

}  // namespace

int OutputError() { return outputError; }

bool WriteOut(std::string_view s) {
  if (outputError != 0) return false;
  if (std::fwrite(s.data(), 1, s.size(), stdout) != s.size()) outputError = WriteError();
  return outputError == 0;
}

bool FlushOut() {
  if (outputError == 0 && std::fflush(stdout) != 0) outputError = WriteError();
  return outputError == 0;
}

}  // namespace zentrik_host
