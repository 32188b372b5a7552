// Colours, fonts, icons, rectangles and the canvas a control paints on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "classlib/Classes.h"
#include "classlib/Streaming.h"
#include "platform/window.h"

namespace vcl {

struct TPoint {
  std::int32_t X = 0;
  std::int32_t Y = 0;
};

// Left, top inclusive; right, bottom exclusive.
struct TRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
  std::int32_t Width() const { return Right - Left; }
  std::int32_t Height() const { return Bottom - Top; }
  friend bool operator==(const TRect&, const TRect&) = default;
};
inline TRect Rect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  return TRect{left, top, right, bottom};
}
inline TRect Bounds(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) {
  return TRect{left, top, left + width, top + height};
}

// 0x00BBGGRR for a plain colour; clSystemColor | index for a colour of the desktop's scheme.
using TColor = std::int32_t;

constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000u);
constexpr TColor clScrollBar = clSystemColor | 0;
constexpr TColor clBackground = clSystemColor | 1;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clBtnHighlight = clSystemColor | 20;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

inline constexpr TColor RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<TColor>(r | (g << 8) | (b << 16));
}

// The plain 0x00BBGGRR value of a colour. Our desktop scheme: clBtnFace is (240, 240, 240),
// the face colour of today's desktops; clWindow white; clWindowText and clBtnText black.
TColor ColorToRGB(TColor color);
platform::RGBColor ColorToPlatform(TColor color);
// Identifiers a stored layout may use for a colour ("clBtnFace", "clRed", ...).
const TIdentTable& ColorIdents();

using TFontCharset = std::uint8_t;
constexpr TFontCharset ANSI_CHARSET = 0;
constexpr TFontCharset DEFAULT_CHARSET = 1;
constexpr TFontCharset SYMBOL_CHARSET = 2;
constexpr TFontCharset OEM_CHARSET = 255;
const TIdentTable& CharsetIdents();

enum TFontStyle : std::uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
// A set of TFontStyle: bit n stands for the style of ordinal n.
using TFontStyles = std::uint8_t;

// A font description. Height < 0: character height in pixels at the form's design
// density (the layout's -11 is 11 pixels); no text is drawn with it yet.
class TFont : public TPersistent {
  VCL_CLASS(TFont, TPersistent)
 public:
  TFont() = default;
  void Assign(const TFont& source);

  TFontCharset Charset() const { return FCharset; }
  void SetCharset(TFontCharset value) { FCharset = value; }
  TColor Color() const { return FColor; }
  void SetColor(TColor value) { FColor = value; }
  std::int32_t Height() const { return FHeight; }
  void SetHeight(std::int32_t value) { FHeight = value; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& value) { FName = value; }
  TFontStyles Style() const { return FStyle; }
  void SetStyle(TFontStyles value) { FStyle = value; }

 private:
  TFontCharset FCharset = DEFAULT_CHARSET;
  TColor FColor = clWindowText;
  std::int32_t FHeight = -11;
  std::string FName = "MS Sans Serif";
  TFontStyles FStyle = 0;
};

// Height in pixels of the text "0" in font on a screen of dpi dots per inch: the
// layout font (-11, "MS Sans Serif") is 13 pixels high at 96 and scales with the density
// (16 at 120); other heights scale in proportion to the character height.
std::int32_t FontTextHeight(const TFont& font, int dpi);

// An application icon: Width x Height pixels, rows from the top, each 0xAARRGGBB.
class TIcon : public TPersistent {
  VCL_CLASS(TIcon, TPersistent)
 public:
  bool Empty() const { return Pixels.empty(); }
  // Reads the form icons are carried in as resources ("MAINICON"): width and height as
  // 32-bit little-endian integers, then width x height 32-bit little-endian 0xAARRGGBB
  // pixels, rows from the top. False (and the icon unchanged) when data is not that.
  bool LoadFromResourceData(std::span<const std::uint8_t> data);

  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::vector<std::uint32_t> Pixels;
};

class TGraphic;

class TBrush : public TPersistent {
  VCL_CLASS(TBrush, TPersistent)
 public:
  TColor Color = clWhite;
};

// Drawing during a paint: coordinates are relative to Origin (a control's top left in
// its window); everything is clipped to ClipRect (same coordinates).
class TCanvas : public TPersistent {
  VCL_CLASS(TCanvas, TPersistent)
 public:
  TCanvas(platform::Surface& surface, TPoint origin, TRect clip)
      : FSurface(surface), FOrigin(origin), FClip(clip) {}

  TBrush& Brush() { return FBrush; }
  const TRect& ClipRect() const { return FClip; }
  TPoint Origin() const { return FOrigin; }

  // Fills rect with the brush colour.
  void FillRect(const TRect& rect);
  // Copies an image with its top left corner at (x, y). False on a bad image.
  bool Draw(std::int32_t x, std::int32_t y, const platform::ImageRef& image);
  // Draws a picture at its natural size with its top left corner at (x, y).
  void Draw(std::int32_t x, std::int32_t y, TGraphic& graphic);
  // Draws a picture scaled to fill rect.
  void StretchDraw(const TRect& rect, TGraphic& graphic);

  platform::Surface& Surface() { return FSurface; }

 private:
  platform::WinRect ToWindow(const TRect& rect) const;

  platform::Surface& FSurface;
  TPoint FOrigin;
  TRect FClip;
  TBrush FBrush;
};

// A picture that cannot be read or drawn.
class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

// A picture of some kind (a decoded bitmap, a compressed JPEG file, ...): its size, how
// it draws itself, and how it reads its part of a stored picture value.
class TGraphic : public TPersistent {
  VCL_CLASS(TGraphic, TPersistent)
 public:
  virtual bool Empty() const = 0;
  virtual std::int32_t Width() const = 0;
  virtual std::int32_t Height() const = 0;
  // Draws the picture into rect (canvas coordinates), scaled when rect is not the
  // picture's own size.
  virtual void Draw(TCanvas& canvas, const TRect& rect) = 0;
  // Reads what follows the kind name in a stored picture value. The kinds that cannot be
  // stored raise EInvalidGraphic.
  virtual void ReadData(TBinaryReader& stream);
};

enum TPixelFormat : std::uint8_t { pfDevice, pf8bit, pf24bit };

// A decoded image in memory: rows from the top, RowBytes apart; pf24bit holds R, G, B
// bytes per pixel, pf8bit one index into Palette per pixel.
class TBitmap : public TGraphic {
  VCL_CLASS(TBitmap, TGraphic)
 public:
  TBitmap() = default;
  // Takes the pixels. Raises EInvalidGraphic when they do not hold width x height pixels
  // of that format, or an 8-bit image has no palette or more than 256 entries.
  void Assign(std::int32_t width, std::int32_t height, TPixelFormat format, std::size_t rowBytes,
              std::vector<std::uint8_t> pixels, std::vector<platform::RGBColor> palette = {});

  bool Empty() const override { return FWidth <= 0 || FHeight <= 0; }
  std::int32_t Width() const override { return FWidth; }
  std::int32_t Height() const override { return FHeight; }
  TPixelFormat PixelFormat() const { return FPixelFormat; }
  std::size_t RowBytes() const { return FRowBytes; }
  const std::uint8_t* ScanLine(std::int32_t row) const { return FPixels.data() + static_cast<std::size_t>(row) * FRowBytes; }
  const std::vector<std::uint8_t>& Pixels() const { return FPixels; }
  const std::vector<platform::RGBColor>& Palette() const { return FPalette; }
  // The colour of one pixel (through the palette for 8-bit images).
  platform::RGBColor PixelColor(std::int32_t x, std::int32_t y) const;
  // The pixels as the window system's image description.
  platform::ImageRef ImageRef() const;

  // Copies the pixels; nearest-neighbour scaling when rect is not the bitmap's size.
  void Draw(TCanvas& canvas, const TRect& rect) override;

 private:
  std::int32_t FWidth = 0;
  std::int32_t FHeight = 0;
  TPixelFormat FPixelFormat = pfDevice;
  std::size_t FRowBytes = 0;
  std::vector<std::uint8_t> FPixels;
  std::vector<platform::RGBColor> FPalette;
};

// A kind of picture a stored layout may name: its exact class name and how to make one.
struct TGraphicClass {
  std::string Name;
  std::function<std::unique_ptr<TGraphic>()> Create;
};

// A file format a picture kind reads, as listed for open and save dialogs.
struct TFileFormat {
  std::string Extension;    // without the dot, lower case: "jpg"
  std::string Description;  // "JPEG Image File"
  TGraphicClass GraphicClass;
};

// Holds one picture of any registered kind (or none) for a control. Published: Data,
// the stored picture value, which only a layout gives.
//
// A stored picture value is a length byte and the kind's class name, then the kind's own
// data (for JPEG files a signed 32-bit little-endian byte count and the file).
class TPicture : public TPersistent {
  VCL_CLASS(TPicture, TPersistent)
 public:
  TPicture() = default;

  // The picture, or nullptr when there is none.
  TGraphic* Graphic() const { return FGraphic.get(); }
  void SetGraphic(std::unique_ptr<TGraphic> graphic);
  // 0 when there is no picture.
  std::int32_t Width() const { return FGraphic ? FGraphic->Width() : 0; }
  std::int32_t Height() const { return FGraphic ? FGraphic->Height() : 0; }

  // Reads a stored picture value: the kind named (exactly, letter case included) is made
  // and reads the rest. A kind nobody registered leaves no picture; a value that ends
  // early raises EReadError "Stream read error"; the kind's own errors (EJPEG) pass on.
  // On any error the new picture is freed and the present one kept.
  void ReadData(std::span<const std::uint8_t> value);

  // Runs after the picture was replaced or removed.
  std::function<void()> OnChange;

  // Makes a picture kind known for a file extension; the first registration of a class
  // name is the one a layout finds. Kinds built into the library are known from the start.
  static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                 TGraphicClass graphicClass);
  template <class T>
  static void RegisterFileFormat(const std::string& extension, const std::string& description) {
    RegisterFileFormat(extension, description,
                       TGraphicClass{T::StaticClassInfo().ClassName(), [] { return std::unique_ptr<TGraphic>(new T); }});
  }
  // Forgets every format of that class name.
  static void UnregisterGraphicClass(std::string_view className);
  // The kind of that exact class name, or nullptr.
  static const TGraphicClass* FindGraphicClass(std::string_view className);
  static std::vector<TFileFormat> FileFormats();

 private:
  void Changed();

  std::unique_ptr<TGraphic> FGraphic;
};

}  // namespace vcl
