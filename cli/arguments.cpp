/*
 * Turns the command line into an Options record, or refuses it with a reason in why. Two tables
 * say which commands exist and which options go with them. ParseArguments first scans ahead to see
 * whether a set is a layout set: if so, options and mode texts go into one request per output and
 * CheckLayout judges the requests at the end; if not, they go into the plain fields and the
 * operand count is checked. The number parsers take plain decimal digits only and answer nullopt
 * for anything out of range.
 */
#include "arguments.h"

#include <algorithm>

namespace korvane {
namespace {

struct CommandSpec {
  const char* name;
  // The exact count: ParseArguments refuses fewer as well as more.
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
    {"--mode", true, {"set"}},
    {"--pos", true, {"set"}},
    {"--left-of", true, {"set"}},
    {"--right-of", true, {"set"}},
    {"--above", true, {"set"}},
    {"--below", true, {"set"}},
    {"--scale", true, {"set"}},
    {"--transform", true, {"set"}},
    {"--primary", false, {"set"}},
    {"--on", false, {"set"}},
    {"--off", false, {"set"}},
    {"--mirror", true, {"set"}},
    {"--test", false, {"set"}},
    {"--force", false, {"set"}},
    {"--picture", false, {"outputs"}},
};

// The options that make a set a layout set (with a second --output); --mode alone is
// today's TEXT.
bool IsLayoutOption(const std::string& name) {
  static const char* const kLayout[] = {"--pos",      "--left-of", "--right-of", "--above", "--below",
                                        "--scale",    "--transform", "--primary", "--on",    "--off",
                                        "--mirror",   "--test",    "--force"};
  for (const char* option : kLayout)
    if (name == option) return true;
  return false;
}

const OptionSpec* FindOption(const std::string& name) {
  for (const OptionSpec& spec : kOptions)
    if (name == spec.name) return &spec;
  return nullptr;
}

// A set that asks for more than one output's mode: a layout option, or --output twice.
bool IsLayoutSet(const std::vector<std::string>& args) {
  // Walks the arguments by the same rules as ParseArguments, which must know the answer before it
  // stores its first option. Mistakes are passed over here and left for ParseArguments to report.
  if (args.empty() || args[0] != "set") return false;
  int outputs = 0;
  for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    if (args[i].rfind("--", 0) != 0) continue;
    const std::size_t equals = args[i].find('=');
    // Without '=' equals is npos, and substr then gives the whole argument.
    const std::string name = args[i].substr(0, equals);
    if (IsLayoutOption(name)) return true;
    if (name == "--output") ++outputs;
    const OptionSpec* spec = FindOption(name);
    // Steps over a value given as its own argument, so that one that looks like an option is not
    // counted as one: in "set --output --on" the "--on" is an output name.
    if (spec && spec->takesValue && equals == std::string::npos) ++i;
  }
  return outputs > 1;
}

// "X,Y": whole pixels, either may be negative.
std::optional<std::pair<int, int>> ParsePosition(const std::string& text) {
  // At most five digits after an optional minus, so stoi cannot overflow. An empty text and a lone
  // "-" both have size equal to start and are refused.
  const auto number = [](const std::string& digits) -> std::optional<int> {
    const std::size_t start = !digits.empty() && digits[0] == '-' ? 1 : 0;
    if (digits.size() == start || digits.size() - start > 5 ||
        digits.find_first_not_of("0123456789", start) != std::string::npos)
      return std::nullopt;
    const int value = std::stoi(digits);
    if (value < -65535 || value > 65535) return std::nullopt;
    return value;
  };
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos) return std::nullopt;
  const std::optional<int> x = number(text.substr(0, comma));
  // A second comma ends up in this half and fails the digit check, so "1,2,3" is refused.
  const std::optional<int> y = number(text.substr(comma + 1));
  if (!x || !y) return std::nullopt;
  return std::make_pair(*x, *y);
}

// "1.5": digits with at most six decimals, above 0 and up to 16.
std::optional<double> ParseScale(const std::string& text) {
  // Either side of the point is checked on its own: ".5" is accepted, while "1." and "." are
  // refused because a point needs decimals after it.
  const std::size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  if ((whole.empty() && fraction.empty()) || whole.size() > 2 || fraction.size() > 6 ||
      (dot != std::string::npos && fraction.empty()) || whole.find_first_not_of("0123456789") != std::string::npos ||
      fraction.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  // By hand: strtod would read the decimal point of the user's locale.
  double scale = whole.empty() ? 0 : std::stoi(whole);
  // Worth of the current decimal place, divided by ten before each digit is added: for "1.5" it
  // drops to 0.1 and 0.1 * 5 brings scale from 1 to 1.5.
  double unit = 1;
  for (char c : fraction) scale += (unit /= 10) * (c - '0');
  // Digits alone do not settle the range: "0.0" and "16.5" get this far.
  if (!(scale > 0) || scale > 16) return std::nullopt;
  return scale;
}

}  // namespace

// Works in whole thousandths of a hertz, so no rounding creeps in. For "59.94" whole is 59,
// fraction 94 and decimals 2; padding makes the fraction 940 and the result 59940. typed, which
// may be null, receives the number of decimals written, here 2, and is left alone on failure.
std::optional<std::uint32_t> ParseHertz(const std::string& text, int* typed) {
  std::uint64_t whole = 0;
  std::uint64_t fraction = 0;
  // -1 until a point is seen, then the number of digits after it; a second point therefore falls
  // through to the refusal.
  int decimals = -1;
  bool digits = false;
  for (char c : text) {
    if (c == '.' && decimals < 0) {
      decimals = 0;
    } else if (c >= '0' && c <= '9') {
      digits = true;
      if (decimals < 0) {
        whole = whole * 10 + static_cast<unsigned>(c - '0');
        // Stopping here keeps whole from overflowing however many digits follow.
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
  // Catches an empty text and a lone point; "60." has digits and passes as 60 Hz.
  if (!digits) return std::nullopt;
  // Scales the fraction up to three places; without this "59.9" would count as 59.009.
  for (int d = decimals < 0 ? 0 : decimals; d < 3; ++d) fraction *= 10;
  const std::uint64_t milliHz = whole * 1000 + fraction;
  // The cap on whole still lets "1000.5" through, which is 1000500 here and too large.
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
  // An '@' before the 'x' would make the length at - x - 1 below wrap around.
  if (x == std::string::npos || (at != std::string::npos && at < x)) return std::nullopt;
  const std::optional<int> width = number(text.substr(0, x));
  const std::optional<int> height = number(text.substr(x + 1, at == std::string::npos ? std::string::npos : at - x - 1));
  const std::optional<std::uint32_t> milliHz = at == std::string::npos ? std::optional<std::uint32_t>(60000)
                                                                      : ParseHertz(text.substr(at + 1));
  if (!width || !height || !milliHz) return std::nullopt;
  return CustomMode{*width, *height, *milliHz};
}

namespace {

// Returns false so that a caller can record the reason and fail in one return statement.
bool Set(std::string& why, const std::string& what) {
  why = what;
  return false;
}

// One option of a layout set, into the request of the output it follows.
bool LayoutOption(const std::string& name, const std::optional<std::string>& value, Options& options,
                  std::vector<OutputRequest>& requests, std::string& why) {
  // The last request is the one being filled, so an option belongs to the nearest --output before
  // it. ParseArguments has already seen to it that options taking a value have one, which is why
  // *value is read below without a test.
  OutputRequest& request = requests.back();
  const auto twice = [&why, &name] { return Set(why, "'" + name + "' given twice for one output"); };
  if (name == "--output") {
    if (value->empty()) return Set(why, "'--output' needs an output name");
    // Adding an element may move the others and leave request dangling, so the new one is reached
    // through back().
    requests.push_back({});
    requests.back().output = *value;
  } else if (name == "--mode") {
    if (request.mode) return Set(why, "too many arguments for 'set': one mode per output");
    request.mode = *value;
  } else if (name == "--refresh") {
    if (request.refreshMilliHz) return twice();
    request.refreshMilliHz = ParseHertz(*value, &request.refreshDecimals);
    if (!request.refreshMilliHz)
      return Set(why, "'--refresh' takes a refresh rate in Hz above 0 and up to 1000, such as 59.94, not '" + *value +
                          "'");
  } else if (name == "--pos") {
    // Position and side share one slot: whichever comes first, a second placement of either kind
    // is refused.
    if (request.position || request.side) return Set(why, "one place per output: '--pos' and another given");
    request.position = ParsePosition(*value);
    if (!request.position) return Set(why, "'--pos' takes X,Y in whole pixels, such as 1920,0, not '" + *value + "'");
  } else if (name == "--left-of" || name == "--right-of" || name == "--above" || name == "--below") {
    if (request.position || request.side) return Set(why, "one place per output: '" + name + "' and another given");
    if (value->empty()) return Set(why, "'" + name + "' needs an output name");
    request.side = name == "--left-of"    ? platform::Side::LeftOf
                   : name == "--right-of" ? platform::Side::RightOf
                   : name == "--above"    ? platform::Side::Above
                                          : platform::Side::Below;
    request.beside = *value;
  } else if (name == "--scale") {
    if (request.scale) return twice();
    request.scale = ParseScale(*value);
    if (!request.scale) return Set(why, "'--scale' takes a number above 0 and up to 16, such as 1.5, not '" + *value + "'");
  } else if (name == "--transform") {
    if (request.transform) return twice();
    request.transform = platform::TransformNamed(*value);
    if (!request.transform)
      return Set(why, "'--transform' takes normal, 90, 180, 270, flipped, flipped-90, flipped-180 or flipped-270, not '" +
                          *value + "'");
  } else if (name == "--primary") {
    if (request.primary) return twice();
    request.primary = true;
  } else if (name == "--on" || name == "--off") {
    // on has three states: unset, on and off. The first test asks whether it is set at all, the
    // comparison whether the same option came again or its opposite.
    if (request.on) return request.on == (name == "--on") ? twice() : Set(why, "'--on' and '--off' given for one output");
    request.on = name == "--on";
  } else if (name == "--mirror") {
    if (request.mirror) return twice();
    if (value->empty()) return Set(why, "'--mirror' needs an output name");
    request.mirror = *value;
  } else if (name == "--test") {
    // This one, --force and --json hold for the whole command, not for one output, so repeating
    // them does no harm.
    options.test = true;
  } else if (name == "--force") {
    options.force = true;
  } else if (name == "--json") {
    options.json = true;
  } else if (name == "--custom") {
    return Set(why, "'--custom' does not go with a layout: give the mode with --mode");
  }
  return true;
}

// Tests whether on is set, not its value, so a request holding only --off does ask for something.
bool AsksNothing(const OutputRequest& r) {
  return !r.mode && !r.refreshMilliHz && !r.position && !r.side && !r.scale && !r.transform && !r.primary && !r.on &&
         !r.mirror;
}

// What no output's request may hold, once the whole command line is read.
bool CheckLayout(Options& options, std::string& why) {
  std::vector<OutputRequest>& requests = options.layout;
  // Options before the first --output are the output in use's; there may be none.
  if (requests.size() > 1 && AsksNothing(requests.front())) requests.erase(requests.begin());
  for (const OutputRequest& r : requests) {
    const std::string who = r.output ? "'--output " + *r.output + "'" : std::string("the output in use");
    // A request without an output name is the one for the output in use; in "set --test" it is the
    // only one and is empty, hence the plain message about a missing mode text.
    if (AsksNothing(r)) return Set(why, r.output ? who + " asks nothing of it" : "'set' needs a mode text");
    if (r.refreshMilliHz && !r.mode) return Set(why, "'--refresh' needs a mode text for " + who);
    // An unset on does not equal false, so this applies only after --off. The refresh rate needs
    // no mention: without a mode it was refused just above, and with one the mode is refused here.
    if (r.on == false && (r.mode || r.position || r.side || r.scale || r.transform || r.primary || r.mirror))
      return Set(why, "'--off' takes no other option for " + who);
    if (r.mirror && (r.position || r.side))
      return Set(why, "'--mirror' puts " + who + " where the output it mirrors is: give it no place");
  }
  return true;
}

}  // namespace

// Makes one pass over the arguments and stops at the first mistake; options may then be partly
// filled. Rules that need the whole line, such as operand counts and clashing options, are checked
// after the loop.
bool ParseArguments(const std::vector<std::string>& args, Options& options, std::string& why) {
  if (args.empty()) return Set(why, "missing command");
  options.command = args[0];
  const CommandSpec* command = nullptr;
  for (const CommandSpec& spec : kCommands)
    if (options.command == spec.name) command = &spec;
  if (command == nullptr) return Set(why, "unknown command '" + options.command + "'");
  const bool layout = IsLayoutSet(args);
  // Stands for the output in use until an --output appears, and gives back() an element to refer
  // to from the start.
  if (layout) options.layout.emplace_back();
  bool optionsEnd = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only a leading "--" marks an option, so anything with a single dash is an operand, and after
    // a bare "--" everything is.
    if (optionsEnd || arg.rfind("--", 0) != 0) {
      if (layout && options.layout.back().mode) return Set(why, "too many arguments for 'set': one mode per output");
      if (layout) options.layout.back().mode = arg;
      else options.operands.push_back(arg);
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
    // "--scale=" gives an empty value, which still counts as given, so the next argument is not
    // taken in its place.
    if (equals != std::string::npos) value = arg.substr(equals + 1);
    if (option->takesValue && !value) {
      if (i + 1 >= args.size() && name == "--custom") return Set(why, "'set --custom' needs WxH[@HZ]");
      if (i + 1 >= args.size()) return Set(why, "'" + name + "' needs a value");
      // Takes the next argument whatever it looks like, which lets "--pos -1920,0" work.
      // IsLayoutSet skips values the same way; the two must stay in step.
      value = args[++i];
    }
    if (!option->takesValue && value) return Set(why, "'" + name + "' takes no value");
    if (layout) {
      if (!LayoutOption(name, value, options, options.layout, why)) return false;
      continue;
    }
    // Outside a layout set this is just another way to write the operand, so "set --mode A B"
    // fails the operand count like "set A B".
    if (name == "--mode") {
      options.operands.push_back(*value);
    } else if (name == "--output") {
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
  // Returns before the operand count, because a layout set keeps its mode texts in the requests
  // and leaves operands empty.
  if (layout) return CheckLayout(options, why);
  if (options.custom) {
    // The custom mode is set's one operand.
    if (options.refreshMilliHz) return Set(why, "'--refresh' does not apply to 'set --custom': give WxH@HZ");
    if (!options.operands.empty()) return Set(why, "too many arguments for 'set'");
    return true;
  }
  // With neither too few nor too many allowed, a successful parse leaves exactly as many operands
  // as the command's table entry states.
  if (options.operands.size() < command->operands)
    return Set(why, "'" + options.command + "' needs " + command->operandName);
  if (options.operands.size() > command->operands)
    return Set(why, "too many arguments for '" + options.command + "'");
  return true;
}

// Looks at the raw arguments, so it has an answer even for a line ParseArguments refuses. It is
// looser than the parser: a "--json" after "--" or in the place of a value counts too. The command
// must still be one that the option table lists for --json, so "parse --json" gives false.
bool AsksForJson(const std::vector<std::string>& args) {
  bool json = false;
  for (std::size_t i = 1; i < args.size(); ++i) json = json || args[i] == "--json";
  for (const OptionSpec& spec : kOptions)
    if (std::string(spec.name) == "--json")
      json = json && !args.empty() && std::find(spec.commands.begin(), spec.commands.end(), args[0]) != spec.commands.end();
  return json;
}

}  // namespace korvane
