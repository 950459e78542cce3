// The download mark's text, as zentrik-host.exe --check reads it from a file's
// Zone.Identifier stream: here apart from NTFS, which neither Linux nor Wine has.
#include <gtest/gtest.h>

#include "download_mark.h"

namespace {

using zentrik_host::ReadDownloadMark;

TEST(DownloadMark, TheZoneDecidesWhetherTheFileIsBlocked) {
  struct Case {
    std::string text;
    int zone;
    bool blocks;
  };
  // As some programs write the stream: UTF-16 with its byte-order mark.
  const char raw[] = "\xFF\xFE[\0Z\0o\0n\0e\0T\0r\0a\0n\0s\0f\0e\0r\0]\0\r\0\n\0Z\0o\0n\0e\0I\0d\0=\0004\0";
  const std::string utf16(raw, sizeof raw - 1);
  const Case cases[] = {
      {"[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://example.com/\r\nHostUrl=https://example.com/z.zip\r\n", 3,
       true},
      {"[ZoneTransfer]\nZoneId=4\n", 4, true},
      {"[zonetransfer]\r\n  zoneid = 3 \r\n", 3, true},
      {utf16, 4, true},
      {"[ZoneTransfer]\r\nZoneId=2\r\n", 2, false},
      {"[ZoneTransfer]\r\nZoneId=0\r\n", 0, false},
      {"[Other]\r\nZoneId=3\r\n", -1, false},
      {"[ZoneTransfer]\r\nZoneId=3x\r\n", -1, false},
      {"[ZoneTransfer]\r\nZoneId=-3\r\n", -1, false},
      {"", -1, false},
  };
  for (const Case& c : cases) {
    const auto mark = ReadDownloadMark(c.text);
    EXPECT_EQ(mark.zone, c.zone) << c.text;
    EXPECT_EQ(mark.Blocks(), c.blocks) << c.text;
  }
}

TEST(DownloadMark, NamesTheZoneAndWhereTheFileCameFrom) {
  const auto mark = ReadDownloadMark("[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.com/z.zip\r\n");
  EXPECT_EQ(mark.ZoneName(), "the Internet");
  EXPECT_EQ(mark.hostUrl, "https://example.com/z.zip");
  EXPECT_EQ(ReadDownloadMark("[ZoneTransfer]\nZoneId=4\n").ZoneName(), "restricted sites");
  EXPECT_EQ(ReadDownloadMark("[ZoneTransfer]\nZoneId=7\n").ZoneName(), "zone 7");
}

}  // namespace
