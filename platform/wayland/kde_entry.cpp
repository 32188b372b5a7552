// The kde entry of the platform table: KWin's own output protocol, asked for by name. The
// wayland entry prefers the wlroots manager where a compositor offers both; this one takes
// kde_output_management_v2 whatever else is offered, and nothing else.
#include <wayland-client.h>

#include <cstring>
#include <memory>
#include <string>

#include "kde_output.h"
#include "wayland_connection.h"
#include "wayland_platform.h"

namespace platform {
namespace {

struct Offer {
  bool kde = false;  // kde_output_management_v2 is among the globals
  bool synced = false;
};

const wl_registry_listener kOfferEvents = {
    [](void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
      if (std::strcmp(interface, "kde_output_management_v2") == 0) static_cast<Offer*>(data)->kde = true;
    },
    [](void*, wl_registry*, std::uint32_t) {},
};

const wl_callback_listener kOfferSynced = {
    [](void* data, wl_callback*, std::uint32_t) { static_cast<Offer*>(data)->synced = true; },
};

// The connection's reasons name wayland; this entry's, as the table wants, name kde.
std::string AsKde(std::string why) {
  if (why.rfind("wayland: ", 0) == 0) why.replace(0, 9, "kde: ");
  return why;
}

}  // namespace

std::shared_ptr<DisplaySystem> OpenKdeWaylandDisplay(std::string& why) {
  std::unique_ptr<wayland::Connection> connection = wayland::Connection::Open(why);
  if (!connection) {
    why = AsKde(why);
    return nullptr;
  }
  Offer offer;
  wl_registry* registry = wl_display_get_registry(connection->Get());
  wl_registry_add_listener(registry, &kOfferEvents, &offer);
  wl_callback* sync = wl_display_sync(connection->Get());
  wl_callback_add_listener(sync, &kOfferSynced, &offer);
  const bool answered = connection->WaitFor([&] { return offer.synced; });
  wl_callback_destroy(sync);
  wl_registry_destroy(registry);
  if (!answered || !offer.kde) {
    why = !answered ? AsKde(connection->WhyLost())
                    : "kde: the compositor on '" + connection->Name() + "' offers no kde_output_management_v2";
    return nullptr;
  }
  auto display = OpenKdeDisplay(std::move(connection), why);
  if (!display) why = AsKde(why);
  return display;
}

}  // namespace platform
