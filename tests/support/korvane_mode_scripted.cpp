// korvane-mode on a scripted display kept in a file ($KORVANE_SCRIPTED_STATE): the same
// commands, and the same program started again as a guard, on a display several
// processes share. For the tests of layouts no real bed can change yet.
#include <cstdlib>
#include <iostream>

#include "mode_tool.h"
#include "platform/console.h"
#include "scripted_state.h"

namespace {

// Writes itself back after every change, with the output it was loaded with first, so
// that the next process works on the same output by default.
class FileDisplay : public platform::ScriptedDisplay {
 public:
  FileDisplay(const platform::ScriptedDisplay& loaded, std::string path)
      : ScriptedDisplay(loaded), path_(std::move(path)), home_(loaded.name) {}

  platform::SwitchResult Switch(const platform::DisplayMode& mode) override { return Saved(ScriptedDisplay::Switch(mode)); }
  platform::SwitchResult ApplyConfiguration(const platform::Configuration& from, const platform::Configuration& wanted,
                                            platform::ApplyHow how) override {
    return Saved(ScriptedDisplay::ApplyConfiguration(from, wanted, how));
  }

 protected:
  platform::SwitchResult Change(const platform::DEVMODEA* mode, platform::DWORD flags) override {
    return Saved(ScriptedDisplay::Change(mode, flags));
  }

 private:
  platform::SwitchResult Saved(platform::SwitchResult result) {
    const std::string inUse = name;
    std::string why;
    SelectOutput(home_, why);
    if (!testsupport::SaveScriptedDisplay(*this, path_, why)) result = {platform::SwitchKind::Refused, why, std::nullopt};
    SelectOutput(inUse, why);
    return result;
  }
  std::string path_;
  std::string home_;
};

}  // namespace

int main(int argc, char** argv) {
  platform::KeepStandardStreamsOpen();
  const char* path = std::getenv(testsupport::kScriptedStateVariable);
  const korvane::DisplayOpener open = [path](std::string& why, std::vector<std::string>&) -> korvane::OpenedPlatform {
    if (!path) {
      why = std::string("scripted: ") + testsupport::kScriptedStateVariable + " is not set";
      return nullptr;
    }
    const auto loaded = testsupport::LoadScriptedDisplay(path, why);
    if (!loaded) return nullptr;
    return platform::ScriptedPlatform(std::shared_ptr<platform::ScriptedDisplay>(std::make_shared<FileDisplay>(*loaded, path)));
  };
  int status = korvane::RunModeTool(platform::Utf8Arguments(argc, argv), std::cout, std::cerr, open);
  if (!platform::FlushStandardOutput("korvane-mode")) status = 1;
  std::cerr.flush();
  return status;
}
