#include "layout_set.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "mode_json.h"
#include "platform/display_policy.h"
#include "platform/layout_policy.h"

namespace korvane {
namespace {

using platform::Configuration;
using platform::DisplayMode;
using platform::DisplaySystem;
using platform::OutputInfo;

// The output a set without --output works on: the one showing the current mode, else the
// primary one, else the first.
std::string OutputInUse(DisplaySystem& display, const Configuration& config) {
  if (const std::optional<DisplayMode> current = display.Current())
    for (const OutputInfo& output : config.outputs)
      if (!current->output.empty() && output.name == current->output) return output.name;
  for (const OutputInfo& output : config.outputs)
    if (output.primary) return output.name;
  return config.outputs.empty() ? std::string() : config.outputs.front().name;
}

// An output a request names, found as every command finds one; false after failing (a
// lost display is left for the caller to tell).
bool Named(DisplaySystem& display, const std::string& wanted, std::string& name, Outcome& o) {
  std::string whyNot;
  std::vector<std::string> names, connectors;
  if (SelectRequestedOutput(display, wanted, name, whyNot, names, &connectors)) return true;
  if (display.Lost()) return false;
  o.error = {{"outputs", names}};
  if (!connectors.empty()) o.error["connectors"] = connectors;
  o.Fail(Kind::UnknownOutput, {{}, whyNot}, {whyNot});
  return false;
}

std::optional<std::size_t> IndexOf(const Configuration& config, const std::string& name) {
  const OutputInfo* output = platform::OutputNamed(config, name);
  if (!output) return std::nullopt;
  return static_cast<std::size_t>(output - config.outputs.data());
}

bool Fail(Outcome& o, Kind kind, const std::string& why) {
  o.Fail(kind, {{}, why}, {why});
  return false;
}

// The modes an output lists, read with it in use.
std::vector<DisplayMode> ModesOf(DisplaySystem& display, const std::string& name) {
  std::string whyNot;
  if (!display.SelectOutput(name, whyNot)) return {};
  return display.Modes();
}

// What each request names, resolved to the configuration's outputs.
struct Resolved {
  std::size_t output = 0;
  std::optional<std::size_t> beside;
  std::optional<std::size_t> mirror;
};

bool Resolve(DisplaySystem& display, const Options& options, const Configuration& from, const std::string& inUse,
             std::vector<Resolved>& resolved, Outcome& o) {
  const auto find = [&](const std::string& wanted, std::optional<std::size_t>& index) {
    std::string name, whyNot;
    if (!Named(display, wanted, name, o)) return false;
    // Finding an output selects it: the one in use stays the one in use.
    display.SelectOutput(inUse, whyNot);
    index = IndexOf(from, name);
    return index.has_value() || Fail(o, Kind::UnknownOutput, "no output '" + wanted + "' in the display's layout");
  };
  for (const OutputRequest& request : options.layout) {
    Resolved r;
    std::optional<std::size_t> index;
    if (request.output) {
      if (!find(*request.output, index)) return false;
    } else {
      index = IndexOf(from, inUse);
      if (!index) return Fail(o, Kind::UnknownOutput, "the display has no outputs");
    }
    r.output = *index;
    for (const Resolved& earlier : resolved)
      if (earlier.output == r.output) {
        o.Usage("output '" + from.outputs[r.output].name + "' is asked for twice");
        return false;
      }
    if (request.side && !find(request.beside, r.beside)) return false;
    if (request.mirror && !find(*request.mirror, r.mirror)) return false;
    const std::string& name = from.outputs[r.output].name;
    if ((r.beside && *r.beside == r.output) || (r.mirror && *r.mirror == r.output)) {
      o.Usage("'" + name + "' cannot be placed beside or mirror itself");
      return false;
    }
    resolved.push_back(r);
  }
  return true;
}

// The mode an output takes to mirror another: the same mode, else the same size.
std::optional<DisplayMode> MirrorMode(DisplaySystem& display, const std::string& name, const DisplayMode& theirs) {
  const std::vector<DisplayMode> modes = ModesOf(display, name);
  if (const std::optional<DisplayMode> same = platform::ListedAs(modes, theirs)) return same;
  for (const DisplayMode& mode : modes)
    if (mode.width == theirs.width && mode.height == theirs.height) return mode;
  return std::nullopt;
}

// wanted as options ask it, over the reading from; false after failing.
bool Arrange(DisplaySystem& display, const Options& options, const std::vector<Resolved>& resolved,
             const platform::LayoutCapabilities& can, Configuration& wanted, std::vector<std::string>& notes,
             Outcome& o) {
  std::vector<OutputInfo>& outputs = wanted.outputs;
  // Each output's own fields first: modes, on and off, scale, transform, primary.
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    const OutputRequest& request = options.layout[i];
    OutputInfo& output = outputs[resolved[i].output];
    if (request.mode) {
      std::string whyNot;
      DisplayMode mode;
      if (!display.SelectOutput(output.name, whyNot)) return Fail(o, Kind::UnknownOutput, whyNot);
      if (!ResolveSetMode(display, *request.mode, request.refreshMilliHz, request.refreshDecimals, mode, o)) return false;
      output.mode = mode;
      output.enabled = true;
    }
    if (request.on == false) {
      output.enabled = false;
      output.mode.reset();
    } else if ((request.on || request.mirror) && !output.enabled) {
      // Turned on with no mode asked: the monitor's preferred, else its first.
      const std::vector<DisplayMode> modes = ModesOf(display, output.name);
      if (modes.empty()) return Fail(o, Kind::BadMode, output.name + " lists no mode to turn it on with");
      output.mode = modes.front();
      for (const DisplayMode& mode : modes)
        if (mode.preferred) {
          output.mode = mode;
          break;
        }
      output.enabled = true;
    }
    if (!output.enabled && request.on != false)
      return Fail(o, Kind::Failed, output.name + " is off: turn it on with --on or a mode first");
    if (request.scale) output.scale = *request.scale;
    if (request.transform) output.transform = *request.transform;
    if (request.primary)
      for (OutputInfo& each : outputs) each.primary = &each == &output;
  }
  // A mirror shows the mode of the output it mirrors, which every system with mirroring
  // needs (X11: the same CRTC picture; GNOME: one logical monitor), at its scale and turn.
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    if (!resolved[i].mirror) continue;
    const OutputRequest& request = options.layout[i];
    OutputInfo& output = outputs[resolved[i].output];
    const OutputInfo& theirs = outputs[*resolved[i].mirror];
    if (!theirs.enabled || !theirs.mode) return Fail(o, Kind::Failed, "cannot mirror " + theirs.name + ": it is off");
    if (!request.mode) {
      const std::optional<DisplayMode> mode = MirrorMode(display, output.name, *theirs.mode);
      if (!mode)
        return Fail(o, Kind::BadMode,
                    output.name + " has no mode " + platform::DescribeMode(*theirs.mode) + " to mirror " + theirs.name);
      if (!output.mode || !platform::SameMode(*output.mode, *mode))
        notes.push_back(output.name + " takes " + theirs.name + "'s mode " + platform::DescribeMode(*mode) + " to mirror it");
      output.mode = *mode;
    }
    if (!request.scale) output.scale = theirs.scale;
    if (!request.transform) output.transform = theirs.transform;
    output.mirrorOf = theirs.name;
  }
  // Then places, in the command line's order, each against the new sizes. An output
  // given a place of its own shows its own picture.
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    const OutputRequest& request = options.layout[i];
    OutputInfo& output = outputs[resolved[i].output];
    if (request.position || request.side) output.mirrorOf.clear();
    if (request.position) {
      output.x = request.position->first;
      output.y = request.position->second;
    } else if (request.side) {
      const OutputInfo& target = outputs[*resolved[i].beside];
      if (!target.enabled)
        return Fail(o, Kind::Failed, "cannot place " + output.name + " beside " + target.name + ": it is off");
      platform::PlaceBeside(output, target, *request.side, can.logicalPlaces);
    }
  }
  // A mirror, asked now or before, stays where its original now is.
  for (OutputInfo& output : outputs) {
    if (output.mirrorOf.empty()) continue;
    for (const OutputInfo& original : outputs)
      if (original.name == output.mirrorOf) {
        output.x = original.x;
        output.y = original.y;
      }
  }
  return true;
}

nlohmann::json OutputsJson(const std::vector<OutputInfo>& outputs) {
  nlohmann::json list = nlohmann::json::array();
  for (const OutputInfo& output : outputs)
    list.push_back(OutputJson(output, output.mode ? ModeTextOf(*output.mode) : std::string(),
                              SameMonitorAs(outputs, output)));
  return list;
}

}  // namespace

void LayoutSet(DisplaySystem& display, const Options& options, Outcome& o) {
  const Configuration from = display.ReadConfiguration();
  if (display.Lost()) return;
  const std::string inUse = OutputInUse(display, from);
  std::vector<Resolved> resolved;
  if (!Resolve(display, options, from, inUse, resolved, o)) return;
  const platform::LayoutCapabilities can = display.Layout();
  Configuration wanted = from;
  std::vector<std::string> notes;
  const bool arranged = Arrange(display, options, resolved, can, wanted, notes, o);
  std::string whyNot;
  display.SelectOutput(inUse, whyNot);  // reading an output's modes selected it
  if (!arranged) return;

  // Every output dark is what people most often cannot undo: only when asked by name.
  bool allowAllOff = false;
  if (platform::EveryOutputOff(wanted) && !platform::EveryOutputOff(from)) {
    bool everyOneNamed = true;
    // Each monitor attached, the ones already dark included: the user has seen them all.
    for (std::size_t k = 0; k < from.outputs.size(); ++k) {
      if (!from.outputs[k].connected) continue;
      bool named = false;
      for (std::size_t i = 0; i < resolved.size(); ++i)
        named = named || (resolved[i].output == k && options.layout[i].on == false);
      everyOneNamed = everyOneNamed && named;
    }
    if (!options.force || !everyOneNamed) {
      Fail(o, Kind::Refused,
           "that would turn every output off; to do so all the same, name each with --off and give --force");
      return;
    }
    allowAllOff = true;
  }

  const platform::ApplyHow how = options.test ? platform::ApplyHow::Test : platform::ApplyHow::Apply;
  const platform::SwitchResult result = platform::ApplyLayout(display, from, wanted, how, allowAllOff);
  if (!result.Done()) {
    Fail(o, KindOf(result.kind), result.reason);
    return;
  }
  for (const std::string& note : notes) o.Say(note);
  if (options.test) o.Say("the display would take this layout; nothing was switched");
  // set's document, grown: the mode of the first output asked, as a set of one shows it.
  std::optional<DisplayMode> current;
  if (o.json && display.SelectOutput(from.outputs[resolved.front().output].name, whyNot)) current = display.Current();
  display.SelectOutput(inUse, whyNot);
  const std::vector<OutputInfo> after = display.Outputs();
  if (!o.json) {
    ShowOutputs(options.test ? wanted.outputs : after, o);
    return;
  }
  o.document = {{"mode", current ? ModeJson({ModeTextOf(*current), *current, true}) : nlohmann::json()},
                {"outputs", OutputsJson(after)},
                {"asked", OutputsJson(wanted.outputs)},
                {"tested", options.test}};
}

}  // namespace korvane
