/*
 * Checks text helpers against exact expected results: integer parsing with and without an
 * exception, trimming, and conversion between Windows-1252 and UTF-8 in both directions. The tests
 * share no state. Parsing runs from a table whose rows give the text, whether it parses and the
 * value; the last test sends the non-zero bytes through both converters in turn.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "classlib/SysUtils.h"

namespace {

struct IntCase {
  const char* text;
  bool ok;
  std::int32_t value;
};

TEST(StrToInt, AcceptsDecimalAndHexadecimalForms) {
  // Hexadecimal digits fill the 32 bits as they stand, so $ffffffff is -1. The limit is on the
  // value and not the digit count: nine digits pass in $000000001. A sign goes with decimal only.
  const IntCase cases[] = {
      {"0", true, 0},           {"800", true, 800},        {"+32", true, 32},
      {"-800", true, -800},     {"0800", true, 800},       {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},                    {"2147483648", false, 0},
      {"-2147483649", false, 0}, {"99999999999", false, 0}, {"$320", true, 800},
      {"x258", true, 600},      {"X258", true, 600},       {"0x258", true, 600},
      {"0X258", true, 600},     {"$ffffffff", true, -1},   {"$FFFFFFFF", true, -1},
      {"$80000000", true, INT32_MIN}, {"$000000001", true, 1}, {"$100000000", false, 0},
      {"$", false, 0},          {"0x", false, 0},          {"-$10", false, 0},
      {"+0x10", false, 0},      {"", false, 0},            {"+", false, 0},
      {"3 2", false, 0},        {" 1", false, 0},          {"1a", false, 0},
      {"$1g", false, 0},
  };
  for (const auto& c : cases) {
    // No row holds 12345, so a success that stored nothing would show.
    std::int32_t value = 12345;
    EXPECT_EQ(vcl::TryStrToInt(c.text, value), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
  }
}

TEST(StrToInt, FailureNamesTheText) {
  try {
    vcl::StrToInt("3 2");
    FAIL() << "no exception";
  } catch (const vcl::EConvertError& e) {
    EXPECT_EQ(e.Message(), "'3 2' is not a valid integer value");
  }
}

TEST(Trim, RemovesEveryControlCharacterAndSpaceAtBothEnds) {
  // The length 10 keeps the final NUL, which a plain C string would lose.
  EXPECT_EQ(vcl::Trim(std::string("\x01\t 8 00\r\n\0", 10)), "8 00");
  EXPECT_EQ(vcl::Trim("   "), "");
  EXPECT_EQ(vcl::Trim("\xA0x\xA0"), "\xA0x\xA0");  // a no-break space is not a blank
}

TEST(Win1252ToUtf8, ConvertsAccentsAndTheHighBlock) {
  EXPECT_EQ(vcl::Win1252ToUtf8("Il faut red\xE9marrer"), "Il faut red\xC3\xA9marrer");
  EXPECT_EQ(vcl::Win1252ToUtf8("\x80\x9C"), "\xE2\x82\xAC\xC5\x93");
  EXPECT_EQ(vcl::Win1252ToUtf8("\x81"), "\xEF\xBF\xBD");
}

TEST(Utf8ToWin1252, MapsWhatTheCodePageHasAndMarksTheRest) {
  EXPECT_EQ(vcl::Utf8ToWin1252("red\xC3\xA9marrer"), "red\xE9marrer");
  EXPECT_EQ(vcl::Utf8ToWin1252("\xE2\x82\xAC\xC5\x93"), "\x80\x9C");
  EXPECT_EQ(vcl::Utf8ToWin1252("\xE4\xB8\xAD"), "?");
  EXPECT_EQ(vcl::Utf8ToWin1252("a\xE9z"), "a\xE9z");  // not UTF-8: bytes kept
  EXPECT_EQ(vcl::Utf8ToWin1252("\xC3"), "\xC3");
  // Every character of the code page comes back as the byte it came from.
  std::string all;
  // NUL is left out.
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  std::string expected = all;
  // These five bytes have no character: they become U+FFFD, then '?'.
  for (char& c : expected)
    if (c == '\x81' || c == '\x8D' || c == '\x8F' || c == '\x90' || c == '\x9D') c = '?';
  EXPECT_EQ(vcl::Utf8ToWin1252(vcl::Win1252ToUtf8(all)), expected);
}

}  // namespace
