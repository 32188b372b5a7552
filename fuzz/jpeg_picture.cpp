// The JPEG picture: a file loaded into TJPEGImage (header only), then decoded at 24 bits
// and in the 8-bit quantised setting. A load or decode either succeeds or raises EJPEG;
// a decoded image has the header's size and the depth asked for, and every 8-bit pixel
// names an entry of its palette. Only the class library is instrumented, not libjpeg.
//
// Seeds: the title picture, and from its eighth (djpeg -scale 1/8 title.jpg > small.ppm):
// cjpeg -quality 75 (baseline_420), -grayscale (grey), -progressive, -arithmetic,
// -sample 1x1 -restart 1 (restart_444); jpegtran -progressive -rotate 90 grey.jpg
// (grey_progressive_rotated) and jpegtran -optimize -copy none baseline_420.jpg.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "classlib/JPEGImage.h"
#include "picture_limit.h"
#include "platform/platform.h"

namespace {

[[noreturn]] void Wrong(const char* what) {
  std::fprintf(stderr, "decoded picture: %s\n", what);
  std::abort();
}

void Check(vcl::TJPEGImage& picture, vcl::TJPEGPixelFormat format) {
  picture.SetPixelFormat(format);
  const vcl::TBitmap* bitmap = nullptr;
  try {
    bitmap = &picture.Bitmap();
  } catch (const vcl::EJPEG&) {
    if (picture.Decoded()) Wrong("kept after a failed decode");
    return;
  }
  if (bitmap->Width() != picture.Width() || bitmap->Height() != picture.Height()) Wrong("not the header's size");
  const bool grey = picture.Grayscale();
  const vcl::TPixelFormat expected =
      format == vcl::TJPEGPixelFormat::jf8Bit || grey ? vcl::pf8bit : vcl::pf24bit;
  if (bitmap->PixelFormat() != expected) Wrong("not the depth asked for");
  if (expected == vcl::pf24bit) return;
  const auto& palette = bitmap->Palette();
  if (palette.empty() || palette.size() > 256) Wrong("palette size");
  if (format == vcl::TJPEGPixelFormat::jf8Bit && palette.size() > 236) Wrong("more than 236 colours");
  // Which indices occur, marked without a comparison per pixel: the fuzzer would trace each.
  bool used[256] = {};
  for (std::int32_t y = 0; y < bitmap->Height(); ++y) {
    const std::uint8_t* row = bitmap->ScanLine(y);
    for (std::int32_t x = 0; x < bitmap->Width(); ++x) used[row[x]] = true;
  }
  for (std::size_t index = palette.size(); index < 256; ++index)
    if (used[index]) Wrong("a pixel past the palette");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // New pictures take their depth from the screen: let no desktop answer.
  platform::SetPlatform(platform::MakeNonePlatform());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vcl::JPEGDefaults().PixelFormat = vcl::TJPEGPixelFormat::jf24Bit;
  vcl::TJPEGImage picture;
  try {
    picture.LoadFromBytes({data, size});
  } catch (const vcl::EJPEG&) {
    if (!picture.Empty()) Wrong("a refused file kept");
    return 0;
  }
  if (picture.Empty()) return 0;
  if (picture.Decoded()) Wrong("decoded on loading");
  if (std::int64_t{picture.Width()} * picture.Height() > fuzzing::kMaxDecodedPixels) return 0;
  Check(picture, vcl::TJPEGPixelFormat::jf24Bit);
  Check(picture, vcl::TJPEGPixelFormat::jf8Bit);
  return 0;
}
