// The wlroots output-management protocol (zwlr_output_manager_v1), client side: the heads
// and modes the compositor announces, kept as its events describe them, and configurations
// that apply or test a change (private to platform/wayland).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wayland_connection.h"

struct wl_registry;
struct zwlr_output_manager_v1;
struct zwlr_output_head_v1;
struct zwlr_output_mode_v1;

namespace platform::wayland {

// The newest protocol version this build's description of it knows.
std::uint32_t WlrOutputVersionKnown();

struct WlrHead;

struct WlrMode {
  using Place = std::list<std::unique_ptr<WlrMode>>::iterator;
  zwlr_output_mode_v1* proxy = nullptr;
  WlrHead* head = nullptr;  // the head that listed it
  std::uint64_t id = 0;  // unique in the process: a listed mode's identity
  int width = 0;
  int height = 0;
  int refreshMilliHz = 0;  // 0: the compositor did not say
  bool preferred = false;
  Place place;  // its own entry in head->modes
};

struct WlrHead {
  zwlr_output_head_v1* proxy = nullptr;
  std::string name, description, make, model, serial;
  bool enabled = false;
  int x = 0, y = 0;
  int transform = 0;  // wl_output.transform
  std::int32_t scale = 256;  // wl_fixed_t
  std::uint64_t currentMode = 0;  // a mode's id; 0: none
  // In the compositor's order. A list: a head may list many thousand modes, and each
  // mode's events find it, and its finished event removes it, without a search.
  std::list<std::unique_ptr<WlrMode>> modes;
  class WlrOutputManager* owner = nullptr;

  const WlrMode* FindMode(std::uint64_t id) const;
  const WlrMode* Current() const { return FindMode(currentMode); }
  // Reported disabled, yet listing a mode of no size: a compositor (sway 1.7) that cannot
  // describe in this protocol the custom mode the head shows.
  bool Undescribed() const;
};

// What one head of a configuration is asked for: a listed mode, or a custom size and
// refresh (mHz, 0: the compositor's choice).
struct WlrRequest {
  std::string head;
  const WlrMode* mode = nullptr;
  int width = 0, height = 0, refreshMilliHz = 0;
};

enum class WlrAnswer { Succeeded, Failed, Cancelled, NoAnswer };

class WlrOutputManager {
 public:
  // Binds the manager the registry announced under name at version (the highest both
  // sides know) and waits for its first complete description; null when the connection
  // fails meanwhile.
  static std::unique_ptr<WlrOutputManager> Bind(Connection& connection, wl_registry* registry, std::uint32_t name,
                                                std::uint32_t version);
  ~WlrOutputManager();

  std::uint32_t Version() const { return version_; }
  // The heads in the compositor's order, as of the last done event.
  const std::vector<std::unique_ptr<WlrHead>>& Heads() const { return heads_; }
  const WlrHead* FindHead(const std::string& name) const;
  // Counts done events: a new description of the state.
  std::uint64_t Descriptions() const { return descriptions_; }
  // True once the compositor said it will send nothing more (finished).
  bool Finished() const { return finished_; }

  // Applies (or only tests) a configuration made from the last serial: the head asked for
  // at its new mode, every enabled head with its position, transform and scale sent as
  // they are, the others as they are. Waits for the answer, and for every event the
  // compositor sent before it; the configuration is gone when it returns.
  WlrAnswer Configure(const WlrRequest& request, bool testOnly);

  // The manager's events (the protocol's listener calls them).
  static void OnHeadEvent(void* data, zwlr_output_manager_v1*, zwlr_output_head_v1* head);
  static void OnDoneEvent(void* data, zwlr_output_manager_v1*, std::uint32_t serial);
  static void OnFinishedEvent(void* data, zwlr_output_manager_v1*);

 private:
  WlrOutputManager(Connection& connection, zwlr_output_manager_v1* manager, std::uint32_t version);
  friend struct HeadEvents;

  Connection& connection_;
  zwlr_output_manager_v1* manager_;
  std::uint32_t version_;
  std::uint32_t serial_ = 0;
  std::uint64_t descriptions_ = 0;
  bool finished_ = false;
  std::vector<std::unique_ptr<WlrHead>> heads_;
};

}  // namespace platform::wayland
