// The KDE Plasma output backend's entry (private to platform/wayland).
#pragma once

#include <memory>
#include <string>

#include "platform/display_system.h"
#include "wayland_connection.h"

namespace platform {

// The display of the KWin compositor on connection, through kde_output_device_v2 and
// kde_output_management_v2 as registry (read already) announced them; null, with one line
// in why, when the connection fails first.
std::shared_ptr<DisplaySystem> OpenKdeDisplay(std::unique_ptr<wayland::Connection> connection,
                                              std::unique_ptr<wayland::Registry> registry, std::string& why);

}  // namespace platform
