// Wayland display backend for KDE Plasma (KWin): reads the kde_output_device_v2 globals
// and switches through kde_output_management_v2.
//
// Decisions a caller should know:
// - The display is the first enabled device in the order the compositor announced them
//   (the first device when none is enabled), kept by name from then on.
// - The protocol versions known here have neither custom modes nor a test without
//   applying: both are reported unsupported.
// - A switch names only the mode of the device asked for, and enables a device that is
//   off; KWin keeps everything else as it is. It is done only when the compositor
//   answered applied and the device then shows the mode asked for. Waits are bounded as
//   for the wlroots backend.
#include "kde_output.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "kde-output-device-v2-client-protocol.h"
#include "kde-output-management-v2-client-protocol.h"

namespace platform {
namespace {

using wayland::Connection;

constexpr int kBitsPerPixel = 32;
constexpr const char* kManagement = "kde_output_management_v2";
constexpr const char* kDevice = "kde_output_device_v2";

struct KdeDevice;

struct KdeMode {
  kde_output_device_mode_v2* proxy = nullptr;
  KdeDevice* device = nullptr;  // the device that listed it
  std::list<std::unique_ptr<KdeMode>>::iterator place;  // its own entry in device->modes
  std::uint64_t id = 0;
  int width = 0, height = 0, refreshMilliHz = 0;
  bool preferred = false;
};

struct KdeDevice {
  std::uint32_t global = 0;
  kde_output_device_v2* proxy = nullptr;
  std::string name, make, model, serial;
  bool enabled = false;
  int x = 0, y = 0;
  int transform = 0;
  double scale = 1;
  kde_output_device_mode_v2* current = nullptr;
  // A list: each mode's events find it, and its removal drops it, without a search.
  std::list<std::unique_ptr<KdeMode>> modes;
  std::uint64_t dones = 0;

  const KdeMode* Current() const {
    for (const auto& mode : modes)
      if (mode->proxy == current) return mode.get();
    return nullptr;
  }
  const KdeMode* FindMode(std::uint64_t id) const {
    for (const auto& mode : modes)
      if (mode->id == id) return mode.get();
    return nullptr;
  }
};

std::uint64_t NextModeId() {
  static std::uint64_t last = 0;
  return ++last;
}

// A mode's events carry the mode itself: its proxy's data.
KdeMode* ModeOf(void* data) { return static_cast<KdeMode*>(data); }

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
      KdeDevice* device = ModeOf(data)->device;
      if (device->current == proxy) device->current = nullptr;
      device->modes.erase(ModeOf(data)->place);
      kde_output_device_mode_v2_destroy(proxy);
    },
};

KdeDevice* DeviceOf(void* data) { return static_cast<KdeDevice*>(data); }

// Every text the compositor sends is cleaned here, the one place it comes in.
std::string Clean(const char* text) { return wayland::EventText(text); }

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
    [](void* data, kde_output_device_v2*, kde_output_device_mode_v2* mode) { DeviceOf(data)->current = mode; },
    // mode
    [](void* data, kde_output_device_v2*, kde_output_device_mode_v2* proxy) {
      auto& modes = DeviceOf(data)->modes;
      KdeMode* mode = modes.emplace_back(std::make_unique<KdeMode>()).get();
      mode->proxy = proxy;
      mode->device = DeviceOf(data);
      mode->id = NextModeId();
      mode->place = std::prev(modes.end());
      kde_output_device_mode_v2_add_listener(proxy, &kModeEvents, mode);
    },
    // done
    [](void* data, kde_output_device_v2*) { ++DeviceOf(data)->dones; },
    // scale
    [](void* data, kde_output_device_v2*, wl_fixed_t factor) { DeviceOf(data)->scale = wl_fixed_to_double(factor); },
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

struct Registry {
  std::uint32_t management = 0, managementVersion = 0;
  std::vector<std::unique_ptr<KdeDevice>> devices;
  bool synced = false;
};

const wl_registry_listener kRegistryEvents = {
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
      auto* self = static_cast<Registry*>(data);
      if (std::strcmp(interface, kManagement) == 0) {
        self->management = name;
        self->managementVersion = version;
      } else if (std::strcmp(interface, kDevice) == 0) {
        auto device = std::make_unique<KdeDevice>();
        device->global = name;
        const std::uint32_t bound =
            std::min(version, static_cast<std::uint32_t>(kde_output_device_v2_interface.version));
        device->proxy =
            static_cast<kde_output_device_v2*>(wl_registry_bind(registry, name, &kde_output_device_v2_interface, bound));
        kde_output_device_v2_add_listener(device->proxy, &kDeviceEvents, device.get());
        self->devices.push_back(std::move(device));
      }
    },
    [](void* data, wl_registry*, std::uint32_t name) {
      auto& devices = static_cast<Registry*>(data)->devices;
      for (auto it = devices.begin(); it != devices.end(); ++it) {
        if ((*it)->global != name) continue;
        for (auto& mode : (*it)->modes) kde_output_device_mode_v2_destroy(mode->proxy);
        kde_output_device_v2_destroy((*it)->proxy);
        devices.erase(it);
        return;
      }
    },
};

const wl_callback_listener kSynced = {
    [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; },
};

enum class Answer { Applied, Failed, None };

const kde_output_configuration_v2_listener kConfigurationEvents = {
    [](void* data, kde_output_configuration_v2*) { *static_cast<Answer*>(data) = Answer::Applied; },
    [](void* data, kde_output_configuration_v2*) { *static_cast<Answer*>(data) = Answer::Failed; },
};

struct KdeNativeMode final : NativeMode {
  explicit KdeNativeMode(std::uint64_t id) : id(id) {}
  std::uint64_t id;
};

SwitchResult Failure(SwitchKind kind, std::string reason) { return {kind, std::move(reason), std::nullopt}; }

std::string Asked(const DisplayMode& mode) {
  std::string text = std::to_string(mode.width) + "x" + std::to_string(mode.height);
  if (mode.refreshMilliHz != 0) {
    char refresh[32];
    std::snprintf(refresh, sizeof refresh, " at %.3f Hz", mode.refreshMilliHz / 1000.0);
    text += refresh;
  }
  return text;
}

class KdeDisplay final : public DisplaySystem {
 public:
  KdeDisplay(std::unique_ptr<Connection> connection, wl_registry* registry, std::unique_ptr<Registry> globals,
             kde_output_management_v2* management, std::uint32_t version)
      : connection_(std::move(connection)),
        registry_(registry),
        globals_(std::move(globals)),
        management_(management),
        version_(version) {
    const KdeDevice* chosen = nullptr;
    for (const auto& device : globals_->devices) {
      opening_.push_back({device->name, ShownBy(*device)});
      if (chosen == nullptr && device->enabled) chosen = device.get();
    }
    if (chosen == nullptr && !globals_->devices.empty()) chosen = globals_->devices.front().get();
    if (chosen != nullptr) device_ = chosen->name;
  }

  ~KdeDisplay() override {
    for (auto& device : globals_->devices) {
      for (auto& mode : device->modes) kde_output_device_mode_v2_destroy(mode->proxy);
      kde_output_device_v2_destroy(device->proxy);
    }
    kde_output_management_v2_destroy(management_);
    wl_registry_destroy(registry_);
  }

  const char* Name() const override { return "kde"; }
  std::string Description() const override {
    return "kde on " + connection_->Name() + ", " + kManagement + " version " + std::to_string(version_);
  }
  DisplayCapabilities Capabilities() const override {
    DisplayCapabilities can;
    can.customModes = false;
    can.testsModes = false;
    can.lasts = SwitchLasts::UntilChangedBack;
    return can;
  }
  bool Lost() const override { return connection_->Lost(); }
  bool TimedOut() const override { return connection_->TimedOut(); }
  std::string DisplayName() const override { return connection_->Name(); }

  Size ScreenSize() override {
    const std::optional<DisplayMode> mode = Current();
    const KdeDevice* device = Device();
    if (!mode || device == nullptr) return {};
    return device->transform % 2 == 1 ? Size{mode->height, mode->width} : Size{mode->width, mode->height};
  }
  int BitsPerPixel() override { return Fresh() ? kBitsPerPixel : 0; }
  int Planes() override { return Fresh() ? 1 : 0; }
  bool ShowsAMode() override { return Current().has_value(); }

  std::optional<DisplayMode> Current() override {
    if (!Fresh()) return std::nullopt;
    const KdeDevice* device = Device();
    return device ? ShownBy(*device) : std::nullopt;
  }

  std::vector<DisplayMode> Modes() override {
    std::vector<DisplayMode> modes;
    if (!Fresh()) return modes;
    if (const KdeDevice* device = Device())
      for (const auto& mode : device->modes)
        if (mode->width > 0 && mode->height > 0) modes.push_back(ModeOf(*device, *mode));
    return modes;
  }

  std::vector<OutputInfo> Outputs() override {
    std::vector<OutputInfo> outputs;
    if (!Fresh()) return outputs;
    for (const auto& device : globals_->devices) {
      OutputInfo output;
      output.name = device->name;
      output.make = device->make;
      output.model = device->model;
      output.serial = device->serial;
      output.mode = ShownBy(*device);
      output.enabled = device->enabled;
      output.primary = device->name == device_;
      output.x = device->x;
      output.y = device->y;
      outputs.push_back(std::move(output));
    }
    return outputs;
  }

  bool SelectOutput(const std::string& name, std::string& whyNot) override {
    Fresh();
    if (Find(name) == nullptr) {
      whyNot = "kde: the compositor has no output device named '" + name + "'";
      return false;
    }
    device_ = name;
    return true;
  }

  SwitchResult Switch(const DisplayMode& mode) override {
    if (auto failure = CannotSwitch(mode)) return *failure;
    const KdeMode* listed = FindListed(*Device(), mode);
    if (listed == nullptr) return Failure(SwitchKind::BadMode, "kde: output " + device_ + " lists no mode " + Asked(mode));
    return Apply(mode, *listed);
  }

  SwitchResult SwitchCustom(int, int, std::uint32_t) override {
    if (Gone()) return LostResult();
    return Failure(SwitchKind::NotSupported,
                   "kde: " + std::string(kManagement) + " has no custom modes; only the modes an output lists");
  }

  SwitchResult Test(const DisplayMode&) override {
    if (Gone()) return LostResult();
    return Failure(SwitchKind::NotSupported,
                   "kde: " + std::string(kManagement) + " cannot test a mode without applying it");
  }

  SwitchResult Restore() override {
    if (Gone()) return LostResult();
    for (const auto& [name, mode] : opening_) {
      if (name != device_) continue;
      if (!mode) return Failure(SwitchKind::Refused, "kde: output " + name + " showed no mode when it was first read");
      const KdeDevice* device = Find(name);
      if (device == nullptr) return Failure(SwitchKind::Refused, "kde: output " + name + " is gone");
      const KdeMode* listed = FindListed(*device, *mode);
      if (listed == nullptr)
        return Failure(SwitchKind::Refused, "kde: output " + name + " no longer lists " + Asked(*mode));
      return Apply(*mode, *listed);
    }
    return Failure(SwitchKind::Refused, "kde: output " + device_ + " was not there when the compositor was first read");
  }

 private:
  bool Fresh() {
    if (connection_->Lost()) return false;
    connection_->TakeWaiting();
    return !connection_->Lost();
  }
  bool Gone() { return !Fresh(); }

  const KdeDevice* Find(const std::string& name) const {
    for (const auto& device : globals_->devices)
      if (device->name == name) return device.get();
    return nullptr;
  }
  const KdeDevice* Device() const { return Find(device_); }

  DisplayMode ModeOf(const KdeDevice& device, const KdeMode& mode) const {
    DisplayMode result;
    result.width = mode.width;
    result.height = mode.height;
    result.bitsPerPixel = kBitsPerPixel;
    result.refreshMilliHz = static_cast<std::uint32_t>(mode.refreshMilliHz);
    result.preferred = mode.preferred;
    result.output = device.name;
    result.native = std::make_shared<KdeNativeMode>(mode.id);
    return result;
  }

  std::optional<DisplayMode> ShownBy(const KdeDevice& device) const {
    const KdeMode* mode = device.Current();
    if (!device.enabled || mode == nullptr || mode->width <= 0 || mode->height <= 0) return std::nullopt;
    return ModeOf(device, *mode);
  }

  std::optional<SwitchResult> CannotSwitch(const DisplayMode& mode) {
    if (Gone()) return LostResult();
    if (mode.bitsPerPixel && *mode.bitsPerPixel != kBitsPerPixel)
      return Failure(SwitchKind::BadMode, "kde: the compositor shows 32 bits per pixel and has no depth to change");
    if (Device() == nullptr)
      return Failure(SwitchKind::Refused, device_.empty() ? std::string("kde: the compositor has no output device")
                                                          : "kde: output " + device_ + " is gone");
    return std::nullopt;
  }

  // The mode object a request names: its own while still listed at that size, else the
  // first of that size and (when non-zero) refresh.
  static const KdeMode* FindListed(const KdeDevice& device, const DisplayMode& mode) {
    if (auto* native = dynamic_cast<const KdeNativeMode*>(mode.native.get())) {
      const KdeMode* own = device.FindMode(native->id);
      if (own != nullptr && own->width == mode.width && own->height == mode.height) return own;
    }
    for (const auto& listed : device.modes)
      if (listed->width == mode.width && listed->height == mode.height && listed->width > 0 &&
          (mode.refreshMilliHz == 0 || static_cast<std::uint32_t>(listed->refreshMilliHz) == mode.refreshMilliHz))
        return listed.get();
    return nullptr;
  }

  SwitchResult Apply(const DisplayMode& asked, const KdeMode& mode) {
    const std::string name = device_;
    kde_output_configuration_v2* configuration = kde_output_management_v2_create_configuration(management_);
    Answer answer = Answer::None;
    kde_output_configuration_v2_add_listener(configuration, &kConfigurationEvents, &answer);
    // A mode alone leaves a device that is off as it is: one configuration lights it at
    // that mode, as a switch on x11 lights an output.
    if (!Device()->enabled) kde_output_configuration_v2_enable(configuration, Device()->proxy, 1);
    kde_output_configuration_v2_mode(configuration, Device()->proxy, mode.proxy);
    kde_output_configuration_v2_apply(configuration);
    connection_->WaitFor([&] { return answer != Answer::None; });
    // The devices' new state, which the compositor may send right after its answer.
    if (!connection_->Lost()) {
      bool synced = false;
      wl_callback* sync = wl_display_sync(connection_->Get());
      wl_callback_add_listener(sync, &kSynced, &synced);
      connection_->WaitFor([&] { return synced; });
      wl_callback_destroy(sync);
    }
    kde_output_configuration_v2_destroy(configuration);
    if (connection_->Lost()) return LostResult();
    connection_->TakeWaiting();  // sends the destroy
    if (answer == Answer::Failed)
      return Failure(SwitchKind::Refused, "kde: the compositor refused mode " + Asked(asked) + " on output " + name);
    return ReadBack(asked, name);
  }

  SwitchResult ReadBack(const DisplayMode& asked, const std::string& name) {
    const KdeDevice* device = Find(name);
    if (device == nullptr) return Failure(SwitchKind::Refused, "kde: output " + name + " went away during the switch");
    const KdeMode* shown = device->Current();
    if (!device->enabled || shown == nullptr || shown->width <= 0 || shown->height <= 0)
      return Failure(SwitchKind::Refused,
                     "kde: the compositor said it applied " + Asked(asked) + ", but output " + name + " now shows no mode");
    if (shown->width != asked.width || shown->height != asked.height ||
        (asked.refreshMilliHz != 0 && std::abs(shown->refreshMilliHz - static_cast<int>(asked.refreshMilliHz)) > 1)) {
      DisplayMode now;
      now.width = shown->width;
      now.height = shown->height;
      now.refreshMilliHz = static_cast<std::uint32_t>(shown->refreshMilliHz);
      return Failure(SwitchKind::Refused, "kde: the compositor said it applied " + Asked(asked) + ", but output " + name +
                                              " shows " + Asked(now));
    }
    return {};
  }

  // The connection's own line, named after this display.
  SwitchResult LostResult() const {
    std::string why = connection_->WhyLost();
    if (why.rfind("wayland: ", 0) == 0) why.replace(0, 9, "kde: ");
    return Failure(connection_->TimedOut() ? SwitchKind::TimedOut : SwitchKind::Lost, std::move(why));
  }

  std::unique_ptr<Connection> connection_;
  wl_registry* registry_;
  std::unique_ptr<Registry> globals_;
  kde_output_management_v2* management_;
  std::uint32_t version_;
  std::string device_;
  std::vector<std::pair<std::string, std::optional<DisplayMode>>> opening_;
};

}  // namespace

std::shared_ptr<DisplaySystem> OpenKdeDisplay(std::unique_ptr<Connection> connection, std::string& why) {
  auto globals = std::make_unique<Registry>();
  wl_registry* registry = wl_display_get_registry(connection->Get());
  wl_registry_add_listener(registry, &kRegistryEvents, globals.get());
  // The globals, then every device's first description (each ends with done).
  bool synced = false;
  wl_callback* sync = wl_display_sync(connection->Get());
  wl_callback_add_listener(sync, &kSynced, &synced);
  bool answered = connection->WaitFor([&] { return synced; });
  wl_callback_destroy(sync);
  if (answered)
    answered = connection->WaitFor([&] {
      return std::all_of(globals->devices.begin(), globals->devices.end(), [](const auto& d) { return d->dones > 0; });
    });
  auto drop = [&] {
    for (auto& device : globals->devices) {
      for (auto& mode : device->modes) kde_output_device_mode_v2_destroy(mode->proxy);
      kde_output_device_v2_destroy(device->proxy);
    }
    wl_registry_destroy(registry);
  };
  if (!answered || globals->management == 0) {
    why = !answered ? connection->WhyLost() : "kde: the compositor no longer offers " + std::string(kManagement);
    drop();
    return nullptr;
  }
  const std::uint32_t version =
      std::min(globals->managementVersion, static_cast<std::uint32_t>(kde_output_management_v2_interface.version));
  auto* management = static_cast<kde_output_management_v2*>(
      wl_registry_bind(registry, globals->management, &kde_output_management_v2_interface, version));
  return std::make_shared<KdeDisplay>(std::move(connection), registry, std::move(globals), management, version);
}

}  // namespace platform
