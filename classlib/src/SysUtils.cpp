/*
 * Converts integers to and from text, trims blanks, and recodes text between Windows-1252 and
 * UTF-8. TryStrToInt picks the hexadecimal or decimal parser from the prefix and reports failure
 * by its result, while StrToInt wraps it and throws instead. Both recoders work from one table for
 * the bytes 0x80 to 0x9F, so a character found there survives a round trip. Nothing is kept
 * between calls.
 */
#include "classlib/SysUtils.h"

#include <cstddef>

namespace vcl {

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fails on an empty digit run, so "$" alone is no number, and leaves value untouched on any
// failure.
bool ParseHex(const std::string& text, std::size_t start, std::int32_t& value) {
  if (start >= text.size()) return false;
  std::uint32_t result = 0;
  int significant = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return false;
    // Leading zeros do not count towards the eight digits that fit 32 bits: "$0000000001" has one
    // significant digit and passes, "$100000000" has nine and fails.
    if (significant > 0 || digit != 0) ++significant;
    if (significant > 8) return false;
    result = (result << 4) | static_cast<std::uint32_t>(digit);
  }
  // The 32 bits are taken as they are, so "$FFFFFFFF" gives -1 rather than a range error.
  value = static_cast<std::int32_t>(result);
  return true;
}

bool ParseDecimal(const std::string& text, std::int32_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size()) return false;
  // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    // Testing after each digit keeps magnitude far below the 64-bit limit, however long the text
    // is.
    if (magnitude > limit) return false;
  }
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

}  // namespace

bool TryStrToInt(const std::string& text, std::int32_t& value) {
  if (text.empty()) return false;
  // The prefix must come first: "-$10" goes to the decimal parser and fails at the "$". Blanks are
  // not skipped either, so callers trim beforehand.
  if (text[0] == '$' || text[0] == 'x' || text[0] == 'X') return ParseHex(text, 1, value);
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return ParseHex(text, 2, value);
  return ParseDecimal(text, value);
}

std::int32_t StrToInt(const std::string& text) {
  std::int32_t value = 0;
  if (!TryStrToInt(text, value)) throw EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

std::string Trim(const std::string& text) {
  // The cast matters where char is signed: without it bytes from 0x80 up would be negative and
  // count as blanks.
  auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && isBlank(text[first])) ++first;
  while (last > first && isBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

namespace {

// Code points of 0x80..0x9F; 0 where Windows-1252 defines none.
constexpr char16_t kHighBlock[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The length of the UTF-8 sequence at text[i] and its code point; 0 when it is not one.
std::size_t DecodeUtf8(const std::string& text, std::size_t i, char32_t& cp) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 upwards would pass U+10FFFF, so these
  // get length 0, as do stray continuation bytes.
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2
                             : lead >= 0xE0 && lead < 0xF0               ? 3
                             : lead >= 0xF0 && lead < 0xF5               ? 4
                                                                         : 0;
  if (length == 0) return 0;
  // Keeps the payload bits of the lead byte; each continuation byte then adds six. E2 82 AC gives
  // 0x2, then 0x82, then 0x20AC.
  cp = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) return 0;
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (next & 0x3F);
  }
  return length;
}

}  // namespace

std::string Win1252ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    char32_t cp = c;
    // Only this block differs from Latin-1; other bytes equal their code point. Byte 0x80 becomes
    // U+20AC, and an undefined one such as 0x81 becomes U+FFFD.
    if (c >= 0x80 && c <= 0x9F) cp = kHighBlock[c - 0x80] ? kHighBlock[c - 0x80] : 0xFFFD;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::string Utf8ToWin1252(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t length = DecodeUtf8(text, i, cp);
    if (length == 0) {  // not UTF-8: the byte stays as it is
      out += text[i++];
      continue;
    }
    i += length;
    char mapped = '?';
    // These ranges have the same number in both encodings. Code points 0x80 to 0x9F are left to
    // the table search, which does not hold them, and so end as '?'.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      mapped = static_cast<char>(cp);
    } else {
      for (int k = 0; k < 32; ++k)
        if (kHighBlock[k] != 0 && kHighBlock[k] == cp) mapped = static_cast<char>(0x80 + k);
    }
    out += mapped;
  }
  return out;
}

}  // namespace vcl
