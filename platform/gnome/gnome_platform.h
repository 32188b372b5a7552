// The gnome backend's own entry points, for the platform and the backend's tests; all
// else reaches it through platform.h.
#pragma once

#include <memory>
#include <string>

#include "platform/display_system.h"

namespace platform {

// The display of Mutter's DisplayConfig service on the bus at address (empty: the session
// bus of this environment), all its waits bounded together by KORVANE_CONNECT_TIMEOUT;
// null, with one line in whyNot starting "gnome: ", when there is no bus, nobody owns the
// service's name, or the service does not answer its first reading. *failure, when given,
// tells which: TimedOut when the service is there and does not answer (no other system
// may be tried then), else NotSupported.
std::shared_ptr<DisplaySystem> OpenGnomeDisplay(const std::string& address, std::string& whyNot,
                                                SwitchKind* failure = nullptr);

}  // namespace platform
