// Display profiles: a whole configuration stored under a name, by the monitors it was made
// for, and found again among the monitors connected now.
//
// The file is TOML, one table per profile and one [[profiles.NAME.output]] per output:
//   [[profiles.desk.output]]
//   connector = "DP-1"        # the connector it was on
//   make = "Dell"             # the monitor; any of make, model, serial may be missing
//   model = "U2720Q"
//   serial = "7XY12"
//   enabled = true
//   mode = "3840x2160@59.997" # WxH@HZ, the refresh to the millihertz ("WxHi@HZ": interlaced;
//                             # "WxH": at any refresh)
//   depth = 32                # bits per pixel, where the system has a depth
//   position = [0, 0]
//   scale = 1.5
//   transform = "normal"      # 90, 180, 270, flipped, flipped-90, flipped-180, flipped-270
//   primary = true
//   mirror = "DP-2"           # the connector of the output it shows the picture of
// TOML was chosen over JSON for the file people edit by hand: it has comments, and the
// parser gives the line of every value, so a damaged file is answered with the line at
// fault, not only where the syntax broke.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/configuration.h"

namespace korvane {

struct StoredOutput {
  // How the monitor is found again; "*" in any of them stands for any text, a field left
  // empty is not asked for. A stored output with no monitor is found by its connector.
  std::string connector;
  std::string make;
  std::string model;
  std::string serial;
  bool enabled = true;
  // The mode by its numbers (no native); none when off.
  std::optional<platform::DisplayMode> mode;
  int x = 0;
  int y = 0;
  double scale = 1.0;
  platform::Transform transform = platform::Transform::Normal;
  bool primary = false;
  std::string mirror;  // a connector of this profile
};

struct Profile {
  std::string name;
  std::vector<StoredOutput> outputs;
};

// The longest file read, and the longest name kept: far above any real one.
inline constexpr std::size_t kProfilesMaxBytes = 1 << 20;
inline constexpr std::size_t kProfileNameMaxBytes = 256;

// The profiles a file holds, in its order; false and "PATH:LINE: what is wrong" when it
// is no good profile file (then nothing of it may be applied).
bool ParseProfiles(const std::string& text, const std::string& path, std::vector<Profile>& profiles,
                   std::string& whyNot);
// The file's text for these profiles, with a comment that says what it is.
std::string FormatProfiles(const std::vector<Profile>& profiles);
// A profile of every connected output of a configuration.
Profile ProfileOf(const std::string& name, const platform::Configuration& configuration);
// Why a name cannot be a profile's ("it is empty"); empty when it can.
std::string BadProfileName(const std::string& name);

// How a stored output was found among the connected ones, best first.
enum class MatchedBy { Identity, MakeModelConnector, Connector, Wildcard };
// "identity", "make_model_connector", "connector", "wildcard"
const char* MatchedByName(MatchedBy by);

struct OutputMatch {
  std::size_t stored = 0;  // its place in the profile
  std::string connector;   // the connected output it is now
  MatchedBy by = MatchedBy::Identity;
};

struct ProfileMatch {
  // Every stored output found, each on an output of its own.
  bool complete = false;
  // And every connected output is one of them: the profile is for exactly these monitors.
  bool exact = false;
  std::vector<OutputMatch> outputs;
  // When not complete: why (the first output found nowhere, or found twice over).
  std::string whyNot;
  // Better matches score higher: each output counts by how it was found.
  int score = 0;
};

// Finds a profile's outputs among the connected ones: first by make, model and serial
// where that names one monitor alone, then by make and model on the same connector
// (identical monitors, missing serials), then by connector alone (a stored output with no
// monitor), then by wildcards. Where one output could be two, nothing is guessed.
ProfileMatch MatchProfile(const Profile& profile, const std::vector<platform::OutputInfo>& outputs);

// Of the profiles made for exactly the monitors connected now, the one that matches best;
// none when none does, or when two match equally well (tie then names them).
struct BestProfile {
  std::optional<std::size_t> index;
  std::string tie;
};
BestProfile BestMatch(const std::vector<Profile>& profiles, const std::vector<ProfileMatch>& matches);

// The configuration a complete match asks for, by numbers, on the connectors of now.
platform::Configuration KeptConfiguration(const Profile& profile, const ProfileMatch& match);

}  // namespace korvane
