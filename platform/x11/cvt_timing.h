// Mode timings from the VESA Coordinated Video Timings formulas (CVT 1.2): what a custom
// mode needs before an X server can show it. Plain values, no X.
#pragma once

namespace platform::x11 {

struct CvtTiming {
  int width = 0, height = 0;  // visible pixels (width rounded down to 8)
  int hSyncStart = 0, hSyncEnd = 0, hTotal = 0;
  int vSyncStart = 0, vSyncEnd = 0, vTotal = 0;
  long pixelClockKHz = 0;       // a multiple of 250 kHz
  double refreshHz = 0;         // what the timing really gives
  bool hSyncPositive = false;   // reduced blanking: +hsync -vsync; otherwise -hsync +vsync
  bool vSyncPositive = false;
  bool reducedBlanking = false;
};

// The timing for width x height at refreshHz (progressive, no margins). reducedBlanking
// chooses the reduced-blanking formula, meant for digital displays at 60 Hz.
CvtTiming ComputeCvt(int width, int height, double refreshHz, bool reducedBlanking);
// Whether reduced blanking fits a refresh: CVT defines it for 60 Hz (and 59.94).
bool CvtReducedBlankingFits(double refreshHz);

}  // namespace platform::x11
