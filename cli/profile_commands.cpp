/*
 * Saves, lists, applies and forgets named display layouts kept in one file of the settings folder.
 * RunProfileCommand parses the arguments and runs one command, which fills the Outcome. The
 * helpers record a failure there themselves and return false or null, so a command then simply
 * returns. Save and Forget hold the lock from before the read until after the write, while List
 * and Apply read without it. Commands that read the display check that its connection held before
 * they use the answer.
 */
#include "profile_commands.h"

#include <exception>
#include <memory>
#include <optional>

#include "commands.h"
#include "mode_json.h"
#include "platform/layout_policy.h"
#include "platform/process.h"
#include "profiles.h"

namespace korvane {
namespace {

constexpr const char* kProfilesFile = "profiles.toml";
constexpr const char* kProfilesLock = "profiles.lock";
// A save or a forget waits this long for another one to end.
constexpr std::int64_t kLockWaitMs = 10000;

struct ProfileOptions {
  std::string command;
  std::string name;  // save, apply, forget
  bool json = false;
  bool test = false;  // apply
};

// Needs at least the command in args, which IsProfileCommand ensures. On failure, options holds
// only what was parsed before the fault.
bool ParseProfileOptions(const std::vector<std::string>& args, ProfileOptions& options, std::string& why) {
  options.command = args[0];
  const bool named = options.command != "profiles";
  bool hasName = false;
  bool optionsEnd = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!optionsEnd && arg == "--") {
      // From here on, arguments count as names even when they start with "--"; BadProfileName
      // still judges the result.
      optionsEnd = true;
    } else if (!optionsEnd && arg == "--json") {
      options.json = true;
    } else if (!optionsEnd && arg == "--test" && options.command == "apply") {
      options.test = true;
    } else if (!optionsEnd && arg.rfind("--", 0) == 0) {
      // The value is cut off for the message: "--scale=2" is reported as '--scale'. Without an
      // '=', find gives npos and the whole argument is kept. --test lands here too for commands
      // other than apply.
      why = "'" + arg.substr(0, arg.find('=')) + "' does not apply to '" + options.command + "'";
      return false;
    } else if (named && !hasName) {
      options.name = arg;
      hasName = true;
    } else {
      why = "too many arguments for '" + options.command + "'";
      return false;
    }
  }
  if (named && !hasName) {
    why = "'" + options.command + "' needs a profile's name";
    return false;
  }
  if (named) {
    if (const std::string bad = BadProfileName(options.name); !bad.empty()) {
      why = "'" + options.name + "' cannot be a profile's name: " + bad;
      return false;
    }
  }
  return true;
}

// The settings folder, locked for a change of its profiles (null: only read), and the
// profiles it holds.
struct ProfileStore {
  // Members are destroyed in reverse order, so the lock is released before the folder it came
  // from. The lock lasts as long as the store, which must therefore live until the write is over.
  std::unique_ptr<platform::PrivateFolder> folder;
  std::unique_ptr<platform::FileLock> lock;
  std::vector<Profile> profiles;
  std::string path;
};

bool LoadStore(bool forChange, ProfileStore& store, std::string& whyNot) {
  store.folder = platform::PrivateFolder::OpenSettings(whyNot);
  if (!store.folder) {
    whyNot = "cannot open the profiles' folder: " + whyNot;
    return false;
  }
  // Set before the lock and the read, so the path is known even when either of them fails.
  store.path = store.folder->PathOf(kProfilesFile);
  if (forChange) {
    // The lock is taken before the read. Otherwise two saves could start from the same list, and
    // the later write would drop the profile the earlier one added.
    store.lock = store.folder->Lock(kProfilesLock, kLockWaitMs, whyNot);
    if (!store.lock) {
      whyNot = "cannot lock the profiles: " + whyNot;
      return false;
    }
  }
  const std::optional<std::string> text = store.folder->ReadStart(kProfilesFile, kProfilesMaxBytes, whyNot);
  if (!text) {
    // An empty whyNot is what tells a file that does not exist yet from one that could not be
    // read; the store then has no profiles.
    if (whyNot.empty()) return true;  // no profile yet
    whyNot = "cannot read " + store.path + ": " + whyNot;
    return false;
  }
  return ParseProfiles(*text, store.path, store.profiles, whyNot);
}

bool OpenStore(bool forChange, ProfileStore& store, Outcome& o) {
  std::string whyNot;
  if (LoadStore(forChange, store, whyNot)) return true;
  o.Stop(Kind::Failed, whyNot);
  return false;
}

// Replaces the whole file with the profiles in the store, so the store must have been opened for
// change.
bool WriteStore(const ProfileStore& store, Outcome& o) {
  std::string whyNot;
  if (store.folder->WriteAtomically(kProfilesFile, FormatProfiles(store.profiles), whyNot)) return true;
  o.Stop(Kind::Failed, "cannot write " + store.path + ": " + whyNot);
  return false;
}

// The pointer leads into store.profiles: it is valid only while the store lives and the vector is
// unchanged.
const Profile* Find(const ProfileStore& store, const std::string& name, Outcome& o) {
  for (const Profile& profile : store.profiles)
    if (profile.name == name) return &profile;
  o.Stop(Kind::Failed, "no profile named '" + name + "' in " + store.path);
  return nullptr;
}

// The display, or null after failing. A display whose connection broke while a command
// read it gives no answer worth keeping: Lost() is checked by the caller.
OpenedPlatform Open(const DisplayOpener& openDisplay, Outcome& o) {
  std::vector<std::string> others;
  return OpenForCommand(openDisplay, others, o);
}

bool StillThere(platform::DisplaySystem& display, Outcome& o) {
  if (!display.Lost()) return true;
  // The whole outcome is replaced, so the JSON choice is handed over to survive it.
  o = ConnectionGone(display, o.json);
  return false;
}

void Save(const ProfileOptions& options, const DisplayOpener& openDisplay, Outcome& o) {
  const OpenedPlatform opened = Open(openDisplay, o);
  if (!opened) return;
  platform::DisplaySystem& display = opened->Display();
  // The display is read before the store is opened, so the lock is not held while the display
  // answers, and a lost connection leaves the file untouched.
  const platform::Configuration configuration = display.ReadConfiguration();
  if (!StillThere(display, o)) return;
  Profile profile = ProfileOf(options.name, configuration);
  if (profile.outputs.empty()) {
    o.Stop(Kind::Failed, std::string(display.Name()) + ": no monitor is connected: nothing to save");
    return;
  }
  ProfileStore store;
  if (!OpenStore(true, store, o)) return;
  bool replaced = false;
  for (Profile& kept : store.profiles)
    if (kept.name == profile.name) {
      // A profile of the same name is replaced where it stands, keeping its place in the file; a
      // new one goes to the end.
      kept = profile;
      replaced = true;
    }
  if (!replaced) store.profiles.push_back(profile);
  if (!WriteStore(store, o)) return;
  if (o.json) {
    o.document = {{"profile", profile.name}, {"file", store.path}, {"outputs", profile.outputs.size()}};
    return;
  }
  o.out = "saved profile '" + profile.name + "' (" + std::to_string(profile.outputs.size()) +
          (profile.outputs.size() == 1 ? " output" : " outputs") + ") in " + store.path + "\n";
}

void Forget(const ProfileOptions& options, Outcome& o) {
  ProfileStore store;
  // Find serves only as a check here: an unknown name fails before anything is written.
  if (!OpenStore(true, store, o) || !Find(store, options.name, o)) return;
  std::erase_if(store.profiles, [&](const Profile& p) { return p.name == options.name; });
  if (!WriteStore(store, o)) return;
  if (o.json) o.document = {{"profile", options.name}};
  else o.out = "forgot profile '" + options.name + "'\n";
}

nlohmann::json MatchJson(const Profile& profile, const ProfileMatch& match, bool best) {
  nlohmann::json outputs = nlohmann::json::array();
  for (std::size_t i = 0; i < profile.outputs.size(); ++i) {
    const StoredOutput& stored = profile.outputs[i];
    // Each stored output starts with "matched" and "by" null. If only the second of two outputs
    // has a match, its m.stored is 1, and the first keeps its nulls.
    nlohmann::json entry = {{"connector", TextOrNull(stored.connector)}, {"make", TextOrNull(stored.make)},
                            {"model", TextOrNull(stored.model)},         {"serial", TextOrNull(stored.serial)},
                            {"matched", nullptr},                        {"by", nullptr}};
    for (const OutputMatch& m : match.outputs)
      if (m.stored == i) {
        entry["matched"] = m.connector;
        entry["by"] = MatchedByName(m.by);
      }
    outputs.push_back(entry);
  }
  return {{"name", profile.name},
          {"connected", match.complete},
          {"exact", match.exact},
          {"best", best},
          {"why_not", TextOrNull(match.whyNot)},
          {"outputs", outputs}};
}

void List(const DisplayOpener& openDisplay, Outcome& o) {
  ProfileStore store;
  if (!OpenStore(false, store, o)) return;
  const OpenedPlatform opened = Open(openDisplay, o);
  if (!opened) return;
  platform::DisplaySystem& display = opened->Display();
  const platform::Configuration now = display.ReadConfiguration();
  if (!StillThere(display, o)) return;
  std::vector<ProfileMatch> matches;
  // One match is made for each profile in the same order, so an index, best.index included, means
  // the same profile in both vectors.
  for (const Profile& profile : store.profiles) matches.push_back(MatchProfile(profile, now.outputs));
  const BestProfile best = BestMatch(store.profiles, matches);
  if (o.json) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < store.profiles.size(); ++i)
      list.push_back(MatchJson(store.profiles[i], matches[i], best.index == i));
    o.document = {{"file", store.path},
                  {"profiles", list},
                  {"best", best.index ? nlohmann::json(store.profiles[*best.index].name) : nlohmann::json()},
                  {"tie", TextOrNull(best.tie)}};
    return;
  }
  for (std::size_t i = 0; i < store.profiles.size(); ++i) {
    const ProfileMatch& match = matches[i];
    o.out += store.profiles[i].name;
    // Exact is tested first, because a match that is complete but not exact gets the note about
    // more monitors. The reason is shown only when neither holds.
    o.out += match.exact ? "\tconnected" : match.complete ? "\tconnected, more monitors too" : "\t" + match.whyNot;
    if (best.index == i) o.out += "\tbest";
    o.out += '\n';
  }
  // A tie is said on standard error, so standard output holds only the list.
  if (!best.tie.empty()) o.Say(best.tie + ": none is the best");
}

void Apply(const ProfileOptions& options, const DisplayOpener& openDisplay, Outcome& o) {
  ProfileStore store;
  if (!OpenStore(false, store, o)) return;
  // Looked up before the display is opened, so an unknown name fails without one. The pointer
  // stays good because the store is not changed below.
  const Profile* profile = Find(store, options.name, o);
  if (!profile) return;
  const OpenedPlatform opened = Open(openDisplay, o);
  if (!opened) return;
  platform::DisplaySystem& display = opened->Display();
  const platform::Configuration now = display.ReadConfiguration();
  if (!StillThere(display, o)) return;
  const ProfileMatch match = MatchProfile(*profile, now.outputs);
  // Refused before anything is applied. A complete match passes even when it is not exact, so
  // extra monitors do not stop it.
  if (!match.complete) {
    o.Stop(Kind::Failed, "profile '" + profile->name + "' does not fit the monitors connected: " + match.whyNot);
    return;
  }
  const platform::ApplyHow how = options.test ? platform::ApplyHow::Test : platform::ApplyHow::Apply;
  const platform::SwitchResult result =
      platform::ApplyKeptLayout(display, KeptConfiguration(*profile, match), how, false);
  // Checked before the result, so a connection lost during the switch is reported as that and not
  // as the switch's own failure.
  if (!StillThere(display, o)) return;
  if (!result.Done()) {
    o.Stop(KindOf(result.kind), result.reason);
    return;
  }
  if (o.json) {
    nlohmann::json outputs = nlohmann::json::array();
    for (const OutputMatch& m : match.outputs) outputs.push_back({{"connector", m.connector}, {"by", MatchedByName(m.by)}});
    o.document = {{"profile", profile->name}, {"tested", options.test}, {"outputs", outputs}};
    return;
  }
  o.out = (options.test ? "profile '" + profile->name + "' would apply\n" : "applied profile '" + profile->name + "'\n");
}

}  // namespace

// Takes no lock. The path is handed over on failure as well, but is empty when the folder itself
// could not be opened.
bool ReadProfiles(std::vector<Profile>& profiles, std::string& path, std::string& whyNot) {
  ProfileStore store;
  const bool read = LoadStore(false, store, whyNot);
  path = store.path;
  profiles = std::move(store.profiles);
  return read;
}

bool IsProfileCommand(const std::vector<std::string>& args) {
  return !args.empty() && (args[0] == "save" || args[0] == "apply" || args[0] == "profiles" || args[0] == "forget");
}

Outcome RunProfileCommand(const std::vector<std::string>& args, const DisplayOpener& openDisplay) {
  ProfileOptions options;
  Outcome o;
  std::string usage;
  if (!ParseProfileOptions(args, options, usage)) {
    // Parsing stops at the first fault, perhaps before --json: with "save --scale --json" the flag
    // is still false, so the arguments are searched to report the error in the form asked for.
    o.json = options.json || std::find(args.begin(), args.end(), "--json") != args.end();
    o.Usage(usage);
    return o;
  }
  o.json = options.json;
  try {
    if (options.command == "save") Save(options, openDisplay, o);
    else if (options.command == "forget") Forget(options, o);
    else if (options.command == "profiles") List(openDisplay, o);
    else Apply(options, openDisplay, o);
  } catch (const std::exception& e) {
    // Stop drops any half-filled document but leaves the JSON choice, so an exception is reported
    // like other failures.
    o.Stop(Kind::Failed, e.what());
  }
  return o;
}

}  // namespace korvane
