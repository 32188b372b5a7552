// The monitor's identity from EDID bytes as monitors and drivers hand them out, and from
// the broken and hostile ones a server property can carry.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "edid.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A base block as a monitor's would be: header, ids, version 1.4, a first detailed timing
// (1920x1080 at 148.5 MHz) and the descriptors given, then the checksum.
struct Block {
  // Three letters of five bits each, A as 1: 0x10AC splits into 4, 5 and 12, so D, E, L.
  std::uint16_t vendor = 0x10AC;  // "DEL"
  std::uint16_t product = 0xA0C4;
  std::uint32_t serialNumber = 0;
  // At most three fit: they start at bytes 72, 90 and 108, and the next 18 bytes would run past
  // the block's end.
  std::vector<std::pair<std::uint8_t, std::string>> descriptors;  // tag, text
  // Just the count written to byte 126; no bytes follow from it. A test that wants the extension
  // itself appends one with Concat, and one that leaves it out gets a block announcing more than
  // it holds.
  std::uint8_t extensions = 0;

  Bytes Make() const {
    Bytes b(128, 0);
    const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), b.begin());
    // The vendor goes high byte first, the product and serial number low byte first.
    b[8] = static_cast<std::uint8_t>(vendor >> 8);
    b[9] = static_cast<std::uint8_t>(vendor);
    b[10] = static_cast<std::uint8_t>(product);
    b[11] = static_cast<std::uint8_t>(product >> 8);
    for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<std::uint8_t>(serialNumber >> (8 * i));
    b[16] = 12;  // week
    b[17] = 24;  // 2014
    b[18] = 1;
    b[19] = 4;
    const std::uint8_t timing[18] = {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58,
                                     0x2C, 0x45, 0x00, 0x13, 0x2B, 0x21, 0x00, 0x00, 0x1E};
    // The timing fills bytes 54 to 71. Its first two bytes are the pixel clock, low byte first, in
    // units of 10 kHz: 0x3A02 is 14850, so 148.5 MHz.
    std::copy(std::begin(timing), std::end(timing), b.begin() + 54);
    std::size_t at = 72;
    for (const auto& [tag, text] : descriptors) {
      // The bytes before the tag stay zero from the fill; a zero clock there is what tells a
      // descriptor from a timing.
      b[at + 3] = tag;
      std::size_t i = 0;
      for (; i < text.size() && i < 13; ++i) b[at + 5 + i] = static_cast<std::uint8_t>(text[i]);
      // Text under 13 bytes ends in a line feed and is padded with spaces: "DELL U2415" takes ten,
      // then the line feed, then two spaces. Longer text is cut at 13 and gets no line feed.
      if (i < 13) b[at + 5 + i++] = 0x0A;
      for (; i < 13; ++i) b[at + 5 + i] = 0x20;
      at += 18;
    }
    b[126] = extensions;
    // Comes last, since the checksum covers the bytes set above, the extension count included.
    Seal(b);
    return b;
  }

  // Sets the last byte so that all 128 add up to a multiple of 256. The outer remainder turns 256
  // into 0 when the others already do.
  static void Seal(Bytes& b) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < 127; ++i) sum += b[i];
    b[127] = static_cast<std::uint8_t>((256 - sum % 256) % 256);
  }
};

// A CEA-861 extension block, as a television's second block.
Bytes CeaExtension() {
  Bytes b(128, 0);
  b[0] = 0x02;
  b[1] = 0x03;
  b[2] = 0x04;
  unsigned sum = 0;
  for (std::size_t i = 0; i < 127; ++i) sum += b[i];
  // The bytes above add up to 9, so this is 247.
  b[127] = static_cast<std::uint8_t>((256 - sum % 256) % 256);
  return b;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Works on a copy, so the block passed in stays as it was. Resealing lets a changed block pass the
// checksum, so that the change itself is what gets judged; without it the checksum is what fails.
Bytes Changed(Bytes b, std::size_t at, std::uint8_t value, bool reseal) {
  b[at] = value;
  if (reseal) Block::Seal(b);
  return b;
}

Bytes Truncated(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

const Block kNamed{0x10AC, 0xA0C4, 0x31303030, {{0xFF, "7MT0167L1ABC"}, {0xFC, "DELL U2415"}, {0xFD, ""}}};
// 16843009 is 0x01010101, the same in either byte order, so this serial does not show which order
// the parser reads.
const Block kNumbered{0x4C2D, 0x0E27, 16843009, {{0xFC, "S24E450"}}};  // "SAM"
const Block kBare{0x0675, 0x22A3, 0, {}};                               // "ASU", no descriptors

TEST(Edid, IdentityFromEachKindOfBlock) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::optional<platform::EdidIdentity> expected;
    // Looked at just for rows that expect no identity; an empty text there would match whatever
    // reason came back.
    const char* why;  // the failure's reason, in part
  };
  const Case cases[] = {
      {"name and serial descriptors", kNamed.Make(), platform::EdidIdentity{"DEL", "DELL U2415", "7MT0167L1ABC"}, ""},
      {"serial as a number only", kNumbered.Make(), platform::EdidIdentity{"SAM", "S24E450", "16843009"}, ""},
      {"no descriptors, serial 0: product code, no serial", kBare.Make(), platform::EdidIdentity{"ASU", "0x22A3", ""},
       ""},
      {"a serial string wins over the number", Block{0x10AC, 1, 99, {{0xFF, "ABC"}}}.Make(),
       platform::EdidIdentity{"DEL", "0x0001", "ABC"}, ""},
      {"thirteen characters, no line feed", Block{0x10AC, 1, 0, {{0xFC, "ABCDEFGHIJKLMNOP"}}}.Make(),
       platform::EdidIdentity{"DEL", "ABCDEFGHIJKLM", ""}, ""},
      {"an extension block after the base", Concat(Block{kNamed}.Make(), CeaExtension()),
       platform::EdidIdentity{"DEL", "DELL U2415", "7MT0167L1ABC"}, ""},
      {"an extension announced but not sent: the base block stands",
       Block{0x10AC, 0xA0C4, 0, {{0xFC, "TV"}}, 1}.Make(), platform::EdidIdentity{"DEL", "TV", ""}, ""},
      {"control bytes and high bytes in a name are dropped",
       Block{0x10AC, 1, 0, {{0xFC, std::string("A\x1b[2J\xE9Z")}}}.Make(), platform::EdidIdentity{"DEL", "A[2JZ", ""},
       ""},
      {"DEL is dropped as the other control bytes are",
       Block{0x10AC, 1, 0, {{0xFC, std::string("A\x7F" "B\x7F")}}}.Make(), platform::EdidIdentity{"DEL", "AB", ""}, ""},
      {"a vendor id with no letter for a part", Block{0x0000, 1, 0, {}}.Make(), platform::EdidIdentity{"???", "0x0001", ""},
       ""},
      // A detailed timing whose fourth byte reads like a name tag is a timing all the same.
      {"a timing is no descriptor", Changed(kBare.Make(), 54 + 3, 0xFC, true),
       platform::EdidIdentity{"ASU", "0x22A3", ""}, ""},
      // Only a pixel clock of zero in both bytes makes a descriptor.
      {"a timing whose clock has a zero low byte", Changed(Changed(kBare.Make(), 54, 0x00, false), 54 + 3, 0xFC, true),
       platform::EdidIdentity{"ASU", "0x22A3", ""}, ""},
      {"a timing whose clock has a zero high byte", Changed(Changed(kBare.Make(), 55, 0x00, false), 54 + 3, 0xFF, true),
       platform::EdidIdentity{"ASU", "0x22A3", ""}, ""},
      {"bad checksum", Changed(kNamed.Make(), 127, static_cast<std::uint8_t>(kNamed.Make()[127] + 1), false),
       std::nullopt, "checksum"},
      {"a byte changed after the checksum", Changed(kNamed.Make(), 80, 'X', false), std::nullopt, "checksum"},
      {"truncated by one byte", Truncated(kNamed.Make(), 127), std::nullopt, "shorter"},
      {"only the header", Truncated(kNamed.Make(), 8), std::nullopt, "shorter"},
      {"empty", Bytes{}, std::nullopt, "shorter"},
      {"wrong header", Changed(kNamed.Make(), 0, 0x01, true), std::nullopt, "header"},
      {"an extension block alone", CeaExtension(), std::nullopt, "header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    const std::optional<platform::EdidIdentity> got = platform::ParseEdid(c.bytes, &why);
    // Stops the whole test on a mismatch, since the lines below read the expected identity and
    // would otherwise do so where there is none.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << why;
    if (got) {
      EXPECT_EQ(got->make, c.expected->make);
      EXPECT_EQ(got->model, c.expected->model);
      EXPECT_EQ(got->serial, c.expected->serial);
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

}  // namespace
