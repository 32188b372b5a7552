// Mode text: the written form, ParseModeText, and writing the Mode property.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "Resolutions.h"
#include "platform/scripted_display.h"
#include "scripted_screen.h"

// Memory running out on demand: this program's operator new throws std::bad_alloc for the
// first allocation after a test arms it, as when the heap is exhausted.
namespace {
// Armed by a test and cleared by the first allocation that sees it. It is atomic because operator
// new can be called from any thread.
std::atomic<bool> gFailNextAllocation{false};

void* Allocate(std::size_t size) {
  // exchange reads and disarms in one step, so one allocation fails and the code that handles the
  // failure can allocate again.
  if (gFailNextAllocation.exchange(false)) throw std::bad_alloc();
  // malloc(0) may return null, while operator new must return a usable pointer for size 0, so one
  // byte is asked for.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The nothrow forms must report failure as null. An exception leaving this noexcept function would
// end the program.
void* AllocateOrNull(std::size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
}  // namespace

// These replace the global operators for the whole test program, so an allocation made deep inside
// the component can be failed too.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
// Memory from the operators above comes from malloc, so each form of delete must hand it to free;
// the size and nothrow arguments change nothing.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using platform::MakeDevMode;
using platform::ScriptedDisplay;
using Resolutions::EResolution;
using Resolutions::TZrResolution;
using Kind = ScriptedDisplay::Call::Kind;

// Windows-1252 bytes, 187 of them.
const std::string kWarning =
    "Attention : Le format chaine du mode doit \xEAtre 'HRes x VRes n Bits'. Les espaces entre "
    "les r\xE9solutions ne sont pas obligatoires. Par contre, il en faut un entre VRes et le "
    "nombre de bits.";

// The full error text for one field. The warning follows the message with no space between them,
// and an empty field gives '' at the start.
std::string ParseFailure(const std::string& field) {
  return "'" + field + "' is not a valid integer value" + kWarning;
}

// Gives each test a fresh scripted display showing 1024x768 at 32 bits, with four modes to choose
// from. 1024x768 is listed at two depths, so width and height alone do not settle a mode.
class ModeTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display = testsupport::ScriptedScreen(
        1024, 768, 32,
        {MakeDevMode(640, 480, 32), MakeDevMode(800, 600, 32), MakeDevMode(1024, 768, 32), MakeDevMode(1024, 768, 16)});
    platform::SetPlatform(platform::ScriptedPlatform(display));
  }
  // Takes the scripted platform away again, so it does not reach into the next test.
  void TearDown() override { platform::SetPlatform(nullptr); }

  // A component built on the display as configured so far; its construction calls are
  // dropped from the log so tests see only what they cause.
  std::unique_ptr<TZrResolution> Make() {
    // The starting mode is read from the display at this point, so a test that wants another one
    // must change the display before calling Make.
    auto component = std::make_unique<TZrResolution>(nullptr);
    display->calls.clear();
    return component;
  }

  // Shared with the installed platform: a test scripts results and reads the call log through the
  // same object the component works on.
  std::shared_ptr<ScriptedDisplay> display;
};

TEST(ModeTextForm, WritesDecimalsWithOneSpaceBeforeTheBitsAndAFinalB) {
  EXPECT_EQ(Resolutions::ModeText(800, 600, 32), "800x600 32 b");
  EXPECT_EQ(Resolutions::ModeText(0, 0, 0), "0x0 0 b");
  // 4294967295 does not fit a signed 32-bit integer, so this shows that the arguments are taken
  // wider and do not turn negative.
  EXPECT_EQ(Resolutions::ModeText(4294967295LL, 1, 8), "4294967295x1 8 b");
}

// Each of the two accented letters must be a single byte. Encoded as UTF-8 they would take two
// each and the length would be 189.
TEST(ModeTextForm, KeepsTheWarningAt187Bytes) { EXPECT_EQ(kWarning.size(), 187u); }

TEST_F(ModeTextTest, ParsingTheWrittenFormGivesBackTheNumbers) {
  // 0x0 matters here: the first x must separate two zeros and not be taken for a hexadecimal
  // prefix.
  const std::int32_t modes[][3] = {{800, 600, 32}, {0, 0, 0}, {1, 2, 3}, {2147483647, 7680, 64}};
  auto component = Make();
  for (const auto& m : modes) {
    // None of the modes contains -5, so a number the parse failed to write would show.
    std::int32_t w = -5, h = -5, b = -5;
    component->ParseModeText(w, h, b, Resolutions::ModeText(m[0], m[1], m[2]));
    EXPECT_EQ(w, m[0]);
    EXPECT_EQ(h, m[1]);
    EXPECT_EQ(b, m[2]);
  }
  EXPECT_EQ(component->LastErrorText(), "");
}

struct ParseCase {
  std::string text;
  // Values the numbers end with; nullopt: not written.
  std::optional<std::int32_t> width, height, bits;
  // The field the conversion message names; nullopt: the parse succeeds.
  std::optional<std::string> failedField;
};

// In the number columns it means "left as it was", in the last column "no failure".
constexpr std::nullopt_t kNo = std::nullopt;

// Built on the first call and then reused, so both passes of the test run over the same list.
const std::vector<ParseCase>& ParseCases() {
  // The first x ends the width, the next space after the height ends the height, and the first b
  // ends the bits. So "800x0x258 32 b" has the height 0x258, which is 600, and "abc b" fails on
  // "a". A missing separator leaves an empty field: "800x600" fails on '' and not on '600'.
  // Numbers converted before the failing field are still written.
  static const std::vector<ParseCase> cases = {
      // The documented table.
      {"800x600 32 b", 800, 600, 32, kNo},
      {" 800x600 32 b ", 800, 600, 32, kNo},
      {"800x600  32  b", 800, 600, 32, kNo},
      {"800 x 600 32 b", 800, 600, 32, kNo},
      {"800x 600 32 b", 800, 600, 32, kNo},
      {"1024x768 16b", 1024, 768, 16, kNo},
      {"800x600 32 bits", 800, 600, 32, kNo},
      {"0800x0600 +32 b", 800, 600, 32, kNo},
      {"$320x$258 $20 b", 800, 600, 32, kNo},
      {"800x0x258 32 b", 800, 600, 32, kNo},
      {"-800x600 32 b", -800, 600, 32, kNo},
      {"$FFFFFFFFx600 32 b", -1, 600, 32, kNo},
      {"800x600 32", 800, 600, kNo, ""},
      {"800x600 32 B", 800, 600, kNo, ""},
      {"800x600 b", 800, 600, kNo, ""},
      {"800x600 abc b", 800, 600, kNo, "a"},
      {"800x600 3 2 b", 800, 600, kNo, "3 2"},
      {"800x600", 800, kNo, kNo, ""},
      {"800X600 32 b", kNo, kNo, kNo, ""},
      {"x", kNo, kNo, kNo, ""},
      {"", kNo, kNo, kNo, ""},
      {" \t\r\n ", kNo, kNo, kNo, ""},
      {"8 00x600 32 b", kNo, kNo, kNo, "8 00"},
      {"99999999999x600 32 b", kNo, kNo, kNo, "99999999999"},
      // Range limits.
      {"2147483647x-2147483648 +2147483647 b", 2147483647, INT32_MIN, 2147483647, kNo},
      {"2147483648x600 32 b", kNo, kNo, kNo, "2147483648"},
      {"800x-2147483649 32 b", 800, kNo, kNo, "-2147483649"},
      {"-0x+0 -0 b", 0, 0, 0, kNo},
      // Eight and nine hexadecimal digits.
      {"$7FFFFFFFx$80000000 $ffffffff b", 2147483647, INT32_MIN, -1, kNo},
      {"800x$000000258 32 b", 800, 600, 32, kNo},
      {"800x$100000000 32 b", 800, kNo, kNo, "$100000000"},
      {"$123456789x600 32 b", kNo, kNo, kNo, "$123456789"},
      // Every prefix where the field allows it; no sign before a prefix.
      {"800xx258 0X20 b", 800, 600, 32, kNo},
      {"800xX258 x20 b", 800, 600, 32, kNo},
      {"800x0X258 0x20 b", 800, 600, 32, kNo},
      {"800x600 -$20 b", 800, 600, kNo, "-$20"},
      {"800x+0x258 32 b", 800, kNo, kNo, "+0x258"},
      {"$x600 32 b", kNo, kNo, kNo, "$"},
      {"800x600 0x b", 800, 600, kNo, "0x"},
      {"800x600 +-32 b", 800, 600, kNo, "+-32"},
      // Separator and field edges.
      {"800x600\t32 b", 800, kNo, kNo, "600\t32"},
      {"800x 600", 800, kNo, kNo, ""},
      {"800x", 800, kNo, kNo, ""},
      {"x600 32 b", kNo, kNo, kNo, ""},
      {"  800  x  600  32  b  ", 800, 600, 32, kNo},
      {"800x600 32 bogus", 800, 600, 32, kNo},
      {"800x600 32 b 77 x", 800, 600, 32, kNo},
      {"800x600x32 b", 800, kNo, kNo, "600x32"},
  };
  return cases;
}

TEST_F(ModeTextTest, ParseWritesConvertedNumbersAndReportsTheFailedField) {
  for (bool raise : {false, true}) {
    for (const ParseCase& c : ParseCases()) {
      SCOPED_TRACE("text \"" + c.text + "\" raise " + (raise ? "on" : "off"));
      // A new component for each case, so an error left by the case before cannot pass for this
      // one's.
      auto component = Make();
      component->SetRaiseOnException(raise);
      // Three different marks, so an untouched variable and a value written to the wrong one can
      // both be told from a correct result.
      std::int32_t w = 11111, h = 22222, b = 33333;
      // The exception is copied out of the handler, so the same checks run whether or not one was
      // raised.
      std::optional<EResolution> raised;
      try {
        component->ParseModeText(w, h, b, c.text);
      } catch (const EResolution& e) {
        raised = e;
      }
      EXPECT_EQ(w, c.width.value_or(11111));
      EXPECT_EQ(h, c.height.value_or(22222));
      EXPECT_EQ(b, c.bits.value_or(33333));
      const std::string expected = c.failedField ? ParseFailure(*c.failedField) : "";
      EXPECT_EQ(component->LastErrorText(), expected);
      // A failed parse leaves a text but no code of its own; the code stays at the 0 the new
      // component started with.
      EXPECT_EQ(component->LastErrorCode(), 0);
      EXPECT_EQ(raised.has_value(), raise && c.failedField.has_value());
      if (raised) {
        EXPECT_EQ(raised->ErrorText, expected);
        EXPECT_EQ(raised->Message(), expected);
        EXPECT_EQ(raised->ErrorCode, 0);
      }
      // Parsing alone touches neither the display nor Mode; acting on the numbers is left to
      // SetMode.
      EXPECT_TRUE(display->calls.empty());
      EXPECT_EQ(component->Mode(), "1024x768 32 b");
    }
  }
}

// Memory running out while the conversion message for the empty bits field is built: the
// text is short enough for every copy of it to need no allocation, so that message's is
// the first the parse makes.
TEST_F(ModeTextTest, AFailureOtherThanAConversionGetsTheFormatWarningToo) {
  const std::string expected = std::bad_alloc().what() + kWarning;
  for (bool raise : {false, true}) {
    SCOPED_TRACE(raise ? "raise" : "no raise");
    auto component = Make();
    component->SetRaiseOnException(raise);
    std::int32_t w = -5, h = -5, b = -5;
    std::optional<EResolution> raised;
    // Armed last, after the component and the trace message have made their own allocations.
    gFailNextAllocation = true;
    try {
      component->ParseModeText(w, h, b, "800x600 32");
    } catch (const EResolution& e) {
      raised = e;
    }
    // Read and disarmed before the checks, whose own allocations would otherwise hit the trap. A
    // flag still set means the parse allocated nothing, and the test would prove nothing.
    const bool allocationFailed = !gFailNextAllocation.exchange(false);
    ASSERT_TRUE(allocationFailed) << "the parse allocated nothing";
    EXPECT_EQ(component->LastErrorText(), expected);
    EXPECT_EQ(raised.has_value(), raise);
    if (raised) {
      EXPECT_EQ(raised->ErrorText, expected);
      EXPECT_EQ(raised->ErrorCode, 0);
    }
    // Width and height were converted before the failure and keep their values; the bits were
    // never reached.
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    EXPECT_EQ(b, -5);
  }
}

TEST_F(ModeTextTest, RaisedParseFailureCarriesTheCodeOfTheLastChange) {
  // The result for the next mode change, so ChangeResolution below fails and leaves its code
  // behind.
  display->changeResults = {platform::DISP_CHANGE_NOTUPDATED};
  auto component = Make();
  EXPECT_FALSE(component->ChangeResolution(800, 600, 32));
  component->SetRaiseOnException(true);
  try {
    // The text has no bits, so this fails in the parse. The exception pairs the new text with the
    // code of the earlier change, because parsing sets no code.
    component->SetMode("800x600");
    FAIL() << "no exception";
  } catch (const EResolution& e) {
    EXPECT_EQ(e.ErrorText, ParseFailure(""));
    EXPECT_EQ(e.ErrorCode, platform::DISP_CHANGE_NOTUPDATED);
  }
  // The one call belongs to ChangeResolution; the failed parse never reached the display.
  EXPECT_EQ(display->CountCalls(Kind::ChangeMode), 1);
  EXPECT_EQ(component->Mode(), "1024x768 32 b");
}

// Writing Mode.

TEST_F(ModeTextTest, WritingTheTextModeReadsDoesNothingEvenAfterAnOutsideChange) {
  auto component = Make();
  // Leaves an error behind, so the checks at the end can tell whether SetMode cleared or replaced
  // it.
  display->changeResults = {platform::DISP_CHANGE_FAILED};
  EXPECT_FALSE(component->ChangeResolution(640, 480, 32));
  int changes = 0;
  component->SetOnChangeMode([&](vcl::TObject*) { ++changes; });
  display->width = 640;  // someone else switched the screen
  display->height = 480;
  display->calls.clear();

  // With raising on, an attempt that failed would show up as an exception.
  component->SetRaiseOnException(true);
  // The text is compared with the component's own Mode, not with the screen, which by now shows
  // 640x480. It matches, so the screen is not switched back.
  component->SetMode("1024x768 32 b");
  EXPECT_TRUE(display->calls.empty());
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(component->Mode(), "1024x768 32 b");
  // Still the error of the failed change: matching text returns before the error state is touched.
  EXPECT_EQ(component->LastErrorText(), "Echec du changement de r\xE9solution");
  EXPECT_EQ(component->LastErrorCode(), -1);
}

// Equal means byte for byte: a text that matches Mode only when case is ignored is parsed,
// and fails, since "x" and "b" are lowercase only.
TEST_F(ModeTextTest, TextEqualToModeOnlyWhenCaseIsIgnoredIsParsed) {
  for (const char* text : {"1024x768 32 B", "1024X768 32 b"}) {
    SCOPED_TRACE(text);
    auto component = Make();
    component->SetRaiseOnException(true);
    try {
      component->SetMode(text);
      ADD_FAILURE() << "no exception";
    } catch (const EResolution& e) {
      EXPECT_EQ(e.ErrorText, ParseFailure(""));
    }
    EXPECT_EQ(component->Mode(), "1024x768 32 b");
    EXPECT_TRUE(display->calls.empty());
  }
}

TEST_F(ModeTextTest, TextOfTheCurrentModeInAnotherFormOnlyRewritesMode) {
  // All four parse to 1024, 768 and 32 without matching Mode byte for byte; $400 is 1024 and $300
  // is 768.
  const char* const texts[] = {" 1024x768 32 b", "1024 x 768  32  b", "01024x0768 32b",
                               "$400x$300 32 bits"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto component = Make();
    display->changeResults = {platform::DISP_CHANGE_RESTART};
    EXPECT_FALSE(component->ChangeResolution(640, 480, 32));
    int changes = 0;
    component->SetOnChangeMode([&](vcl::TObject*) { ++changes; });
    display->calls.clear();

    // The text gets past the comparison and is parsed, then the numbers turn out to be the current
    // ones, so no change is made and no event is fired.
    component->SetMode(text);
    EXPECT_EQ(component->Mode(), "1024x768 32 b");
    EXPECT_TRUE(display->calls.empty());
    EXPECT_EQ(changes, 0);
    // The earlier refusal is still there: a successful parse does not clear the last error.
    EXPECT_EQ(component->LastErrorText(), "Il faut red\xE9marrer");
    EXPECT_EQ(component->LastErrorCode(), 1);
  }
}

TEST_F(ModeTextTest, TextOfAnotherAvailableModeSwitchesAndReadsBackInWrittenForm) {
  auto component = Make();
  std::vector<std::string> seen;
  // Reads Mode from inside the event, which shows that the handler already sees the new mode.
  component->SetOnChangeMode([&](vcl::TObject* sender) {
    ASSERT_EQ(sender, component.get());
    seen.push_back(component->Mode());
  });
  component->SetMode(" 0800x600  32  bits");
  EXPECT_EQ(component->Mode(), "800x600 32 b");
  EXPECT_EQ(seen, std::vector<std::string>{"800x600 32 b"});
  // Must hold before calls.back() is used on the next line. That line also shows that the change
  // was the last call made.
  ASSERT_EQ(display->CountCalls(Kind::ChangeMode), 1);
  EXPECT_EQ(display->calls.back().record.dmPelsWidth, 800u);
  EXPECT_EQ(display->width, 800);
  EXPECT_EQ(component->LastErrorCode(), 0);
  EXPECT_EQ(component->LastErrorText(), "");
}

TEST_F(ModeTextTest, WellFormedTextOfAModeTheDriverLacksFailsAsUnknown) {
  // Two are ordinary modes missing from the list; the other two carry negative widths, $FFFFFFFF
  // being -1. They parse well and fail in the lookup.
  const char* const texts[] = {"1280x1024 32 b", "640x480 8 b", "-800x600 32 b",
                               "$FFFFFFFFx600 32 b"};
  for (bool raise : {false, true}) {
    for (const char* text : texts) {
      SCOPED_TRACE(std::string(text) + (raise ? " raise" : ""));
      auto component = Make();
      component->SetRaiseOnException(raise);
      bool raised = false;
      try {
        component->SetMode(text);
      } catch (const EResolution& e) {
        raised = true;
        EXPECT_EQ(e.ErrorText, "Mode inconnu");
        EXPECT_EQ(e.ErrorCode, -2);
      }
      EXPECT_EQ(raised, raise);
      EXPECT_EQ(component->LastErrorText(), "Mode inconnu");
      EXPECT_EQ(component->LastErrorCode(), -2);
      EXPECT_EQ(component->Mode(), "1024x768 32 b");
      // The lookup uses the list the component already has, so the driver is not asked for a mode
      // that is not in it.
      EXPECT_TRUE(display->calls.empty());
    }
  }
}

TEST_F(ModeTextTest, MalformedTextWithoutRaiseEndsAsUnknownModeAndNeverAsSuccess) {
  // Partly parsed texts too: the unconverted numbers must not complete a listed mode.
  const char* const texts[] = {"junk", "800x600", "800x600 abc b", "1024x768 32", ""};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto component = Make();
    component->SetMode(text);
    EXPECT_EQ(component->Mode(), "1024x768 32 b");
    // The lookup runs after the failed parse, so its error replaces the conversion message.
    EXPECT_EQ(component->LastErrorText(), "Mode inconnu");
    EXPECT_EQ(component->LastErrorCode(), -2);
    EXPECT_TRUE(display->calls.empty());
  }
}

TEST_F(ModeTextTest, JunkOnADisplayWhoseModeIsNotListedLeavesModeEmpty) {
  display->width = 1366;  // not among the listed modes: current triple 0, 0, 0
  auto component = Make();
  ASSERT_EQ(component->Mode(), "");
  // Nothing is converted, and the current triple is all zeros. Numbers left at zero would match it
  // and end without an error, which the code -2 below rules out.
  component->SetMode("junk");
  EXPECT_EQ(component->Mode(), "");
  EXPECT_EQ(component->LastErrorText(), "Mode inconnu");
  EXPECT_EQ(component->LastErrorCode(), -2);
  EXPECT_TRUE(display->calls.empty());
}

TEST_F(ModeTextTest, EmptyTextIsNothingWhenModeIsEmptyAndMalformedOtherwise) {
  display->width = 1366;
  {
    auto component = Make();
    component->SetRaiseOnException(true);
    // Mode is empty as well, so the two texts match and nothing is parsed, even with raising on.
    component->SetMode("");
    EXPECT_EQ(component->LastErrorText(), "");
    EXPECT_EQ(component->LastErrorCode(), 0);
  }
  // Back to a listed mode: Mode now has text, so the same empty string no longer matches and fails
  // in the parse.
  display->width = 1024;
  {
    auto component = Make();
    component->SetRaiseOnException(true);
    try {
      component->SetMode("");
      FAIL() << "no exception";
    } catch (const EResolution& e) {
      EXPECT_EQ(e.ErrorText, ParseFailure(""));
      EXPECT_EQ(e.ErrorCode, 0);
    }
    EXPECT_EQ(component->Mode(), "1024x768 32 b");
  }
  // Checked after the second component is gone, so destroying it must not call the display either.
  EXPECT_TRUE(display->calls.empty());
}

TEST_F(ModeTextTest, HandlerRaisingDuringAWriteLeavesModeAlreadyUpdated) {
  auto component = Make();
  component->SetOnChangeMode([](vcl::TObject*) { throw vcl::Exception("handler"); });
  // The handler's exception passes through SetMode to the caller, and the switch is not undone:
  // Mode and the current width already hold the new values.
  EXPECT_THROW(component->SetMode("640x480 32 b"), vcl::Exception);
  EXPECT_EQ(component->Mode(), "640x480 32 b");
  EXPECT_EQ(component->CurrentWidth(), 640);
}

}  // namespace
