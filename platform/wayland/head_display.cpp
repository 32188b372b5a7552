// The display over a Wayland output protocol's heads: the same for wlroots' and KWin's.
//
// Decisions a caller should know:
// - The display is the first enabled head in the compositor's order (the first head when
//   none is enabled), kept by name from then on; SelectOutput picks another.
// - Wayland has no depth: every mode and the screen report 32 bits per pixel, as X11 does
//   at depth 24, and a switch to another depth is a bad mode. Modes of no size (sway
//   lists one for a custom mode it cannot describe) are not listed.
// - Events keep the state fresh, taken from the socket without waiting; only a switch
//   waits, for the answer and everything sent before it, each wait bounded by
//   KORVANE_CONNECT_TIMEOUT.
// - A switch cancelled (the state moved) is made once more on the new state. It is done
//   only when the compositor answered that it applied it and the head then shows the mode
//   asked for: its size, and its refresh within a millihertz where one was asked. A head
//   shown at another mode after that is a refusal.
// - Where, after that answer, the protocol cannot describe what the head shows (sway 1.7
//   reports a head showing a custom mode as disabled with one 0x0 mode, while the mode is
//   applied), the compositor's answer is taken, and the head counts as showing (and listed
//   as enabled at) the asked-for mode, place, turn and scale until the compositor
//   describes that head otherwise.
// - Every change is one configuration over every head, a switch of one head's mode too:
//   each head keeps its place, turn and scale as they were read. Where the compositor
//   never described them (sway 1.7 again), they are left unset, which it keeps, unless
//   the configuration changes them; such a head read as off and left so is named with
//   nothing set, which keeps it as it is.
#include "head_display.h"

#include "platform/display_policy.h"
#include "platform/layout_policy.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <utility>

namespace platform::wayland {

const HeadMode* Head::FindMode(std::uint64_t id) const {
  for (const auto& mode : modes)
    if (id != 0 && mode->id == id) return mode.get();
  return nullptr;
}

void Head::Listed(std::unique_ptr<HeadMode> mode) {
  static std::uint64_t last = 0;
  mode->head = this;
  mode->id = ++last;
  modes.push_back(std::move(mode));
  modes.back()->place = std::prev(modes.end());
}

void Head::RemoveMode(HeadMode& mode) {
  if (currentMode == mode.id) currentMode = 0;
  modes.erase(mode.place);
}

const Head* HeadProtocol::FindHead(const std::string& name) const {
  for (const auto& head : heads_)
    if (head->name == name) return head.get();
  return nullptr;
}

namespace {

constexpr int kBitsPerPixel = 32;

// A listed mode's identity: the mode object it came from.
struct HeadNativeMode final : NativeMode {
  explicit HeadNativeMode(std::uint64_t id) : id(id) {}
  std::uint64_t id;
};

SwitchResult Failure(SwitchKind kind, std::string reason) { return {kind, std::move(reason), std::nullopt}; }

std::string SizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

std::string RefreshText(std::uint32_t milliHz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f Hz", milliHz / 1000.0);
  return text;
}

// Which of a head's place, turn and scale this side knows.
struct Known {
  bool position = false, transform = false, scale = false;
};

class HeadDisplay final : public DisplaySystem {
 public:
  HeadDisplay(std::unique_ptr<Connection> connection, std::unique_ptr<HeadProtocol> protocol)
      : connection_(std::move(connection)), protocol_(std::move(protocol)), profile_(protocol_->Describe()) {
    const Head* chosen = nullptr;
    for (const auto& head : protocol_->Heads()) {
      opening_.push_back({head->name, ShownBy(*head)});
      if (chosen == nullptr && head->enabled) chosen = head.get();
    }
    if (chosen == nullptr && !protocol_->Heads().empty()) chosen = protocol_->Heads().front().get();
    if (chosen != nullptr) head_ = chosen->name;
  }

  const char* Name() const override { return profile_.system; }
  std::string Description() const override {
    return std::string(profile_.system) + " on " + connection_->Name() + ", " + profile_.interface + " version " +
           std::to_string(protocol_->Version());
  }
  DisplayCapabilities Capabilities() const override {
    DisplayCapabilities can;
    can.customModes = profile_.noCustomModes == nullptr;
    can.testsModes = profile_.noTests == nullptr;
    can.lasts = SwitchLasts::UntilChangedBack;
    return can;
  }
  bool Lost() const override { return connection_->Lost(); }
  bool TimedOut() const override { return connection_->TimedOut(); }
  std::string DisplayName() const override { return connection_->Name(); }

  Size ScreenSize() override {
    const std::optional<DisplayMode> mode = Current();
    const Head* head = WorkedOn();
    if (!mode || head == nullptr) return {};
    return Sideways(Read(*head).transform) ? Size{mode->height, mode->width} : Size{mode->width, mode->height};
  }
  int BitsPerPixel() override { return Fresh() ? kBitsPerPixel : 0; }
  int Planes() override { return Fresh() ? 1 : 0; }
  bool ShowsAMode() override { return Current().has_value(); }

  std::optional<DisplayMode> Current() override {
    if (!Fresh()) return std::nullopt;
    const Head* head = WorkedOn();
    return head ? ShownBy(*head) : std::nullopt;
  }

  std::vector<DisplayMode> Modes() override {
    std::vector<DisplayMode> modes;
    if (!Fresh()) return modes;
    if (const Head* head = WorkedOn())
      for (const auto& mode : head->modes)
        if (mode->width > 0 && mode->height > 0) modes.push_back(ModeOf(*head, *mode));
    return modes;
  }

  std::vector<OutputInfo> Outputs() override { return ReadConfiguration().outputs; }

  LayoutCapabilities Layout() const override { return protocol_->Layout(); }

  Configuration ReadConfiguration() override {
    Configuration configuration;
    if (!Fresh()) return configuration;
    const std::optional<std::string> primary = protocol_->Primary();
    for (const auto& head : protocol_->Heads()) {
      OutputInfo output = Read(*head);
      output.primary = primary ? head->name == *primary : head->name == head_;
      configuration.outputs.push_back(std::move(output));
    }
    return configuration;
  }

  SwitchResult ApplyConfiguration(const Configuration& from, const Configuration& wanted, ApplyHow how) override {
    if (Gone()) return LostResult();
    if (how == ApplyHow::Test && profile_.noTests != nullptr) return Unsupported(profile_.noTests);
    for (const OutputInfo& output : wanted.outputs)
      if (protocol_->FindHead(output.name) == nullptr)
        return Failure(SwitchKind::Refused, Named(output.name) + " is gone");
    std::optional<SwitchResult> failure;
    switch (Send(from, wanted, {}, how == ApplyHow::Test, failure)) {
      case HeadAnswer::Applied:
        return {};
      case HeadAnswer::Lost:
        return LostResult();
      case HeadAnswer::Cancelled:
        return CancelledTwice();
      case HeadAnswer::Refused:
        if (failure) return *failure;
        break;
    }
    std::string changes;
    for (std::size_t i = 0; i < wanted.outputs.size(); ++i) {
      const OutputInfo* before = FindOutput(from, wanted.outputs[i].name);
      if (before != nullptr && SameLayout(*before, wanted.outputs[i])) continue;
      changes += (changes.empty() ? "" : ", ") + DescribeLayout(wanted.outputs[i]);
    }
    return Failure(SwitchKind::Refused, Reason("the compositor refused the configuration (") + changes + ")");
  }

  bool SelectOutput(const std::string& name, std::string& whyNot) override {
    Fresh();
    if (protocol_->FindHead(name) == nullptr) {
      whyNot = Reason("the compositor has no ") + profile_.kind + " named '" + name + "'";
      return false;
    }
    head_ = name;
    return true;
  }

  SwitchResult Switch(const DisplayMode& mode) override {
    if (auto failure = CannotSwitch(mode)) return *failure;
    bool custom = false;
    if (!FindListed(mode, *WorkedOn())) {
      if (!FirstShown(mode)) return Failure(SwitchKind::BadMode, Named(head_) + " lists no mode " + Asked(mode));
      // The head's first mode, no longer listed: the compositor's own mode or a custom one,
      // asked for by size where the protocol takes custom modes.
      if (profile_.noCustomModes != nullptr)
        return Failure(SwitchKind::Refused, Named(head_) + " no longer lists " + Asked(mode));
      custom = true;
    }
    return SwitchTo(mode, custom, false);
  }

  SwitchResult SwitchCustom(int width, int height, std::uint32_t refreshMilliHz) override {
    if (profile_.noCustomModes != nullptr) return Unsupported(profile_.noCustomModes);
    DisplayMode mode;
    mode.width = width;
    mode.height = height;
    mode.refreshMilliHz = refreshMilliHz;
    if (auto failure = CannotSwitch(mode)) return *failure;
    if (width <= 0 || height <= 0 || refreshMilliHz > static_cast<std::uint32_t>(INT32_MAX))
      return Failure(SwitchKind::BadMode, Reason("no custom mode can be ") + Asked(mode));
    return SwitchTo(mode, true, false);
  }

  SwitchResult Test(const DisplayMode& mode) override {
    if (profile_.noTests != nullptr) return Unsupported(profile_.noTests);
    if (auto failure = CannotSwitch(mode)) return *failure;
    bool custom = false;
    if (!FindListed(mode, *WorkedOn())) {
      if (mode.width <= 0 || mode.height <= 0)
        return Failure(SwitchKind::BadMode, Named(head_) + " lists no mode " + Asked(mode));
      custom = true;
    }
    DisplayMode asked = mode;
    asked.refreshMilliHz = std::min<std::uint32_t>(mode.refreshMilliHz, INT32_MAX);
    return SwitchTo(asked, custom, true);
  }

  Opening OpeningMode() override {
    if (Gone()) return {std::nullopt, LostResult()};
    const auto refused = [](std::string why) {
      return Opening{std::nullopt, Failure(SwitchKind::Refused, std::move(why))};
    };
    for (const auto& [name, mode] : opening_) {
      if (name != head_) continue;
      if (!mode) return refused(Named(name) + " showed no mode when it was first read");
      if (protocol_->FindHead(name) == nullptr) return refused(Named(name) + " is gone");
      return {mode, {}};
    }
    return refused(Named(head_) + " was not there when the compositor was first read");
  }

 private:
  // Takes the events already on the socket; false once the connection is gone.
  bool Fresh() {
    if (connection_->Lost()) return false;
    connection_->TakeWaiting();
    return !connection_->Lost();
  }
  bool Gone() { return !Fresh(); }

  // The mode the head worked on showed at the first reading (OpeningMode's, which no
  // other mode shares: each reading makes its own identity).
  bool FirstShown(const DisplayMode& mode) const {
    for (const auto& [name, first] : opening_)
      if (name == head_ && first && mode.native && first->native == mode.native) return true;
    return false;
  }

  const Head* WorkedOn() const { return protocol_->FindHead(head_); }

  // "wayland: " and what follows.
  std::string Reason(const std::string& text) const { return std::string(profile_.system) + ": " + text; }
  // "wayland: head HDMI-A-1".
  std::string Named(const std::string& head) const { return Reason(profile_.head) + " " + head; }

  DisplayMode ModeOf(const Head& head, const HeadMode& mode) const {
    DisplayMode result;
    result.width = mode.width;
    result.height = mode.height;
    result.bitsPerPixel = kBitsPerPixel;
    result.refreshMilliHz = static_cast<std::uint32_t>(mode.refreshMilliHz);
    result.preferred = mode.preferred;
    result.output = head.name;
    result.native = std::make_shared<HeadNativeMode>(mode.id);
    return result;
  }

  // What the head shows: its current mode, or what a succeeded switch of ours set where
  // the compositor cannot describe it; none for a disabled head.
  std::optional<DisplayMode> ShownBy(const Head& head) const {
    if (const Assumed* assumed = AssumedOf(head)) return assumed->output.mode;
    const HeadMode* mode = head.Current();
    if (!head.enabled || mode == nullptr || mode->width <= 0 || mode->height <= 0) return std::nullopt;
    return ModeOf(head, *mode);
  }

  static std::string Asked(const DisplayMode& mode) {
    std::string text = SizeText(mode.width, mode.height);
    if (mode.refreshMilliHz != 0) text += " at " + RefreshText(mode.refreshMilliHz);
    return text;
  }

  SwitchResult Unsupported(const char* why) {
    if (Gone()) return LostResult();
    return Failure(SwitchKind::NotSupported, Reason(why));
  }

  std::optional<SwitchResult> CannotSwitch(const DisplayMode& mode) {
    if (Gone()) return LostResult();
    if (mode.bitsPerPixel && *mode.bitsPerPixel != kBitsPerPixel)
      return Failure(SwitchKind::BadMode, Reason("the compositor shows 32 bits per pixel and has no depth to change"));
    if (WorkedOn() == nullptr)
      return Failure(SwitchKind::Refused, head_.empty() ? Reason("the compositor has no ") + profile_.kind
                                                        : Named(head_) + " is gone");
    return std::nullopt;
  }

  // The listed mode a configuration names: its own mode object while the head still lists
  // it at that size, else the first of that size and (when non-zero) refresh; null when
  // the head lists none.
  static const HeadMode* FindListed(const DisplayMode& mode, const Head& head) {
    if (auto* native = dynamic_cast<const HeadNativeMode*>(mode.native.get())) {
      const HeadMode* own = head.FindMode(native->id);
      if (own != nullptr && own->width == mode.width && own->height == mode.height) return own;
    }
    for (const auto& listed : head.modes)
      if (listed->width == mode.width && listed->height == mode.height && listed->width > 0 &&
          (mode.refreshMilliHz == 0 || static_cast<std::uint32_t>(listed->refreshMilliHz) == mode.refreshMilliHz))
        return listed.get();
    return nullptr;
  }

  static const OutputInfo* FindOutput(const Configuration& configuration, const std::string& name) {
    for (const OutputInfo& output : configuration.outputs)
      if (output.name == name) return &output;
    return nullptr;
  }

  static Transform TransformOf(int transform) {
    return transform >= 0 && transform <= 7 ? static_cast<Transform>(transform) : Transform::Normal;
  }

  // A head as the compositor describes it, or as a configuration of ours left it where the
  // compositor cannot describe that.
  OutputInfo Read(const Head& head) const {
    OutputInfo output;
    if (const Assumed* assumed = AssumedOf(head)) {
      output = assumed->output;
    } else {
      output.mode = ShownBy(head);
      output.enabled = head.enabled || output.mode.has_value();
      output.x = head.x;
      output.y = head.y;
      output.scale = head.scale / 256.0;
      output.transform = TransformOf(head.transform);
    }
    output.name = head.name;
    output.make = head.make;
    output.model = head.model;
    output.serial = head.serial;
    return output;
  }

  // Which of a head's place, turn and scale are known: described on this connection, or
  // set by a configuration of ours that the compositor cannot describe.
  Known KnownOf(const Head& head) const {
    if (const Assumed* assumed = AssumedOf(head)) return assumed->known;
    const bool described = head.placed && head.enabled;
    return {described, described, described};
  }

  // What one head is asked for. A head the compositor describes as off without describing
  // it (sway 1.7), read so and left so, is named with nothing set, which keeps it as it
  // is; place, turn and scale never described are set only where the configuration
  // changes them. custom: the mode is asked for by size, listed or not. False, with the
  // failure, when the mode asked for is not listed and cannot be made.
  bool Setting(const Head& head, const OutputInfo* before, const OutputInfo* asked, bool custom, bool again,
               HeadSetting& setting, std::optional<SwitchResult>& failure) const {
    setting.head = &head;
    const bool unread = protocol_->Undescribed(head) && AssumedOf(head) == nullptr;
    if (asked == nullptr) {  // a head that came since the reading: kept as it is
      setting.enabled = head.enabled || unread;
      return true;
    }
    setting.enabled = asked->enabled || (unread && before != nullptr && !before->enabled);
    setting.primary = asked->primary;
    if (!asked->enabled) return true;
    const Known known = KnownOf(head);
    if (known.position || before == nullptr || before->x != asked->x || before->y != asked->y)
      setting.position = std::make_pair(asked->x, asked->y);
    if (known.transform || before == nullptr || before->transform != asked->transform)
      setting.transform = static_cast<int>(asked->transform);
    if (known.scale || before == nullptr || std::lround(before->scale * 256) != std::lround(asked->scale * 256))
      setting.scale = static_cast<std::int32_t>(std::lround(asked->scale * 256));
    if (!asked->mode) return true;
    const DisplayMode& mode = *asked->mode;
    if (!custom) setting.mode = FindListed(mode, head);
    if (setting.mode != nullptr) return true;
    // Shown already, as no listed mode: a custom one this side made, kept as it is.
    if (!custom && before != nullptr && before->enabled && before->mode && SameMode(*before->mode, mode) &&
        (!head.Current() || !Shows(ModeOf(head, *head.Current()), mode)))
      return true;
    if (profile_.noCustomModes != nullptr || mode.width <= 0 || mode.height <= 0) {
      failure = Failure(SwitchKind::BadMode, Named(head.name) + (again ? " no longer lists " : " lists no mode ") +
                                                 Asked(mode));
      return false;
    }
    setting.width = mode.width;
    setting.height = mode.height;
    setting.refreshMilliHz = static_cast<int>(std::min<std::uint32_t>(mode.refreshMilliHz, INT32_MAX));
    return true;
  }

  bool Settings(const Configuration& from, const Configuration& wanted, const std::string& custom, bool again,
                std::vector<HeadSetting>& settings, std::optional<SwitchResult>& failure) const {
    settings.clear();
    for (const auto& head : protocol_->Heads()) {
      HeadSetting setting;
      if (!Setting(*head, FindOutput(from, head->name), FindOutput(wanted, head->name), head->name == custom, again,
                   setting, failure))
        return false;
      settings.push_back(setting);
    }
    return true;
  }

  // The compositor's state already agrees with a setting.
  static bool Agrees(const Head& head, const HeadSetting& setting) {
    if (head.enabled != setting.enabled) return false;
    if (!setting.enabled) return true;
    if (setting.mode != nullptr && head.currentMode != setting.mode->id) return false;
    if (const HeadMode* shown = head.Current(); setting.width > 0 &&
        (shown == nullptr || shown->width != setting.width || shown->height != setting.height ||
         (setting.refreshMilliHz != 0 && std::abs(shown->refreshMilliHz - setting.refreshMilliHz) > 1)))
      return false;
    if (setting.position && (head.x != setting.position->first || head.y != setting.position->second)) return false;
    if (setting.transform && head.transform != *setting.transform) return false;
    return !setting.scale || head.scale == *setting.scale;
  }

  // Sends wanted over from as one configuration, once more on the new state when the
  // compositor cancels it, and waits for the description that may come after the answer.
  // custom: the head whose mode is asked for by size. A Refused answer with failure set
  // was refused here, before anything was sent. After an apply, a head the compositor
  // cannot describe is taken as the configuration left it.
  HeadAnswer Send(const Configuration& from, const Configuration& wanted, const std::string& custom, bool testOnly,
                  std::optional<SwitchResult>& failure) {
    std::vector<HeadSetting> settings;
    if (!Settings(from, wanted, custom, false, settings, failure)) return HeadAnswer::Refused;
    std::uint64_t before = protocol_->Descriptions();
    HeadAnswer answer = protocol_->Apply(settings, testOnly);
    if (answer == HeadAnswer::Cancelled) {
      // The state moved since the configuration was made; its new description has come
      // before the answer.
      if (!Settings(from, wanted, custom, true, settings, failure)) return HeadAnswer::Refused;
      before = protocol_->Descriptions();
      answer = protocol_->Apply(settings, testOnly);
    }
    if (answer != HeadAnswer::Applied || testOnly) return answer;
    // While a head does not show what it was asked and nothing new was described, the
    // description that comes after the answer is waited for. (A configuration that changes
    // nothing describes nothing new.)
    const auto stillOwed = [&] {
      for (const auto& head : protocol_->Heads())  // only heads still there
        for (const HeadSetting& setting : settings)
          if (setting.head == head.get() && !protocol_->Undescribed(*head) && !Agrees(*head, setting)) return true;
      return false;
    };
    if (profile_.answersBeforeDescribing && protocol_->Descriptions() == before && stillOwed() &&
        !connection_->WaitFor([&] { return protocol_->Descriptions() != before; }))
      return HeadAnswer::Lost;
    for (const HeadSetting& setting : settings) {
      const Head* head = nullptr;  // only heads still there
      for (const auto& listed : protocol_->Heads())
        if (listed.get() == setting.head) head = listed.get();
      if (head == nullptr) continue;
      const OutputInfo* asked = FindOutput(wanted, head->name);
      if (asked == nullptr || !protocol_->Undescribed(*head)) {
        assumed_.erase(head->name);
        continue;
      }
      const OutputInfo* read = FindOutput(from, asked->name);
      const Assumed* before = AssumedOf(*head);
      // Read as off and left so, without a description: nothing is known of it.
      if (!asked->enabled && read != nullptr && !read->enabled && before == nullptr) continue;
      Assumed taken{*asked, Described(*head), before ? before->known : Known{}};
      taken.output.primary = false;
      if (taken.output.mode) {
        taken.output.mode->bitsPerPixel = kBitsPerPixel;
        taken.output.mode->output = asked->name;
        taken.output.mode->native.reset();
      }
      if (!taken.output.enabled) taken.output.mode.reset();
      taken.known.position |= setting.position.has_value();
      taken.known.transform |= setting.transform.has_value();
      taken.known.scale |= setting.scale.has_value();
      assumed_.insert_or_assign(head->name, std::move(taken));
    }
    return HeadAnswer::Applied;
  }

  SwitchResult CancelledTwice() const {
    return Failure(SwitchKind::Refused,
                   Reason("the compositor cancelled the configuration twice: its outputs kept changing"));
  }

  // The head worked on at mode (custom: asked for by size), every other head and field of
  // the configuration as read.
  SwitchResult SwitchTo(const DisplayMode& asked, bool custom, bool testOnly) {
    const Configuration from = ReadConfiguration();
    Configuration wanted = from;
    for (OutputInfo& output : wanted.outputs) {
      if (output.name != head_) continue;
      output.enabled = true;
      output.mode = asked;
    }
    std::optional<SwitchResult> failure;
    switch (Send(from, wanted, custom ? head_ : std::string(), testOnly, failure)) {
      case HeadAnswer::Lost:
        return LostResult();
      case HeadAnswer::Cancelled:
        return CancelledTwice();
      case HeadAnswer::Refused:
        if (failure) return *failure;
        return Failure(SwitchKind::Refused, Reason("the compositor refused ") + (custom ? "custom mode " : "mode ") +
                                                Asked(asked) + " on " + profile_.head + " " + head_);
      case HeadAnswer::Applied:
        break;
    }
    if (testOnly) return {};
    return ReadBack(asked, head_);
  }

  // Done only when the compositor's state, as it stands after its answer, agrees.
  SwitchResult ReadBack(const DisplayMode& asked, const std::string& name) {
    const Head* head = protocol_->FindHead(name);
    if (head == nullptr) return Failure(SwitchKind::Refused, Named(name) + " went away during the switch");
    const std::optional<DisplayMode> shown = ShownBy(*head);  // as the compositor describes it
    // The compositor applied a mode it cannot describe here: its word is taken.
    const bool undescribed = protocol_->Undescribed(*head);
    const std::string applied =
        "the compositor said it applied " + Asked(asked) + ", but " + profile_.head + " " + name;
    return platform::ReadBack(profile_.system, asked, shown, applied + " now shows no mode",
                              {undescribed, [&](const DisplayMode& other) {
                                 std::string now = SizeText(other.width, other.height);
                                 if (other.refreshMilliHz != 0 || profile_.writesUnknownRefresh)
                                   now += " at " + RefreshText(other.refreshMilliHz);
                                 return applied + " shows " + now;
                               }});
  }

  // The connection's own line, named after this display.
  SwitchResult LostResult() const {
    std::string why = connection_->WhyLost();
    if (why.rfind("wayland: ", 0) == 0) why = Reason(why.substr(9));
    return Failure(connection_->TimedOut() ? SwitchKind::TimedOut : SwitchKind::Lost, std::move(why));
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
  static HeadState Described(const Head& head) {
    return {head.enabled, head.currentMode, head.modes.size(), head.x, head.y, head.transform, head.scale};
  }

  struct Assumed {
    OutputInfo output;    // as a configuration of ours left it
    HeadState described;  // holds while the compositor describes the head no other way
    Known known;          // which of its place, turn and scale were set, or read before
  };
  const Assumed* AssumedOf(const Head& head) const {
    auto it = assumed_.find(head.name);
    return it != assumed_.end() && it->second.described == Described(head) ? &it->second : nullptr;
  }

  // The connection outlives the protocol's objects, which go first.
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<HeadProtocol> protocol_;
  const HeadProtocol::Profile& profile_;
  std::string head_;  // the head worked on
  std::vector<std::pair<std::string, std::optional<DisplayMode>>> opening_;
  std::map<std::string, Assumed> assumed_;  // by head

 public:
  // The compositor's own events, waited for on the connection: a description ended
  // (wlroots' done, a device's done) or a device gone is a change. One told since the last
  // call, whoever took it in meanwhile, is told at once.
  Change WaitForChange(std::int64_t timeoutMs) override {
    if (!Fresh()) return Change::Lost;
    if (!listening_) {
      listening_ = true;
      told_ = protocol_->Changes();
    }
    const WaitDeadline deadline(timeoutMs);
    for (;;) {
      if (protocol_->Changes() != told_) {
        told_ = protocol_->Changes();
        return Change::Changed;
      }
      const std::int64_t left = deadline.LeftMs();
      switch (connection_->WaitForEvents(left)) {
        case Readiness::Readable:
          break;
        case Readiness::TimedOut:
          return Change::Quiet;
        case Readiness::Stopped:
          return Change::Stopped;
        case Readiness::Failed:
          return Change::Lost;
      }
    }
  }

 private:
  bool listening_ = false;
  std::uint64_t told_ = 0;  // the changes told so far
};

}  // namespace

std::shared_ptr<DisplaySystem> OpenHeadDisplay(std::unique_ptr<Connection> connection,
                                               std::unique_ptr<HeadProtocol> protocol) {
  return std::make_shared<HeadDisplay>(std::move(connection), std::move(protocol));
}

}  // namespace platform::wayland
