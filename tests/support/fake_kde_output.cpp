/*
 * Puts fake heads on the compositor as KDE output device globals, with a management global to
 * change them and an order global that lists heads by name. A client that binds a device is sent
 * its modes and state; it then fills a configuration, whose requests are only collected until
 * apply. The apply handler takes the next scripted answer and, if that is a success, has Impl
 * change the shared heads and send their new state before the answer. All protocol work runs on
 * the compositor's thread; the mutex guards what the test's thread reads.
 */
#include "fake_kde_output.h"

#include <wayland-server.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "kde-output-device-v2-server-protocol.h"
#include "kde-output-management-v2-server-protocol.h"
#include "kde-output-order-v1-server-protocol.h"

namespace testsupport {
namespace {

// One client's binding of one device, with the mode objects made for it.
struct Bound {
  FakeKdeOutput::Impl* impl;
  int head;
  wl_resource* device;
  // Entry i stands for mode i of the head, so the size tells how many modes this client has been
  // sent.
  std::vector<wl_resource*> modes;
};

// A mode object: which head and mode it stands for.
struct ModeRef {
  // Indices, because the vectors they lead into can grow and pointers would not last.
  int head;
  int mode;
};

// What a client has asked for so far. Impl::Apply goes through each list in order, so the last
// request for a head wins. Its resource owns it.
struct Configuration {
  FakeKdeOutput::Impl* impl = nullptr;
  std::vector<std::pair<int, int>> modes;    // head, mode
  std::vector<std::pair<int, bool>> enable;  // head, enabled
  std::vector<std::pair<int, std::pair<int, int>>> positions;
  std::vector<std::pair<int, int>> transforms;
  std::vector<std::pair<int, int>> scales;      // wl_fixed_t
  std::vector<std::pair<int, int>> priorities;  // head, priority
  // Set by the first apply, whatever the answer; a second one is a protocol error.
  bool used = false;
};

}  // namespace

struct FakeKdeOutput::Impl final : FakeOutputState {
  // Entry i serves heads[i]. Plug and UnplugLast both work at the end, which keeps the indices in
  // Bound and ModeRef right.
  std::vector<wl_global*> globals;
  wl_global* management = nullptr;
  wl_global* orderGlobal = nullptr;
  std::vector<Bound*> bound;
  std::vector<wl_resource*> orders;  // kde_output_order_v1, one per client that bound it
  std::vector<int> order;            // the heads' order, the primary first (guarded by mutex)

  // The first enabled head given becomes the primary.
  explicit Impl(std::vector<FakeHead> h) {
    heads = std::move(h);
    for (std::size_t i = 0; i < heads.size(); ++i)
      if (heads[i].enabled) order.push_back(static_cast<int>(i));
  }

  // The done event closes the list; with no head in order it goes out alone.
  void SendOrder(wl_resource* to) {
    for (int head : order) kde_output_order_v1_send_output(to, heads[head].name.c_str());
    kde_output_order_v1_send_done(to);
  }

  // The client's modes must have been sent before, because the current mode is named by its
  // object. The done event comes last and marks the state as complete.
  void SendState(Bound& to) {
    const FakeHead& head = heads[to.head];
    kde_output_device_v2_send_geometry(to.device, head.x, head.y, 0, 0, 0, head.make.c_str(), head.model.c_str(),
                                       head.transform);
    // Nothing is sent for a current below 0 or for a mode this client has no object for.
    if (head.current >= 0 && static_cast<std::size_t>(head.current) < to.modes.size())
      kde_output_device_v2_send_current_mode(to.device, to.modes[head.current]);
    // Already in wl_fixed_t form, 256 to the unit: a scale of 1.5 is 384.
    kde_output_device_v2_send_scale(to.device, head.scale256);
    kde_output_device_v2_send_enabled(to.device, head.enabled ? 1 : 0);
    kde_output_device_v2_send_done(to.device);
  }

  // The device's modes not sent yet, its texts and its state, then done.
  void Announce(Bound& to) {
    const FakeHead& head = heads[to.head];
    AnnounceModes(to);
    if (!head.serial.empty()) kde_output_device_v2_send_serial_number(to.device, head.serial.c_str());
    // A client bound at a lower version does not know the name event.
    if (wl_resource_get_version(to.device) >= KDE_OUTPUT_DEVICE_V2_NAME_SINCE_VERSION)
      kde_output_device_v2_send_name(to.device, head.name.c_str());
    SendState(to);
  }

  // The head's modes this client has not been sent yet.
  void AnnounceModes(Bound& to) {
    const FakeHead& head = heads[to.head];
    wl_client* client = wl_resource_get_client(to.device);
    // Goes on where the last announcement stopped: with 5 objects made and 6 modes in the head,
    // only index 5 is sent.
    for (std::size_t m = to.modes.size(); m < head.modes.size(); ++m) {
      // Waits before the 32nd mode, the 64th and so on (m is 31, 63), since each mode queues
      // several events.
      if (m % 32 == 31) FakeCompositor::Drain(client);
      // Id 0 lets the server pick the id. The mode event has to introduce the object to the client
      // before its size and refresh follow.
      wl_resource* mode = wl_resource_create(client, &kde_output_device_mode_v2_interface, 1, 0);
      wl_resource_set_implementation(mode, nullptr, new ModeRef{to.head, static_cast<int>(m)},
                                     [](wl_resource* r) { delete static_cast<ModeRef*>(wl_resource_get_user_data(r)); });
      to.modes.push_back(mode);
      kde_output_device_v2_send_mode(to.device, mode);
      const FakeMode& spec = head.modes[m];
      kde_output_device_mode_v2_send_size(mode, spec.width, spec.height);
      kde_output_device_mode_v2_send_refresh(mode, spec.refreshMilliHz);
      if (spec.preferred) kde_output_device_mode_v2_send_preferred(mode);
    }
  }

  // Tells every client how the devices changed from before: modes gone are removed and
  // all announced again, then every device described.
  void Changed(const std::vector<FakeHead>& before) override {
    for (Bound* to : bound) {
      if (static_cast<std::size_t>(to->head) >= heads.size() || static_cast<std::size_t>(to->head) >= before.size())
        continue;
      const auto& old = before[to->head].modes;
      const auto& now = heads[to->head].modes;
      // Modes added at the end leave the old objects matching index for index, so they are kept. A
      // shorter list or a changed entry breaks that match, so all are removed and Announce starts
      // from 0.
      if (old.size() > now.size() || !std::equal(old.begin(), old.end(), now.begin())) {
        for (wl_resource* mode : to->modes) kde_output_device_mode_v2_send_removed(mode);
        to->modes.clear();
      }
      Announce(*to);
    }
  }

  // As KWin does: the devices' new state first, the answer right behind it.
  void Apply(const Configuration& configuration, FakeAnswer answer) {
    const std::vector<int> orderBefore = order;
    {
      // Covers the changes but not the sends below: AnnounceModes can wait in Drain, and Order()
      // would be held up meanwhile.
      std::lock_guard<std::mutex> lock(mutex);
      for (const auto& [head, enabled] : configuration.enable) heads[head].enabled = enabled;
      for (const auto& [head, place] : configuration.positions) {
        heads[head].x = place.first;
        heads[head].y = place.second;
      }
      for (const auto& [head, transform] : configuration.transforms) heads[head].transform = transform;
      for (const auto& [head, scale] : configuration.scales) heads[head].scale256 = scale;
      // The enabled heads in the order asked for, else as before, then the heads enabled now.
      std::vector<std::pair<int, int>> ranked;
      // Ranks from 1000 keep the present order behind heads given a smaller priority. With order
      // 0, 1 and priority 1 asked for head 1, the ranks become 1000 and 1, so head 1 goes first.
      for (int head : order)
        if (heads[head].enabled) ranked.emplace_back(1000 + static_cast<int>(ranked.size()), head);
      for (auto& [rank, head] : ranked) {
        for (const auto& [asked, priority] : configuration.priorities)
          if (asked == head) rank = priority;
      }
      // Pairs compare by rank, then by head, so equal priorities are settled by the lower index.
      std::stable_sort(ranked.begin(), ranked.end());
      order.clear();
      for (const auto& ranked_head : ranked) order.push_back(ranked_head.second);
      // Heads that this configuration enabled are not in order yet and go to the end, by index.
      for (std::size_t i = 0; i < heads.size(); ++i)
        if (heads[i].enabled && std::find(order.begin(), order.end(), static_cast<int>(i)) == order.end())
          order.push_back(static_cast<int>(i));
      for (const auto& [head, mode] : configuration.modes) {
        // With ShowOtherMode the first mode is shown whatever was asked, so the result differs
        // only if the client asked for another one.
        heads[head].current = answer == FakeAnswer::ShowOtherMode ? 0 : mode;
        // An altered copy of the asked mode is added and shown: with 5 modes before, it is index
        // 5. AnnounceModes then sends it as a new mode.
        if (answer == FakeAnswer::ShowNudged) {
          heads[head].modes.push_back(Nudged(heads[head].modes[mode], nudgeHeight, nudgeRefresh));
          heads[head].current = static_cast<int>(heads[head].modes.size()) - 1;
        }
      }
      // Taken after all the changes, so the line describes the resulting heads.
      applied.push_back(AppliedLine(heads));
    }
    for (Bound* to : bound) {
      // New modes go first, so that a mode just added has an object when SendState names it.
      AnnounceModes(*to);
      SendState(*to);
    }
    if (order != orderBefore)
      for (wl_resource* to : orders) SendOrder(to);
  }
};

namespace {

using Impl = FakeKdeOutput::Impl;

Configuration* ConfigurationOf(wl_resource* resource) {
  return static_cast<Configuration*>(wl_resource_get_user_data(resource));
}

// A second apply is turned away before script.Next(), so it uses up no scripted answer. Only the
// successful answers reach the applied event at the end.
void Apply(wl_resource* resource) {
  Configuration* configuration = ConfigurationOf(resource);
  Impl& impl = *configuration->impl;
  if (configuration->used) {
    wl_resource_post_error(resource, KDE_OUTPUT_CONFIGURATION_V2_ERROR_ALREADY_APPLIED, "already applied");
    return;
  }
  configuration->used = true;
  const FakeAnswer answer = impl.script.Next();
  switch (answer) {
    case FakeAnswer::NeverAnswer:
      return;
    case FakeAnswer::Drop:
      DropClientLater(wl_resource_get_client(resource));
      return;
    // The client cannot tell these three apart: it gets failed, and no head changes.
    case FakeAnswer::Fail:
    case FakeAnswer::Cancel:
    case FakeAnswer::ChangeFirst:
      kde_output_configuration_v2_send_failed(resource);
      return;
    case FakeAnswer::ShowOtherMode:
    case FakeAnswer::ShowNudged:
    case FakeAnswer::Succeed:
      impl.Apply(*configuration, answer);
      break;
  }
  kde_output_configuration_v2_send_applied(resource);
}

// An ignored request still needs a function here, because libwayland-server aborts on a null
// handler.
void Ignore(wl_client*, wl_resource*, wl_resource*, uint32_t) {}

int HeadOf(wl_resource* device) { return static_cast<Bound*>(wl_resource_get_user_data(device))->head; }

// Entries go by position and must keep the protocol's order of requests. Apart from apply and
// destroy, those not ignored only add to the Configuration, so no head changes before apply.
const struct kde_output_configuration_v2_interface kConfigurationRequests = {
    [](wl_client*, wl_resource* resource, wl_resource* device, int32_t enable) {
      auto* owner = static_cast<Bound*>(wl_resource_get_user_data(device));
      ConfigurationOf(resource)->enable.emplace_back(owner->head, enable != 0);
    },
    [](wl_client*, wl_resource* resource, wl_resource* device, wl_resource* mode) {
      auto* owner = static_cast<Bound*>(wl_resource_get_user_data(device));
      auto* ref = static_cast<ModeRef*>(wl_resource_get_user_data(mode));
      // A mode index has meaning only within its own head: mode 2 of head 0 could be a different
      // mode on head 1, or none.
      if (ref->head != owner->head) {
        wl_resource_post_error(resource, KDE_OUTPUT_CONFIGURATION_V2_ERROR_ALREADY_APPLIED, "not this device's mode");
        return;
      }
      ConfigurationOf(resource)->modes.emplace_back(ref->head, ref->mode);
    },
    [](wl_client*, wl_resource* resource, wl_resource* device, int32_t transform) {
      ConfigurationOf(resource)->transforms.emplace_back(HeadOf(device), transform);
    },
    [](wl_client*, wl_resource* resource, wl_resource* device, int32_t x, int32_t y) {
      ConfigurationOf(resource)->positions.emplace_back(HeadOf(device), std::make_pair(x, y));
    },
    [](wl_client*, wl_resource* resource, wl_resource* device, wl_fixed_t scale) {
      ConfigurationOf(resource)->scales.emplace_back(HeadOf(device), scale);
    },
    [](wl_client*, wl_resource* resource) { Apply(resource); },
    [](wl_client*, wl_resource* resource) { wl_resource_destroy(resource); },
    Ignore,                                      // overscan
    Ignore,                                      // set_vrr_policy
    Ignore,                                      // set_rgb_range
    [](wl_client*, wl_resource*, wl_resource*) {},  // set_primary_output: ignored, as KWin 5.27 does
    [](wl_client*, wl_resource* resource, wl_resource* device, uint32_t priority) {
      // Impl::Apply sorts by this number, lowest first.
      ConfigurationOf(resource)->priorities.emplace_back(HeadOf(device), static_cast<int>(priority));
    },
};

const struct kde_output_management_v2_interface kManagementRequests = {
    [](wl_client* client, wl_resource* resource, uint32_t id) {
      auto* impl = static_cast<Impl*>(wl_resource_get_user_data(resource));
      wl_resource* made =
          wl_resource_create(client, &kde_output_configuration_v2_interface, wl_resource_get_version(resource), id);
      // The handler runs on the destroy request and also when the client disconnects, so the
      // Configuration is freed whether applied or not.
      wl_resource_set_implementation(made, &kConfigurationRequests, new Configuration{impl, {}, {}, {}, {}, {}, {}, false},
                                     [](wl_resource* r) { delete ConfigurationOf(r); });
    },
};

// The data BindDevice gets. One is made for each device global; UnplugLast or the destructor
// deletes it.
struct DeviceGlobal {
  Impl* impl;
  int head;
};

// A new Bound has no modes yet, so Announce sends this client all of them. The device resource
// owns the Bound.
void BindDevice(wl_client* client, void* data, uint32_t version, uint32_t id) {
  auto* global = static_cast<DeviceGlobal*>(data);
  wl_resource* device = wl_resource_create(client, &kde_output_device_v2_interface, static_cast<int>(version), id);
  auto* to = new Bound{global->impl, global->head, device, {}};
  global->impl->bound.push_back(to);
  wl_resource_set_implementation(device, nullptr, to, [](wl_resource* r) {
    auto* to = static_cast<Bound*>(wl_resource_get_user_data(r));
    auto& all = to->impl->bound;
    // UnplugLast may have taken it off the list already; then nothing is erased and it is only
    // freed.
    all.erase(std::remove(all.begin(), all.end(), to), all.end());
    delete to;
  });
  global->impl->Announce(*to);
}

const struct kde_output_order_v1_interface kOrderRequests = {
    [](wl_client*, wl_resource* resource) { wl_resource_destroy(resource); },
};

// The client gets the present order at once, and is listed so that Impl::Apply can send it later
// changes.
void BindOrder(wl_client* client, void* data, uint32_t version, uint32_t id) {
  auto* impl = static_cast<Impl*>(data);
  wl_resource* order = wl_resource_create(client, &kde_output_order_v1_interface, static_cast<int>(version), id);
  impl->orders.push_back(order);
  wl_resource_set_implementation(order, &kOrderRequests, impl, [](wl_resource* r) {
    auto& all = static_cast<Impl*>(wl_resource_get_user_data(r))->orders;
    all.erase(std::remove(all.begin(), all.end(), r), all.end());
  });
  impl->SendOrder(order);
}

void BindManagement(wl_client* client, void* data, uint32_t version, uint32_t id) {
  wl_resource* management =
      wl_resource_create(client, &kde_output_management_v2_interface, static_cast<int>(version), id);
  // No destroy handler, because data is the shared Impl, which the resource does not own.
  wl_resource_set_implementation(management, &kManagementRequests, data, nullptr);
}

}  // namespace

// The base takes the Impl made here as its state, so the cast back from State() is valid.
FakeKdeOutput::FakeKdeOutput(FakeCompositor& compositor, std::vector<FakeHead> heads)
    : FakeOutputs(compositor, std::make_unique<Impl>(std::move(heads))),
      impl_(static_cast<Impl*>(&State())) {
  // Declared before the globals exist, so that no apply goes uncounted.
  compositor_.CountsAsWait("kde_output_configuration_v2.apply");
  compositor_.Run([this] {
    for (std::size_t h = 0; h < impl_->heads.size(); ++h)
      impl_->globals.push_back(wl_global_create(compositor_.Display(), &kde_output_device_v2_interface, 2,
                                                new DeviceGlobal{impl_, static_cast<int>(h)}, &BindDevice));
    impl_->management = wl_global_create(compositor_.Display(), &kde_output_management_v2_interface,
                                         kde_output_management_v2_interface.version, impl_, &BindManagement);
    impl_->orderGlobal =
        wl_global_create(compositor_.Display(), &kde_output_order_v1_interface, 1, impl_, &BindOrder);
  });
}

std::vector<std::string> FakeKdeOutput::Order() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<std::string> names;
  for (int head : impl_->order) names.push_back(impl_->heads[head].name);
  return names;
}

// Capturing by reference works because Run returns only once the work is done.
void FakeKdeOutput::Plug(FakeHead head) {
  compositor_.Run([&] {
    int index = 0;
    {
      std::lock_guard<std::mutex> lock(impl_->mutex);
      // The head is added before its global, because Announce looks it up by index as soon as a
      // client binds.
      impl_->heads.push_back(std::move(head));
      index = static_cast<int>(impl_->heads.size()) - 1;
    }
    impl_->globals.push_back(wl_global_create(compositor_.Display(), &kde_output_device_v2_interface, 2,
                                              new DeviceGlobal{impl_, index}, &BindDevice));
  });
}

void FakeKdeOutput::UnplugLast() {
  compositor_.Run([&] {
    if (impl_->globals.empty()) return;
    wl_global* global = impl_->globals.back();
    impl_->globals.pop_back();
    // The last global belongs to the last head, so erasing that head below shifts no other index.
    const int index = static_cast<DeviceGlobal*>(wl_global_get_user_data(global))->head;
    delete static_cast<DeviceGlobal*>(wl_global_get_user_data(global));
    wl_global_destroy(global);  // tells every client the global is gone
    // The clients' bindings stay until they destroy them, described no more.
    auto& all = impl_->bound;
    // Otherwise the next Impl::Apply would look up a head that is gone. The Bound objects are not
    // freed here, as their resources still point to them.
    all.erase(std::remove_if(all.begin(), all.end(), [&](const Bound* to) { return to->head == index; }), all.end());
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->heads.erase(impl_->heads.begin() + index);
    auto& order = impl_->order;
    order.erase(std::remove(order.begin(), order.end(), index), order.end());
  });
}

FakeKdeOutput::~FakeKdeOutput() {
  // Serving ends first, because BindDevice reads the DeviceGlobals for as long as clients can
  // bind.
  compositor_.Stop();
  for (wl_global* global : impl_->globals) delete static_cast<DeviceGlobal*>(wl_global_get_user_data(global));
}

}  // namespace testsupport
