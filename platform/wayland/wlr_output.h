// The wlroots output-management protocol (zwlr_output_manager_v1), client side: the heads
// and modes the compositor announces, kept as heads as its events describe them, and the
// configurations that apply or test a layout (private to platform/wayland).
#pragma once

#include <cstdint>
#include <memory>

#include "head_display.h"
#include "wayland_connection.h"

struct zwlr_output_manager_v1;
struct zwlr_output_head_v1;

namespace platform::wayland {

// The newest protocol version this build's description of it knows.
std::uint32_t WlrOutputVersionKnown();

class WlrOutputManager final : public HeadProtocol {
 public:
  // Binds the manager the registry announced under name at version (the highest both
  // sides know) and waits for its first complete description; null when the connection
  // fails meanwhile. The manager keeps the registry, and destroys it last.
  static std::unique_ptr<WlrOutputManager> Bind(Connection& connection, std::unique_ptr<Registry> registry,
                                                std::uint32_t name, std::uint32_t version);
  ~WlrOutputManager() override;

  const Profile& Describe() const override;
  std::uint32_t Version() const override { return version_; }
  // Modes, places, turns, scale and on/off, tested or applied in one configuration;
  // no primary output.
  LayoutCapabilities Layout() const override;
  // A configuration made from the last serial, every head enabled or disabled as its
  // setting says. The configuration is gone when it returns.
  HeadAnswer Apply(const std::vector<HeadSetting>& settings, bool testOnly) override;
  // Reported disabled, yet listing a mode of no size: a compositor (sway 1.7) that cannot
  // describe in this protocol the custom mode the head shows.
  bool Undescribed(const Head& head) const override;

  // The manager's events (the protocol's listener calls them).
  static void OnHeadEvent(void* data, zwlr_output_manager_v1*, zwlr_output_head_v1* head);
  static void OnDoneEvent(void* data, zwlr_output_manager_v1*, std::uint32_t serial);
  static void OnFinishedEvent(void* data, zwlr_output_manager_v1*);

 private:
  WlrOutputManager(Connection& connection, std::unique_ptr<Registry> registry, zwlr_output_manager_v1* manager,
                   std::uint32_t version);
  friend struct HeadEvents;

  Connection& connection_;
  std::unique_ptr<Registry> registry_;
  zwlr_output_manager_v1* manager_;
  std::uint32_t version_;
  std::uint32_t serial_ = 0;
  bool finished_ = false;  // the compositor said it will send nothing more
};

}  // namespace platform::wayland
