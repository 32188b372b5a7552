// korvane-icon-compiler: turns a character picture of an icon into the pixel form the
// application loads as "MAINICON".
//
//   korvane-icon-compiler INPUT.txt OUTPUT
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "icon_text.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: korvane-icon-compiler INPUT.txt OUTPUT\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + std::string(argv[1]));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto bytes = icontext::Serialize(icontext::Parse(text));
    // Written beside and renamed, so that a failed run leaves no half-written output.
    const std::string temp = std::string(argv[2]) + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      if (!out) throw std::runtime_error("cannot write " + temp);
    }
    std::filesystem::rename(temp, argv[2]);
  } catch (const std::exception& error) {
    std::cerr << "korvane-icon-compiler: " << argv[1] << ": " << error.what() << "\n";
    return 1;
  }
  return 0;
}
