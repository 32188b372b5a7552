// The PNG form of icons (the desktop's application icon), read back by libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "icon_text.h"
#include "test_files.h"

namespace {

// A width x height picture cycling through the legend, so that neighbours differ.
std::string Picture(int width, int height) {
  static const std::string legend = ".#blws";
  std::string text = "# made by the test\n";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) text += legend[static_cast<std::size_t>(x * 7 + y * 3) % legend.size()];
    text += '\n';
  }
  return text;
}

// The pixels libpng reads from png as 8-bit RGBA; sets *error when it refuses the file.
std::vector<std::uint8_t> DecodeRgba(const std::vector<std::uint8_t>& png, int& width, int& height,
                                     std::string* error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    *error = image.message;
    return {};
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    *error = image.message;
    png_image_free(&image);
    return {};
  }
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  return pixels;
}

std::vector<std::uint8_t> Rgba(const icontext::Icon& icon) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t argb : icon.argb)
    bytes.insert(bytes.end(), {static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
                               static_cast<std::uint8_t>(argb), static_cast<std::uint8_t>(argb >> 24)});
  return bytes;
}

TEST(IconPng, LibpngReadsBackEveryPixel) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"the window icon", testsupport::ReadFileText(KORVANE_RESOURCES_DIR "/mainicon.txt")},
      {"one opaque pixel", "w\n"},
      {"one transparent pixel", ".\n"},
      {"3 x 2, every colour", ".#w\nbls\n"},
      // Image data goes in stored blocks of at most 65535 bytes: 255 rows of 1 + 4 * 64
      // bytes fill one block exactly; one row more needs a second block.
      {"one full block", Picture(64, 255)},
      {"a full block and one row", Picture(64, 256)},
      {"two blocks, wide", Picture(700, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const icontext::Icon icon = icontext::Parse(c.text);
    std::string error;
    int width = 0, height = 0;
    const std::vector<std::uint8_t> pixels = DecodeRgba(icontext::EncodePng(icon), width, height, &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(width, icon.width);
    EXPECT_EQ(height, icon.height);
    EXPECT_EQ(pixels, Rgba(icon));
  }
}

}  // namespace
