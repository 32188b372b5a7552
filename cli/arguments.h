// korvane-mode's command line for the commands that switch nothing safely (list, current,
// outputs, info, set, parse, --help, --version), read into one value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/configuration.h"
#include "platform/layout_policy.h"

namespace korvane {

// set --custom WxH[@HZ]
struct CustomMode {
  int width = 0;
  int height = 0;
  std::uint32_t milliHz = 0;
};

// "59.94" or "60" to millihertz: digits, at most three decimals, above 0 and up to 1000 Hz.
// *typed gets how many decimals were given.
std::optional<std::uint32_t> ParseHertz(const std::string& text, int* typed = nullptr);
// "WxH[@HZ]": a size of 1 to 65535 each way, and a refresh as --refresh takes it (60 Hz
// when none is given).
std::optional<CustomMode> ParseCustomMode(const std::string& text);
// What a layout set asks of one output: the options from one --output to the next.
struct OutputRequest {
  std::optional<std::string> output;            // --output NAME; none: the output in use
  std::optional<std::string> mode;              // TEXT or --mode TEXT
  std::optional<std::uint32_t> refreshMilliHz;  // --refresh HZ
  int refreshDecimals = 0;
  std::optional<std::pair<int, int>> position;  // --pos X,Y
  std::optional<platform::Side> side;           // --left-of, --right-of, --above, --below
  std::string beside;                           // the output named with side
  std::optional<double> scale;                  // --scale S
  std::optional<platform::Transform> transform;  // --transform T
  bool primary = false;                         // --primary
  std::optional<bool> on;                       // --on, --off
  std::optional<std::string> mirror;            // --mirror N
};

// The command line, parsed. A new option is one entry in arguments.cpp's kOptions and one
// member here.
struct Options {
  std::string command;
  std::vector<std::string> operands;
  std::optional<std::string> output;            // --output NAME
  std::optional<std::uint32_t> refreshMilliHz;  // --refresh HZ
  int refreshDecimals = 0;                      // how many decimals HZ was given with
  std::optional<CustomMode> custom;             // --custom WxH[@HZ]
  bool json = false;                            // --json
  bool picture = false;                         // outputs --picture
  // set with a layout option or more than one --output: every output's request, in the
  // command line's order (then output, refreshMilliHz and operands above stay empty).
  std::vector<OutputRequest> layout;
  bool test = false;   // --test
  bool force = false;  // --force
};

// The command first, then its operands and options in any order; "--" ends the options.
// False with why (one line, without the program's name) when the command line is wrong.
bool ParseArguments(const std::vector<std::string>& args, Options& options, std::string& why);

// A command line that ParseArguments refused still asks for JSON when its command takes
// --json and --json is among its arguments: a script gets JSON for its own mistakes too.
bool AsksForJson(const std::vector<std::string>& args);

}  // namespace korvane
