// Run-time helpers: the exception base, integer and text conversions, trimming.
// Texts are 8-bit Windows-1252 strings; Win1252ToUtf8 converts where text leaves us.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace vcl {

// Base of every exception the class library and its users raise.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// A text that is not a valid number.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Decimal text of a value: no sign for non-negative values, no leading zeros.
std::string IntToStr(std::int64_t value);

// Converts a whole text to a signed 32-bit integer. Decimal with an optional sign, or
// hexadecimal after "$", "x", "X", "0x" or "0X" (at most eight significant digits, taken
// as two's complement). Nothing else is allowed, blanks included.
bool TryStrToInt(const std::string& text, std::int32_t& value);
// As TryStrToInt; raises EConvertError "'<text>' is not a valid integer value".
std::int32_t StrToInt(const std::string& text);

// Removes every character from 0 to 32 at both ends.
std::string Trim(const std::string& text);

// Windows-1252 bytes to UTF-8 (undefined code points become U+FFFD).
std::string Win1252ToUtf8(const std::string& text);
// UTF-8 to Windows-1252: characters the code page lacks become '?', bytes that are not
// UTF-8 pass as they are.
std::string Utf8ToWin1252(const std::string& text);

}  // namespace vcl
