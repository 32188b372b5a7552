#include "classlib/Graphics.h"

#include <cstdlib>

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
  return platform::RGBColor{static_cast<std::uint8_t>(rgb & 0xFF), static_cast<std::uint8_t>((rgb >> 8) & 0xFF),
                            static_cast<std::uint8_t>((rgb >> 16) & 0xFF)};
}

const TIdentTable& ColorIdents() {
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
  return static_cast<std::int32_t>((numerator + denominator / 2) / denominator);
}

VCL_PUBLISH(TIcon) {}

bool TIcon::LoadFromResourceData(std::span<const std::uint8_t> data) {
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(data[at]) | (std::uint32_t(data[at + 1]) << 8) | (std::uint32_t(data[at + 2]) << 16) |
           (std::uint32_t(data[at + 3]) << 24);
  };
  if (data.size() < 8) return false;
  const std::uint32_t width = u32(0), height = u32(4);
  if (width == 0 || height == 0 || width > 1024 || height > 1024) return false;
  const std::size_t count = std::size_t(width) * height;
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
  return platform::WinRect{rect.Left + FOrigin.X, rect.Top + FOrigin.Y, rect.Width(), rect.Height()};
}

void TCanvas::FillRect(const TRect& rect) {
  const platform::WinRect area = platform::Intersect(ToWindow(rect), ToWindow(FClip));
  if (!area.Empty()) FSurface.FillRect(area, ColorToPlatform(FBrush.Color));
}

bool TCanvas::Draw(std::int32_t x, std::int32_t y, const platform::ImageRef& image) {
  return FSurface.PutImage(image, x + FOrigin.X, y + FOrigin.Y, ToWindow(FClip));
}

}  // namespace vcl
