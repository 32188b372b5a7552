// EDID base block: the identity parts only.
#include "edid.h"

#include <array>
#include <cstdio>

namespace platform {
namespace {

constexpr std::size_t kBlockSize = 128;
constexpr std::array<std::uint8_t, 8> kHeader = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t kDescriptorsAt = 54;
constexpr std::size_t kDescriptorSize = 18;
constexpr std::size_t kDescriptorCount = 4;
static_assert(kDescriptorsAt + kDescriptorCount * kDescriptorSize <= kBlockSize - 2);
constexpr std::uint8_t kSerialTag = 0xFF;
constexpr std::uint8_t kNameTag = 0xFC;

bool Fail(std::string* whyNot, const char* why) {
  if (whyNot) *whyNot = why;
  return false;
}

// A descriptor's text: up to 13 bytes, ended by a line feed, padded with spaces. Bytes
// outside printable ASCII would reach terminals and JSON as they are: they are dropped.
std::string DescriptorText(std::span<const std::uint8_t, kDescriptorSize> descriptor) {
  std::string text;
  for (std::size_t i = 5; i < kDescriptorSize && descriptor[i] != 0x0A; ++i)
    if (descriptor[i] >= 0x20 && descriptor[i] < 0x7F) text.push_back(static_cast<char>(descriptor[i]));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

// Three letters of five bits each, 1 for 'A', big-endian in two bytes.
std::string ManufacturerId(std::uint8_t high, std::uint8_t low) {
  const unsigned packed = (static_cast<unsigned>(high) << 8) | low;
  std::string id;
  for (int shift : {10, 5, 0}) {
    const unsigned letter = (packed >> shift) & 0x1F;
    // 0 and 27..31 name no letter: a broken id shows as such rather than as text.
    id.push_back(letter >= 1 && letter <= 26 ? static_cast<char>('A' + letter - 1) : '?');
  }
  return id;
}

}  // namespace

std::optional<EdidIdentity> ParseEdid(std::span<const std::uint8_t> bytes, std::string* whyNot) {
  if (bytes.size() < kBlockSize) {
    Fail(whyNot, "EDID shorter than its 128-byte base block");
    return std::nullopt;
  }
  const std::span<const std::uint8_t, kBlockSize> block = bytes.first<kBlockSize>();
  for (std::size_t i = 0; i < kHeader.size(); ++i) {
    if (block[i] != kHeader[i]) {
      Fail(whyNot, "EDID without its fixed header");
      return std::nullopt;
    }
  }
  unsigned sum = 0;
  for (std::uint8_t byte : block) sum += byte;
  if (sum % 256 != 0) {
    Fail(whyNot, "EDID base block checksum does not add up");
    return std::nullopt;
  }

  EdidIdentity identity;
  identity.make = ManufacturerId(block[8], block[9]);
  const unsigned product = block[10] | (static_cast<unsigned>(block[11]) << 8);
  const std::uint32_t number = block[12] | (static_cast<std::uint32_t>(block[13]) << 8) |
                               (static_cast<std::uint32_t>(block[14]) << 16) |
                               (static_cast<std::uint32_t>(block[15]) << 24);
  std::string name;
  std::string serialText;
  for (std::size_t d = 0; d < kDescriptorCount; ++d) {
    const std::span<const std::uint8_t, kDescriptorSize> descriptor(
        block.data() + kDescriptorsAt + d * kDescriptorSize, kDescriptorSize);
    // A display descriptor starts with a zero pixel clock; others are timings.
    if (descriptor[0] != 0 || descriptor[1] != 0) continue;
    if (descriptor[3] == kNameTag && name.empty()) name = DescriptorText(descriptor);
    if (descriptor[3] == kSerialTag && serialText.empty()) serialText = DescriptorText(descriptor);
  }
  if (!name.empty()) {
    identity.model = name;
  } else {
    char code[8];
    std::snprintf(code, sizeof code, "0x%04X", product);
    identity.model = code;
  }
  if (!serialText.empty()) identity.serial = serialText;
  else if (number != 0) identity.serial = std::to_string(number);
  return identity;
}

}  // namespace platform
