/*
 * Reads and switches the outputs of a compositor through zwlr_output_manager_v1. Bind creates the
 * manager and waits for the first description: head and mode events fill WlrHead and WlrMode
 * objects, and a done event closes the description with a serial. Apply sends that serial with the
 * requested settings and waits for the verdict. Each proxy carries the address of its object as
 * user data, so these objects must stay in place while their proxies live. Events arrive only
 * while the Connection dispatches, which means that any wait, including those in Apply, can change
 * or remove heads.
 */
#include "wlr_output.h"

#include <wayland-client.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wlr-output-management-unstable-v1-client-protocol.h"

namespace platform::wayland {
namespace {

// The struct does not destroy its proxy. Whoever drops a mode must do that: OnModeFinished,
// HeadEvents::Finished or the manager's destructor.
struct WlrMode final : HeadMode {
  zwlr_output_mode_v1* proxy = nullptr;
};

struct WlrHead final : Head {
  zwlr_output_head_v1* proxy = nullptr;
  // The way back to the manager's list, from which HeadEvents::Finished removes the head.
  WlrOutputManager* owner = nullptr;
};

// The casts are unchecked, so both functions may be given only heads and modes created in this
// file.
zwlr_output_mode_v1* ProxyOf(const HeadMode& mode) { return static_cast<const WlrMode&>(mode).proxy; }
zwlr_output_head_v1* ProxyOf(const Head& head) { return static_cast<const WlrHead&>(head).proxy; }

// A mode's events carry the mode itself: its proxy's data.
WlrMode* ModeOf(void* data) { return static_cast<WlrMode*>(data); }

void OnModeSize(void* data, zwlr_output_mode_v1*, int32_t width, int32_t height) {
  ModeOf(data)->width = width;
  ModeOf(data)->height = height;
}
void OnModeRefresh(void* data, zwlr_output_mode_v1*, int32_t refresh) {
  // A negative rate is stored as 0; 59940, which is 59.94 Hz, is kept as it is.
  ModeOf(data)->refreshMilliHz = std::max(refresh, 0);
}
void OnModePreferred(void* data, zwlr_output_mode_v1*) { ModeOf(data)->preferred = true; }
// The proxy destroyed is the event's argument, so nothing is read from mode after RemoveMode.
void OnModeFinished(void* data, zwlr_output_mode_v1* proxy) {
  WlrMode* mode = ModeOf(data);
  mode->head->RemoveMode(*mode);
  zwlr_output_mode_v1_destroy(proxy);
}
const zwlr_output_mode_v1_listener kModeEvents = {OnModeSize, OnModeRefresh, OnModePreferred, OnModeFinished};

// True only for a disabled head that lists a mode without a usable size. Disabled with a 0x0 mode
// gives true; disabled with no modes at all, or enabled with a 0x0 mode, gives false.
bool DescribedAsNoMode(const Head& head) {
  if (head.enabled) return false;
  for (const auto& mode : head.modes)
    if (mode->width <= 0 || mode->height <= 0) return true;
  return false;
}

}  // namespace

// The head's events, which reach the manager through the head's owner. Every text the
// compositor sends is cleaned here, the one place it comes in: a monitor's EDID reaches
// it as the monitor wrote it.
struct HeadEvents {
  static WlrHead* Head(void* data) { return static_cast<WlrHead*>(data); }
  static std::string Clean(const char* text) { return EventText(text); }
  static void Name(void* data, zwlr_output_head_v1*, const char* name) { Head(data)->name = Clean(name); }
  static void Description(void* data, zwlr_output_head_v1*, const char* text) { Head(data)->description = Clean(text); }
  // Ignored, but the slot must be filled: libwayland aborts when an event arrives for a null
  // listener entry.
  static void PhysicalSize(void*, zwlr_output_head_v1*, int32_t, int32_t) {}
  static void Mode(void* data, zwlr_output_head_v1*, zwlr_output_mode_v1* proxy) {
    WlrMode& mode = Head(data)->AddMode<WlrMode>();
    mode.proxy = proxy;
    zwlr_output_mode_v1_add_listener(proxy, &kModeEvents, &mode);
  }
  static void Enabled(void* data, zwlr_output_head_v1*, int32_t enabled) { Head(data)->enabled = enabled != 0; }
  // Relies on Mode having run for this proxy, since adding the listener there is what sets the
  // user data read here. A null proxy clears the current mode.
  static void CurrentMode(void* data, zwlr_output_head_v1*, zwlr_output_mode_v1* proxy) {
    Head(data)->SetCurrent(proxy ? ModeOf(zwlr_output_mode_v1_get_user_data(proxy)) : nullptr);
  }
  static void Position(void* data, zwlr_output_head_v1*, int32_t x, int32_t y) {
    Head(data)->x = x;
    Head(data)->y = y;
    // Tells a head placed at 0,0 from one whose position was never sent.
    Head(data)->placed = true;
  }
  static void Transform(void* data, zwlr_output_head_v1*, int32_t transform) { Head(data)->transform = transform; }
  // Kept unconverted as wl_fixed_t, in 256ths: a scale of 1.5 is stored as 384.
  static void Scale(void* data, zwlr_output_head_v1*, wl_fixed_t scale) { Head(data)->scale = scale; }
  // The mode proxies go first, because erasing the list entry frees the head and its modes. After
  // the erase, head is dangling and only the proxy argument is used.
  static void Finished(void* data, zwlr_output_head_v1* proxy) {
    WlrHead* head = Head(data);
    for (auto& mode : head->modes) zwlr_output_mode_v1_destroy(ProxyOf(*mode));
    auto& heads = head->owner->heads_;
    heads.erase(std::remove_if(heads.begin(), heads.end(), [&](const auto& h) { return h.get() == head; }),
                heads.end());
    zwlr_output_head_v1_destroy(proxy);
  }
  static void Make(void* data, zwlr_output_head_v1*, const char* text) { Head(data)->make = Clean(text); }
  static void Model(void* data, zwlr_output_head_v1*, const char* text) { Head(data)->model = Clean(text); }
  static void Serial(void* data, zwlr_output_head_v1*, const char* text) { Head(data)->serial = Clean(text); }
};

namespace {

// Entries are matched to events by position, so their order must follow the generated listener
// struct.
const zwlr_output_head_v1_listener kHeadEvents = {
    HeadEvents::Name,     HeadEvents::Description, HeadEvents::PhysicalSize, HeadEvents::Mode,  HeadEvents::Enabled,
    HeadEvents::CurrentMode, HeadEvents::Position, HeadEvents::Transform,    HeadEvents::Scale, HeadEvents::Finished,
    HeadEvents::Make,     HeadEvents::Model,       HeadEvents::Serial,
};

const zwlr_output_manager_v1_listener kManagerEvents = {
    [](void* data, zwlr_output_manager_v1* m, zwlr_output_head_v1* h) { WlrOutputManager::OnHeadEvent(data, m, h); },
    [](void* data, zwlr_output_manager_v1* m, uint32_t serial) { WlrOutputManager::OnDoneEvent(data, m, serial); },
    [](void* data, zwlr_output_manager_v1* m) { WlrOutputManager::OnFinishedEvent(data, m); },
};

// Filled by two listeners, the configuration's and the sync's. answer stays empty until the
// compositor decides, which keeps "no answer yet" apart from a refusal.
struct ConfigurationAnswer {
  std::optional<HeadAnswer> answer;
  bool synced = false;
};

const zwlr_output_configuration_v1_listener kConfigurationEvents = {
    [](void* data, zwlr_output_configuration_v1*) { static_cast<ConfigurationAnswer*>(data)->answer = HeadAnswer::Applied; },
    [](void* data, zwlr_output_configuration_v1*) { static_cast<ConfigurationAnswer*>(data)->answer = HeadAnswer::Refused; },
    [](void* data, zwlr_output_configuration_v1*) {
      static_cast<ConfigurationAnswer*>(data)->answer = HeadAnswer::Cancelled;
    },
};

const wl_callback_listener kSynced = {
    [](void* data, wl_callback*, uint32_t) { static_cast<ConfigurationAnswer*>(data)->synced = true; },
};

}  // namespace

// The version of the generated protocol code. OpenWaylandDisplay binds the lower of this and the
// announced version, because neither side may be asked for more than it knows.
std::uint32_t WlrOutputVersionKnown() { return static_cast<std::uint32_t>(zwlr_output_manager_v1_interface.version); }

WlrOutputManager::WlrOutputManager(Connection& connection, std::unique_ptr<Registry> registry,
                                   zwlr_output_manager_v1* manager, std::uint32_t version)
    : connection_(connection), registry_(std::move(registry)), manager_(manager), version_(version) {
  zwlr_output_manager_v1_add_listener(manager_, &kManagerEvents, this);
}

// Uses the connection's display, so the Connection must outlive the manager. registry_ is a member
// and is released after this body has run.
WlrOutputManager::~WlrOutputManager() {
  for (auto& head : heads_) {
    for (auto& mode : head->modes) zwlr_output_mode_v1_destroy(ProxyOf(*mode));
    zwlr_output_head_v1_destroy(ProxyOf(*head));
  }
  // stop would ask for a finished event nobody waits for; the proxy goes with the connection.
  zwlr_output_manager_v1_destroy(manager_);
}

const HeadProtocol::Profile& WlrOutputManager::Describe() const {
  static const Profile profile = [] {
    Profile p{"wayland", "zwlr_output_manager_v1", "head", "head"};
    p.answersBeforeDescribing = true;
    p.writesUnknownRefresh = true;
    return p;
  }();
  return profile;
}

// The bind request is only queued here, so the listener is in place before WaitFor sends it and
// dispatches the first event. A finished event also ends the wait and still returns a manager. On
// failure the manager and the registry are destroyed while the caller's connection is open, and
// the caller takes the reason from it.
std::unique_ptr<WlrOutputManager> WlrOutputManager::Bind(Connection& connection, std::unique_ptr<Registry> registry,
                                                         std::uint32_t name, std::uint32_t version) {
  auto* proxy = static_cast<zwlr_output_manager_v1*>(
      wl_registry_bind(registry->Get(), name, &zwlr_output_manager_v1_interface, version));
  std::unique_ptr<WlrOutputManager> manager(new WlrOutputManager(connection, std::move(registry), proxy, version));
  // The compositor describes every head at once on binding, ending with done.
  if (!connection.WaitFor([&] { return manager->descriptions_ > 0 || manager->finished_; })) return nullptr;
  return manager;
}

void WlrOutputManager::OnHeadEvent(void* data, zwlr_output_manager_v1*, zwlr_output_head_v1* proxy) {
  auto* self = static_cast<WlrOutputManager*>(data);
  auto head = std::make_unique<WlrHead>();
  head->proxy = proxy;
  head->owner = self;
  zwlr_output_head_v1_add_listener(proxy, &kHeadEvents, head.get());
  // The list owns heads by pointer, so its growth does not move the WlrHead the listener refers
  // to.
  self->heads_.push_back(std::move(head));
}

// The serial names the state just described, and Apply hands it back so that the compositor can
// cancel a configuration based on an older state. The counter lets a waiter see that a description
// has been completed.
void WlrOutputManager::OnDoneEvent(void* data, zwlr_output_manager_v1*, std::uint32_t serial) {
  auto* self = static_cast<WlrOutputManager*>(data);
  self->serial_ = serial;
  ++self->descriptions_;
}

void WlrOutputManager::OnFinishedEvent(void* data, zwlr_output_manager_v1*) {
  static_cast<WlrOutputManager*>(data)->finished_ = true;
}

bool WlrOutputManager::Undescribed(const Head& head) const { return DescribedAsNoMode(head); }

LayoutCapabilities WlrOutputManager::Layout() const {
  LayoutCapabilities can;
  can.modes = can.positions = can.scale = can.rotation = can.reflection = can.onOff = true;
  can.tests = true;
  can.oneStep = true;
  // A head 3840 pixels wide at scale 2 takes up 1920, so its right-hand neighbour starts at x =
  // 1920.
  can.logicalPlaces = true;  // wlroots lays heads out by their size over their scale
  can.negativePlaces = true;
  return can;
}

// All heads go into one configuration, so the compositor accepts or refuses them together. The
// head and mode pointers in settings are used only before the wait, since events handled during it
// may free what they point to.
HeadAnswer WlrOutputManager::Apply(const std::vector<HeadSetting>& settings, bool testOnly) {
  zwlr_output_configuration_v1* configuration = zwlr_output_manager_v1_create_configuration(manager_, serial_);
  ConfigurationAnswer answer;
  zwlr_output_configuration_v1_add_listener(configuration, &kConfigurationEvents, &answer);
  std::vector<zwlr_output_configuration_head_v1*> named;
  // The protocol wants every head named, each enabled or disabled; what a setting leaves
  // unset the compositor keeps.
  for (const HeadSetting& setting : settings) {
    // A disabled head takes no further settings: the request returns no object to set them on, so
    // its mode, position and the rest are ignored.
    if (!setting.enabled) {
      zwlr_output_configuration_v1_disable_head(configuration, ProxyOf(*setting.head));
      continue;
    }
    auto* configured = zwlr_output_configuration_v1_enable_head(configuration, ProxyOf(*setting.head));
    // A listed mode wins over a custom size. With no mode and a width of 0, no mode request is
    // sent.
    if (setting.mode != nullptr)
      zwlr_output_configuration_head_v1_set_mode(configured, ProxyOf(*setting.mode));
    else if (setting.width > 0)
      zwlr_output_configuration_head_v1_set_custom_mode(configured, setting.width, setting.height,
                                                        setting.refreshMilliHz);
    if (setting.position)
      zwlr_output_configuration_head_v1_set_position(configured, setting.position->first, setting.position->second);
    if (setting.transform) zwlr_output_configuration_head_v1_set_transform(configured, *setting.transform);
    if (setting.scale) zwlr_output_configuration_head_v1_set_scale(configured, *setting.scale);
    named.push_back(configured);
  }
  if (testOnly)
    zwlr_output_configuration_v1_test(configuration);
  else
    zwlr_output_configuration_v1_apply(configuration);
  // The compositor's answer, and everything it sent before answering a sync asked right
  // after: a new description of the heads comes with the same wait.
  wl_callback* sync = wl_display_sync(connection_.Get());
  wl_callback_add_listener(sync, &kSynced, &answer);
  // The result is not checked here, because the proxies below must be destroyed either way: their
  // listeners point at the local answer.
  connection_.WaitFor([&] { return answer.answer.has_value() && answer.synced; });
  wl_callback_destroy(sync);
  for (auto* configured : named) zwlr_output_configuration_head_v1_destroy(configured);
  zwlr_output_configuration_v1_destroy(configuration);
  // A failed wait leaves the connection lost, so past this line answer holds a value and can be
  // read.
  if (connection_.Lost()) return HeadAnswer::Lost;
  // The result is ignored because the verdict is already known; a connection lost here shows at
  // its next use.
  connection_.TakeWaiting();  // sends the destroy
  return *answer.answer;
}

}  // namespace platform::wayland
