#include "arguments.h"

#include <algorithm>

namespace korvane {
namespace {

struct CommandSpec {
  const char* name;
  std::size_t operands;
  const char* operandName;  // for "'set' needs a mode text"
};
constexpr CommandSpec kCommands[] = {
    {"--help", 0, ""}, {"-h", 0, ""},          {"--version", 0, ""}, {"list", 0, ""},
    {"current", 0, ""}, {"outputs", 0, ""},    {"info", 0, ""},      {"set", 1, "a mode text"},
    {"parse", 1, "a mode text"},
};

struct OptionSpec {
  const char* name;
  bool takesValue;
  std::vector<std::string> commands;  // the commands it applies to
};
const OptionSpec kOptions[] = {
    {"--output", true, {"list", "current", "set", "info"}},
    {"--refresh", true, {"set"}},
    {"--custom", true, {"set"}},
    {"--json", false, {"list", "current", "outputs", "info", "set"}},
    {"--picture", false, {"outputs"}},
};

}  // namespace

std::optional<std::uint32_t> ParseHertz(const std::string& text, int* typed) {
  std::uint64_t whole = 0;
  std::uint64_t fraction = 0;
  int decimals = -1;
  bool digits = false;
  for (char c : text) {
    if (c == '.' && decimals < 0) {
      decimals = 0;
    } else if (c >= '0' && c <= '9') {
      digits = true;
      if (decimals < 0) {
        whole = whole * 10 + static_cast<unsigned>(c - '0');
        if (whole > 1000) return std::nullopt;
      } else if (++decimals <= 3) {
        fraction = fraction * 10 + static_cast<unsigned>(c - '0');
      } else {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  for (int d = decimals < 0 ? 0 : decimals; d < 3; ++d) fraction *= 10;
  const std::uint64_t milliHz = whole * 1000 + fraction;
  if (milliHz == 0 || milliHz > 1000000) return std::nullopt;
  if (typed) *typed = decimals < 0 ? 0 : decimals;
  return static_cast<std::uint32_t>(milliHz);
}

std::optional<CustomMode> ParseCustomMode(const std::string& text) {
  const std::size_t x = text.find('x');
  const std::size_t at = text.find('@');
  const auto number = [](const std::string& digits) -> std::optional<int> {
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    const int value = std::stoi(digits);
    if (value < 1 || value > 65535) return std::nullopt;
    return value;
  };
  if (x == std::string::npos || (at != std::string::npos && at < x)) return std::nullopt;
  const std::optional<int> width = number(text.substr(0, x));
  const std::optional<int> height = number(text.substr(x + 1, at == std::string::npos ? std::string::npos : at - x - 1));
  const std::optional<std::uint32_t> milliHz = at == std::string::npos ? std::optional<std::uint32_t>(60000)
                                                                      : ParseHertz(text.substr(at + 1));
  if (!width || !height || !milliHz) return std::nullopt;
  return CustomMode{*width, *height, *milliHz};
}

namespace {

bool Set(std::string& why, const std::string& what) {
  why = what;
  return false;
}

}  // namespace

bool ParseArguments(const std::vector<std::string>& args, Options& options, std::string& why) {
  if (args.empty()) return Set(why, "missing command");
  options.command = args[0];
  const CommandSpec* command = nullptr;
  for (const CommandSpec& spec : kCommands)
    if (options.command == spec.name) command = &spec;
  if (command == nullptr) return Set(why, "unknown command '" + options.command + "'");
  bool optionsEnd = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnd || arg.rfind("--", 0) != 0) {
      options.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const OptionSpec* option = nullptr;
    for (const OptionSpec& spec : kOptions)
      if (name == spec.name) option = &spec;
    if (option == nullptr) {
      // The commands without options keep their own message for anything more.
      if (command->operands == 0 && options.command.rfind("--", 0) == 0)
        return Set(why, "too many arguments for '" + options.command + "'");
      return Set(why, "unknown option '" + name + "'");
    }
    bool applies = false;
    for (const std::string& c : option->commands) applies = applies || c == options.command;
    if (!applies) return Set(why, "'" + name + "' does not apply to '" + options.command + "'");
    std::optional<std::string> value;
    if (equals != std::string::npos) value = arg.substr(equals + 1);
    if (option->takesValue && !value) {
      if (i + 1 >= args.size() && name == "--custom") return Set(why, "'set --custom' needs WxH[@HZ]");
      if (i + 1 >= args.size()) return Set(why, "'" + name + "' needs a value");
      value = args[++i];
    }
    if (!option->takesValue && value) return Set(why, "'" + name + "' takes no value");
    if (name == "--output") {
      if (options.output) return Set(why, "'--output' given twice");
      if (value->empty()) return Set(why, "'--output' needs an output name");
      options.output = *value;
    } else if (name == "--refresh") {
      if (options.refreshMilliHz) return Set(why, "'--refresh' given twice");
      options.refreshMilliHz = ParseHertz(*value, &options.refreshDecimals);
      if (!options.refreshMilliHz)
        return Set(why, "'--refresh' takes a refresh rate in Hz above 0 and up to 1000, such as 59.94, not '" +
                            *value + "'");
    } else if (name == "--custom") {
      if (options.custom) return Set(why, "'--custom' given twice");
      options.custom = ParseCustomMode(*value);
      if (!options.custom) return Set(why, "'" + *value + "' is not WxH[@HZ] (e.g. 1280x720@59.94)");
    } else if (name == "--json") {
      options.json = true;
    } else if (name == "--picture") {
      options.picture = true;
    }
  }
  // A picture is for people; a script reads the fields.
  if (options.picture && options.json) return Set(why, "'--picture' does not go with '--json'");
  if (options.custom) {
    // The custom mode is set's one operand.
    if (options.refreshMilliHz) return Set(why, "'--refresh' does not apply to 'set --custom': give WxH@HZ");
    if (!options.operands.empty()) return Set(why, "too many arguments for 'set'");
    return true;
  }
  if (options.operands.size() < command->operands)
    return Set(why, "'" + options.command + "' needs " + command->operandName);
  if (options.operands.size() > command->operands)
    return Set(why, "too many arguments for '" + options.command + "'");
  return true;
}

bool AsksForJson(const std::vector<std::string>& args) {
  bool json = false;
  for (std::size_t i = 1; i < args.size(); ++i) json = json || args[i] == "--json";
  for (const OptionSpec& spec : kOptions)
    if (std::string(spec.name) == "--json")
      json = json && !args.empty() && std::find(spec.commands.begin(), spec.commands.end(), args[0]) != spec.commands.end();
  return json;
}

}  // namespace korvane
