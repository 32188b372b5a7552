/*
 * Waits for a display change by pumping messages for a hidden window. The first Wait makes the
 * window on the calling thread. HearChange then counts change messages in the Window record, and
 * Wait compares that count with told_ to decide whether there is news. Windows delivers a window's
 * messages to the thread that made it, so later calls to Wait, and the destructor's DestroyWindow,
 * belong on that same thread.
 */
#include "win32_display_changes.h"

#include "platform/process.h"
#include "platform_internal.h"
#include "windows_header.h"

#include <dbt.h>

namespace platform::win32 {

struct DisplayChanges::Window {
  HWND handle = nullptr;
  std::uint64_t heard = 0;  // the messages that told of a change
};

namespace {

constexpr const wchar_t* kClassName = L"KorvaneDisplayChanges";

LRESULT CALLBACK HearChange(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null for the messages sent during CreateWindowExW, because Wait stores the pointer afterwards;
  // those are not counted.
  auto* heard = reinterpret_cast<DisplayChanges::Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // A monitor plugged or unplugged changes the device tree before, or without, a new mode.
  const bool change = message == WM_DISPLAYCHANGE || (message == WM_DEVICECHANGE && wParam == DBT_DEVNODES_CHANGED);
  if (heard != nullptr && change) ++heard->heard;
  return DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterOnce() {
  static const bool registered = [] {
    WNDCLASSEXW kind{};
    kind.cbSize = sizeof kind;
    kind.lpfnWndProc = &HearChange;
    kind.hInstance = GetModuleHandleW(nullptr);
    kind.lpszClassName = kClassName;
    return RegisterClassExW(&kind) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

}  // namespace

DisplayChanges::DisplayChanges() = default;

DisplayChanges::~DisplayChanges() {
  if (window_ && window_->handle != nullptr) DestroyWindow(window_->handle);
}

DisplaySystem::Change DisplayChanges::Wait(std::int64_t timeoutMs) {
  using Change = DisplaySystem::Change;
  if (!window_) {
    window_ = std::make_unique<Window>();
    // A top-level window that is never shown: it gets the broadcasts, and nobody sees it.
    if (RegisterOnce())
      window_->handle = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                        GetModuleHandleW(nullptr), nullptr);
    if (window_->handle != nullptr) SetWindowLongPtrW(window_->handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window_.get()));
  }
  if (window_->handle == nullptr) return Change::NotSupported;
  const WaitDeadline deadline(timeoutMs);
  HANDLE stop = static_cast<HANDLE>(WatchStopEvent());
  for (;;) {
    // Sent messages are handed to the window inside PeekMessage; posted ones here.
    MSG message;
    while (PeekMessageW(&message, window_->handle, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    if (StopRequested()) return Change::Stopped;
    // Counts fold a burst into one answer: with told_ at 2 and heard at 5, this call returns
    // Changed and the next one waits.
    if (window_->heard != told_) {
      told_ = window_->heard;
      return Change::Changed;
    }
    const std::int64_t left = deadline.LeftMs();
    // A negative remainder means an endless wait. The cap keeps a large finite one from wrapping
    // in the narrowing or equalling INFINITE.
    const DWORD wait = left < 0 ? INFINITE : static_cast<DWORD>(left < 0x7ffffffe ? left : 0x7ffffffe);
    // Without a stop event the handle count is 0, so only messages or the timeout end this wait.
    const DWORD woken = MsgWaitForMultipleObjects(stop != nullptr ? 1 : 0, &stop, FALSE, wait, QS_ALLINPUT);
    if (woken == WAIT_TIMEOUT) return Change::Quiet;
    if (woken == WAIT_FAILED) return Change::NotSupported;
  }
}

}  // namespace platform::win32
