/*
 * Turns display profiles into TOML text and back, and fits a stored profile to the monitors
 * connected now. Reading goes from ParseProfiles through ReadProfile to ReadOutput; each hands up
 * the first Damage it meets, and one fault leaves the caller with no profiles at all.
 * FormatProfiles writes the keys and the mode text that those readers take, so a key added on one
 * side has to be added on the other. For use, MatchProfile pairs a profile with the connected
 * outputs, BestMatch picks among such results by index, and KeptConfiguration turns a match into a
 * configuration. Nothing is remembered between calls.
 */
#include "profiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include <toml++/toml.h>

#include "arguments.h"
#include "platform/display_policy.h"

namespace korvane {
namespace {

// Limit for each text that ReadText reads; exactly 256 bytes still passes. The message there
// spells the number out, so the two change together.
constexpr std::size_t kFieldMaxBytes = 256;
// Farthest either coordinate of a position may lie from 0; 1000000 and -1000000 themselves are
// accepted.
constexpr int kPlaceLimit = 1000000;

// A fault of the file, at its line.
struct Damage {
  // ParseProfiles puts this behind the path, as in "PATH:LINE: what".
  int line = 0;
  std::string what;
};

// The line is where the node begins in the parsed text, so a fault inside a long value is told at
// its first line.
Damage At(const toml::node& node, const std::string& what) {
  return {static_cast<int>(node.source().begin.line), what};
}

// Returns what is wrong, or an empty text when nothing is. TOML escapes can put control characters
// into a value, so parsing alone does not keep them out.
std::string ControlFree(const std::string& text) {
  // The bytes are taken as unsigned so that UTF-8 text passes: as signed chars, bytes from 0x80 up
  // would be negative and count as below 0x20.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return "a control character";
  return {};
}

std::string ModeText(const platform::DisplayMode& mode) {
  std::string text = std::to_string(mode.width) + "x" + std::to_string(mode.height) + (mode.interlaced ? "i" : "");
  if (mode.refreshMilliHz == 0) return text;
  char hertz[32];
  // The remainder is padded to three digits, because 60008 must become "60.008"; without the zeros
  // it would read as "60.8".
  std::snprintf(hertz, sizeof hertz, "@%u.%03u", mode.refreshMilliHz / 1000, mode.refreshMilliHz % 1000);
  return text + hertz;
}

// "WxH@HZ" or "WxHi@HZ", the refresh to the millihertz; "WxH" at any refresh.
std::optional<platform::DisplayMode> ModeOfText(std::string text) {
  std::size_t at = text.find('@');
  const bool anyRefresh = at == std::string::npos;
  if (anyRefresh) at = text.size();
  bool interlaced = false;
  if (at > 0 && text[at - 1] == 'i') {
    interlaced = true;
    text.erase(at - 1, 1);
  }
  std::optional<CustomMode> numbers = ParseCustomMode(text);
  if (!numbers) return std::nullopt;
  // Whatever refresh ParseCustomMode fills in for a text that has none is replaced by 0, the value
  // ModeText also takes for any refresh.
  if (anyRefresh) numbers->milliHz = 0;
  platform::DisplayMode mode;
  mode.width = numbers->width;
  mode.height = numbers->height;
  mode.refreshMilliHz = numbers->milliHz;
  mode.interlaced = interlaced;
  return mode;
}

// An empty result means no fault, here and in the other readers. A missing key is no fault either:
// into keeps the value it came with, which is how the defaults of StoredOutput stay in force.
std::optional<Damage> ReadText(const toml::table& table, const char* key, std::string& into) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return std::nullopt;
  const auto* text = node->as_string();
  if (text == nullptr) return At(*node, std::string("'") + key + "' must be a text");
  into = text->get();
  if (into.size() > kFieldMaxBytes) return At(*node, std::string("'") + key + "' is longer than 256 bytes");
  if (const std::string bad = ControlFree(into); !bad.empty())
    return At(*node, std::string("'") + key + "' holds " + bad);
  return std::nullopt;
}

std::optional<Damage> ReadBool(const toml::table& table, const char* key, bool& into) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return std::nullopt;
  const auto* value = node->as_boolean();
  if (value == nullptr) return At(*node, std::string("'") + key + "' must be true or false");
  into = value->get();
  return std::nullopt;
}

// Fills output key by key over its defaults and stops at the first fault. The order matters:
// enabled and mode are settled before depth, which is stored inside the mode.
std::optional<Damage> ReadOutput(const toml::table& table, StoredOutput& output) {
  static const char* const kKeys[] = {"connector", "make",  "model",     "serial",  "enabled", "mode", "depth",
                                      "position",  "scale", "transform", "primary", "mirror"};
  // An unknown key is refused rather than passed over, so a misspelt "postion" is told with its
  // line instead of leaving the output at 0, 0. A new key needs its name in kKeys as well as its
  // own reading below.
  for (auto&& [key, node] : table) {
    bool known = false;
    for (const char* name : kKeys) known = known || key.str() == name;
    if (!known) return At(node, "unknown key '" + std::string(key.str()) + "' in an output");
  }
  for (auto [key, into] : {std::pair{"connector", &output.connector}, std::pair{"make", &output.make},
                           std::pair{"model", &output.model}, std::pair{"serial", &output.serial},
                           std::pair{"mirror", &output.mirror}})
    if (auto damage = ReadText(table, key, *into)) return damage;
  if (output.connector.empty() && output.make.empty() && output.model.empty() && output.serial.empty())
    return At(table, "an output needs a connector or a monitor (make, model, serial)");
  if (auto damage = ReadBool(table, "enabled", output.enabled)) return damage;
  if (auto damage = ReadBool(table, "primary", output.primary)) return damage;
  if (const toml::node* node = table.get("mode")) {
    const auto* text = node->as_string();
    // The condition also stores the mode. A mode is checked even for an output that is off, and
    // only then dropped below.
    if (text == nullptr || !(output.mode = ModeOfText(text->get())))
      return At(*node, "'mode' must be WxH or WxH@HZ, such as \"1920x1080@59.940\"");
  }
  // enabled defaults to true, so an output that says nothing about it needs a mode too.
  if (output.enabled && !output.mode) return At(table, "an output that is on needs its 'mode'");
  if (!output.enabled) output.mode.reset();
  if (const toml::node* node = table.get("depth")) {
    const auto* depth = node->as_integer();
    if (depth == nullptr || depth->get() < 1 || depth->get() > 64)
      return At(*node, "'depth' must be bits per pixel, 1 to 64");
    // With the output off there is no mode to hold the depth: it has been checked for its range,
    // but is not kept.
    if (output.mode) output.mode->bitsPerPixel = static_cast<int>(depth->get());
  }
  if (const toml::node* node = table.get("position")) {
    const auto* place = node->as_array();
    // Both elements must be integers, so [0.0, 0] is refused. The coordinates are read only when
    // this holds, and stand in as 0 otherwise.
    const bool two = place != nullptr && place->size() == 2 && (*place)[0].is_integer() && (*place)[1].is_integer();
    const std::int64_t x = two ? (*place)[0].as_integer()->get() : 0;
    const std::int64_t y = two ? (*place)[1].as_integer()->get() : 0;
    if (!two || std::llabs(x) > kPlaceLimit || std::llabs(y) > kPlaceLimit)
      return At(*node, "'position' must be [X, Y], whole numbers up to a million either way");
    output.x = static_cast<int>(x);
    output.y = static_cast<int>(y);
  }
  if (const toml::node* node = table.get("scale")) {
    const std::optional<double> scale = node->is_integer() ? std::optional<double>(node->as_integer()->get())
                                                           : node->value<double>();
    // Written as !(scale > 0) so that TOML's nan is refused too: every comparison with it is
    // false, and scale <= 0 would let it through. inf fails the upper limit.
    if (!scale || !(*scale > 0) || *scale > 16) return At(*node, "'scale' must be a number above 0 and up to 16");
    output.scale = *scale;
  }
  if (const toml::node* node = table.get("transform")) {
    const auto* text = node->as_string();
    const std::optional<platform::Transform> transform =
        text != nullptr ? platform::TransformNamed(text->get()) : std::nullopt;
    if (!transform)
      return At(*node,
                "'transform' must be normal, 90, 180, 270, flipped, flipped-90, flipped-180 or flipped-270");
    output.transform = *transform;
  }
  return std::nullopt;
}

// Fills profile as it goes, so after a fault it may hold some of the outputs; ParseProfiles then
// drops it whole.
std::optional<Damage> ReadProfile(const std::string& name, const toml::node& node, Profile& profile) {
  profile.name = name;
  if (const std::string bad = BadProfileName(name); !bad.empty()) return At(node, "a profile's name: " + bad);
  const auto* table = node.as_table();
  if (table == nullptr) return At(node, "profile '" + name + "' must be a table");
  for (auto&& [key, value] : *table)
    if (key.str() != "output") return At(value, "unknown key '" + std::string(key.str()) + "' in a profile");
  const toml::node* outputs = table->get("output");
  const auto* list = outputs != nullptr ? outputs->as_array() : nullptr;
  // Missing, not an array, empty and holding anything but tables all get the same answer. The last
  // check is also what lets the loops below use as_table() without testing for null.
  if (list == nullptr || list->empty() || !list->is_array_of_tables())
    return At(outputs != nullptr ? *outputs : node, "profile '" + name + "' needs its outputs ([[profiles." + name +
                                                        ".output]])");
  for (const toml::node& entry : *list) {
    StoredOutput output;
    if (auto damage = ReadOutput(*entry.as_table(), output)) return damage;
    profile.outputs.push_back(std::move(output));
  }
  // Mirrors are checked once all outputs are read, since one may name an output further down. The
  // name is compared as written with the connectors of the others, and an output cannot mirror
  // itself.
  for (std::size_t i = 0; i < profile.outputs.size(); ++i) {
    const std::string& mirror = profile.outputs[i].mirror;
    if (mirror.empty()) continue;
    bool found = false;
    for (std::size_t j = 0; j < profile.outputs.size(); ++j)
      found = found || (j != i && profile.outputs[j].connector == mirror);
    if (!found) return At(*(*list)[i].as_table()->get("mirror"), "'mirror' names no other output of this profile");
  }
  return std::nullopt;
}

// Matches the whole text, each '*' standing for any run of characters, an empty one too. The part
// before the first star must agree exactly, then the rest is tried at each later place.
bool Glob(const std::string& pattern, const std::string& text) {
  const std::size_t star = pattern.find('*');
  if (star == std::string::npos) return pattern == text;
  if (text.compare(0, star, pattern, 0, star) != 0) return false;
  const std::string rest = pattern.substr(star + 1);
  // The end of the text is tried as well, so that a closing star can match: for "DP-*" and "DP-12"
  // the rest is empty, and only the empty remainder at 5 equals it.
  for (std::size_t from = star; from <= text.size(); ++from)
    if (Glob(rest, text.substr(from))) return true;
  return false;
}

bool HasMonitor(const StoredOutput& output) {
  return !output.make.empty() || !output.model.empty() || !output.serial.empty();
}

bool HasWildcard(const StoredOutput& output) {
  for (const std::string* field : {&output.connector, &output.make, &output.model, &output.serial})
    if (field->find('*') != std::string::npos) return true;
  return false;
}

// Gives the strongest way alone in which stored fits now, or none. MatchProfile compares the
// answer with the level it is at, so the order of the tests here must stay that of MatchedBy.
std::optional<MatchedBy> HowItMatches(const StoredOutput& stored, const platform::OutputInfo& now,
                                      bool identityAlone) {
  // One star in any field makes the whole output a wildcard match, even where its other fields fit
  // exactly. Empty fields are skipped.
  if (HasWildcard(stored)) {
    for (auto [pattern, text] : {std::pair{&stored.connector, &now.name}, std::pair{&stored.make, &now.make},
                                 std::pair{&stored.model, &now.model}, std::pair{&stored.serial, &now.serial}})
      if (!pattern->empty() && !Glob(*pattern, *text)) return std::nullopt;
    return MatchedBy::Wildcard;
  }
  const bool sameMonitor = stored.make == now.make && stored.model == now.model;
  if (sameMonitor && !stored.serial.empty() && stored.serial == now.serial && identityAlone) return MatchedBy::Identity;
  // Takes over where the serial is missing or shared. With two connected monitors of equal make,
  // model and serial on DP-1 and DP-2, an output stored for DP-2 is found on DP-2 only. A stored
  // serial that differs still rules the monitor out.
  if (HasMonitor(stored) && sameMonitor && (stored.serial.empty() || stored.serial == now.serial) &&
      stored.connector == now.name)
    return MatchedBy::MakeModelConnector;
  // An output stored with a monitor is not found by connector alone, so a different monitor on the
  // same connector does not get its settings.
  if (!HasMonitor(stored) && stored.connector == now.name) return MatchedBy::Connector;
  return std::nullopt;
}

// Added up over the outputs of a profile: one found by identity and one by connector make 10, two
// by make, model and connector make 8.
int Weight(MatchedBy by) {
  switch (by) {
    case MatchedBy::Identity: return 8;
    case MatchedBy::MakeModelConnector: return 4;
    case MatchedBy::Connector: return 2;
    case MatchedBy::Wildcard: return 1;
  }
  return 0;
}

// Names a stored output in whyNot: the monitor and its connector where both are known, else the
// one there is.
std::string Described(const StoredOutput& output) {
  platform::OutputInfo monitor;
  monitor.make = output.make;
  monitor.model = output.model;
  monitor.serial = output.serial;
  const std::string text = platform::MonitorIdentity(monitor);
  if (text.empty()) return output.connector;
  return output.connector.empty() ? text : text + " on " + output.connector;
}

}  // namespace

std::string BadProfileName(const std::string& name) {
  if (name.empty()) return "it is empty";
  if (name.size() > kProfileNameMaxBytes) return "it is longer than 256 bytes";
  if (const std::string bad = ControlFree(name); !bad.empty()) return "it holds " + bad;
  return {};
}

bool ParseProfiles(const std::string& text, const std::string& path, std::vector<Profile>& profiles,
                   std::string& whyNot) {
  profiles.clear();
  // Empties profiles on the way out, so a caller that overlooks the false still has nothing to
  // apply.
  const auto fail = [&](int line, const std::string& what) {
    whyNot = path + ":" + std::to_string(line) + ": " + what;
    profiles.clear();
    return false;
  };
  if (text.size() > kProfilesMaxBytes) return fail(1, "the file is longer than a megabyte");
  toml::table document;
  try {
    document = toml::parse(std::string_view(text), std::string_view(path));
  } catch (const toml::parse_error& error) {
    return fail(static_cast<int>(error.source().begin.line), std::string(error.description()));
  }
  for (auto&& [key, node] : document)
    if (key.str() != "profiles") return fail(At(node, "").line, "unknown key '" + std::string(key.str()) + "'");
  const toml::node* all = document.get("profiles");
  // An empty file, or one of comments alone, is a good file with no profiles.
  if (all == nullptr) return true;
  const auto* table = all->as_table();
  if (table == nullptr) return fail(At(*all, "").line, "'profiles' must be a table");
  // A table keeps its keys sorted; the file's order is the order of their lines.
  std::vector<std::pair<int, Profile>> read;
  for (auto&& [name, node] : *table) {
    Profile profile;
    if (auto damage = ReadProfile(std::string(name.str()), node, profile)) return fail(damage->line, damage->what);
    read.emplace_back(static_cast<int>(node.source().begin.line), std::move(profile));
  }
  // Stable, so profiles that begin on the same line, as in an inline table, stay in the order of
  // their keys.
  std::stable_sort(read.begin(), read.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [line, profile] : read) profiles.push_back(std::move(profile));
  return true;
}

std::string FormatProfiles(const std::vector<Profile>& profiles) {
  std::ostringstream text;
  text << "# korvane-mode's display profiles: `korvane-mode save NAME` writes one, `apply NAME`\n"
          "# applies it, `watch` applies the one for the monitors connected. See korvane-mode(1).\n";
  for (const Profile& profile : profiles) {
    for (const StoredOutput& output : profile.outputs) {
      toml::table entry;
      if (!output.connector.empty()) entry.insert("connector", output.connector);
      if (!output.make.empty()) entry.insert("make", output.make);
      if (!output.model.empty()) entry.insert("model", output.model);
      if (!output.serial.empty()) entry.insert("serial", output.serial);
      entry.insert("enabled", output.enabled);
      // Depth goes out only with a mode, as ReadOutput keeps it only with one.
      if (output.enabled && output.mode) {
        entry.insert("mode", ModeText(*output.mode));
        if (output.mode->bitsPerPixel) entry.insert("depth", *output.mode->bitsPerPixel);
      }
      entry.insert("position", toml::array{output.x, output.y});
      entry.insert("scale", output.scale);
      entry.insert("transform", platform::TransformName(output.transform));
      entry.insert("primary", output.primary);
      if (!output.mirror.empty()) entry.insert("mirror", output.mirror);
      // One profile's output at a time, under its own header, so that the file reads in
      // the order the profiles were made.
      toml::table wrapper{{"profiles", toml::table{{profile.name, toml::table{{"output", toml::array{entry}}}}}}};
      text << "\n" << wrapper << "\n";
    }
  }
  return text.str();
}

Profile ProfileOf(const std::string& name, const platform::Configuration& configuration) {
  Profile profile;
  profile.name = name;
  for (const platform::OutputInfo& now : configuration.outputs) {
    if (!now.connected) continue;
    StoredOutput output;
    output.connector = now.name;
    output.make = now.make;
    output.model = now.model;
    output.serial = now.serial;
    // Counts as on only when it has a mode, because ReadOutput refuses an output that is on
    // without one. Connected outputs that are off are saved as well, and so count towards an exact
    // match later.
    output.enabled = now.enabled && now.mode.has_value();
    if (output.enabled) {
      // Copied number by number, so that nothing else the live mode carries, such as its native
      // part, gets into the profile.
      platform::DisplayMode mode;
      mode.width = now.mode->width;
      mode.height = now.mode->height;
      mode.bitsPerPixel = now.mode->bitsPerPixel;
      mode.refreshMilliHz = now.mode->refreshMilliHz;
      mode.interlaced = now.mode->interlaced;
      output.mode = mode;
    }
    output.x = now.x;
    output.y = now.y;
    output.scale = now.scale;
    output.transform = now.transform;
    output.primary = now.primary;
    output.mirror = now.mirrorOf;
    profile.outputs.push_back(std::move(output));
  }
  return profile;
}

const char* MatchedByName(MatchedBy by) {
  switch (by) {
    case MatchedBy::Identity: return "identity";
    case MatchedBy::MakeModelConnector: return "make_model_connector";
    case MatchedBy::Connector: return "connector";
    case MatchedBy::Wildcard: return "wildcard";
  }
  return "";
}

// Goes through the levels from strongest to weakest and gives each connected output away at most
// once. What a stronger level has taken is no candidate for a weaker one, so a wildcard gets only
// what the precise outputs leave.
ProfileMatch MatchProfile(const Profile& profile, const std::vector<platform::OutputInfo>& outputs) {
  std::vector<const platform::OutputInfo*> connected;
  for (const platform::OutputInfo& output : outputs)
    if (output.connected) connected.push_back(&output);
  // An identity names one monitor only when no other connected monitor has it too.
  std::vector<bool> alone(connected.size(), true);
  for (std::size_t i = 0; i < connected.size(); ++i)
    for (std::size_t j = 0; j < connected.size(); ++j)
      if (i != j && connected[i]->make == connected[j]->make && connected[i]->model == connected[j]->model &&
          connected[i]->serial == connected[j]->serial)
        alone[i] = false;

  ProfileMatch match;
  std::vector<std::optional<std::size_t>> found(profile.outputs.size());
  std::vector<bool> taken(connected.size(), false);
  for (MatchedBy level : {MatchedBy::Identity, MatchedBy::MakeModelConnector, MatchedBy::Connector, MatchedBy::Wildcard}) {
    // Claims are gathered for the whole level before any is granted. Otherwise, of two stored
    // outputs that fit the same monitor, the first in the profile would win unnoticed.
    std::vector<std::pair<std::size_t, std::size_t>> claims;  // stored, connected
    for (std::size_t s = 0; s < profile.outputs.size(); ++s) {
      if (found[s]) continue;
      std::vector<std::size_t> candidates;
      for (std::size_t c = 0; c < connected.size(); ++c)
        if (!taken[c] && HowItMatches(profile.outputs[s], *connected[c], alone[c]) == level) candidates.push_back(c);
      if (candidates.size() > 1) {
        match.whyNot = Described(profile.outputs[s]) + " could be " + connected[candidates[0]]->name + " or " +
                       connected[candidates[1]]->name;
        return match;
      }
      if (candidates.size() == 1) claims.emplace_back(s, candidates[0]);
    }
    for (std::size_t a = 0; a < claims.size(); ++a)
      for (std::size_t b = a + 1; b < claims.size(); ++b)
        if (claims[a].second == claims[b].second) {
          match.whyNot = Described(profile.outputs[claims[a].first]) + " and " +
                         Described(profile.outputs[claims[b].first]) + " could both be " +
                         connected[claims[a].second]->name;
          return match;
        }
    for (auto [s, c] : claims) {
      found[s] = c;
      taken[c] = true;
      match.outputs.push_back({s, connected[c]->name, level});
      match.score += Weight(level);
    }
  }
  for (std::size_t s = 0; s < profile.outputs.size(); ++s) {
    if (found[s]) continue;
    match.whyNot = Described(profile.outputs[s]) + " is not connected";
    match.outputs.clear();
    match.score = 0;
    return match;
  }
  // Matches were added level by level; this puts them back in the profile's order.
  std::sort(match.outputs.begin(), match.outputs.end(),
            [](const OutputMatch& a, const OutputMatch& b) { return a.stored < b.stored; });
  match.complete = true;
  // Each match has a connected output of its own, so equal counts mean that none is left over.
  match.exact = match.outputs.size() == connected.size();
  return match;
}

// matches[i] must be the result for profiles[i]. Only exact matches compete.
BestProfile BestMatch(const std::vector<Profile>& profiles, const std::vector<ProfileMatch>& matches) {
  BestProfile best;
  int score = -1;
  for (std::size_t i = 0; i < matches.size() && i < profiles.size(); ++i) {
    if (!matches[i].exact) continue;
    if (matches[i].score > score) {
      score = matches[i].score;
      best.index = i;
      // A better score ends an earlier tie: with 8, 8 and 12 the third wins, while 12, 8 and 8
      // never ties.
      best.tie.clear();
    } else if (matches[i].score == score) {
      best.tie = "profiles '" + profiles[*best.index].name + "' and '" + profiles[i].name + "' match equally well";
    }
  }
  // The index is kept until here because the tie's text needs the name of the first of the equals.
  if (!best.tie.empty()) best.index.reset();
  return best;
}

platform::Configuration KeptConfiguration(const Profile& profile, const ProfileMatch& match) {
  platform::Configuration kept;
  // A mirror is stored by the connector of its time, and monitors may have moved since. If the
  // output stored on DP-2 is now on HDMI-1, a mirror of "DP-2" becomes "HDMI-1".
  const auto connectorNow = [&](const std::string& stored) {
    for (const OutputMatch& m : match.outputs)
      if (profile.outputs[m.stored].connector == stored) return m.connector;
    return std::string();
  };
  for (const OutputMatch& m : match.outputs) {
    const StoredOutput& stored = profile.outputs[m.stored];
    platform::OutputInfo output;
    output.name = m.connector;
    output.enabled = stored.enabled;
    output.mode = stored.mode;
    // The stored mode does not say which output it is for; it is tied here to the connector found
    // now.
    if (output.mode) output.mode->output = m.connector;
    output.x = stored.x;
    output.y = stored.y;
    output.scale = stored.scale;
    output.transform = stored.transform;
    output.primary = stored.primary;
    output.mirrorOf = stored.mirror.empty() ? std::string() : connectorNow(stored.mirror);
    kept.outputs.push_back(std::move(output));
  }
  return kept;
}

}  // namespace korvane
