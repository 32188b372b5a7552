// Unit Resolutions: the display-mode component TZrResolution, its exception EResolution,
// and the driver's mode table that every instance shares.
//
// The component captures the desktop's mode when it is constructed, keeps the driver's
// records whole, and switches only to a mode found among them. Failures are reported by a
// false result plus a French text (Windows-1252) and a code, and raised as EResolution
// only when RaiseOnException is true. It talks to the display solely through the
// Windows-shaped calls of platform/windows_shape.h and never knows which backend answers them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "classlib/Classes.h"
#include "classlib/SysUtils.h"
#include "platform/windows_shape.h"

namespace Resolutions {

constexpr int ModeTableSize = 256;

// The driver's records, in the driver's order, as the last construction of any instance
// stored them. No lock: everything runs on the user-interface thread.
extern platform::DEVMODEA ModeTable[ModeTableSize];
// How many records of ModeTable the last enumeration stored (0 to ModeTableSize).
extern std::int32_t ModeCount;

// A failed mode change or an unreadable mode text; the message is ErrorText.
class EResolution : public vcl::Exception {
 public:
  EResolution(const std::string& text, std::int32_t code)
      : vcl::Exception(text), ErrorText(text), ErrorCode(code) {}

  std::string ErrorText;
  std::int32_t ErrorCode = 0;
};

// The written form of a mode: "800x600 32 b".
std::string ModeText(std::int64_t width, std::int64_t height, std::int64_t bitsPerPixel);
// The component's text for a failed change's code (Windows-1252); null for a code it has
// no text for (then the text before stays).
const char* ChangeFailureText(std::int32_t code);

class TZrResolution : public vcl::TComponent {
  VCL_CLASS(TZrResolution, vcl::TComponent)
 public:
  explicit TZrResolution(vcl::TComponent* AOwner);
  // Leaves the display as it is: the captured mode is not put back.
  ~TZrResolution() override;

  // Switches to the first record of ModeTable carrying the triple. True when the triple
  // already is the current mode (nothing happens then) or the platform switched to it.
  bool ChangeResolution(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel);
  // Switches back to the captured mode, then fires OnRestoreMode whatever the outcome,
  // unless the change raised.
  void RestoreResolution();
  // Reads a mode text into the three numbers, writing each only once its field converted.
  // A failure sets LastErrorText and raises only when RaiseOnException is true.
  void ParseModeText(std::int32_t& width, std::int32_t& height, std::int32_t& bitsPerPixel,
                     std::string text);

  // Published properties, in stored order: Mode, RaiseOnException, OnChangeMode,
  // OnRestoreMode.
  const std::string& Mode() const { return FMode; }
  void SetMode(const std::string& text);
  bool RaiseOnException() const { return FRaiseOnException; }
  void SetRaiseOnException(bool value) { FRaiseOnException = value; }
  const vcl::TNotifyEvent& OnChangeMode() const { return FOnChangeMode; }
  void SetOnChangeMode(vcl::TNotifyEvent handler) { FOnChangeMode = std::move(handler); }
  const vcl::TNotifyEvent& OnRestoreMode() const { return FOnRestoreMode; }
  void SetOnRestoreMode(vcl::TNotifyEvent handler) { FOnRestoreMode = std::move(handler); }

  // Read-only views of the state, for tools and tests.
  const vcl::TStringList& ModeNames() const { return *FModeNames; }
  const platform::DEVMODEA& CurrentDevMode() const { return FCurrentDevMode; }
  const std::string& LastErrorText() const { return FLastErrorText; }
  std::int32_t LastErrorCode() const { return FLastErrorCode; }
  std::int32_t CurrentWidth() const { return FCurrentWidth; }
  std::int32_t CurrentHeight() const { return FCurrentHeight; }
  std::int32_t CurrentBitsPerPixel() const { return FCurrentBitsPerPixel; }
  std::int32_t OriginalWidth() const { return FOriginalWidth; }
  std::int32_t OriginalHeight() const { return FOriginalHeight; }
  std::int32_t OriginalBitsPerPixel() const { return FOriginalBitsPerPixel; }
  bool ModeCaptured() const { return FModeCaptured; }

 protected:
  void CaptureOriginalMode();
  void EnumerateModes();
  [[noreturn]] void RaiseResolutionError();
  void DoChangeMode();
  void DoRestoreMode();

 private:
  platform::DEVMODEA FCurrentDevMode{};
  std::int32_t FCurrentBitsPerPixel = 0;
  std::int32_t FCurrentWidth = 0;
  std::int32_t FCurrentHeight = 0;
  std::int32_t FOriginalBitsPerPixel = 0;
  std::int32_t FOriginalWidth = 0;
  std::int32_t FOriginalHeight = 0;
  std::string FMode;
  bool FRaiseOnException = false;
  std::string FLastErrorText;
  std::int32_t FLastErrorCode = 0;
  std::unique_ptr<vcl::TStringList> FModeNames;
  bool FModeCaptured = false;
  vcl::TNotifyEvent FOnChangeMode;
  vcl::TNotifyEvent FOnRestoreMode;
};

}  // namespace Resolutions
