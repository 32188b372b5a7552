// The one adapter between the Windows shape the component uses and the neutral display
// of the current platform.
#include "platform/windows_shape.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>


namespace platform {
namespace {

// Handles only need to be distinct and non-null; they carry nothing.
DesktopWindowTag* const kDesktopWindow = reinterpret_cast<DesktopWindowTag*>(1);
DeviceContextTag* const kScreenDC = reinterpret_cast<DeviceContextTag*>(1);

constexpr WORD kDevModeSpecVersion = 0x0401;
constexpr DWORD kAllModeFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;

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

// Records of our writing for two modes may agree in every member (60.00 and 59.94 Hz
// both read 60). The record's reserved members are the driver's, and here we are the
// driver: the first holds the mode's place in the listing, one-based, so that each
// record names its own listed mode. A system's own records carry no place: the record
// itself is the identity the system reads.
constexpr DWORD kNoPlace = 0;
DWORD PlaceOf(const DEVMODEA& record) { return record.dmReserved1; }
void Mark(DEVMODEA& record, std::size_t index) { record.dmReserved1 = static_cast<DWORD>(index + 1); }

// A request is the record listed at its place, or that record with the frequency and the
// flags cleared, as the component passes it to let the driver choose them.
bool IsListedRecord(const DEVMODEA& request, const DEVMODEA& listed) {
  DEVMODEA kept = listed;
  if (request.dmDisplayFrequency == 0 && request.dmDisplayFlags == 0) {
    kept.dmDisplayFrequency = 0;
    kept.dmDisplayFlags = 0;
  }
  return std::memcmp(&request, &kept, sizeof request) == 0;
}

class Adapter final : public WindowsShapedDisplay {
 public:
  explicit Adapter(std::shared_ptr<DisplaySystem> system) : system_(std::move(system)) {}

  // A device context holds the size it first read until it is released: one reading
  // serves the whole capture.
  HDC DesktopDC(HWND window) override {
    HDC dc = WindowsShapedDisplay::DesktopDC(window);
    if (dc != nullptr) captured_.reset();
    return dc;
  }

  int ReleaseDesktopDC(HWND window, HDC dc) override {
    if (dc != nullptr) captured_.reset();
    return WindowsShapedDisplay::ReleaseDesktopDC(window, dc);
  }

  LONG DeviceCapsOf(HDC dc, int index) override {
    if (dc == nullptr || (index != HORZRES && index != VERTRES)) return WindowsShapedDisplay::DeviceCapsOf(dc, index);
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
      listed_ = true;
      listing_.clear();
      for (DisplayMode& m : system_->Modes()) {
        DEVMODEA record = RecordOf(m);
        if (!std::dynamic_pointer_cast<const WindowsRecord>(m.native)) Mark(record, listing_.size());
        listing_.push_back({std::move(m), record});
      }
    }
    if (index >= listing_.size()) return false;
    mode = listing_[index].record;
    return true;
  }

  bool ShowsAMode() override { return system_->ShowsAMode(); }

 protected:
  SwitchResult Change(const DEVMODEA* record, DWORD flags) override {
    if ((flags & ~CDS_FULLSCREEN) != 0) {
      char text[96];
      std::snprintf(text, sizeof text, "%s: flags 0x%lx ask for more than a switch now", system_->Name(),
                    static_cast<unsigned long>(flags));
      return {SwitchKind::NotSupported, text, DISP_CHANGE_BADFLAGS};
    }
    if (record == nullptr) return system_->Restore();
    return system_->Switch(Requested(*record));
  }

 private:
  // A listed mode and the record the list gave for it.
  struct Listed {
    DisplayMode mode;
    DEVMODEA record;
  };

  // The mode a record asks for: the listed mode itself when the record is the one listed
  // at its place (at any refresh and scan when it clears them), else the record's fields
  // with the record as identity, which a system of its own records takes as it is.
  DisplayMode Requested(const DEVMODEA& record) const {
    const DWORD place = PlaceOf(record);
    if (place == kNoPlace || place > listing_.size() || !IsListedRecord(record, listing_[place - 1].record))
      return ModeOfRecord(record);
    DisplayMode mode = listing_[place - 1].mode;
    if (record.dmDisplayFrequency == 0) mode.refreshMilliHz = 0;
    mode.interlaced = (record.dmDisplayFlags & DM_INTERLACED) != 0;
    return mode;
  }

  std::shared_ptr<DisplaySystem> system_;
  std::optional<DisplaySystem::Size> captured_;
  bool listed_ = false;  // the list was read once
  std::vector<Listed> listing_;
};

}  // namespace

LONG WindowsShapedDisplay::ChangeMode(const DEVMODEA* mode, DWORD flags) {
  last_ = Change(mode, flags);
  untaken_ = true;
  return DispChangeCode(last_);
}

std::optional<SwitchResult> WindowsShapedDisplay::TakeLastResult() {
  if (!std::exchange(untaken_, false)) return std::nullopt;
  return last_;
}

HWND WindowsShapedDisplay::DesktopWindow() { return kDesktopWindow; }

HDC WindowsShapedDisplay::DesktopDC(HWND window) { return window == kDesktopWindow ? kScreenDC : nullptr; }

int WindowsShapedDisplay::ReleaseDesktopDC(HWND window, HDC dc) {
  return window == kDesktopWindow && dc == kScreenDC;
}

LONG WindowsShapedDisplay::DeviceCapsOf(HDC dc, int index) { return dc == kScreenDC ? DeviceCaps(index) : 0; }

std::unique_ptr<WindowsShapedDisplay> WindowsShape(std::shared_ptr<DisplaySystem> system) {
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

}  // namespace platform
