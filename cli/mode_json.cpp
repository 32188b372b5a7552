/*
 * Turns display facts into the tab-separated lines and JSON objects that commands print. It reads
 * no display and keeps no state: callers pass the mode text and the list of same monitors in. The
 * text and JSON sides describe the same outputs, but an absent value is "-" in a line and null in
 * JSON. Dump comes last and makes the finished document a single line.
 */
#include "mode_json.h"

#include <cstdio>

#include "platform/display_policy.h"

namespace korvane {

std::string Hertz(std::uint32_t milliHz) { return platform::HertzText(milliHz); }

std::string ModeLine(const std::string& modeText, std::uint32_t milliHz) { return modeText + '\t' + Hertz(milliHz); }

// The order is fixed, so a mode that is both current and preferred reads "*+".
std::string Marks(const ShownMode& mode) {
  std::string marks;
  if (mode.current) marks += '*';
  if (mode.mode.preferred) marks += '+';
  return marks;
}

std::string OutputIdentity(const platform::OutputInfo& output) { return platform::MonitorIdentity(output); }

std::vector<std::string> SameMonitorAs(const std::vector<platform::OutputInfo>& outputs,
                                       const platform::OutputInfo& output) {
  std::vector<std::string> same;
  const std::string identity = OutputIdentity(output);
  // Without this return, outputs that report no make, model or serial would all have equal
  // identities and be listed as the same monitor.
  if (identity.empty()) return same;
  for (const platform::OutputInfo& other : outputs)
    if (other.name != output.name && OutputIdentity(other) == identity) same.push_back(other.name);
  return same;
}

namespace {
std::string ScaleText(double scale) {
  char text[32];
  // "%g" drops trailing zeros and keeps six significant digits: 1.5 gives "1.5", 2.0 gives "2",
  // 1.3333333 gives "1.33333".
  std::snprintf(text, sizeof text, "%g", scale);
  return text;
}
}  // namespace

std::string OutputLine(const platform::OutputInfo& output, const std::string& modeText,
                       const std::vector<std::string>& sameMonitor) {
  const std::string identity = OutputIdentity(output);
  std::string line = output.name + '\t' + (identity.empty() ? "-" : identity) + '\t';
  line += output.connected ? "connected" : "disconnected";
  line += output.enabled ? ",enabled" : ",disabled";
  if (output.primary) line += ",primary";
  // The plus is a separator written before any value, so an output at x -1920, y 0 reads
  // "+-1920+0".
  if (output.enabled) line += "\t+" + std::to_string(output.x) + "+" + std::to_string(output.y);
  else line += "\t-";
  // ModeLine holds a tab of its own and fills two columns, so an output without a mode needs two
  // dashes to keep the columns aligned.
  if (output.mode) line += '\t' + ModeLine(modeText, output.mode->refreshMilliHz);
  else line += "\t-\t-";
  std::string rest;
  const auto add = [&rest](const std::string& item) { rest += (rest.empty() ? "" : ",") + item; };
  if (output.scale != 1.0) add("scale=" + ScaleText(output.scale));
  if (output.transform != platform::Transform::Normal)
    add(std::string("transform=") + platform::TransformName(output.transform));
  if (!output.mirrorOf.empty()) add("mirror=" + output.mirrorOf);
  if (!sameMonitor.empty()) {
    std::string names;
    for (const std::string& name : sameMonitor) names += (names.empty() ? "" : "+") + name;
    add("same-monitor-as=" + names);
  }
  // The tab is written only when something follows, so an ordinary output's line ends after its
  // refresh.
  if (!rest.empty()) line += '\t' + rest;
  return line;
}

nlohmann::json ModeJson(const ShownMode& mode) {
  nlohmann::json object;
  object["text"] = mode.text;
  object["width"] = mode.mode.width;
  object["height"] = mode.mode.height;
  object["bits_per_pixel"] = mode.mode.bitsPerPixel ? nlohmann::json(*mode.mode.bitsPerPixel) : nlohmann::json();
  object["refresh_mhz"] = mode.mode.refreshMilliHz;
  object["interlaced"] = mode.mode.interlaced;
  object["current"] = mode.current;
  object["preferred"] = mode.mode.preferred;
  return object;
}

nlohmann::json TextOrNull(const std::string& text) { return text.empty() ? nlohmann::json() : nlohmann::json(text); }

nlohmann::json OutputJson(const platform::OutputInfo& output, const std::string& modeText,
                          const std::vector<std::string>& sameMonitor) {
  nlohmann::json object;
  object["name"] = output.name;
  object["make"] = TextOrNull(output.make);
  object["model"] = TextOrNull(output.model);
  object["serial"] = TextOrNull(output.serial);
  object["connected"] = output.connected;
  object["enabled"] = output.enabled;
  object["primary"] = output.primary;
  object["x"] = output.x;
  object["y"] = output.y;
  // The mode an output holds is the one it is using, hence current is passed as true.
  object["mode"] = output.mode ? ModeJson({modeText, *output.mode, true}) : nlohmann::json();
  object["scale"] = output.scale;
  object["transform"] = platform::TransformName(output.transform);
  object["mirror_of"] = TextOrNull(output.mirrorOf);
  object["same_monitor_as"] = sameMonitor;
  return object;
}

nlohmann::json FailureJson(const std::string& kind, std::optional<std::int32_t> code,
                           const std::optional<std::string>& text, const std::optional<std::string>& reason) {
  nlohmann::json error;
  error["kind"] = kind;
  error["code"] = code ? nlohmann::json(*code) : nlohmann::json();
  error["text"] = text ? nlohmann::json(*text) : nlohmann::json();
  // A reason that is present but empty also becomes null, so readers have one case to test.
  error["reason"] = reason && !reason->empty() ? nlohmann::json(*reason) : nlohmann::json();
  return {{"ok", false}, {"error", error}};
}

std::string Dump(const nlohmann::json& document) {
  // An indent of -1 puts everything on one line, false leaves non-ASCII text unescaped, and the
  // replace handler keeps dump from throwing on bytes that are not UTF-8.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace korvane
