#include "host_batch.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>
#include <vector>

#include "byte_order_mark.h"
#include "plugin_file.h"

namespace zentrik_host {
namespace {

using nlohmann::json;

// One element of a batch line's array: a string's text, or anything else as written.
struct Element {
  bool isString = false;
  std::string text;
};

// Reads a batch line's array keeping every number's digits as written, so a
// number too long for 64 bits is named as typed, never rounded into a float.
class LineReader : public nlohmann::json_sax<json> {
 public:
  std::vector<Element> elements;
  bool isArray = false;
  bool failed = false;
  std::size_t errorAt = 0;  // where the JSON went wrong

  bool null() override { return Add({false, "null"}); }
  bool boolean(bool v) override { return Add({false, v ? "true" : "false"}); }
  bool number_integer(number_integer_t v) override { return Add({false, std::to_string(v)}); }
  bool number_unsigned(number_unsigned_t v) override { return Add({false, std::to_string(v)}); }
  bool number_float(number_float_t, const string_t& s) override { return Add({false, s}); }
  bool string(string_t& s) override { return Add({true, s}); }
  bool binary(binary_t&) override { return Add({false, "binary data"}); }
  bool start_object(std::size_t) override { return Open("an object"); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override {
    isArray = isArray || depth_ == 0;
    return Open("an array");
  }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception&) override {
    failed = true;
    errorAt = at;
    openArray = depth_ > 0;
    inString = !token.empty() && token[0] == '"';
    return false;
  }
  bool openArray = false;  // the error came with the line's array still open
  bool inString = false;   // the error came inside a string

 private:
  bool Add(Element e) {
    if (depth_ == 1) elements.push_back(std::move(e));
    return true;
  }
  bool Open(const char* what) {
    Add({false, what});
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
};

bool IsHexDigit(char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; }

// The byte offset of the first \u escape in a JSON text that is half a
// surrogate pair without its other half, or npos when there is none.
std::size_t LoneSurrogateAt(const std::string& line) {
  std::size_t high = std::string::npos;  // a high surrogate waiting for its low one
  bool inString = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const bool escape = inString && line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'u' &&
                        i + 6 <= line.size() && std::all_of(&line[i + 2], &line[i + 6], IsHexDigit);
    const unsigned unit = escape ? std::stoul(line.substr(i + 2, 4), nullptr, 16) : 0;
    const bool isHigh = unit >= 0xD800 && unit <= 0xDBFF, isLow = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high != std::string::npos && !isLow) return high;
    if (isLow && high == std::string::npos) return i;
    high = isHigh ? i : std::string::npos;
    if (escape) {
      i += 5;
    } else if (inString && line[i] == '\\') {
      ++i;  // the escaped character, which may be a quote
    } else if (line[i] == '"') {
      inString = !inString;
    }
  }
  return high;
}

Reply BatchLine(standin::Host& host, const std::string& line, ResultFormat format) {
  CheckEncoding(line, "the line", Quote::Word);
  LineReader reader;
  json::sax_parse(line, &reader);
  if (reader.failed) {
    if (const std::size_t at = LoneSurrogateAt(line); at != std::string::npos)
      throw BadCall{"the line's " + line.substr(at, 6) + " at byte " + std::to_string(at + 1) +
                    " is half a UTF-16 surrogate pair, which is no character (a JSON string writes one beyond "
                    "U+FFFF as a pair, such as \\ud83d\\ude00)"};
    // Cut short: the JSON went wrong only where the line ended.
    if (reader.errorAt > line.find_last_not_of(" \t\r") + 1) {
      if (reader.inString) throw BadCall{"the line ends inside a string: a closing \" is missing"};
      if (reader.openArray) throw BadCall{"the line ends before its array is closed: a ] is missing"};
    }
    throw BadCall{"not JSON (at byte " + std::to_string(reader.errorAt) +
                  "): expected an array [command, arguments...]"};
  }
  if (!reader.isArray || reader.elements.empty() || !reader.elements[0].isString)
    throw BadCall{"expected a JSON array whose first element is a command name"};
  const CommandInfo& c = CommandNamed(reader.elements[0].text, Quote::Json);
  CheckCount(c, reader.elements.size() - 1);
  std::vector<standin::Arg> args;
  for (std::size_t i = 1; i < reader.elements.size(); ++i) {
    const Element& e = reader.elements[i];
    args.push_back(ToArg(c, i - 1, e.text, e.isString ? Quote::Json : Quote::AsWritten));
  }
  return ResultReply(CheckedCall(host, c, args), format);
}

std::string Count(std::size_t n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

}  // namespace

int RunBatch(standin::Host& host, ResultFormat format) {
  std::ios::sync_with_stdio(false);
  std::string line;
  std::size_t number = 0, blanks = 0, errors = 0;
  while (std::getline(std::cin, line)) {
    ++number;
    // The first line with anything on it shows a batch file saved as UTF-16;
    // an editor's UTF-8 byte-order mark (PowerShell 5.1's "UTF8") is skipped.
    if (number == blanks + 1) {
      if (LooksLikeUtf16(line))
        throw BadCall{"standard input is UTF-16 text, and --batch reads UTF-8: save the batch file as UTF-8"};
      if (number == 1 && MarkOf(line) == ByteOrderMark::Utf8) line.erase(0, MarkSize(ByteOrderMark::Utf8));
    }
    // A blank line (an editor's trailing newline) is no call, as for other JSON Lines readers.
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
      ++blanks;
      continue;
    }
    Reply reply;
    try {
      reply = BatchLine(host, line, format);
    } catch (const BadCall& e) {
      ++errors;
      reply = ErrorReply(number, e.message);
    } catch (const CannotLoad& e) {
      // The plug-in broke a call: no result after it could be trusted.
      WriteOut(ReplyLine(ErrorReply(number, e.message)));
      throw;
    }
    if (!WriteOut(ReplyLine(reply))) break;
  }
  const int status = errors == 0 ? kOk : kBadCall;
  if (!FlushOut()) return status;
  const std::size_t calls = number - blanks;
  std::cerr << "zentrik-host: " << Count(calls, "line") << ", " << Count(calls - errors, "result") << ", "
            << Count(errors, "error") << (blanks == 0 ? "" : ", " + Count(blanks, "blank line") + " skipped")
            << std::endl;
  return status;
}

}  // namespace zentrik_host
