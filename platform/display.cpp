// The one adapter between the Windows shape the component uses and the neutral display
// of the current platform.
#include "platform/display.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace {

// Handles only need to be distinct and non-null; they carry nothing.
DesktopWindowTag* const kDesktopWindow = reinterpret_cast<DesktopWindowTag*>(1);
DeviceContextTag* const kScreenDC = reinterpret_cast<DeviceContextTag*>(1);

constexpr WORD kDevModeSpecVersion = 0x0401;
constexpr DWORD kAllModeFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;

DisplayBackend& Current() { return CurrentPlatform().Shape(); }

// Whole hertz, as the record's frequency holds them.
DWORD Hertz(std::uint32_t milliHz) { return (milliHz + 500) / 1000; }

// The record of a mode: the system's own where it keeps one, else one of our writing.
DEVMODEA RecordOf(const DisplayMode& mode) {
  if (auto own = std::dynamic_pointer_cast<const WindowsRecord>(mode.native)) return own->record;
  DEVMODEA record;
  std::memset(&record, 0, sizeof record);
  std::strncpy(record.dmDeviceName, mode.output.c_str(), CCHDEVICENAME - 1);
  record.dmSpecVersion = kDevModeSpecVersion;
  record.dmSize = sizeof(DEVMODEA);
  record.dmFields = kAllModeFields;
  record.dmBitsPerPel = static_cast<DWORD>(mode.bitsPerPixel.value_or(0));
  record.dmPelsWidth = static_cast<DWORD>(mode.width);
  record.dmPelsHeight = static_cast<DWORD>(mode.height);
  record.dmDisplayFlags = mode.interlaced ? DM_INTERLACED : 0;
  record.dmDisplayFrequency = Hertz(mode.refreshMilliHz);
  return record;
}

}  // namespace

DisplayMode ModeOfRecord(const DEVMODEA& record) {
  DisplayMode mode;
  mode.width = static_cast<int>(record.dmPelsWidth);
  mode.height = static_cast<int>(record.dmPelsHeight);
  mode.bitsPerPixel = static_cast<int>(record.dmBitsPerPel);
  mode.refreshMilliHz = record.dmDisplayFrequency * 1000;
  mode.interlaced = (record.dmDisplayFlags & DM_INTERLACED) != 0;
  mode.output.assign(record.dmDeviceName, strnlen(record.dmDeviceName, sizeof record.dmDeviceName));
  mode.native = std::make_shared<WindowsRecord>(record);
  return mode;
}

namespace {

// A record compared with a listed one; the component clears the frequency and the flags
// of the record it passes, to let the driver choose them.
bool CameFrom(const DEVMODEA& request, const DEVMODEA& listed) {
  if (std::memcmp(&request, &listed, sizeof request) == 0) return true;
  if (request.dmDisplayFrequency != 0 || request.dmDisplayFlags != 0) return false;
  DEVMODEA cleared = listed;
  cleared.dmDisplayFrequency = 0;
  cleared.dmDisplayFlags = 0;
  return std::memcmp(&request, &cleared, sizeof request) == 0;
}

class Adapter final : public DisplayBackend {
 public:
  explicit Adapter(std::shared_ptr<DisplaySystem> system) : system_(std::move(system)) {}

  // A device context holds the size it first read until it is released: one reading
  // serves the whole capture.
  HDC DesktopDC(HWND window) override {
    HDC dc = DisplayBackend::DesktopDC(window);
    if (dc != nullptr) captured_.reset();
    return dc;
  }

  int ReleaseDesktopDC(HWND window, HDC dc) override {
    if (dc != nullptr) captured_.reset();
    return DisplayBackend::ReleaseDesktopDC(window, dc);
  }

  LONG DeviceCapsOf(HDC dc, int index) override {
    if (dc == nullptr || (index != HORZRES && index != VERTRES)) return DisplayBackend::DeviceCapsOf(dc, index);
    if (!captured_) captured_ = system_->ScreenSize();
    return index == HORZRES ? captured_->width : captured_->height;
  }

  LONG DeviceCaps(int index) override {
    switch (index) {
      case BITSPIXEL: return system_->BitsPerPixel();
      case PLANES: return system_->Planes();
      case HORZRES: return system_->ScreenSize().width;
      case VERTRES: return system_->ScreenSize().height;
      default: return 0;
    }
  }

  bool EnumMode(DWORD index, DEVMODEA& mode) override {
    if (index == 0 || !listed_) {
      listed_ = system_->Modes();
      records_.clear();
      for (const DisplayMode& m : *listed_) {
        records_.push_back(RecordOf(m));
        // Records of our writing for two modes may agree in every member (60.00 and
        // 59.94 Hz both read 60): the place in the list, in the driver's private part,
        // keeps each record its own mode.
        if (!std::dynamic_pointer_cast<const WindowsRecord>(m.native))
          records_.back().dmReserved1 = static_cast<DWORD>(records_.size());
      }
    }
    if (index >= records_.size()) return false;
    mode = records_[index];
    return true;
  }

  LONG ChangeMode(const DEVMODEA* record, DWORD flags) override {
    if ((flags & ~CDS_FULLSCREEN) != 0) {
      char text[96];
      std::snprintf(text, sizeof text, "%s: flags 0x%lx ask for more than a switch now", system_->Name(),
                    static_cast<unsigned long>(flags));
      last_ = {SwitchKind::NotSupported, text, DISP_CHANGE_BADFLAGS};
    } else {
      last_ = record == nullptr ? system_->Restore() : system_->Switch(ModeOf(*record));
    }
    return DispChangeCode(last_);
  }

  SwitchResult LastResult() const override { return last_; }

  bool ShowsAMode() override { return system_->ShowsAMode(); }

 private:
  // The neutral mode a record asks for: the listed mode it came from, else its fields.
  DisplayMode ModeOf(const DEVMODEA& record) const {
    DisplayMode mode;
    bool listed = false;
    for (std::size_t i = 0; listed_ && i < records_.size(); ++i) {
      if (CameFrom(record, records_[i])) {
        mode = (*listed_)[i];
        listed = true;
        break;
      }
    }
    mode.width = static_cast<int>(record.dmPelsWidth);
    mode.height = static_cast<int>(record.dmPelsHeight);
    mode.bitsPerPixel = static_cast<int>(record.dmBitsPerPel);
    // A whole-hertz record of a listed mode asks for that mode's exact refresh (56.25, not 56).
    if (record.dmDisplayFrequency == 0 || !listed) mode.refreshMilliHz = record.dmDisplayFrequency * 1000;
    mode.interlaced = (record.dmDisplayFlags & DM_INTERLACED) != 0;
    // A system that keeps records of its own gets the very record passed.
    if (!mode.native || std::dynamic_pointer_cast<const WindowsRecord>(mode.native))
      mode.native = std::make_shared<WindowsRecord>(record);
    return mode;
  }

  std::shared_ptr<DisplaySystem> system_;
  std::optional<DisplaySystem::Size> captured_;
  std::optional<std::vector<DisplayMode>> listed_;
  std::vector<DEVMODEA> records_;
  SwitchResult last_;
};

}  // namespace

HWND DisplayBackend::DesktopWindow() { return kDesktopWindow; }

HDC DisplayBackend::DesktopDC(HWND window) { return window == kDesktopWindow ? kScreenDC : nullptr; }

int DisplayBackend::ReleaseDesktopDC(HWND window, HDC dc) {
  return window == kDesktopWindow && dc == kScreenDC;
}

LONG DisplayBackend::DeviceCapsOf(HDC dc, int index) { return dc == kScreenDC ? DeviceCaps(index) : 0; }

std::unique_ptr<DisplayBackend> WindowsShape(std::shared_ptr<DisplaySystem> system) {
  return std::make_unique<Adapter>(std::move(system));
}

LONG DispChangeCode(const SwitchResult& result) {
  if (result.systemCode) return static_cast<LONG>(*result.systemCode);
  switch (result.kind) {
    case SwitchKind::Done: return DISP_CHANGE_SUCCESSFUL;
    case SwitchKind::BadMode: return DISP_CHANGE_BADMODE;
    case SwitchKind::NeedsRestart: return DISP_CHANGE_RESTART;
    case SwitchKind::Refused:
    case SwitchKind::NotSupported:
    case SwitchKind::Emulated:
    case SwitchKind::Lost:
    case SwitchKind::TimedOut:
      return DISP_CHANGE_FAILED;
  }
  return DISP_CHANGE_FAILED;
}

HWND GetDesktopWindow() { return Current().DesktopWindow(); }

HDC GetDC(HWND window) { return Current().DesktopDC(window); }

int ReleaseDC(HWND window, HDC dc) { return Current().ReleaseDesktopDC(window, dc); }

int GetDeviceCaps(HDC dc, int index) { return Current().DeviceCapsOf(dc, index); }

BOOL EnumDisplaySettingsA(const char* deviceName, DWORD modeIndex, DEVMODEA* devMode) {
  // Only the current display device is known.
  if (deviceName != nullptr || devMode == nullptr) return 0;
  return Current().EnumMode(modeIndex, *devMode) ? 1 : 0;
}

namespace {
// The last ChangeDisplaySettingsA's result until it is taken.
std::optional<SwitchResult> gLastChange;
}  // namespace

LONG ChangeDisplaySettingsA(DEVMODEA* devMode, DWORD flags) {
  DisplayBackend& display = Current();
  const LONG code = display.ChangeMode(devMode, flags);
  gLastChange = display.LastResult();
  return code;
}

std::optional<SwitchResult> TakeLastDisplayChangeResult() { return std::exchange(gLastChange, std::nullopt); }

bool DisplayShowsAMode() { return Current().ShowsAMode(); }

}  // namespace platform
