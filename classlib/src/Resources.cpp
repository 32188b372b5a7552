#include "classlib/Resources.h"

#include <map>

#include "platform/platform.h"

namespace vcl {

namespace {

std::string Upper(std::string_view name) {
  std::string result(name);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

// A function-local map, so that generated sources may register from static initialisers
// in any order.
std::map<std::string, std::span<const std::uint8_t>, std::less<>>& Registry() {
  static std::map<std::string, std::span<const std::uint8_t>, std::less<>> registry;
  return registry;
}

}  // namespace

bool RegisterResource(std::string_view name, std::span<const std::uint8_t> data) {
  Registry()[Upper(name)] = data;
  return true;
}

std::optional<std::span<const std::uint8_t>> FindResource(std::string_view name) {
  auto& registry = Registry();
  auto it = registry.find(Upper(name));
  if (it != registry.end()) return it->second;
  // Windows carries them as the executable's own resources.
  return platform::FindProgramResource(name);
}

std::span<const std::uint8_t> LoadResource(std::string_view name) {
  auto data = FindResource(name);
  if (!data) throw EResNotFound("Resource " + std::string(name) + " not found");
  return *data;
}

}  // namespace vcl
