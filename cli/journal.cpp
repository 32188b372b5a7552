#include "journal.h"

#include <charconv>
#include <limits>
#include <vector>

namespace korvane {
namespace {

constexpr const char kMagic[] = "KORVANE-MODE JOURNAL";
constexpr int kVersion = 1;
// A journal is a few hundred bytes; anything much longer is not one of ours.
constexpr std::size_t kMaxBytes = 4096;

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
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

template <typename Number>
bool ReadNumber(const std::string& text, Number min, Number max, Number& value) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= min && value <= max;
}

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
  const std::string& Peek() const { return lines_[next_]; }
  // The value after "key " on the next line, which must start so.
  std::optional<std::string> Take(const std::string& key) {
    current_ = static_cast<int>(next_) + 1;
    if (AtEnd()) return std::nullopt;
    const std::string& line = lines_[next_];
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

std::string DisplayOf(const Journal& journal) {
  return journal.display.empty() ? journal.system : journal.system + " " + journal.display;
}

std::string FormatJournal(const Journal& j) {
  std::string text = std::string(kMagic) + "\nversion " + std::to_string(kVersion) + "\n";
  text += "display " + OneLine(j.system, kJournalNameMaxBytes) + " " + OneLine(j.display, kJournalNameMaxBytes) + "\n";
  text += std::string("pending ") + PendingName(j.pending) + "\n";
  if (j.pending != Pending::None) {
    text += "mode " + std::to_string(j.mode.width) + " " + std::to_string(j.mode.height) + " " +
            (j.mode.bitsPerPixel ? std::to_string(*j.mode.bitsPerPixel) : std::string("-")) + " " +
            std::to_string(j.mode.refreshMilliHz) + " " + (j.mode.interlaced ? "i" : "p") + "\n";
    text += "output " + OneLine(j.mode.output, kJournalNameMaxBytes) + "\n";
    if (j.pending == Pending::Confirm) text += "deadline " + std::to_string(j.deadlineMs) + "\n";
    text += "guard " + std::to_string(j.guard.pid) + " " + std::to_string(j.guard.started) + "\n";
  }
  if (!j.outcome.empty()) text += "outcome " + OneLine(j.outcome, kJournalOutcomeMaxBytes) + "\n";
  return text + "end\n";
}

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
  if (number != kVersion) {
    whyNot = "has version " + *version + "; this korvane-mode reads version " + std::to_string(kVersion);
    return std::nullopt;
  }

  Journal journal;
  const std::optional<std::string> display = lines.Take("display");
  if (!display) return damaged("expected 'display SYSTEM NAME'");
  const std::size_t space = display->find(' ');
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
    const std::vector<std::string> words = Words(*mode);
    if (words.size() != 5 || !ReadNumber(words[0], 1, 65535, journal.mode.width) ||
        !ReadNumber(words[1], 1, 65535, journal.mode.height) ||
        !ReadNumber<std::uint32_t>(words[3], 0, 10000000, journal.mode.refreshMilliHz) ||
        (words[4] != "p" && words[4] != "i"))
      return damaged("the mode is not 'W H BPP MILLIHZ p|i'");
    if (words[2] != "-") {
      int bits = 0;
      if (!ReadNumber(words[2], 1, 64, bits)) return damaged("the mode's bits per pixel are not a number");
      journal.mode.bitsPerPixel = bits;
    }
    journal.mode.interlaced = words[4] == "i";

    const std::optional<std::string> output = lines.Take("output");
    if (!output) return damaged("expected 'output NAME'");
    journal.mode.output = *output;

    if (journal.pending == Pending::Confirm) {
      const std::optional<std::string> deadline = lines.Take("deadline");
      if (!deadline || !ReadNumber<std::int64_t>(*deadline, 1, std::numeric_limits<std::int64_t>::max(),
                                                 journal.deadlineMs))
        return damaged("expected 'deadline MILLISECONDS'");
    }
    const std::optional<std::string> guard = lines.Take("guard");
    if (!guard) return damaged("expected 'guard PID START'");
    const std::vector<std::string> ids = Words(*guard);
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
