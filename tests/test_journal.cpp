// The journal of guarded switches: its text read back exactly, every damage a file can
// carry refused with its reason, and the file replaced in one step under its lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "journal.h"
#include "test_files.h"

namespace {

using korvane::FormatJournal;
using korvane::Journal;
using korvane::JournalFile;
using korvane::ParseJournal;
using korvane::Pending;

// Builds sample journals, takes them to text and back, and then drives the journal file in
// temporary folders. The samples are one remembered mode, or that mode with a layout of three
// outputs; with nothing pending, mode and guard stay at their defaults. Text tests pair
// FormatJournal with ParseJournal, and damaged texts come from one replacement in a good text.
// File tests open a JournalFile, which holds its lock until it is destroyed, and write and read
// through it. A call that fails leaves its reason in a string, which the tests search for the
// expected words.
Journal Waiting(Pending pending) {
  Journal journal;
  journal.system = "x11";
  journal.display = ":7";
  journal.pending = pending;
  journal.mode = {1024, 768, 32, 46997, false, "DUMMY0"};
  // Only a switch that waits for a confirmation has a deadline; one tied to a running program is
  // written without that line.
  if (pending == Pending::Confirm) journal.deadlineMs = 1797375627638;
  journal.guard = {3146, 1256858};
  journal.outcome = "2026-12-15T23:00:27Z confirmed";
  // Nothing to go back to means no mode and no guard. The defaults matter, because the round trip
  // compares whole journals with what the parser fills in.
  if (pending == Pending::None) {
    journal.mode = {};
    journal.guard = {};
  }
  return journal;
}

// The same with the whole layout from before: DUMMY0 as above, DUMMY1 off, DUMMY2 turned
// and scaled, mirroring DUMMY0.
Journal WholeLayout(Pending pending) {
  Journal journal = Waiting(pending);
  // Each entry is name, on or off, mode, x, y, scale, transform, primary and the name of the
  // output it mirrors. Between them they cover the optional parts: no mode, no depth, a negative
  // place, a fractional scale, and a name with a space in it.
  journal.layout = {
      {"DUMMY0", true, korvane::SavedMode{1024, 768, 32, 46997, false, "DUMMY0"}, 0, 0, 1, platform::Transform::Normal,
       true, ""},
      {"DUMMY1", false, std::nullopt, 1024, 0, 1, platform::Transform::Normal, false, ""},
      {"HDMI 2", true, korvane::SavedMode{1920, 1080, std::nullopt, 59940, true, "HDMI 2"}, -1080, -20, 1.25,
       platform::Transform::Flipped270, false, "DUMMY0"},
  };
  return journal;
}

TEST(JournalText, EveryKindReadsBackAsWritten) {
  // The smallest journal: nothing pending, and neither a display name nor an outcome.
  Journal none;
  none.system = "win32";
  // Three optional parts are absent at once: the depth, the output's name and the outcome.
  Journal noDepth = Waiting(Pending::Run);
  noDepth.mode = {1920, 1080, std::nullopt, 59940, true, ""};
  noDepth.outcome.clear();
  Journal spaced = Waiting(Pending::Confirm);
  // Names may contain spaces, which works because a name is the last thing on its line.
  spaced.display = "host name:7.0";
  spaced.mode.output = "HDMI 1";
  Journal offSwitched = WholeLayout(Pending::Run);
  offSwitched.mode = {0, 0, std::nullopt, 0, false, "DUMMY1"};  // the output switched was off
  Journal unnamed = WholeLayout(Pending::Confirm);
  unnamed.layout[1].name.clear();  // a default output with no name
  // WholeLayout with Pending::None is left out: its layout is not written when nothing waits, so
  // it could not compare equal after reading.
  for (const Journal& journal : {Waiting(Pending::Confirm), Waiting(Pending::Run), none, noDepth, spaced,
                                 WholeLayout(Pending::Confirm), WholeLayout(Pending::Run), offSwitched, unnamed}) {
    const std::string text = FormatJournal(journal);
    SCOPED_TRACE(text);
    std::string why;
    const std::optional<Journal> read = ParseJournal(text, why);
    ASSERT_TRUE(read) << why;
    // Compares whole journals, so a field that is written but not read back, or the reverse, shows
    // here.
    EXPECT_EQ(*read, journal);
  }
}

TEST(JournalText, IsTheDocumentedLines) {
  // Pins the exact text. A round trip alone would still pass if writer and reader changed
  // together, and journals already on disk would then become unreadable.
  EXPECT_EQ(FormatJournal(Waiting(Pending::Confirm)),
            "KORVANE-MODE JOURNAL\nversion 1\ndisplay x11 :7\npending confirm\nmode 1024 768 32 46997 p\n"
            "output DUMMY0\ndeadline 1797375627638\nguard 3146 1256858\noutcome 2026-12-15T23:00:27Z confirmed\nend\n");
}

TEST(JournalText, AWholeLayoutIsVersionTwoWithOneLinePerOutput) {
  // A '-' marks what is absent: not primary, mirroring nothing, no depth. The mirrored output is
  // given by its position counted from 1, so the "1" on the last screen line is DUMMY0. The flag
  // in a mode is written as p for false and i for true. Further down, rfind with position 0 serves
  // as a test of how the text begins.
  EXPECT_EQ(FormatJournal(WholeLayout(Pending::Confirm)),
            "KORVANE-MODE JOURNAL\nversion 2\ndisplay x11 :7\npending confirm\nmode 1024 768 32 46997 p\n"
            "output DUMMY0\nscreens 3\n"
            "screen on 0 0 1 normal primary - 1024 768 32 46997 p DUMMY0\n"
            "screen off 1024 0 1 normal - - none DUMMY1\n"
            "screen on -1080 -20 1.25 flipped-270 - 1 1920 1080 - 59940 i HDMI 2\n"
            "deadline 1797375627638\nguard 3146 1256858\noutcome 2026-12-15T23:00:27Z confirmed\nend\n");
  // Nothing waits: nothing to come back to, and the version earlier releases read.
  EXPECT_EQ(FormatJournal(WholeLayout(Pending::None)).rfind("KORVANE-MODE JOURNAL\nversion 1\n", 0), 0u);
}

TEST(JournalText, AnOutcomeStaysOnOneLine) {
  Journal journal = Waiting(Pending::None);
  // Each line end character becomes one space, so "\r\n" leaves two. Kept as it is, the last word
  // would stand on a line of its own and close the journal early.
  journal.outcome = "could not go back:\nx11: refused\r\nend";
  std::string why;
  const std::optional<Journal> read = ParseJournal(FormatJournal(journal), why);
  ASSERT_TRUE(read) << why;
  EXPECT_EQ(read->outcome, "could not go back: x11: refused  end");
}

// A write cut short anywhere is never taken for a journal.
TEST(JournalText, EveryCutIsRefused) {
  for (const Journal& journal : {Waiting(Pending::Confirm), Waiting(Pending::Run), Waiting(Pending::None),
                                 WholeLayout(Pending::Confirm)}) {
    const std::string text = FormatJournal(journal);
    // Stops one short of the full text, so even the loss of the final line end must be noticed.
    // Length 0 is included: the reason for an empty text has to contain "truncated" as well as the
    // "empty" another test looks for.
    for (std::size_t length = 0; length < text.size(); ++length) {
      SCOPED_TRACE(text.substr(0, length));
      std::string why;
      EXPECT_FALSE(ParseJournal(text.substr(0, length), why));
      EXPECT_NE(why.find("truncated"), std::string::npos) << why;
    }
  }
}

// One replacement in a good text. The piece replaced may be a line, a part of one or several
// lines; only its first occurrence changes, so it must be long enough to hit the intended line. An
// empty replacement removes the piece.
struct Damage {
  const char* name;
  std::string from;  // a line of the good journal, replaced by
  std::string to;
  const char* why;   // a part of the reason given
  bool whole = false;  // a damage of the journal that keeps the whole layout
};

TEST(JournalText, DamagesAreRefusedWithTheirReason) {
  // Two good texts are needed because the layout lines exist only in version 2 and the last flag
  // of a damage picks between them.
  const std::string good = FormatJournal(Waiting(Pending::Confirm));
  const std::string whole = FormatJournal(WholeLayout(Pending::Confirm));
  // Its first screen line, used once to remove it and once to put a foreign line after it.
  const std::string screen0 = "screen on 0 0 1 normal primary - 1024 768 32 46997 p DUMMY0\n";
  const Damage damages[] = {
      {"foreign", "KORVANE-MODE JOURNAL\n", "[Desktop Entry]\n", "not a korvane-mode journal"},
      {"magic in lower case", "KORVANE-MODE JOURNAL\n", "korvane-mode journal\n", "not a korvane-mode journal"},
      {"newer version", "version 1\n", "version 3\n", "has version 3; this korvane-mode reads versions 1 and 2"},
      {"version not a number", "version 1\n", "version one\n", "line 2: the version"},
      {"no display", "display x11 :7\n", "", "line 3: expected 'display"},
      {"display without name", "display x11 :7\n", "display x11\n", "line 3"},
      {"unknown pending", "pending confirm\n", "pending later\n", "line 4: 'pending'"},
      {"width not a number", "mode 1024 768", "mode 1O24 768", "line 5: the mode"},
      {"negative height", "mode 1024 768", "mode 1024 -768", "line 5"},
      {"zero width", "mode 1024 768", "mode 0 768", "line 5"},
      {"mode too short", "mode 1024 768 32 46997 p\n", "mode 1024 768 32\n", "line 5"},
      {"neither p nor i", "46997 p\n", "46997 x\n", "line 5"},
      {"depth out of range", " 32 46997", " 99 46997", "line 5: the mode's bits per pixel"},
      {"leading zero", "mode 1024", "mode 01024", "line 5"},
      {"no output line", "output DUMMY0\n", "", "line 6: expected 'output"},
      {"no deadline", "deadline 1797375627638\n", "", "line 7: expected 'deadline"},
      {"deadline too big", "deadline 1797375627638\n", "deadline 99999999999999999999999\n", "line 7"},
      {"guard without start", "guard 3146 1256858\n", "guard 3146\n", "line 8: the guard"},
      {"guard zero", "guard 3146", "guard 0", "line 8"},
      {"line out of order", "outcome 2026-12-15T23:00:27Z confirmed\nend\n", "end\noutcome x\n", "more follows"},
      {"unknown line", "end\n", "colour blue\nend\n", "line 10: expected 'end'"},
      {"text after end", "end\n", "end\nend\n", "more follows its 'end' line"},
      {"carriage returns", "version 1\n", "version 1\r\n", "line 2"},
      {"too long", "outcome 2026-12-15T23:00:27Z confirmed\n", "outcome " + std::string(5000, 'x') + "\n",
       "longer than any journal"},
      {"a mode without its layout", "version 1\n", "version 2\n", "line 7: expected 'screens N'"},
      {"a layout under version 1", "version 2\n", "version 1\n", "line 7: expected 'deadline", true},
      {"no mode under version 1", "mode 1024 768 32 46997 p\n", "mode none\n", "line 5: the mode", false},
      {"no screens line", "screens 3\n", "", "line 7: expected 'screens N'", true},
      {"no screen", "screens 3\n", "screens 0\n", "line 7", true},
      {"too many screens", "screens 3\n", "screens 33\n", "line 7", true},
      {"fewer screens than said", screen0, "", "line 10: expected screen 3 of 3", true},
      {"more screens than said", "screens 3\n", "screens 2\n", "line 10: expected 'deadline", true},
      {"state unknown", "screen on 0 0", "screen dim 0 0", "line 8: the screen its state", true},
      {"place not a number", "screen on 0 0", "screen on 0 zero", "line 8: the screen its place", true},
      {"place with a plus", "screen on 0 0", "screen on +0 0", "line 8: the screen its place", true},
      {"minus zero", "screen on 0 0", "screen on -0 0", "line 8: the screen its place", true},
      {"scale zero", "0 0 1 normal primary", "0 0 0 normal primary", "line 8: the screen its scale", true},
      {"scale not a number", "0 0 1 normal primary", "0 0 nan normal primary", "line 8: the screen its scale", true},
      {"scale too big", "0 0 1 normal primary", "0 0 65 normal primary", "line 8: the screen its scale", true},
      {"transform unknown", " flipped-270 ", " upside-down ", "line 10: the screen its transform", true},
      {"primary misspelt", "normal primary -", "normal main -", "line 8: the screen 'primary' or '-'", true},
      {"mirror of itself", "flipped-270 - 1 ", "flipped-270 - 3 ", "line 10: the screen mirrors no other", true},
      {"mirror out of range", "flipped-270 - 1 ", "flipped-270 - 4 ", "line 10: the screen mirrors no other", true},
      {"mirror not a number", "flipped-270 - 1 ", "flipped-270 - one ", "line 10: the screen what it mirrors", true},
      {"screen mode cut", "- none DUMMY1", "- 1024 768 DUMMY1", "line 9: the screen its mode", true},
      {"screen without a name", "- none DUMMY1\n", "- none\n", "line 9: the screen its mode", true},
      {"screen line too long", "- none DUMMY1", "- none " + std::string(1000, 'D'), "line 9: the screen line", true},
      {"unknown line among screens", screen0, screen0 + "colour blue\n", "line 9: expected screen 2 of 3", true},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    std::string text = d.whole ? whole : good;
    const std::size_t at = text.find(d.from);
    // Guards the table itself: if the format changes and a piece is no longer found, the case has
    // to fail here instead of testing something else.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, d.from.size(), d.to);
    std::string why;
    EXPECT_FALSE(ParseJournal(text, why));
    // The reason is checked too, since a text could be refused for something other than the
    // intended damage.
    EXPECT_NE(why.find(d.why), std::string::npos) << why;
  }
}

// Whatever a display or a system reason holds, the file fits its readers' bound; a field
// is cut at a character, never inside one.
TEST(JournalText, EveryFieldIsBoundedSoTheFileStaysReadable) {
  Journal journal = Waiting(Pending::Confirm);
  const std::string wide = "\xC3\xA9";  // two bytes each
  journal.display = std::string(5000, 'd');
  // The single "x" in front shifts the two-byte characters to odd offsets, so the 512-byte limit
  // falls in the middle of one.
  journal.mode.output = "x" + [&] { std::string t; for (int i = 0; i < 3000; ++i) t += wide; return t; }();
  journal.outcome = std::string(5000, 'o');
  const std::string text = FormatJournal(journal);
  // Holds for a journal with one mode. A full layout is allowed to be longer, as the next test
  // shows.
  EXPECT_LE(text.size(), 4096u);
  std::string why;
  const std::optional<Journal> read = ParseJournal(text, why);
  ASSERT_TRUE(read) << why;
  // One-byte characters can be cut exactly at the limit.
  EXPECT_EQ(read->display, std::string(korvane::kJournalNameMaxBytes, 'd'));
  // 512 bytes would end inside a character: the cut comes before it.
  EXPECT_EQ(read->mode.output, journal.mode.output.substr(0, korvane::kJournalNameMaxBytes - 1));
  EXPECT_EQ(read->outcome, std::string(korvane::kJournalOutcomeMaxBytes, 'o'));
  // The name is taken from what was read, so this line checks the other fields: cutting the name
  // must not disturb the numbers.
  EXPECT_EQ(read->mode, (korvane::SavedMode{1024, 768, 32, 46997, false, read->mode.output}));
}

// So does a layout of as many outputs as a journal keeps, each with the longest names.
TEST(JournalText, TheLargestLayoutStaysReadable) {
  Journal journal = WholeLayout(Pending::Confirm);
  journal.layout.clear();
  for (std::size_t i = 0; i < korvane::kJournalMaxScreens; ++i) {
    korvane::SavedOutput output;
    // The index goes in front because names are cut at the end. Placed last it would be cut away,
    // and the outputs would all have the same name.
    output.name = std::to_string(i) + std::string(5000, 'n');
    output.enabled = true;
    // Long numbers, so that the screen lines become long in their number fields as well as in
    // their names.
    output.mode = korvane::SavedMode{65535, 65535, 64, 10000000, true, output.name};
    output.x = output.y = -1000000;
    // Fifteen decimals: the writer must give enough digits for the same double to come back, which
    // is compared exactly below.
    output.scale = 0.123456789012345;
    output.transform = platform::Transform::Flipped270;
    output.primary = true;
    journal.layout.push_back(output);
  }
  // The reference uses the full name of the first output, before any cutting. The writer has to
  // turn it into a position, and the reader then gives back the shortened name found at that
  // position.
  for (std::size_t i = 1; i < journal.layout.size(); ++i) journal.layout[i].mirrorOf = journal.layout[0].name;
  std::string why;
  const std::optional<Journal> read = ParseJournal(FormatJournal(journal), why);
  ASSERT_TRUE(read) << why;
  // Fatal because the lines below index the layout; entry 31 is the last of 32.
  ASSERT_EQ(read->layout.size(), korvane::kJournalMaxScreens);
  EXPECT_EQ(read->layout[31].name, journal.layout[31].name.substr(0, korvane::kJournalNameMaxBytes));
  EXPECT_EQ(read->layout[31].mirrorOf, read->layout[0].name);
  EXPECT_EQ(read->layout[31].scale, 0.123456789012345);
}

TEST(JournalText, EmptyAndBinaryFilesAreRefused) {
  std::string why;
  EXPECT_FALSE(ParseJournal("", why));
  EXPECT_NE(why.find("empty"), std::string::npos) << why;
  // The length is given because the bytes include zeros, at which a plain C string would end. The
  // literal is in two parts since the hex escape would otherwise take the E as a further digit.
  EXPECT_FALSE(ParseJournal(std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10), why));
  EXPECT_NE(why.find("not a korvane-mode journal"), std::string::npos) << why;
}

// gtest creates the fixture anew for each test, so each starts with an empty folder. temporary_
// must be declared before folder_, because members are initialised in that order and the second
// uses the first.
class JournalFileTest : public ::testing::Test {
 protected:
  testsupport::TemporaryFolder temporary_;
  const std::string folder_ = temporary_.Path();
};

TEST_F(JournalFileTest, NoFileIsNoJournal) {
  std::string why;
  const auto file = JournalFile::Open(why, folder_);
  ASSERT_TRUE(file) << why;
  // Filled beforehand, so the test sees that Read clears it. A missing file counts as success
  // without a journal, not as an error.
  std::optional<Journal> journal = Waiting(Pending::Run);
  EXPECT_TRUE(file->Read(journal, why)) << why;
  EXPECT_FALSE(journal);
}

TEST_F(JournalFileTest, WritesInOneStepAndReadsBack) {
  std::string why;
  const auto file = JournalFile::Open(why, folder_);
  ASSERT_TRUE(file) << why;
  // The journals differ in length and the shorter one comes after a longer one, so remains of the
  // previous text would be noticed.
  for (const Pending pending : {Pending::Confirm, Pending::None, Pending::Run}) {
    ASSERT_TRUE(file->Write(Waiting(pending), why)) << why;
    std::optional<Journal> journal;
    ASSERT_TRUE(file->Read(journal, why)) << why;
    ASSERT_TRUE(journal);
    EXPECT_EQ(*journal, Waiting(pending));
  }
  // Nothing is left beside it: the file written first was renamed over the journal.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) names.push_back(entry.path().filename());
  // A directory is listed in no particular order. The lock file belongs to the expected names; it
  // stays beside the journal.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"journal", "journal.lock"}));
  // Readable and writable by the owner alone. Masking with perms::all leaves out the set-id and
  // sticky bits.
  EXPECT_EQ(std::filesystem::status(file->Path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(JournalFileTest, ABadFileSaysWhichFileAndWhy) {
  // Cut in the middle of a word and written directly, without the lock, as an interrupted write by
  // other means might leave it.
  std::ofstream(folder_ + "/journal") << "KORVANE-MODE JOURNAL\nversion 1\ndisplay x11 :7\npending con";
  std::string why;
  const auto file = JournalFile::Open(why, folder_);
  ASSERT_TRUE(file) << why;
  std::optional<Journal> journal;
  EXPECT_FALSE(file->Read(journal, why));
  // The whole message is compared, so the user learns the path as well as the reason.
  EXPECT_EQ(why, "the journal " + folder_ + "/journal is truncated (no 'end' line)");
}

TEST_F(JournalFileTest, AFolderOthersCanReadIsRefused) {
  const std::string shared = folder_ + "/runtime";
  std::filesystem::create_directories(shared + "/korvane");
  // The runtime folder itself is private, so only the korvane folder inside it can be the reason.
  // The two are treated differently: an unsuitable runtime folder is passed over, an unsuitable
  // folder inside a good one is an error.
  std::filesystem::permissions(shared, std::filesystem::perms::owner_all);
  std::filesystem::permissions(shared + "/korvane", std::filesystem::perms::all);
  testsupport::ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", shared);
  std::string why;
  // Without a folder argument, Open works out the place from the environment, which the scoped
  // variable has to hold until the call is over.
  EXPECT_FALSE(JournalFile::Open(why));
  EXPECT_NE(why.find("not a private folder"), std::string::npos) << why;
}

// The folder is taken as it is, never through a link, and never when it is no folder.
TEST_F(JournalFileTest, AFolderThatIsALinkOrAFileIsRefused) {
  const std::string runtime = folder_ + "/runtime", elsewhere = folder_ + "/elsewhere";
  std::filesystem::create_directories(runtime);
  std::filesystem::create_directories(elsewhere);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  // Private as well, so that being reached through a link is the only thing wrong with it.
  std::filesystem::permissions(elsewhere, std::filesystem::perms::owner_all);
  const testsupport::ScopedEnvironmentVariable variable("XDG_RUNTIME_DIR", runtime);
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link to a private folder" : "a file");
    // Clears what the previous pass left; on the first pass there is nothing to remove. For a link
    // this removes the link and leaves its target.
    std::filesystem::remove(runtime + "/korvane");
    if (link)
      std::filesystem::create_directory_symlink(elsewhere, runtime + "/korvane");
    else
      std::ofstream(runtime + "/korvane") << "";
    std::string why;
    EXPECT_FALSE(JournalFile::Open(why));
    EXPECT_NE(why.find("not a private folder"), std::string::npos) << why;
    // Nothing may have been created through the link before it was refused, not even a lock file.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  }
}

// Root with a user's XDG_RUNTIME_DIR (su, sudo -E) must not keep its journal where that
// user can change it: such a runtime folder is passed over for the temporary folder.
TEST_F(JournalFileTest, ARuntimeFolderOfAnotherUserOrOpenToOthersIsNotUsed) {
  struct Case {
    const char* name;
    std::filesystem::perms perms;
    bool otherOwner;
  } cases[] = {
      {"writable by others", std::filesystem::perms::all, false},
      {"writable by its group", std::filesystem::perms::owner_all | std::filesystem::perms::group_all, false},
      {"another user's", std::filesystem::perms::owner_all, true},
  };
  const std::string temporary = folder_ + "/tmp";
  std::filesystem::create_directories(temporary);
  // The fallback location is redirected into the test's folder, so the real temporary folder is
  // not touched.
  const testsupport::ScopedEnvironmentVariable tmpdir("TMPDIR", temporary);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Skipping leaves the whole test, not just this pass. The case that needs root is the last, so
    // the others have run by then.
    if (c.otherOwner && geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    // The pointer difference is the case's index, which gives each case a runtime folder of its
    // own.
    const std::string runtime = folder_ + "/runtime-" + std::to_string(&c - cases);
    std::filesystem::create_directories(runtime);
    // Set explicitly because the umask restricts what create_directories grants.
    std::filesystem::permissions(runtime, c.perms);
    if (c.otherOwner) {
      // Done after the permissions are set; the id only has to differ from root's, the one the
      // test runs as here.
      ASSERT_EQ(chown(runtime.c_str(), 65534, 65534), 0);
    }
    const testsupport::ScopedEnvironmentVariable variable("XDG_RUNTIME_DIR", runtime);
    std::string why;
    const auto file = JournalFile::Open(why);
    ASSERT_TRUE(file) << why;
    // The name contains the effective user id because several users may share the temporary
    // folder.
    EXPECT_EQ(file->Path(), temporary + "/korvane-" + std::to_string(geteuid()) + "/journal");
    // Passed over means untouched: no folder was made there before the choice fell on the other
    // place.
    EXPECT_FALSE(std::filesystem::exists(runtime + "/korvane"));
  }
}

// The folder is checked once and then used through what was opened: a folder moved away
// and a link put in its place (its parent's owner can do that between two steps) take
// nothing of the journal elsewhere.
TEST_F(JournalFileTest, TheFolderCheckedIsTheFolderUsed) {
  const std::string runtime = folder_ + "/runtime", attacker = folder_ + "/attacker";
  std::filesystem::create_directories(runtime);
  std::filesystem::create_directories(attacker);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const testsupport::ScopedEnvironmentVariable variable("XDG_RUNTIME_DIR", runtime);
  std::string why;
  const auto file = JournalFile::Open(why);
  ASSERT_TRUE(file) << why;
  // From here on the old path leads elsewhere, while the open object still refers to the folder it
  // checked, now named "moved".
  std::filesystem::rename(runtime + "/korvane", runtime + "/moved");
  std::filesystem::create_directory_symlink(attacker, runtime + "/korvane");
  // A valid journal of a different kind. Had Read followed the path, it would have succeeded with
  // Pending::Run, and the comparison below would show it.
  std::ofstream(attacker + "/journal") << FormatJournal(Waiting(Pending::Run));

  ASSERT_TRUE(file->Write(Waiting(Pending::Confirm), why)) << why;
  std::optional<Journal> journal;
  ASSERT_TRUE(file->Read(journal, why)) << why;
  ASSERT_TRUE(journal);
  EXPECT_EQ(*journal, Waiting(Pending::Confirm));
  // The write has to land in the renamed folder, and the planted journal must stay as it was.
  EXPECT_EQ(testsupport::ReadFileText(runtime + "/moved/journal"), FormatJournal(Waiting(Pending::Confirm)));
  EXPECT_EQ(testsupport::ReadFileText(attacker + "/journal"), FormatJournal(Waiting(Pending::Run)));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(attacker)) names.push_back(entry.path().filename());
  // One name only: neither a lock nor a half-written new file was created there.
  EXPECT_EQ(names, std::vector<std::string>{"journal"});
}

// Nothing in the folder but a regular file is used, and nothing makes a command wait: a
// FIFO opened for reading or writing would block its opener (and everyone after it, the
// lock held) until another process opened its other end.
TEST_F(JournalFileTest, AnythingButARegularFileIsRefusedAtOnce) {
  enum class Thing { Fifo, Folder, Link };
  struct Case {
    const char* name;
    // One of the three names the journal uses in its folder: the journal, its lock, and the new
    // file that is renamed over it.
    const char* file;
    Thing thing;
    const char* why;  // a part of the reason; empty: the write replaces it
  } cases[] = {
      {"journal a FIFO", "journal", Thing::Fifo, "it is not a regular file"},
      {"journal a folder", "journal", Thing::Folder, "it is not a regular file"},
      {"journal a link", "journal", Thing::Link, "it is a symbolic link"},
      {"lock a FIFO", "journal.lock", Thing::Fifo, "cannot open"},
      {"lock a folder", "journal.lock", Thing::Folder, "cannot open"},
      {"lock a link", "journal.lock", Thing::Link, "cannot open"},
      {"new file a FIFO", "journal.new", Thing::Fifo, ""},
      {"new file a link", "journal.new", Thing::Link, ""},
      {"new file a folder", "journal.new", Thing::Folder, "cannot remove"},
  };
  // Outside the folders under test, so following a link would change a file that the journal has
  // no business with. It is not inside the fixture's folder and is removed by hand at the end.
  const std::string target = temporary_.Path() + "-target";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so nothing left by the previous one takes part.
    const testsupport::TemporaryFolder place;
    const std::string path = place.Path() + "/" + c.file;
    // Written again on each pass, which also gives the links an existing target.
    std::ofstream(target) << "someone else's\n";
    if (c.thing == Thing::Fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    if (c.thing == Thing::Folder) std::filesystem::create_directory(path);
    if (c.thing == Thing::Link) std::filesystem::create_symlink(target, path);
    std::string why;
    // Waits 0 ms for the lock, so an obstacle in the lock's place has to be reported immediately.
    const auto file = JournalFile::Open(why, place.Path(), 0);
    const std::string lock = "journal.lock";
    // A comparison of text, because one side is a std::string; two character pointers would
    // compare addresses.
    if (c.file == lock) {
      EXPECT_FALSE(file);
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      EXPECT_NE(why.find(path), std::string::npos) << why;
      // Without the lock there is no object to read or write through.
      continue;
    }
    ASSERT_TRUE(file) << why;
    std::optional<Journal> journal;
    std::string readWhy;
    // Read comes before Write, so it meets what was put in the journal's place and not something
    // written over it.
    const bool read = file->Read(journal, readWhy);
    // For the journal cases the result is not examined, but the check of the target at the end of
    // the pass still covers what the write did.
    const bool wrote = file->Write(Waiting(Pending::Confirm), why);
    if (std::string(c.file) == "journal") {
      EXPECT_FALSE(read);
      EXPECT_NE(readWhy.find(c.why), std::string::npos) << readWhy;
      EXPECT_NE(readWhy.find(path), std::string::npos) << readWhy;
      EXPECT_FALSE(journal);
    } else if (*c.why == '\0') {
      // Whatever a crash or anyone left beside the journal, a new file is written.
      EXPECT_TRUE(wrote) << why;
      // Through the same object, which shows that the replaced obstacle has not spoiled the
      // journal.
      ASSERT_TRUE(file->Read(journal, why)) << why;
      EXPECT_EQ(journal, Waiting(Pending::Confirm));
      // symlink_status looks at the entry itself, so a link left behind would be found whatever it
      // points to. After a successful write the name is gone, because the new file was renamed.
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    } else {
      // A folder in the new file's place is not cleared away: the write fails and says what it
      // could not remove.
      EXPECT_FALSE(wrote);
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    // Compares the full content, so both an overwrite and an addition through the link would fail.
    EXPECT_EQ(testsupport::ReadFileText(target), "someone else's\n");
  }
  std::filesystem::remove(target);
}

// A held lock is waited for a while, then given up with the holder named.
TEST_F(JournalFileTest, AHeldLockIsGivenUpWithItsHolderNamed) {
  std::string why;
  // Not const, since the lock is released further down by destroying this object.
  auto holder = JournalFile::Open(why, folder_);
  ASSERT_TRUE(holder) << why;
  // 0 means a single attempt without waiting; 50 goes through the waiting as well, and both must
  // end with the same kind of message.
  for (const std::int64_t waitMs : {0, 50}) {
    SCOPED_TRACE(waitMs);
    // Holder and second opener are the same process, so the lock has to conflict within one
    // process. A plain fcntl record lock belongs to the process and would be granted twice.
    EXPECT_FALSE(JournalFile::Open(why, folder_, waitMs));
    // The process named is therefore this one.
    EXPECT_NE(why.find(folder_ + "/journal.lock is held by process " + std::to_string(getpid()) + " ("),
              std::string::npos)
        << why;
    EXPECT_NE(why.find("; gave up after "), std::string::npos) << why;
  }
  // Destroying the holder frees the lock at once: the next attempt succeeds without being allowed
  // to wait.
  holder.reset();
  EXPECT_TRUE(JournalFile::Open(why, folder_, 0)) << why;
}

TEST_F(JournalFileTest, ThePrivateFolderIsMadeUnderTheRuntimeFolder) {
  testsupport::ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", folder_);
  std::string why;
  const auto file = JournalFile::Open(why);
  ASSERT_TRUE(file) << why;
  EXPECT_EQ(file->Path(), folder_ + "/korvane/journal");
  // Exactly the owner's three bits. Fewer would make the folder unusable, more would open it to
  // others.
  EXPECT_EQ(std::filesystem::status(folder_ + "/korvane").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST_F(JournalFileTest, WithoutARuntimeFolderAFolderOfTheUserInTheTemporaryFolder) {
  testsupport::ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", "");
  testsupport::ScopedEnvironmentVariable temporary("TMPDIR", folder_);
  std::string why;
  const auto file = JournalFile::Open(why);
  ASSERT_TRUE(file) << why;
  // The user id is part of this name, unlike under the runtime folder, where plain "korvane" is
  // enough because that folder already belongs to one user.
  EXPECT_EQ(file->Path(), folder_ + "/korvane-" + std::to_string(geteuid()) + "/journal");
}

}  // namespace
