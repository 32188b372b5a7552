// Wayland display backend: the compositor's output management, found in its registry.
// wlroots compositors (sway, Hyprland, niri, labwc, Wayfire, river, COSMIC) offer
// zwlr_output_manager_v1 (wlr_output.cpp); KWin offers kde_output_management_v2 and not
// that (kde_output.cpp). Either is read and switched by the display over heads
// (head_display.cpp), which says what a caller should know. The kde entry of the table
// (by name only) takes KWin's protocol whatever else is offered.
//
// Waits: one round trip for the registry (read once, whichever protocol takes it), one
// for the manager's or the devices' first description; a switch waits once, for the answer and everything sent before it, and once more only
// when the compositor answered before describing its new state.
#include <algorithm>
#include <memory>
#include <string>

#include <wayland-client.h>

#include "head_display.h"
#include "kde_output.h"
#include "wayland_connection.h"
#include "wayland_platform.h"
#include "wlr_output.h"

namespace platform {
namespace {

using wayland::Connection;
using wayland::Registry;
using wayland::WlrOutputManager;

constexpr const char* kProtocol = "zwlr_output_manager_v1";
constexpr const char* kKdeManagement = "kde_output_management_v2";

// The connection's reasons name wayland; the kde entry's, as the table wants, name kde.
std::string AsKde(std::string why) {
  if (why.rfind("wayland: ", 0) == 0) why.replace(0, 9, "kde: ");
  return why;
}

}  // namespace

std::shared_ptr<DisplaySystem> OpenWaylandDisplay(std::string& why) {
  std::unique_ptr<Connection> connection = Connection::Open(why);
  if (!connection) return nullptr;
  std::unique_ptr<Registry> registry = Registry::Read(*connection, why);
  if (!registry) return nullptr;
  const Registry::Global* manager = registry->Find(kProtocol);
  if (manager == nullptr && registry->Find(kKdeManagement) != nullptr) {
    // KWin: its own protocol, over the same reading of the registry.
    return OpenKdeDisplay(std::move(connection), std::move(registry), why);
  }
  if (manager == nullptr) {
    why = "wayland: the compositor offers no output management KORVANE knows (zwlr_output_manager_v1, "
          "kde_output_management_v2)";
    return nullptr;
  }
  const std::uint32_t name = manager->name;
  const std::uint32_t version = std::min(manager->version, wayland::WlrOutputVersionKnown());
  // The manager keeps the registry from here on.
  auto bound = WlrOutputManager::Bind(*connection, std::move(registry), name, version);
  if (!bound) {
    why = connection->WhyLost();
    return nullptr;
  }
  return wayland::OpenHeadDisplay(std::move(connection), std::move(bound));
}

// KORVANE_PLATFORM=kde: KWin's protocol whatever else the compositor offers, and nothing else.
std::shared_ptr<DisplaySystem> OpenKdeWaylandDisplay(std::string& why) {
  std::unique_ptr<Connection> connection = Connection::Open(why);
  std::unique_ptr<Registry> registry = connection ? Registry::Read(*connection, why) : nullptr;
  if (!registry) {
    why = AsKde(why);
    return nullptr;
  }
  if (registry->Find(kKdeManagement) == nullptr) {
    why = "kde: the compositor on '" + connection->Name() + "' offers no kde_output_management_v2";
    return nullptr;
  }
  auto display = OpenKdeDisplay(std::move(connection), std::move(registry), why);
  if (!display) why = AsKde(why);
  return display;
}

}  // namespace platform
