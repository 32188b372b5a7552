/*
 * Holds the drawing values and tools, which are colours, fonts, icons, bitmaps and pictures, and
 * takes them down to the platform's surface. TCanvas shifts its own coordinates by an origin and
 * clips there; a graphic draws itself through the canvas, and TBitmap scales when the target size
 * differs. TPicture owns one graphic and finds the class for stored data by name in a shared list
 * of formats. Replacing the graphic fires OnChange, which lets the owner of the picture resize or
 * repaint.
 */
#include "classlib/Graphics.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "classlib/JPEGImage.h"

namespace vcl {

namespace {

constexpr TIdentMapEntry kColorIdents[] = {
    {clBlack, "clBlack"},       {clMaroon, "clMaroon"},       {clGreen, "clGreen"},
    {clOlive, "clOlive"},       {clNavy, "clNavy"},           {clPurple, "clPurple"},
    {clTeal, "clTeal"},         {clGray, "clGray"},           {clSilver, "clSilver"},
    {clRed, "clRed"},           {clLime, "clLime"},           {clYellow, "clYellow"},
    {clBlue, "clBlue"},         {clFuchsia, "clFuchsia"},     {clAqua, "clAqua"},
    {clWhite, "clWhite"},       {clScrollBar, "clScrollBar"}, {clBackground, "clBackground"},
    {clWindow, "clWindow"},     {clWindowText, "clWindowText"}, {clBtnFace, "clBtnFace"},
    {clBtnShadow, "clBtnShadow"}, {clBtnText, "clBtnText"},   {clBtnHighlight, "clBtnHighlight"},
    {clNone, "clNone"},         {clDefault, "clDefault"},
};

constexpr TIdentMapEntry kCharsetIdents[] = {
    {ANSI_CHARSET, "ANSI_CHARSET"},
    {DEFAULT_CHARSET, "DEFAULT_CHARSET"},
    {SYMBOL_CHARSET, "SYMBOL_CHARSET"},
    {OEM_CHARSET, "OEM_CHARSET"},
};

constexpr TIdentMapEntry kFontStyles[] = {
    {fsBold, "fsBold"}, {fsItalic, "fsItalic"}, {fsUnderline, "fsUnderline"}, {fsStrikeOut, "fsStrikeOut"}};

}  // namespace

TColor ColorToRGB(TColor color) {
  // A plain colour keeps its low three bytes. With the system marker set, the low byte is an index
  // into a fixed colour scheme instead.
  if ((color & clSystemColor) != clSystemColor) return color & 0xFFFFFF;
  switch (color & 0xFF) {
    case 15:  // button face
      return RGB(240, 240, 240);
    case 16:  // button shadow
      return RGB(160, 160, 160);
    case 20:  // button highlight
    case 5:   // window
      return clWhite;
    case 1:  // desktop background
      return RGB(0, 78, 152);
    case 0:  // scroll bar
      return RGB(200, 200, 200);
    default:  // window text, button text and the rest of the scheme's texts
      return clBlack;
  }
}

platform::RGBColor ColorToPlatform(TColor color) {
  const TColor rgb = ColorToRGB(color);
  // Red is in the lowest byte, so 0x0000FF becomes 255, 0, 0.
  return platform::RGBColor{static_cast<std::uint8_t>(rgb & 0xFF), static_cast<std::uint8_t>((rgb >> 8) & 0xFF),
                            static_cast<std::uint8_t>((rgb >> 16) & 0xFF)};
}

const TIdentTable& ColorIdents() {
  // Built on the first call and then shared, so the reference stays valid for the callers.
  static const TIdentTable table(kColorIdents);
  return table;
}

const TIdentTable& CharsetIdents() {
  static const TIdentTable table(kCharsetIdents);
  return table;
}

VCL_PUBLISH(TFont) {
  p.Integer("Charset", &TFont::Charset, &TFont::SetCharset, CharsetIdents());
  p.Integer("Color", &TFont::Color, &TFont::SetColor, ColorIdents());
  p.Integer("Height", &TFont::Height, &TFont::SetHeight);
  p.String("Name", &TFont::Name, &TFont::SetName);
  p.Set("Style", &TFont::Style, &TFont::SetStyle, TIdentTable(kFontStyles));
}

// Copies the values only; nobody is told of the change, so a caller that needs a repaint asks for
// it.
void TFont::Assign(const TFont& source) {
  FCharset = source.FCharset;
  FColor = source.FColor;
  FHeight = source.FHeight;
  FName = source.FName;
  FStyle = source.FStyle;
}

std::int32_t FontTextHeight(const TFont& font, int dpi) {
  // The layout font's "0" is 13 pixels for 11 pixels of character height at 96 dpi.
  const std::int64_t character = font.Height() == 0 ? 11 : std::llabs(font.Height());
  const std::int64_t numerator = 13 * character * dpi;
  const std::int64_t denominator = 11 * 96;
  // Half the denominator is added to round to nearest. A height of -11 at 120 dpi gives 13 * 11 *
  // 120 = 17160 over 1056, which is 16.25 and ends as 16.
  return static_cast<std::int32_t>((numerator + denominator / 2) / denominator);
}

VCL_PUBLISH(TIcon) {}

// Reads a width and a height of four bytes each, lowest byte first, and then four bytes per pixel.
// The fields are set only after the checks, so a failed load leaves the icon as it was.
bool TIcon::LoadFromResourceData(std::span<const std::uint8_t> data) {
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(data[at]) | (std::uint32_t(data[at + 1]) << 8) | (std::uint32_t(data[at + 2]) << 16) |
           (std::uint32_t(data[at + 3]) << 24);
  };
  // u32 does not check its range, so the eight header bytes must be known to exist before it is
  // called.
  if (data.size() < 8) return false;
  const std::uint32_t width = u32(0), height = u32(4);
  // The limit also keeps the sizes below small: at most 1024 * 1024 pixels.
  if (width == 0 || height == 0 || width > 1024 || height > 1024) return false;
  const std::size_t count = std::size_t(width) * height;
  // The length must match exactly: a 32 by 32 icon takes 8 + 1024 * 4 = 4104 bytes.
  if (data.size() != 8 + count * 4) return false;
  std::vector<std::uint32_t> pixels(count);
  for (std::size_t i = 0; i < count; ++i) pixels[i] = u32(8 + i * 4);
  Width = static_cast<std::int32_t>(width);
  Height = static_cast<std::int32_t>(height);
  Pixels = std::move(pixels);
  return true;
}

VCL_PUBLISH(TBrush) { p.Integer("Color", &TBrush::Color, ColorIdents()); }

VCL_PUBLISH(TCanvas) {}

platform::WinRect TCanvas::ToWindow(const TRect& rect) const {
  // With the origin at 10, 20 the rectangle 5, 5, 15, 10 becomes a window area at 15, 25 that is
  // 10 wide and 5 high.
  return platform::WinRect{rect.Left + FOrigin.X, rect.Top + FOrigin.Y, rect.Width(), rect.Height()};
}

void TCanvas::FillRect(const TRect& rect) {
  // The clip is in canvas coordinates too, so both are shifted before they are compared.
  const platform::WinRect area = platform::Intersect(ToWindow(rect), ToWindow(FClip));
  if (!area.Empty()) FSurface.FillRect(area, ColorToPlatform(FBrush.Color));
}

bool TCanvas::Draw(std::int32_t x, std::int32_t y, const platform::ImageRef& image) {
  // The image is passed whole, with the clip beside it for the surface to apply.
  return FSurface.PutImage(image, x + FOrigin.X, y + FOrigin.Y, ToWindow(FClip));
}

void TCanvas::Draw(std::int32_t x, std::int32_t y, TGraphic& graphic) {
  if (graphic.Empty()) return;
  graphic.Draw(*this, Bounds(x, y, graphic.Width(), graphic.Height()));
}

void TCanvas::StretchDraw(const TRect& rect, TGraphic& graphic) {
  if (graphic.Empty()) return;
  graphic.Draw(*this, rect);
}

// ---------------------------------------------------------------------------------------
// Pictures

VCL_PUBLISH(TGraphic) {}

void TGraphic::ReadData(TBinaryReader& stream) {
  (void)stream;
  // The default for kinds that have no stored form; a kind that can be read from a layout
  // overrides this.
  throw EInvalidGraphic(ClassName() + " pictures cannot be read from a stored layout");
}

VCL_PUBLISH(TBitmap) {}

// Takes over pixels that are already decoded. The checks come before the first field is written,
// so a refused image leaves the old one in place. Rows may be padded: 10 by 4 at 24 bits needs at
// least 30 bytes a row, and with 32 a row at least 128 bytes in all.
void TBitmap::Assign(std::int32_t width, std::int32_t height, TPixelFormat format, std::size_t rowBytes,
                     std::vector<std::uint8_t> pixels, std::vector<platform::RGBColor> palette) {
  const std::size_t bytesPerPixel = format == pf24bit ? 3 : format == pf8bit ? 1 : 0;
  // The order of the tests matters: the row test ensures rowBytes is not 0 before the division.
  // Dividing the buffer size, and not multiplying rows by bytes, avoids overflow.
  const bool sizeOk = width > 0 && height > 0 && bytesPerPixel != 0 &&
                      rowBytes >= static_cast<std::size_t>(width) * bytesPerPixel &&
                      pixels.size() / rowBytes >= static_cast<std::size_t>(height);
  const bool paletteOk = format != pf8bit || (!palette.empty() && palette.size() <= 256);
  if (!sizeOk || !paletteOk) throw EInvalidGraphic("Bitmap image is not valid");
  FWidth = width;
  FHeight = height;
  FPixelFormat = format;
  FRowBytes = rowBytes;
  FPixels = std::move(pixels);
  // A palette that comes with 24-bit pixels is dropped, since ImageRef takes a non-empty one as in
  // use.
  FPalette = format == pf8bit ? std::move(palette) : std::vector<platform::RGBColor>{};
}

platform::RGBColor TBitmap::PixelColor(std::int32_t x, std::int32_t y) const {
  // A point outside the bitmap gives the default colour, as does a palette index past the end
  // below.
  if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return {};
  const std::uint8_t* row = ScanLine(y);
  if (FPixelFormat == pf24bit) {
    const std::uint8_t* p = row + static_cast<std::size_t>(x) * 3;
    return {p[0], p[1], p[2]};
  }
  const std::uint8_t index = row[x];
  return index < FPalette.size() ? FPalette[index] : platform::RGBColor{};
}

// Gives a view and no copy: it points into this bitmap's pixels and palette, so it must not be
// used after Assign or the bitmap's end.
platform::ImageRef TBitmap::ImageRef() const {
  platform::ImageRef image;
  image.width = FWidth;
  image.height = FHeight;
  image.bitsPerPixel = FPixelFormat == pf8bit ? 8 : 24;
  image.stride = static_cast<int>(FRowBytes);
  image.pixels = FPixels.data();
  image.palette = FPalette.empty() ? nullptr : FPalette.data();
  image.paletteSize = static_cast<int>(FPalette.size());
  return image;
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect) {
  if (Empty() || rect.Width() <= 0 || rect.Height() <= 0) return;
  // At its own size the bitmap needs no copy, and the surface does the clipping.
  if (rect.Width() == FWidth && rect.Height() == FHeight) {
    canvas.Draw(rect.Left, rect.Top, ImageRef());
    return;
  }
  // Scaled: only the part inside the canvas's clip rectangle is worth building.
  const TRect& clip = canvas.ClipRect();
  const TRect visible{std::max(rect.Left, clip.Left), std::max(rect.Top, clip.Top), std::min(rect.Right, clip.Right),
                      std::min(rect.Bottom, clip.Bottom)};
  if (visible.Width() <= 0 || visible.Height() <= 0) return;
  const std::size_t bytesPerPixel = FPixelFormat == pf24bit ? 3 : 1;
  const std::size_t stride = static_cast<std::size_t>(visible.Width()) * bytesPerPixel;
  std::vector<std::uint8_t> scaled(stride * static_cast<std::size_t>(visible.Height()));
  for (std::int32_t y = visible.Top; y < visible.Bottom; ++y) {
    // Takes the nearest source row at or before the point: 100 rows drawn 50 high map row 3 to 6
    // and the last row, 49, to 98, so it stays below FHeight. Measuring from rect and not from the
    // visible part makes a partial repaint pick the same pixels as a full one.
    const std::int64_t sourceY = static_cast<std::int64_t>(y - rect.Top) * FHeight / rect.Height();
    const std::uint8_t* source = ScanLine(static_cast<std::int32_t>(sourceY));
    std::uint8_t* out = scaled.data() + static_cast<std::size_t>(y - visible.Top) * stride;
    for (std::int32_t x = visible.Left; x < visible.Right; ++x) {
      const std::int64_t sourceX = static_cast<std::int64_t>(x - rect.Left) * FWidth / rect.Width();
      const std::uint8_t* p = source + static_cast<std::size_t>(sourceX) * bytesPerPixel;
      std::copy(p, p + bytesPerPixel, out + static_cast<std::size_t>(x - visible.Left) * bytesPerPixel);
    }
  }
  // The format and palette stay those of the bitmap, since whole pixels or palette indexes were
  // copied; size, stride and pixels are those of the scaled buffer, which lives until the draw
  // below is done.
  platform::ImageRef image = ImageRef();
  image.width = visible.Width();
  image.height = visible.Height();
  image.stride = static_cast<int>(stride);
  image.pixels = scaled.data();
  canvas.Draw(visible.Left, visible.Top, image);
}

namespace {

// The registered picture kinds, with the library's own already in: the JPEG kind must be
// known before the first layout that names it is read.
std::vector<TFileFormat>& FileFormatList() {
  // Being local, the list is built on first use, so it is ready even for a registration made
  // during static initialization.
  static std::vector<TFileFormat> formats = [] {
    const TGraphicClass jpeg{TJPEGImage::StaticClassInfo().ClassName(),
                             [] { return std::unique_ptr<TGraphic>(new TJPEGImage); }};
    return std::vector<TFileFormat>{{"jpeg", "JPEG Image File", jpeg}, {"jpg", "JPEG Image File", jpeg}};
  }();
  return formats;
}

std::string LowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

VCL_PUBLISH(TPicture) { p.Binary("Data", &TPicture::ReadData); }

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  TGraphicClass graphicClass) {
  std::string ext = LowerCase(extension);
  // Both ".PNG" and "png" end up as "png".
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  FileFormatList().push_back(TFileFormat{std::move(ext), description, std::move(graphicClass)});
}

void TPicture::UnregisterGraphicClass(std::string_view className) {
  auto& formats = FileFormatList();
  // Removes each entry of the class, so the JPEG class loses both of its extensions at once.
  formats.erase(std::remove_if(formats.begin(), formats.end(),
                               [&](const TFileFormat& f) { return f.GraphicClass.Name == className; }),
                formats.end());
}

const TGraphicClass* TPicture::FindGraphicClass(std::string_view className) {
  // The first match wins, so an earlier registration hides a later one of the same name. The
  // pointer leads into the list and must not be kept over a registration or removal.
  for (const TFileFormat& format : FileFormatList())
    if (format.GraphicClass.Name == className) return &format.GraphicClass;
  return nullptr;
}

std::vector<TFileFormat> TPicture::FileFormats() { return FileFormatList(); }

void TPicture::SetGraphic(std::unique_ptr<TGraphic> graphic) {
  // The picture takes ownership and frees the old graphic. Null is allowed and leaves the picture
  // empty.
  FGraphic = std::move(graphic);
  Changed();
}

// The data starts with the name of the graphic's class, and what follows is for that class to
// read. An unknown name ends in a null graphic, which empties the picture. If reading throws,
// SetGraphic is not reached and the old graphic stays.
void TPicture::ReadData(std::span<const std::uint8_t> value) {
  TBinaryReader stream(value);
  const std::string kind = stream.ReadShortString();
  std::unique_ptr<TGraphic> graphic;
  if (const TGraphicClass* graphicClass = FindGraphicClass(kind)) {
    graphic = graphicClass->Create();
    // A failure frees the new picture on the way out.
    graphic->ReadData(stream);
  }
  // What follows the kind's own data, or the data of an unknown kind, is part of this
  // one value only; nothing else in the layout depends on it, so it is left unread.
  SetGraphic(std::move(graphic));
}

void TPicture::Changed() {
  if (OnChange) OnChange();
}

}  // namespace vcl
