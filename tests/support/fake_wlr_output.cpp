/*
 * Serves wlr-output-management to the clients of the fake compositor and answers their
 * configurations from the test's script. Bind describes all heads and modes to a client; the
 * client then creates a configuration with the serial it was given, names each head, and asks for
 * a test or an apply. Answer checks the request, takes the scripted answer and, for an apply that
 * succeeds, has Apply change the heads. Each change ends in Changed, which raises the serial and
 * tells every client, so a configuration made with an older serial is cancelled. The protocol
 * objects find their way back to this state through the user data of their resources.
 */
#include "fake_wlr_output.h"

#include <wayland-server.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "wlr-output-management-unstable-v1-server-protocol.h"

namespace testsupport {

namespace {

// One bound manager and the resources made for it. heads and modes run parallel to the heads of
// Impl, so an index means the same in both. The manager's resource owns it and frees it when
// destroyed.
struct ClientManager {
  FakeWlrOutput::Impl* impl = nullptr;
  wl_resource* manager = nullptr;
  std::vector<wl_resource*> heads;               // per head; null once destroyed
  std::vector<std::vector<wl_resource*>> modes;  // per head, per mode
};

// The user data of a head or mode resource, freed with it by DestroyRef. client is set to null
// once a mode is finished, because its index may then belong to a newer mode.
struct Ref {
  FakeWlrOutput::Impl* impl;
  ClientManager* client;
  int head;
  int mode;  // -1 for a head
};

// What a configuration asks of one head. mode and custom exclude each other; an optional left
// empty means the client did not set it, and Apply then keeps the old value unless resetUnset is
// on.
struct Entry {
  int head = -1;
  bool enabled = false;
  int mode = -1;
  std::optional<FakeMode> custom;
  std::optional<int> x, y, transform, scale;
};

struct Configuration {
  FakeWlrOutput::Impl* impl;
  wl_resource* resource;
  std::uint32_t serial;
  std::vector<Entry> entries;
  bool used = false;
  std::optional<FakeAnswer> held;  // applied when the client destroys the configuration
};

// Keeps an index rather than a pointer to the entry, because naming another head grows the vector
// and may move its entries.
struct ConfigurationHead {
  Configuration* configuration;
  std::size_t entry;
};

}  // namespace

struct FakeWlrOutput::Impl final : FakeOutputState {
  int version;
  wl_global* global = nullptr;
  bool sway17 = false;
  bool unterminated = false;
  bool resetUnset = false;
  bool describeLate = false;
  int largestWidth = 16384, largestHeight = 16384;
  std::uint32_t serial = 1;
  // Not owned: Bind adds a client and the destructor of its manager resource takes it out.
  // DestroyRef relies on this set to tell whether a ClientManager still exists.
  std::set<ClientManager*> clients;

  Impl(std::vector<FakeHead> h, int v) : version(v) { heads = std::move(h); }

  // Every head and mode described to one client, then done.
  void Announce(ClientManager& client) {
    wl_client* owner = wl_resource_get_client(client.manager);
    for (std::size_t h = 0; h < heads.size(); ++h) {
      wl_resource* head = wl_resource_create(owner, &zwlr_output_head_v1_interface, version, 0);
      wl_resource_set_implementation(head, nullptr, new Ref{this, &client, static_cast<int>(h), -1}, &DestroyRef);
      client.heads.push_back(head);
      client.modes.emplace_back();
      zwlr_output_manager_v1_send_head(client.manager, head);
      zwlr_output_head_v1_send_name(head, heads[h].name.c_str());
      if (unterminated)
        SendUnterminated(head, ZWLR_OUTPUT_HEAD_V1_DESCRIPTION, heads[h].description);
      else
        zwlr_output_head_v1_send_description(head, heads[h].description.c_str());
      zwlr_output_head_v1_send_physical_size(head, 0, 0);
      if (version >= 2) {
        if (!heads[h].make.empty()) zwlr_output_head_v1_send_make(head, heads[h].make.c_str());
        if (!heads[h].model.empty()) zwlr_output_head_v1_send_model(head, heads[h].model.c_str());
        if (!heads[h].serial.empty()) zwlr_output_head_v1_send_serial_number(head, heads[h].serial.c_str());
      }
      // The modes go out before the head's state, because current_mode has to name a mode resource
      // the client already knows.
      AnnounceModes(client, h, 0);
      SendHeadState(client, h);
    }
    zwlr_output_manager_v1_send_done(client.manager, serial);
  }

  // One event with a single string argument whose bytes end without a nul, written on the
  // socket by hand (libwayland-server only sends well-formed strings), after what is queued.
  static void SendUnterminated(wl_resource* resource, std::uint32_t opcode, std::string text) {
    // A string of length 0 stands for null on the wire, so an empty text is replaced to keep a
    // real string in the event.
    if (text.empty()) text = "x";
    wl_client* client = wl_resource_get_client(resource);
    // The queued events include the one that introduces this head; without the flush the bytes
    // written below would overtake them.
    wl_client_flush(client);
    // Strings are padded to whole 32-bit words. For "abcde" the 5 bytes take 8, so the message has
    // 3 + 2 = 5 words: object id, size and opcode, string length, and two of text.
    const std::size_t padded = (text.size() + 3) / 4 * 4;
    std::vector<std::uint32_t> words(3 + padded / 4, 0);
    words[0] = wl_resource_get_id(resource);
    // The upper half holds the size of the whole message in bytes, header included: 20 for the 5
    // words of "abcde".
    words[1] = static_cast<std::uint32_t>((words.size() * 4) << 16) | opcode;
    // A well-formed string counts its closing nul here; this length covers the text alone.
    words[2] = static_cast<std::uint32_t>(text.size());
    std::memcpy(&words[3], text.data(), text.size());
    if (write(wl_client_get_fd(client), words.data(), words.size() * 4) < 0) return;
  }

  void AnnounceModes(ClientManager& client, std::size_t h, std::size_t from) {
    wl_resource* head = client.heads[h];
    if (head == nullptr) return;
    for (std::size_t m = from; m < heads[h].modes.size(); ++m) {
      // Counted from the first mode announced in this call: with from 0 it runs ahead of modes 31,
      // 63 and so on, so a shorter list never gets here.
      if ((m - from) % 32 == 31) FakeCompositor::Drain(wl_resource_get_client(head));
      wl_resource* mode = wl_resource_create(wl_resource_get_client(head), &zwlr_output_mode_v1_interface, version, 0);
      wl_resource_set_implementation(mode, nullptr,
                                     new Ref{this, &client, static_cast<int>(h), static_cast<int>(m)}, &DestroyRef);
      client.modes[h].push_back(mode);
      zwlr_output_head_v1_send_mode(head, mode);
      const FakeMode& spec = heads[h].modes[m];
      zwlr_output_mode_v1_send_size(mode, spec.width, spec.height);
      if (spec.refreshMilliHz > 0) zwlr_output_mode_v1_send_refresh(mode, spec.refreshMilliHz);
      if (spec.preferred) zwlr_output_mode_v1_send_preferred(mode);
    }
  }

  void SendHeadState(ClientManager& client, std::size_t h) {
    wl_resource* head = client.heads[h];
    if (head == nullptr) return;
    const FakeHead& spec = heads[h];
    zwlr_output_head_v1_send_enabled(head, spec.enabled ? 1 : 0);
    // current is -1 when the head has no mode, and the slot is null when the mode's resource is
    // gone; in both cases no current_mode is sent.
    if (spec.current >= 0 && static_cast<std::size_t>(spec.current) < client.modes[h].size() &&
        client.modes[h][spec.current] != nullptr)
      zwlr_output_head_v1_send_current_mode(head, client.modes[h][spec.current]);
    // As wlroots does, sway 1.7 says nothing more of a head it calls disabled.
    if (sway17 && !spec.enabled) return;
    zwlr_output_head_v1_send_position(head, spec.x, spec.y);
    zwlr_output_head_v1_send_transform(head, spec.transform);
    zwlr_output_head_v1_send_scale(head, spec.scale256);
  }

  // Tells every client how the heads changed from before: modes gone are finished and
  // all announced again, modes added announced; then every head's state, and done.
  void Changed(const std::vector<FakeHead>& before) override {
    // Raised once per change, before any client hears of it, so all get the same new serial and
    // configurations made with the old one no longer match in Answer.
    ++serial;
    for (ClientManager* client : clients) {
      for (std::size_t h = 0; h < heads.size() && h < client->heads.size() && h < before.size(); ++h) {
        const auto& old = before[h].modes;
        const auto& now = heads[h].modes;
        // Modes are kept only if the old list is a prefix of the new one. From A, B to A, B, C the
        // client keeps two and hears of C; from A, B to B both are finished and B is announced
        // afresh. The size test must come first, as std::equal reads as many new modes as there
        // are old ones.
        const bool kept = old.size() <= now.size() && std::equal(old.begin(), old.end(), now.begin());
        if (!kept) {
          for (wl_resource*& mode : client->modes[h]) {
            if (mode == nullptr) continue;
            zwlr_output_mode_v1_send_finished(mode);
            Ref* ref = static_cast<Ref*>(wl_resource_get_user_data(mode));
            ref->client = nullptr;  // the client's mode list forgets it now
            // Kept, inert, until the client goes (as wlroots does): its id is free again
            // only once the client has seen finished, and a new mode must not take it.
          }
          client->modes[h].clear();
        }
        // The number of modes the client still has is where announcing resumes: 0 after the clear
        // above, or the old count when they were kept.
        AnnounceModes(*client, h, client->modes[h].size());
        SendHeadState(*client, h);
      }
      zwlr_output_manager_v1_send_done(client->manager, serial);
    }
  }

  void Apply(const Configuration& configuration, FakeAnswer answer) {
    const std::vector<FakeHead> before = heads;
    // Held until the end, Changed included, so the test thread sees the new heads and their
    // applied line together. Changed must therefore not lock the mutex itself.
    std::lock_guard<std::mutex> lock(mutex);
    for (const Entry& entry : configuration.entries) {
      FakeHead& head = heads[entry.head];
      if (!entry.enabled) {
        head.enabled = false;
        head.current = -1;
        head.custom.reset();
        continue;
      }
      // As sway 1.7: a head showing a custom mode, named with no mode, keeps it (and is
      // still described as disabled).
      const bool keepsCustom = head.custom && entry.mode < 0 && !entry.custom;
      // A head that keeps its custom mode also keeps its enabled flag, which may be false although
      // the head shows a picture.
      if (!keepsCustom) head.enabled = true;
      if (entry.mode >= 0) {
        head.current = entry.mode;
        head.custom.reset();
      } else if (entry.custom) {
        head.custom.reset();
        auto& modes = head.modes;
        // Drops the 0x0 placeholder an earlier custom mode left, so at most one is in the list.
        // Without sway17 its removal makes Changed finish and announce the modes again.
        modes.erase(std::remove_if(modes.begin(), modes.end(), [](const FakeMode& m) { return m.width == 0; }),
                    modes.end());
        if (sway17) {
          // The client is told of a 0x0 mode on a disabled head, while custom keeps the mode
          // really shown. After a custom 1920x1080 at 60000 the applied line thus still reads
          // "1920x1080@60000".
          modes.push_back(FakeMode{0, 0, 0, false});
          head.current = static_cast<int>(modes.size()) - 1;
          head.enabled = false;
          head.custom = entry.custom;
        } else {
          // The comparison includes preferred, which a custom mode never has: asking for the size
          // and refresh of a preferred mode appends a second one instead of reusing it.
          auto found = std::find(modes.begin(), modes.end(), *entry.custom);
          if (found == modes.end()) found = modes.insert(modes.end(), *entry.custom);
          head.current = static_cast<int>(found - modes.begin());
        }
      }
      // An unset value normally leaves the head as it was. With resetUnset it goes back to 0, or
      // for the scale to 256, which is 1.0 as wl_fixed_t.
      if (entry.x || resetUnset) head.x = entry.x.value_or(0);
      if (entry.y || resetUnset) head.y = entry.y.value_or(0);
      if (entry.transform || resetUnset) head.transform = entry.transform.value_or(0);
      if (entry.scale || resetUnset) head.scale256 = entry.scale.value_or(256);
      // Takes effect whatever the entry asked for, even if it named no mode; disabled entries have
      // already been skipped.
      if (answer == FakeAnswer::ShowOtherMode && !head.modes.empty()) {
        head.current = 0;
        head.custom.reset();
      }
      if (answer == FakeAnswer::ShowNudged && (entry.mode >= 0 || entry.custom) && head.current >= 0) {
        // Appended, so the indexes of the other modes hold and Changed only announces the new one.
        // With Nudge(0, 10), a request for a listed 1920x1080 at 60000 ends at 1920x1080 at 60010.
        head.modes.push_back(Nudged(head.modes[head.current], nudgeHeight, nudgeRefresh));
        head.current = static_cast<int>(head.modes.size()) - 1;
        head.custom.reset();
      }
    }
    // Written after the scripted deviations, so the line tells what the heads show, not what the
    // client asked for.
    applied.push_back(AppliedLine(heads));
    Changed(before);
  }

  static void DestroyRef(wl_resource* resource) {
    Ref* ref = static_cast<Ref*>(wl_resource_get_user_data(resource));
    // The manager may be destroyed before its heads and modes, and its ClientManager with it. The
    // pointer is therefore looked up in the set before it is followed.
    if (ref->client != nullptr && ref->impl->clients.count(ref->client) > 0) {
      ClientManager& client = *ref->client;
      if (ref->mode < 0 && ref->head < static_cast<int>(client.heads.size()))
        client.heads[ref->head] = nullptr;
      else if (ref->head < static_cast<int>(client.modes.size()) &&
               ref->mode < static_cast<int>(client.modes[ref->head].size()))
        client.modes[ref->head][ref->mode] = nullptr;
    }
    delete ref;
  }
};

namespace {

using Impl = FakeWlrOutput::Impl;

Configuration* ConfigurationOf(wl_resource* resource) {
  return static_cast<Configuration*>(wl_resource_get_user_data(resource));
}

// Records the mode by its index in the head's list. A head takes one mode or one custom mode; a
// second, a null mode or a mode of another head is a protocol error, which ends the client's
// connection.
void SetMode(wl_client*, wl_resource* resource, wl_resource* mode) {
  auto* configured = static_cast<ConfigurationHead*>(wl_resource_get_user_data(resource));
  Entry& entry = configured->configuration->entries[configured->entry];
  Ref* ref = mode ? static_cast<Ref*>(wl_resource_get_user_data(mode)) : nullptr;
  if (entry.mode >= 0 || entry.custom) {
    wl_resource_post_error(resource, ZWLR_OUTPUT_CONFIGURATION_HEAD_V1_ERROR_ALREADY_SET, "mode already set");
  } else if (ref == nullptr || ref->head != entry.head) {
    wl_resource_post_error(resource, ZWLR_OUTPUT_CONFIGURATION_HEAD_V1_ERROR_INVALID_MODE, "not this head's mode");
  } else {
    entry.mode = ref->mode;
  }
}

// Width and height must be above 0, while a refresh of 0 is accepted. The size limit is not
// checked here but in Answer, where it gives failed rather than a protocol error.
void SetCustomMode(wl_client*, wl_resource* resource, int32_t width, int32_t height, int32_t refresh) {
  auto* configured = static_cast<ConfigurationHead*>(wl_resource_get_user_data(resource));
  Entry& entry = configured->configuration->entries[configured->entry];
  if (entry.mode >= 0 || entry.custom)
    wl_resource_post_error(resource, ZWLR_OUTPUT_CONFIGURATION_HEAD_V1_ERROR_ALREADY_SET, "mode already set");
  else if (width <= 0 || height <= 0 || refresh < 0)
    wl_resource_post_error(resource, ZWLR_OUTPUT_CONFIGURATION_HEAD_V1_ERROR_INVALID_CUSTOM_MODE, "bad custom mode");
  else
    entry.custom = FakeMode{width, height, refresh, false};
}

// Expects a variable called resource in the scope where it is used, and looks the entry up anew
// each time.
#define CONFIGURED_ENTRY \
  static_cast<ConfigurationHead*>(wl_resource_get_user_data(resource)) \
      ->configuration->entries[static_cast<ConfigurationHead*>(wl_resource_get_user_data(resource))->entry]

// The initializers are positional, so their order must stay that of the requests in the protocol.
const struct zwlr_output_configuration_head_v1_interface kConfigurationHeadRequests = {
    SetMode,
    SetCustomMode,
    [](wl_client*, wl_resource* resource, int32_t x, int32_t y) {
      CONFIGURED_ENTRY.x = x;
      CONFIGURED_ENTRY.y = y;
    },
    [](wl_client*, wl_resource* resource, int32_t transform) { CONFIGURED_ENTRY.transform = transform; },
    [](wl_client*, wl_resource* resource, wl_fixed_t scale) { CONFIGURED_ENTRY.scale = scale; },
};

// Adds the entry for a head, enabled or disabled. Only an enabled head gets a configuration head
// object, under the id the client chose; for a disabled one id is unused.
void Name(wl_resource* resource, wl_resource* head, bool enabled, uint32_t id) {
  Configuration* configuration = ConfigurationOf(resource);
  Ref* ref = static_cast<Ref*>(wl_resource_get_user_data(head));
  for (const Entry& entry : configuration->entries) {
    if (entry.head == ref->head) {
      wl_resource_post_error(resource, ZWLR_OUTPUT_CONFIGURATION_V1_ERROR_ALREADY_CONFIGURED_HEAD, "head named twice");
      return;
    }
  }
  Entry entry;
  entry.head = ref->head;
  entry.enabled = enabled;
  configuration->entries.push_back(entry);
  if (!enabled) return;
  wl_resource* configured = wl_resource_create(wl_resource_get_client(resource),
                                               &zwlr_output_configuration_head_v1_interface,
                                               wl_resource_get_version(resource), id);
  wl_resource_set_implementation(configured, &kConfigurationHeadRequests,
                                 new ConfigurationHead{configuration, configuration->entries.size() - 1},
                                 [](wl_resource* r) { delete static_cast<ConfigurationHead*>(wl_resource_get_user_data(r)); });
}

// Answers an apply or a test. The checks for reuse, unnamed heads and an old serial come before
// the script, so a request they turn away uses up no scripted answer; a test that passes them uses
// one just as an apply does.
void Answer(wl_resource* resource, bool testOnly) {
  Configuration* configuration = ConfigurationOf(resource);
  Impl& impl = *configuration->impl;
  if (configuration->used) {
    wl_resource_post_error(resource, ZWLR_OUTPUT_CONFIGURATION_V1_ERROR_ALREADY_USED, "already used");
    return;
  }
  configuration->used = true;
  // Comparing the counts is enough, since Name refuses to enter the same head twice.
  if (configuration->entries.size() != impl.heads.size()) {
    wl_resource_post_error(resource, ZWLR_OUTPUT_CONFIGURATION_V1_ERROR_UNCONFIGURED_HEAD, "a head is not named");
    return;
  }
  if (configuration->serial != impl.serial) {
    zwlr_output_configuration_v1_send_cancelled(resource);
    return;
  }
  const FakeAnswer answer = impl.script.Next();
  // Only noted here, because a scripted Fail, Cancel, Drop or NeverAnswer goes first. With the
  // default limit, a custom width of 16384 passes and 16385 fails.
  bool tooLarge = false;
  for (const Entry& entry : configuration->entries)
    if (entry.custom && (entry.custom->width > impl.largestWidth || entry.custom->height > impl.largestHeight))
      tooLarge = true;
  switch (answer) {
    case FakeAnswer::NeverAnswer:
      return;
    case FakeAnswer::Drop:
      DropClientLater(wl_resource_get_client(resource));
      return;
    case FakeAnswer::Fail:
      zwlr_output_configuration_v1_send_failed(resource);
      return;
    case FakeAnswer::Cancel:
    case FakeAnswer::ChangeFirst:  // taken at create_configuration; here only as a plain cancel
      zwlr_output_configuration_v1_send_cancelled(resource);
      return;
    case FakeAnswer::Succeed:
    case FakeAnswer::ShowOtherMode:
      break;
  }
  if (tooLarge) {
    zwlr_output_configuration_v1_send_failed(resource);
    return;
  }
  // As sway does: the answer first, the new state right behind it.
  zwlr_output_configuration_v1_send_succeeded(resource);
  if (testOnly) return;
  // When descriptions come late, the change waits for the client's destroy request; until then the
  // heads and the serial stay as they were.
  if (impl.describeLate)
    configuration->held = answer;
  else
    impl.Apply(*configuration, answer);
}

const struct zwlr_output_configuration_v1_interface kConfigurationRequests = {
    [](wl_client*, wl_resource* resource, uint32_t id, wl_resource* head) { Name(resource, head, true, id); },
    [](wl_client*, wl_resource* resource, wl_resource* head) { Name(resource, head, false, 0); },
    [](wl_client*, wl_resource* resource) { Answer(resource, false); },
    [](wl_client*, wl_resource* resource) { Answer(resource, true); },
    [](wl_client*, wl_resource* resource) {
      Configuration* configuration = ConfigurationOf(resource);
      // This must come before the resource is destroyed, which frees the configuration. It belongs
      // to the destroy request alone: a client that disconnects without sending it leaves the held
      // change unapplied.
      if (configuration->held) configuration->impl->Apply(*configuration, *configuration->held);
      wl_resource_destroy(resource);
    },
};

void CreateConfiguration(wl_client* client, wl_resource* resource, uint32_t id, uint32_t serial) {
  Impl& impl = *static_cast<ClientManager*>(wl_resource_get_user_data(resource))->impl;
  wl_resource* made = wl_resource_create(client, &zwlr_output_configuration_v1_interface,
                                         wl_resource_get_version(resource), id);
  auto* configuration = new Configuration{&impl, made, serial, {}, false, std::nullopt};
  wl_resource_set_implementation(made, &kConfigurationRequests, configuration,
                                 [](wl_resource* r) { delete ConfigurationOf(r); });
  // The change happens once the configuration exists with the client's serial. If that was 1,
  // Changed moves on to 2 and Answer cancels through its serial check, taking nothing more from
  // the script.
  if (impl.script.Take(FakeAnswer::ChangeFirst)) {
    // Another client moves the last head between this serial and the apply.
    const std::vector<FakeHead> before = impl.heads;
    {
      std::lock_guard<std::mutex> lock(impl.mutex);
      impl.heads.back().x += 10;
    }
    impl.Changed(before);
  }
}

const struct zwlr_output_manager_v1_interface kManagerRequests = {
    CreateConfiguration,
    [](wl_client*, wl_resource* resource) {
      zwlr_output_manager_v1_send_finished(resource);
      wl_resource_destroy(resource);
    },
};

void Bind(wl_client* client, void* data, uint32_t version, uint32_t id) {
  Impl& impl = *static_cast<Impl*>(data);
  wl_resource* manager = wl_resource_create(client, &zwlr_output_manager_v1_interface, static_cast<int>(version), id);
  auto* state = new ClientManager;
  state->impl = &impl;
  state->manager = manager;
  // Registered before Announce creates the heads and modes, whose DestroyRef only clears slots of
  // a client found in this set.
  impl.clients.insert(state);
  wl_resource_set_implementation(manager, &kManagerRequests, state, [](wl_resource* r) {
    auto* state = static_cast<ClientManager*>(wl_resource_get_user_data(r));
    state->impl->clients.erase(state);
    delete state;
  });
  impl.Announce(*state);
}

}  // namespace

// The base class owns the Impl; impl_ is a typed view of it, valid because the base is built
// first.
FakeWlrOutput::FakeWlrOutput(FakeCompositor& compositor, std::vector<FakeHead> heads, int version)
    : FakeOutputs(compositor, std::make_unique<Impl>(std::move(heads), version)),
      impl_(static_cast<Impl*>(&State())) {
  compositor_.CountsAsWait("zwlr_output_configuration_v1.apply");
  compositor_.CountsAsWait("zwlr_output_configuration_v1.test");
  compositor_.Run([this] {
    impl_->global = wl_global_create(compositor_.Display(), &zwlr_output_manager_v1_interface, impl_->version,
                                     impl_, &Bind);
  });
}

// Runs before the base destructor frees the Impl, which the global and the clients' resources
// still point to.
FakeWlrOutput::~FakeWlrOutput() { compositor_.Stop(); }

// Announces nothing by itself: it changes how later applies store a custom mode and how later
// descriptions treat a disabled head.
void FakeWlrOutput::DescribeCustomModesAsSway17(bool on) {
  compositor_.Run([&] { impl_->sway17 = on; });
}

void FakeWlrOutput::ResetUnsetPlacement(bool on) {
  compositor_.Run([&] { impl_->resetUnset = on; });
}

void FakeWlrOutput::DescribeAfterTheConfigurationIsGone(bool on) {
  compositor_.Run([&] { impl_->describeLate = on; });
}

// Descriptions are sent only when a client binds the manager, so this has to be set before the
// client under test connects to it.
void FakeWlrOutput::SendUnterminatedDescriptions(bool on) {
  compositor_.Run([&] { impl_->unterminated = on; });
}

// Applies to tests as well as applies, and to custom modes only; a listed mode of a larger size is
// still accepted.
void FakeWlrOutput::SetLargestCustomMode(int width, int height) {
  compositor_.Run([&] {
    impl_->largestWidth = width;
    impl_->largestHeight = height;
  });
}

}  // namespace testsupport
