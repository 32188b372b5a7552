// The win32 platform: the system's display services and its window services.
#include "win32_platform.h"
#include "win32_window.h"

#include "platform/platform.h"
#include "platform_internal.h"

#include "windows_header.h"

namespace platform {
namespace {

class Win32Platform final : public Platform {
 public:
  const char* Name() const override { return "win32"; }
  DisplaySystem& Display() override { return *display_; }
  std::unique_ptr<WindowSystem> OpenWindows(std::string* error) override { return OpenWin32WindowSystem(error); }

 private:
  // Opened while the platform is constructed. Display() hands out a reference to it, so the
  // platform must outlive that reference's users.
  std::shared_ptr<DisplaySystem> display_ = OpenWin32Display();
};

}  // namespace

// Windows always has its desktop.
std::shared_ptr<Platform> OpenWin32Platform(std::string& whyNot, std::string& windowsWhyNot, SwitchKind&) {
  whyNot.clear();
  windowsWhyNot.clear();
  return std::make_shared<Win32Platform>();
}

std::string ProgramName() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A length of MAX_PATH means the path was cut off, so its last part cannot be relied on and the
  // fixed name is used.
  if (length == 0 || length >= MAX_PATH) return "korvane.exe";
  const wchar_t* name = path;
  for (const wchar_t* c = path; *c; ++c)
    if (*c == L'\\' || *c == L'/') name = c + 1;
  // The length -1 makes the size include the terminator: "a.exe" gives 6, and 1 means an empty
  // name. The terminator is written into utf8 and then popped.
  const int size = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return "korvane.exe";
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8.data(), size, nullptr, nullptr);
  utf8.pop_back();
  return utf8;
}

// The span points into the program's own loaded image: it stays valid while the program runs, and
// the caller frees nothing.
std::optional<std::span<const std::uint8_t>> FindProgramResource(std::string_view name) {
  // A string_view need not end in a zero, which FindResourceA requires.
  const std::string terminated(name);
  HRSRC found = FindResourceA(nullptr, terminated.c_str(), MAKEINTRESOURCEA(10));  // RT_RCDATA
  if (!found) return std::nullopt;
  HGLOBAL loaded = LoadResource(nullptr, found);
  const DWORD size = SizeofResource(nullptr, found);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) return std::nullopt;
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), size);
}

}  // namespace platform
