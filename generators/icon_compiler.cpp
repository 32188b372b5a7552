// korvane-icon-compiler: turns a character picture of an icon into the pixel form the
// application loads as "MAINICON", with --png into the PNG file of the desktop's icon, or
// with --ico into the icon file a Windows resource script names.
//
//   korvane-icon-compiler [--png | --ico] INPUT.txt OUTPUT
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "icon_text.h"

int main(int argc, char** argv) {
  const bool png = argc == 4 && std::string(argv[1]) == "--png";
  const bool ico = argc == 4 && std::string(argv[1]) == "--ico";
  if (argc != 3 && !png && !ico) {
    std::cerr << "usage: korvane-icon-compiler [--png | --ico] INPUT.txt OUTPUT\n";
    return 2;
  }
  const char* input = argv[argc - 2];
  const char* output = argv[argc - 1];
  try {
    std::ifstream in(input, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + std::string(input));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const icontext::Icon icon = icontext::Parse(text);
    const auto bytes = png ? icontext::EncodePng(icon) : ico ? icontext::EncodeIco(icon) : icontext::Serialize(icon);
    // Written beside and renamed, so that a failed run leaves no half-written output.
    const std::string temp = std::string(output) + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      if (!out) throw std::runtime_error("cannot write " + temp);
    }
    std::filesystem::rename(temp, output);
  } catch (const std::exception& error) {
    std::cerr << "korvane-icon-compiler: " << input << ": " << error.what() << "\n";
    return 1;
  }
  return 0;
}
