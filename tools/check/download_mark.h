// The mark Windows puts on a file that came from the internet: an NTFS
// stream named Zone.Identifier beside the file's data, holding a few lines
// such as "[ZoneTransfer]" and "ZoneId=3". A file whose zone is the Internet
// (3) or Restricted sites (4) is "blocked": its Properties offer "Unblock".
// The stream's text is read here apart from the file system, so that this
// part is tested on any system (Wine and Linux have no such streams).
#pragma once
#include <optional>
#include <string>

namespace zentrik_host {

struct DownloadMark {
  int zone = -1;        // ZoneId, or -1 when the text gives none
  std::string hostUrl;  // where the file was downloaded from, when Windows noted it
  bool Blocks() const { return zone >= 3; }
  std::string ZoneName() const;
};

// The mark that a Zone.Identifier stream's text gives: ANSI or UTF-16 (with
// its byte-order mark), lines ending in CR LF or LF, keys in any letter case.
DownloadMark ReadDownloadMark(const std::string& streamText);

}  // namespace zentrik_host
