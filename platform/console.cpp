#include "platform/console.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform_internal.h"

namespace platform {

int ConsoleColumns() {
  // The user's word first, as for ls and less; a number a terminal could have.
  if (const char* columns = std::getenv("COLUMNS")) {
    const std::string text = columns;
    if (!text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos) {
      const int value = std::stoi(text);
      if (value > 0) return value;
    }
  }
  const int told = TerminalColumns();
  return told > 0 ? told : 80;
}

bool FlushStandardOutput(const char* program) {
  std::cout.flush();
  if (std::cout && std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  std::fprintf(stderr, "%s: cannot write to standard output\n", program);
  std::fflush(stderr);
  return false;
}

}  // namespace platform

#ifndef _WIN32

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iterator>

#include "platform/process.h"

namespace platform {

void KeepStandardStreamsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself, as those below it are open by now.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd && opened >= 0) close(opened);
  }
}

// Text on POSIX systems is bytes already; UTF-8 is the locale's concern.
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

int TerminalColumns() {
  // Standard output first; where it goes to a pipe (a pager), the terminal the others show.
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  }
  return 0;
}

bool ConsoleTakesUtf8() {
  // The environment's locale read into one of our own: the program's stays "C" (numbers
  // keep their dot), and no other thread sees a change.
  const locale_t environment = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (environment == static_cast<locale_t>(0)) return false;
  const char* codeset = nl_langinfo_l(CODESET, environment);
  const bool utf8 = codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
  freelocale(environment);
  return utf8;
}

Utf8Console::Utf8Console() = default;
Utf8Console::~Utf8Console() = default;

namespace {

constexpr int kQuestionSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kAnswerMaxBytes = 256;

volatile sig_atomic_t questionSignal = 0;

void NoteQuestionSignal(int signal) { questionSignal = signal; }

// The whole text to the terminal; a terminal gone takes nothing more, and that is no
// reason to stop asking.
void WriteToTerminal(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

}  // namespace

bool PersonAtTerminal() {
  if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) return false;
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground > 0 && foreground == getpgrp();
}

struct TerminalQuestion::Saved {
  sigset_t mask;                // the mask before the question
  sigset_t waiting;             // the mask while waiting: the question's signals open
  struct sigaction actions[4];  // each signal's action before, in kQuestionSignals' order
  bool handled[4] = {};
};

TerminalQuestion::TerminalQuestion(const std::string& status, const std::string& question) : saved_(new Saved) {
  questionSignal = 0;
  sigset_t held;
  sigemptyset(&held);
  for (int signal : kQuestionSignals) sigaddset(&held, signal);
  sigprocmask(SIG_BLOCK, &held, &saved_->mask);
  saved_->waiting = saved_->mask;
  struct sigaction note {};
  note.sa_handler = NoteQuestionSignal;
  sigemptyset(&note.sa_mask);
  for (std::size_t i = 0; i < std::size(kQuestionSignals); ++i) {
    const int signal = kQuestionSignals[i];
    if (sigaction(signal, nullptr, &saved_->actions[i]) != 0 || saved_->actions[i].sa_handler == SIG_IGN) continue;
    if (sigaction(signal, &note, nullptr) != 0) continue;
    saved_->handled[i] = true;
    // One the process was started with blocked stays blocked.
    if (!sigismember(&saved_->mask, signal)) sigdelset(&saved_->waiting, signal);
  }
  WriteToTerminal(status + question);
}

TerminalQuestion::~TerminalQuestion() {
  if (!ended_) WriteToTerminal("\n");
  // A signal that came outside a wait is taken by the question's own handler as the mask
  // opens, then each action is put back.
  sigprocmask(SIG_SETMASK, &saved_->mask, nullptr);
  for (std::size_t i = 0; i < std::size(kQuestionSignals); ++i)
    if (saved_->handled[i]) sigaction(kQuestionSignals[i], &saved_->actions[i], nullptr);
  delete saved_;
}

void TerminalQuestion::Show(const std::string& status) {
  // Save the cursor, write at the line's start, put the cursor back (DEC's ESC 7, ESC 8).
  WriteToTerminal("\x1b" "7\r" + status + "\x1b" "8");
}

TerminalQuestion::Answer TerminalQuestion::Wait(std::int64_t untilMs, std::string& line) {
  for (;;) {
    if (questionSignal != 0) return Answer::Stopped;
    const std::int64_t left = untilMs - NowMilliseconds();
    if (left <= 0) return Answer::NotYet;
    const timespec timeout{static_cast<std::time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = ppoll(&input, 1, &timeout, &saved_->waiting);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Answer::Failed;
    if (ready == 0) continue;
    if (input.revents & POLLNVAL) return Answer::Failed;
    char bytes[512];
    const ssize_t got = (input.revents & POLLIN) ? read(STDIN_FILENO, bytes, sizeof bytes) : -1;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ended_ = true;  // nobody sees the line any more
      return (input.revents & POLLHUP) || errno == EIO ? Answer::HangUp : Answer::Failed;
    }
    if (got == 0) return (input.revents & POLLHUP) ? (ended_ = true, Answer::HangUp) : Answer::End;
    for (ssize_t i = 0; i < got; ++i) {
      if (bytes[i] == '\n') {
        ended_ = true;  // the terminal echoed the line's end
        line = typed_;
        typed_.clear();
        return Answer::Line;
      }
      if (typed_.size() < kAnswerMaxBytes) typed_ += bytes[i];
    }
  }
}

}  // namespace platform

#else

namespace platform {

// A Windows console is not asked, for now: the guard alone decides.
bool PersonAtTerminal() { return false; }

struct TerminalQuestion::Saved {};
TerminalQuestion::TerminalQuestion(const std::string&, const std::string&) {}
TerminalQuestion::~TerminalQuestion() = default;
void TerminalQuestion::Show(const std::string&) {}
TerminalQuestion::Answer TerminalQuestion::Wait(std::int64_t, std::string&) { return Answer::Failed; }

}  // namespace platform

#endif
