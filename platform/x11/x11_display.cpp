// X11 display backend (Xlib + XRandR). Placeholder until the RandR code lands.
#include "platform/display.h"

namespace platform {

std::shared_ptr<DisplayBackend> OpenX11DisplayBackend(const char*) { return nullptr; }

}  // namespace platform
