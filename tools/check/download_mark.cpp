/*
 * Reads a Zone.Identifier stream's text into a DownloadMark and names its zone. ReadDownloadMark
 * first narrows UTF-16LE text to ASCII, then takes ZoneId and HostUrl only inside a [ZoneTransfer]
 * section, and a later key overwrites an earlier one.
 */
#include "download_mark.h"

#include <charconv>
#include <sstream>

#include "byte_order_mark.h"
#include "letter_case.h"

namespace zentrik_host {
namespace {

std::string Trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  // If a non-blank character exists, find_last_not_of finds one too: "  a b\r" gives "a b".
  return first == std::string::npos ? "" : s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Text written in UTF-16LE with its byte-order mark, as some programs write
// the stream: its ASCII part, which is all the keys and numbers need.
std::string Narrowed(const std::string& text) {
  if (MarkOf(text) != ByteOrderMark::Utf16LittleEndian) return text;
  std::string out;
  // A trailing odd byte is dropped; non-ASCII characters become '?'.
  for (std::size_t i = MarkSize(ByteOrderMark::Utf16LittleEndian); i + 1 < text.size(); i += 2)
    out += text[i + 1] == 0 && static_cast<unsigned char>(text[i]) < 0x80 ? text[i] : '?';
  return out;
}

}  // namespace

std::string DownloadMark::ZoneName() const {
  switch (zone) {
    case 0: return "this computer";
    case 1: return "the local intranet";
    case 2: return "trusted sites";
    case 3: return "the Internet";
    case 4: return "restricted sites";
  }
  // Unnamed zones read, for example, "zone 7".
  return "zone " + std::to_string(zone);
}

DownloadMark ReadDownloadMark(const std::string& streamText) {
  DownloadMark mark;
  std::istringstream in(Narrowed(streamText));
  bool inZoneTransfer = false;
  for (std::string line; std::getline(in, line);) {
    line = Trimmed(line);
    if (!line.empty() && line.front() == '[') {
      // Any other section header ends the ZoneTransfer section.
      inZoneTransfer = SameName(line, "[ZoneTransfer]");
      continue;
    }
    const auto equals = line.find('=');
    if (!inZoneTransfer || equals == std::string::npos) continue;
    const std::string key = Lower(Trimmed(line.substr(0, equals))), value = Trimmed(line.substr(equals + 1));
    if (key == "zoneid") {
      int zone = -1;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), zone);
      // "3x", "-1" or an empty value gives -1, even after an earlier valid ZoneId.
      mark.zone = ec == std::errc() && end == value.data() + value.size() && zone >= 0 ? zone : -1;
    } else if (key == "hosturl") {
      mark.hostUrl = value;
    }
  }
  return mark;
}

}  // namespace zentrik_host
