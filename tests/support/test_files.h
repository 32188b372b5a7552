// Files the tests read whole: the committed title picture, and what a test or a program
// under test wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Every byte of the file; empty when it cannot be read.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
std::string ReadFileText(const std::string& path);

// resources/title.jpg as committed, read once: several tests compare against it.
const std::vector<std::uint8_t>& TitlePicture();

// The title picture with its frame header claiming another size: the same 29,064 bytes
// that ask a decoder for as much memory as the size says.
std::vector<std::uint8_t> TitlePictureClaiming(int width, int height);
// A fresh private folder under /tmp, removed with everything in it when the object goes.
class TemporaryFolder {
 public:
  // Raises std::runtime_error when the folder cannot be made.
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace testsupport
