// Text that comes from outside the program (a compositor's head names, a monitor's EDID,
// a D-Bus service's names and error messages) is made safe here, once, on its way in:
// before it is printed, stored in a file or used as a name. A terminal acts on control
// bytes (ESC ] sets its title, ESC [ 6 n makes it type into its input) and a line feed
// forges a second line of output, so none of them survives.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Longest outside text kept, in bytes: far above any real connector, monitor or message.
inline constexpr std::size_t kOutsideTextMaxBytes = 256;

// The text as valid UTF-8 of at most maxBytes bytes: tabs, line feeds and the other
// white-space controls become one space each; other C0 bytes, DEL and the C1 controls
// (U+0080..U+009F) are dropped; each invalid or overlong sequence becomes U+FFFD; a text
// longer than maxBytes is cut at a character boundary. Pure.
std::string CleanOutsideText(std::string_view text, std::size_t maxBytes = kOutsideTextMaxBytes);

}  // namespace platform
