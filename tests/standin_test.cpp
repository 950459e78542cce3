// The stand-in host keeps its contract: its character sets, its text form and
// its error codes. The suites lean on it, so it is checked on its own.
#include <gtest/gtest.h>

#include <cstring>

#include "host.h"
#include "text_codec.h"

namespace {

using namespace standin;

TEST(StandinCodec, WindowsLatinCannotHoldEverything) {
  EXPECT_EQ(Utf16ToCp1252(u"a\u00e9\u20ac\u0394\U0001F600"), "a\xe9\x80??");
  EXPECT_EQ(Cp1252ToUtf16("\x80\x81\xff"), u"\u20ac\u0081\u00ff");
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("x\u00e9\u20ac\U0001F600")), "x\u00e9\u20ac\U0001F600");
  EXPECT_EQ(Utf8ToUtf16("\xc0\xaf|\xed\xa0\x80|\xe2\x82"), u"\ufffd\ufffd|\ufffd|\ufffd");
}

TEST(StandinService, ServesTheFourPairsAndRefusesOthers) {
  Host host(nullptr);
  HostText hostText;
  ToHostText(hostText, "caf\u00e9 \u0394");
  char buffer[256];
  auto request = [&](std::int32_t form, std::int32_t charset, const void* source, void* destination) {
    zentrik::TextConversionRequest r{};
    r.form = form;
    r.charset = charset;
    r.source = source;
    r.destination = destination;
    host.Serve(zentrik::kTextConversionService, r);
    return r.error;
  };
  EXPECT_EQ(request(2, 2, &hostText, buffer), kOk);
  EXPECT_STREQ(buffer, "caf\xe9 ?");
  EXPECT_EQ(request(2, 1, &hostText, buffer), kOk);
  EXPECT_STREQ(buffer, "caf\u00e9 \u0394");
  HostText out;
  EXPECT_EQ(request(3, 3, "\x80" "5", &out), kOk);
  EXPECT_EQ(FromHostText(out), "\u20ac5");
  EXPECT_EQ(request(3, 1, "\u0394", &out), kOk);
  EXPECT_EQ(FromHostText(out), "\u0394");
  EXPECT_EQ(request(4, 4, "x", &out), kUnsupported);
  EXPECT_EQ(request(2, -1, &hostText, buffer), kUnsupported);

  // At most 255 characters and the NUL reach a plug-in buffer; a cut is reported.
  ToHostText(hostText, std::string(254, 'a') + "\u00e9\u00e9");
  std::memset(buffer, 'Z', sizeof buffer);
  EXPECT_EQ(request(2, 2, &hostText, buffer), kCutShort);
  EXPECT_EQ(std::strlen(buffer), 255u);
  EXPECT_EQ(request(2, 1, &hostText, buffer), kCutShort);
  EXPECT_EQ(std::strlen(buffer), 254u);  // the two-byte character is not split

  char unterminated[256];
  std::memset(unterminated, '1', sizeof unterminated);
  EXPECT_EQ(request(3, 3, unterminated, &out), kUnterminated);
  EXPECT_EQ(host.Requests().size(), 9u);
}

}  // namespace
