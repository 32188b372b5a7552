// Processes, the private folder, locks and files on Windows. A guard is woken through an
// event named after its process id; the system log is not written (an event-log source
// needs registering at installation, which a copied korvane-mode.exe never had).
#include "windows_header.h"

#include <cstdlib>

#include "platform/process.h"

namespace platform {
namespace {

// Starts, identifies, wakes and waits for processes, and keeps small files in a private folder
// under locks. Strings are UTF-8 outside and UTF-16 at the system calls, converted on the way in
// and out. A process is known by its id together with its creation time, since Windows reuses ids.
// A waiting guard creates an event named after its own id, and WakeGuard opens that name and sets
// it. Failures are mostly reported as an empty, null or false result, with the reason in whyNot.
std::wstring ToWide(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// The first call measures and the second fills. The length is passed explicitly, so no terminating
// null is counted or stored.
std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
  return utf8;
}

// The error code comes in as a value because later system calls may overwrite the thread's last
// error. The system allocates the message, which LocalFree gives back. Inserts are ignored since
// there are no arguments to fill them, and the line break that system messages end with is
// trimmed.
std::string Reason(const std::string& what, DWORD error) {
  wchar_t* message = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text = message ? ToUtf8(message) : "error " + std::to_string(error);
  if (message) LocalFree(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return what + ": " + text;
}

// Joins the two halves of the FILETIME into one number: high 1 and low 5 give 4294967301. A failed
// query gives 0.
unsigned long long CreationTime(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// "Local\" puts the name in the session's own namespace, so the guard and the process that wakes
// it must run in the same session.
std::wstring WakeEventName(long long pid) { return L"Local\\korvane-mode-guard-" + std::to_wstring(pid); }

// One argument as CommandLineToArgvW reads it back.
std::wstring Quoted(const std::wstring& arg) {
  // An empty argument has to become "" or it would vanish from the line. Backslashes alone need no
  // quoting, as they are special only before a quote.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  for (std::size_t i = 0;; ++i) {
    // What a run of backslashes turns into depends on the character after it, so the run is
    // counted first and written afterwards.
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      // Twice the run, plus one to escape the quote: one backslash before a quote is written as
      // three and the quote.
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted.push_back(arg[i]);
  }
  quoted.push_back(L'"');
  return quoted;
}

std::wstring CommandLine(const std::vector<std::string>& args) {
  std::wstring line;
  for (const std::string& arg : args) {
    // An empty line can only mean the first argument, because Quoted returns at least two
    // characters even for an empty one.
    if (!line.empty()) line.push_back(L' ');
    line += Quoted(ToWide(arg));
  }
  return line;
}

// Created at the first wait and kept until the process ends. Null means not created yet, or that
// creation failed.
HANDLE g_wakeEvent = nullptr;

}  // namespace

ProcessId ThisProcess() {
  return {static_cast<long long>(GetCurrentProcessId()), CreationTime(GetCurrentProcess())};
}

bool IsRunning(const ProcessId& process) {
  // Ids of zero or below stand for no process and are turned away before the cast to DWORD.
  if (process.pid <= 0) return false;
  HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process.pid));
  if (handle == nullptr) return false;
  DWORD code = 0;
  // An ended process can still be opened while someone holds a handle to it, hence the exit code.
  // The creation time then tells the process meant from a later one that was given the same id.
  const bool running = GetExitCodeProcess(handle, &code) && code == STILL_ACTIVE && CreationTime(handle) == process.started;
  CloseHandle(handle);
  return running;
}

void WakeGuard(const ProcessId& process) {
  // Checked first so that a later process with the same id is not woken in the guard's place.
  if (!IsRunning(process)) return;
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, WakeEventName(process.pid).c_str());
  if (event == nullptr) return;
  SetEvent(event);
  CloseHandle(event);
}

std::int64_t NowMilliseconds() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // 10000 ticks make a millisecond, and the subtraction moves the start from 1601 to 1970, so
  // 116444736000000000 ticks give 0. This is the wall clock, which can jump when the time is set.
  const unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // 100 ns ticks since 1601.
  return static_cast<std::int64_t>(ticks / 10000ULL) - 11644473600000LL;
}

// Tries first to leave the job object of its starter, which may end its processes when it closes.
// A job that does not allow this makes the first call fail, and the second starts the program
// inside the job.
std::optional<ProcessId> StartDetached(const std::vector<std::string>& args, std::string& whyNot) {
  const std::string program = ThisExecutable();
  if (program.empty() || args.empty()) {
    whyNot = "cannot find this program's own file to start it again";
    return std::nullopt;
  }
  const std::wstring path = ToWide(program);
  // Not const, because CreateProcessW may write into the command line it is given.
  std::wstring line = CommandLine(args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // No console, no handles of ours, a process group of its own: a closed console window or
  // a Ctrl-C meant for its starter does not reach it.
  if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr,
                      &startup, &info) &&
      !CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                      nullptr, nullptr, &startup, &info)) {
    whyNot = Reason("cannot start " + program, GetLastError());
    return std::nullopt;
  }
  // The creation time is read while the handle is open, which also keeps the id from being reused
  // even if the program has already ended. Both handles are then closed; the program runs on
  // without them.
  const ProcessId guard{static_cast<long long>(info.dwProcessId), CreationTime(info.hProcess)};
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return guard;
}

// Returns true when the deadline has passed and false when woken. A deadline already past returns
// true without looking at the event.
bool WaitUntilOrWoken(std::int64_t deadlineMs) {
  // A manual-reset event stays set, so a wake that arrives between two waits is not lost, and
  // later waits that have time left return false at once.
  if (g_wakeEvent == nullptr)
    g_wakeEvent = CreateEventW(nullptr, TRUE, FALSE, WakeEventName(GetCurrentProcessId()).c_str());
  for (;;) {
    const std::int64_t left = deadlineMs - NowMilliseconds();
    if (left <= 0) return true;
    // Waiting at most a minute at a time lets a changed clock be noticed, as the time left is
    // worked out anew each round. With 150000 ms left the waits are 60000, 60000 and 30000.
    const DWORD wait = static_cast<DWORD>(left < 60000 ? left : 60000);
    if (g_wakeEvent == nullptr) {
      Sleep(wait);
    } else if (WaitForSingleObject(g_wakeEvent, wait) == WAIT_OBJECT_0) {
      return false;
    }
  }
}

void HoldStopSignals() {}

// Returns the program's own exit code, or 127 when it is not found and 126 when it cannot be
// started, as shells do.
int RunAndWait(const std::vector<std::string>& args, std::string& whyNot) {
  if (args.empty()) {
    whyNot = "no program to run";
    return 127;
  }
  std::wstring line = CommandLine(args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // The program can use these handles only if they are inheritable, which the handles this process
  // was given may not be. The change stays in force afterwards.
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION info{};
  // The program looked up as the system does (its folder, then PATH).
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
    const DWORD error = GetLastError();
    whyNot = Reason("cannot run '" + args[0] + "'", error);
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 127 : 126;
  }
  // Ctrl-C is ignored only once the program has started, because a child inherits that setting and
  // would ignore the keys too.
  CloseHandle(info.hThread);
  // The console's Ctrl-C goes to the program; this process waits on to put the mode back.
  SetConsoleCtrlHandler(nullptr, TRUE);
  WaitForSingleObject(info.hProcess, INFINITE);
  SetConsoleCtrlHandler(nullptr, FALSE);
  // Stands if the exit code cannot be read. Large codes come out negative: 0xC0000005 becomes
  // -1073741819.
  DWORD code = 1;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  return static_cast<int>(code);
}

std::string PrivateStateFolder(std::string& whyNot) {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (local == nullptr || *local == L'\0') {
    whyNot = "LOCALAPPDATA is not set";
    return {};
  }
  const std::wstring folder = std::wstring(local) + L"\\korvane";
  // A folder left from an earlier run is fine, but the same error also comes when a file has that
  // name, so the attributes are checked next.
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    whyNot = Reason("cannot make the folder " + ToUtf8(folder), GetLastError());
    return {};
  }
  // The attributes are those of the entry itself, not of a link's target, so a junction or
  // symbolic link shows as a reparse point and is refused.
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    whyNot = "the folder " + ToUtf8(folder) + " is not a plain folder";
    return {};
  }
  return ToUtf8(folder);
}

std::unique_ptr<FileLock> FileLock::Take(const std::string& path, std::string& whyNot) {
  // OPEN_ALWAYS creates the file if needed. Sharing stays open so that others can open it too and
  // then queue at the lock.
  HANDLE file = CreateFileW(ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    whyNot = Reason("cannot open " + path, GetLastError());
    return nullptr;
  }
  OVERLAPPED whole{};
  // Without the fail-immediately flag this blocks until the holder lets go. The range starts at
  // offset 0 and spans the largest length, so it covers an empty file as well.
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    whyNot = Reason("cannot lock " + path, GetLastError());
    CloseHandle(file);
    return nullptr;
  }
  std::unique_ptr<FileLock> lock(new FileLock);
  lock->handle_ = reinterpret_cast<std::intptr_t>(file);
  return lock;
}

FileLock::~FileLock() {
  // Closing the handle releases the lock; -1 is the value of INVALID_HANDLE_VALUE and means there
  // is nothing to close.
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// The bytes go to a file beside the target, which then replaces it by a rename, so a failure while
// writing leaves the old file as it was. Both names are in one folder and hence on one volume.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string& whyNot) {
  const std::wstring beside = ToWide(path + ".new");
  HANDLE file = CreateFileW(beside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    whyNot = Reason("cannot write " + path + ".new", GetLastError());
    return false;
  }
  DWORD written = 0;
  // Flushed before the rename, so that the new name does not reach the disk ahead of its contents.
  // Content over 4 GB is cut by the cast and fails the comparison with written.
  const bool wrote = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                     written == bytes.size() && FlushFileBuffers(file);
  // Saved before CloseHandle and DeleteFileW can replace it.
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!wrote) {
    whyNot = Reason("cannot write " + path + ".new", error);
    DeleteFileW(beside.c_str());
    return false;
  }
  if (!MoveFileExW(beside.c_str(), ToWide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    whyNot = Reason("cannot rename " + path + ".new to " + path, GetLastError());
    DeleteFileW(beside.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> ReadFileStart(const std::string& path, std::size_t maxBytes, std::string& whyNot) {
  // Sharing delete access lets a file be renamed or replaced while it is being read here.
  HANDLE file = CreateFileW(ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A missing file is no error: the result is empty and whyNot stays untouched, which is how a
    // caller tells it from a failed read.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) whyNot = Reason("cannot read " + path, error);
    return std::nullopt;
  }
  // One byte more than asked for shows the caller that the file is longer: with maxBytes 4096, a
  // result of 4097 bytes means there was more.
  std::string bytes(maxBytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    DWORD n = 0;
    if (!ReadFile(file, bytes.data() + got, static_cast<DWORD>(bytes.size() - got), &n, nullptr)) {
      whyNot = Reason("cannot read " + path, GetLastError());
      CloseHandle(file);
      return std::nullopt;
    }
    // Zero bytes read is the end of the file. A read may also return less than requested, hence
    // the loop.
    if (n == 0) break;
    got += n;
  }
  CloseHandle(file);
  bytes.resize(got);
  return bytes;
}

void SystemLog(bool, const std::string&) {}

std::string ThisExecutable() {
  // Room for the longest extended path, where MAX_PATH could cut it short. A length that fills the
  // buffer means truncation and gives an empty result, which StartDetached reports as a failure.
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  return ToUtf8(path);
}

}  // namespace platform
