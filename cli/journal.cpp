/*
 * Turns a Journal record into keyed lines of text and back, and keeps that text under one name in
 * a private folder. FormatJournal writes the lines in a fixed order; ParseJournal expects the same
 * order, taking them one by one through Lines and giving up with a reason at the first that does
 * not fit. The helpers for a mode, a scale and a screen come in pairs, one writing and one
 * reading, so a change on one side needs its match on the other. JournalFile::Open comes first,
 * since it gets the folder and the lock that Read and Write work under.
 */
#include "journal.h"

#include <charconv>
#include <limits>
#include <vector>

namespace korvane {
namespace {

constexpr const char kMagic[] = "KORVANE-MODE JOURNAL";
// Version 1 keeps one output's mode; version 2 the whole layout besides.
constexpr int kModeVersion = 1;
// FormatJournal picks this version only when something is pending and there is a layout to keep;
// otherwise it writes version 1. ParseJournal reads both.
constexpr int kLayoutVersion = 2;
// A journal is a few hundred bytes, and a screen line a name and a few numbers; anything
// much longer is not one of ours.
constexpr std::size_t kModeMaxBytes = 4096;
// The name takes up to kJournalNameMaxBytes; the 128 are for the state, place, scale, transform,
// mirror and mode in front of it.
constexpr std::size_t kScreenMaxBytes = kJournalNameMaxBytes + 128;
// The bound for a version 2 journal, checked before its version is known. ParseJournal holds
// version 1 to kModeMaxBytes once it has read the version line.
constexpr std::size_t kMaxBytes = kModeMaxBytes + kJournalMaxScreens * kScreenMaxBytes;

// These words are the file format: ParseJournal compares against the same three, so a changed word
// makes journals already written unreadable.
const char* PendingName(Pending pending) {
  switch (pending) {
    case Pending::Confirm: return "confirm";
    case Pending::Run: return "run";
    case Pending::None: break;
  }
  return "none";
}

// The text on one line and at most maxBytes long, cut before a character's first byte.
std::string OneLine(std::string text, std::size_t maxBytes) {
  if (text.size() > maxBytes) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) so that no character is split. With
    // maxBytes 5 and "abcd" followed by the two-byte é, text[5] is a continuation byte, cut drops
    // to 4, and "abcd" is left.
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  // A line break inside a value would start a new line in the journal and put every later line out
  // of its expected place.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// Accepts just the plain spelling of a whole number: "0" and "60" pass; "", "007", "+5" and "5x"
// do not. A number too big for its type fails through error, not by wrapping. value may already be
// changed when the range check returns false, so use it only after true.
template <typename Number>
bool ReadNumber(const std::string& text, Number min, Number max, Number& value) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= min && value <= max;
}

// A whole number with a sign only when negative, and no leading zero.
bool ReadSigned(const std::string& text, int& value) {
  // The sign is taken off only to check the digits; the conversion reads the whole text. "-1920"
  // passes, while "-", "--5", "-05" and "-0" are refused, which leaves each number one spelling.
  const std::string digits = !text.empty() && text[0] == '-' ? text.substr(1) : text;
  if (digits.empty() || digits[0] == '-' || (digits.size() > 1 && digits[0] == '0') || text == "-0") return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= -1000000 && value <= 1000000;
}

// A scale as FormatScale writes it: a decimal number above 0, at most 64.
bool ReadScale(const std::string& text, double& value) {
  // The allowed characters keep out "inf" and "nan", which from_chars would otherwise accept. 'e'
  // and '-' have to stay, because to_chars may write a small scale with an exponent, such as
  // 1e-05.
  if (text.empty() || text.find_first_not_of("0123456789.e-") != std::string::npos) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value > 0 && value <= 64;
}

// Without a precision, to_chars writes the shortest text that reads back as exactly the same
// double, whatever the locale: 1.25 becomes "1.25".
std::string FormatScale(double scale) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, scale);
  return error == std::errc() ? std::string(text, end) : std::string("1");
}

// "W H BPP|- MILLIHZ p|i", or "none" where there is none (version 2 only).
std::string FormatMode(const SavedMode& mode) {
  // A width of 0 marks a mode that is not there; FormatScreen passes an empty SavedMode to get
  // this word for an output without one.
  if (mode.width == 0) return "none";
  return std::to_string(mode.width) + " " + std::to_string(mode.height) + " " +
         (mode.bitsPerPixel ? std::to_string(*mode.bitsPerPixel) : std::string("-")) + " " +
         std::to_string(mode.refreshMilliHz) + " " + (mode.interlaced ? "i" : "p");
}

// BadDepth is kept apart so that ParseJournal can name the bits per pixel as the fault; ReadScreen
// only asks whether the result is Good.
enum class ModeRead { Good, NotAMode, BadDepth };

// The five words of a mode.
ModeRead ReadMode(const std::vector<std::string>& words, SavedMode& mode) {
  // Size and refresh are checked before the depth, so BadDepth means that the other four words
  // were good. Fields of mode may already be filled when this returns NotAMode.
  if (words.size() != 5 || !ReadNumber(words[0], 1, 65535, mode.width) || !ReadNumber(words[1], 1, 65535, mode.height) ||
      !ReadNumber<std::uint32_t>(words[3], 0, 10000000, mode.refreshMilliHz) || (words[4] != "p" && words[4] != "i"))
    return ModeRead::NotAMode;
  // "-" stands for an unknown depth and leaves bitsPerPixel unset; FormatMode writes it for that
  // case.
  if (words[2] != "-") {
    int bits = 0;
    if (!ReadNumber(words[2], 1, 64, bits)) return ModeRead::BadDepth;
    mode.bitsPerPixel = bits;
  }
  mode.interlaced = words[4] == "i";
  return ModeRead::Good;
}

// "screen STATE X Y SCALE TRANSFORM PRIMARY MIRROR MODE NAME" without its key, for the
// output at place (from 0) among layout.
std::string FormatScreen(const std::vector<SavedOutput>& layout, std::size_t place) {
  // The mirrored output is written as its line number, counted from 1, because names may hold
  // spaces and may be shortened by OneLine. If the first of two outputs mirrors the second, its
  // line says 2. A mirrorOf that matches no other output is written as "-".
  const SavedOutput& output = layout[place];
  std::string mirror = "-";
  for (std::size_t i = 0; i < layout.size(); ++i)
    if (!output.mirrorOf.empty() && i != place && layout[i].name == output.mirrorOf) mirror = std::to_string(i + 1);
  // The name goes last since it alone may contain spaces; ReadScreen takes whatever follows the
  // mode as the name.
  return std::string(output.enabled ? "on" : "off") + " " + std::to_string(output.x) + " " + std::to_string(output.y) +
         " " + FormatScale(output.scale) + " " + platform::TransformName(output.transform) + " " +
         (output.primary ? "primary" : "-") + " " + mirror + " " + FormatMode(output.mode.value_or(SavedMode{})) + " " +
         OneLine(output.name, kJournalNameMaxBytes);
}

// A screen line's value; an empty reason when it is one, else what is wrong. mirror gets
// the number of the line it mirrors, 0 for none.
std::string ReadScreen(const std::string& text, SavedOutput& output, std::size_t& mirror) {
  std::size_t at = 0;
  // Takes the next word and moves past its space. When no space is left, at stays where it is, so
  // every later call fails too.
  const auto word = [&]() -> std::optional<std::string> {
    const std::size_t space = text.find(' ', at);
    if (space == std::string::npos) return std::nullopt;  // the name always follows
    std::string taken = text.substr(at, space - at);
    at = space + 1;
    return taken;
  };
  // The words are taken in the order written here, which has to be the order in FormatScreen.
  // Since a failed word makes all later ones fail, testing mirrored alone covers the seven.
  const std::optional<std::string> state = word(), x = word(), y = word(), scale = word(), transform = word(),
                                   primary = word(), mirrored = word();
  if (!mirrored) return "is not 'STATE X Y SCALE TRANSFORM PRIMARY MIRROR MODE NAME'";
  if (*state != "on" && *state != "off") return "its state is neither on nor off";
  output.enabled = *state == "on";
  if (!ReadSigned(*x, output.x) || !ReadSigned(*y, output.y)) return "its place is not 'X Y'";
  if (!ReadScale(*scale, output.scale)) return "its scale is not a number above 0, at most 64";
  const std::optional<platform::Transform> turned = platform::TransformNamed(*transform);
  if (!turned) return "its transform is none of normal, 90, 180, 270, flipped, flipped-90, flipped-180, flipped-270";
  output.transform = *turned;
  if (*primary != "primary" && *primary != "-") return "'primary' or '-' expected where it says '" + *primary + "'";
  output.primary = *primary == "primary";
  mirror = 0;
  if (*mirrored != "-" && !ReadNumber<std::size_t>(*mirrored, 1, kJournalMaxScreens, mirror))
    return "what it mirrors is not a screen's number";
  std::vector<std::string> modeWords;
  // A mode is five words, or the single word "none" in first place. In "on 0 0 1 normal primary -
  // 1920 1080 32 60000 p DP-1" the loop takes "1920" to "p", and "DP-1" is left for the name.
  for (int i = 0; i < 5; ++i) {
    const std::optional<std::string> next = word();
    if (!next) return "its mode is not 'W H BPP MILLIHZ p|i' or 'none'";
    modeWords.push_back(*next);
    if (i == 0 && *next == "none") break;
  }
  if (modeWords.size() == 1) {
    output.mode.reset();
  } else {
    SavedMode mode;
    if (ReadMode(modeWords, mode) != ModeRead::Good) return "its mode is not 'W H BPP MILLIHZ p|i' or 'none'";
    output.mode = mode;
  }
  output.name = text.substr(at);
  // The line holds the name once; the mode's own output field is filled from it.
  if (output.mode) output.mode->output = output.name;
  return {};
}

// Splits at every single space and keeps empty words, so "12 34 " gives three words, the last one
// empty. Stray spaces thereby fail the callers' word counts instead of being skipped.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t space = text.find(' ', start);
    words.push_back(text.substr(start, space == std::string::npos ? std::string::npos : space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return words;
}

// Reads the lines one after another, each one expected by its key.
class Lines {
 public:
  explicit Lines(const std::string& bytes) {
    std::size_t start = 0;
    while (start < bytes.size()) {
      const std::size_t end = bytes.find('\n', start);
      if (end == std::string::npos) {
        unfinished_ = true;  // a last line without its newline: the write was cut short
        lines_.push_back(bytes.substr(start));
        break;
      }
      lines_.push_back(bytes.substr(start, end - start));
      start = end + 1;
    }
  }
  bool Unfinished() const { return unfinished_; }
  bool AtEnd() const { return next_ >= lines_.size(); }
  // The next line is the last and has no newline.
  bool AtCutLine() const { return unfinished_ && next_ + 1 == lines_.size(); }
  // The number of the line looked at last.
  int Number() const { return current_; }
  // Needs a next line: check AtEnd() first.
  const std::string& Peek() const { return lines_[next_]; }
  // The value after "key " on the next line, which must start so.
  std::optional<std::string> Take(const std::string& key) {
    // The number is set before anything can fail, so it points at the line that did not fit as
    // well as at one taken whose value then proves bad.
    current_ = static_cast<int>(next_) + 1;
    if (AtEnd()) return std::nullopt;
    const std::string& line = lines_[next_];
    // The space is part of the match, so the key "screen" does not take a "screens 2" line. A line
    // that does not match is not used up, which lets ParseJournal try for the optional outcome
    // line and then look at the same line for "end".
    if (line.compare(0, key.size() + 1, key + " ") != 0) return std::nullopt;
    ++next_;
    return line.substr(key.size() + 1);
  }
  bool TakeExactly(const std::string& line) {
    current_ = static_cast<int>(next_) + 1;
    if (AtEnd() || lines_[next_] != line) return false;
    ++next_;
    return true;
  }

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
  int current_ = 0;
  bool unfinished_ = false;
};

}  // namespace

// Names the display for messages or comparison: the system alone when the display has no name,
// else both with a space between.
std::string DisplayOf(const Journal& journal) {
  return journal.display.empty() ? journal.system : journal.system + " " + journal.display;
}

// Values are written without range checks, so the caller must supply what ParseJournal accepts: a
// system that is one non-empty word, a guard pid of at least 1, at most kJournalMaxScreens
// outputs, and a positive deadline when confirming. With nothing pending, the mode, layout,
// deadline and guard are left out.
std::string FormatJournal(const Journal& j) {
  const bool layout = j.pending != Pending::None && !j.layout.empty();
  std::string text =
      std::string(kMagic) + "\nversion " + std::to_string(layout ? kLayoutVersion : kModeVersion) + "\n";
  text += "display " + OneLine(j.system, kJournalNameMaxBytes) + " " + OneLine(j.display, kJournalNameMaxBytes) + "\n";
  text += std::string("pending ") + PendingName(j.pending) + "\n";
  if (j.pending != Pending::None) {
    text += "mode " + FormatMode(j.mode) + "\n";
    text += "output " + OneLine(j.mode.output, kJournalNameMaxBytes) + "\n";
    if (layout) {
      text += "screens " + std::to_string(j.layout.size()) + "\n";
      for (std::size_t i = 0; i < j.layout.size(); ++i) text += "screen " + FormatScreen(j.layout, i) + "\n";
    }
    if (j.pending == Pending::Confirm) text += "deadline " + std::to_string(j.deadlineMs) + "\n";
    text += "guard " + std::to_string(j.guard.pid) + " " + std::to_string(j.guard.started) + "\n";
  }
  if (!j.outcome.empty()) text += "outcome " + OneLine(j.outcome, kJournalOutcomeMaxBytes) + "\n";
  // The closing line proves that the journal is whole: ParseJournal refuses one without it, or one
  // where its newline is missing.
  return text + "end\n";
}

// Returns a journal only if every line fits; otherwise whyNot gets a phrase starting with a verb,
// which Read puts after the file's path.
std::optional<Journal> ParseJournal(const std::string& bytes, std::string& whyNot) {
  if (bytes.size() > kMaxBytes) {
    whyNot = "is longer than any journal (more than " + std::to_string(kMaxBytes) + " bytes)";
    return std::nullopt;
  }
  if (bytes.empty()) {
    whyNot = "is empty (truncated before its first line)";
    return std::nullopt;
  }
  Lines lines(bytes);
  if (!lines.TakeExactly(kMagic)) {
    // A file cut short inside the magic line is ours, truncated; anything else is foreign.
    const std::string magic = kMagic;
    if (lines.Unfinished() && magic.compare(0, bytes.size(), bytes) == 0)
      whyNot = "is truncated (it ends inside its first line)";
    else
      whyNot = "is not a korvane-mode journal (its first line is not '" + magic + "')";
    return std::nullopt;
  }
  const auto damaged = [&](const std::string& what) {
    // With no complete line left to read, the cause is taken to be a write cut short, not a wrong
    // value. If the file stops at "deadline 17" without a newline, that number cannot be relied on
    // either.
    if (lines.AtEnd() || lines.AtCutLine())
      whyNot = "is truncated (no 'end' line)";
    else
      whyNot = "is damaged at line " + std::to_string(lines.Number()) + ": " + what;
    return std::nullopt;
  };
  const std::optional<std::string> version = lines.Take("version");
  int number = 0;
  if (!version) return damaged("expected 'version'");
  if (!ReadNumber(*version, 1, std::numeric_limits<int>::max(), number))
    return damaged("the version is not a number");
  if (number != kModeVersion && number != kLayoutVersion) {
    whyNot = "has version " + *version + "; this korvane-mode reads versions " + std::to_string(kModeVersion) +
             " and " + std::to_string(kLayoutVersion);
    return std::nullopt;
  }
  const bool layout = number == kLayoutVersion;
  if (!layout && bytes.size() > kModeMaxBytes) {
    whyNot = "is longer than any journal of version 1 (more than " + std::to_string(kModeMaxBytes) + " bytes)";
    return std::nullopt;
  }

  Journal journal;
  const std::optional<std::string> display = lines.Take("display");
  if (!display) return damaged("expected 'display SYSTEM NAME'");
  const std::size_t space = display->find(' ');
  // The first space ends the system, so the display's name may hold spaces or be empty, but the
  // system may not be empty.
  if (space == std::string::npos || space == 0) return damaged("expected 'display SYSTEM NAME'");
  journal.system = display->substr(0, space);
  journal.display = display->substr(space + 1);

  const std::optional<std::string> pending = lines.Take("pending");
  if (!pending) return damaged("expected 'pending'");
  if (*pending == "confirm")
    journal.pending = Pending::Confirm;
  else if (*pending == "run")
    journal.pending = Pending::Run;
  else if (*pending == "none")
    journal.pending = Pending::None;
  else
    return damaged("'pending' is none of confirm, run, none");

  if (journal.pending != Pending::None) {
    const std::optional<std::string> mode = lines.Take("mode");
    if (!mode) return damaged("expected 'mode W H BPP MILLIHZ p|i'");
    // "none" is accepted only beside a layout, and leaves journal.mode as it was constructed apart
    // from the output name set below.
    if (!(layout && *mode == "none")) {
      switch (ReadMode(Words(*mode), journal.mode)) {
        case ModeRead::Good: break;
        case ModeRead::NotAMode: return damaged("the mode is not 'W H BPP MILLIHZ p|i'");
        case ModeRead::BadDepth: return damaged("the mode's bits per pixel are not a number");
      }
    }

    const std::optional<std::string> output = lines.Take("output");
    if (!output) return damaged("expected 'output NAME'");
    journal.mode.output = *output;

    if (layout) {
      const std::optional<std::string> screens = lines.Take("screens");
      std::size_t count = 0;
      if (!screens || !ReadNumber<std::size_t>(*screens, 1, kJournalMaxScreens, count))
        return damaged("expected 'screens N', N from 1 to " + std::to_string(kJournalMaxScreens));
      std::vector<std::size_t> mirrors;
      for (std::size_t i = 0; i < count; ++i) {
        const std::optional<std::string> screen = lines.Take("screen");
        if (!screen) return damaged("expected screen " + std::to_string(i + 1) + " of " + std::to_string(count));
        if (screen->size() > kScreenMaxBytes) return damaged("the screen line is longer than any");
        SavedOutput output;
        std::size_t mirror = 0;
        const std::string why = ReadScreen(*screen, output, mirror);
        if (!why.empty()) return damaged("the screen " + why);
        // A screen may mirror neither itself nor a number past the last screen; this also keeps
        // the index in the loop below within the layout.
        if (mirror == i + 1 || mirror > count) return damaged("the screen mirrors no other screen");
        journal.layout.push_back(output);
        mirrors.push_back(mirror);
      }
      // Numbers become names only after all screens are read, because a screen may mirror a later
      // one: with mirrors {2, 0}, layout[0].mirrorOf gets layout[1].name.
      for (std::size_t i = 0; i < count; ++i)
        if (mirrors[i] != 0) journal.layout[i].mirrorOf = journal.layout[mirrors[i] - 1].name;
    }

    if (journal.pending == Pending::Confirm) {
      const std::optional<std::string> deadline = lines.Take("deadline");
      if (!deadline || !ReadNumber<std::int64_t>(*deadline, 1, std::numeric_limits<std::int64_t>::max(),
                                                 journal.deadlineMs))
        return damaged("expected 'deadline MILLISECONDS'");
    }
    const std::optional<std::string> guard = lines.Take("guard");
    if (!guard) return damaged("expected 'guard PID START'");
    const std::vector<std::string> ids = Words(*guard);
    // A START of 0 is allowed, but a PID must be at least 1.
    if (ids.size() != 2 || !ReadNumber<long long>(ids[0], 1, std::numeric_limits<long long>::max(), journal.guard.pid) ||
        !(ids[1] == "0" || ReadNumber<unsigned long long>(ids[1], 1, std::numeric_limits<unsigned long long>::max(),
                                                          journal.guard.started)))
      return damaged("the guard is not 'PID START'");
  }
  if (const std::optional<std::string> outcome = lines.Take("outcome")) journal.outcome = *outcome;
  if (lines.AtEnd() || lines.AtCutLine()) {
    whyNot = "is truncated (no 'end' line)";
    return std::nullopt;
  }
  // The check above has ruled out the end of the lines, so Peek() has a line to show; it is cut to
  // 40 bytes to keep the message short.
  if (!lines.TakeExactly("end")) return damaged("expected 'end', found '" + lines.Peek().substr(0, 40) + "'");
  if (!lines.AtEnd()) return damaged("more follows its 'end' line");
  return journal;
}

std::unique_ptr<JournalFile> JournalFile::Open(std::string& whyNot, const std::string& folder,
                                               std::int64_t lockWaitMs) {
  std::unique_ptr<JournalFile> file(new JournalFile);
  file->folder_ = platform::PrivateFolder::Open(whyNot, folder);
  if (!file->folder_) return nullptr;
  file->path_ = file->folder_->PathOf("journal");
  // The lock is kept in the object, and none is handed out without it, so Read and Write do no
  // locking of their own.
  file->lock_ = file->folder_->Lock("journal.lock", lockWaitMs, whyNot);
  if (!file->lock_) return nullptr;
  return file;
}

bool JournalFile::Read(std::optional<Journal>& journal, std::string& whyNot) const {
  journal.reset();
  std::string readWhy;
  const std::optional<std::string> bytes = folder_->ReadStart("journal", kMaxBytes, readWhy);
  if (!bytes) {
    whyNot = readWhy;
    // No bytes and no reason means there is no journal, which counts as success with journal left
    // empty. Callers therefore have to test both the result and journal.
    return readWhy.empty();
  }
  std::string parseWhy;
  journal = ParseJournal(*bytes, parseWhy);
  if (!journal) whyNot = "the journal " + path_ + " " + parseWhy;
  return journal.has_value();
}

bool JournalFile::Write(const Journal& journal, std::string& whyNot) const {
  return folder_->WriteAtomically("journal", FormatJournal(journal), whyNot);
}

}  // namespace korvane
