// What the window manager and desktops read from our windows.
#include "x11_wm_properties.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "x11_connection.h"

namespace platform::x11 {

// Publishes a window's identity, icon and text as X properties, and finds out whether a window
// manager is running. The constructor interns the atoms once, and the other methods read them from
// atoms_. Text passes through SetTextProperty, which uses Utf8ToLatin1 to choose the encoding of
// the older property. The manager check is split into a sending half and a collecting half, so
// that a caller can put other requests between them; each Question must be collected once.
bool Utf8ToLatin1(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      // The lead byte supplies the top two bits and the continuation byte the low six: C3 A9 gives
      // 0xC0 | 0x29 = 0xE9.
      out.push_back(static_cast<char>(((c & 0x03) << 6) | (text[i + 1] & 0x3F)));
      i += 2;
    } else {
      // Here out still holds whatever was converted before the bad character, so callers must go
      // by the result and not by out.
      return false;
    }
  }
  return true;
}

// Every atom in one batch: the server answers them all after a single wait.
WmProperties::WmProperties(Display* display, Window root, int screen)
    : display_(display), root_(root) {
  // Screen 0 gives "WM_S0". The string must outlive the XInternAtoms call, because names keeps
  // only a pointer into it.
  const std::string selection = "WM_S" + std::to_string(screen);
  const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_MOTIF_WM_HINTS", "_NET_WM_NAME",
                         "_NET_WM_ICON_NAME", "UTF8_STRING", "_NET_WM_ICON", "_NET_WM_PID",
                         "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT",
                         "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_SUPPORTING_WM_CHECK",
                         "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "WM_CLIENT_LEADER",
                         selection.c_str()};
  Atom atoms[std::size(names)];
  // False creates atoms the server does not know yet, so the properties can be written even before
  // a manager has started.
  XInternAtoms(display_, const_cast<char**>(names), static_cast<int>(std::size(names)), False, atoms);
  // Matched purely by position: names and the members of Atoms must keep the same order, or
  // properties go out under the wrong atom.
  atoms_ = {atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6], atoms[7],
            atoms[8], atoms[9], atoms[10], atoms[11], atoms[12], atoms[13], atoms[14], atoms[15]};
}

bool WmProperties::WindowManagerRuns() { return TakeWindowManagerAnswer(AskWindowManager()); }

WmProperties::Question WmProperties::AskWindowManager() {
  xcb_connection_t* xcb = XGetXCBConnection(display_);
  // The final 1 counts 32-bit units, so at most one window id, four bytes, comes back.
  return {xcb_get_selection_owner(xcb, static_cast<xcb_atom_t>(atoms_.wmSelection)),
          xcb_get_property(xcb, 0, static_cast<xcb_window_t>(root_), static_cast<xcb_atom_t>(atoms_.wmCheck),
                           XCB_ATOM_WINDOW, 0, 1)};
}

namespace {

// The window a check property names; none when it is missing, gone or malformed.
xcb_window_t CheckWindow(xcb_connection_t* xcb, xcb_get_property_cookie_t cookie) {
  xcb_generic_error_t* error = nullptr;  // the named window may be gone: no error to report
  xcb_get_property_reply_t* reply = xcb_get_property_reply(xcb, cookie, &error);
  std::free(error);
  xcb_window_t window = XCB_NONE;
  if (reply != nullptr && reply->type == XCB_ATOM_WINDOW && reply->format == 32 &&
      xcb_get_property_value_length(reply) == 4) {
    // The value lies inside the reply, so it is copied out before the reply is freed.
    window = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
  }
  std::free(reply);
  return window;
}

}  // namespace

// Both replies are collected before the first return, so neither stays queued in the connection
// whatever the outcome. Only when the selection has no owner does a second round trip follow.
bool WmProperties::TakeWindowManagerAnswer(const Question& question) {
  xcb_connection_t* xcb = XGetXCBConnection(display_);
  xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(xcb, question.owner, nullptr);
  const bool owned = owner != nullptr && owner->owner != XCB_NONE;
  std::free(owner);
  const xcb_window_t check = CheckWindow(xcb, question.check);
  if (BrokenAfterXcb(display_)) return false;
  if (owned) return true;
  if (check == XCB_NONE) return false;
  // An EWMH manager names a check window that names itself.
  const xcb_window_t self = CheckWindow(
      xcb, xcb_get_property(xcb, 0, check, static_cast<xcb_atom_t>(atoms_.wmCheck), XCB_ATOM_WINDOW, 0, 1));
  if (BrokenAfterXcb(display_)) return false;
  // A manager that died can leave its id on the root. If the root names 0x400001, that window must
  // carry 0x400001 in its own property too; a vanished window yields XCB_NONE, which cannot equal
  // check here.
  return self == check;
}

void WmProperties::SetIdentity(Window xid, const AppIdentity& identity, Window leaderWindow, bool isLeader) {
  XClassHint hint;
  std::string instanceName = identity.instanceName.empty() ? "korvane" : identity.instanceName;
  // The class falls back to the instance name after that has had its own default, so two empty
  // names give "korvane" for both.
  std::string className = identity.className.empty() ? instanceName : identity.className;
  hint.res_name = instanceName.data();
  hint.res_class = className.data();
  XSetClassHint(display_, xid, &hint);

  SetTextProperty(xid, XA_WM_ICON_NAME, atoms_.netWmIconName, identity.title);
  if (isLeader) SetText(xid, identity.title);

  // Negative sizes are clamped before the cast, since -1 would turn into a huge unsigned count.
  const std::size_t pixels = static_cast<std::size_t>(std::max(0, identity.iconWidth)) *
                             static_cast<std::size_t>(std::max(0, identity.iconHeight));
  if (pixels > 0 && identity.iconArgb.size() >= pixels) {
    // Format-32 property data travels as longs in Xlib.
    std::vector<long> icon;
    // Two extra entries hold the width and height ahead of the pixels: a 32 by 32 icon takes 1026
    // longs.
    icon.reserve(pixels + 2);
    icon.push_back(identity.iconWidth);
    icon.push_back(identity.iconHeight);
    for (std::size_t i = 0; i < pixels; ++i) icon.push_back(static_cast<long>(identity.iconArgb[i]));
    XChangeProperty(display_, xid, atoms_.netWmIcon, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
  } else {
    // Without usable pixels, an icon set by an earlier call is removed rather than left showing.
    XDeleteProperty(display_, xid, atoms_.netWmIcon);
  }

  const long pid = static_cast<long>(getpid());
  XChangeProperty(display_, xid, atoms_.netWmPid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  char host[256] = {};
  // One byte less than the buffer is offered, so the last zero stays and strlen always finds an
  // end.
  if (gethostname(host, sizeof host - 1) == 0) {
    XChangeProperty(display_, xid, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(host), static_cast<int>(std::strlen(host)));
  }
  const long leader = static_cast<long>(leaderWindow ? leaderWindow : xid);
  XChangeProperty(display_, xid, atoms_.clientLeader, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&leader), 1);
  XWMHints* hints = XAllocWMHints();
  hints->flags = InputHint | StateHint | WindowGroupHint;
  hints->input = True;
  hints->initial_state = NormalState;
  // The group names the same window as the client leader property, so windows given one leader
  // also form one group.
  hints->window_group = static_cast<XID>(leader);
  XSetWMHints(display_, xid, hints);
  XFree(hints);
}

void WmProperties::SetText(Window xid, const std::string& text) {
  SetTextProperty(xid, XA_WM_NAME, atoms_.netWmName, text);
}

// A text as an ICCCM property (STRING when Latin-1 holds it) and its EWMH UTF-8 twin.
void WmProperties::SetTextProperty(Window xid, Atom icccm, Atom ewmh, const std::string& utf8) {
  std::string latin1;
  const bool isLatin1 = Utf8ToLatin1(utf8, latin1);
  const std::string& icccmText = isLatin1 ? latin1 : utf8;
  // "é" goes out as the single STRING byte E9; "€" has no Latin-1 form, so the same UTF-8 bytes go
  // into both properties.
  XChangeProperty(display_, xid, icccm, isLatin1 ? XA_STRING : atoms_.utf8String, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(icccmText.data()), static_cast<int>(icccmText.size()));
  XChangeProperty(display_, xid, ewmh, atoms_.utf8String, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
}

// This only sends a request: the window's state changes when a manager acts on it, not when the
// call returns. Both directions travel in one message, so they are changed together.
void WmProperties::SendMaximized(Window xid, long action) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = xid;
  ev.xclient.message_type = atoms_.netWmState;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = action;
  ev.xclient.data.l[1] = static_cast<long>(atoms_.maxVert);
  ev.xclient.data.l[2] = static_cast<long>(atoms_.maxHorz);
  ev.xclient.data.l[3] = 1;  // normal application
  // The event goes to the root while its window field names the target; the manager receives it
  // because it selects substructure redirection there.
  XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

}  // namespace platform::x11
