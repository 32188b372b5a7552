// Mode timings from the VESA Coordinated Video Timings formulas (CVT 1.2): what a custom
// mode needs before an X server can show it. Plain values, no X.
#pragma once

namespace platform::x11 {

struct CvtTiming {
  int width = 0, height = 0;  // visible pixels, as asked
  int hSyncStart = 0, hSyncEnd = 0, hTotal = 0;
  int vSyncStart = 0, vSyncEnd = 0, vTotal = 0;
  long pixelClockKHz = 0;       // a multiple of 250 kHz
  double refreshHz = 0;         // what the timing really gives
  bool hSyncPositive = false;   // reduced blanking: +hsync -vsync; otherwise -hsync +vsync
  bool vSyncPositive = false;
  bool reducedBlanking = false;
};

// The timing for width x height at refreshHz (progressive, no margins). reducedBlanking
// chooses the reduced-blanking formula, meant for digital displays at 60 Hz. The formulas
// work on whole 8-pixel cells: a width off the cell is worked out as the next cell up and
// its extra pixels go to the blanking, so the picture keeps the width asked for. A
// refresh the formulas cannot give (not positive, or too high) gives a clock of 0.
CvtTiming ComputeCvt(int width, int height, double refreshHz, bool reducedBlanking);
// Whether a timing holds for refreshHz: its syncs in order within the blanking, a dot
// clock above 0, and the refresh asked within the timing's own rounding (one 250 kHz clock
// step and one line of the frame), never more than 2 % off. Tiny modes fail it: their
// clock rounds to 0, or the fewest blanking lines and the coarse clock take them far
// from the refresh asked.
bool CvtTimingHolds(const CvtTiming& timing, double refreshHz);
// The timing of a custom mode: reduced blanking where it fits the refresh and holds, else
// normal blanking. It may not hold either: check it with CvtTimingHolds.
CvtTiming CustomModeTiming(int width, int height, double refreshHz);
// Whether reduced blanking fits a refresh: CVT defines it for 60 Hz (and 59.94).
bool CvtReducedBlankingFits(double refreshHz);

}  // namespace platform::x11
