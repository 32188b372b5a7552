// Forms, the screen and the application object with its message loop.
//
// Everything runs on one thread. The application keeps its own queue of posted
// messages; the loop takes, in this order: a posted message, else the quit request once
// Terminate posted it, else the next window-system event (waiting for one).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "classlib/Classes.h"
#include "classlib/Controls.h"
#include "classlib/Graphics.h"
#include "platform/window.h"

namespace vcl {

enum TFormBorderStyle : std::uint8_t { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TPosition : std::uint8_t {
  poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter, poDesktopCenter,
  poMainFormCenter, poOwnerFormCenter
};
enum TFormStyle : std::uint8_t { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
enum TWindowState : std::uint8_t { wsNormal, wsMinimized, wsMaximized };

// The window system could not be opened or refused a window.
class EWindowSystemError : public Exception {
 public:
  using Exception::Exception;
};

// A top-level window. Its outer size equals its client size: frames, when a window
// manager draws them, lie outside. Published: Left, Top, Width, Height, Align,
// BorderStyle, Caption, ClientHeight, ClientWidth, Color, Font, FormStyle,
// OldCreateOrder, OnCreate, OnDestroy, OnShow, PixelsPerInch, Position, TextHeight,
// Visible, WindowState.
class TForm : public TWinControl {
  VCL_CLASS(TForm, TWinControl)
 public:
  explicit TForm(TComponent* AOwner);
  // Destroys the window.
  ~TForm() override;

  TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle value) { FBorderStyle = value; }
  // Windows-1252 text.
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& value);
  std::int32_t ClientWidth() const override { return Width(); }
  std::int32_t ClientHeight() const override { return Height(); }
  // While the form's layout is read, the client size is kept and applied at the end of
  // reading, after the text-height scaling.
  void SetClientWidth(std::int32_t value);
  void SetClientHeight(std::int32_t value);
  TColor Color() const { return FColor; }
  void SetColor(TColor value);
  TFont& Font() { return FFont; }
  TFormStyle FormStyle() const { return FFormStyle; }
  void SetFormStyle(TFormStyle value) { FFormStyle = value; }
  bool OldCreateOrder() const { return FOldCreateOrder; }
  void SetOldCreateOrder(bool value) { FOldCreateOrder = value; }
  std::int32_t PixelsPerInch() const { return FPixelsPerInch; }
  void SetPixelsPerInch(std::int32_t value) { FPixelsPerInch = value; }
  TPosition Position() const { return FPosition; }
  void SetPosition(TPosition value) { FPosition = value; }
  // Height of "0" in the form's font on the screen the layout was made for.
  std::int32_t TextHeight() const { return FTextHeight; }
  void SetTextHeight(std::int32_t value) { FTextHeight = value; }
  TWindowState WindowState() const { return FWindowState; }
  void SetWindowState(TWindowState value);

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;
  TNotifyEvent OnShow;

  // Showing runs OnShow first, then makes the window visible.
  void SetVisible(bool value) override;
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Closing the main form ends the application; another form is hidden.
  void Close();

  // The window; created hidden on first need. Raises EWindowSystemError when it cannot be.
  platform::WindowId Handle();
  bool HandleAllocated() const { return FHandle != 0; }
  void SetBounds(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) override;
  void Invalidate() override;

  // Reads the form's stored layout, the resource named after its class in capitals
  // ("TFORM1" for TForm1), into the form. A form class with a layout calls it from its
  // constructor, so the layout is applied while the form is being constructed.
  void ReadLayout();
  // Runs OnCreate; the application calls it once construction is over.
  virtual void AfterConstruction();
  // Runs OnDestroy; called before destruction begins. An exception of the handler goes to
  // the application's handling of errors (OnException), as one from any other handler.
  virtual void BeforeDestruction();

  // Reads the layout, then scales for the screen's text height and applies the client size.
  void ReadState(TReader& reader) override;

  // Handles one window-system event for this form's window.
  void Dispatch(const platform::WindowEvent& event);

 protected:
  virtual void DoShow();
  // Paints the background with Color, then the controls, inside area (client coordinates).
  virtual void PaintWindow(platform::Surface& surface, const TRect& area);
  // The two ends of reading a layout (ReadState calls them around the reading).
  void BeginReadingLayout();
  void EndReadingLayout();

 private:
  friend class TApplication;
  void CreateHandle();
  void DestroyHandle();

  TFormBorderStyle FBorderStyle = bsSizeable;
  std::string FCaption;
  TColor FColor = clBtnFace;
  TFont FFont;
  TFormStyle FFormStyle = fsNormal;
  bool FOldCreateOrder = false;
  std::int32_t FPixelsPerInch = 96;
  TPosition FPosition = poDesigned;
  std::int32_t FTextHeight = 13;
  TWindowState FWindowState = wsNormal;
  bool FReadingLayout = false;
  std::int32_t FReadClientWidth = -1;
  std::int32_t FReadClientHeight = -1;
  platform::WindowId FHandle = 0;
};

// What the desktop is like: size, density, the text height of a font.
class TScreen {
 public:
  std::int32_t Width();
  std::int32_t Height();
  // The desktop's font resolution (96 when it states none).
  std::int32_t PixelsPerInch();
  std::int32_t TextHeight(const TFont& font) { return FontTextHeight(font, PixelsPerInch()); }
};
extern TScreen* Screen;

// How the window system asks the program to show itself at start.
enum class TStartShowState { Normal, MinimizedNoActivate, Maximized };

class TApplication : public TComponent {
  VCL_CLASS(TApplication, TComponent)
 public:
  explicit TApplication(TComponent* AOwner);
  ~TApplication() override;

  // Opens the window system (the current platform's) unless already open and loads the
  // "MAINICON" icon; fixes the depth of decoded pictures from the screen (InitJPEGDefaults).
  // Raises EWindowSystemError ("X11: cannot open display ...") when there is none.
  void Initialize();
  // Closes any open window system and opens the current platform's again (after a test
  // installed another platform). Raises EWindowSystemError when it cannot be opened.
  void OpenWindowSystem();
  // The window system, opened on first use as Initialize does.
  platform::WindowSystem& WindowSystem();
  bool WindowSystemOpen() const { return FWindowSystem != nullptr; }

  // Windows-1252 title of the application's taskbar entry.
  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& value);
  TIcon& Icon() { return FIcon; }
  // Hands the title and the icon to the window system again (after changing Icon).
  void UpdateIdentity();

  // Creates a form owned by the application: reference holds the new object's address
  // before its constructor runs. The first form becomes the main form. Its window is
  // created, hidden, once construction is over.
  template <class T>
  void CreateForm(T*& reference);

  TForm* MainForm() const { return FMainForm; }
  bool ShowMainForm() const { return FShowMainForm; }
  void SetShowMainForm(bool value) { FShowMainForm = value; }
  TStartShowState StartShowState() const { return FStartShowState; }
  void SetStartShowState(TStartShowState value) { FStartShowState = value; }

  // Shows the main form (as the start show state says) and takes messages until the
  // quit request; then destroys the forms.
  void Run();
  // Posts the quit request and returns at once.
  void Terminate();
  // True once the loop has taken the quit request (or the display was lost).
  bool Terminated() const { return FTerminated; }
  bool Running() const { return FRunning; }

  // Queues a message for the loop; messages run in the order they were posted.
  void PostMessage(std::function<void()> message);
  // Takes every message and event already waiting, without blocking.
  void ProcessMessages();

  // Shows the application only as a minimised taskbar entry; visible forms are hidden.
  void Minimize();
  // Ends the minimised state: the main form is shown (running OnShow) if it was not yet.
  void Restore();
  bool Minimized() const { return FMinimized; }

  // Called with an exception that escaped a message or an event; prints its message.
  std::function<void(const std::exception&)> OnException;

  // Destroys every form, forgets the queue, the title and the state, and closes the
  // window system: the application as at program start (for tests and tools).
  void Reset();

 private:
  friend class TForm;
  void FormCreated(TForm* form);
  void FormDestroyed(TForm* form);
  bool HandleOne(bool wait);
  void DispatchEvent(const platform::WindowEvent& event);
  void HandleException(const std::exception& error);
  void DestroyForms();

  std::unique_ptr<platform::WindowSystem> FWindowSystem;
  std::string FTitle;
  TIcon FIcon;
  TForm* FMainForm = nullptr;
  std::vector<TForm*> FForms;
  bool FShowMainForm = true;
  TStartShowState FStartShowState = TStartShowState::Normal;
  std::deque<std::function<void()>> FQueue;
  bool FQuitPosted = false;
  bool FTerminated = false;
  bool FRunning = false;
  bool FMinimized = false;
};

extern TApplication* Application;

template <class T>
void TApplication::CreateForm(T*& reference) {
  static_assert(std::is_base_of_v<TForm, T>, "CreateForm makes forms");
  // Plain operator new, so that the owner's ordinary delete frees the object later.
  void* memory = ::operator new(sizeof(T));
  reference = static_cast<T*>(memory);
  T* form = nullptr;
  try {
    form = new (memory) T(this);
  } catch (...) {
    reference = nullptr;
    ::operator delete(memory);
    throw;
  }
  try {
    form->AfterConstruction();
    FormCreated(form);
  } catch (...) {
    reference = nullptr;
    delete form;
    throw;
  }
}

}  // namespace vcl
