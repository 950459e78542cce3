// The stand-in host keeps its contract: its character sets, its text form and
// its error codes. The suites lean on it, so it is checked on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "host.h"
#include "text_codec.h"

namespace {

using namespace standin;

// Builds a request block as a 32-bit plug-in lays it out (404 bytes: error at
// 270, form at 272, character set at 276, source at 280, destination at 284;
// the 64-bit test build has 8-byte addresses one after the other) and serves
// it. Returns the error field afterwards.
std::int16_t Serve(Host& host, std::int32_t selector, std::int32_t form, std::int32_t charset, const void* source,
                   void* destination, std::int16_t errorBefore = 0) {
  std::uint8_t block[408];
  std::memset(block, 0xEE, sizeof block);
  std::memcpy(block + 270, &errorBefore, 2);
  std::memcpy(block + 272, &form, 4);
  std::memcpy(block + 276, &charset, 4);
  std::memcpy(block + 280, &source, sizeof source);
  std::memcpy(block + 280 + sizeof(void*), &destination, sizeof destination);
  host.Serve(selector, block);
  std::int16_t error;
  std::memcpy(&error, block + 270, 2);
  return error;
}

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
  auto request = [&](std::int32_t form, std::int32_t charset, const void* source, void* destination,
                     std::int32_t selector = -424) {
    return Serve(host, selector, form, charset, source, destination);
  };
  EXPECT_EQ(request(2, 2, &hostText, buffer), kOk);
  EXPECT_STREQ(buffer, "caf\xe9 ?");
  EXPECT_EQ(request(2, 1, &hostText, buffer), kOk);
  EXPECT_STREQ(buffer, "caf\u00e9 \u0394");
  HostText out;
  EXPECT_EQ(request(3, 3,
                    "\x80"
                    "5",
                    &out),
            kOk);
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

  // Any other service selector is refused, and nothing is written.
  std::memset(buffer, 'Z', sizeof buffer);
  EXPECT_EQ(request(2, 2, &hostText, buffer, -423), kUnknownService);
  EXPECT_EQ(buffer[0], 'Z');
  EXPECT_EQ(host.Requests().size(), 10u);
  EXPECT_EQ(host.Requests().back().selector, -423);
}

// The unkind modes: whole text with no regard for the buffer, a failed
// conversion that writes nothing, and a success that leaves the error field alone.
TEST(StandinService, UnkindModes) {
  Host host(nullptr);
  HostText hostText;
  ToHostText(hostText, std::string(3000, 'q') + "\u00e9");
  std::string buffer(4000, 'Z');

  host.SetTextDelivery(TextDelivery::Whole);
  EXPECT_EQ(Serve(host, -424, 2, 2, &hostText, buffer.data()), kOk);
  EXPECT_EQ(std::strlen(buffer.data()), 3001u);
  EXPECT_EQ(buffer[3000], '\xe9');
  EXPECT_EQ(buffer[3002], 'Z');

  host.SetServiceFault(ServiceFault::Fail);
  buffer.assign(4000, 'Z');
  EXPECT_EQ(Serve(host, -424, 2, 2, &hostText, buffer.data()), kFailed);
  EXPECT_EQ(buffer[0], 'Z');

  host.SetServiceFault(ServiceFault::KeepErrorField);
  EXPECT_EQ(Serve(host, -424, 2, 2, &hostText, buffer.data(), 77), 77);
  EXPECT_EQ(std::strlen(buffer.data()), 3001u);
  EXPECT_EQ(Serve(host, -424, 4, 4, &hostText, buffer.data(), 77), kUnsupported);  // errors are still reported
  ASSERT_EQ(host.Requests().size(), 4u);
  EXPECT_EQ(host.Requests()[2].errorOnEntry, 77);
  EXPECT_EQ(host.Requests()[2].errorReturned, kOk);
}

}  // namespace
