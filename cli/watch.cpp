#include "watch.h"

#include <cstdint>
#include <optional>

#include "arguments.h"
#include "commands.h"
#include "platform/layout_policy.h"
#include "platform/process.h"
#include "profile_commands.h"
#include "profiles.h"

namespace korvane {
namespace {

using Change = platform::DisplaySystem::Change;

// Docks bring their monitors one by one, a few hundred milliseconds apart.
constexpr std::int64_t kDefaultSettleMs = 2000;
// An apply the monitors moved under is tried again after they settle, this many times.
constexpr int kRetries = 3;

// The monitors connected, as a profile finds them: connector and identity of each.
std::vector<std::string> ConnectedSet(const platform::Configuration& configuration) {
  std::vector<std::string> set;
  for (const platform::OutputInfo& output : configuration.outputs)
    if (output.connected)
      set.push_back(output.name + "\n" + output.make + "\n" + output.model + "\n" + output.serial);
  return set;
}

bool AlreadyShown(const platform::Configuration& now, const platform::Configuration& kept,
                  const platform::LayoutCapabilities& can) {
  for (const platform::OutputInfo& asked : kept.outputs) {
    const platform::OutputInfo* shown = platform::OutputNamed(now, asked.name);
    if (!shown || !platform::SameLayout(*shown, asked, &can)) return false;
  }
  return true;
}

class Watcher {
 public:
  Watcher(platform::DisplaySystem& display, const std::function<void(const std::string&)>& say, Outcome& o)
      : display_(display), say_(say), o_(o) {}

  // Until stopped, lost, or told the display cannot tell of changes.
  void Run(std::int64_t settleMs) {
    // The monitors at start get their profile too.
    bool changed = true;
    for (;;) {
      if (changed && !SettleAndApply(settleMs)) return;
      const Change change = display_.WaitForChange(-1);
      if (!Continues(change)) return;
      changed = change == Change::Changed;
    }
  }

 private:
  void Say(const std::string& line, bool failure = false) {
    say_(line);
    platform::SystemLog(failure, line);
  }

  // False when the watch ends: the outcome then says why.
  bool Continues(Change change) {
    switch (change) {
      case Change::Changed:
      case Change::Quiet: return true;
      case Change::Stopped: Say("stopped"); return false;
      case Change::Lost:
        o_ = ConnectionGone(display_, o_.json);
        return false;
      case Change::NotSupported:
        o_.Stop(Kind::NotSupported, std::string(display_.Name()) + ": this display cannot tell when monitors change");
        return false;
    }
    return false;
  }

  // Waits until nothing has changed for settleMs; false when the watch ends meanwhile.
  bool Settle(std::int64_t settleMs) {
    for (;;) {
      const Change change = display_.WaitForChange(settleMs);
      if (!Continues(change)) return false;
      if (change == Change::Quiet) return true;
    }
  }

  bool SettleAndApply(std::int64_t settleMs) {
    for (int attempt = 0; attempt <= kRetries; ++attempt) {
      if (!Settle(settleMs)) return false;
      if (platform::StopRequested()) return Continues(Change::Stopped);
      if (ApplyBest()) return true;
      // The monitors moved while it applied: once they are still again, again.
      const Change change = display_.WaitForChange(0);
      if (!Continues(change)) return false;
      if (change != Change::Changed) return true;
      Say("the monitors changed during the apply: trying again");
    }
    Say("the monitors kept changing: gave up until the next change", true);
    return true;
  }

  // False only when an apply failed and may be worth trying again.
  bool ApplyBest() {
    const platform::Configuration now = display_.ReadConfiguration();
    if (display_.Lost()) return true;  // the next wait says so
    const std::vector<std::string> connected = ConnectedSet(now);
    if (lastSet_ && *lastSet_ == connected) return true;  // only a layout changed: the user's own
    lastSet_ = connected;
    std::vector<Profile> profiles;
    std::string path;
    std::string whyNot;
    if (!ReadProfiles(profiles, path, whyNot)) {
      Say(whyNot + ": nothing applied", true);
      return true;
    }
    std::vector<ProfileMatch> matches;
    for (const Profile& profile : profiles) matches.push_back(MatchProfile(profile, now.outputs));
    const BestProfile best = BestMatch(profiles, matches);
    if (!best.index) {
      Say(best.tie.empty() ? "no profile for the monitors connected" : best.tie + ": nothing applied");
      return true;
    }
    const Profile& profile = profiles[*best.index];
    const platform::Configuration kept = KeptConfiguration(profile, matches[*best.index]);
    if (AlreadyShown(now, kept, display_.Layout())) {
      Say("profile '" + profile.name + "' is shown already");
      return true;
    }
    const platform::SwitchResult result = platform::ApplyKeptLayout(display_, kept, platform::ApplyHow::Apply, false);
    if (result.Done()) {
      Say("applied profile '" + profile.name + "'");
      return true;
    }
    Say("could not apply profile '" + profile.name + "': " + result.reason, true);
    lastSet_.reset();  // tried again on the next change
    return false;
  }

  platform::DisplaySystem& display_;
  const std::function<void(const std::string&)>& say_;
  Outcome& o_;
  std::optional<std::vector<std::string>> lastSet_;
};

}  // namespace

bool IsWatchCommand(const std::vector<std::string>& args) { return !args.empty() && args[0] == "watch"; }

Outcome RunWatch(const std::vector<std::string>& args, const DisplayOpener& openDisplay,
                 const std::function<void(const std::string&)>& say) {
  Outcome o;
  std::int64_t settleMs = kDefaultSettleMs;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string value;
    if (args[i] == "--settle" && i + 1 < args.size()) {
      value = args[++i];
    } else if (args[i].rfind("--settle=", 0) == 0) {
      value = args[i].substr(9);
    } else {
      o.Usage(args[i] == "--settle"           ? "'--settle' needs a value"
              : args[i].rfind("--", 0) == 0 ? "'" + args[i] + "' does not apply to 'watch'"
                                              : "too many arguments for 'watch'");
      return o;
    }
    // Seconds as a refresh is written: up to three decimals; 0 settles at once.
    const std::optional<std::uint32_t> thousandths = value == "0" ? std::optional<std::uint32_t>(0) : ParseHertz(value);
    if (!thousandths || *thousandths > 60000) {
      o.Usage("'--settle' takes seconds from 0 to 60, not '" + value + "'");
      return o;
    }
    settleMs = *thousandths;
  }
  platform::HoldSignalsForWatching();
  std::vector<std::string> others;
  const OpenedPlatform opened = OpenForCommand(openDisplay, others, o);
  if (!opened) return o;
  Watcher(opened->Display(), say, o).Run(settleMs);
  return o;
}

}  // namespace korvane
