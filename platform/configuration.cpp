// The names of the transforms, as the command line takes them and JSON shows them.
#include "platform/configuration.h"

#include <array>
#include <cstddef>

namespace platform {
namespace {

constexpr std::array<const char*, 8> kTransformNames = {"normal",  "90",         "180",         "270",
                                                        "flipped", "flipped-90", "flipped-180", "flipped-270"};

}  // namespace

const char* TransformName(Transform transform) { return kTransformNames[static_cast<std::size_t>(transform)]; }

std::optional<Transform> TransformNamed(const std::string& name) {
  for (std::size_t i = 0; i < kTransformNames.size(); ++i)
    if (name == kTransformNames[i]) return static_cast<Transform>(i);
  return std::nullopt;
}

bool Sideways(Transform transform) { return (static_cast<int>(transform) & 1) != 0; }

bool Reflected(Transform transform) { return static_cast<int>(transform) >= static_cast<int>(Transform::Flipped); }

}  // namespace platform
