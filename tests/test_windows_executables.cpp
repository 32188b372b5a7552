// The Windows builds' executables as Windows will load them: korvane.exe a window
// program and korvane-mode.exe a console program, for x86 and x86-64, importing system
// DLLs only, so they run on a bare Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

struct Target {
  const char* name;
  const char* consoleSays;  // the start of `file -b` for a console program
  const char* windowSays;   // ... for a window program
  const char* objdump;
};

const Target kTargets[] = {
    {"i686", "PE32 executable (console) Intel 80386", "PE32 executable (GUI) Intel 80386", "i686-w64-mingw32-objdump"},
    {"x86_64", "PE32+ executable (console) x86-64", "PE32+ executable (GUI) x86-64", "x86_64-w64-mingw32-objdump"},
};

// DLLs every Windows has in its system folder.
const std::set<std::string> kSystemDlls = {"kernel32.dll", "user32.dll", "gdi32.dll",
                                           "msvcrt.dll",   "shell32.dll", "advapi32.dll"};

std::string Path(const Target& target, const std::string& file) {
  return std::string(KORVANE_WINDOWS_DIR) + "/" + target.name + "/" + file;
}

// The DLLs an executable imports, in lower case, as objdump -p lists them.
std::vector<std::string> ImportedDlls(const Target& target, const std::string& path) {
  const auto run = testsupport::RunProgram({target.objdump, "-p", path});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> dlls;
  std::istringstream lines(run.out);
  const std::string marker = "DLL Name: ";
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(marker);
    if (at == std::string::npos) continue;
    std::string name = line.substr(at + marker.size());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    dlls.push_back(name);
  }
  return dlls;
}

TEST(WindowsExecutables, KorvaneIsAWindowProgramAndKorvaneModeAConsoleProgramForEachTarget) {
  for (const Target& target : kTargets) {
    for (const auto& [file, says] : {std::pair{"korvane-mode.exe", target.consoleSays},
                                     std::pair{"korvane.exe", target.windowSays}}) {
      SCOPED_TRACE(std::string(target.name) + "/" + file);
      const auto run = testsupport::RunProgram({"file", "-b", Path(target, file)});
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(run.out.starts_with(says)) << run.out;
    }
  }
}

TEST(WindowsExecutables, ImportOnlySystemDlls) {
  std::vector<std::pair<const Target*, std::string>> programs;
  for (const Target& target : kTargets) {
    programs.emplace_back(&target, "korvane-mode.exe");
    programs.emplace_back(&target, "korvane.exe");
  }
  // The test programs run under Wine here; they must not need the compiler's DLLs either.
  for (const char* test : {"tests/test_mode_text.exe", "tests/test_resolution_component.exe",
                           "tests/test_win32_display.exe", "tests/korvane_window_probe.exe"})
    programs.emplace_back(&kTargets[1], test);
  for (const auto& [target, file] : programs) {
    SCOPED_TRACE(std::string(target->name) + "/" + file);
    const std::vector<std::string> dlls = ImportedDlls(*target, Path(*target, file));
    EXPECT_FALSE(dlls.empty());
    for (const std::string& dll : dlls) EXPECT_TRUE(kSystemDlls.contains(dll)) << dll << " is not a system DLL";
  }
}

TEST(WindowsExecutables, KorvaneModeTakesTheDisplayServicesFromUser32AndGdi32) {
  for (const Target& target : kTargets) {
    SCOPED_TRACE(target.name);
    const auto run = testsupport::RunProgram({target.objdump, "-p", Path(target, "korvane-mode.exe")});
    for (const char* call : {"GetDesktopWindow", "GetDC", "ReleaseDC", "GetDeviceCaps", "EnumDisplaySettingsA",
                             "ChangeDisplaySettingsA"})
      EXPECT_NE(run.out.find(std::string(" ") + call + "\n"), std::string::npos) << call << " is not imported";
  }
}

// The window services and the resources come from the system, as the program needs them.
TEST(WindowsExecutables, KorvaneTakesItsWindowsAndResourcesFromTheSystem) {
  for (const Target& target : kTargets) {
    SCOPED_TRACE(target.name);
    const auto run = testsupport::RunProgram({target.objdump, "-p", Path(target, "korvane.exe")});
    for (const char* call : {"CreateWindowExW", "GetMessageW", "DispatchMessageW", "PostQuitMessage", "BeginPaint",
                             "SetDIBitsToDevice", "CreatePalette", "RealizePalette", "FindResourceA",
                             "LoadResource", "LockResource", "ChangeDisplaySettingsA"})
      EXPECT_NE(run.out.find(std::string(" ") + call + "\n"), std::string::npos) << call << " is not imported";
  }
}

}  // namespace
