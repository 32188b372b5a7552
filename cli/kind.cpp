/*
 * One constant table ties each outcome of the tool to its exit status and JSON name. Going from a
 * kind is a direct index into the table; going from a status is a search, since several kinds
 * share one. Display switch results are first mapped onto the tool's kinds, then use the same
 * table.
 */
#include "kind.h"

#include <cstddef>
#include <iterator>

namespace korvane {
namespace {

struct KindRow {
  Kind kind;
  int status;
  const char* jsonName;
  bool namesStatus;  // the kind KindOfStatus gives for its status
};

// At most one row per status sets the last field; Done leaves it false because KindOfStatus
// answers status 0 before searching.
constexpr KindRow kKinds[] = {
    {Kind::Done, kExitDone, "done", false},
    {Kind::Refused, kExitFailed, "refused", false},
    {Kind::BadMode, kExitFailed, "bad_mode", false},
    {Kind::NeedsRestart, kExitFailed, "needs_restart", false},
    {Kind::NotSupported, kExitCannot, "not_supported", false},
    {Kind::Emulated, kExitCannot, "emulated", false},
    {Kind::Lost, kExitConnection, "lost", true},
    {Kind::TimedOut, kExitConnection, "timed_out", false},
    {Kind::Usage, kExitUsage, "usage", true},
    {Kind::NoDisplay, kExitCannot, "no_display", true},
    {Kind::UnknownOutput, kExitFailed, "unknown_output", false},
    {Kind::Failed, kExitFailed, "failed", true},
};

// One row per kind, in the enum's order, so that a kind is its row's index.
constexpr bool InKindOrder() {
  for (std::size_t i = 0; i < std::size(kKinds); ++i)
    if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
  // Catches rows missing at the end, which the loop cannot see. Failed must stay the last
  // enumerator, or RowOf could index past the table.
  return std::size(kKinds) == static_cast<std::size_t>(Kind::Failed) + 1;
}
static_assert(InKindOrder(), "kKinds needs one row per Kind, in order");

const KindRow& RowOf(Kind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

}  // namespace

int StatusOf(Kind kind) { return RowOf(kind).status; }

const char* JsonName(Kind kind) { return RowOf(kind).jsonName; }

Kind KindOfStatus(int status) {
  if (status == kExitDone) return Kind::Done;
  // Status 3 passes over NotSupported and Emulated, whose flags are false, and gives NoDisplay.
  for (const KindRow& row : kKinds)
    if (row.namesStatus && row.status == status) return row.kind;
  return Kind::Failed;
}

Kind KindOf(platform::SwitchKind kind) {
  switch (kind) {
    case platform::SwitchKind::Done: return Kind::Done;
    case platform::SwitchKind::Refused: return Kind::Refused;
    case platform::SwitchKind::BadMode: return Kind::BadMode;
    case platform::SwitchKind::NeedsRestart: return Kind::NeedsRestart;
    case platform::SwitchKind::NotSupported: return Kind::NotSupported;
    case platform::SwitchKind::Emulated: return Kind::Emulated;
    case platform::SwitchKind::Lost: return Kind::Lost;
    case platform::SwitchKind::TimedOut: return Kind::TimedOut;
  }
  // Reached only by a value with no case above.
  return Kind::Failed;
}

}  // namespace korvane
