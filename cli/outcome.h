// What one korvane-mode command came to, as one value: its kind and exit status, the
// component's code and text, the system's reason, the document, and the lines for people.
// Commands fill it; Render writes it once, as text or as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kind.h"

namespace korvane {

inline constexpr const char* kProgram = "korvane-mode";

// Why something failed, with the system that says so apart from its words; the system's
// name is put in front where the reason is printed. The backends still write their name
// into their own reasons ("x11: ..."): those come with no system here.
struct Reason {
  std::string system;
  std::string text;

  bool empty() const { return text.empty(); }
  std::string Printed() const { return system.empty() ? text : system + ": " + text; }
};

struct Outcome {
  Kind kind = Kind::Done;
  // The exit status: the kind's, but for `run`, whose status is its program's.
  int status = kExitDone;
  // The component's failure code and text (UTF-8), where the component answered.
  std::optional<std::int32_t> code;
  std::optional<std::string> text;
  Reason reason;
  // The document's own members (without "ok"): on success the answer, on failure beside
  // "error" (run's "status" and "back_to").
  nlohmann::json document = nlohmann::json::object();
  // More members of a failure's "error" object (unknown_output's "outputs").
  nlohmann::json error = nlohmann::json::object();
  // What goes on standard output for people, when the answer is not JSON.
  std::string out;
  // Lines for people on standard error, each printed after the program's name, in JSON
  // as well.
  std::vector<std::string> says;
  // Rendered as JSON; the document goes on standard error instead (run's standard output
  // is its program's).
  bool json = false;
  bool documentOnError = false;

  bool Done() const { return kind == Kind::Done; }

  // Says one more line on standard error.
  Outcome& Say(const std::string& line);
  // Fails as kind, with the system's reason and the lines said for it; the code and text
  // of the component stay as set.
  Outcome& Fail(Kind failure, const Reason& why, const std::vector<std::string>& lines);
  // Fails as kind, saying line, which is also the reason; the component's code and text
  // and the document go (safe switching's failures, where only its own words count).
  Outcome& Stop(Kind failure, const std::string& line);
  // A failure of the command line: the line says where help is.
  Outcome& Usage(const std::string& what);
};

// "korvane-mode: LINE\n" for each line said.
std::string SaidText(const Outcome& outcome);
// Writes the outcome: its lines for people on err, then its text or its JSON document.
// Returns the exit status.
int Render(const Outcome& outcome, std::ostream& out, std::ostream& err);

}  // namespace korvane
