/*
 * Makes a new display object on each call and fills it from the arguments, moving the mode list
 * in, so tests share a display only by sharing the pointer.
 */
#include "scripted_screen.h"

#include <utility>

namespace testsupport {

std::shared_ptr<platform::ScriptedDisplay> ScriptedScreen(platform::LONG width, platform::LONG height,
                                                          platform::LONG bitsPerPixel,
                                                          std::vector<platform::DEVMODEA> modes) {
  auto display = std::make_shared<platform::ScriptedDisplay>();
  display->width = width;
  display->height = height;
  display->bitsPerPixel = bitsPerPixel;
  display->modes = std::move(modes);
  return display;
}

}  // namespace testsupport
