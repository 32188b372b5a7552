/*
 * Reads a character picture into an Icon and writes that Icon out as a plain pixel dump, a PNG or
 * an ICO. Parse sets the limits the writers rely on: its result has at least one row, sides of at
 * most 1024, and exactly width * height entries in argb. The writers take their sizes and indices
 * from those fields without checking them again, so an Icon filled in by other means must keep the
 * same rule. The PNG path wraps its rows in a zlib stream and then in chunks with checksums, while
 * the ICO path writes its headers and rows directly.
 */
#include "icon_text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <sstream>
#include <stdexcept>

namespace icontext {

// On false argb is left untouched. Alpha is either 0x00 or 0xFF here, so the 1-bit mask in
// EncodeIco loses nothing for these colours.
bool LegendColor(char c, std::uint32_t& argb) {
  switch (c) {
    case '.': argb = 0x00000000u; return true;  // transparent
    case '#': argb = 0xFF3C3F44u; return true;  // frame: dark grey
    case 'b': argb = 0xFF1F5FAFu; return true;  // screen: blue
    case 'l': argb = 0xFF7FB2E5u; return true;  // screen: light blue
    case 'w': argb = 0xFFFFFFFFu; return true;  // white
    case 's': argb = 0xFF9EA2A8u; return true;  // stand: grey
    default: return false;
  }
}

Icon Parse(const std::string& text) {
  Icon icon;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // getline leaves the '\r' of a CRLF ending in place; kept, it would count as a pixel and be
    // refused by the legend.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // '#' is also a pixel, so only "# " or a lone "#" is skipped: "#bb#" is a row. It follows that
    // a picture one pixel wide cannot have a frame pixel.
    if (line.empty() || line == "#" || line.rfind("# ", 0) == 0) continue;
    const auto where = [&] { return "line " + std::to_string(number) + ": "; };
    // Height 0 means no row has been read yet, so this row fixes the width for the rest.
    if (icon.height == 0) {
      if (line.size() > 1024) throw std::runtime_error(where() + "wider than 1024 pixels");
      icon.width = static_cast<std::int32_t>(line.size());
    } else if (static_cast<std::int32_t>(line.size()) != icon.width) {
      throw std::runtime_error(where() + std::to_string(line.size()) + " pixels, the first row has " +
                               std::to_string(icon.width));
    }
    // Tested before the row is stored, so row 1025 is refused and argb never grows past 1024 *
    // 1024 entries.
    if (icon.height == 1024) throw std::runtime_error(where() + "taller than 1024 pixels");
    for (std::size_t i = 0; i < line.size(); ++i) {
      std::uint32_t argb = 0;
      if (!LegendColor(line[i], argb))
        throw std::runtime_error(where() + "column " + std::to_string(i + 1) + ": '" + line[i] +
                                 "' is not in the legend");
      icon.argb.push_back(argb);
    }
    ++icon.height;
  }
  if (icon.height == 0) throw std::runtime_error("no pixel rows");
  return icon;
}

std::vector<std::uint8_t> Serialize(const Icon& icon) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(8 + icon.argb.size() * 4);
  const auto put = [&](std::uint32_t v) {
    // Lowest byte first: 0xFF1F5FAF becomes AF 5F 1F FF.
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  put(static_cast<std::uint32_t>(icon.width));
  put(static_cast<std::uint32_t>(icon.height));
  for (std::uint32_t pixel : icon.argb) put(pixel);
  return bytes;
}

namespace {

void PutBigEndian(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  // Built once, on the first call: entry n is the remainder of byte n after eight shifts, so the
  // loop below handles a whole byte per step.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::uint32_t Adler32(const std::vector<std::uint8_t>& data) {
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : data) {
    // Reducing at every byte keeps both sums below 65521, so b fits in the upper 16 bits of the
    // result. A single zero byte gives a = 1, b = 1 and 0x00010001.
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// A chunk: length, type, data, and the CRC of type and data.
void PutChunk(std::vector<std::uint8_t>& png, const char (&type)[5], const std::vector<std::uint8_t>& data) {
  PutBigEndian(png, static_cast<std::uint32_t>(data.size()));
  // Taken after the length is written, because the CRC leaves the length out.
  const std::size_t crcStart = png.size();
  // type + 4 stops before the terminating zero of the five-char array.
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  PutBigEndian(png, Crc32(png.data() + crcStart, png.size() - crcStart));
}

// A zlib stream holding raw in stored deflate blocks of at most 65535 bytes each.
std::vector<std::uint8_t> StoredZlib(const std::vector<std::uint8_t>& raw) {
  std::vector<std::uint8_t> out = {0x78, 0x01};  // deflate, 32 KiB window; 0x7801 % 31 == 0
  std::size_t done = 0;
  do {
    // 70000 bytes make two blocks, 65535 and then 4465, and only the second is marked last. The do
    // loop runs once even for empty input, since a deflate stream needs a final block.
    const std::size_t length = std::min<std::size_t>(raw.size() - done, 65535);
    const bool last = done + length == raw.size();
    out.push_back(last ? 1 : 0);  // BFINAL, BTYPE 00 (stored)
    const auto len = static_cast<std::uint16_t>(length);
    // ~ works on an int, so the cast cuts the complement back to 16 bits: 0x1171 gives 0xEE8E.
    const auto nlen = static_cast<std::uint16_t>(~len);
    for (std::uint16_t v : {len, nlen}) {
      out.push_back(static_cast<std::uint8_t>(v & 0xFF));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(done),
               raw.begin() + static_cast<std::ptrdiff_t>(done + length));
    done += length;
  } while (done < raw.size());
  // The checksum covers the raw bytes, not the block headers, and is big-endian, unlike the block
  // lengths.
  PutBigEndian(out, Adler32(raw));
  return out;
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const Icon& icon) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  PutBigEndian(header, static_cast<std::uint32_t>(icon.width));
  PutBigEndian(header, static_cast<std::uint32_t>(icon.height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, no interlace
  PutChunk(png, "IHDR", header);

  std::vector<std::uint8_t> rows;
  // One filter byte and four bytes per pixel: a 32 x 32 icon takes 32 * 129 = 4128 bytes.
  rows.reserve(static_cast<std::size_t>(icon.height) * (1 + 4 * static_cast<std::size_t>(icon.width)));
  for (std::int32_t y = 0; y < icon.height; ++y) {
    rows.push_back(0);  // filter type None
    for (std::int32_t x = 0; x < icon.width; ++x) {
      const std::uint32_t argb = icon.argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(icon.width) +
                                           static_cast<std::size_t>(x)];
      // PNG wants R, G, B, A, so alpha moves from the top byte to the end: 0xFF1F5FAF becomes 1F
      // 5F AF FF.
      rows.insert(rows.end(), {static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
                               static_cast<std::uint8_t>(argb), static_cast<std::uint8_t>(argb >> 24)});
    }
  }
  PutChunk(png, "IDAT", StoredZlib(rows));
  PutChunk(png, "IEND", {});
  return png;
}

namespace {

// Writes the low `bytes` bytes of value; higher ones are dropped.
void PutLittleEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::vector<std::uint8_t> EncodeIco(const Icon& icon) {
  const auto width = static_cast<std::uint32_t>(icon.width), height = static_cast<std::uint32_t>(icon.height);
  // Width 32 gives 4 bytes a row, width 33 gives 8.
  const std::uint32_t maskStride = ((width + 31) / 32) * 4;  // 1 bit a pixel, rows of whole 32-bit words
  // Header, colour rows and mask rows: 40 + 4096 + 128 = 4264 for 32 x 32. It must match what is
  // appended below, as the directory entry announces it before the image is written.
  const std::uint32_t imageSize = 40 + width * height * 4 + maskStride * height;
  std::vector<std::uint8_t> ico;
  PutLittleEndian(ico, 0, 2);  // reserved
  PutLittleEndian(ico, 1, 2);  // an icon
  PutLittleEndian(ico, 1, 2);  // one image
  ico.push_back(static_cast<std::uint8_t>(width >= 256 ? 0 : width));  // 0 stands for 256
  ico.push_back(static_cast<std::uint8_t>(height >= 256 ? 0 : height));
  ico.push_back(0);            // no colour table
  ico.push_back(0);            // reserved
  PutLittleEndian(ico, 1, 2);  // planes
  PutLittleEndian(ico, 32, 2);
  PutLittleEndian(ico, imageSize, 4);
  // 6 bytes of file header and one 16-byte directory entry, exactly what has been written once
  // this field is in.
  PutLittleEndian(ico, 6 + 16, 4);  // where the image starts
  // BITMAPINFOHEADER: the height counts the colour rows and the mask rows.
  PutLittleEndian(ico, 40, 4);
  PutLittleEndian(ico, width, 4);
  // A 32-pixel icon stores 64 here, though the directory entry above says 32.
  PutLittleEndian(ico, height * 2, 4);
  PutLittleEndian(ico, 1, 2);
  PutLittleEndian(ico, 32, 2);
  PutLittleEndian(ico, 0, 4);  // BI_RGB
  PutLittleEndian(ico, width * height * 4 + maskStride * height, 4);
  for (int i = 0; i < 4; ++i) PutLittleEndian(ico, 0, 4);  // resolution and colour counts
  // Rows from the bottom: BGRA, then the mask (1 = transparent) for systems without alpha.
  for (std::uint32_t row = height; row-- > 0;)
    for (std::uint32_t x = 0; x < width; ++x) PutLittleEndian(ico, icon.argb[row * width + x], 4);
  // The test comes before the decrement, so the unsigned row runs from height - 1 down to 0 and
  // the loop ends there.
  for (std::uint32_t row = height; row-- > 0;) {
    std::vector<std::uint8_t> mask(maskStride, 0);
    // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. Padding bits past the
    // width stay 0.
    for (std::uint32_t x = 0; x < width; ++x)
      if ((icon.argb[row * width + x] >> 24) == 0) mask[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    ico.insert(ico.end(), mask.begin(), mask.end());
  }
  return ico;
}

}  // namespace icontext
