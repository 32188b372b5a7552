/*
 * Turns a character picture into ARGB pixels and those into bytes. Parse takes one row per line,
 * looks each character up through LegendColor and appends its colour, left to right and top down;
 * Serialize writes width, height and then that list. Malformed input throws std::runtime_error, so
 * a returned Icon holds exactly width * height pixels.
 */
#include "icon_text.h"

#include <sstream>
#include <stdexcept>

namespace icontext {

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
    // getline strips only the "\n"; the "\r" of a CRLF file would count as a pixel.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // '#' is also a pixel, so only a lone "#" or a leading "# " marks a comment: "##.." is a row.
    if (line.empty() || line == "#" || line.rfind("# ", 0) == 0) continue;
    const auto where = [&] { return "line " + std::to_string(number) + ": "; };
    if (icon.height == 0) {
      if (line.size() > 1024) throw std::runtime_error(where() + "wider than 1024 pixels");
      icon.width = static_cast<std::int32_t>(line.size());
    } else if (static_cast<std::int32_t>(line.size()) != icon.width) {
      throw std::runtime_error(where() + std::to_string(line.size()) + " pixels, the first row has " +
                               std::to_string(icon.width));
    }
    // Tested before the row is stored: the 1024th row passes, the 1025th throws.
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
    // Least significant byte first, whatever the host's order: 0xFF3C3F44 becomes 44 3F 3C FF.
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  put(static_cast<std::uint32_t>(icon.width));
  put(static_cast<std::uint32_t>(icon.height));
  for (std::uint32_t pixel : icon.argb) put(pixel);
  return bytes;
}

}  // namespace icontext
