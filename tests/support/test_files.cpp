/*
 * Reads whole files in binary mode, makes altered copies of the title picture in memory, and ties
 * a temporary folder's life to an object. The picture is cached on first use, and changes are made
 * to a copy, so tests cannot affect one another through it.
 */
#include "test_files.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::vector<std::uint8_t>& TitlePicture() {
  static const std::vector<std::uint8_t> title = ReadFileBytes(KORVANE_TITLE_JPG);
  return title;
}

std::vector<std::uint8_t> TitlePictureClaiming(int width, int height) {
  std::vector<std::uint8_t> file = TitlePicture();
  // Marker segments from the start of image to the frame header (FF C0, length, precision,
  // then height and width, big-endian).
  for (std::size_t at = 2; at + 8 < file.size(); at += 2 + ((file[at + 2] << 8) | file[at + 3])) {
    if (file[at + 1] != 0xC0) continue;
    // Each size has 16 bits, high byte first: 1000 is stored as 03 E8, and bits above the
    // sixteenth are dropped.
    file[at + 5] = static_cast<std::uint8_t>(height >> 8);
    file[at + 6] = static_cast<std::uint8_t>(height);
    file[at + 7] = static_cast<std::uint8_t>(width >> 8);
    file[at + 8] = static_cast<std::uint8_t>(width);
    break;
  }
  return file;
}

TemporaryFolder::TemporaryFolder() {
  // An array and not a pointer to the literal, because mkdtemp writes the chosen name over the X
  // characters.
  char pattern[] = "/tmp/korvane-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    throw std::runtime_error(std::string("cannot make a temporary folder: ") + std::strerror(errno));
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  // The overload with an error code reports a failed removal without throwing, which in a
  // destructor would end the process.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace testsupport
