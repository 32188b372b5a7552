// How korvane-mode writes what it found beyond the component's own texts: refresh with
// two decimals, the marks of a listed mode, output lines, and the JSON of every command
// (one schema on every platform: docs/korvane-mode.schema.json).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/configuration.h"

namespace korvane {

// A mode as the tool shows it: the component's mode text (UTF-8) and the display's facts.
struct ShownMode {
  std::string text;
  platform::DisplayMode mode;
  bool current = false;
};

// "59.94", "60.00": millihertz to hundredths, rounded.
std::string Hertz(std::uint32_t milliHz);
// A mode as `list` shows it and a switch to it prints it: its text, a tab, its refresh.
std::string ModeLine(const std::string& modeText, std::uint32_t milliHz);
// "*" for the current mode, "+" for the preferred one, both, or nothing.
std::string Marks(const ShownMode& mode);
// The monitor as `outputs` prints it and --output takes it: make, model and serial, the
// empty ones left out; empty when all three are.
std::string OutputIdentity(const platform::OutputInfo& output);
// The other outputs of outputs whose monitor has output's identity: monitors that make,
// model and serial cannot tell apart (none when the identity is empty).
std::vector<std::string> SameMonitorAs(const std::vector<platform::OutputInfo>& outputs,
                                       const platform::OutputInfo& output);
// One `outputs` line: name, identity, state, position, mode text and refresh, tab apart;
// "-" for what the output does not have. Then, only where one differs from the usual, a
// tab and the rest of its layout, comma apart: "scale=1.5", "transform=90", "mirror=DP-1",
// and "same-monitor-as=HDMI-1" (each other output of sameMonitor, '+' apart).
std::string OutputLine(const platform::OutputInfo& output, const std::string& modeText,
                       const std::vector<std::string>& sameMonitor = {});

// The JSON objects of the schema.
nlohmann::json ModeJson(const ShownMode& mode);
// A text, or null when empty.
nlohmann::json TextOrNull(const std::string& text);
nlohmann::json OutputJson(const platform::OutputInfo& output, const std::string& modeText,
                          const std::vector<std::string>& sameMonitor = {});
// A failure: what kind ("bad_mode", "lost", "no_display", "usage", ...), the component's
// code and text where the component answered, and the system's reason where it gave one.
nlohmann::json FailureJson(const std::string& kind, std::optional<std::int32_t> code,
                           const std::optional<std::string>& text, const std::optional<std::string>& reason);
// One line of JSON: UTF-8 as it is, bytes that are not UTF-8 replaced.
std::string Dump(const nlohmann::json& document);

}  // namespace korvane
