// The JPEG decoding core under the picture kind TJPEGImage: header parsing and full
// decoding of a JPEG file held in memory, with libjpeg. No window code here: the result
// is a plain image that the picture and canvas classes copy to the screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "classlib/SysUtils.h"

namespace vcl {

// A fatal libjpeg error: "JPEG error #<n>", n being the library's message number. The
// decoder's own refusals (the limits below, memory running out) add ": <why>".
class EJPEG : public Exception {
 public:
  explicit EJPEG(int messageCode);
  EJPEG(int messageCode, const std::string& detail);
  int MessageCode() const noexcept { return FMessageCode; }

 private:
  int FMessageCode;
};

// What jpeg_read_header reports about a file, nothing decoded.
struct TJPEGHeader {
  int Width = 0;
  int Height = 0;
  bool Grayscale = false;           // jpeg_color_space is JCS_GRAYSCALE
  bool ProgressiveEncoding = false; // jpeg_has_multiple_scans
};

// Output depth of the decoded image.
enum class TJPEGPixelFormat { jf24Bit, jf8Bit };

// True when a screen of this depth (bits per pixel times colour planes) gets 8-bit,
// colour-quantised pictures.
bool UseEightBitOutput(int bitsPerPixel, int planes);

struct TJPEGPaletteEntry {
  std::uint8_t Red = 0, Green = 0, Blue = 0;
  friend bool operator==(const TJPEGPaletteEntry&, const TJPEGPaletteEntry&) = default;
};

// A decoded image. Rows run from top to bottom, RowBytes apart, with no padding:
// 24 bits per pixel holds R, G, B bytes per pixel; 8 bits per pixel holds one index into
// Palette per pixel.
struct TJPEGBitmap {
  int Width = 0;
  int Height = 0;
  int BitsPerPixel = 0;  // 24 or 8
  std::size_t RowBytes = 0;
  std::vector<std::uint8_t> Pixels;
  // 8-bit output: the quantiser's colormap (actual_number_of_colors entries), or 256
  // greys for a grey-scale file decoded without quantisation. Empty for 24 bits.
  std::vector<TJPEGPaletteEntry> Palette;
  // libjpeg warnings met while decoding (corrupt or truncated data that it worked
  // around); they are never shown, only counted.
  int Warnings = 0;

  const std::uint8_t* Row(int y) const { return Pixels.data() + static_cast<std::size_t>(y) * RowBytes; }
};

// What a hostile file can make the decoder do is capped before anything is allocated for
// it. Larger than MaxJPEGPixels (8192 x 8192, 64 megapixels: 192 MB decoded at 24 bits,
// and up to three times that again in libjpeg's own whole-image buffers for progressive
// files in 8 bits) or more scans than MaxJPEGScans (a progressive file has about ten; each
// scan may walk the whole image again) is refused with EJPEG carrying libjpeg's number
// for an image too big (JERR_IMAGE_TOO_BIG). No desktop picture comes near either.
inline constexpr std::int64_t MaxJPEGPixels = std::int64_t{8192} * 8192;
inline constexpr int MaxJPEGScans = 500;

// Reads only the header (an image is required). Raises EJPEG on any fatal error.
TJPEGHeader ReadJPEGHeader(const std::uint8_t* data, std::size_t size);

// Decodes the whole image at full scale with the floating-point inverse DCT, block
// smoothing, fancy upsampling and the colour space the header implies (RGB for colour
// files, grey for grey-scale ones). jf8Bit quantises to at most 236 colours in two passes
// with Floyd-Steinberg dithering; a grey-scale file gives 8 bits per pixel either way.
// Raises EJPEG on any fatal error, on a picture past the limits above and when memory runs
// out (libjpeg's JERR_OUT_OF_MEMORY); the decompressor is released in every case.
TJPEGBitmap DecodeJPEG(const std::uint8_t* data, std::size_t size, TJPEGPixelFormat format);

// The EJPEG for memory running out while a picture of that size is decoded.
EJPEG JPEGOutOfMemory(int width, int height);

}  // namespace vcl
