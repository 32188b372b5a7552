// Wayland display backend: the compositor's output management, found in its registry.
// wlroots compositors (sway, Hyprland, niri, labwc, Wayfire, river, COSMIC) offer
// zwlr_output_manager_v1 (wlr_output.cpp); KWin offers kde_output_management_v2 and not
// that (kde_output.cpp). Either is read and switched by the display over heads
// (head_display.cpp), which says what a caller should know. The kde entry of the table
// (by name only) takes KWin's protocol whatever else is offered.
//
// Waits: one round trip for the registry, one for the manager's first description; a
// switch waits once, for the answer and everything sent before it, and once more only
// when the compositor answered before describing its new state.
#include <algorithm>
#include <cstring>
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
using wayland::WlrOutputManager;

constexpr const char* kProtocol = "zwlr_output_manager_v1";

struct Globals {
  std::uint32_t managerName = 0;
  std::uint32_t managerVersion = 0;
  bool kde = false;  // kde_output_management_v2 is offered
  bool synced = false;
};

const wl_registry_listener kRegistryEvents = {
    [](void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
      auto* globals = static_cast<Globals*>(data);
      if (std::strcmp(interface, "kde_output_management_v2") == 0) globals->kde = true;
      if (std::strcmp(interface, kProtocol) != 0) return;
      globals->managerName = name;
      globals->managerVersion = version;
    },
    [](void*, wl_registry*, std::uint32_t) {},
};

const wl_callback_listener kSynced = {
    [](void* data, wl_callback*, std::uint32_t) { static_cast<Globals*>(data)->synced = true; },
};

// The output managers the compositor offers, in one round trip; the registry stays bound
// for the manager to take. False, with the connection's reason, when it did not answer.
bool ReadGlobals(Connection& connection, wl_registry*& registry, Globals& globals, std::string& why) {
  registry = wl_display_get_registry(connection.Get());
  wl_registry_add_listener(registry, &kRegistryEvents, &globals);
  wl_callback* sync = wl_display_sync(connection.Get());
  wl_callback_add_listener(sync, &kSynced, &globals);
  const bool answered = connection.WaitFor([&] { return globals.synced; });
  wl_callback_destroy(sync);
  if (!answered) {
    why = connection.WhyLost();
    wl_registry_destroy(registry);
    registry = nullptr;
  }
  return answered;
}

// The connection's reasons name wayland; the kde entry's, as the table wants, name kde.
std::string AsKde(std::string why) {
  if (why.rfind("wayland: ", 0) == 0) why.replace(0, 9, "kde: ");
  return why;
}

}  // namespace

std::shared_ptr<DisplaySystem> OpenWaylandDisplay(std::string& why) {
  std::unique_ptr<Connection> connection = Connection::Open(why);
  if (!connection) return nullptr;
  Globals globals;
  wl_registry* registry = nullptr;
  if (!ReadGlobals(*connection, registry, globals, why)) return nullptr;
  if (globals.managerName == 0 && globals.kde) {
    // KWin: its own protocol, read through a registry of its own.
    wl_registry_destroy(registry);
    return OpenKdeDisplay(std::move(connection), why);
  }
  if (globals.managerName == 0) {
    why = "wayland: the compositor offers no output management KORVANE knows (zwlr_output_manager_v1, "
          "kde_output_management_v2)";
    wl_registry_destroy(registry);
    return nullptr;
  }
  const std::uint32_t version = std::min(globals.managerVersion, wayland::WlrOutputVersionKnown());
  // The manager keeps the registry from here on.
  auto manager = WlrOutputManager::Bind(*connection, registry, globals.managerName, version);
  if (!manager) {
    why = connection->WhyLost();
    return nullptr;
  }
  return wayland::OpenHeadDisplay(std::move(connection), std::move(manager));
}

// KORVANE_PLATFORM=kde: KWin's protocol whatever else the compositor offers, and nothing else.
std::shared_ptr<DisplaySystem> OpenKdeWaylandDisplay(std::string& why) {
  std::unique_ptr<Connection> connection = Connection::Open(why);
  Globals globals;
  wl_registry* registry = nullptr;
  if (!connection || !ReadGlobals(*connection, registry, globals, why)) {
    why = AsKde(why);
    return nullptr;
  }
  wl_registry_destroy(registry);
  if (!globals.kde) {
    why = "kde: the compositor on '" + connection->Name() + "' offers no kde_output_management_v2";
    return nullptr;
  }
  auto display = OpenKdeDisplay(std::move(connection), why);
  if (!display) why = AsKde(why);
  return display;
}

}  // namespace platform
