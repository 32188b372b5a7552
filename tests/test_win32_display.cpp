// TZrResolution on the Windows display services themselves. Under Wine on a dummy Xorg
// the screen is a real X screen: what it shows is confirmed by a client outside this
// program (outside_screen.h); on Windows, without one, by the system's own view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Resolutions.h"
#include "outside_screen.h"
#include "platform/platform.h"
#include "win32_platform.h"  // the backend's seam around the calls Wine does not check

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

using Resolutions::ModeCount;
using Resolutions::ModeTable;
using Resolutions::TZrResolution;
using testsupport::OutsideMode;

struct Shown {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
  bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& shown) {
  return out << shown.width << "x" << shown.height << " " << shown.bitsPerPixel << " bpp";
}

// The screen as the system reports it, asked directly.
Shown SystemView() {
  const HWND desktop = ::GetDesktopWindow();
  const HDC dc = ::GetDC(desktop);
  Shown shown{::GetDeviceCaps(dc, HORZRES), ::GetDeviceCaps(dc, VERTRES), ::GetDeviceCaps(dc, BITSPIXEL)};
  ::ReleaseDC(desktop, dc);
  return shown;
}

// The size the screen shows, from outside when a client there answers, else the system's.
Shown ScreenSize() {
  if (const auto outside = testsupport::AskOutsideScreen())
    return {outside->current.width, outside->current.height, 0};
  const Shown system = SystemView();
  return {system.width, system.height, 0};
}

// Every record the system lists, as it fills them.
std::vector<::DEVMODEA> SystemModes() {
  std::vector<::DEVMODEA> records;
  for (DWORD i = 0;; ++i) {
    ::DEVMODEA record;
    std::memset(&record, 0, sizeof record);
    record.dmSize = sizeof record;
    if (!::EnumDisplaySettingsA(nullptr, i, &record)) break;
    records.push_back(record);
  }
  return records;
}

class Win32DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts from the screen's first mode; the other tests' switches went back.
    platform::SetPlatform(nullptr);  // chosen from the list: win32
    start_ = SystemView();
    if (testsupport::OutsideScreenAnswers()) {
      const auto outside = testsupport::AskOutsideScreen();
      ASSERT_TRUE(outside) << "the outside client did not answer";
      outside_ = *outside;
      ASSERT_FALSE(outside_.modes.empty());
      ASSERT_EQ(outside_.current, outside_.modes[0]) << "the screen is not in its first mode";
    }
  }
  void TearDown() override { platform::SetPlatform(nullptr); }

  Shown start_;
  testsupport::OutsideScreen outside_;
};

TEST_F(Win32DisplayTest, CaptureReadsTheScreenAsTheSystemAndAnotherClientSeeIt) {
  TZrResolution component(nullptr);
  EXPECT_EQ(platform::CurrentPlatform().Name(), std::string("win32"));
  const Shown captured{component.OriginalWidth(), component.OriginalHeight(), component.OriginalBitsPerPixel()};
  EXPECT_EQ(captured, SystemView());
  if (testsupport::OutsideScreenAnswers()) {
    EXPECT_EQ(captured, (Shown{outside_.current.width, outside_.current.height, outside_.bitsPerPixel}));
  }
  EXPECT_EQ(component.Mode(), Resolutions::ModeText(captured.width, captured.height, captured.bitsPerPixel));
  EXPECT_EQ(component.CurrentWidth(), captured.width);
  EXPECT_EQ(std::int64_t{component.CurrentDevMode().dmPelsWidth}, captured.width);
  EXPECT_EQ(std::int64_t{component.CurrentDevMode().dmBitsPerPel}, captured.bitsPerPixel);
}

TEST_F(Win32DisplayTest, TableHoldsTheDriversRecordsByteForByteInTheDriversOrder) {
  TZrResolution component(nullptr);
  const std::vector<::DEVMODEA> system = SystemModes();
  ASSERT_FALSE(system.empty());
  ASSERT_EQ(ModeCount, static_cast<std::int32_t>(std::min<std::size_t>(system.size(), Resolutions::ModeTableSize)));
  ASSERT_EQ(component.ModeNames().Count(), ModeCount);
  for (std::int32_t i = 0; i < ModeCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::memcmp(&ModeTable[i], &system[i], sizeof(::DEVMODEA)), 0);
    EXPECT_EQ(component.ModeNames()[i], Resolutions::ModeText(system[i].dmPelsWidth, system[i].dmPelsHeight,
                                                              system[i].dmBitsPerPel));
  }
  if (!testsupport::OutsideScreenAnswers()) return;
  // Every mode of the X screen is listed at its own depth, and nothing else is listed;
  // Wine adds the lower depths it can emulate, and the table keeps them all.
  for (const OutsideMode& mode : outside_.modes) {
    SCOPED_TRACE(std::to_string(mode.width) + "x" + std::to_string(mode.height));
    int atScreenDepth = 0;
    int atOtherDepths = 0;
    for (std::int32_t i = 0; i < ModeCount; ++i) {
      if (ModeTable[i].dmPelsWidth != static_cast<platform::DWORD>(mode.width) ||
          ModeTable[i].dmPelsHeight != static_cast<platform::DWORD>(mode.height))
        continue;
      ++(ModeTable[i].dmBitsPerPel == static_cast<platform::DWORD>(outside_.bitsPerPixel) ? atScreenDepth
                                                                                          : atOtherDepths);
      EXPECT_EQ(ModeTable[i].dmDisplayFrequency, static_cast<platform::DWORD>(mode.refresh));
    }
    EXPECT_EQ(atScreenDepth, 1);
    EXPECT_GE(atOtherDepths, 1);
  }
  for (std::int32_t i = 0; i < ModeCount; ++i) {
    const OutsideMode size{static_cast<int>(ModeTable[i].dmPelsWidth), static_cast<int>(ModeTable[i].dmPelsHeight),
                           static_cast<int>(ModeTable[i].dmDisplayFrequency)};
    EXPECT_NE(std::find(outside_.modes.begin(), outside_.modes.end(), size), outside_.modes.end())
        << component.ModeNames()[i] << " is not a mode of the screen";
  }
}

TEST_F(Win32DisplayTest, ChangesAndRestoreReallySwitchTheScreenAndFireInOrder) {
  TZrResolution component(nullptr);
  const std::string startText = component.Mode();
  ASSERT_FALSE(startText.empty());
  std::vector<std::string> events;
  component.SetOnChangeMode([&](vcl::TObject* sender) {
    EXPECT_EQ(sender, &component);
    events.push_back("change " + component.Mode());
  });
  component.SetOnRestoreMode([&](vcl::TObject* sender) {
    EXPECT_EQ(sender, &component);
    events.push_back("restore " + component.Mode());
  });

  ASSERT_TRUE(component.ChangeResolution(800, 600, 32)) << component.LastErrorCode();
  EXPECT_EQ(component.LastErrorCode(), 0);
  EXPECT_EQ(component.LastErrorText(), "");
  EXPECT_EQ(ScreenSize(), (Shown{800, 600, 0}));
  EXPECT_EQ(SystemView(), (Shown{800, 600, 32}));

  component.SetMode(" 640 x 480  32  bits");
  EXPECT_EQ(component.LastErrorCode(), 0);
  EXPECT_EQ(component.Mode(), "640x480 32 b");
  EXPECT_EQ(ScreenSize(), (Shown{640, 480, 0}));

  component.RestoreResolution();
  EXPECT_EQ(ScreenSize(), (Shown{start_.width, start_.height, 0}));
  EXPECT_EQ(component.Mode(), startText);
  EXPECT_EQ(events, (std::vector<std::string>{"change 800x600 32 b", "change 640x480 32 b",
                                              "change " + startText, "restore " + startText}));
}

TEST_F(Win32DisplayTest, UnlistedModeFailsAsUnknownAndTheScreenStays) {
  const std::int32_t requests[][3] = {{1, 1, 32}, {1280, 1024, 32}, {800, 600, 24}, {-800, 600, 32}};
  TZrResolution component(nullptr);
  for (bool raise : {false, true}) {
    component.SetRaiseOnException(raise);
    for (const auto& r : requests) {
      SCOPED_TRACE(Resolutions::ModeText(r[0], r[1], r[2]) + (raise ? " raise" : ""));
      bool raised = false;
      try {
        EXPECT_FALSE(component.ChangeResolution(r[0], r[1], r[2]));
      } catch (const Resolutions::EResolution& e) {
        raised = true;
        EXPECT_EQ(e.ErrorText, "Mode inconnu");
        EXPECT_EQ(e.ErrorCode, -2);
      }
      EXPECT_EQ(raised, raise);
      EXPECT_EQ(component.LastErrorText(), "Mode inconnu");
      EXPECT_EQ(component.LastErrorCode(), -2);
    }
  }
  EXPECT_EQ(ScreenSize(), (Shown{start_.width, start_.height, 0}));
  EXPECT_EQ(SystemView(), start_);
}

// Windows refuses a record whose dmSize is not the system's, and a device context never
// given back leaks from a pool of its own; Wine checks neither. So the backend's calls are
// watched on their way to the system, through a capture, a listing, a switch and a restore.
struct WatchedCalls {
  static inline platform::Win32DisplayCalls system;
  static inline std::vector<platform::WORD> recordSizes;
  static inline std::vector<platform::HDC> taken;
  static inline std::vector<platform::HDC> released;

  static platform::BOOL Enum(const char* device, platform::DWORD index, platform::DEVMODEA* record) {
    recordSizes.push_back(record->dmSize);
    return system.enumDisplaySettings(device, index, record);
  }
  static platform::HDC Get(platform::HWND window) {
    const platform::HDC dc = system.getDC(window);
    if (dc != nullptr) taken.push_back(dc);
    return dc;
  }
  static int Release(platform::HWND window, platform::HDC dc) {
    released.push_back(dc);
    return system.releaseDC(window, dc);
  }
};

TEST_F(Win32DisplayTest, EveryRecordCarriesItsSizeAndEveryDeviceContextGoesBack) {
  WatchedCalls::system = platform::SetWin32DisplayCalls({&WatchedCalls::Enum, &WatchedCalls::Get, &WatchedCalls::Release});
  {
    TZrResolution component(nullptr);
    EXPECT_TRUE(component.ChangeResolution(800, 600, 32)) << component.LastErrorCode();
    component.RestoreResolution();
  }
  platform::SetWin32DisplayCalls(WatchedCalls::system);
  ASSERT_FALSE(WatchedCalls::recordSizes.empty());
  for (const platform::WORD size : WatchedCalls::recordSizes) EXPECT_EQ(size, sizeof(::DEVMODEA));
  ASSERT_FALSE(WatchedCalls::taken.empty());
  EXPECT_EQ(WatchedCalls::released, WatchedCalls::taken);
  EXPECT_EQ(ScreenSize(), (Shown{start_.width, start_.height, 0}));
}

// The primary display device as the system names it.
std::string SystemPrimaryDevice() {
  for (DWORD i = 0;; ++i) {
    DISPLAY_DEVICEA device;
    std::memset(&device, 0, sizeof device);
    device.cb = sizeof device;
    if (!::EnumDisplayDevicesA(nullptr, i, &device, 0)) return {};
    if (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) return device.DeviceName;
  }
}

TEST_F(Win32DisplayTest, OutputsNameEachDisplayDeviceAndThePrimaryShowsTheScreensMode) {
  platform::DisplaySystem& display = platform::CurrentPlatform().Display();
  const std::vector<platform::OutputInfo> outputs = display.Outputs();
  ASSERT_FALSE(outputs.empty());
  const std::string primary = SystemPrimaryDevice();
  ASSERT_FALSE(primary.empty());
  int primaries = 0;
  for (const platform::OutputInfo& output : outputs) {
    SCOPED_TRACE(output.name);
    EXPECT_EQ(output.name.rfind("\\\\.\\", 0), 0u);
    if (!output.primary) continue;
    ++primaries;
    EXPECT_EQ(output.name, primary);
    EXPECT_TRUE(output.enabled);
    ASSERT_TRUE(output.mode.has_value());
    EXPECT_EQ((Shown{output.mode->width, output.mode->height, 0}), ScreenSize());
    EXPECT_EQ(output.x, 0);
    EXPECT_EQ(output.y, 0);
  }
  EXPECT_EQ(primaries, 1);
}

// The refresh of the mode shown: exact where the system says it, and the record's whole
// hertz cut or rounded from it.
TEST_F(Win32DisplayTest, TheCurrentModesRefreshAgreesWithItsRecord) {
  ::DEVMODEA record;
  std::memset(&record, 0, sizeof record);
  record.dmSize = sizeof record;
  ASSERT_TRUE(::EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &record));
  const std::optional<platform::DisplayMode> current = platform::CurrentPlatform().Display().Current();
  ASSERT_TRUE(current.has_value());
  const std::uint32_t milliHz = current->refreshMilliHz;
  EXPECT_TRUE(milliHz / 1000 == record.dmDisplayFrequency || (milliHz + 500) / 1000 == record.dmDisplayFrequency)
      << milliHz << " mHz against " << record.dmDisplayFrequency << " Hz";
  // The listed record of that mode carries the same refresh.
  int matched = 0;
  for (const platform::DisplayMode& mode : platform::CurrentPlatform().Display().Modes()) {
    if (mode.width == current->width && mode.height == current->height && mode.bitsPerPixel == current->bitsPerPixel &&
        mode.refreshMilliHz == milliHz)
      ++matched;
  }
  EXPECT_GE(matched, 1);
}

// The primary device chosen by name lists and switches as the unnamed desktop does; a
// name no device has is refused and changes nothing.
TEST_F(Win32DisplayTest, ADeviceChosenByNameListsAndSwitches) {
  platform::DisplaySystem& display = platform::CurrentPlatform().Display();
  std::string whyNot;
  EXPECT_FALSE(display.SelectOutput("\\\\.\\DISPLAY99", whyNot));
  EXPECT_EQ(whyNot, "win32: no display device named '\\\\.\\DISPLAY99'");
  const std::string primary = SystemPrimaryDevice();
  ASSERT_TRUE(display.SelectOutput(primary, whyNot)) << whyNot;
  const std::vector<platform::DisplayMode> modes = display.Modes();
  const std::vector<::DEVMODEA> system = SystemModes();
  ASSERT_EQ(modes.size(), system.size());
  for (std::size_t i = 0; i < modes.size(); ++i) {
    EXPECT_EQ(static_cast<DWORD>(modes[i].width), system[i].dmPelsWidth);
    EXPECT_EQ(static_cast<DWORD>(modes[i].height), system[i].dmPelsHeight);
  }
  platform::DisplayMode request;
  request.width = 800;
  request.height = 600;
  request.bitsPerPixel = 32;
  const platform::SwitchResult result = display.Switch(request);
  EXPECT_TRUE(result.Done()) << result.reason;
  EXPECT_EQ(ScreenSize(), (Shown{800, 600, 0}));
  EXPECT_EQ((Shown{display.ScreenSize().width, display.ScreenSize().height, 0}), (Shown{800, 600, 0}));
  const platform::SwitchResult back = display.Restore();
  EXPECT_TRUE(back.Done()) << back.reason;
  EXPECT_EQ(ScreenSize(), (Shown{start_.width, start_.height, 0}));
}

// The wait for changes: a switch, which the system tells every top-level window with
// WM_DISPLAYCHANGE, ends it (the limit is only there to fail); a timeout with nothing
// changing is quiet.
TEST_F(Win32DisplayTest, WaitForChangeHearsTheSystemTellOfASwitch) {
  using Change = platform::DisplaySystem::Change;
  platform::DisplaySystem& display = platform::CurrentPlatform().Display();
  EXPECT_EQ(display.WaitForChange(0), Change::Quiet);  // listening from here on
  const DWORD start = ::GetTickCount();
  EXPECT_EQ(display.WaitForChange(50), Change::Quiet);
  EXPECT_GE(::GetTickCount() - start, 50u);
  const std::vector<platform::DisplayMode> modes = display.Modes();
  const auto other = std::find_if(modes.begin(), modes.end(), [&](const platform::DisplayMode& mode) {
    return mode.width != start_.width || mode.height != start_.height;
  });
  ASSERT_NE(other, modes.end());
  ASSERT_TRUE(display.Switch(*other).Done());
  EXPECT_EQ(display.WaitForChange(60000), Change::Changed);
  ASSERT_TRUE(display.Restore().Done());
  EXPECT_EQ(display.WaitForChange(60000), Change::Changed);
  EXPECT_EQ(display.WaitForChange(0), Change::Quiet);
}

}  // namespace
