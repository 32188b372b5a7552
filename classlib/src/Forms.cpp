/*
 * Runs the application and its forms on top of the platform's window system. TApplication opens
 * that system on first need, keeps the list of forms, and turns posted messages, a pending quit
 * and window events into calls, one per HandleOne. A TForm holds its state whether or not it has a
 * window; Handle creates the window on demand, and the setters pass changes on only when one
 * exists. Layout reading is bracketed by BeginReadingLayout and EndReadingLayout, since sizes can
 * be scaled only once the whole layout is known. Forms must go before the window system they have
 * windows in.
 */
#include "classlib/Forms.h"

#include "classlib/JPEGImage.h"
#include "classlib/Resources.h"
#include "classlib/Streaming.h"
#include "platform/platform.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace vcl {

TApplication* Application = new TApplication(nullptr);  // lives as long as the process

namespace {

TScreen gScreen;

constexpr TIdentMapEntry kBorderStyles[] = {{bsNone, "bsNone"},     {bsSingle, "bsSingle"},
                                            {bsSizeable, "bsSizeable"}, {bsDialog, "bsDialog"},
                                            {bsToolWindow, "bsToolWindow"}, {bsSizeToolWin, "bsSizeToolWin"}};
constexpr TIdentMapEntry kPositions[] = {
    {poDesigned, "poDesigned"},         {poDefault, "poDefault"},
    {poDefaultPosOnly, "poDefaultPosOnly"}, {poDefaultSizeOnly, "poDefaultSizeOnly"},
    {poScreenCenter, "poScreenCenter"}, {poDesktopCenter, "poDesktopCenter"},
    {poMainFormCenter, "poMainFormCenter"}, {poOwnerFormCenter, "poOwnerFormCenter"}};
constexpr TIdentMapEntry kFormStyles[] = {
    {fsNormal, "fsNormal"}, {fsMDIChild, "fsMDIChild"}, {fsMDIForm, "fsMDIForm"}, {fsStayOnTop, "fsStayOnTop"}};
constexpr TIdentMapEntry kWindowStates[] = {
    {wsNormal, "wsNormal"}, {wsMinimized, "wsMinimized"}, {wsMaximized, "wsMaximized"}};

// value * numerator / denominator, rounded half away from zero.
std::int32_t MulDiv(std::int32_t value, std::int32_t numerator, std::int32_t denominator) {
  const std::int64_t product = static_cast<std::int64_t>(value) * numerator;
  // Half the denominator is added away from zero before the truncating division: 5 * 3 / 2 is (15
  // + 1) / 2 = 8, and -5 * 3 / 2 is (-15 - 1) / 2 = -8. This needs a positive denominator.
  const std::int64_t half = denominator / 2;
  const std::int64_t result = product >= 0 ? (product + half) / denominator : (product - half) / denominator;
  return static_cast<std::int32_t>(result);
}

std::optional<platform::ScreenFacts> ScreenFacts() {
  try {
    // Asking for the screen opens the window system if it is not open yet. Where it cannot be
    // opened the callers fall back to a size of 0 and 96 dots per inch instead of failing.
    return Application->WindowSystem().Screen();
  } catch (const EWindowSystemError&) {
    return std::nullopt;
  }
}

}  // namespace

TScreen* Screen = &gScreen;

std::int32_t TScreen::Width() {
  auto facts = ScreenFacts();
  return facts ? facts->width : 0;
}

std::int32_t TScreen::Height() {
  auto facts = ScreenFacts();
  return facts ? facts->height : 0;
}

std::int32_t TScreen::PixelsPerInch() {
  auto facts = ScreenFacts();
  return facts ? facts->dpi : 96;
}

// ---------------------------------------------------------------------------------------
// TForm

VCL_PUBLISH(TForm) {
  p.Enumeration("BorderStyle", &TForm::BorderStyle, &TForm::SetBorderStyle, TIdentTable(kBorderStyles));
  p.String("Caption", &TForm::Caption, &TForm::SetCaption);
  p.Integer("ClientHeight", &TForm::ClientHeight, &TForm::SetClientHeight);
  p.Integer("ClientWidth", &TForm::ClientWidth, &TForm::SetClientWidth);
  p.Integer("Color", &TForm::Color, &TForm::SetColor, ColorIdents());
  p.Object("Font", &TForm::Font);
  p.Enumeration("FormStyle", &TForm::FormStyle, &TForm::SetFormStyle, TIdentTable(kFormStyles));
  p.Boolean("OldCreateOrder", &TForm::OldCreateOrder, &TForm::SetOldCreateOrder);
  p.Event("OnCreate", &TForm::OnCreate);
  p.Event("OnDestroy", &TForm::OnDestroy);
  p.Event("OnShow", &TForm::OnShow);
  p.Integer("PixelsPerInch", &TForm::PixelsPerInch, &TForm::SetPixelsPerInch);
  p.Enumeration("Position", &TForm::Position, &TForm::SetPosition, TIdentTable(kPositions));
  p.Integer("TextHeight", &TForm::TextHeight, &TForm::SetTextHeight);
  p.Boolean("Visible", &TForm::Visible, &TForm::SetVisible);
  p.Enumeration("WindowState", &TForm::WindowState, &TForm::SetWindowState, TIdentTable(kWindowStates));
}

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {
  // A new form starts hidden; the base setter changes the flag without the window work of
  // TForm::SetVisible.
  TControl::SetVisible(false);
  StoreBounds(0, 0, 320, 240);
}

TForm::~TForm() {
  // The window goes first, while the application still lists the form; FormDestroyed then drops
  // the last pointers to it.
  DestroyHandle();
  Application->FormDestroyed(this);
}

void TForm::SetCaption(const std::string& value) {
  FCaption = value;
  // The caption is kept in Windows-1252 and converted only on its way to the window system.
  // Without a window, CreateHandle picks it up later.
  if (FHandle) Application->WindowSystem().SetText(FHandle, Win1252ToUtf8(value));
}

void TForm::SetClientWidth(std::int32_t value) {
  // While a layout is read the value is only set aside, because the scale depends on properties
  // that may come after it. EndReadingLayout applies it.
  if (FReadingLayout)
    FReadClientWidth = value;
  else
    SetBounds(Left(), Top(), value, Height());
}

void TForm::SetClientHeight(std::int32_t value) {
  if (FReadingLayout)
    FReadClientHeight = value;
  else
    SetBounds(Left(), Top(), Width(), value);
}

void TForm::SetColor(TColor value) {
  if (FColor == value) return;
  FColor = value;
  Invalidate();
}

void TForm::SetWindowState(TWindowState value) {
  if (FWindowState == value) return;
  FWindowState = value;
  // Without a visible window only the state is recorded; SetVisible and Restore look at it when
  // they show the window.
  if (!FHandle || !Visible()) return;
  auto& ws = Application->WindowSystem();
  if (value == wsMaximized) ws.ShowWindow(FHandle, platform::ShowMode::Maximized);
  if (value == wsMinimized) Application->Minimize();
}

// During loading only the flag is changed, so no handler runs and no window appears for a
// half-read form. Otherwise the flag is set before OnShow runs, and is looked at again afterwards
// because the handler may have hidden the form.
void TForm::SetVisible(bool value) {
  if (value == Visible()) return;
  if (ComponentState() & (csLoading | csReading)) {
    TControl::SetVisible(value);
    return;
  }
  if (value) {
    TControl::SetVisible(true);
    DoShow();  // before the window reaches the screen
    if (!Visible()) return;  // the handler hid it again
    // Fetched before the test for a minimized application: Restore shows only forms that already
    // have a window.
    const platform::WindowId handle = Handle();
    if (Application->Minimized()) return;  // shown when the application is restored
    auto& ws = Application->WindowSystem();
    ws.ShowWindow(handle, FWindowState == wsMaximized ? platform::ShowMode::Maximized : platform::ShowMode::Normal);
    ws.Flush();
  } else {
    TControl::SetVisible(false);
    if (FHandle) Application->WindowSystem().HideWindow(FHandle);
  }
}

void TForm::Close() {
  // Closing the main form ends the application; another form is only hidden and can be shown
  // again.
  if (Application->MainForm() == this)
    Application->Terminate();
  else
    Hide();
}

void TForm::DoShow() {
  if (OnShow) OnShow(this);
}

platform::WindowId TForm::Handle() {
  if (!FHandle) CreateHandle();
  return FHandle;
}

// Turns the form's stored state into a window. On failure FHandle stays 0 and the error is thrown,
// so a later call of Handle tries again.
void TForm::CreateHandle() {
  auto& ws = Application->WindowSystem();
  std::int32_t left = Left(), top = Top();
  if (FPosition == poScreenCenter || FPosition == poDesktopCenter || FPosition == poMainFormCenter ||
      FPosition == poOwnerFormCenter) {
    // The centre can be found only now that the screen is known: a 320 wide form on a 1024 wide
    // screen gets left = (1024 - 320) / 2 = 352. The result is stored so that Left and Top agree
    // with the window.
    const platform::ScreenFacts screen = ws.Screen();
    left = (screen.width - Width()) / 2;
    top = (screen.height - Height()) / 2;
    StoreBounds(left, top, Width(), Height());
  }
  platform::WindowParams params;
  params.bounds = platform::WinRect{left, top, Width(), Height()};
  params.background = ColorToPlatform(FColor);
  params.text = Win1252ToUtf8(FCaption);
  params.decorated = FBorderStyle != bsNone;
  params.fixedSize = FBorderStyle == bsSingle || FBorderStyle == bsDialog || FBorderStyle == bsToolWindow;
  std::string why;
  FHandle = ws.CreateWindow(params, &why);
  if (!FHandle) throw EWindowSystemError(why);
}

void TForm::DestroyHandle() {
  if (!FHandle) return;
  const platform::WindowId handle = FHandle;
  // Cleared before the window is destroyed, so the form no longer offers a handle that is going
  // away.
  FHandle = 0;
  // WindowSystem() would open a new connection if none were there, so ask first.
  if (Application->WindowSystemOpen()) Application->WindowSystem().DestroyWindow(handle);
}

void TForm::SetBounds(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) {
  // Compared before the base call, which overwrites the old bounds.
  const bool changed = left != Left() || top != Top() || width != Width() || height != Height();
  TControl::SetBounds(left, top, width, height);
  if (changed && FHandle)
    Application->WindowSystem().SetBounds(FHandle, platform::WinRect{left, top, width, height});
}

void TForm::Invalidate() {
  if (FHandle && Visible())
    Application->WindowSystem().Invalidate(FHandle, platform::WinRect{0, 0, Width(), Height()});
}

void TForm::ReadLayout() {
  std::string name = ClassName();
  // The layout is stored under the class name in capitals, so a class TMainForm reads the resource
  // TMAINFORM. Taking unsigned char keeps toupper within its valid range.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  ReadRootComponent(LoadResource(name), *this);
}

void TForm::AfterConstruction() {
  if (OnCreate) OnCreate(this);
}

void TForm::BeforeDestruction() {
  if (!OnDestroy) return;
  // Forms are destroyed from destructors too (the end of Run): an error of the handler
  // must not escape from there, where it would end the process.
  try {
    OnDestroy(this);
  } catch (const std::exception& error) {
    Application->HandleException(error);
  }
}

void TForm::ReadState(TReader& reader) {
  BeginReadingLayout();
  try {
    TWinControl::ReadState(reader);
  } catch (...) {
    // If the flag stayed set, later size changes would only be set aside and not take effect.
    FReadingLayout = false;
    throw;
  }
  EndReadingLayout();
}

void TForm::BeginReadingLayout() {
  FReadingLayout = true;
  // -1 means the layout gave no value; 0 is a value that was read.
  FReadClientWidth = -1;
  FReadClientHeight = -1;
}

// Finishes a layout once its properties are in. The design text height is compared with the one
// this screen gives the form's font, and their ratio scales the layout.
void TForm::EndReadingLayout() {
  FReadingLayout = false;
  std::int32_t width = FReadClientWidth >= 0 ? FReadClientWidth : Width();
  std::int32_t height = FReadClientHeight >= 0 ? FReadClientHeight : Height();
  const std::int32_t screenTextHeight = Screen->TextHeight(FFont);
  // A text height of 0 means the layout gave none, and nothing is scaled.
  if (FTextHeight > 0 && screenTextHeight != FTextHeight) {
    // The layout was made where the font was another size: scale to keep proportions.
    // Font.Height stays: it counts pixels at the design density.
    const std::int32_t m = screenTextHeight, d = FTextHeight;
    // Only a size that came from the layout is scaled; the form's current size is not in design
    // units. With a design height of 13 and a screen height of 16, a width of 320 becomes (320 *
    // 16 + 6) / 13 = 394.
    if (FReadClientWidth >= 0) width = MulDiv(width, m, d);
    if (FReadClientHeight >= 0) height = MulDiv(height, m, d);
    for (int i = 0; i < ControlCount(); ++i) {
      TControl* control = Controls(i);
      // Aligned children are left out, since their bounds come from the parent's size.
      if (control->Align() == alNone)
        control->SetBounds(MulDiv(control->Left(), m, d), MulDiv(control->Top(), m, d),
                           MulDiv(control->Width(), m, d), MulDiv(control->Height(), m, d));
    }
    FPixelsPerInch = Screen->PixelsPerInch();
    // The layout now counts as made for this text height, so equal heights skip the scaling if
    // this runs again.
    FTextHeight = screenTextHeight;
  }
  FReadClientWidth = FReadClientHeight = -1;
  // Comes after the flag is cleared and the children are scaled, so the form takes its final size
  // in one step and an existing window is told.
  SetBounds(Left(), Top(), width, height);
}

void TForm::PaintWindow(platform::Surface& surface, const TRect& area) {
  TCanvas canvas(surface, TPoint{0, 0}, area);
  // The background goes down first, within the damaged area only, and the controls are painted
  // over it.
  canvas.Brush().Color = FColor;
  canvas.FillRect(area);
  PaintControls(surface, area);
}

void TForm::Dispatch(const platform::WindowEvent& event) {
  switch (event.type) {
    case platform::EventType::Paint: {
      auto surface = Application->WindowSystem().BeginPaint(FHandle, event.rect);
      if (surface)
        PaintWindow(*surface, Bounds(event.rect.x, event.rect.y, event.rect.width, event.rect.height));
      break;
    }
    case platform::EventType::Configure:
      if (event.rect.x != Left() || event.rect.y != Top() || event.rect.width != Width() ||
          event.rect.height != Height()) {
        // The window already has these bounds. SetBounds would send them back to the window
        // system, so only the form's own copy is updated.
        StoreBounds(event.rect.x, event.rect.y, event.rect.width, event.rect.height);
        Resized();
      }
      break;
    case platform::EventType::Close:
      Close();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------
// TApplication

VCL_PUBLISH(TApplication) {}

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}

TApplication::~TApplication() {
  // Done while the window system is still there, since the forms destroy their windows through it.
  DestroyForms();
  FWindowSystem.reset();
}

void TApplication::Initialize() {
  if (!FWindowSystem) OpenWindowSystem();
  // Pictures take the screen's depth as it is now, before any window or mode change.
  InitJPEGDefaults();
}

void TApplication::OpenWindowSystem() {
  // The old windows belong to the connection that is about to close. With their handles cleared,
  // the next call of Handle creates new ones on the new connection.
  for (TForm* form : FForms) form->DestroyHandle();
  FWindowSystem.reset();
  std::string why;
  auto system = platform::CurrentPlatform().OpenWindows(&why);
  if (!system) throw EWindowSystemError(why);
  FWindowSystem = std::move(system);
  // A title set before the system was open has not reached it yet, so it is sent now.
  UpdateIdentity();
}

platform::WindowSystem& TApplication::WindowSystem() {
  if (!FWindowSystem) OpenWindowSystem();
  return *FWindowSystem;
}

void TApplication::SetTitle(const std::string& value) {
  FTitle = value;
  UpdateIdentity();
}

void TApplication::UpdateIdentity() {
  if (!FWindowSystem) return;
  // Looked up only while no icon is loaded; a missing resource just leaves the application without
  // one.
  if (FIcon.Empty())
    if (auto data = FindResource("MAINICON")) FIcon.LoadFromResourceData(*data);
  platform::AppIdentity identity;
  identity.instanceName = platform::ProgramName();
  identity.title = Win1252ToUtf8(FTitle.empty() ? identity.instanceName : FTitle);
  identity.className = identity.title;
  // The icon is passed on only if its pixel count matches its size, so 32 by 32 needs exactly 1024
  // pixels.
  if (!FIcon.Empty() && FIcon.Width > 0 && FIcon.Height > 0 &&
      FIcon.Pixels.size() == static_cast<std::size_t>(FIcon.Width) * static_cast<std::size_t>(FIcon.Height)) {
    identity.iconWidth = FIcon.Width;
    identity.iconHeight = FIcon.Height;
    identity.iconArgb = FIcon.Pixels;
  }
  FWindowSystem->SetApplication(identity);
}

void TApplication::FormCreated(TForm* form) {
  FForms.push_back(form);
  // The first form registered becomes the main form. If that one is destroyed, the next one
  // registered takes its place.
  if (!FMainForm) FMainForm = form;
  // Creates the window at once, though the form may still be hidden.
  form->Handle();
}

void TApplication::FormDestroyed(TForm* form) {
  FForms.erase(std::remove(FForms.begin(), FForms.end(), form), FForms.end());
  if (FMainForm == form) FMainForm = nullptr;
}

void TApplication::Run() {
  // A nested call returns at once; the outer loop stays in charge.
  if (FRunning) return;
  FRunning = true;
  FTerminated = false;
  // A destructor does the cleanup so that the forms are also destroyed when an exception leaves
  // the loop.
  struct Ending {
    TApplication& app;
    ~Ending() {
      app.FRunning = false;
      app.DestroyForms();
    }
  } ending{*this};

  if (FMainForm && FShowMainForm) {
    switch (FStartShowState) {
      case TStartShowState::MinimizedNoActivate:
        // The main form is not shown here; Restore shows it when the application comes back.
        Minimize();
        break;
      case TStartShowState::Maximized:
        // The form is normally still hidden, so this just records the state and the Show that
        // follows opens it maximized.
        FMainForm->SetWindowState(wsMaximized);
        FMainForm->Show();
        break;
      case TStartShowState::Normal:
        FMainForm->Show();
        break;
    }
  }
  while (!FTerminated) HandleOne(true);
}

// Where the window system has a quit message of its own (Windows' WM_QUIT), the loop ends
// on that, after what the system had queued before it.
void TApplication::Terminate() {
  if (FWindowSystem && FWindowSystem->PostQuit()) return;
  // Not FTerminated itself: HandleOne looks at this flag only when the queue is empty, so messages
  // already posted still run.
  FQuitPosted = true;
}

void TApplication::PostMessage(std::function<void()> message) { FQueue.push_back(std::move(message)); }

void TApplication::ProcessMessages() {
  while (!FTerminated && HandleOne(false)) {
  }
}

// Handles at most one thing, in a fixed order: a posted message, then a pending quit, then a
// window event. Returns true if there was something to handle, which is what keeps ProcessMessages
// going.
bool TApplication::HandleOne(bool wait) {
  if (!FQueue.empty()) {
    // Taken off the queue before it runs, so a message that calls ProcessMessages does not start
    // itself again, and one that throws is not repeated.
    auto message = std::move(FQueue.front());
    FQueue.pop_front();
    try {
      message();
    } catch (const std::exception& error) {
      HandleException(error);
    }
    return true;
  }
  if (FQuitPosted) {
    FQuitPosted = false;
    FTerminated = true;
    return true;
  }
  if (!FWindowSystem) {
    if (wait) FTerminated = true;  // nothing could ever arrive
    return false;
  }
  platform::WindowEvent event;
  if (!FWindowSystem->NextEvent(event, wait)) {
    // A lost connection can bring no more events, so the loop has to end.
    if (FWindowSystem->Lost()) FTerminated = true;
    return false;
  }
  try {
    DispatchEvent(event);
  } catch (const std::exception& error) {
    HandleException(error);
  }
  return true;
}

void TApplication::DispatchEvent(const platform::WindowEvent& event) {
  if (event.type == platform::EventType::Restore) {
    Restore();
    return;
  }
  if (event.type == platform::EventType::Quit) {
    FTerminated = true;
    return;
  }
  for (TForm* form : FForms) {
    if (form->FHandle == event.window) {
      form->Dispatch(event);
      // Leave at once: the form's handler may have changed FForms, and going on would use a stale
      // iterator. Events for an unknown window are dropped.
      return;
    }
  }
}

void TApplication::Minimize() {
  if (FMinimized) return;
  FMinimized = true;
  auto& ws = WindowSystem();
  // The windows are hidden but the forms keep their Visible flag, which tells Restore which ones
  // to bring back.
  for (TForm* form : FForms)
    if (form->Visible() && form->FHandle) ws.HideWindow(form->FHandle);
  ws.MinimizeApplication();
  ws.Flush();
}

void TApplication::Restore() {
  if (!FMinimized) return;
  // Must be cleared before the Show below, because SetVisible does not open a window while the
  // application is minimized.
  FMinimized = false;
  auto& ws = WindowSystem();
  ws.RestoreApplication();
  for (TForm* form : FForms)
    if (form->Visible() && form->FHandle)
      ws.ShowWindow(form->FHandle, form->WindowState() == wsMaximized ? platform::ShowMode::Maximized
                                                                      : platform::ShowMode::Normal);
  // This is the case of an application started minimized: its main form has not been shown yet,
  // and Show also runs its OnShow.
  if (FMainForm && FShowMainForm && !FMainForm->Visible()) FMainForm->Show();
  ws.Flush();
}

void TApplication::HandleException(const std::exception& error) {
  if (OnException) {
    OnException(error);
    return;
  }
  std::fprintf(stderr, "%s\n", Win1252ToUtf8(error.what()).c_str());
}

// Destroys the newest form first, so A, B, C go as C, B, A. BeforeDestruction is called while the
// form is still whole, because its handler may use any part of it.
void TApplication::DestroyForms() {
  while (!FForms.empty()) {
    TForm* form = FForms.back();
    form->BeforeDestruction();
    delete form;  // leaves FForms through FormDestroyed
  }
  if (FWindowSystem) FWindowSystem->Flush();
}

void TApplication::Reset() {
  // Comes before the rest: handlers that run here may still need the window system, and their
  // errors go to OnException.
  DestroyForms();
  FQueue.clear();
  FQuitPosted = FTerminated = FRunning = FMinimized = false;
  FTitle.clear();
  FIcon = TIcon{};
  FShowMainForm = true;
  FStartShowState = TStartShowState::Normal;
  OnException = nullptr;
  FWindowSystem.reset();
}

}  // namespace vcl
