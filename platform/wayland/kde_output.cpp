// Wayland display backend for KDE Plasma (KWin): reads the kde_output_device_v2 globals
// and switches through kde_output_management_v2.
//
// Decisions a caller should know (the rest are the display's, head_display.cpp):
// - The devices are the heads, in the order the compositor announced them.
// - The protocol versions known here have neither custom modes nor a test without
//   applying: both are reported unsupported.
// - A switch names only the mode of the device asked for, and enables a device that is
//   off; KWin keeps everything else as it is. The devices' new state is waited for right
//   behind the answer.
#include "kde_output.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "kde-output-device-v2-client-protocol.h"
#include "kde-output-management-v2-client-protocol.h"
#include "head_display.h"

namespace platform {
namespace {

using wayland::Connection;
using wayland::Head;
using wayland::HeadAnswer;
using wayland::HeadChange;
using wayland::HeadMode;
using wayland::HeadProtocol;

constexpr const char* kManagement = "kde_output_management_v2";
constexpr const char* kDevice = "kde_output_device_v2";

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

extern const wl_registry_listener kRegistryEvents;

// The device globals of one registry, and the management that configures them.
class KdeOutputs final : public HeadProtocol {
 public:
  explicit KdeOutputs(Connection& connection) : connection_(connection) {}
  ~KdeOutputs() override {
    for (auto& device : heads_) DestroyDevice(*device);
    if (management_ != nullptr) kde_output_management_v2_destroy(management_);
    if (registry_ != nullptr) wl_registry_destroy(registry_);
  }

  // Reads the registry: the globals, then every device's first description (each ends
  // with done). False when the connection fails first.
  bool Read() {
    registry_ = wl_display_get_registry(connection_.Get());
    wl_registry_add_listener(registry_, &kRegistryEvents, this);
    bool synced = false;
    wl_callback* sync = wl_display_sync(connection_.Get());
    wl_callback_add_listener(sync, &kSynced, &synced);
    const bool answered = connection_.WaitFor([&] { return synced; });
    wl_callback_destroy(sync);
    return answered && connection_.WaitFor([&] {
      return std::all_of(heads_.begin(), heads_.end(),
                         [](const auto& d) { return static_cast<const KdeDevice&>(*d).dones > 0; });
    });
  }
  // Binds the management the registry offered; false when it offered none.
  bool BindManagement() {
    if (managementName_ == 0) return false;
    version_ = std::min(managementVersion_, static_cast<std::uint32_t>(kde_output_management_v2_interface.version));
    management_ = static_cast<kde_output_management_v2*>(
        wl_registry_bind(registry_, managementName_, &kde_output_management_v2_interface, version_));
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

  HeadAnswer Apply(const HeadChange& change, bool) override {
    // The protocol has no custom mode, nor a test: the display asks for neither.
    const auto* device = static_cast<const KdeDevice*>(FindHead(change.head));
    if (device == nullptr || change.mode == nullptr) return HeadAnswer::Refused;
    kde_output_configuration_v2* configuration = kde_output_management_v2_create_configuration(management_);
    Answer answer;
    kde_output_configuration_v2_add_listener(configuration, &kConfigurationEvents, &answer);
    // A mode alone leaves a device that is off as it is: one configuration lights it at
    // that mode, as a switch on x11 lights an output.
    if (!device->enabled) kde_output_configuration_v2_enable(configuration, device->proxy, 1);
    kde_output_configuration_v2_mode(configuration, device->proxy, static_cast<const KdeMode*>(change.mode)->proxy);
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

  // The registry's events (its listener calls them): a device is bound as it comes.
  static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto* self = static_cast<KdeOutputs*>(data);
    if (std::strcmp(interface, kManagement) == 0) {
      self->managementName_ = name;
      self->managementVersion_ = version;
    } else if (std::strcmp(interface, kDevice) == 0) {
      auto device = std::make_unique<KdeDevice>();
      device->global = name;
      device->owner = self;
      const std::uint32_t bound = std::min(version, static_cast<std::uint32_t>(kde_output_device_v2_interface.version));
      device->proxy =
          static_cast<kde_output_device_v2*>(wl_registry_bind(registry, name, &kde_output_device_v2_interface, bound));
      kde_output_device_v2_add_listener(device->proxy, &kDeviceEvents, device.get());
      self->heads_.push_back(std::move(device));
    }
  }
  static void GlobalRemoved(void* data, wl_registry*, std::uint32_t name) {
    auto& devices = static_cast<KdeOutputs*>(data)->heads_;
    for (auto it = devices.begin(); it != devices.end(); ++it) {
      if (static_cast<const KdeDevice&>(**it).global != name) continue;
      DestroyDevice(**it);
      devices.erase(it);
      return;
    }
  }

 private:
  Connection& connection_;
  wl_registry* registry_ = nullptr;
  kde_output_management_v2* management_ = nullptr;
  std::uint32_t managementName_ = 0, managementVersion_ = 0;
  std::uint32_t version_ = 0;
};

const wl_registry_listener kRegistryEvents = {
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
      KdeOutputs::Global(data, registry, name, interface, version);
    },
    [](void* data, wl_registry* registry, std::uint32_t name) { KdeOutputs::GlobalRemoved(data, registry, name); },
};

void CountDone(KdeDevice& device) {
  ++device.dones;
  device.owner->Done();
}

}  // namespace

std::shared_ptr<DisplaySystem> OpenKdeDisplay(std::unique_ptr<Connection> connection, std::string& why) {
  auto outputs = std::make_unique<KdeOutputs>(*connection);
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
