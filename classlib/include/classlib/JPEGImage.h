// The JPEG picture kind: a compressed JPEG file kept as it was stored, its header read
// at once, its pixels decoded the first time it is drawn and kept from then on.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "classlib/Graphics.h"
#include "classlib/Jpeg.h"

namespace vcl {

// What a new JPEG picture starts with.
struct TJPEGDefaults {
  // 8-bit output with a palette when the screen had 8 bits per pixel or fewer.
  TJPEGPixelFormat PixelFormat = TJPEGPixelFormat::jf24Bit;
};

// Reads the screen's bits per pixel and colour planes (GetDeviceCaps on the desktop's
// device context) and sets JPEGDefaults().PixelFormat from them. The application runs it
// once at start, before any window is built, so that later mode changes leave it alone.
void InitJPEGDefaults();
// The defaults; read from the screen on first use when InitJPEGDefaults has not run.
TJPEGDefaults& JPEGDefaults();

// Registered with TPicture as "TJPEGImage" for "jpeg" and "jpg" ("JPEG Image File").
class TJPEGImage : public TGraphic {
  VCL_CLASS(TJPEGImage, TGraphic)
 public:
  // Takes its output depth from JPEGDefaults().
  TJPEGImage();

  bool Empty() const override { return FData.empty(); }
  // From the header, before and after decoding.
  std::int32_t Width() const override { return FHeader.Width; }
  std::int32_t Height() const override { return FHeader.Height; }
  bool Grayscale() const { return FHeader.Grayscale; }
  bool ProgressiveEncoding() const { return FHeader.ProgressiveEncoding; }
  TJPEGPixelFormat PixelFormat() const { return FPixelFormat; }
  // A new depth drops the decoded image: the next drawing decodes again.
  void SetPixelFormat(TJPEGPixelFormat value);
  // The compressed file, exactly as read.
  const std::vector<std::uint8_t>& Data() const { return FData; }

  // Keeps a copy of a JPEG file and reads its header; raises EJPEG when the header is
  // bad (and then holds nothing). An empty file gives an empty picture.
  void LoadFromBytes(std::span<const std::uint8_t> file);
  // A signed 32-bit little-endian byte count, then the file: "Stream read error" when the
  // value ends first or the count is negative.
  void ReadData(TBinaryReader& stream) override;

  // Decodes now unless decoded already. Raises EJPEG on corrupt data, on a picture past
  // the decoder's limits (Jpeg.h) and when memory runs out; nothing is kept then.
  void DIBNeeded();
  bool Decoded() const { return FBitmap != nullptr; }
  // How often this picture has been decoded.
  int DecodeCount() const { return FDecodeCount; }
  // The decoded image, decoding it first if needed.
  const TBitmap& Bitmap();

  // Decodes on first use, then copies the kept image.
  void Draw(TCanvas& canvas, const TRect& rect) override;

 private:
  std::vector<std::uint8_t> FData;
  TJPEGHeader FHeader;
  TJPEGPixelFormat FPixelFormat;
  std::unique_ptr<TBitmap> FBitmap;
  int FDecodeCount = 0;
};

}  // namespace vcl
