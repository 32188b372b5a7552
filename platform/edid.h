// The monitor's identity from an EDID base block (VESA E-EDID 1.3/1.4): who made it, what
// model it is, and its serial. The bytes come from outside (a monitor, a driver, a
// server property), so every read is bounds-checked and a block whose checksum fails
// gives nothing. Pure: no system call, for every backend that gets EDID bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform {

struct EdidIdentity {
  // The three-letter PNP manufacturer id ("DEL", "SAM").
  std::string make;
  // The monitor name descriptor; else the product code, as "0x" and four hex digits.
  std::string model;
  // The serial string descriptor; else the serial number in decimal; empty when it is 0.
  std::string serial;
};

// The identity in the first 128 bytes; extension blocks after them are not read. None,
// with why in *whyNot, when the bytes are fewer than a block, the header is wrong or the
// checksum fails. Descriptor texts keep printable ASCII only, without their padding.
std::optional<EdidIdentity> ParseEdid(std::span<const std::uint8_t> bytes, std::string* whyNot = nullptr);

}  // namespace platform
