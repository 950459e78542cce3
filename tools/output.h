// What the tool writes: a result as a single call's line or a batch's JSON
// reply, and standard output itself, written so that a reader that goes away
// ends the tool quietly and any other failure to write is an error. The tool
// ignores SIGPIPE, so a closed pipe shows here as EPIPE instead of killing the
// process (which bin/zentrik-host would report as the process dying).
#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "host.h"

namespace zentrik_host {

using Reply = nlohmann::ordered_json;  // keys in the order written: "result" or "line" first

struct ResultFormat {
  bool hex = false;           // each integer result's bit pattern too
  bool int64Strings = false;  // in a batch reply, 8-byte results as decimal strings
};

// A single call's output line: text as it is, numbers in signed decimal, and
// with hex the bit pattern after ("-1 0xFFFF" for an Integer).
std::string ResultText(const standin::Value& v, ResultFormat format);
// A batch reply: {"result": ...}, with hex a "hex" field for an integer result;
// an 8-byte result as a JSON number, or as a decimal string with int64Strings.
Reply ResultReply(const standin::Value& v, ResultFormat format);
// A batch reply for a line that gave no result.
Reply ErrorReply(std::size_t line, const std::string& message);
// A reply as one line of JSON.
std::string ReplyLine(const Reply& reply);

// The errno of the first write to standard output that failed, or 0.
int OutputError();
// Writes s; false once standard output has failed, after which nothing more is written.
bool WriteOut(std::string_view s);
bool FlushOut();

}  // namespace zentrik_host
