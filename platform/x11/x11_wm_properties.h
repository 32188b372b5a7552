// What the window manager and desktops read from our windows (private to platform/x11):
// the atoms, the application's identity (WM_CLASS, icon, process, group), the window's
// text in ICCCM and EWMH form, the borderless and maximised hints, and whether a manager
// runs at all.
#pragma once

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>

#include <string>

#include "platform/window.h"

namespace platform::x11 {

struct Atoms {
  Atom protocols, deleteWindow, motifHints, netWmName, netWmIconName, utf8String, netWmIcon, netWmPid,
      netWmState, maxVert, maxHorz, wmCheck, windowType, typeNormal, clientLeader;
  Atom wmSelection = None;
};

// UTF-8 to ISO 8859-1; false when a character has no Latin-1 form or the text is not UTF-8.
bool Utf8ToLatin1(const std::string& text, std::string& out);

class WmProperties {
 public:
  // Interns every atom the properties need, after a single wait.
  WmProperties(Display* display, Window root, int screen);

  const Atoms& atoms() const { return atoms_; }
  // True when a window manager holds the screen's WM_Sn selection or names a live EWMH
  // check window; asked anew each time, as managers come and go.
  bool WindowManagerRuns();
  // The same in two steps, so that other questions can go out with the first: the
  // selection's owner and the root's check window are asked together.
  struct Question {
    xcb_get_selection_owner_cookie_t owner;
    xcb_get_property_cookie_t check;
  };
  Question AskWindowManager();
  bool TakeWindowManagerAnswer(const Question& question);
  // Class hint, icon name, icon, process, client leader and group on a window; a leader
  // window (leaderWindow 0: the window leads itself) also gets the title as its text.
  void SetIdentity(Window xid, const AppIdentity& identity, Window leaderWindow, bool isLeader);
  // WM_NAME and _NET_WM_NAME.
  void SetText(Window xid, const std::string& text);
  // Asks a running manager to add (1) or remove (0) both maximised states.
  void SendMaximized(Window xid, long action);

 private:
  // A text as an ICCCM property (STRING when Latin-1 holds it) and its EWMH UTF-8 twin.
  void SetTextProperty(Window xid, Atom icccm, Atom ewmh, const std::string& utf8);

  Display* display_;
  Window root_;
  Atoms atoms_{};
};

}  // namespace platform::x11
