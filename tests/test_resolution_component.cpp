// TZrResolution on the scripted display: capture, mode table, changes, codes, events.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Resolutions.h"
#include "platform/scripted_display.h"
#include "scripted_screen.h"

namespace {

using platform::DEVMODEA;
using platform::MakeDevMode;
using platform::ScriptedDisplay;
using Resolutions::EResolution;
using Resolutions::ModeCount;
using Resolutions::ModeTable;
using Resolutions::TZrResolution;
using Kind = ScriptedDisplay::Call::Kind;

// Compares whole records, so a change in a member that no test mentions still shows.
bool SameBytes(const DEVMODEA& a, const DEVMODEA& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A record as a driver fills it, with members the component must pass back untouched.
DEVMODEA DriverRecord(platform::DWORD w, platform::DWORD h, platform::DWORD bpp,
                      platform::DWORD hz, platform::DWORD flags = 0) {
  DEVMODEA m = MakeDevMode(w, h, bpp, hz, flags);
  m.dmSize = 0;          // a driver may leave these as it likes; the component must
  m.dmDriverExtra = 9;   // reset them before every enumeration call anyway
  // These values vary with size and rate, so a record that was swapped, or rebuilt from its width,
  // height and depth, is noticed. 1024 x 768 gets position {2, 3} at either rate, but panning
  // width 1084 at 60 Hz and 1109 at 85 Hz.
  m.display.dmPosition = {static_cast<platform::LONG>(w % 7), static_cast<platform::LONG>(h % 5)};
  m.dmLogPixels = static_cast<platform::WORD>(hz);
  m.dmPanningWidth = w + hz;
  return m;
}

class ResolutionTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallFreshDisplay(); }
  // The installed platform is global, so it is dropped here to keep one test's scripted display
  // out of the next.
  void TearDown() override { platform::SetPlatform(nullptr); }

  // Screen at 1024 x 768, 32 bits; the captured mode is listed twice.
  void InstallFreshDisplay() {
    // Tests rely on these indexes. Records 1 and 2 share 800 x 600 at 32 bits but differ in rate
    // and flags, 3 and 5 are the captured mode at 60 and 85 Hz, and 4 differs from them in depth
    // alone.
    display = testsupport::ScriptedScreen(
        1024, 768, 32,
        {DriverRecord(640, 480, 32, 60), DriverRecord(800, 600, 32, 75),
         DriverRecord(800, 600, 32, 60, platform::DM_INTERLACED), DriverRecord(1024, 768, 32, 60),
         DriverRecord(1024, 768, 16, 60), DriverRecord(1024, 768, 32, 85)});
    platform::SetPlatform(platform::ScriptedPlatform(display));
  }

  std::unique_ptr<TZrResolution> Make(bool keepConstructionCalls = false) {
    auto component = std::make_unique<TZrResolution>(nullptr);
    // Construction itself calls the display, so its calls are cleared and later checks see only
    // what the test does next. Pass true to examine the construction calls.
    if (!keepConstructionCalls) display->calls.clear();
    return component;
  }

  std::shared_ptr<ScriptedDisplay> display;
};

TEST_F(ResolutionTest, CaptureReadsDepthWidthHeightThenEnumeratesWithAFreshRecordEachTime) {
  auto component = Make(true);
  const auto& calls = display->calls;
  // Three capability reads, one enumeration for each of the six modes and a last one that finds
  // nothing: ten calls in all.
  ASSERT_EQ(calls.size(), 3 + display->modes.size() + 1);
  EXPECT_EQ(calls[0].capsIndex, platform::BITSPIXEL);
  EXPECT_EQ(calls[1].capsIndex, platform::HORZRES);
  EXPECT_EQ(calls[2].capsIndex, platform::VERTRES);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(calls[i].kind, Kind::DeviceCaps);
  for (std::size_t i = 3; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].kind, Kind::EnumMode);
    EXPECT_EQ(calls[i].modeIndex, i - 3);
    // Each driver record comes back with dmSize 0 and dmDriverExtra 9, so from the second
    // enumeration on this holds only if the component resets both before calling. The last call
    // checked asks for index 6, just past the list.
    EXPECT_EQ(calls[i].record.dmSize, sizeof(DEVMODEA));
    EXPECT_EQ(calls[i].record.dmDriverExtra, 0);
  }
  EXPECT_TRUE(component->ModeCaptured());
  EXPECT_EQ(component->OriginalBitsPerPixel(), 32);
  EXPECT_EQ(component->OriginalWidth(), 1024);
  EXPECT_EQ(component->OriginalHeight(), 768);
}

TEST_F(ResolutionTest, TableKeepsEveryRecordWholeWithOneNamePerRecord) {
  auto component = Make();
  ASSERT_EQ(ModeCount, 6);
  // ModeTable and ModeCount are filled by the construction above, so they are read only after
  // Make().
  for (int i = 0; i < ModeCount; ++i) EXPECT_TRUE(SameBytes(ModeTable[i], display->modes[i])) << i;
  // A name carries neither rate nor flags, so records that differ only in those give equal names.
  // The repeats stay, which keeps the name at an index matched to the table record at that index.
  const std::vector<std::string> names = {"640x480 32 b",  "800x600 32 b",  "800x600 32 b",
                                          "1024x768 32 b", "1024x768 16 b", "1024x768 32 b"};
  EXPECT_EQ(component->ModeNames().Items(), names);
}

TEST_F(ResolutionTest, CapturedModeListedSeveralTimesKeepsTheLastRecord) {
  auto component = Make();
  EXPECT_EQ(component->Mode(), "1024x768 32 b");
  // Records 3 and 5 both match the captured screen, and the later one, at 85 Hz, is kept.
  EXPECT_TRUE(SameBytes(component->CurrentDevMode(), display->modes[5]));
  EXPECT_EQ(component->CurrentWidth(), 1024);
  EXPECT_EQ(component->CurrentHeight(), 768);
  EXPECT_EQ(component->CurrentBitsPerPixel(), 32);
  EXPECT_FALSE(component->RaiseOnException());
  EXPECT_EQ(component->LastErrorText(), "");
  EXPECT_EQ(component->LastErrorCode(), 0);
  EXPECT_FALSE(component->OnChangeMode());
  EXPECT_FALSE(component->OnRestoreMode());
}

TEST_F(ResolutionTest, CapturedModeNotListedLeavesModeEmptyAndTripleZero) {
  // No listed mode is 1366 wide, so the search for the captured mode finds nothing, while the
  // original size still reports what the screen said.
  display->width = 1366;
  auto component = Make();
  EXPECT_EQ(component->Mode(), "");
  EXPECT_EQ(component->CurrentWidth(), 0);
  EXPECT_EQ(component->CurrentHeight(), 0);
  EXPECT_EQ(component->CurrentBitsPerPixel(), 0);
  EXPECT_TRUE(SameBytes(component->CurrentDevMode(), DEVMODEA{}));
  EXPECT_EQ(component->OriginalWidth(), 1366);

  // With nothing matched the current triple is 0, 0, 0, so this request counts as the current mode
  // and succeeds without a platform call. With a captured mode the same request fails as unknown.
  EXPECT_TRUE(component->ChangeResolution(0, 0, 0));
  EXPECT_TRUE(display->calls.empty());
  // The original height and depth with a listed width: this differs from the zero triple, so it
  // does reach the platform.
  EXPECT_TRUE(component->ChangeResolution(1024, 768, 32));
  EXPECT_EQ(display->CountCalls(Kind::ChangeMode), 1);
  EXPECT_EQ(component->Mode(), "1024x768 32 b");
}

TEST_F(ResolutionTest, NegativeValuesNeverMatchUnsignedMembers) {
  // The largest unsigned width has the same 32 bits as -1. A comparison that simply converted the
  // signed value would match this record, and both the capture and the request below must not.
  display->modes.push_back(DriverRecord(0xFFFFFFFFu, 768, 32, 60));
  display->width = -1;
  auto component = Make();
  EXPECT_EQ(component->Mode(), "");
  // Index 6, because the six fixture modes come first. The name shows the width as unsigned.
  EXPECT_EQ(component->ModeNames()[6], "4294967295x768 32 b");
  EXPECT_FALSE(component->ChangeResolution(-1, 768, 32));
  EXPECT_EQ(component->LastErrorCode(), -2);
  EXPECT_TRUE(display->calls.empty());
}

TEST_F(ResolutionTest, DriverWithNoModesStillConstructsAndEveryChangeFails) {
  display->modes.clear();
  auto component = Make();
  EXPECT_EQ(ModeCount, 0);
  EXPECT_EQ(component->ModeNames().Count(), 0);
  EXPECT_EQ(component->Mode(), "");
  // The bitwise or of the three is zero only when each of them is zero.
  EXPECT_EQ(component->CurrentWidth() | component->CurrentHeight() | component->CurrentBitsPerPixel(), 0);
  // Even the size and depth the screen has now fail: nothing was captured to equal the request,
  // and the empty table offers no record.
  EXPECT_FALSE(component->ChangeResolution(1024, 768, 32));
  EXPECT_EQ(component->LastErrorText(), "Mode inconnu");
  EXPECT_EQ(component->LastErrorCode(), -2);
  EXPECT_TRUE(display->calls.empty());
}

TEST_F(ResolutionTest, MoreModesThanTheTableHoldsKeepsTheFirst256) {
  display->modes.clear();
  // Mode i measures 100 + i each way, so the sizes run from 100 to 399 and the last one that fits,
  // at index 255, is 355 x 355.
  for (platform::DWORD i = 0; i < 300; ++i) display->modes.push_back(DriverRecord(100 + i, 100 + i, 32, 60));
  display->width = display->height = 100 + 280;  // listed, but past the table
  auto component = Make(true);
  EXPECT_EQ(ModeCount, 256);
  ASSERT_EQ(component->ModeNames().Count(), 256);
  EXPECT_EQ(component->ModeNames()[255], "355x355 32 b");
  EXPECT_TRUE(SameBytes(ModeTable[255], display->modes[255]));
  // A full table ends the enumeration at once. There is no extra call to find the end, unlike with
  // a short list, where one more call fails.
  EXPECT_EQ(display->CountCalls(Kind::EnumMode), 256);
  EXPECT_EQ(display->calls.back().modeIndex, 255u);
  EXPECT_EQ(component->Mode(), "");

  display->calls.clear();
  // The two sides of the limit: 356 x 356 is the first mode left out and is unknown, 355 x 355 is
  // the last one held and can be switched to.
  EXPECT_FALSE(component->ChangeResolution(100 + 256, 100 + 256, 32));
  EXPECT_EQ(component->LastErrorCode(), -2);
  EXPECT_TRUE(display->calls.empty());
  EXPECT_TRUE(component->ChangeResolution(100 + 255, 100 + 255, 32));
  EXPECT_EQ(display->CountCalls(Kind::ChangeMode), 1);
}

TEST_F(ResolutionTest, EveryConstructionRefillsTheSharedTableButNamesStayPerInstance) {
  auto first = Make();
  auto other = std::make_shared<ScriptedDisplay>();
  other->modes = {DriverRecord(320, 200, 8, 70)};
  platform::SetPlatform(platform::ScriptedPlatform(other));
  // This refills the shared table from the newly installed display. Make() clears the calls of the
  // fixture's display, not those of other, which is why the check below counts mode changes alone.
  auto second = Make();
  EXPECT_EQ(ModeCount, 1);
  // The first instance still lists its six names although the table now holds a single record, so
  // its names no longer say what it can switch to.
  EXPECT_EQ(first->ModeNames().Count(), 6);
  EXPECT_EQ(second->ModeNames().Count(), 1);
  // The first instance now switches among the second display's modes only.
  EXPECT_FALSE(first->ChangeResolution(800, 600, 32));
  EXPECT_EQ(first->LastErrorCode(), -2);
  EXPECT_TRUE(first->ChangeResolution(320, 200, 8));
  EXPECT_EQ(other->CountCalls(Kind::ChangeMode), 1);
}

TEST_F(ResolutionTest, RequestForTheCurrentModeNeverReachesThePlatformEvenAfterAFailure) {
  // One scripted result: the first switch that reaches the display fails with bad flags, code -4.
  display->changeResults = {platform::DISP_CHANGE_BADFLAGS};
  auto component = Make();
  int changes = 0;
  component->SetOnChangeMode([&](vcl::TObject*) { ++changes; });
  EXPECT_FALSE(component->ChangeResolution(800, 600, 32));
  display->calls.clear();
  // Turned on only after the first failure, so that failure returned false instead of throwing.
  // The next request must not throw either, though an error is still recorded.
  component->SetRaiseOnException(true);
  EXPECT_TRUE(component->ChangeResolution(1024, 768, 32));
  EXPECT_TRUE(display->calls.empty());
  EXPECT_EQ(changes, 0);
  // Asking for the current mode returns before any error state is touched, so the old text and
  // code remain. Success here does not mean that LastErrorCode() is 0.
  EXPECT_EQ(component->LastErrorText(), "Mauvais drapeaux");
  EXPECT_EQ(component->LastErrorCode(), -4);
  EXPECT_EQ(component->Mode(), "1024x768 32 b");
}

TEST_F(ResolutionTest, RequestForAnUnlistedModeFailsAsUnknownWithoutPlatformCall) {
  // Some requests have a listed size with an unlisted depth, others a listed triple with one sign
  // flipped. The zero triple fails here because a mode was captured, so zero is not the current
  // one.
  const std::int32_t requests[][3] = {{1280, 1024, 32}, {1024, 768, 24}, {640, 480, 16},
                                      {-800, 600, 32},  {800, -600, 32}, {800, 600, -32},
                                      {-1, -1, -1},     {0, 0, 0}};
  for (bool raise : {false, true}) {
    for (const auto& r : requests) {
      SCOPED_TRACE(Resolutions::ModeText(r[0], r[1], r[2]) + (raise ? " raise" : ""));
      // A new component for each request, so an error left by the previous one cannot satisfy the
      // checks.
      auto component = Make();
      component->SetRaiseOnException(raise);
      // Starts as true so that the false expected later can only come from the call.
      bool result = true;
      bool raised = false;
      try {
        result = component->ChangeResolution(r[0], r[1], r[2]);
      } catch (const EResolution& e) {
        raised = true;
        EXPECT_EQ(e.ErrorText, "Mode inconnu");
        EXPECT_EQ(e.Message(), "Mode inconnu");
        EXPECT_EQ(e.ErrorCode, -2);
      }
      EXPECT_EQ(raised, raise);
      if (!raised) {
        EXPECT_FALSE(result);
      }
      // The error is stored before anything is thrown, so text and code can be read after either
      // outcome.
      EXPECT_EQ(component->LastErrorText(), "Mode inconnu");
      EXPECT_EQ(component->LastErrorCode(), -2);
      EXPECT_EQ(component->Mode(), "1024x768 32 b");
      EXPECT_TRUE(display->calls.empty());
    }
  }
}

TEST_F(ResolutionTest, ChangePassesTheFirstListedRecordWithFrequencyAndFlagsCleared) {
  auto component = Make();
  ASSERT_TRUE(component->ChangeResolution(800, 600, 32));
  ASSERT_EQ(display->calls.size(), 1u);
  const auto& call = display->calls[0];
  EXPECT_EQ(call.kind, Kind::ChangeMode);
  EXPECT_EQ(call.flags, 0u);
  // Record 1 is the first with this triple. Its rate of 75 Hz is cleared in the copy that is sent,
  // and the other members must arrive as the driver filled them.
  DEVMODEA expected = display->modes[1];
  expected.dmDisplayFrequency = 0;
  expected.dmDisplayFlags = 0;
  EXPECT_TRUE(SameBytes(call.record, expected));
  EXPECT_EQ(ModeTable[1].dmDisplayFrequency, 75u);  // the table keeps the driver's record

  // The interlaced record at index 2 carries the same triple but is never chosen.
  ASSERT_TRUE(component->ChangeResolution(640, 480, 32));
  // The detour through 640 x 480 is needed: 800 x 600 was already current, and asking for it again
  // would have made no call to inspect.
  ASSERT_TRUE(component->ChangeResolution(800, 600, 32));
  EXPECT_TRUE(SameBytes(display->calls.back().record, expected));
  // The current mode's record is the one captured, not the one last passed.
  EXPECT_TRUE(SameBytes(component->CurrentDevMode(), display->modes[5]));
}

struct CodeCase {
  platform::LONG code;
  // What ChangeResolution returns when it does not throw. A false here is also what makes it throw
  // once raising is turned on.
  bool result;
  const char* text;  // nullptr: the previous text stays
};

TEST_F(ResolutionTest, EachPlatformResultGivesItsCodeAndText) {
  // The accented letters are single bytes written as escapes, so they do not depend on the
  // encoding of the source. A hex escape takes every hex digit that follows it; the characters
  // after these are not hex digits, so each escape ends where intended.
  const CodeCase cases[] = {
      {0, true, ""},
      {1, false, "Il faut red\xE9marrer"},
      {-1, false, "Echec du changement de r\xE9solution"},
      {-2, false, "Mode inconnu"},
      {-3, false, "Pas mis \xE0 jour"},
      {-4, false, "Mauvais drapeaux"},
      {7, false, nullptr},
      {-100, false, nullptr},
      {-5, false, nullptr},
      {2, false, nullptr},
  };
  for (bool raise : {false, true}) {
    for (bool earlierFailure : {false, true}) {
      for (const CodeCase& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + (raise ? " raise" : "") +
                     (earlierFailure ? " after a failure" : ""));
        // A successful case changes the scripted screen, so each case starts from a new display at
        // 1024 x 768.
        InstallFreshDisplay();
        auto component = Make();
        if (earlierFailure) component->ChangeResolution(1, 1, 1);  // "Mode inconnu", -2
        // Either empty or "Mode inconnu". Codes without a text of their own must leave it in
        // place: 7 after the earlier failure gives code 7 with the text "Mode inconnu".
        const std::string before = component->LastErrorText();
        std::vector<std::string> events;
        // The handler reads Mode() while it runs, so the recorded string proves that the mode was
        // updated before the event fired.
        component->SetOnChangeMode([&](vcl::TObject*) { events.push_back(component->Mode()); });
        component->SetRaiseOnException(raise);
        display->changeResults = {c.code};

        // Starts as the opposite of the expected value, so a call that never assigned it would be
        // noticed.
        bool result = !c.result;
        bool raised = false;
        try {
          result = component->ChangeResolution(640, 480, 32);
        } catch (const EResolution& e) {
          raised = true;
          EXPECT_EQ(e.ErrorCode, c.code);
          EXPECT_EQ(e.ErrorText, component->LastErrorText());
          EXPECT_EQ(e.Message(), component->LastErrorText());
        }
        EXPECT_EQ(raised, raise && !c.result);
        if (!raised) {
          EXPECT_EQ(result, c.result);
        }
        EXPECT_EQ(component->LastErrorCode(), c.code);
        EXPECT_EQ(component->LastErrorText(), c.text ? std::string(c.text) : before);
        EXPECT_EQ(display->CountCalls(Kind::ChangeMode), 1);
        const char* mode = c.result ? "640x480 32 b" : "1024x768 32 b";
        EXPECT_EQ(component->Mode(), mode);
        EXPECT_EQ(component->CurrentWidth(), c.result ? 640 : 1024);
        EXPECT_EQ(component->CurrentHeight(), c.result ? 480 : 768);
        EXPECT_EQ(events, c.result ? std::vector<std::string>{mode} : std::vector<std::string>{});
        // CurrentDevMode() keeps the record captured at construction even after a successful
        // switch, so it does not follow Mode().
        EXPECT_TRUE(SameBytes(component->CurrentDevMode(), display->modes[5]));
      }
    }
  }
}

TEST_F(ResolutionTest, HandlerRaisingLeavesTheChangeWithStateAlreadyUpdated) {
  auto component = Make();
  // An unlisted mode leaves an error behind, so the empty text and zero code below show that the
  // switch cleared them before calling the handler.
  component->ChangeResolution(1, 1, 1);
  component->SetOnChangeMode([](vcl::TObject*) { throw vcl::Exception("from the handler"); });
  // RaiseOnException is still false here: it governs the component's own errors and does not hold
  // back what a handler throws.
  EXPECT_THROW(component->ChangeResolution(800, 600, 32), vcl::Exception);
  EXPECT_EQ(component->Mode(), "800x600 32 b");
  EXPECT_EQ(component->LastErrorText(), "");
  EXPECT_EQ(component->LastErrorCode(), 0);
}

// Restore.

class RestoreTest : public ResolutionTest {
 protected:
  // The handlers capture the raw pointer because the unique_ptr is moved out on return, while the
  // component keeps its address. They also write to the fixture, which must outlive the component.
  std::unique_ptr<TZrResolution> MakeLogged() {
    auto component = Make();
    TZrResolution* self = component.get();
    component->SetOnChangeMode([this, self](vcl::TObject* sender) {
      EXPECT_EQ(sender, self);
      events.push_back("change " + self->Mode());
    });
    component->SetOnRestoreMode([this, self](vcl::TObject* sender) {
      EXPECT_EQ(sender, self);
      events.push_back("restore " + self->Mode());
    });
    return component;
  }
  // Both handlers append to this one list, so it shows their order as well as their number.
  std::vector<std::string> events;
};

TEST_F(RestoreTest, WithoutChangeOnlyRestoreFires) {
  auto component = MakeLogged();
  // The captured mode is still current, so the change inside returns early without a switch or a
  // change event, and only the restore event is left.
  component->RestoreResolution();
  EXPECT_EQ(events, std::vector<std::string>{"restore 1024x768 32 b"});
  EXPECT_TRUE(display->calls.empty());
}

TEST_F(RestoreTest, AfterAChangeSwitchesBackThenFiresChangeAndRestore) {
  auto component = MakeLogged();
  ASSERT_TRUE(component->ChangeResolution(640, 480, 32));
  events.clear();
  display->calls.clear();
  component->RestoreResolution();
  EXPECT_EQ(events, (std::vector<std::string>{"change 1024x768 32 b", "restore 1024x768 32 b"}));
  ASSERT_EQ(display->CountCalls(Kind::ChangeMode), 1);
  // The first listed record of the captured mode, not the captured record (the last).
  DEVMODEA expected = display->modes[3];
  // Only the rate needs clearing here, since record 3 was made with flags 0.
  expected.dmDisplayFrequency = 0;
  EXPECT_TRUE(SameBytes(display->calls[0].record, expected));
  EXPECT_EQ(display->width, 1024);
}

TEST_F(RestoreTest, FailedChangeStillFiresRestoreUnlessItRaised) {
  for (bool raise : {false, true}) {
    SCOPED_TRACE(raise ? "raise" : "no raise");
    InstallFreshDisplay();
    auto component = MakeLogged();
    ASSERT_TRUE(component->ChangeResolution(640, 480, 32));
    events.clear();
    // Set after the first switch, so raising concerns the restore alone.
    component->SetRaiseOnException(raise);
    display->changeResults = {platform::DISP_CHANGE_FAILED};
    if (raise) {
      EXPECT_THROW(component->RestoreResolution(), EResolution);
      // The exception leaves RestoreResolution before its event is reached. Without raising, the
      // event fires although the mode is still 640 x 480.
      EXPECT_TRUE(events.empty());
    } else {
      component->RestoreResolution();
      EXPECT_EQ(events, std::vector<std::string>{"restore 640x480 32 b"});
    }
    EXPECT_EQ(component->LastErrorCode(), -1);
    EXPECT_EQ(component->Mode(), "640x480 32 b");
  }
}

TEST_F(RestoreTest, HandlerRaisingLeavesTheRestoreWithTheModeAlreadyBack) {
  auto component = Make();
  ASSERT_TRUE(component->ChangeResolution(640, 480, 32));
  component->SetOnRestoreMode([](vcl::TObject*) { throw vcl::Exception("from the restore handler"); });
  try {
    component->RestoreResolution();
    // Reached only if nothing was thrown, because ADD_FAILURE records the failure without leaving
    // the block.
    ADD_FAILURE() << "the handler's exception was swallowed";
  } catch (const vcl::Exception& e) {
    EXPECT_EQ(e.Message(), "from the restore handler");
  }
  EXPECT_EQ(component->Mode(), "1024x768 32 b");
  EXPECT_EQ(display->width, 1024);
}

TEST_F(RestoreTest, CapturedModeNotListedFailsAsUnknownAndStillFiresRestore) {
  display->width = 1366;
  auto component = MakeLogged();
  ASSERT_TRUE(component->ChangeResolution(800, 600, 32));
  events.clear();
  display->calls.clear();
  // Restoring asks for the captured 1366 x 768 at 32 bits, which the table lacks, so it fails
  // before the platform and the screen stays at 800 x 600. The restore event therefore does not
  // prove that the mode came back.
  component->RestoreResolution();
  EXPECT_EQ(events, std::vector<std::string>{"restore 800x600 32 b"});
  EXPECT_EQ(component->LastErrorText(), "Mode inconnu");
  EXPECT_TRUE(display->calls.empty());
}

TEST_F(ResolutionTest, PublishedPropertiesComeInStoredOrderAndModeGoesThroughTheSetter) {
  auto component = Make();
  std::vector<std::string> names;
  for (const vcl::TPropInfo* info : component->ClassInfo().AllProperties())
    names.push_back(info->Name);
  // Inherited properties come first, so the component's own are the last four. A property added to
  // the component shifts this window.
  const std::vector<std::string> own(names.end() - 4, names.end());
  EXPECT_EQ(own, (std::vector<std::string>{"Mode", "RaiseOnException", "OnChangeMode", "OnRestoreMode"}));

  int changes = 0;
  component->SetOnChangeMode([&](vcl::TObject*) { ++changes; });
  // Assigning the text by property name takes the same path as a direct change: one platform call
  // and one event.
  vcl::SetPropValue(*component, "Mode", vcl::TValue::String("800x600 32 b"));
  EXPECT_EQ(component->Mode(), "800x600 32 b");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(display->CountCalls(Kind::ChangeMode), 1);
  vcl::SetPropValue(*component, "RaiseOnException", vcl::TValue::Boolean(true));
  EXPECT_TRUE(component->RaiseOnException());
}

TEST_F(ResolutionTest, DestructionLeavesTheDisplayAsItIs) {
  {
    vcl::TComponent owner(nullptr);
    // The owner holds the component and deletes it at the end of the block, so the test must not
    // delete it as well.
    auto* component = new TZrResolution(&owner);
    EXPECT_EQ(owner.ComponentCount(), 1);
    display->calls.clear();
    ASSERT_TRUE(component->ChangeResolution(640, 480, 32));
  }  // the owner destroys the component
  // Still one call, the change itself. A restore on destruction would have made it two and brought
  // the width back to 1024.
  EXPECT_EQ(display->CountCalls(Kind::ChangeMode), 1);
  EXPECT_EQ(display->width, 640);
}

}  // namespace
