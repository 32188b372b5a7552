// DisplayConfig over sd-bus. Every call is sent asynchronously and waited for with our own
// deadline, so that a silent service, a broken connection and an error answer each come
// back as what they are.
#include "display_config_bus.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "outside_text.h"
#include "platform_internal.h"

namespace platform::gnome {
namespace {

// Talks to the DisplayConfig service over one sd-bus connection: reads the monitor state, applies
// a configuration and hears MonitorsChanged. Connect makes the object, and Call carries each
// request: it sends asynchronously, RunUntil drives the connection, and OnReply fills the Pending
// on Call's stack. Calls share one time allowance, leftMicroseconds_, which begins as what the
// greeting left over. Signals arrive through the same processing, even during a call, and
// OnChanged notes them for TakeChanged and WaitForMonitorsChanged. WatchChanges has to run before
// any signal can be noted.
constexpr const char* kPath = "/org/gnome/Mutter/DisplayConfig";
constexpr const char* kInterface = "org.gnome.Mutter.DisplayConfig";

std::uint64_t NowMicroseconds() {
  // The monotonic clock keeps a deadline in place when the wall clock is set.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// Runs the connection until done() holds or the deadline passes: 0, ETIMEDOUT, or the
// connection's failure as a negative errno.
int RunUntil(sd_bus* bus, std::uint64_t deadline, const std::function<bool()>& done) {
  while (!done()) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) return r;
    // One step was handled and more may be queued, so the loop goes round without waiting.
    if (r > 0) continue;
    if (done()) break;
    const std::uint64_t now = NowMicroseconds();
    // Reached only when nothing is left to process, so an answer that has already arrived is taken
    // even after the deadline. It also keeps the unsigned deadline - now from wrapping.
    if (now >= deadline) return -ETIMEDOUT;
    r = sd_bus_wait(bus, deadline - now);
    // An interrupted wait is no failure: the loop works out the remaining time again.
    if (r < 0 && r != -EINTR) return r;
  }
  return 0;
}

// One answer to a call: the reply, or the error it carried.
struct Pending {
  // Set for an error answer too, so that RunUntil ends on either kind.
  bool done = false;
  // An owned reference. Call passes it on and clears it; otherwise the destructor releases it, and
  // releasing null does nothing.
  sd_bus_message* reply = nullptr;
  std::string errorName;
  std::string message;
  ~Pending() { sd_bus_message_unref(reply); }
};

int OnReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* pending = static_cast<Pending*>(userdata);
  pending->done = true;
  if (const sd_bus_error* error = sd_bus_message_get_error(m)) {
    pending->errorName = CleanOutsideText(error->name ? error->name : "");
    // An error without a message is described by its name, so that there is still something to
    // report.
    pending->message = error->message ? CleanOutsideText(error->message) : pending->errorName;
  } else {
    // sd-bus lends m for the length of the callback; the extra reference keeps the answer until
    // Call hands it over.
    pending->reply = sd_bus_message_ref(m);
  }
  return 0;
}

int OnChanged(sd_bus_message*, void* userdata, sd_bus_error*) {
  auto* noted = static_cast<DisplayConfigBus::Noted*>(userdata);
  // Two marks for two readers: TakeChanged clears the flag, while WaitForMonitorsChanged compares
  // the growing count with told_. Neither uses up the other's news.
  noted->changed = true;
  ++noted->count;
  return 0;
}

// The errors of a bus that say the service is no longer there to answer.
bool ServiceGone(const std::string& name) {
  // NoReply belongs here because a bus sends it when the service disconnects before it has
  // answered a call.
  return name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
         name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.Disconnected";
}

std::string SessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0')
    return address;
  // Fallback when the address variable is unset or empty: with XDG_RUNTIME_DIR at /run/user/1000
  // the result is unix:path=/run/user/1000/bus, if that socket exists. An empty result makes
  // Connect report that there is no session bus.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return {};
  const std::string socket = std::string(runtime) + "/bus";
  return access(socket.c_str(), F_OK) == 0 ? "unix:path=" + socket : std::string();
}

// Readers of GetCurrentState's answer: each returns sd-bus's result (negative: malformed).
int ReadProperties(sd_bus_message* m, const std::function<int(const std::string& key)>& onKey) {
  // Walks a dictionary of named variants. onKey returns above 0 when it has read the value, 0 to
  // have it skipped, and below 0 to stop. It must consume the whole variant or none of it, or
  // leaving the entry fails.
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  // 0 means the end of the array and a negative value an error; the check after the loop tells
  // them apart.
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    if ((r = onKey(key)) < 0) return r;
    if (r == 0 && (r = sd_bus_message_skip(m, "v")) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// A variant of the given basic type into value; 1 when read, 0 when of another type (skipped).
template <typename T>
int ReadVariant(sd_bus_message* m, const char* type, T& value) {
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(m, nullptr, &contents);
  if (r < 0) return r;
  // Nothing has been consumed at this point, so the 0 lets ReadProperties skip the whole variant.
  // A property of an unexpected type is thus lost alone, without failing the entire answer.
  if (contents == nullptr || std::strcmp(contents, type) != 0) return 0;
  if ((r = sd_bus_message_enter_container(m, 'v', type)) < 0) return r;
  // type[0] is enough because callers pass one-letter types. T must have the size sd-bus writes
  // for that letter, since the value goes through an untyped pointer.
  if ((r = sd_bus_message_read_basic(m, type[0], &value)) < 0) return r;
  if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  return 1;
}

int ReadFlag(sd_bus_message* m, bool& flag) {
  // sd-bus writes a boolean as an int, so reading straight into a bool would write past it.
  int value = 0;
  const int r = ReadVariant(m, "b", value);
  // A property of another type leaves the flag at its earlier value.
  if (r > 0) flag = value != 0;
  return r;
}

int ReadMode(sd_bus_message* m, MonitorMode& mode) {
  const char* id = nullptr;
  int r = sd_bus_message_read(m, "siidd", &id, &mode.width, &mode.height, &mode.refresh, &mode.preferredScale);
  if (r < 0) return r;
  mode.id = CleanOutsideText(id);
  const void* scales = nullptr;
  size_t size = 0;
  if ((r = sd_bus_message_read_array(m, 'd', &scales, &size)) < 0) return r;
  const double* first = static_cast<const double*>(scales);
  // The array lies inside the message and its size is in bytes: 24 bytes are three scales. Copying
  // it lets the mode outlive the reply.
  mode.scales.assign(first, first + size / sizeof(double));
  return ReadProperties(m, [&](const std::string& key) {
    if (key == "is-current") return ReadFlag(m, mode.current);
    if (key == "is-preferred") return ReadFlag(m, mode.preferred);
    if (key == "is-interlaced") return ReadFlag(m, mode.interlaced);
    return 0;
  });
}

// A mode with a size or refresh that is no mode at all (0, negative, NaN, or beyond what
// millihertz hold) is left out, as if not listed.
bool Usable(const MonitorMode& mode) {
  // Half a millihertz is the lower bound because less rounds to 0: a refresh of 0.0004 Hz is 0.4
  // millihertz, and a rate of 0 counts as none given in DescribeMode.
  return mode.width > 0 && mode.height > 0 && std::isfinite(mode.refresh) && mode.refresh * 1000 >= 0.5 &&
         mode.refresh * 1000 < static_cast<double>(UINT32_MAX);
}

int ReadMonitor(sd_bus_message* m, Monitor& monitor) {
  const char *connector = nullptr, *vendor = nullptr, *product = nullptr, *serial = nullptr;
  int r = sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial);
  if (r < 0) return r;
  // The four pointers lead into the message, so the texts are copied out before it is released.
  monitor = {CleanOutsideText(connector), CleanOutsideText(vendor), CleanOutsideText(product),
             CleanOutsideText(serial), {}};
  if ((r = sd_bus_message_enter_container(m, 'a', "(siiddada{sv})")) < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'r', "siiddada{sv}")) > 0) {
    MonitorMode mode;
    if ((r = ReadMode(m, mode)) < 0) return r;
    // Judged only after ReadMode has consumed the whole entry, so that leaving a mode out does not
    // disturb the reading position.
    if (Usable(mode)) monitor.modes.push_back(std::move(mode));
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  // These properties are not used, but they must be stepped over before the caller can leave the
  // struct.
  return sd_bus_message_skip(m, "a{sv}");
}

int ReadLogicalMonitor(sd_bus_message* m, LogicalMonitor& logical) {
  int primary = 0;
  int r = sd_bus_message_read(m, "iidub", &logical.x, &logical.y, &logical.scale, &logical.transform, &primary);
  if (r < 0) return r;
  logical.primary = primary != 0;
  if ((r = sd_bus_message_enter_container(m, 'a', "(ssss)")) < 0) return r;
  const char *connector = nullptr, *vendor = nullptr, *product = nullptr, *serial = nullptr;
  // Reading at the end of the array gives 0, which ends the loop. Only the connector is kept from
  // each identity; several connectors can share one logical monitor.
  while ((r = sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial)) > 0)
    logical.connectors.push_back(CleanOutsideText(connector));
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  return sd_bus_message_skip(m, "a{sv}");
}

int ReadState(sd_bus_message* m, State& state) {
  // The message is read forwards only, so the steps follow its layout: serial, monitors, logical
  // monitors, properties. A failure part way leaves state partly filled.
  int r = sd_bus_message_read(m, "u", &state.serial);
  if (r < 0) return r;
  if ((r = sd_bus_message_enter_container(m, 'a', "((ssss)a(siiddada{sv})a{sv})")) < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}")) > 0) {
    Monitor monitor;
    if ((r = ReadMonitor(m, monitor)) < 0) return r;
    state.monitors.push_back(std::move(monitor));
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  if ((r = sd_bus_message_enter_container(m, 'a', "(iiduba(ssss)a{sv})")) < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'r', "iiduba(ssss)a{sv}")) > 0) {
    LogicalMonitor logical;
    if ((r = ReadLogicalMonitor(m, logical)) < 0) return r;
    state.logicalMonitors.push_back(std::move(logical));
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  return ReadProperties(m, [&](const std::string& key) {
    // The value is written only when the property is present with type u; otherwise layoutMode
    // stays as it was.
    if (key == "layout-mode") return ReadVariant(m, "u", state.layoutMode);
    if (key == "supports-changing-layout-mode") return ReadFlag(m, state.supportsChangingLayoutMode);
    return 0;
  });
}

int AppendConfig(sd_bus_message* m, std::uint32_t serial, std::uint32_t method, const MonitorsConfig& config) {
  int r = sd_bus_message_append(m, "uu", serial, method);
  if (r < 0 || (r = sd_bus_message_open_container(m, 'a', "(iiduba(ssa{sv}))")) < 0) return r;
  for (const LogicalMonitorConfig& logical : config.logicalMonitors) {
    if ((r = sd_bus_message_open_container(m, 'r', "iiduba(ssa{sv})")) < 0) return r;
    // Variadic arguments must match the signature exactly, and sd-bus expects a boolean as an int.
    if ((r = sd_bus_message_append(m, "iidub", logical.x, logical.y, logical.scale, logical.transform,
                                   static_cast<int>(logical.primary))) < 0)
      return r;
    if ((r = sd_bus_message_open_container(m, 'a', "(ssa{sv})")) < 0) return r;
    // The closing 0 is the entry count of each monitor's property dictionary; the signature needs
    // it even though no entries follow.
    for (const auto& monitor : logical.monitors)
      if ((r = sd_bus_message_append(m, "(ssa{sv})", monitor.connector.c_str(), monitor.modeId.c_str(), 0)) < 0)
        return r;
    // Closes the innermost container first: the monitor array, then the logical monitor's struct.
    if ((r = sd_bus_message_close_container(m)) < 0 || (r = sd_bus_message_close_container(m)) < 0) return r;
  }
  if ((r = sd_bus_message_close_container(m)) < 0) return r;
  // The 1 counts the dictionary's entries, followed by key, variant type and value. Without a
  // layout mode an empty dictionary is still appended, because the method's signature ends with
  // one.
  if (config.layoutMode) return sd_bus_message_append(m, "a{sv}", 1, "layout-mode", "u", *config.layoutMode);
  return sd_bus_message_append(m, "a{sv}", 0);
}

}  // namespace

// Takes over the caller's reference to bus, which the destructor closes and releases.
DisplayConfigBus::DisplayConfigBus(sd_bus* bus, std::uint64_t leftMicroseconds, std::string where)
    : bus_(bus), leftMicroseconds_(leftMicroseconds), where_(std::move(where)) {}

// Never flushed: every call already waited for its answer, and a flush waits without a
// bound on a bus that stopped reading.
DisplayConfigBus::~DisplayConfigBus() {
  // The signal match points at noted_, so it is dropped before the connection and this object go.
  sd_bus_slot_unref(changes_);
  sd_bus_close_unref(bus_);
}

// Calling it again does nothing once changes_ is set. sd-bus keeps the address of noted_, so the
// object must not move while the match exists. Signals sent before the match is in place are not
// heard.
void DisplayConfigBus::WatchChanges() {
  // Any sender: sd-bus matches a well-known sender name against the unique one and would
  // never call back; a stray signal costs one reading at most.
  if (changes_ == nullptr)
    sd_bus_match_signal_async(bus_, &changes_, nullptr, kPath, kInterface, "MonitorsChanged", &OnChanged, nullptr,
                              &noted_);
}

bool DisplayConfigBus::TakeChanged() {
  // Only what has arrived: a broken connection shows at the next call.
  while (sd_bus_process(bus_, nullptr) > 0) {
  }
  // Reading clears the flag, so a burst of signals is reported as one change; the count is left
  // for WaitForMonitorsChanged.
  const bool changed = noted_.changed;
  noted_.changed = false;
  return changed;
}

std::unique_ptr<DisplayConfigBus> DisplayConfigBus::Connect(const std::string& address, double timeoutSeconds,
                                                            std::string& whyNot) {
  const std::string where = address.empty() ? "the session bus" : "the bus at " + address;
  const std::string busAddress = address.empty() ? SessionBusAddress() : address;
  if (busAddress.empty()) {
    whyNot = "gnome: no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
    return nullptr;
  }
  const auto timeout = static_cast<std::uint64_t>(timeoutSeconds * 1e6);
  sd_bus* bus = nullptr;
  // Each step runs only if those before it succeeded, so r keeps the first failure and a single
  // block below cleans up.
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, busAddress.c_str());
  // As a bus client the connection first sends the Hello greeting, and sd_bus_is_ready reports
  // readiness only once that is answered.
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_set_method_call_timeout(bus, timeout);
  if (r >= 0) r = sd_bus_start(bus);
  // The bus's greeting is the first wait of the timeout.
  const std::uint64_t start = NowMicroseconds();
  // The test is for nonzero, not for above zero: sd_bus_is_ready turns negative on a broken
  // connection, which has to end the wait too. The next line makes that a failure.
  if (r >= 0) r = RunUntil(bus, start + timeout, [bus] { return sd_bus_is_ready(bus) != 0; });
  if (r >= 0 && sd_bus_is_ready(bus) < 0) r = -ECONNRESET;
  if (r < 0) {
    whyNot = r == -ETIMEDOUT ? "gnome: " + where + " did not answer within the timeout"
                             : "gnome: cannot reach " + where + ": " + std::strerror(-r);
    // Not flushed: a bus that never greeted would hold the flush for its own long bound.
    sd_bus_close_unref(bus);
    return nullptr;
  }
  // The greeting's time comes off the allowance: a timeout of 5 s with 0.2 s spent leaves 4800000
  // microseconds for the calls. The comparison below keeps the subtraction from wrapping.
  const std::uint64_t spent = NowMicroseconds() - start;
  std::unique_ptr<DisplayConfigBus> made(new DisplayConfigBus(bus, timeout > spent ? timeout - spent : 0, where));
  made->fullMicroseconds_ = timeout;
  return made;
}

// Sends request and waits for its answer. The request stays the caller's to release; *reply is set
// only when the result is Answered, and the caller must then release it as well.
CallResult DisplayConfigBus::Call(sd_bus_message* request, sd_bus_message** reply) {
  // Once the allowance is used up nothing more is sent, so a silent service costs the timeout once
  // and not again for each call.
  if (leftMicroseconds_ == 0) return {CallResult::Kind::TimedOut, "", "no answer within the timeout"};
  Pending pending;
  sd_bus_slot* slot = nullptr;
  const std::uint64_t start = NowMicroseconds();
  // UINT64_MAX switches off sd-bus's own time limit for this call, leaving RunUntil's deadline as
  // the one that counts.
  int r = sd_bus_call_async(bus_, &slot, request, &OnReply, &pending, UINT64_MAX);
  if (r >= 0) r = RunUntil(bus_, start + leftMicroseconds_, [&] { return pending.done; });
  const std::uint64_t spent = NowMicroseconds() - start;
  // With 3000000 left and 400000 spent, 2600000 remain for the next call. A timeout sets it to 0
  // outright, whatever was measured.
  leftMicroseconds_ = r == -ETIMEDOUT || spent >= leftMicroseconds_ ? 0 : leftMicroseconds_ - spent;
  // Releasing the slot also stops a late answer from reaching OnReply with a Pending that no
  // longer exists.
  sd_bus_slot_unref(slot);  // a call left unanswered is forgotten
  if (r == -ETIMEDOUT) return {CallResult::Kind::TimedOut, "", "no answer within the timeout"};
  // The connection is checked even when an answer came: as it closes, sd-bus ends open calls with
  // an error it makes itself, which would otherwise pass for the service's own.
  if (r < 0 || sd_bus_is_open(bus_) <= 0)
    return {CallResult::Kind::Lost, "",
            "the connection to " + where_ + " broke" + (r < 0 ? std::string(": ") + std::strerror(-r) : std::string())};
  if (!pending.errorName.empty()) {
    if (ServiceGone(pending.errorName))
      return {CallResult::Kind::Lost, pending.errorName, std::string(kServiceName) + " left " + where_};
    return {CallResult::Kind::Error, pending.errorName, pending.message};
  }
  *reply = pending.reply;
  // The reference now belongs to the caller; left in place, the destructor would release it a
  // second time.
  pending.reply = nullptr;
  return {};
}

CallResult DisplayConfigBus::HasService(bool& owned) {
  sd_bus_message* request = nullptr;
  // The question goes to the bus itself, so it is answered even when the service is absent, and
  // asking does not start the service.
  int r = sd_bus_message_new_method_call(bus_, &request, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "NameHasOwner");
  if (r >= 0) r = sd_bus_message_append(request, "s", kServiceName);
  if (r < 0) {
    sd_bus_message_unref(request);
    return {CallResult::Kind::Lost, "", std::string("cannot ask ") + where_ + ": " + std::strerror(-r)};
  }
  sd_bus_message* reply = nullptr;
  CallResult result = Call(request, &reply);
  sd_bus_message_unref(request);
  if (!result.Answered()) return result;
  int value = 0;
  r = sd_bus_message_read(reply, "b", &value);
  sd_bus_message_unref(reply);
  if (r < 0) return {CallResult::Kind::Error, "", "the bus answered NameHasOwner with no boolean"};
  // owned is written only on success; after any other result it holds what the caller put there.
  owned = value != 0;
  return result;
}

CallResult DisplayConfigBus::GetCurrentState(State& state) {
  sd_bus_message* request = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &request, kServiceName, kPath, kInterface, "GetCurrentState");
  if (r < 0) return {CallResult::Kind::Lost, "", std::string("cannot ask ") + where_ + ": " + std::strerror(-r)};
  sd_bus_message* reply = nullptr;
  CallResult result = Call(request, &reply);
  sd_bus_message_unref(request);
  if (!result.Answered()) return result;
  // Cleared only once an answer is in, so a call that fails leaves the caller's earlier state
  // alone. An answer in an unknown shape leaves it partly filled.
  state = State{};
  r = ReadState(reply, state);
  sd_bus_message_unref(reply);
  if (r < 0)
    return {CallResult::Kind::Error, "",
            std::string("GetCurrentState answered in a shape not understood: ") + std::strerror(-r)};
  return result;
}

CallResult DisplayConfigBus::ApplyMonitorsConfig(std::uint32_t serial, std::uint32_t method,
                                                 const MonitorsConfig& config) {
  sd_bus_message* request = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &request, kServiceName, kPath, kInterface, "ApplyMonitorsConfig");
  if (r >= 0) r = AppendConfig(request, serial, method, config);
  // Nothing has been sent yet, so this is reported as an Error and not as a lost connection. The
  // request may still be null here, which the release accepts.
  if (r < 0) {
    sd_bus_message_unref(request);
    return {CallResult::Kind::Error, "", std::string("cannot build the configuration: ") + std::strerror(-r)};
  }
  sd_bus_message* reply = nullptr;
  CallResult result = Call(request, &reply);
  sd_bus_message_unref(request);
  // Only success or failure matters here, so the reply is dropped unread; it is still null when
  // the call failed.
  sd_bus_message_unref(reply);
  return result;
}

DisplayConfigBus::Heard DisplayConfigBus::WaitForMonitorsChanged(std::int64_t timeoutMs) {
  // The first call starts listening from now: if 3 signals were counted by then, told_ becomes 3
  // and only a fourth ends the wait. Later calls keep told_, so a change that came between two
  // calls is reported at once.
  if (!listening_) {
    listening_ = true;
    told_ = noted_.count;
  }
  const WaitDeadline deadline(timeoutMs);
  for (;;) {
    int r;
    // Everything queued is handled before sleeping, because messages sd-bus has already read into
    // memory no longer make the socket readable.
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    if (r < 0 || sd_bus_is_open(bus_) <= 0) return Heard::Lost;
    // The count may have moved by several; they are reported as one change.
    if (noted_.count != told_) {
      told_ = noted_.count;
      return Heard::Changed;
    }
    const std::int64_t left = deadline.LeftMs();
    const int fd = sd_bus_get_fd(bus_);
    const int events = sd_bus_get_events(bus_);
    if (fd < 0 || events < 0) return Heard::Lost;
    // Waiting for readability alone would leave unsent data behind. Each wait is capped at 1000 ms
    // and passed in microseconds: 250 ms left gives 250000, while 5000 ms or a negative value,
    // taken as no limit, gives 1000000.
    if (events & POLLOUT) {
      // Something still to send on a full socket: a bounded wait for the bus to read it.
      r = sd_bus_wait(bus_, static_cast<std::uint64_t>(left < 0 || left > 1000 ? 1000 : left) * 1000u);
      if (r < 0 && r != -EINTR) return Heard::Lost;
      continue;
    }
    // Readable data need not be the awaited signal: the loop processes it and, if the count has
    // not moved, waits again for the time still left.
    switch (WaitReadable(fd, left)) {
      case Readiness::Readable:
        break;
      case Readiness::TimedOut:
        return Heard::Quiet;
      case Readiness::Stopped:
        return Heard::Stopped;
      case Readiness::Failed:
        sd_bus_process(bus_, nullptr);  // sd-bus learns of the break
        return Heard::Lost;
    }
  }
}

}  // namespace platform::gnome
