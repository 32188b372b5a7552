/*
 * Fills the single result a command hands back and writes it out. The failing paths all end in
 * Fail, which appends to the lines already said; Render writes those lines first, then the text or
 * the JSON.
 */
#include "outcome.h"

#include "mode_json.h"

namespace korvane {

Outcome& Outcome::Say(const std::string& line) {
  says.push_back(line);
  return *this;
}

Outcome& Outcome::Fail(Kind failure, const Reason& why, const std::vector<std::string>& lines) {
  kind = failure;
  status = StatusOf(failure);
  reason = why;
  says.insert(says.end(), lines.begin(), lines.end());
  return *this;
}

Outcome& Outcome::Stop(Kind failure, const std::string& line) {
  code.reset();
  text.reset();
  document = nlohmann::json::object();
  error = nlohmann::json::object();
  // The empty braces leave the reason without a system, so Printed gives the line alone.
  return Fail(failure, {{}, line}, {line});
}

Outcome& Outcome::Usage(const std::string& what) {
  return Fail(Kind::Usage, {{}, what}, {what + " (try '" + kProgram + " --help')"});
}

std::string SaidText(const Outcome& outcome) {
  std::string text;
  for (const std::string& line : outcome.says) text += std::string(kProgram) + ": " + line + "\n";
  return text;
}

namespace {

nlohmann::json DocumentOf(const Outcome& outcome) {
  nlohmann::json document;
  if (outcome.Done()) {
    document = outcome.document;
    // Set after the copy, so a member named "ok" in the document cannot override it.
    document["ok"] = true;
    return document;
  }
  const std::string reason = outcome.reason.Printed();
  document = FailureJson(JsonName(outcome.kind), outcome.code, outcome.text,
                         reason.empty() ? std::nullopt : std::optional<std::string>(reason));
  for (const auto& [key, value] : outcome.error.items()) document["error"][key] = value;
  // These go beside "error" at the top level and are copied last, so a member with the same key
  // would replace what FailureJson wrote.
  for (const auto& [key, value] : outcome.document.items()) document[key] = value;
  return document;
}

}  // namespace

int Render(const Outcome& outcome, std::ostream& out, std::ostream& err) {
  err << SaidText(outcome);
  if (!outcome.json) {
    out << outcome.out;
  } else {
    (outcome.documentOnError ? err : out) << Dump(DocumentOf(outcome)) << '\n';
  }
  return outcome.status;
}

}  // namespace korvane
