// CVT timings against the values VESA's own CVT spreadsheet gives (as the cvt tool prints
// them): normal and reduced blanking, each aspect ratio's vertical sync width.
#include <gtest/gtest.h>

#include "cvt_timing.h"

namespace {

using platform::x11::ComputeCvt;

struct Case {
  int width, height;
  double refresh;
  bool reduced;
  double clockMHz;
  int h[4];  // display, sync start, sync end, total
  int v[4];
};

const Case kCases[] = {
    {640, 480, 60, false, 23.75, {640, 664, 720, 800}, {480, 483, 487, 500}},
    {800, 600, 60, false, 38.25, {800, 832, 912, 1024}, {600, 603, 607, 624}},
    {1024, 768, 60, false, 63.50, {1024, 1072, 1176, 1328}, {768, 771, 775, 798}},
    {1280, 720, 60, false, 74.50, {1280, 1344, 1472, 1664}, {720, 723, 728, 748}},
    {1280, 1024, 60, false, 109.00, {1280, 1368, 1496, 1712}, {1024, 1027, 1034, 1063}},
    {1920, 1080, 60, false, 173.00, {1920, 2048, 2248, 2576}, {1080, 1083, 1088, 1120}},
    {1920, 1080, 60, true, 138.50, {1920, 1968, 2000, 2080}, {1080, 1083, 1088, 1111}},
    {1280, 720, 60, true, 63.75, {1280, 1328, 1360, 1440}, {720, 723, 728, 741}},
};

TEST(CvtTiming, MatchesVesaValues) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.reduced ? " reduced" : ""));
    const auto t = ComputeCvt(c.width, c.height, c.refresh, c.reduced);
    EXPECT_EQ(t.pixelClockKHz, static_cast<long>(c.clockMHz * 1000 + 0.5));
    EXPECT_EQ((std::vector<int>{t.width, t.hSyncStart, t.hSyncEnd, t.hTotal}), std::vector<int>(c.h, c.h + 4));
    EXPECT_EQ((std::vector<int>{t.height, t.vSyncStart, t.vSyncEnd, t.vTotal}), std::vector<int>(c.v, c.v + 4));
    EXPECT_EQ(t.hSyncPositive, c.reduced);
    EXPECT_EQ(t.vSyncPositive, !c.reduced);
    // The refresh the timing really gives stays near the one asked for.
    EXPECT_NEAR(t.refreshHz, c.refresh, 0.7);
  }
}

TEST(CvtTiming, OddWidthsRoundDownToTheCellAndOtherRefreshesScaleTheClock) {
  const auto t = ComputeCvt(1366, 768, 60, false);
  EXPECT_EQ(t.width, 1360);
  const auto slow = ComputeCvt(800, 600, 50, false);
  const auto fast = ComputeCvt(800, 600, 75, false);
  EXPECT_LT(slow.pixelClockKHz, fast.pixelClockKHz);
  EXPECT_NEAR(slow.refreshHz, 50, 0.7);
  EXPECT_NEAR(fast.refreshHz, 75, 0.7);
  EXPECT_TRUE(platform::x11::CvtReducedBlankingFits(59.94));
  EXPECT_TRUE(platform::x11::CvtReducedBlankingFits(60));
  EXPECT_FALSE(platform::x11::CvtReducedBlankingFits(75));
}

}  // namespace
