// CVT timings against the values VESA's own CVT spreadsheet gives (as the cvt tool prints
// them): normal and reduced blanking, each aspect ratio's vertical sync width.
#include <gtest/gtest.h>

#include <vector>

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
    EXPECT_TRUE(platform::x11::CvtTimingHolds(t, c.refresh));
  }
}

// A width off the 8-pixel cell is worked out as the next cell up: the picture keeps the
// width asked for and the blanking takes the rest, so totals, syncs and clock are the
// whole cell's.
TEST(CvtTiming, OddWidthsKeepTheirWidthAndGiveTheRestToTheBlanking) {
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced" : "normal");
    const auto odd = ComputeCvt(1366, 768, 60, reduced);
    const auto cell = ComputeCvt(1368, 768, 60, reduced);
    EXPECT_EQ(odd.width, 1366);
    EXPECT_EQ((std::vector<int>{odd.hSyncStart, odd.hSyncEnd, odd.hTotal, odd.vTotal}),
              (std::vector<int>{cell.hSyncStart, cell.hSyncEnd, cell.hTotal, cell.vTotal}));
    EXPECT_EQ(odd.pixelClockKHz, cell.pixelClockKHz);
    EXPECT_TRUE(platform::x11::CvtTimingHolds(odd, 60));
  }
  const auto slow = ComputeCvt(800, 600, 50, false);
  const auto fast = ComputeCvt(800, 600, 75, false);
  EXPECT_LT(slow.pixelClockKHz, fast.pixelClockKHz);
  EXPECT_NEAR(slow.refreshHz, 50, 0.7);
  EXPECT_NEAR(fast.refreshHz, 75, 0.7);
  EXPECT_TRUE(platform::x11::CvtReducedBlankingFits(59.94));
  EXPECT_TRUE(platform::x11::CvtReducedBlankingFits(60));
  EXPECT_FALSE(platform::x11::CvtReducedBlankingFits(75));
}

// A custom mode's timing: reduced blanking at 60 Hz where it holds, else normal blanking;
// none that holds when the clock rounds to 0, the syncs do not fit the blanking, or the
// refresh given is not the one asked.
TEST(CvtTiming, ACustomModeTimingHoldsOnlyWhereItGivesTheRefreshAsked) {
  struct Row {
    int width, height;
    double refresh;
    bool holds;
    bool reduced;  // when it holds
    const char* why;
  };
  const Row rows[] = {
      {1920, 1080, 60, true, true, "the VESA reduced-blanking mode"},
      {1366, 768, 60, true, true, "a width off the cell"},
      {640, 480, 60, true, true, "CVT's own coarsest standard mode, 0.6 Hz off"},
      {800, 600, 75, true, false, "normal blanking off 60 Hz"},
      {800, 600, 1000, true, false, "the highest refresh taken"},
      {320, 200, 60, true, false, "reduced blanking gives 55.7 Hz: normal blanking, 58.96 Hz"},
      {240, 576, 60, true, false, "reduced blanking gives 58.82 Hz, past its rounding of 1.15 Hz: normal, 59.03 Hz"},
      {8, 8, 60, false, false, "the clock rounds to 0"},
      {800, 600, 0.001, false, false, "the clock rounds to 0"},
      {64, 48, 60, false, false, "a sync of no width"},
      {8, 501, 60, false, false, "59.87 Hz, but no blanking to hold the horizontal sync"},
      {800, 600, 1, false, false, "0.83 Hz: off by more than 2 %"},
      {160, 120, 60, false, false, "50.08 Hz: within a clock step, but more than 2 % off"},
      {800, 600, 0, false, false, "no refresh"},
      {800, 600, -60, false, false, "a negative refresh"},
      {800, 600, 1e9, false, false, "a frame shorter than its blanking"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.width << "x" << row.height << "@" << row.refresh << ": " << row.why);
    const auto t = platform::x11::CustomModeTiming(row.width, row.height, row.refresh);
    ASSERT_EQ(platform::x11::CvtTimingHolds(t, row.refresh), row.holds)
        << t.refreshHz << " Hz, " << t.pixelClockKHz << " kHz";
    if (!row.holds) continue;
    EXPECT_EQ(t.reducedBlanking, row.reduced);
    EXPECT_EQ(t.width, row.width);
    EXPECT_EQ(t.height, row.height);
    EXPECT_NEAR(t.refreshHz, row.refresh, 0.02 * row.refresh);
  }
}

}  // namespace
