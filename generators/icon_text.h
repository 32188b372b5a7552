// Character pictures of icons (resources/mainicon.txt), the pixel form TIcon loads, and
// the PNG file the desktop's icon theme takes, and the .ico file Windows resources take.
//
// Text: lines starting with "# " (or a lone "#") are comments; every other non-empty line
// is one row of pixels, one legend character per pixel, all rows the same length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace icontext {

// The legend: '.' transparent, '#' frame dark grey, 'b' screen blue, 'l' light blue,
// 'w' white, 's' stand grey. False for any other character.
bool LegendColor(char c, std::uint32_t& argb);

struct Icon {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> argb;  // rows from the top, 0xAARRGGBB
};

// Raises std::runtime_error naming the line for a character outside the legend, rows of
// unequal length, or a picture without rows or larger than 1024 x 1024.
Icon Parse(const std::string& text);

// Width and height as 32-bit little-endian integers, then each pixel as 32-bit
// little-endian 0xAARRGGBB.
std::vector<std::uint8_t> Serialize(const Icon& icon);

// A PNG file of the icon: 8-bit RGBA, not interlaced. The image data is deflated in
// stored (uncompressed) blocks: an icon is a few kilobytes, and no zlib is needed.
std::vector<std::uint8_t> EncodePng(const Icon& icon);

// A Windows icon file (.ico) of the one image: 32-bit BGRA rows from the bottom with
// their alpha, then the 1-bit mask of the fully transparent pixels.
std::vector<std::uint8_t> EncodeIco(const Icon& icon);

}  // namespace icontext
