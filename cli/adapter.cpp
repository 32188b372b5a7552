/*
 * Passes display changes to the platform layer, first discarding any result left by an earlier
 * change.
 */
#include "adapter.h"

namespace korvane {

std::optional<platform::SwitchResult> TakeAdapterResult() { return platform::TakeLastDisplayChangeResult(); }

platform::LONG ChangeThroughAdapter(platform::DEVMODEA record) {
  TakeAdapterResult();
  return platform::ChangeDisplaySettingsA(&record, 0);
}

}  // namespace korvane
