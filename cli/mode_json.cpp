#include "mode_json.h"

#include "platform/display_policy.h"

namespace korvane {

std::string Hertz(std::uint32_t milliHz) { return platform::HertzText(milliHz); }

std::string ModeLine(const std::string& modeText, std::uint32_t milliHz) { return modeText + '\t' + Hertz(milliHz); }

std::string Marks(const ShownMode& mode) {
  std::string marks;
  if (mode.current) marks += '*';
  if (mode.mode.preferred) marks += '+';
  return marks;
}

std::string OutputIdentity(const platform::OutputInfo& output) { return platform::MonitorIdentity(output); }

std::string OutputLine(const platform::OutputInfo& output, const std::string& modeText) {
  const std::string identity = OutputIdentity(output);
  std::string line = output.name + '\t' + (identity.empty() ? "-" : identity) + '\t';
  line += output.connected ? "connected" : "disconnected";
  line += output.enabled ? ",enabled" : ",disabled";
  if (output.primary) line += ",primary";
  if (output.enabled) line += "\t+" + std::to_string(output.x) + "+" + std::to_string(output.y);
  else line += "\t-";
  if (output.mode) line += '\t' + ModeLine(modeText, output.mode->refreshMilliHz);
  else line += "\t-\t-";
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

nlohmann::json OutputJson(const platform::OutputInfo& output, const std::string& modeText) {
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
  object["mode"] = output.mode ? ModeJson({modeText, *output.mode, true}) : nlohmann::json();
  return object;
}

nlohmann::json FailureJson(const std::string& kind, std::optional<std::int32_t> code,
                           const std::optional<std::string>& text, const std::optional<std::string>& reason) {
  nlohmann::json error;
  error["kind"] = kind;
  error["code"] = code ? nlohmann::json(*code) : nlohmann::json();
  error["text"] = text ? nlohmann::json(*text) : nlohmann::json();
  error["reason"] = reason && !reason->empty() ? nlohmann::json(*reason) : nlohmann::json();
  return {{"ok", false}, {"error", error}};
}

std::string Dump(const nlohmann::json& document) {
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace korvane
