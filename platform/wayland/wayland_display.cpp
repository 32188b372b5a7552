// Wayland display backend for wlroots compositors (sway, Hyprland, niri, labwc, Wayfire,
// river, COSMIC): reads and switches the heads of zwlr_output_manager_v1. A compositor
// offering kde_output_management_v2 and not that goes to kde_output.cpp.
//
// Decisions a caller should know:
// - The display is the first enabled head in the compositor's order (the first head when
//   none is enabled), kept by name from then on; SelectOutput picks another.
// - Wayland has no depth: every mode and the screen report 32 bits per pixel, as X11 does
//   at depth 24, and a switch to another depth is a bad mode. Modes of no size (sway
//   lists one for a custom mode it cannot describe) are not listed.
// - Waits: one round trip for the registry, one for the manager's first description;
//   later events keep the state fresh, taken from the socket without waiting. A switch
//   waits once, for the answer and everything sent before it; once more only when the
//   compositor answered before describing its new state. Each wait is bounded by
//   KORVANE_CONNECT_TIMEOUT.
// - A switch names every enabled head with its position, transform and scale as they
//   are, and keeps a head showing a mode it cannot describe (below) as it is.
// - A switch is made from the last serial; cancelled (the state moved) is tried once more
//   on the new state. It is done only when the compositor answered succeeded and its
//   state then shows the head at the mode asked for. Where, after succeeded, the head is
//   described with no mode of any size (sway 1.7 reports a head showing a custom mode as
//   disabled with one 0x0 mode, while the mode is applied), the compositor's answer is
//   taken, and the head counts as showing (and listed as enabled at) the asked-for mode
//   until the compositor describes that head otherwise. A head shown at another mode
//   after succeeded is a refusal.
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wayland-client.h>

#include "platform/display_system.h"
#include "kde_output.h"
#include "wayland_connection.h"
#include "wayland_platform.h"
#include "wlr_output.h"

namespace platform {
namespace {

using wayland::Connection;
using wayland::WlrAnswer;
using wayland::WlrHead;
using wayland::WlrMode;
using wayland::WlrOutputManager;
using wayland::WlrRequest;

constexpr int kBitsPerPixel = 32;
constexpr const char* kProtocol = "zwlr_output_manager_v1";

// A listed mode's identity: the mode object it came from.
struct WaylandNativeMode final : NativeMode {
  explicit WaylandNativeMode(std::uint64_t id) : id(id) {}
  std::uint64_t id;
};

SwitchResult Failure(SwitchKind kind, std::string reason) { return {kind, std::move(reason), std::nullopt}; }

std::string SizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

std::string RefreshText(std::uint32_t milliHz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f Hz", milliHz / 1000.0);
  return text;
}

bool Rotated(int transform) { return transform % 2 == 1; }  // 90 and 270, flipped or not

class WaylandDisplay final : public DisplaySystem {
 public:
  WaylandDisplay(std::unique_ptr<Connection> connection, wl_registry* registry,
                 std::unique_ptr<WlrOutputManager> manager)
      : connection_(std::move(connection)), registry_(registry), manager_(std::move(manager)) {
    const WlrHead* chosen = nullptr;
    for (const auto& head : manager_->Heads()) {
      opening_.push_back({head->name, ShownBy(*head)});
      if (chosen == nullptr && head->enabled) chosen = head.get();
    }
    if (chosen == nullptr && !manager_->Heads().empty()) chosen = manager_->Heads().front().get();
    if (chosen != nullptr) head_ = chosen->name;
  }

  ~WaylandDisplay() override {
    manager_.reset();
    wl_registry_destroy(registry_);
  }

  const char* Name() const override { return "wayland"; }
  std::string Description() const override {
    return "wayland on " + connection_->Name() + ", " + kProtocol + " version " + std::to_string(manager_->Version());
  }
  DisplayCapabilities Capabilities() const override {
    DisplayCapabilities can;
    can.customModes = true;
    can.testsModes = true;
    can.lasts = SwitchLasts::UntilChangedBack;
    return can;
  }
  bool Lost() const override { return connection_->Lost(); }
  bool TimedOut() const override { return connection_->TimedOut(); }
  std::string DisplayName() const override { return connection_->Name(); }

  Size ScreenSize() override {
    const std::optional<DisplayMode> mode = Current();
    const WlrHead* head = Head();
    if (!mode || head == nullptr) return {};
    return Rotated(head->transform) ? Size{mode->height, mode->width} : Size{mode->width, mode->height};
  }
  int BitsPerPixel() override { return Fresh() ? kBitsPerPixel : 0; }
  int Planes() override { return Fresh() ? 1 : 0; }
  bool ShowsAMode() override { return Current().has_value(); }

  std::optional<DisplayMode> Current() override {
    if (!Fresh()) return std::nullopt;
    const WlrHead* head = Head();
    return head ? ShownBy(*head) : std::nullopt;
  }

  std::vector<DisplayMode> Modes() override {
    std::vector<DisplayMode> modes;
    if (!Fresh()) return modes;
    if (const WlrHead* head = Head())
      for (const auto& mode : head->modes)
        if (mode->width > 0 && mode->height > 0) modes.push_back(ModeOf(*head, *mode));
    return modes;
  }

  std::vector<OutputInfo> Outputs() override {
    std::vector<OutputInfo> outputs;
    if (!Fresh()) return outputs;
    for (const auto& head : manager_->Heads()) {
      OutputInfo output;
      output.name = head->name;
      output.make = head->make;
      output.model = head->model;
      output.serial = head->serial;
      output.mode = ShownBy(*head);
      output.enabled = head->enabled || output.mode.has_value();
      output.primary = head->name == head_;
      output.x = head->x;
      output.y = head->y;
      outputs.push_back(std::move(output));
    }
    return outputs;
  }

  bool SelectOutput(const std::string& name, std::string& whyNot) override {
    Fresh();
    if (manager_->FindHead(name) == nullptr) {
      whyNot = "wayland: the compositor has no head named '" + name + "'";
      return false;
    }
    head_ = name;
    return true;
  }

  SwitchResult Switch(const DisplayMode& mode) override {
    if (auto failure = CannotSwitch(mode)) return *failure;
    WlrRequest request;
    request.head = head_;
    if (!FindListed(mode, request))
      return Failure(SwitchKind::BadMode, "wayland: head " + head_ + " lists no mode " + Asked(mode));
    return Apply(mode, request, false);
  }

  SwitchResult SwitchCustom(int width, int height, std::uint32_t refreshMilliHz) override {
    DisplayMode mode;
    mode.width = width;
    mode.height = height;
    mode.refreshMilliHz = refreshMilliHz;
    if (auto failure = CannotSwitch(mode)) return *failure;
    if (width <= 0 || height <= 0 || refreshMilliHz > static_cast<std::uint32_t>(INT32_MAX))
      return Failure(SwitchKind::BadMode, "wayland: no custom mode can be " + Asked(mode));
    WlrRequest request;
    request.head = head_;
    request.width = width;
    request.height = height;
    request.refreshMilliHz = static_cast<int>(refreshMilliHz);
    return Apply(mode, request, false);
  }

  SwitchResult Test(const DisplayMode& mode) override {
    if (auto failure = CannotSwitch(mode)) return *failure;
    WlrRequest request;
    request.head = head_;
    if (!FindListed(mode, request)) {
      if (mode.width <= 0 || mode.height <= 0)
        return Failure(SwitchKind::BadMode, "wayland: head " + head_ + " lists no mode " + Asked(mode));
      request.width = mode.width;
      request.height = mode.height;
      request.refreshMilliHz = static_cast<int>(std::min<std::uint32_t>(mode.refreshMilliHz, INT32_MAX));
    }
    return Apply(mode, request, true);
  }

  SwitchResult Restore() override {
    if (Gone()) return LostResult();
    for (const auto& [name, mode] : opening_) {
      if (name != head_) continue;
      if (!mode) return Failure(SwitchKind::Refused, "wayland: head " + name + " showed no mode when it was first read");
      const WlrHead* head = manager_->FindHead(name);
      if (head == nullptr) return Failure(SwitchKind::Refused, "wayland: head " + name + " is gone");
      // A mode no longer listed was the compositor's own or a custom one: ask for it by size.
      WlrRequest request;
      request.head = name;
      if (!FindListed(*mode, request)) {
        request.width = mode->width;
        request.height = mode->height;
        request.refreshMilliHz = static_cast<int>(mode->refreshMilliHz);
      }
      return Apply(*mode, request, false);
    }
    return Failure(SwitchKind::Refused, "wayland: head " + head_ + " was not there when the compositor was first read");
  }

 private:
  // Takes the events already on the socket; false once the connection is gone.
  bool Fresh() {
    if (connection_->Lost()) return false;
    connection_->TakeWaiting();
    return !connection_->Lost();
  }
  bool Gone() { return !Fresh(); }

  const WlrHead* Head() const { return manager_->FindHead(head_); }

  DisplayMode ModeOf(const WlrHead& head, const WlrMode& mode) const {
    DisplayMode result;
    result.width = mode.width;
    result.height = mode.height;
    result.bitsPerPixel = kBitsPerPixel;
    result.refreshMilliHz = static_cast<std::uint32_t>(mode.refreshMilliHz);
    result.preferred = mode.preferred;
    result.output = head.name;
    result.native = std::make_shared<WaylandNativeMode>(mode.id);
    return result;
  }

  // What the head shows: its current mode, or what a succeeded switch of ours set where
  // the compositor cannot describe it; none for a disabled head.
  std::optional<DisplayMode> ShownBy(const WlrHead& head) const {
    if (auto it = assumed_.find(head.name); it != assumed_.end() && it->second.described == Described(head))
      return it->second.mode;
    const WlrMode* mode = head.Current();
    if (!head.enabled || mode == nullptr || mode->width <= 0 || mode->height <= 0) return std::nullopt;
    return ModeOf(head, *mode);
  }

  std::string Asked(const DisplayMode& mode) const {
    std::string text = SizeText(mode.width, mode.height);
    if (mode.refreshMilliHz != 0) text += " at " + RefreshText(mode.refreshMilliHz);
    return text;
  }

  std::optional<SwitchResult> CannotSwitch(const DisplayMode& mode) {
    if (Gone()) return LostResult();
    if (mode.bitsPerPixel && *mode.bitsPerPixel != kBitsPerPixel)
      return Failure(SwitchKind::BadMode, "wayland: the compositor shows 32 bits per pixel and has no depth to change");
    if (Head() == nullptr)
      return Failure(SwitchKind::Refused, head_.empty() ? std::string("wayland: the compositor has no head")
                                                             : "wayland: head " + head_ + " is gone");
    return std::nullopt;
  }

  // The listed mode a request names: its own mode object while the head still lists it
  // at that size, else the first of that size and (when non-zero) refresh.
  bool FindListed(const DisplayMode& mode, WlrRequest& request) const {
    const WlrHead* head = manager_->FindHead(request.head);
    if (head == nullptr) return false;
    if (auto* native = dynamic_cast<const WaylandNativeMode*>(mode.native.get())) {
      const WlrMode* own = head->FindMode(native->id);
      if (own != nullptr && own->width == mode.width && own->height == mode.height) {
        request.mode = own;
        return true;
      }
    }
    for (const auto& listed : head->modes) {
      if (listed->width == mode.width && listed->height == mode.height && listed->width > 0 &&
          (mode.refreshMilliHz == 0 || static_cast<std::uint32_t>(listed->refreshMilliHz) == mode.refreshMilliHz)) {
        request.mode = listed.get();
        return true;
      }
    }
    return false;
  }

  SwitchResult Apply(const DisplayMode& asked, WlrRequest request, bool testOnly) {
    const bool custom = request.mode == nullptr;
    std::uint64_t before = manager_->Descriptions();
    WlrAnswer answer = manager_->Configure(request, testOnly);
    if (answer == WlrAnswer::Cancelled) {
      // The state moved since our serial; its new description has come before the answer.
      request.mode = nullptr;
      if (!custom && !FindListed(asked, request))
        return Failure(SwitchKind::BadMode, "wayland: head " + request.head + " no longer lists " + Asked(asked));
      before = manager_->Descriptions();
      answer = manager_->Configure(request, testOnly);
    }
    switch (answer) {
      case WlrAnswer::NoAnswer:
        return LostResult();
      case WlrAnswer::Cancelled:
        return Failure(SwitchKind::Refused, "wayland: the compositor cancelled the configuration twice: its outputs kept changing");
      case WlrAnswer::Failed:
        return Failure(SwitchKind::Refused, std::string("wayland: the compositor refused ") + (custom ? "custom mode " : "mode ") +
                                         Asked(asked) + " on head " + request.head);
      case WlrAnswer::Succeeded:
        break;
    }
    if (testOnly) return {};
    // A compositor may answer before it describes the new state, and send the description
    // in a later message: while the head still shows another mode and nothing new was
    // described, that description is waited for. (A switch to the mode shown already
    // changes nothing, and nothing new is described.)
    const WlrHead* head = manager_->FindHead(request.head);
    if (head != nullptr && manager_->Descriptions() == before && !head->Undescribed() &&
        (head->Current() == nullptr || !Shows(*head->Current(), asked)) &&
        !connection_->WaitFor([&] { return manager_->Descriptions() != before; }))
      return LostResult();
    return ReadBack(asked, request.head);
  }

  // The head shows the mode asked for: its size, and its refresh within a millihertz
  // where one was asked.
  static bool Shows(const WlrMode& shown, const DisplayMode& asked) {
    return shown.width == asked.width && shown.height == asked.height &&
           (asked.refreshMilliHz == 0 ||
            std::abs(static_cast<std::int64_t>(shown.refreshMilliHz) - static_cast<std::int64_t>(asked.refreshMilliHz)) <= 1);
  }

  // Done only when the compositor's state, as it stands after its answer, agrees.
  SwitchResult ReadBack(const DisplayMode& asked, const std::string& name) {
    assumed_.erase(name);
    const WlrHead* head = manager_->FindHead(name);
    if (head == nullptr) return Failure(SwitchKind::Refused, "wayland: head " + name + " went away during the switch");
    const WlrMode* shown = head->Current();
    if (head->Undescribed()) {
      // The compositor applied a mode it cannot describe here (sway 1.7): take its word.
      DisplayMode mode = asked;
      mode.bitsPerPixel = kBitsPerPixel;
      mode.output = name;
      mode.native.reset();
      assumed_.insert_or_assign(name, Assumed{mode, Described(*head)});
      return {};
    }
    if (!head->enabled || shown == nullptr || shown->width <= 0 || shown->height <= 0)
      return Failure(SwitchKind::Refused, "wayland: the compositor said it applied " + Asked(asked) + ", but head " + name +
                                       " now shows no mode");
    if (!Shows(*shown, asked))
      return Failure(SwitchKind::Refused, "wayland: the compositor said it applied " + Asked(asked) + ", but head " + name +
                                       " shows " + SizeText(shown->width, shown->height) + " at " +
                                       RefreshText(static_cast<std::uint32_t>(shown->refreshMilliHz)));
    return {};
  }

  SwitchResult LostResult() const {
    if (connection_->TimedOut()) return Failure(SwitchKind::TimedOut, connection_->WhyLost());
    return Failure(SwitchKind::Lost, connection_->WhyLost());
  }

  // What the compositor says of a head, as far as an assumed mode depends on it.
  struct HeadState {
    bool enabled;
    std::uint64_t currentMode;
    std::size_t modes;
    int x, y, transform;
    std::int32_t scale;
    bool operator==(const HeadState&) const = default;
  };
  static HeadState Described(const WlrHead& head) {
    return {head.enabled, head.currentMode, head.modes.size(), head.x, head.y, head.transform, head.scale};
  }

  struct Assumed {
    DisplayMode mode;
    HeadState described;  // holds while the compositor describes the head no other way
  };

  std::unique_ptr<Connection> connection_;
  wl_registry* registry_;
  std::unique_ptr<WlrOutputManager> manager_;
  std::string head_;  // the head worked on
  std::vector<std::pair<std::string, std::optional<DisplayMode>>> opening_;
  std::map<std::string, Assumed> assumed_;  // by head
};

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

}  // namespace

std::shared_ptr<DisplaySystem> OpenWaylandDisplay(std::string& why) {
  std::unique_ptr<Connection> connection = Connection::Open(why);
  if (!connection) return nullptr;
  Globals globals;
  wl_registry* registry = wl_display_get_registry(connection->Get());
  wl_registry_add_listener(registry, &kRegistryEvents, &globals);
  wl_callback* sync = wl_display_sync(connection->Get());
  wl_callback_add_listener(sync, &kSynced, &globals);
  const bool answered = connection->WaitFor([&] { return globals.synced; });
  wl_callback_destroy(sync);
  if (answered && globals.managerName == 0 && globals.kde) {
    // KWin: its own protocol, read through a registry of its own.
    wl_registry_destroy(registry);
    return OpenKdeDisplay(std::move(connection), why);
  }
  if (!answered || globals.managerName == 0) {
    why = !answered ? connection->WhyLost()
                    : "wayland: the compositor offers no output management KORVANE knows (zwlr_output_manager_v1, "
                      "kde_output_management_v2)";
    wl_registry_destroy(registry);
    return nullptr;
  }
  const std::uint32_t version = std::min(globals.managerVersion, wayland::WlrOutputVersionKnown());
  auto manager = WlrOutputManager::Bind(*connection, registry, globals.managerName, version);
  if (!manager) {
    why = connection->WhyLost();
    wl_registry_destroy(registry);
    return nullptr;
  }
  return std::make_shared<WaylandDisplay>(std::move(connection), registry, std::move(manager));
}

}  // namespace platform
