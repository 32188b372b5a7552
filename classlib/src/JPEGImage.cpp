/*
 * Holds a JPEG file in compressed form and decodes it only when its pixels are asked for. Loading
 * keeps the bytes and reads just the header; Bitmap and Draw go through DIBNeeded, which decodes
 * once and caches the result. A new load or a changed pixel format drops that cache, so the next
 * use decodes again. New images start with the pixel format in the shared defaults, taken from the
 * screen's colour depth on first use at the latest.
 */
#include "classlib/JPEGImage.h"

#include <new>
#include <utility>

#include "platform/windows_shape.h"

namespace vcl {

namespace {

struct DefaultsState {
  TJPEGDefaults Defaults;
  bool Captured = false;
};

DefaultsState& State() {
  static DefaultsState state;
  return state;
}

TJPEGPixelFormat ScreenPixelFormat() {
  platform::HWND desktop = platform::GetDesktopWindow();
  platform::HDC dc = platform::GetDC(desktop);
  const int bitsPerPixel = platform::GetDeviceCaps(dc, platform::BITSPIXEL);
  const int planes = platform::GetDeviceCaps(dc, platform::PLANES);
  platform::ReleaseDC(desktop, dc);
  return UseEightBitOutput(bitsPerPixel, planes) ? TJPEGPixelFormat::jf8Bit : TJPEGPixelFormat::jf24Bit;
}

}  // namespace

void InitJPEGDefaults() {
  DefaultsState& state = State();
  state.Defaults.PixelFormat = ScreenPixelFormat();
  state.Captured = true;
}

TJPEGDefaults& JPEGDefaults() {
  if (!State().Captured) InitJPEGDefaults();
  return State().Defaults;
}

VCL_PUBLISH(TJPEGImage) {}

TJPEGImage::TJPEGImage() : FPixelFormat(JPEGDefaults().PixelFormat) {}

void TJPEGImage::SetPixelFormat(TJPEGPixelFormat value) {
  if (value == FPixelFormat) return;
  FPixelFormat = value;
  FBitmap.reset();
}

// The old picture is gone before the new header is read, so a file that fails leaves the image
// empty, with a default header, and the exception passes on.
void TJPEGImage::LoadFromBytes(std::span<const std::uint8_t> file) {
  FBitmap.reset();
  FHeader = TJPEGHeader{};
  FData.assign(file.begin(), file.end());
  if (FData.empty()) return;
  try {
    FHeader = ReadJPEGHeader(FData.data(), FData.size());
  } catch (...) {
    FData.clear();
    throw;
  }
}

void TJPEGImage::ReadData(TBinaryReader& stream) {
  const std::int32_t count = stream.ReadInt32();
  // A negative count cast to size_t would become a huge length.
  if (count < 0) throw EReadError(SReadError);
  LoadFromBytes(stream.ReadBytes(static_cast<std::size_t>(count)));
}

void TJPEGImage::DIBNeeded() {
  if (FBitmap || FData.empty()) return;
  try {
    TJPEGBitmap decoded = DecodeJPEG(FData.data(), FData.size(), FPixelFormat);
    std::vector<platform::RGBColor> palette;
    palette.reserve(decoded.Palette.size());
    for (const TJPEGPaletteEntry& entry : decoded.Palette) palette.push_back({entry.Red, entry.Green, entry.Blue});
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->Assign(decoded.Width, decoded.Height, decoded.BitsPerPixel == 8 ? pf8bit : pf24bit, decoded.RowBytes,
                   std::move(decoded.Pixels), std::move(palette));
    // Stored only once complete, so a failed decode leaves FBitmap null and the next call tries
    // again.
    FBitmap = std::move(bitmap);
  } catch (const std::bad_alloc&) {
    throw JPEGOutOfMemory(FHeader.Width, FHeader.Height);
  }
  ++FDecodeCount;
}

const TBitmap& TJPEGImage::Bitmap() {
  DIBNeeded();
  if (!FBitmap) throw EInvalidGraphic("The JPEG picture is empty");
  return *FBitmap;
}

void TJPEGImage::Draw(TCanvas& canvas, const TRect& rect) {
  if (Empty()) return;
  DIBNeeded();
  FBitmap->Draw(canvas, rect);
}

}  // namespace vcl
