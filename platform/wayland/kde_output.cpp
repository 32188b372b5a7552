// Wayland display backend for KDE Plasma (KWin): reads the kde_output_device_v2 globals
// and switches through kde_output_management_v2.
//
// Decisions a caller should know (the rest are the display's, head_display.cpp):
// - The devices are the heads, in the order the compositor announced them.
// - The protocol versions known here have neither custom modes nor a test without
//   applying: both are reported unsupported.
// - A configuration names every device: on or off, and where on its mode, place, turn and
//   scale. The primary output is the first of kde_output_order_v1's list; from version 2
//   of the management a configuration names it (set_primary_output), and from version 3
//   (which KWin 5.27 follows instead) it gives the outputs their order with the new
//   primary first (set_priority), but only when the primary changes. Without the order's
//   list there is no primary to read back, and none is offered.
// - The devices' new state is waited for right behind the answer.
#include "kde_output.h"

#include <wayland-client.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kde-output-device-v2-client-protocol.h"
#include "kde-output-management-v2-client-protocol.h"
#include "kde-output-order-v1-client-protocol.h"
#include "head_display.h"

namespace platform {
namespace {

using wayland::Connection;
using wayland::Head;
using wayland::HeadAnswer;
using wayland::HeadMode;
using wayland::HeadProtocol;
using wayland::HeadSetting;
using wayland::Registry;

constexpr const char* kManagement = "kde_output_management_v2";
constexpr const char* kDevice = "kde_output_device_v2";
constexpr const char* kOrder = "kde_output_order_v1";

struct KdeMode final : HeadMode {
  kde_output_device_mode_v2* proxy = nullptr;
};

struct KdeDevice final : Head {
  std::uint32_t global = 0;
  kde_output_device_v2* proxy = nullptr;
  std::uint64_t dones = 0;
  class KdeOutputs* owner = nullptr;
};

// A mode's events carry the mode itself: its proxy's data.
KdeMode* ModeOf(void* data) { return static_cast<KdeMode*>(data); }

void DestroyDevice(Head& head) {
  for (auto& mode : head.modes) kde_output_device_mode_v2_destroy(static_cast<KdeMode&>(*mode).proxy);
  kde_output_device_v2_destroy(static_cast<KdeDevice&>(head).proxy);
}

const kde_output_device_mode_v2_listener kModeEvents = {
    [](void* data, kde_output_device_mode_v2*, int32_t width, int32_t height) {
      ModeOf(data)->width = width;
      ModeOf(data)->height = height;
    },
    [](void* data, kde_output_device_mode_v2*, int32_t refresh) {
      ModeOf(data)->refreshMilliHz = std::max(refresh, 0);
    },
    [](void* data, kde_output_device_mode_v2*) { ModeOf(data)->preferred = true; },
    [](void* data, kde_output_device_mode_v2* proxy) {
      ModeOf(data)->head->RemoveMode(*ModeOf(data));
      kde_output_device_mode_v2_destroy(proxy);
    },
};

KdeDevice* DeviceOf(void* data) { return static_cast<KdeDevice*>(data); }

// Every text the compositor sends is cleaned here, the one place it comes in.
std::string Clean(const char* text) { return wayland::EventText(text); }

void CountDone(KdeDevice& device);

const kde_output_device_v2_listener kDeviceEvents = {
    // geometry
    [](void* data, kde_output_device_v2*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char* make,
       const char* model, int32_t transform) {
      KdeDevice* device = DeviceOf(data);
      device->x = x;
      device->y = y;
      device->make = Clean(make);
      device->model = Clean(model);
      device->transform = transform;
      device->placed = true;
    },
    // current_mode
    [](void* data, kde_output_device_v2*, kde_output_device_mode_v2* mode) {
      DeviceOf(data)->SetCurrent(mode ? ModeOf(kde_output_device_mode_v2_get_user_data(mode)) : nullptr);
    },
    // mode
    [](void* data, kde_output_device_v2*, kde_output_device_mode_v2* proxy) {
      KdeMode& mode = DeviceOf(data)->AddMode<KdeMode>();
      mode.proxy = proxy;
      kde_output_device_mode_v2_add_listener(proxy, &kModeEvents, &mode);
    },
    // done
    [](void* data, kde_output_device_v2*) { CountDone(*DeviceOf(data)); },
    // scale
    [](void* data, kde_output_device_v2*, wl_fixed_t factor) { DeviceOf(data)->scale = factor; },
    [](void*, kde_output_device_v2*, const char*) {},  // edid
    [](void* data, kde_output_device_v2*, int32_t enabled) { DeviceOf(data)->enabled = enabled != 0; },
    [](void*, kde_output_device_v2*, const char*) {},  // uuid
    [](void* data, kde_output_device_v2*, const char* serial) { DeviceOf(data)->serial = Clean(serial); },
    [](void*, kde_output_device_v2*, const char*) {},  // eisa_id
    [](void*, kde_output_device_v2*, uint32_t) {},     // capabilities
    [](void*, kde_output_device_v2*, uint32_t) {},     // overscan
    [](void*, kde_output_device_v2*, uint32_t) {},     // vrr_policy
    [](void*, kde_output_device_v2*, uint32_t) {},     // rgb_range
    [](void* data, kde_output_device_v2*, const char* name) { DeviceOf(data)->name = Clean(name); },
};

const wl_callback_listener kSynced = {
    [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; },
};

using Answer = std::optional<HeadAnswer>;

const kde_output_configuration_v2_listener kConfigurationEvents = {
    [](void* data, kde_output_configuration_v2*) { *static_cast<Answer*>(data) = HeadAnswer::Applied; },
    [](void* data, kde_output_configuration_v2*) { *static_cast<Answer*>(data) = HeadAnswer::Refused; },
};

// The outputs' order as KWin gives it: a list of names, complete at done.
struct OutputOrder {
  kde_output_order_v1* proxy = nullptr;
  std::vector<std::string> names, coming;
  bool done = false;
};

const kde_output_order_v1_listener kOrderEvents = {
    [](void* data, kde_output_order_v1*, const char* name) {
      static_cast<OutputOrder*>(data)->coming.push_back(Clean(name));
    },
    [](void* data, kde_output_order_v1*) {
      auto* order = static_cast<OutputOrder*>(data);
      order->names = std::move(order->coming);
      order->coming.clear();
      order->done = true;
    },
};

// The device globals of one registry, and the management that configures them.
class KdeOutputs final : public HeadProtocol, private Registry::Listener {
 public:
  KdeOutputs(Connection& connection, std::unique_ptr<Registry> registry)
      : connection_(connection), registry_(std::move(registry)) {}
  ~KdeOutputs() override {
    registry_->Listen(nullptr);
    for (auto& device : heads_) DestroyDevice(*device);
    if (order_.proxy != nullptr) kde_output_order_v1_destroy(order_.proxy);
    if (management_ != nullptr) kde_output_management_v2_destroy(management_);
  }

  // Takes the globals the registry announced (and those it announces from now on): each
  // device's first description (each ends with done) and the outputs' order are waited
  // for together. False when the connection fails first.
  bool Read() {
    registry_->Listen(this);
    for (const Registry::Global& global : registry_->Globals()) Added(global);
    return connection_.WaitFor([&] {
      return (order_.proxy == nullptr || order_.done) &&
             std::all_of(heads_.begin(), heads_.end(),
                         [](const auto& d) { return static_cast<const KdeDevice&>(*d).dones > 0; });
    });
  }
  // Binds the management the registry offered; false when it offered none.
  bool BindManagement() {
    const Registry::Global* management = registry_->Find(kManagement);
    if (management == nullptr) return false;
    version_ = std::min(management->version, static_cast<std::uint32_t>(kde_output_management_v2_interface.version));
    management_ = static_cast<kde_output_management_v2*>(
        wl_registry_bind(registry_->Get(), management->name, &kde_output_management_v2_interface, version_));
    return true;
  }

  const Profile& Describe() const override {
    static const Profile profile = [] {
      Profile p{"kde", kManagement, "output", "output device"};
      p.noCustomModes = "kde_output_management_v2 has no custom modes; only the modes an output lists";
      p.noTests = "kde_output_management_v2 cannot test a mode without applying it";
      return p;
    }();
    return profile;
  }
  std::uint32_t Version() const override { return version_; }

  LayoutCapabilities Layout() const override {
    LayoutCapabilities can;
    can.modes = can.positions = can.scale = can.rotation = can.reflection = can.onOff = true;
    can.primary = CanSetPrimary();
    can.tests = false;
    can.oneStep = true;
    can.logicalPlaces = true;  // KWin lays outputs out by their size over their scale
    can.negativePlaces = true;
    return can;
  }
  std::optional<std::string> Primary() const override {
    if (order_.proxy == nullptr) return std::nullopt;
    return order_.names.empty() ? std::string() : order_.names.front();
  }

  HeadAnswer Apply(const std::vector<HeadSetting>& settings, bool) override {
    // The protocol has no custom mode, nor a test: the display asks for neither.
    kde_output_configuration_v2* configuration = kde_output_management_v2_create_configuration(management_);
    Answer answer;
    kde_output_configuration_v2_add_listener(configuration, &kConfigurationEvents, &answer);
    const KdeDevice* primary = nullptr;
    for (const HeadSetting& setting : settings) {
      const auto& device = static_cast<const KdeDevice&>(*setting.head);
      kde_output_configuration_v2_enable(configuration, device.proxy, setting.enabled ? 1 : 0);
      if (!setting.enabled) continue;
      if (setting.mode != nullptr)
        kde_output_configuration_v2_mode(configuration, device.proxy, static_cast<const KdeMode*>(setting.mode)->proxy);
      if (setting.position)
        kde_output_configuration_v2_position(configuration, device.proxy, setting.position->first,
                                             setting.position->second);
      if (setting.transform) kde_output_configuration_v2_transform(configuration, device.proxy, *setting.transform);
      if (setting.scale) kde_output_configuration_v2_scale(configuration, device.proxy, *setting.scale);
      if (setting.primary) primary = &device;
    }
    if (primary != nullptr && CanSetPrimary() && Primary() != primary->name) NamePrimary(configuration, *primary, settings);
    kde_output_configuration_v2_apply(configuration);
    connection_.WaitFor([&] { return answer.has_value(); });
    // The devices' new state, which the compositor may send right after its answer.
    if (!connection_.Lost()) {
      bool synced = false;
      wl_callback* sync = wl_display_sync(connection_.Get());
      wl_callback_add_listener(sync, &kSynced, &synced);
      connection_.WaitFor([&] { return synced; });
      wl_callback_destroy(sync);
    }
    kde_output_configuration_v2_destroy(configuration);
    if (connection_.Lost()) return HeadAnswer::Lost;
    connection_.TakeWaiting();  // sends the destroy
    return *answer;
  }

  void Done() { ++descriptions_; }

 private:
  // set_primary_output from version 2; the order it gives, read back, from KWin's list.
  bool CanSetPrimary() const {
    return order_.proxy != nullptr && version_ >= KDE_OUTPUT_CONFIGURATION_V2_SET_PRIMARY_OUTPUT_SINCE_VERSION;
  }

  // The primary output named, and from version 3 the enabled outputs' order with it
  // first and the others as KWin orders them now (the disabled ones 0, as the protocol
  // wants).
  void NamePrimary(kde_output_configuration_v2* configuration, const KdeDevice& primary,
                   const std::vector<HeadSetting>& settings) {
    kde_output_configuration_v2_set_primary_output(configuration, primary.proxy);
    if (version_ < KDE_OUTPUT_CONFIGURATION_V2_SET_PRIORITY_SINCE_VERSION) return;
    std::vector<const HeadSetting*> enabled;
    for (const HeadSetting& setting : settings)
      if (setting.enabled) enabled.push_back(&setting);
    const auto rank = [&](const HeadSetting* setting) {
      if (setting->head == &primary) return -1;
      const auto found = std::find(order_.names.begin(), order_.names.end(), setting->head->name);
      return static_cast<int>(found - order_.names.begin());
    };
    std::stable_sort(enabled.begin(), enabled.end(),
                     [&](const HeadSetting* a, const HeadSetting* b) { return rank(a) < rank(b); });
    std::uint32_t priority = 0;
    for (const HeadSetting* setting : enabled)
      kde_output_configuration_v2_set_priority(configuration, static_cast<const KdeDevice&>(*setting->head).proxy,
                                               ++priority);
    for (const HeadSetting& setting : settings)
      if (!setting.enabled)
        kde_output_configuration_v2_set_priority(configuration, static_cast<const KdeDevice&>(*setting.head).proxy, 0);
  }

  // The registry's globals, as they come: a device, and the outputs' order, bound at once.
  void Added(const Registry::Global& global) override {
    if (global.interface == kOrder && order_.proxy == nullptr) {
      order_.proxy = static_cast<kde_output_order_v1*>(
          wl_registry_bind(registry_->Get(), global.name, &kde_output_order_v1_interface, 1));
      kde_output_order_v1_add_listener(order_.proxy, &kOrderEvents, &order_);
    } else if (global.interface == kDevice) {
      auto device = std::make_unique<KdeDevice>();
      device->global = global.name;
      device->owner = this;
      const std::uint32_t bound =
          std::min(global.version, static_cast<std::uint32_t>(kde_output_device_v2_interface.version));
      device->proxy = static_cast<kde_output_device_v2*>(
          wl_registry_bind(registry_->Get(), global.name, &kde_output_device_v2_interface, bound));
      kde_output_device_v2_add_listener(device->proxy, &kDeviceEvents, device.get());
      heads_.push_back(std::move(device));
    }
  }
  void Removed(std::uint32_t name) override {
    for (auto it = heads_.begin(); it != heads_.end(); ++it) {
      if (static_cast<const KdeDevice&>(**it).global != name) continue;
      DestroyDevice(**it);
      heads_.erase(it);
      ++departures_;
      return;
    }
  }

  Connection& connection_;
  std::unique_ptr<Registry> registry_;
  kde_output_management_v2* management_ = nullptr;
  std::uint32_t version_ = 0;
  OutputOrder order_;
};

void CountDone(KdeDevice& device) {
  ++device.dones;
  device.owner->Done();
}

}  // namespace

std::shared_ptr<DisplaySystem> OpenKdeDisplay(std::unique_ptr<Connection> connection,
                                              std::unique_ptr<Registry> registry, std::string& why) {
  auto outputs = std::make_unique<KdeOutputs>(*connection, std::move(registry));
  if (!outputs->Read()) {
    why = connection->WhyLost();
    return nullptr;
  }
  if (!outputs->BindManagement()) {
    why = "kde: the compositor no longer offers " + std::string(kManagement);
    return nullptr;
  }
  return wayland::OpenHeadDisplay(std::move(connection), std::move(outputs));
}

}  // namespace platform
