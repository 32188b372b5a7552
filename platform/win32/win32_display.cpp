// Win32 display backend: the system's own display services from user32 and gdi32. Each
// listed mode carries the system's own record as its native identity, and our DEVMODEA
// is the system's record member for member (checked below), so the records the driver
// fills reach ModeTable byte for byte and go back unchanged.
//
// Decisions a caller should know:
// - Records are copied into a DEVMODEA of the system's own type around each call: ours is
//   packed and may sit at any address, the system's wants its natural alignment.
// - A switch is done only once ENUM_CURRENT_SETTINGS shows the size (and depth) asked for.
// - The display is the primary display device until SelectOutput names another; then
//   every reading and switch goes to that device by name.
// - A whole configuration goes in one SetDisplayConfig where the system has the real
//   call. Elsewhere (before Windows 7, and under Wine, whose SetDisplayConfig is a stub
//   that answers success and changes nothing) each device goes by ChangeDisplaySettingsExA
//   at once, after every one was tested: CDS_NORESET is only taken with
//   CDS_UPDATEREGISTRY, which would store the layout, and nothing is stored.
// - Records carry whole hertz. The mode a device shows now gets its exact refresh from
//   QueryDisplayConfig where the system has it (59.94 Hz where the record says 59), and
//   so do the listed modes whose record is that mode's; the others keep whole hertz.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "layout_plan.h"
#include "platform/display_policy.h"
#include "platform/display_system.h"
#include "platform/windows_shape.h"
#include "win32_display_changes.h"
#include "win32_outputs.h"
#include "win32_platform.h"

namespace platform {
namespace {

// Our constants, read before <windows.h> turns their names into its own macros.
struct OurConstants {
  int horzres = HORZRES, vertres = VERTRES, bitspixel = BITSPIXEL, planes = PLANES;
  DWORD bitsPerPel = DM_BITSPERPEL, pelsWidth = DM_PELSWIDTH, pelsHeight = DM_PELSHEIGHT;
  DWORD displayFlags = DM_DISPLAYFLAGS, displayFrequency = DM_DISPLAYFREQUENCY, interlaced = DM_INTERLACED;
  LONG successful = DISP_CHANGE_SUCCESSFUL, restart = DISP_CHANGE_RESTART, failed = DISP_CHANGE_FAILED;
  LONG badMode = DISP_CHANGE_BADMODE, notUpdated = DISP_CHANGE_NOTUPDATED, badFlags = DISP_CHANGE_BADFLAGS;
  std::size_t deviceName = CCHDEVICENAME, formName = CCHFORMNAME;
  DWORD fullscreen = CDS_FULLSCREEN;
};
constexpr OurConstants kOurs;

}  // namespace
}  // namespace platform

#include "windows_header.h"

namespace platform {
namespace {

using Ours = platform::DEVMODEA;
using Theirs = ::DEVMODEA;

static_assert(std::is_trivially_copyable_v<Ours> && std::is_trivially_copyable_v<Theirs>);
static_assert(sizeof(Ours) == sizeof(Theirs), "our DEVMODEA must be the system's size");

// Every member at the system's offset, with the system's size.
#define KORVANE_SAME_MEMBER(ours, theirs)                                        \
  static_assert(offsetof(Ours, ours) == offsetof(Theirs, theirs), #ours);          \
  static_assert(sizeof(Ours::ours) == sizeof(Theirs::theirs), #ours)
KORVANE_SAME_MEMBER(dmDeviceName, dmDeviceName);
KORVANE_SAME_MEMBER(dmSpecVersion, dmSpecVersion);
KORVANE_SAME_MEMBER(dmDriverVersion, dmDriverVersion);
KORVANE_SAME_MEMBER(dmSize, dmSize);
KORVANE_SAME_MEMBER(dmDriverExtra, dmDriverExtra);
KORVANE_SAME_MEMBER(dmFields, dmFields);
KORVANE_SAME_MEMBER(printer.dmOrientation, dmOrientation);
KORVANE_SAME_MEMBER(printer.dmPaperSize, dmPaperSize);
KORVANE_SAME_MEMBER(printer.dmPaperLength, dmPaperLength);
KORVANE_SAME_MEMBER(printer.dmPaperWidth, dmPaperWidth);
KORVANE_SAME_MEMBER(printer.dmScale, dmScale);
KORVANE_SAME_MEMBER(printer.dmCopies, dmCopies);
KORVANE_SAME_MEMBER(printer.dmDefaultSource, dmDefaultSource);
KORVANE_SAME_MEMBER(printer.dmPrintQuality, dmPrintQuality);
KORVANE_SAME_MEMBER(display.dmPosition, dmPosition);
KORVANE_SAME_MEMBER(display.dmPosition.x, dmPosition.x);
KORVANE_SAME_MEMBER(display.dmPosition.y, dmPosition.y);
KORVANE_SAME_MEMBER(display.dmDisplayOrientation, dmDisplayOrientation);
KORVANE_SAME_MEMBER(display.dmDisplayFixedOutput, dmDisplayFixedOutput);
KORVANE_SAME_MEMBER(dmColor, dmColor);
KORVANE_SAME_MEMBER(dmDuplex, dmDuplex);
KORVANE_SAME_MEMBER(dmYResolution, dmYResolution);
KORVANE_SAME_MEMBER(dmTTOption, dmTTOption);
KORVANE_SAME_MEMBER(dmCollate, dmCollate);
KORVANE_SAME_MEMBER(dmFormName, dmFormName);
KORVANE_SAME_MEMBER(dmLogPixels, dmLogPixels);
KORVANE_SAME_MEMBER(dmBitsPerPel, dmBitsPerPel);
KORVANE_SAME_MEMBER(dmPelsWidth, dmPelsWidth);
KORVANE_SAME_MEMBER(dmPelsHeight, dmPelsHeight);
KORVANE_SAME_MEMBER(dmDisplayFlags, dmDisplayFlags);
KORVANE_SAME_MEMBER(dmNup, dmNup);
KORVANE_SAME_MEMBER(dmDisplayFrequency, dmDisplayFrequency);
KORVANE_SAME_MEMBER(dmICMMethod, dmICMMethod);
KORVANE_SAME_MEMBER(dmICMIntent, dmICMIntent);
KORVANE_SAME_MEMBER(dmMediaType, dmMediaType);
KORVANE_SAME_MEMBER(dmDitherType, dmDitherType);
KORVANE_SAME_MEMBER(dmReserved1, dmReserved1);
KORVANE_SAME_MEMBER(dmReserved2, dmReserved2);
KORVANE_SAME_MEMBER(dmPanningWidth, dmPanningWidth);
KORVANE_SAME_MEMBER(dmPanningHeight, dmPanningHeight);
#undef KORVANE_SAME_MEMBER

// The constants our header spells out are the system's.
static_assert(kOurs.horzres == HORZRES && kOurs.vertres == VERTRES && kOurs.bitspixel == BITSPIXEL &&
              kOurs.planes == PLANES);
static_assert(kOurs.bitsPerPel == DM_BITSPERPEL && kOurs.pelsWidth == DM_PELSWIDTH &&
              kOurs.pelsHeight == DM_PELSHEIGHT && kOurs.displayFlags == DM_DISPLAYFLAGS &&
              kOurs.displayFrequency == DM_DISPLAYFREQUENCY && kOurs.interlaced == DM_INTERLACED);
static_assert(kOurs.successful == DISP_CHANGE_SUCCESSFUL && kOurs.restart == DISP_CHANGE_RESTART &&
              kOurs.failed == DISP_CHANGE_FAILED && kOurs.badMode == DISP_CHANGE_BADMODE &&
              kOurs.notUpdated == DISP_CHANGE_NOTUPDATED && kOurs.badFlags == DISP_CHANGE_BADFLAGS);
static_assert(kOurs.deviceName == CCHDEVICENAME && kOurs.formName == CCHFORMNAME);
static_assert(kOurs.fullscreen == CDS_FULLSCREEN);

// Our opaque handles carry the system's handles unchanged.
platform::HWND Wrap(::HWND window) { return reinterpret_cast<platform::HWND>(window); }
platform::HDC Wrap(::HDC dc) { return reinterpret_cast<platform::HDC>(dc); }
::HWND Unwrap(platform::HWND window) { return reinterpret_cast<::HWND>(window); }
::HDC Unwrap(platform::HDC dc) { return reinterpret_cast<::HDC>(dc); }

// The record goes to the system in its own type, at its natural alignment.
BOOL SystemEnumDisplaySettings(const char* deviceName, DWORD modeIndex, Ours* mode) {
  Theirs record;
  std::memcpy(&record, mode, sizeof record);
  if (!::EnumDisplaySettingsA(deviceName, modeIndex, &record)) return FALSE;
  std::memcpy(mode, &record, sizeof *mode);
  return TRUE;
}
platform::HDC SystemGetDC(platform::HWND window) { return Wrap(::GetDC(Unwrap(window))); }
int SystemReleaseDC(platform::HWND window, platform::HDC dc) { return ::ReleaseDC(Unwrap(window), Unwrap(dc)); }

Win32DisplayCalls gCalls = SystemDisplayCalls();

// The system's code as a neutral result, the code kept so that the Windows shape gets it back.
SwitchResult ResultOf(LONG code) {
  if (code == DISP_CHANGE_SUCCESSFUL) return {};
  SwitchResult result{SwitchKind::Refused, "win32: ChangeDisplaySettingsA answered " + std::to_string(code), code};
  if (code == DISP_CHANGE_BADMODE) result.kind = SwitchKind::BadMode;
  if (code == DISP_CHANGE_RESTART) result.kind = SwitchKind::NeedsRestart;
  return result;
}


// A device's answer, naming the call and the device.
SwitchResult DeviceResult(LONG code, const std::string& device) {
  SwitchResult result = ResultOf(code);
  if (!result.Done())
    result.reason = "win32: ChangeDisplaySettingsExA answered " + std::to_string(code) + " for " + device;
  return result;
}

// A record the system fills: empty but for its size, which Windows checks.
Ours EmptyRecord() {
  Ours record;
  std::memset(&record, 0, sizeof record);
  record.dmSize = sizeof record;
  return record;
}

class Win32Display final : public DisplaySystem {
 public:
  const char* Name() const override { return "win32"; }
  std::string Description() const override { return "win32 desktop"; }
  DisplayCapabilities Capabilities() const override {
    DisplayCapabilities capabilities;
    capabilities.changesDepth = true;
    capabilities.testsModes = true;  // CDS_TEST
    capabilities.lasts = SwitchLasts::UntilChangedBack;  // flags 0: the registry is left alone
    return capabilities;
  }

  // The desktop's device context speaks for the primary device; a device chosen by name
  // speaks through its current settings.
  Size ScreenSize() override {
    if (device_.empty()) return {Caps(HORZRES), Caps(VERTRES)};
    const std::optional<Ours> shown = CurrentRecord();
    if (!shown) return {};
    return {static_cast<int>(shown->dmPelsWidth), static_cast<int>(shown->dmPelsHeight)};
  }
  int BitsPerPixel() override {
    if (device_.empty()) return Caps(BITSPIXEL);
    const std::optional<Ours> shown = CurrentRecord();
    return shown ? static_cast<int>(shown->dmBitsPerPel) : 0;
  }
  int Planes() override { return Caps(PLANES); }

  std::optional<DisplayMode> Current() override {
    const std::optional<Ours> record = CurrentRecord();
    if (!record) return std::nullopt;
    DisplayMode mode = ModeOfRecord(*record);
    mode.output = DeviceInUse();
    mode.refreshMilliHz = Exact(*record);
    return mode;
  }

  std::vector<DisplayMode> Modes() override {
    std::vector<DisplayMode> modes;
    const std::optional<Ours> shown = CurrentRecord();
    const std::uint32_t exact = shown ? Exact(*shown) : 0;
    for (DWORD i = 0;; ++i) {
      Ours record = EmptyRecord();
      if (!gCalls.enumDisplaySettings(Device(), i, &record)) break;
      modes.push_back(ModeOfRecord(record));
      modes.back().output = DeviceInUse();
      if (shown && SameMode(record, *shown)) modes.back().refreshMilliHz = exact;
    }
    return modes;
  }

  std::vector<OutputInfo> Outputs() override { return ReadConfiguration().outputs; }

  // Positions, quarter turns, on and off and modes everywhere; one step, tests and the
  // choice of primary where SetDisplayConfig is real (per device, CDS_SET_PRIMARY picks
  // the primary on a system without the call; Wine ignores it).
  LayoutCapabilities Layout() const override {
    const win32::DisplayConfigCall call = win32::SetDisplayConfigCall();
    LayoutCapabilities can;
    can.modes = true;
    can.positions = true;
    can.rotation = true;
    can.onOff = true;
    can.originAtPrimary = true;
    can.oneStep = call == win32::DisplayConfigCall::Real;
    can.tests = call == win32::DisplayConfigCall::Real;
    can.primary = call != win32::DisplayConfigCall::Stub;
    return can;
  }

  // Every display device: attached or not, and where attached the listed mode it shows,
  // its place (the primary's corner is 0,0) and its orientation.
  Configuration ReadConfiguration() override {
    Configuration configuration;
    configuration.outputs = win32::DisplayDevices();
    for (OutputInfo& output : configuration.outputs) {
      if (!output.enabled) continue;
      Ours shown = EmptyRecord();
      if (!gCalls.enumDisplaySettings(output.name.c_str(), ENUM_CURRENT_SETTINGS, &shown)) continue;
      output.x = shown.display.dmPosition.x;
      output.y = shown.display.dmPosition.y;
      if (shown.dmFields & DM_DISPLAYORIENTATION)
        output.transform = win32::TransformOfOrientation(shown.display.dmDisplayOrientation);
      const std::uint32_t exact = Exact(shown, output.name);
      DisplayMode mode = ModeOfRecord(shown);
      for (DWORD i = 0;; ++i) {
        Ours listed = EmptyRecord();
        if (!gCalls.enumDisplaySettings(output.name.c_str(), i, &listed)) break;
        if (SameMode(listed, shown) && SameOrientation(listed, shown)) {
          mode = ModeOfRecord(listed);
          break;
        }
      }
      // The record of a turned device holds the desktop's size; the mode is the monitor's.
      if (Sideways(output.transform)) std::swap(mode.width, mode.height);
      mode.output = output.name;
      mode.refreshMilliHz = exact;
      output.mode = mode;
    }
    return configuration;
  }

  SwitchResult ApplyConfiguration(const Configuration& from, const Configuration& wanted, ApplyHow how) override {
    const win32::LayoutPlan plan = win32::PlanLayout(from, wanted, how == ApplyHow::Reapply);
    if (!plan.whyNot.empty()) return {SwitchKind::Refused, plan.whyNot, std::nullopt};
    if (plan.steps.empty()) return {};
    if (win32::SetDisplayConfigCall() == win32::DisplayConfigCall::Real) {
      std::string whyNot;
      const long code = win32::SetDisplayConfigSteps(plan.steps, how == ApplyHow::Test, whyNot);
      if (code == 0) return {};
      return {SwitchKind::Refused, whyNot, code};
    }
    if (how == ApplyHow::Test)
      return {SwitchKind::NotSupported, "win32: this system cannot test a layout without applying it", std::nullopt};
    // Device by device: every step tested first, so that a device the system refuses
    // leaves every other as it was.
    for (const win32::DeviceStep& step : plan.steps) {
      Theirs record = StepRecord(step);
      const SwitchResult tested = DeviceResult(
          ::ChangeDisplaySettingsExA(step.device.c_str(), &record, nullptr, StepFlags(step) | CDS_TEST, nullptr),
          step.device);
      if (!tested.Done()) return tested;
    }
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
      Theirs record = StepRecord(plan.steps[i]);
      const SwitchResult applied = DeviceResult(
          ::ChangeDisplaySettingsExA(plan.steps[i].device.c_str(), &record, nullptr, StepFlags(plan.steps[i]), nullptr),
          plan.steps[i].device);
      if (applied.Done()) continue;
      // Refused after all: the devices already changed go back as they were read.
      if (i > 0) {
        const win32::LayoutPlan back = win32::PlanLayout(wanted, from);
        for (const win32::DeviceStep& step : back.steps) {
          Theirs again = StepRecord(step);
          ::ChangeDisplaySettingsExA(step.device.c_str(), &again, nullptr, StepFlags(step), nullptr);
        }
      }
      return applied;
    }
    return {};
  }

  bool SelectOutput(const std::string& name, std::string& whyNot) override {
    for (const OutputInfo& output : win32::DisplayDevices()) {
      if (output.name == name) {
        device_ = name;
        return true;
      }
    }
    whyNot = "win32: no display device named '" + name + "'";
    return false;
  }

  // The record passed goes to the system as it is: the system's own when the mode came
  // from its list (or from the Windows shape), else one written from the mode.
  SwitchResult Switch(const DisplayMode& mode) override {
    Theirs record;
    std::memset(&record, 0, sizeof record);
    if (auto own = std::dynamic_pointer_cast<const WindowsRecord>(mode.native)) {
      std::memcpy(&record, &own->record, sizeof record);
    } else {
      record.dmSize = sizeof record;
      record.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
      record.dmPelsWidth = static_cast<DWORD>(mode.width);
      record.dmPelsHeight = static_cast<DWORD>(mode.height);
      if (mode.bitsPerPixel) {
        record.dmFields |= DM_BITSPERPEL;
        record.dmBitsPerPel = static_cast<DWORD>(*mode.bitsPerPixel);
      }
      if (mode.refreshMilliHz != 0) {
        record.dmFields |= DM_DISPLAYFREQUENCY;
        record.dmDisplayFrequency = (mode.refreshMilliHz + 500) / 1000;
      }
    }
    const SwitchResult result =
        ResultOf(device_.empty() ? ::ChangeDisplaySettingsA(&record, 0)
                                 : ::ChangeDisplaySettingsExA(device_.c_str(), &record, nullptr, 0, nullptr));
    if (!result.Done()) return result;
    return ReadBack(static_cast<int>(record.dmPelsWidth), static_cast<int>(record.dmPelsHeight),
                    (record.dmFields & DM_BITSPERPEL) ? static_cast<int>(record.dmBitsPerPel) : 0);
  }

  // Back to the mode stored in the registry, the one the desktop had when it started.
  SwitchResult Restore() override {
    return ResultOf(device_.empty() ? ::ChangeDisplaySettingsA(nullptr, 0)
                                    : ::ChangeDisplaySettingsExA(device_.c_str(), nullptr, nullptr, 0, nullptr));
  }

  // The desktop is part of the system: there is no connection to lose.
  bool Lost() const override { return false; }
  std::string DisplayName() const override { return {}; }

 private:
  // The device asked by name, or null for the primary one as the component asks.
  const char* Device() const { return device_.empty() ? nullptr : device_.c_str(); }
  // The record's own device name is the driver's ("Wine Display Driver"); a mode's output
  // is the display device, as Outputs() names it.
  std::string DeviceInUse() const { return device_.empty() ? win32::PrimaryDevice() : device_; }

  std::optional<Ours> CurrentRecord() const {
    Ours record = EmptyRecord();
    if (!gCalls.enumDisplaySettings(Device(), ENUM_CURRENT_SETTINGS, &record)) return std::nullopt;
    return record;
  }

  static bool SameOrientation(const Ours& a, const Ours& b) {
    const DWORD orientationA = (a.dmFields & DM_DISPLAYORIENTATION) ? a.display.dmDisplayOrientation : 0;
    const DWORD orientationB = (b.dmFields & DM_DISPLAYORIENTATION) ? b.display.dmDisplayOrientation : 0;
    return orientationA == orientationB;
  }

  // The record that puts a device as a step says: the mode's own record where it has one,
  // with the place and orientation, its size the desktop's (turned with the device); all
  // zero to detach it.
  static Theirs StepRecord(const win32::DeviceStep& step) {
    Theirs record;
    std::memset(&record, 0, sizeof record);
    record.dmSize = sizeof record;
    if (!step.attach) {
      record.dmFields = DM_POSITION | DM_PELSWIDTH | DM_PELSHEIGHT;
      return record;
    }
    // A listed record keeps its depth and whole hertz (59 for 59.94 where the driver says so).
    if (auto own = std::dynamic_pointer_cast<const WindowsRecord>(step.mode.native)) {
      std::memcpy(&record, &own->record, sizeof record);
      record.dmSize = sizeof record;
      record.dmDriverExtra = 0;
    } else {
      if (step.mode.bitsPerPixel) {
        record.dmFields |= DM_BITSPERPEL;
        record.dmBitsPerPel = static_cast<DWORD>(*step.mode.bitsPerPixel);
      }
      if (step.mode.refreshMilliHz != 0) {
        record.dmFields |= DM_DISPLAYFREQUENCY;
        record.dmDisplayFrequency = (step.mode.refreshMilliHz + 500) / 1000;
      }
    }
    record.dmFields |= DM_PELSWIDTH | DM_PELSHEIGHT | DM_POSITION | DM_DISPLAYORIENTATION;
    const bool sideways = (step.orientation & 1) != 0;
    record.dmPelsWidth = static_cast<DWORD>(sideways ? step.mode.height : step.mode.width);
    record.dmPelsHeight = static_cast<DWORD>(sideways ? step.mode.width : step.mode.height);
    record.dmPosition.x = step.x;
    record.dmPosition.y = step.y;
    record.dmDisplayOrientation = step.orientation;
    return record;
  }
  // Applied at once and stored nowhere; the primary named as such.
  static DWORD StepFlags(const win32::DeviceStep& step) { return step.primary ? CDS_SET_PRIMARY : 0; }

  static bool SameMode(const Ours& a, const Ours& b) {
    return a.dmPelsWidth == b.dmPelsWidth && a.dmPelsHeight == b.dmPelsHeight && a.dmBitsPerPel == b.dmBitsPerPel &&
           a.dmDisplayFrequency == b.dmDisplayFrequency && a.dmDisplayFlags == b.dmDisplayFlags;
  }

  // The exact refresh of a device's current record, where the system's exact rate is the
  // record's whole hertz cut or rounded (59.94 for 59 or 60); else the record's.
  std::uint32_t Exact(const Ours& record, std::string device = {}) const {
    const std::uint32_t whole = record.dmDisplayFrequency * 1000;
    if (device.empty()) device = device_.empty() ? win32::PrimaryDevice() : device_;
    const std::uint32_t exact = win32::ExactRefreshMilliHz(device);
    if (exact != 0 && (exact / 1000 == record.dmDisplayFrequency || (exact + 500) / 1000 == record.dmDisplayFrequency))
      return exact;
    return whole;
  }

  // The screen in its present mode, on a DC of its own.
  static int Caps(int index) {
    const platform::HWND desktop = Wrap(::GetDesktopWindow());
    const platform::HDC dc = gCalls.getDC(desktop);
    if (dc == nullptr) return 0;
    const int value = ::GetDeviceCaps(Unwrap(dc), index);
    gCalls.releaseDC(desktop, dc);
    return value;
  }

  // Done only when the system's current settings show what was asked for: its size, and
  // its depth where the record names one (records carry whole hertz, the settings read
  // back the exact refresh, so the refresh is the system's to keep).
  SwitchResult ReadBack(int width, int height, int bitsPerPixel) {
    DisplayMode asked;
    asked.width = width;
    asked.height = height;
    if (bitsPerPixel != 0) asked.bitsPerPixel = bitsPerPixel;
    return platform::ReadBack("win32", asked, Current(), "the current settings cannot be read after the switch");
  }

  std::string device_;  // the display device chosen by name; empty: the primary one

 public:
  // WM_DISPLAYCHANGE (and a device plugged or unplugged) on a window of the waiting thread.
  Change WaitForChange(std::int64_t timeoutMs) override { return changes_.Wait(timeoutMs); }

 private:
  win32::DisplayChanges changes_;
};

}  // namespace

std::shared_ptr<DisplaySystem> OpenWin32Display() { return std::make_shared<Win32Display>(); }

Win32DisplayCalls SystemDisplayCalls() { return {&SystemEnumDisplaySettings, &SystemGetDC, &SystemReleaseDC}; }

Win32DisplayCalls SetWin32DisplayCalls(const Win32DisplayCalls& calls) {
  const Win32DisplayCalls before = gCalls;
  gCalls = calls;
  return before;
}

}  // namespace platform
