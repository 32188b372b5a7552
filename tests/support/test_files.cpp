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

TemporaryFolder::TemporaryFolder() {
  char pattern[] = "/tmp/korvane-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    throw std::runtime_error(std::string("cannot make a temporary folder: ") + std::strerror(errno));
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace testsupport
