// A console program's text in and out as UTF-8 bytes on every system: its arguments, and
// its standard output and error written byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The program's arguments after its name, in UTF-8. On Windows they are read from the
// wide command line (main's argv is in the ANSI code page); elsewhere argv is taken as is.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that no file the
// program opens later (its X connection) takes their number and receives its text. Call it
// first thing in main. Nothing to do on Windows.
void KeepStandardStreamsOpen();

// Flushes standard output; false, after one line on standard error naming the program and
// the reason, when what the program wrote could not all be written (a full disk, a closed
// pipe).
bool FlushStandardOutput(const char* program);

// The width of the terminal the program writes to, in columns: COLUMNS where it is a
// number above 0, else what the terminal on standard output (else error, else input)
// says of itself, else 80.
int ConsoleColumns();

// True when text for the terminal is best written in UTF-8: on POSIX when the locale's
// character set (LC_ALL, LC_CTYPE, LANG) is UTF-8; on Windows when the console's output
// code page is 65001 (Utf8Console makes it so while it lives on a console).
bool ConsoleTakesUtf8();

// While it lives, standard output and error carry the program's bytes unchanged (no
// "\n" to "\r\n" on Windows) and a Windows console attached to them shows UTF-8; the
// console's code page is put back at the end.
class Utf8Console {
 public:
  Utf8Console();
  ~Utf8Console();
  Utf8Console(const Utf8Console&) = delete;
  Utf8Console& operator=(const Utf8Console&) = delete;

 private:
  unsigned savedOutputCodePage_ = 0;
};

// True when a person at a terminal can be asked and can answer: standard input and
// standard error are both that terminal's, and this process is in its foreground (a job
// in the background would be stopped by its first read). False on Windows, for now.
bool PersonAtTerminal();

// A question on that terminal, on standard error, with a status in front of it that is
// rewritten in place while the person types (a countdown): the cursor and what was typed
// stay where they are. While it lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT end a Wait
// instead of this process (those the process was started with ignored stay ignored).
class TerminalQuestion {
 public:
  // Writes status, then question; the answer is typed after it.
  TerminalQuestion(const std::string& status, const std::string& question);
  // Ends the line when the answer did not (end of file, a signal, no answer in time),
  // and puts the signals back as they were.
  ~TerminalQuestion();
  TerminalQuestion(const TerminalQuestion&) = delete;
  TerminalQuestion& operator=(const TerminalQuestion&) = delete;

  // Rewrites the status; one as wide as the first keeps the line whole.
  void Show(const std::string& status);

  enum class Answer {
    Line,     // a line was typed: line holds it, without its end (at most 256 bytes of it)
    End,      // end of file (Ctrl-D)
    HangUp,   // the terminal is gone
    Stopped,  // a signal above came
    NotYet,   // nothing until untilMs
    Failed,   // the terminal cannot be read
  };
  // Waits until the wall clock (NowMilliseconds, process.h) reaches untilMs for the answer.
  Answer Wait(std::int64_t untilMs, std::string& line);

 private:
  struct Saved;
  Saved* saved_ = nullptr;
  bool ended_ = false;
  std::string typed_;
};

}  // namespace platform
