// The Debian packages `make package` builds (CPack), read with Debian's own tools: what
// each holds, the dependencies computed from the libraries the programs link, and
// lintian's verdict. The packages are built once per test run by the CTest fixture
// debian_packages into KORVANE_PACKAGE_DIR.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

using testsupport::ProgramRun;
using testsupport::RunProgram;

struct Package {
  std::string name;
  std::vector<std::string> files;    // paths dpkg-deb -c must list
  std::vector<std::string> foreign;  // path parts none of its files may have
};

std::string DebFile(const std::string& package) {
  // Asked once per process and kept. The output ends with a line break, which is cut off so that
  // it does not end up in the file name.
  static const std::string architecture = [] {
    std::string a = RunProgram({"dpkg", "--print-architecture"}).out;
    return a.substr(0, a.find('\n'));
  }();
  // On amd64 the korvane package gives korvane_, the version, then _amd64.deb. KORVANE_VERSION has
  // to be a string literal, since it is joined to its neighbours at compile time.
  return std::string(KORVANE_PACKAGE_DIR) + "/" + package + "_" KORVANE_VERSION "_" + architecture + ".deb";
}

// Starts with "./" as the paths in dpkg-deb's listing do. It has to stand before kPackages, which
// uses it during initialisation.
const std::string kLib = std::string("./usr/") + KORVANE_INSTALL_LIBDIR;

// korvane-mode's backend modules as built.
std::vector<std::string> ModulesBuilt() {
  std::vector<std::string> modules;
  std::istringstream paths(KORVANE_MODULE_PATHS);
  for (std::string path; std::getline(paths, path, ':');)
    if (!path.empty()) modules.push_back(path);
  return modules;
}

const Package kPackages[] = {
    {"korvane",
     {"./usr/bin/korvane", "./usr/bin/korvane-mode", "./usr/share/man/man1/korvane.1.gz",
      "./usr/share/man/man1/korvane-mode.1.gz", "./usr/share/applications/korvane.desktop",
      "./usr/share/icons/hicolor/32x32/apps/korvane.png", "./usr/share/bash-completion/completions/korvane-mode",
      "./usr/lib/systemd/user/korvane-watch.service", "./usr/share/doc/korvane/copyright", "./usr/share/doc/korvane/changelog.gz"},
     {"/include/", ".a", "/cmake/", "/pkgconfig/"}},
    {"korvane-dev",
     {"./usr/include/korvane/Resolutions.h", "./usr/include/korvane/classlib/Classes.h",
      "./usr/include/korvane/platform/windows_shape.h", kLib + "/libkorvane-resolutions.a",
      kLib + "/libkorvane-classlib.a", kLib + "/libkorvane-platform.a", kLib + "/cmake/korvane/korvaneConfig.cmake",
      kLib + "/cmake/korvane/korvaneTargets.cmake", kLib + "/pkgconfig/korvane-resolutions.pc",
      "./usr/share/doc/korvane-dev/copyright", "./usr/share/doc/korvane-dev/changelog.gz"},
     {"/bin/", "/man/", "/applications/", "/icons/"}},
};

// googletest finds this by its name and prints the package name for a parameter instead of its raw
// bytes.
void PrintTo(const Package& package, std::ostream* out) { *out << package.name; }

// The paths a package must hold: its list, and in the runtime package korvane-mode's
// backend modules in their folder.
std::vector<std::string> FilesOf(const Package& package) {
  std::vector<std::string> files = package.files;
  if (package.name == "korvane")
    for (const std::string& module : ModulesBuilt())
      files.push_back(kLib + "/korvane/" + module.substr(module.rfind('/') + 1));
  return files;
}

class DebianPackage : public ::testing::TestWithParam<Package> {};

TEST_P(DebianPackage, HoldsItsFilesAndNoOthers) {
  const Package& package = GetParam();
  const ProgramRun list = RunProgram({"dpkg-deb", "-c", DebFile(package.name)});
  ASSERT_EQ(list.status, 0) << list.err;
  std::vector<std::string> paths;
  std::istringstream in(list.out);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(" ./");
    if (at != std::string::npos && !line.ends_with("/")) paths.push_back(line.substr(at + 1));
  }
  for (const std::string& file : FilesOf(package))
    EXPECT_NE(std::find(paths.begin(), paths.end(), file), paths.end()) << file << " missing from\n" << list.out;
  for (const std::string& path : paths)
    for (const std::string& part : package.foreign) EXPECT_EQ(path.find(part), std::string::npos) << path;
}

TEST_P(DebianPackage, LintianFindsNoError) {
  // Warnings do not change the exit status here. The loop below repeats the verdict line by line,
  // so each error shows up as a failure of its own.
  const ProgramRun lintian = RunProgram({"lintian", "--fail-on", "error", DebFile(GetParam().name)});
  EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
  std::istringstream in(lintian.out);
  for (std::string line; std::getline(in, line);) EXPECT_FALSE(line.starts_with("E: ")) << line;
}

INSTANTIATE_TEST_SUITE_P(Both, DebianPackage, ::testing::ValuesIn(kPackages), [](const auto& info) {
  std::string name = info.param.name;
  // googletest accepts only letters, digits and underscores in these names, so korvane-dev becomes
  // korvane_dev.
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

std::string Field(const std::string& package, const char* field) {
  const ProgramRun run = RunProgram({"dpkg-deb", "-f", DebFile(package), field});
  // Not an assertion, because those cannot leave a function that returns a value; after a failure
  // the caller gets whatever was printed. Just the first line of the field is returned.
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out.substr(0, run.out.find('\n'));
}

// The Debian packages holding the shared libraries these programs link (their NEEDED
// entries), found in this architecture's library folders (not lib32 and the like).
std::vector<std::string> PackagesOfLinkedLibraries(const std::vector<std::string>& programs) {
  std::vector<std::string> query = {"dpkg-query", "-S"};
  for (const std::string& program : programs) {
    std::istringstream headers(RunProgram({"objdump", "-p", program}).out);
    for (std::string line; std::getline(headers, line);) {
      std::istringstream words(line);
      std::string tag, soname;
      // A line such as "NEEDED libX11.so.6" splits into two words and becomes a pattern ending in
      // "/libX11.so.6"; the leading star lets any parent folder match.
      if (words >> tag >> soname && tag == "NEEDED") query.push_back("*/" KORVANE_LIBRARY_ARCHITECTURE "/" + soname);
    }
  }
  std::vector<std::string> packages;
  std::istringstream owners(RunProgram(query).out);
  // Keeps the text before the first colon: "libc6:amd64: /usr/lib/..." gives "libc6". A library
  // both programs link may appear twice, which does no harm to the check below.
  for (std::string owner; std::getline(owners, owner);) packages.push_back(owner.substr(0, owner.find(':')));
  return packages;
}

// korvane-mode's modules count as programs: what they load is the package's to bring.
TEST(DebianPackageFields, ProgramsDependOnThePackagesOfTheLibrariesTheyLink) {
  const std::string depends = ", " + Field("korvane", "Depends") + ",";
  std::vector<std::string> programs = {KORVANE_PATH, KORVANE_MODE_PATH};
  for (const std::string& module : ModulesBuilt()) programs.push_back(module);
  const std::vector<std::string> packages = PackagesOfLinkedLibraries(programs);
  EXPECT_GE(packages.size(), 3u);  // at least libc, libstdc++ and libX11
  for (const std::string& package : packages) {
    const bool listed = depends.find(", " + package + " ") != std::string::npos ||
                        depends.find(", " + package + ",") != std::string::npos;
    EXPECT_TRUE(listed) << package << " is not in Depends: " << depends;
  }
}

}  // namespace
