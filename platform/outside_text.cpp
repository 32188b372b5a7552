/*
 * Rewrites arbitrary bytes as bounded UTF-8 in one pass from left to right. At each position the
 * decoder yields a whole sequence with its code point, or 0, and the loop copies, substitutes or
 * drops accordingly. Nothing is kept between calls.
 */
#include "outside_text.h"

#include <cstdint>

namespace platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at text[at], or 0 when it is not one (a stray
// continuation byte, an overlong form, a surrogate, past U+10FFFF, or cut short).
std::size_t ValidSequenceLength(std::string_view text, std::size_t at, char32_t* codePoint) {
  // Plain char may be signed: without the cast, bytes from 0x80 up could turn negative and pass as
  // ASCII.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return 0;
  }
  // Checked before any continuation byte is read; at must be below text.size(), or the subtraction
  // wraps.
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Six bits per continuation byte: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *codePoint = value;
  return length;
}

bool IsWhiteSpaceControl(char32_t c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsControl(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

}  // namespace

std::string CleanOutsideText(std::string_view text, std::size_t maxBytes) {
  std::string clean;
  clean.reserve(text.size() < maxBytes ? text.size() : maxBytes);
  for (std::size_t at = 0; at < text.size();) {
    char32_t codePoint = 0;
    const std::size_t length = ValidSequenceLength(text, at, &codePoint);
    std::string_view piece;
    if (length == 0) {
      piece = kReplacement;
      // Skips one byte only, so a valid character right after a broken lead survives; ED A0 80, a
      // surrogate, gives three replacements.
      ++at;
    } else {
      piece = text.substr(at, length);
      at += length;
      // Must come before IsControl, which also matches these and would drop them, joining the
      // words on either side.
      if (IsWhiteSpaceControl(codePoint)) piece = " ";
      else if (IsControl(codePoint)) continue;
    }
    // A piece goes in whole or ends the text: with maxBytes 4, "ab" plus a three-byte character
    // stays "ab".
    if (clean.size() + piece.size() > maxBytes) break;
    clean.append(piece);
  }
  return clean;
}

}  // namespace platform
