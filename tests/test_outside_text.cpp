// Outside text on its way in: what a terminal would act on is gone, UTF-8 stays valid, and
// the length is bounded.
#include "outside_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* what;
  std::string in;
  std::string out;
};

TEST(OutsideText, KeepsTextAndRemovesWhatATerminalWouldActOn) {
  const Case cases[] = {
      {"plain", "HEADLESS-1", "HEADLESS-1"},
      {"UTF-8 kept", "\xC3\xA9" "cran \xE2\x82\xAC", "\xC3\xA9" "cran \xE2\x82\xAC"},
      {"title escape", "A\x1B]0;owned\x07Z", "A]0;ownedZ"},
      {"cursor report request", "\x1B[6n", "[6n"},
      {"line feed forges no line", "model\nDUMMY9 fake", "model DUMMY9 fake"},
      {"tab and carriage return", "a\tb\rc", "a b c"},
      {"DEL", "a\x7F" "b", "ab"},
      {"C1 CSI (U+009B)", "a\xC2\x9B" "6n", "a6n"},
      {"NUL inside", std::string("a\0b", 3), "ab"},
      {"stray continuation byte", "a\x80" "b", "a\xEF\xBF\xBD" "b"},
      {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut short at the end", "ok\xE2\x82", "ok\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::CleanOutsideText(c.in), c.out);
  }
}

TEST(OutsideText, IsBoundedAtACharacterBoundary) {
  EXPECT_EQ(platform::CleanOutsideText(std::string(4000, 'x')).size(), platform::kOutsideTextMaxBytes);
  // Three bytes a character: the fourth would pass 10 bytes and is left out whole.
  EXPECT_EQ(platform::CleanOutsideText("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 10),
            "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC");
}

}  // namespace
