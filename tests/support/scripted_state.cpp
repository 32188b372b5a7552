/*
 * Keeps a scripted display as text, one output line per output with its mode lines below it.
 * Loading first gathers the whole file into Line records, then makes the first record the
 * display's own fields and the rest its others. Saving writes the same words in the same order, so
 * a field added to one function has to be added to the other at the same place. Both report a
 * failure through why, and loading builds no display until every output line has been read well.
 */
#include "scripted_state.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace testsupport {
namespace {

using platform::ScriptedDisplay;

// "output NAME WIDTH HEIGHT BPP HZ X Y primary|- SCALE TRANSFORM MIRROR|-", then one
// "mode WIDTH HEIGHT BPP HZ" line per mode it lists; WIDTH 0: off. The first output is the
// one the display works on by default.
struct Line {
  std::string name;
  platform::LONG width = 0, height = 0, bits = 0;
  platform::DWORD hz = 0;
  int x = 0, y = 0;
  bool primary = false;
  ScriptedDisplay::Extra extra;
  std::vector<platform::DEVMODEA> modes;
};

}  // namespace

std::shared_ptr<ScriptedDisplay> LoadScriptedDisplay(const std::string& path, std::string& why) {
  std::ifstream file(path);
  if (!file) {
    why = "scripted: cannot read " + path;
    return nullptr;
  }
  std::vector<Line> outputs;
  for (std::string text; std::getline(file, text);) {
    std::istringstream words(text);
    std::string key;
    words >> key;
    if (key == "output") {
      Line line;
      std::string primary, transform, mirror;
      words >> line.name >> line.width >> line.height >> line.bits >> line.hz >> line.x >> line.y >> primary >>
          line.extra.scale >> transform >> mirror;
      line.primary = primary == "primary";
      // A transform name that TransformNamed does not know becomes Normal and the load goes on;
      // only missing or unreadable words are refused by the stream check below.
      line.extra.transform = platform::TransformNamed(transform).value_or(platform::Transform::Normal);
      // The dash stands for an empty name, as reading by words cannot yield an empty one.
      line.extra.mirrorOf = mirror == "-" ? std::string() : mirror;
      // One check covers all eleven words after the key: once a read fails, the stream stays
      // failed, so a short line or a letter where a number belongs ends up here.
      if (!words) {
        why = "scripted: a bad output line in " + path + ": " + text;
        return nullptr;
      }
      // The record goes in without modes; the mode lines that follow are added to it through
      // outputs.back(). That is why a mode line before any output is passed over.
      outputs.push_back(line);
    } else if (key == "mode" && !outputs.empty()) {
      platform::DWORD width = 0, height = 0, bits = 0, hz = 0;
      words >> width >> height >> bits >> hz;
      outputs.back().modes.push_back(platform::MakeDevMode(width, height, bits, hz));
    }
  }
  if (outputs.empty()) {
    why = "scripted: no output in " + path;
    return nullptr;
  }
  auto display = std::make_shared<ScriptedDisplay>();
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const Line& line = outputs[i];
    // Scale, transform and mirror are held by output name, for the first output and the others
    // alike; saving looks them up by the same name.
    display->extras[line.name] = line.extra;
    if (i == 0) {
      display->name = line.name;
      display->width = line.width;
      display->height = line.height;
      display->bitsPerPixel = line.bits;
      display->frequency = line.hz;
      display->x = line.x;
      display->y = line.y;
      display->primary = line.primary;
      display->modes = line.modes;
      continue;
    }
    ScriptedDisplay::Output other;
    other.name = line.name;
    other.width = line.width;
    other.height = line.height;
    other.bitsPerPixel = line.bits;
    other.frequency = line.hz;
    other.x = line.x;
    other.y = line.y;
    other.primary = line.primary;
    other.modes = line.modes;
    display->others.push_back(other);
  }
  return display;
}

bool SaveScriptedDisplay(ScriptedDisplay& display, const std::string& path, std::string& why) {
  std::ostringstream text;
  // Takes loose values rather than an object, since the output in use lives in the display's own
  // fields and the others are Output records.
  const auto write = [&text, &display](const std::string& name, platform::LONG width, platform::LONG height,
                                       platform::LONG bits, platform::DWORD hz, int x, int y, bool primary,
                                       const std::vector<platform::DEVMODEA>& modes) {
    // Looked up with count and at, so that an output without an entry gets default extras and
    // saving adds nothing to the map.
    const ScriptedDisplay::Extra extra = display.extras.count(name) ? display.extras.at(name) : ScriptedDisplay::Extra{};
    text << "output " << name << ' ' << width << ' ' << height << ' ' << bits << ' ' << hz << ' ' << x << ' ' << y
         << ' ' << (primary ? "primary" : "-") << ' ' << extra.scale << ' ' << platform::TransformName(extra.transform)
         << ' ' << (extra.mirrorOf.empty() ? "-" : extra.mirrorOf) << '\n';
    for (const platform::DEVMODEA& mode : modes)
      text << "mode " << mode.dmPelsWidth << ' ' << mode.dmPelsHeight << ' ' << mode.dmBitsPerPel << ' '
           << mode.dmDisplayFrequency << '\n';
  };
  write(display.name, display.width, display.height, display.bitsPerPixel, display.frequency, display.x, display.y,
        display.primary, display.modes);
  // The scripted display reorders its outputs as it selects them: the file keeps the
  // others in the order of their names, for every process to read the same order.
  std::vector<ScriptedDisplay::Output> others = display.others;
  // Sorts the copy, leaving the display's own order as it was.
  std::sort(others.begin(), others.end(),
            [](const ScriptedDisplay::Output& a, const ScriptedDisplay::Output& b) { return a.name < b.name; });
  for (const ScriptedDisplay::Output& other : others)
    write(other.name, other.width, other.height, other.bitsPerPixel, other.frequency, other.x, other.y, other.primary,
          other.modes);
  // The new file lies in the same folder as the old one, so the rename stays within one file
  // system and a reader opens either the old text or the new, whole.
  const std::string fresh = path + ".new";
  {
    // The flush brings a write error out here, before the old file is replaced, and the scope
    // closes the file before the rename.
    std::ofstream file(fresh, std::ios::trunc);
    file << text.str();
    if (!file.flush()) {
      why = "scripted: cannot write " + fresh;
      return false;
    }
  }
  if (std::rename(fresh.c_str(), path.c_str()) != 0) {
    why = "scripted: cannot rename " + fresh + " to " + path;
    return false;
  }
  return true;
}

}  // namespace testsupport
