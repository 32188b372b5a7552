// `outputs --picture`'s drawing: layouts and the exact text each draws.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout_picture.h"

namespace {

using platform::OutputInfo;
using platform::Transform;

// Builds an enabled output with a mode. Width and height are the mode's own, before any turn: the
// sideways case passes 1920x1080 with Rotate90, and its box comes out tall while the label still
// reads 1920x1080.
OutputInfo On(const std::string& name, int width, int height, double hz, int x, int y,
              Transform transform = Transform::Normal) {
  OutputInfo o;
  o.name = name;
  o.enabled = true;
  // A place may be negative. With boxes at -1024 and 1024, the drawing spans 3072 pixels over 40
  // columns, 76.8 each, so the second box starts 2048 pixels in, at column 27.
  o.x = x;
  o.y = y;
  platform::DisplayMode mode;
  mode.width = width;
  mode.height = height;
  // The cast truncates, so the added half rounds to the nearest millihertz: 59.94 gives 59940 even
  // if the product lands just under it. This holds for rates of zero or more.
  mode.refreshMilliHz = static_cast<std::uint32_t>(hz * 1000 + 0.5);
  o.mode = mode;
  o.transform = transform;
  return o;
}

// Enabled and mode keep OutputInfo's defaults, so the cases rely on a fresh output being disabled.
OutputInfo Off(const std::string& name, bool connected = true) {
  OutputInfo o;
  o.name = name;
  // Decides the text under the boxes: a connected output gets its own "off" line, a disconnected
  // one joins the shared list, which wraps at the given width.
  o.connected = connected;
  return o;
}

// On, and showing no mode (an X11 CRTC without one).
OutputInfo Dark(const std::string& name) {
  // Starting from Off leaves the mode unset and the output connected; enabling it is then enough
  // for the "on, shows no mode" line instead of a box.
  OutputInfo o = Off(name);
  o.enabled = true;
  return o;
}

// Takes the output by value, so it can wrap a call to On. The name makes the two share one box and
// label; an equal place alone does not, as the case with two labels in one box shows.
OutputInfo Mirroring(OutputInfo o, const std::string& of) {
  o.mirrorOf = of;
  return o;
}

// Leaves the mode untouched: the label keeps the full 3840x2160 and gains a "scale 2" line.
OutputInfo Scaled(OutputInfo o, double scale) {
  o.scale = scale;
  return o;
}

// Filled by position in the table, so reordering fields means reordering each entry.
struct Case {
  const char* what;
  std::vector<OutputInfo> outputs;
  // Counted in terminal columns, not bytes or characters. No box row here fills the last one: at
  // most 40 of 41, or 30 of 31.
  int columns;
  // False swaps the line characters for + - |, the cut mark for ~, and each character beyond ASCII
  // for one ?, while the combining accent vanishes. In a box 13 columns wide inside, the wide name
  // keeps "Nord" out with UTF-8 (5 + 1 + 6 + 1 for the mark), but fits "No" without it.
  bool utf8;
  // Compared whole, so the newline after the last row counts, and no row carries trailing blanks.
  std::string drawn;
  // True when places count scaled units: 3840 at scale 2 spans 1920, so a neighbour at x 1920
  // touches it and both boxes come out equally wide. Last, with a default, so the other entries
  // can omit it.
  bool logicalPlaces = false;
};

// A combining accent, then three characters two columns wide each.
const char* const kWideName = "\u00c9cran\u0301 \u4f1a\u8b70\u5ba4 Nord";

// A picture written in the source from its next line on.
std::string Drawn(const char* text) { return std::string(text).substr(1); }

TEST(LayoutPicture, EachLayoutDrawsItsBoxesInPlaceAndProportion) {
  // Sizes follow from one scale for the whole layout, with a row standing for twice the pixels of
  // a column. Side by side, 3200 pixels over 40 columns make 80 per column and 160 per row:
  // 1920x1080 becomes 24 by 7 and 1280x1024 becomes 16 by 6, borders included.
  const std::vector<Case> cases = {
      {"side by side",
       {On("DP-1", 1920, 1080, 60, 0, 0), On("HDMI-1", 1280, 1024, 59.94, 1920, 0)},
       41,
       true,
       Drawn(R"(
┌──────────────────────┐┌──────────────┐
│ DP-1                 ││HDMI-1        │
│ 1920x1080@60         ││1280x1024@59.…│
│                      ││              │
│                      ││              │
│                      │└──────────────┘
└──────────────────────┘
)")},
      {"side by side, ASCII",
       {On("DP-1", 1920, 1080, 60, 0, 0), On("HDMI-1", 1280, 1024, 59.94, 1920, 0)},
       41,
       false,
       Drawn(R"(
+----------------------++--------------+
| DP-1                 ||HDMI-1        |
| 1920x1080@60         ||1280x1024@59.~|
|                      ||              |
|                      ||              |
|                      |+--------------+
+----------------------+
)")},
      {"stacked",
       {On("DP-1", 1920, 1080, 60, 0, 0), On("eDP-1", 1920, 1200, 60, 0, 1080)},
       31,
       true,
       Drawn(R"(
┌───────────────┐
│ DP-1          │
│ 1920x1080@60  │
│               │
└───────────────┘
┌───────────────┐
│ eDP-1         │
│ 1920x1200@60  │
│               │
└───────────────┘
)")},
      {"rotated: a sideways box",
       {On("DP-1", 1920, 1080, 60, 0, 0), On("DP-2", 1920, 1080, 60, 1920, 0, Transform::Rotate90)},
       41,
       true,
       Drawn(R"(
┌────────────────────────┐┌────────────┐
│ DP-1                   ││DP-2        │
│ 1920x1080@60           ││1920x1080@60│
│                        ││transform 90│
│                        ││            │
│                        ││            │
└────────────────────────┘│            │
                          │            │
                          │            │
                          │            │
                          │            │
                          │            │
                          └────────────┘
)")},
      {"a gap between two, left of the origin",
       {On("A", 1024, 768, 60, -1024, 0), On("B", 1024, 768, 60, 1024, 0)},
       41,
       true,
       Drawn(R"(
┌───────────┐              ┌───────────┐
│A          │              │B          │
│1024x768@60│              │1024x768@60│
│           │              │           │
└───────────┘              └───────────┘
)")},
      {"mirrored, one off and the disconnected ones together",
       {On("DUMMY0", 1024, 768, 60, 0, 0), Mirroring(On("DUMMY1", 1024, 768, 60, 0, 0), "DUMMY0"), Off("DUMMY2"),
        Off("DUMMY3", false), Off("DUMMY4", false), Off("DUMMY5", false), Off("DUMMY6", false),
        Off("DUMMY7", false)},
       31,
       true,
       Drawn(R"(
┌─────────────────────────┐
│ DUMMY0 = DUMMY1         │
│ 1024x768@60             │
│                         │
│                         │
│                         │
│                         │
│                         │
│                         │
└─────────────────────────┘
DUMMY2: off
disconnected: DUMMY3, DUMMY4,
  DUMMY5, DUMMY6, DUMMY7
)")},
      {"a name beyond ASCII, cut by the columns it takes",
       {On(kWideName, 1024, 768, 60, 0, 0), On("DP-1", 1024, 768, 60, 1024, 0)},
       31,
       true,
       Drawn(R"(
┌─────────────┐┌─────────────┐
│Écrań 会議室…││ DP-1        │
│1024x768@60  ││ 1024x768@60 │
│             ││             │
│             ││             │
└─────────────┘└─────────────┘
)")},
      {"the same without UTF-8, and one on that shows no mode",
       {On(kWideName, 1024, 768, 60, 0, 0), On("DP-1", 1024, 768, 60, 1024, 0), Dark("DP-2")},
       31,
       false,
       Drawn(R"(
+-------------++-------------+
|?cran ??? No~|| DP-1        |
|1024x768@60  || 1024x768@60 |
|             ||             |
|             ||             |
+-------------++-------------+
DP-2: on, shows no mode
)")},
      {"a label longer than its box",
       {On("DP-1", 3840, 2160, 60, 0, 0), On("ACME Ultra Wide Conference Room Display", 1280, 720, 50, 3840, 0)},
       41,
       true,
       Drawn(R"(
┌────────────────────────────┐┌────────┐
│ DP-1                       ││ACME Ul…│
│ 3840x2160@60               │└────────┘
│                            │
│                            │
│                            │
│                            │
└────────────────────────────┘
)")},
      {"overlapping boxes keep both labels",
       {On("DP-1", 1920, 1080, 60, 0, 0), On("HDMI-1", 1280, 1024, 60, 0, 0), On("DP-2", 1920, 1080, 60, 960, 540)},
       41,
       true,
       Drawn(R"(
┌────────────────┬────────┐
│ HDMI-1         │ DP-1   │
│ 1280x1024@60   │        │
│                │        │
│            ┌───┼────────┼────────────┐
│            │   │        │            │
├────────────┼───┘        │            │
└────────────┼────────────┘            │
             │ DP-2                    │
             │ 1920x1080@60            │
             └─────────────────────────┘
)")},
      {"two in one place, not mirrors: each label finds a place of its own",
       {On("DP-1", 1920, 1080, 60, 0, 0), On("HDMI-1", 1920, 1080, 50, 0, 0)},
       31,
       true,
       Drawn(R"(
┌────────────────────────────┐
│ DP-1         HDMI-1        │
│ 1920x1080@60 1920x1080@50  │
│                            │
│                            │
│                            │
│                            │
└────────────────────────────┘
)")},
      {"logical places and scale",
       {Scaled(On("eDP-1", 3840, 2160, 60, 0, 0), 2), On("DP-1", 1920, 1080, 60, 1920, 0)},
       41,
       true,
       Drawn(R"(
┌──────────────────┐┌──────────────────┐
│ eDP-1            ││ DP-1             │
│ 3840x2160@60     ││ 1920x1080@60     │
│ scale 2          ││                  │
│                  ││                  │
└──────────────────┘└──────────────────┘
)"),
       true},
  };
  for (const Case& c : cases) {
    // The argument order differs from the order of the fields in Case, and swapping the two flags
    // would still compile.
    const std::string drawn = korvane::LayoutPicture(c.outputs, c.logicalPlaces, c.columns, c.utf8);
    // A mismatch does not stop the loop, so the remaining layouts are still checked. The drawing
    // is streamed raw to show its rows as a picture in the failure message.
    EXPECT_EQ(drawn, c.drawn) << c.what << ":\n" << drawn;
  }
}

}  // namespace
