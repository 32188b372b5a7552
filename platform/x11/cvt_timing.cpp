/*
 * Works out a mode's sync positions, totals and dot clock from a size and a refresh, by plain
 * arithmetic with no shared state. CustomModeTiming is the way in: near 60 Hz it has ComputeCvt
 * try reduced blanking and keeps the result if CvtTimingHolds accepts it, else it returns the
 * normal blanking timing unchecked. Input the formulas cannot serve comes back with totals and
 * clock at 0, which CvtTimingHolds turns down.
 */
#include "cvt_timing.h"

#include <algorithm>
#include <cmath>

namespace platform::x11 {
namespace {

constexpr int kCellGranularity = 8;     // pixels
constexpr int kMinVFrontPorch = 3;      // lines
constexpr int kMinVBackPorch = 6;       // lines
constexpr long kClockStepKHz = 250;
// Normal blanking
constexpr double kMinVSyncAndBackPorchUs = 550.0;
constexpr double kHSyncPercent = 8.0;
constexpr double kM = 600, kC = 40, kK = 128, kJ = 20;
constexpr double kMPrime = kM * kK / 256;
// With these values kMPrime is 300 and kCPrime 30: the blanking share is 30 % less 0.3 % for each
// microsecond of line period.
constexpr double kCPrime = (kC - kJ) * kK / 256 + kJ;
// Reduced blanking
constexpr double kRbMinVBlankUs = 460.0;
constexpr int kRbHSync = 32;
constexpr int kRbHBlank = 160;
constexpr int kRbVFrontPorch = 3;
// The most a custom mode's refresh may be off the one asked, as a fraction of it.
constexpr double kMostOff = 0.02;

// The vertical sync width says the aspect ratio to a monitor.
int VSyncLines(int width, int height) {
  // Only exact ratios match: 1920x1080 gives 5, while 1366x768, passed in as 1368 wide, matches
  // none and gives 10.
  if (height % 3 == 0 && height * 4 / 3 == width) return 4;
  if (height % 9 == 0 && height * 16 / 9 == width) return 5;
  if (height % 10 == 0 && height * 16 / 10 == width) return 6;
  if (height % 4 == 0 && height * 5 / 4 == width) return 7;
  if (height % 9 == 0 && height * 15 / 9 == width) return 7;
  return 10;
}

}  // namespace

bool CvtReducedBlankingFits(double refreshHz) { return std::fabs(refreshHz - 60.0) < 0.1; }

CvtTiming ComputeCvt(int width, int height, double refreshHz, bool reducedBlanking) {
  CvtTiming t;
  t.width = width;
  t.height = height;
  t.reducedBlanking = reducedBlanking;
  // The picture keeps the width asked for; the formulas see whole cells.
  const int cells = (width + kCellGranularity - 1) / kCellGranularity * kCellGranularity;
  const int vSync = VSyncLines(cells, height);
  const double frameUs = 1000000.0 / refreshHz;
  // Must come before the divisions below: a frame no longer than the minimum blanking would leave
  // a line period of zero or less.
  if (!std::isfinite(frameUs) || frameUs <= (reducedBlanking ? kRbMinVBlankUs : kMinVSyncAndBackPorchUs) ||
      width < 1 || height < 1)
    return t;
  double hPeriodUs = 0;
  if (!reducedBlanking) {
    hPeriodUs = (frameUs - kMinVSyncAndBackPorchUs) / (height + kMinVFrontPorch);
    int vSyncAndBackPorch = static_cast<int>(kMinVSyncAndBackPorchUs / hPeriodUs) + 1;
    if (vSyncAndBackPorch < vSync + kMinVFrontPorch) vSyncAndBackPorch = vSync + kMinVFrontPorch;
    t.vTotal = height + vSyncAndBackPorch + kMinVFrontPorch;
    double blankPercent = kCPrime - kMPrime * hPeriodUs / 1000.0;
    if (blankPercent < 20) blankPercent = 20;
    int hBlank = static_cast<int>(cells * blankPercent / (100.0 - blankPercent));
    // Whole pairs of cells, so that half the blanking, where the sync ends, is on a cell too:
    // 1920x1080 at 60 Hz has 658 cut to 656, so the sync ends at 2248 of 2576.
    hBlank -= hBlank % (2 * kCellGranularity);
    t.hTotal = cells + hBlank;
    t.hSyncEnd = cells + hBlank / 2;
    t.hSyncStart = t.hSyncEnd - static_cast<int>(t.hTotal * kHSyncPercent / 100.0);
    // Up to the next cell, 2042 to 2048 in that mode; a start already on a cell moves a full cell.
    t.hSyncStart += kCellGranularity - t.hSyncStart % kCellGranularity;
    t.vSyncStart = height + kMinVFrontPorch;
    t.vSyncEnd = t.vSyncStart + vSync;
    t.hSyncPositive = false;
    t.vSyncPositive = true;
  } else {
    hPeriodUs = (frameUs - kRbMinVBlankUs) / height;
    int vBlankLines = static_cast<int>(kRbMinVBlankUs / hPeriodUs + 1);
    if (vBlankLines < kRbVFrontPorch + vSync + kMinVBackPorch) vBlankLines = kRbVFrontPorch + vSync + kMinVBackPorch;
    t.vTotal = height + vBlankLines;
    t.hTotal = cells + kRbHBlank;
    t.hSyncEnd = cells + kRbHBlank / 2;
    t.hSyncStart = t.hSyncEnd - kRbHSync;
    t.vSyncStart = height + kRbVFrontPorch;
    t.vSyncEnd = t.vSyncStart + vSync;
    t.hSyncPositive = true;
    t.vSyncPositive = false;
  }
  long clock = static_cast<long>(t.hTotal * 1000.0 / hPeriodUs);
  // Rounding down costs some refresh, so it is worked out again from the real clock: 173101
  // becomes 173000, which gives 59.96 Hz over 1120 lines.
  t.pixelClockKHz = clock - clock % kClockStepKHz;
  t.refreshHz = t.pixelClockKHz * 1000.0 / (static_cast<double>(t.hTotal) * t.vTotal);
  return t;
}

bool CvtTimingHolds(const CvtTiming& t, double refreshHz) {
  const bool syncsInOrder = t.width <= t.hSyncStart && t.hSyncStart < t.hSyncEnd && t.hSyncEnd <= t.hTotal &&
                            t.height <= t.vSyncStart && t.vSyncStart < t.vSyncEnd && t.vSyncEnd <= t.vTotal;
  // A clock rounded to 0 gives 0 Hz, as far off as a refresh can be.
  if (!syncsInOrder || !(refreshHz > 0)) return false;
  // That mode is allowed 0.05 Hz for the line and 0.09 Hz for the clock step; the 2 % cap takes
  // over in small modes, where both terms grow.
  const double rounding = refreshHz / t.vTotal + kClockStepKHz * 1000.0 / (static_cast<double>(t.hTotal) * t.vTotal);
  return std::fabs(t.refreshHz - refreshHz) <= std::min(rounding, kMostOff * refreshHz);
}

CvtTiming CustomModeTiming(int width, int height, double refreshHz) {
  if (CvtReducedBlankingFits(refreshHz)) {
    const CvtTiming reduced = ComputeCvt(width, height, refreshHz, true);
    if (CvtTimingHolds(reduced, refreshHz)) return reduced;
  }
  return ComputeCvt(width, height, refreshHz, false);
}

}  // namespace platform::x11
