// The server's RandR configuration as the X11 display backend last read it, and the
// change events that say when that reading no longer holds (private to platform/x11).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <xcb/randr.h>

#include <memory>
#include <string>
#include <optional>
#include <utility>
#include <vector>

#include "platform/configuration.h"
#include "switch_plan.h"
#include "x11_connection.h"

namespace platform::x11 {

struct ResourcesDeleter {
  void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct OutputInfoDeleter {
  void operator()(XRROutputInfo* info) const { XRRFreeOutputInfo(info); }
};
struct CrtcInfoDeleter {
  void operator()(XRRCrtcInfo* info) const { XRRFreeCrtcInfo(info); }
};
using Resources = std::unique_ptr<XRRScreenResources, ResourcesDeleter>;
using OutputInfo = std::unique_ptr<XRROutputInfo, OutputInfoDeleter>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, CrtcInfoDeleter>;

// What a listed mode carries of its own: its RandR mode, and the dot clock that tells
// whether a server has given the id to other timings since.
struct RandrMode final : NativeMode {
  RandrMode(RRMode modeId, unsigned long modeClock) : id(modeId), dotClock(modeClock) {}
  RRMode id;
  unsigned long dotClock;
};

// The refresh in millihertz, as ModeRefresh counts it.
std::uint32_t RefreshMilliHz(const XRRModeInfo& mode);
// The mode description with a given id in the resources, or null.
const XRRModeInfo* FindModeInfo(const XRRScreenResources& resources, RRMode id);
// The output's name as the server gives it, made safe to print (it comes from the driver).
std::string OutputName(const XRROutputInfo& output);
// The neutral mode of a RandR mode description, listed by the output of that name.
DisplayMode ModeOf(const XRRModeInfo& info, const std::string& output, int bitsPerPixel);
// True when the output lists the mode among the ones its monitor prefers.
bool IsPreferred(const XRROutputInfo& output, RRMode id);
// A CRTC as the switch plan reads it.
CrtcState StateOf(RRCrtc id, const XRRCrtcInfo& crtc);

// One reading. Parts that only a switch needs are read when one first does.
struct Configuration {
  Resources resources;
  RROutput outputId = None;
  RROutput primary = None;  // as the server names it; None when it names none
  OutputInfo output;  // the display output; null when there is none
  CrtcInfo crtc;      // the CRTC that drives it; null when it has none
  std::optional<ScreenBounds> bounds;
};

// The mode of a list (an output's, in its order) a request asks for; null when it lists
// none such.
const XRRModeInfo* FindListedMode(const XRRScreenResources& resources, const RRMode* modes, int count,
                                  const DisplayMode& request);
// The display output's mode a request asks for; null when it lists none such.
const XRRModeInfo* FindTarget(const Configuration& config, const DisplayMode& request);

// Keeps a reading true between readings: the server's change events tell of anyone
// else's change, and a switch of our own writes what it set.
class RandrState {
 public:
  RandrState(const Connection& connection, Window root, int eventBase, bool hasPrimary, int bitsPerPixel,
             ScreenArea screen);

  bool IsRandrEvent(const XEvent& event) const;
  // What one change event tells the kept reading.
  void Note(const XEvent& event);
  // Takes the change events that have come, without waiting for more.
  void TakeEvents();
  // Makes the reading the server's configuration now: one wait to learn whether the
  // reading kept still holds, and a new reading when there is none or it no longer holds.
  bool Fresh();

  // The kept reading; null before the first or after one that failed.
  Configuration* Reading() const { return config_.get(); }
  bool Stale() const { return stale_; }
  void MarkStale() { stale_ = true; }
  // How many change events of anyone else's have come (what made the reading stale), for
  // a caller that waits for changes.
  unsigned long News() const { return news_; }
  // How many readings were made, so that a switch can tell its own.
  unsigned long Readings() const { return readings_; }
  // The screen's size in pixels and millimetres, as its change events last said.
  const ScreenArea& Screen() const { return screen_; }
  // The display output's mode at the first reading, for Restore.
  const std::optional<DisplayMode>& Opening() const { return opening_; }
  // Makes the output of this name the display output from the next reading on, whatever
  // the primary; its mode then is the one Restore goes back to.
  void Choose(const std::string& outputName);

  // Where the active CRTCs other than the output's own end, and the sizes the screen may
  // take, kept with the reading. Asked together, they cost one wait, which a first switch
  // shares with the check that its reading still holds.
  struct BoundsQuestions {
    std::vector<std::pair<RRCrtc, xcb_randr_get_crtc_info_cookie_t>> crtcs;
    xcb_randr_get_screen_size_range_cookie_t range;
  };
  BoundsQuestions AskScreenBounds() const;
  bool TakeScreenBounds(const BoundsQuestions& questions);
  void DiscardScreenBounds(const BoundsQuestions& questions) const;

  // The read-back of a switch: the server's notify of a change of this CRTC, from the
  // requests between two serials (exclusive) that were our own switch.
  struct Shown {
    RRMode id;
    int width;
    int height;
  };
  void Watch(RRCrtc crtc);
  void StopWatching() { watchedCrtc_ = None; }
  void OwnRequests(unsigned long from, unsigned long until);
  const std::optional<Shown>& ShownAfterSwitch() const { return shownAfterSwitch_; }

 private:
  bool Lost() const { return connection_.Lost(); }
  Resources ReadResources();
  void FindDisplayOutput(Configuration& config, RROutput primary);
  std::unique_ptr<Configuration> ReadConfiguration();

  const Connection& connection_;
  Display* display_;
  Window root_;
  int eventBase_;
  bool hasPrimary_;
  int bitsPerPixel_;
  ScreenArea screen_;
  std::optional<DisplayMode> opening_;
  bool openingRead_ = false;  // opening_ holds the display output's first reading
  std::string chosen_;        // the output a caller chose; empty: the primary
  std::unique_ptr<Configuration> config_;
  bool stale_ = false;  // a change event says the reading no longer holds
  unsigned long readings_ = 0;
  RRCrtc watchedCrtc_ = None;
  std::optional<Shown> shownAfterSwitch_;
  // Serials: change events from newsFrom_ on are news to the kept reading, except those
  // strictly between ownFrom_ and ownUntil_, which tell of our own last switch.
  unsigned long newsFrom_ = 0;
  unsigned long ownFrom_ = 0;
  unsigned long ownUntil_ = 0;
  unsigned long news_ = 0;
};

}  // namespace platform::x11
