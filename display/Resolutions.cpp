#include "Resolutions.h"

#include <cstring>
#include <exception>

namespace Resolutions {

platform::DEVMODEA ModeTable[ModeTableSize];
std::int32_t ModeCount = 0;

namespace {

// Texts are Windows-1252 bytes.
const char kFormatWarning[] =
    "Attention : Le format chaine du mode doit \xEAtre 'HRes x VRes n Bits'. Les espaces "
    "entre les r\xE9solutions ne sont pas obligatoires. Par contre, il en faut un entre "
    "VRes et le nombre de bits.";
static_assert(sizeof(kFormatWarning) - 1 == 187);

const char kRestartNeeded[] = "Il faut red\xE9marrer";
const char kChangeFailed[] = "Echec du changement de r\xE9solution";
const char kUnknownMode[] = "Mode inconnu";
const char kNotUpdated[] = "Pas mis \xE0 jour";
const char kBadFlags[] = "Mauvais drapeaux";

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// Records carry unsigned members; a negative request must never match one, so compare
// as whole numbers rather than after a conversion to either type.
bool RecordHasMode(const platform::DEVMODEA& record, std::int64_t width, std::int64_t height,
                   std::int64_t bitsPerPixel) {
  return std::int64_t{record.dmPelsWidth} == width &&
         std::int64_t{record.dmPelsHeight} == height &&
         std::int64_t{record.dmBitsPerPel} == bitsPerPixel;
}

}  // namespace

std::string ModeText(std::int64_t width, std::int64_t height, std::int64_t bitsPerPixel) {
  return vcl::IntToStr(width) + "x" + vcl::IntToStr(height) + " " + vcl::IntToStr(bitsPerPixel) +
         " b";
}

const char* ChangeFailureText(std::int32_t code) {
  switch (code) {
    case platform::DISP_CHANGE_RESTART: return kRestartNeeded;
    case platform::DISP_CHANGE_FAILED: return kChangeFailed;
    case platform::DISP_CHANGE_BADMODE: return kUnknownMode;
    case platform::DISP_CHANGE_NOTUPDATED: return kNotUpdated;
    case platform::DISP_CHANGE_BADFLAGS: return kBadFlags;
    default: return nullptr;
  }
}

// Stored in this order; none has a default, so a layout always carries RaiseOnException.
VCL_PUBLISH(TZrResolution) {
  p.String("Mode", &TZrResolution::Mode, &TZrResolution::SetMode);
  p.Boolean("RaiseOnException", &TZrResolution::RaiseOnException,
            &TZrResolution::SetRaiseOnException);
  p.Event("OnChangeMode", &TZrResolution::OnChangeMode, &TZrResolution::SetOnChangeMode);
  p.Event("OnRestoreMode", &TZrResolution::OnRestoreMode, &TZrResolution::SetOnRestoreMode);
}

TZrResolution::TZrResolution(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {
  FModeCaptured = false;
  FModeNames = std::make_unique<vcl::TStringList>();
  CaptureOriginalMode();
}

TZrResolution::~TZrResolution() { FModeNames.reset(); }

void TZrResolution::CaptureOriginalMode() {
  const platform::HWND desktop = platform::GetDesktopWindow();
  const platform::HDC dc = platform::GetDC(desktop);
  FOriginalBitsPerPixel = platform::GetDeviceCaps(dc, platform::BITSPIXEL);
  FOriginalWidth = platform::GetDeviceCaps(dc, platform::HORZRES);
  FOriginalHeight = platform::GetDeviceCaps(dc, platform::VERTRES);
  platform::ReleaseDC(desktop, dc);
  FModeCaptured = true;
  EnumerateModes();
}

void TZrResolution::EnumerateModes() {
  // The table is full after ModeTableSize records; the driver is not asked for more, since
  // nothing past the table could be kept or switched to.
  // A display switched off has a screen size but shows no mode: none of its modes is current.
  const bool showsAMode = platform::DisplayShowsAMode();
  std::int32_t i = 0;
  for (; i < ModeTableSize; ++i) {
    platform::DEVMODEA working;
    std::memset(&working, 0, sizeof working);
    working.dmSize = sizeof(platform::DEVMODEA);
    working.dmDriverExtra = 0;
    if (!platform::EnumDisplaySettingsA(nullptr, static_cast<platform::DWORD>(i), &working))
      break;
    ModeTable[i] = working;
    FModeNames->Add(ModeText(working.dmPelsWidth, working.dmPelsHeight, working.dmBitsPerPel));
    if (showsAMode && RecordHasMode(working, FOriginalWidth, FOriginalHeight, FOriginalBitsPerPixel)) {
      FCurrentDevMode = working;
      FCurrentWidth = FOriginalWidth;
      FCurrentHeight = FOriginalHeight;
      FCurrentBitsPerPixel = FOriginalBitsPerPixel;
      FMode = ModeText(FCurrentWidth, FCurrentHeight, FCurrentBitsPerPixel);
    }
  }
  ModeCount = i;
}

bool TZrResolution::ChangeResolution(std::int32_t width, std::int32_t height,
                                     std::int32_t bitsPerPixel) {
  if (width == FCurrentWidth && height == FCurrentHeight && bitsPerPixel == FCurrentBitsPerPixel)
    return true;

  const platform::DEVMODEA* match = nullptr;
  for (std::int32_t i = 0; i < ModeCount && !match; ++i)
    if (RecordHasMode(ModeTable[i], width, height, bitsPerPixel)) match = &ModeTable[i];
  if (!match) {
    FLastErrorText = kUnknownMode;
    FLastErrorCode = platform::DISP_CHANGE_BADMODE;
    if (FRaiseOnException) RaiseResolutionError();
    return false;
  }

  // The driver picks the refresh rate and scan flags itself.
  platform::DEVMODEA request = *match;
  request.dmDisplayFrequency = 0;
  request.dmDisplayFlags = 0;
  FLastErrorCode = platform::ChangeDisplaySettingsA(&request, 0);

  bool result = false;
  switch (FLastErrorCode) {
    case platform::DISP_CHANGE_SUCCESSFUL:
      FLastErrorText.clear();
      FCurrentWidth = width;
      FCurrentHeight = height;
      FCurrentBitsPerPixel = bitsPerPixel;
      FMode = ModeText(FCurrentWidth, FCurrentHeight, FCurrentBitsPerPixel);
      DoChangeMode();
      result = true;
      break;
    default:
      // A code we have no text for: the previous text stays.
      if (const char* text = ChangeFailureText(FLastErrorCode)) FLastErrorText = text;
      break;
  }
  if (!result && FRaiseOnException) RaiseResolutionError();
  return result;
}

void TZrResolution::RestoreResolution() {
  if (!FModeCaptured) return;
  ChangeResolution(FOriginalWidth, FOriginalHeight, FOriginalBitsPerPixel);
  DoRestoreMode();
}

void TZrResolution::RaiseResolutionError() { throw EResolution(FLastErrorText, FLastErrorCode); }

void TZrResolution::DoChangeMode() {
  if (FOnChangeMode) FOnChangeMode(this);
}

void TZrResolution::DoRestoreMode() {
  if (FOnRestoreMode) FOnRestoreMode(this);
}

void TZrResolution::ParseModeText(std::int32_t& width, std::int32_t& height,
                                  std::int32_t& bitsPerPixel, std::string text) {
  std::string failure;
  try {
    text = vcl::Trim(text);
    const std::string& s = text;
    constexpr auto npos = std::string::npos;

    const std::size_t x = s.find('x');
    width = vcl::StrToInt(x == npos ? std::string() : vcl::Trim(s.substr(0, x)));

    // The height ends at the first space after its first non-blank character, so blanks
    // may stand around the "x" but a tab cannot part the height from the bits.
    std::size_t separator = npos;
    if (x != npos) {
      std::size_t first = x + 1;
      while (first < s.size() && IsBlank(s[first])) ++first;
      if (first < s.size()) separator = s.find(' ', first + 1);
    }
    height = vcl::StrToInt(separator == npos ? std::string()
                                             : vcl::Trim(s.substr(x + 1, separator - x - 1)));

    const std::size_t b = s.find('b');
    const bool bitsPresent = separator != npos && b != npos && b > separator;
    bitsPerPixel = vcl::StrToInt(
        bitsPresent ? vcl::Trim(s.substr(separator + 1, b - separator - 1)) : std::string());
    return;
  } catch (const vcl::Exception& e) {
    failure = e.Message();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  FLastErrorText = failure + kFormatWarning;
  if (FRaiseOnException) RaiseResolutionError();
}

void TZrResolution::SetMode(const std::string& text) {
  if (text == FMode) return;
  // Numbers a failed parse leaves unwritten stay negative: no record carries a negative
  // value and the current triple never holds one, so the change below fails with
  // "Mode inconnu" instead of passing for a success.
  std::int32_t width = -1;
  std::int32_t height = -1;
  std::int32_t bitsPerPixel = -1;
  ParseModeText(width, height, bitsPerPixel, text);
  if (ChangeResolution(width, height, bitsPerPixel))
    FMode = ModeText(width, height, bitsPerPixel);
}

}  // namespace Resolutions
