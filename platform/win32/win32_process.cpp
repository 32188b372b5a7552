// Processes, the private folder, locks and files on Windows. A guard is woken through an
// event named after its process id; the system log is not written (an event-log source
// needs registering at installation, which a copied korvane-mode.exe never had).
#include "platform_internal.h"  // before <windows.h>, whose macros would rename its declarations
#include "windows_header.h"

#include <cstdlib>

#include "platform/process.h"

namespace platform {
namespace {

// Converts in two calls, the first only to learn the size. The length is passed explicitly, so no
// terminator is counted and zeros inside the text survive. Empty text returns early because the
// system call treats a length of 0 as an error.
std::wstring ToWide(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
  return utf8;
}

// Joins what failed with the system's text for the error, or with its number when there is no
// text. The system allocates the message, so it is released with LocalFree; its trailing line
// break is trimmed so that the result fits inside a longer line.
std::string Reason(const std::string& what, DWORD error) {
  wchar_t* message = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text = message ? ToUtf8(message) : "error " + std::to_string(error);
  if (message) LocalFree(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return what + ": " + text;
}

// The start time as one 64-bit number, or 0 when it cannot be read. Together with the process id
// it identifies a process, since Windows reuses ids.
unsigned long long CreationTime(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::wstring WakeEventName(long long pid) { return L"Local\\korvane-mode-guard-" + std::to_wstring(pid); }

// One argument as CommandLineToArgvW reads it back.
std::wstring Quoted(const std::wstring& arg) {
  // An empty argument needs its quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  for (std::size_t i = 0;; ++i) {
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
      // Before a quote each backslash is doubled and one more escapes the quote itself: one
      // backslash and a quote become three backslashes and a quote.
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      // Backslashes before any other character are read literally and stay as they are.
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
    if (!line.empty()) line.push_back(L' ');
    line += Quoted(ToWide(arg));
  }
  return line;
}

// Made by the first WaitUntilOrWoken and kept open until the process ends, so that WakeGuard in
// another process can find it by name.
HANDLE g_wakeEvent = nullptr;

}  // namespace

ProcessId ThisProcess() {
  return {static_cast<long long>(GetCurrentProcessId()), CreationTime(GetCurrentProcess())};
}

bool IsRunning(const ProcessId& process) {
  if (process.pid <= 0) return false;
  HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process.pid));
  if (handle == nullptr) return false;
  DWORD code = 0;
  // The start time must match as well as the id; otherwise an unrelated process that was given the
  // same id later would pass for the old one.
  const bool running = GetExitCodeProcess(handle, &code) && code == STILL_ACTIVE && CreationTime(handle) == process.started;
  CloseHandle(handle);
  return running;
}

// Only a guard makes its wake event, and an event ends nobody: the command needs no check.
void WakeGuard(const ProcessId& process, const std::vector<std::string>&) {
  if (!IsRunning(process)) return;
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, WakeEventName(process.pid).c_str());
  if (event == nullptr) return;
  SetEvent(event);
  CloseHandle(event);
}

// Milliseconds since 1970 by the wall clock, so the value jumps when the system time is set. The
// subtracted constant is the span from 1601 to 1970: 116444736000000000 ticks give 11644473600000
// ms, hence 0.
std::int64_t NowMilliseconds() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // 100 ns ticks since 1601.
  return static_cast<std::int64_t>(ticks / 10000ULL) - 11644473600000LL;
}

// Starts this same executable again with the given arguments. The first attempt asks to leave the
// starter's job, which fails where the job forbids it; the second goes without that flag, and
// whyNot reports its error.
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
  // The start time is read while the process handle is still open. Closing the handles afterwards
  // does not end the guard.
  const ProcessId guard{static_cast<long long>(info.dwProcessId), CreationTime(info.hProcess)};
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return guard;
}

// True when the deadline has passed, false when WakeGuard set the event. The deadline is on the
// clock of NowMilliseconds, and it is checked first: once it has passed, the answer is true even
// if the event is set.
bool WaitUntilOrWoken(std::int64_t deadlineMs) {
  // The event is manual-reset and nothing here resets it, so after one wake later calls return
  // false at once until their deadline is past.
  if (g_wakeEvent == nullptr)
    g_wakeEvent = CreateEventW(nullptr, TRUE, FALSE, WakeEventName(GetCurrentProcessId()).c_str());
  for (;;) {
    const std::int64_t left = deadlineMs - NowMilliseconds();
    if (left <= 0) return true;
    // Waits in slices of at most a minute and reads the clock again after each, so that a changed
    // system time is noticed. With 90 s left it waits 60 s, then 30 s.
    const DWORD wait = static_cast<DWORD>(left < 60000 ? left : 60000);
    // Without an event the guard cannot be woken, but it still keeps its deadline.
    if (g_wakeEvent == nullptr) {
      Sleep(wait);
    } else if (WaitForSingleObject(g_wakeEvent, wait) == WAIT_OBJECT_0) {
      return false;
    }
  }
}

void HoldStopSignals() {}

// Runs a program on this process's standard handles and returns its exit code. When it cannot be
// started the result follows the shells: 127 for a program not found, 126 for another failure,
// with whyNot set.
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
  // The standard handles must be inheritable, or the values in startup would mean nothing in the
  // new process.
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
  CloseHandle(info.hThread);
  // The console's Ctrl-C goes to the program; this process waits on to put the mode back.
  SetConsoleCtrlHandler(nullptr, TRUE);
  // Ctrl-C was switched off only after CreateProcessW, because a new process inherits that setting
  // and would ignore Ctrl-C too.
  WaitForSingleObject(info.hProcess, INFINITE);
  SetConsoleCtrlHandler(nullptr, FALSE);
  // Stays 1 if the exit code cannot be read, so that case counts as a failure.
  DWORD code = 1;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  return static_cast<int>(code);
}

namespace {

volatile LONG g_stopRequested = 0;
HANDLE g_stopEvent = nullptr;  // set with g_stopRequested, for the waits to wake

// The system calls this on a thread of its own. The flag is raised before the event, so a wait
// that wakes finds StopRequested already true. Returning TRUE marks the event as handled, which
// keeps the default handler from ending the process on Ctrl-C.
BOOL WINAPI NoteStop(DWORD) {
  InterlockedExchange(&g_stopRequested, 1);
  if (g_stopEvent != nullptr) SetEvent(g_stopEvent);
  return TRUE;
}

}  // namespace

// The event is made before the handler is registered, so that the handler finds it. It is
// manual-reset: after a stop, later waits on it return at once too. If it cannot be made, the flag
// still works but does not wake a wait.
void HoldSignalsForWatching() {
  if (g_stopEvent == nullptr) g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(NoteStop, TRUE);
}

// Null until HoldSignalsForWatching has made the event. The handle stays this module's, so callers
// wait on it and do not close it.
void* WatchStopEvent() { return g_stopEvent; }

// Exchanging 0 for 0 changes nothing; it is an atomic read of the flag.
bool StopRequested() { return InterlockedCompareExchange(&g_stopRequested, 0, 0) != 0; }

std::unique_ptr<PrivateFolder> PrivateFolder::OpenSettings(std::string& whyNot) {
  const wchar_t* roaming = _wgetenv(L"APPDATA");
  if (roaming == nullptr || *roaming == L'\0') {
    whyNot = "APPDATA is not set";
    return nullptr;
  }
  return Open(whyNot, ToUtf8(std::wstring(roaming) + L"\\korvane"));
}

// An empty path selects the korvane folder under LOCALAPPDATA; OpenSettings passes its own under
// APPDATA.
std::unique_ptr<PrivateFolder> PrivateFolder::Open(std::string& whyNot, const std::string& pathIn) {
  std::wstring folder = ToWide(pathIn);
  if (folder.empty()) {
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local == nullptr || *local == L'\0') {
      whyNot = "LOCALAPPDATA is not set";
      return nullptr;
    }
    folder = std::wstring(local) + L"\\korvane";
  }
  const std::string path = ToUtf8(folder);
  // Makes the last level alone, so the parent must exist. A folder already there is accepted and
  // checked below.
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    whyNot = Reason("cannot make the folder " + path, GetLastError());
    return nullptr;
  }
  // Held open without FILE_SHARE_DELETE: nobody can move or remove the folder while it is
  // in use, so the folder checked is the folder used.
  HANDLE handle = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    whyNot = Reason("cannot open the folder " + path, GetLastError());
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // The handle was opened on a link itself rather than its target, so a junction or symbolic link
  // shows its reparse attribute here and is refused.
  if (!GetFileInformationByHandle(handle, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(handle);
    whyNot = "the folder " + path + " is not a plain folder";
    return nullptr;
  }
  std::unique_ptr<PrivateFolder> opened(new PrivateFolder);
  // From here the object owns the handle, and its destructor closes it. The value -1 is
  // INVALID_HANDLE_VALUE and stands for no handle.
  opened->handle_ = reinterpret_cast<std::intptr_t>(handle);
  opened->path_ = path;
  return opened;
}

PrivateFolder::~PrivateFolder() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::string PrivateFolder::PathOf(const std::string& name) const { return path_ + "\\" + name; }

namespace {

// A file in the folder, refused when it is a folder or a link rather than a file.
HANDLE OpenRegular(const std::wstring& path, DWORD access, DWORD share, DWORD disposition) {
  HANDLE file = CreateFileW(path.c_str(), access, share, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    CloseHandle(file);
    // Set after CloseHandle, which could change the last error. OpenFailure turns this code into
    // "it is not a regular file".
    SetLastError(ERROR_INVALID_FUNCTION);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

std::string OpenFailure(const std::string& what, const std::string& path, DWORD error) {
  if (error == ERROR_INVALID_FUNCTION) return "cannot " + what + " " + path + ": it is not a regular file";
  return Reason("cannot " + what + " " + path, error);
}

// The byte locked: far past the holder's id at the start, which those who wait read.
constexpr DWORD kLockedOffsetHigh = 0x40000000;

}  // namespace

// Takes an exclusive lock by repeated attempts until waitMs has passed. The returned FileLock owns
// the file handle, and the lock lasts as long as that handle.
std::unique_ptr<FileLock> PrivateFolder::Lock(const std::string& name, std::int64_t waitMs,
                                              std::string& whyNot) const {
  HANDLE file = OpenRegular(ToWide(PathOf(name)), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            OPEN_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) {
    whyNot = OpenFailure("open", PathOf(name), GetLastError());
    return nullptr;
  }
  // Zero or a negative wait gives a single attempt. The tick count is used because setting the
  // system time does not move it.
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(waitMs > 0 ? waitMs : 0);
  DWORD pause = 1;
  for (;;) {
    OVERLAPPED at{};
    // Locking past the end of a file is allowed. Locking the start instead would make the waiters'
    // ReadFile fail, since Windows enforces byte locks on reads.
    at.OffsetHigh = kLockedOffsetHigh;
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) break;
    const DWORD error = GetLastError();
    const ULONGLONG now = GetTickCount64();
    // Only a lock held elsewhere is worth another attempt; other errors end the wait at once.
    if (error != ERROR_LOCK_VIOLATION || now >= end) {
      // The holder's id is read for the message: "1234\n" gives 1234, and an empty or unreadable
      // file gives "another process". The wait is rounded up, so 1500 ms reads as 2 s.
      if (error == ERROR_LOCK_VIOLATION) {
        char text[32] = {};
        DWORD got = 0;
        OVERLAPPED start{};
        const long long pid =
            ReadFile(file, text, sizeof text - 1, &got, &start) ? std::atoll(text) : 0;
        whyNot = PathOf(name) + " is held by " +
                 (pid > 0 ? "process " + std::to_string(pid) : std::string("another process")) + "; gave up after " +
                 std::to_string((waitMs + 999) / 1000) + " s";
      } else {
        whyNot = Reason("cannot lock " + PathOf(name), error);
      }
      CloseHandle(file);
      return nullptr;
    }
    // Pauses run 1, 2, 4, 8, 16 and then 32 ms, each cut to the time left so that the last attempt
    // comes near the deadline.
    Sleep(static_cast<DWORD>(end - now < pause ? end - now : pause));
    if (pause < 20) pause *= 2;
  }
  const std::string id = std::to_string(GetCurrentProcessId()) + "\n";
  DWORD written = 0;
  OVERLAPPED start{};
  if (WriteFile(file, id.data(), static_cast<DWORD>(id.size()), &written, &start)) {
    // Cuts off what a longer earlier id left: "987\n" over "12345\n" would otherwise leave
    // "987\n5\n". The id only informs waiters, so a failed write does not give up the lock.
    SetFilePointer(file, static_cast<LONG>(id.size()), nullptr, FILE_BEGIN);
    SetEndOfFile(file);
  }
  std::unique_ptr<FileLock> lock(new FileLock);
  lock->handle_ = reinterpret_cast<std::intptr_t>(file);
  return lock;
}

FileLock::~FileLock() {
  // Closing the handle releases the lock. The file stays, with the old id in it, so its presence
  // does not mean that it is locked.
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// Writes the bytes to a file beside the target, flushes them to disk, then renames it over the
// target. A failure before the rename leaves the old contents untouched.
bool PrivateFolder::WriteAtomically(const std::string& name, const std::string& bytes, std::string& whyNot) const {
  const std::string path = PathOf(name);
  const std::wstring beside = ToWide(path + ".new");
  // Sharing nothing makes a second writer fail to open while this one writes; a leftover .new file
  // is emptied and reused.
  HANDLE file = OpenRegular(beside, GENERIC_WRITE, 0, CREATE_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) {
    whyNot = OpenFailure("write", path + ".new", GetLastError());
    return false;
  }
  DWORD written = 0;
  const bool wrote = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                     written == bytes.size() && FlushFileBuffers(file);
  // Saved before CloseHandle can replace it. The file must be closed before the rename, since it
  // was opened without sharing.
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

// Returns up to maxBytes + 1 bytes, so that the caller can tell a longer file: with maxBytes 100,
// a file of 100 bytes gives 100 and any larger one gives 101. A missing file gives nothing and
// leaves whyNot as it was, which sets it apart from a failed read.
std::optional<std::string> PrivateFolder::ReadStart(const std::string& name, std::size_t maxBytes,
                                                    std::string& whyNot) const {
  const std::string path = PathOf(name);
  HANDLE file =
      OpenRegular(ToWide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) whyNot = OpenFailure("read", path, error);
    return std::nullopt;
  }
  std::string bytes(maxBytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    DWORD n = 0;
    if (!ReadFile(file, bytes.data() + got, static_cast<DWORD>(bytes.size() - got), &n, nullptr)) {
      whyNot = Reason("cannot read " + path, GetLastError());
      CloseHandle(file);
      return std::nullopt;
    }
    // No bytes from a successful read means the end of the file.
    if (n == 0) break;
    got += n;
  }
  CloseHandle(file);
  bytes.resize(got);
  return bytes;
}

void SystemLog(bool, const std::string&) {}

std::string ThisExecutable() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // A length equal to the buffer means a cut-off path. The empty answer makes StartDetached refuse
  // rather than start a wrong file.
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  return ToUtf8(path);
}

}  // namespace platform
