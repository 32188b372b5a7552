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
//   as enabled at) the asked-for mode until the compositor describes that head otherwise.
#include "head_display.h"

#include "platform/display_policy.h"

#include <algorithm>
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

bool Rotated(int transform) { return transform % 2 == 1; }  // 90 and 270, flipped or not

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
    return Rotated(head->transform) ? Size{mode->height, mode->width} : Size{mode->width, mode->height};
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

  std::vector<OutputInfo> Outputs() override {
    std::vector<OutputInfo> outputs;
    if (!Fresh()) return outputs;
    for (const auto& head : protocol_->Heads()) {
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
    if (protocol_->FindHead(name) == nullptr) {
      whyNot = Reason("the compositor has no ") + profile_.kind + " named '" + name + "'";
      return false;
    }
    head_ = name;
    return true;
  }

  SwitchResult Switch(const DisplayMode& mode) override {
    if (auto failure = CannotSwitch(mode)) return *failure;
    HeadChange change;
    change.head = head_;
    if (!FindListed(mode, change)) {
      if (!FirstShown(mode)) return Failure(SwitchKind::BadMode, Named(head_) + " lists no mode " + Asked(mode));
      // The head's first mode, no longer listed: the compositor's own mode or a custom one,
      // asked for by size where the protocol takes custom modes.
      if (profile_.noCustomModes != nullptr)
        return Failure(SwitchKind::Refused, Named(head_) + " no longer lists " + Asked(mode));
      change.width = mode.width;
      change.height = mode.height;
      change.refreshMilliHz = static_cast<int>(mode.refreshMilliHz);
    }
    return Apply(mode, change, false);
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
    HeadChange change;
    change.head = head_;
    change.width = width;
    change.height = height;
    change.refreshMilliHz = static_cast<int>(refreshMilliHz);
    return Apply(mode, change, false);
  }

  SwitchResult Test(const DisplayMode& mode) override {
    if (profile_.noTests != nullptr) return Unsupported(profile_.noTests);
    if (auto failure = CannotSwitch(mode)) return *failure;
    HeadChange change;
    change.head = head_;
    if (!FindListed(mode, change)) {
      if (mode.width <= 0 || mode.height <= 0)
        return Failure(SwitchKind::BadMode, Named(head_) + " lists no mode " + Asked(mode));
      change.width = mode.width;
      change.height = mode.height;
      change.refreshMilliHz = static_cast<int>(std::min<std::uint32_t>(mode.refreshMilliHz, INT32_MAX));
    }
    return Apply(mode, change, true);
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
    if (auto it = assumed_.find(head.name); it != assumed_.end() && it->second.described == Described(head))
      return it->second.mode;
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

  // The listed mode a change names: its own mode object while the head still lists it at
  // that size, else the first of that size and (when non-zero) refresh.
  bool FindListed(const DisplayMode& mode, HeadChange& change) const {
    const Head* head = protocol_->FindHead(change.head);
    if (head == nullptr) return false;
    if (auto* native = dynamic_cast<const HeadNativeMode*>(mode.native.get())) {
      const HeadMode* own = head->FindMode(native->id);
      if (own != nullptr && own->width == mode.width && own->height == mode.height) {
        change.mode = own;
        return true;
      }
    }
    for (const auto& listed : head->modes) {
      if (listed->width == mode.width && listed->height == mode.height && listed->width > 0 &&
          (mode.refreshMilliHz == 0 || static_cast<std::uint32_t>(listed->refreshMilliHz) == mode.refreshMilliHz)) {
        change.mode = listed.get();
        return true;
      }
    }
    return false;
  }

  SwitchResult Apply(const DisplayMode& asked, HeadChange change, bool testOnly) {
    const bool custom = change.mode == nullptr;
    std::uint64_t before = protocol_->Descriptions();
    HeadAnswer answer = protocol_->Apply(change, testOnly);
    if (answer == HeadAnswer::Cancelled) {
      // The state moved since the change was made; its new description has come before the answer.
      change.mode = nullptr;
      if (!custom && !FindListed(asked, change))
        return Failure(SwitchKind::BadMode, Named(change.head) + " no longer lists " + Asked(asked));
      before = protocol_->Descriptions();
      answer = protocol_->Apply(change, testOnly);
    }
    switch (answer) {
      case HeadAnswer::Lost:
        return LostResult();
      case HeadAnswer::Cancelled:
        return Failure(SwitchKind::Refused,
                       Reason("the compositor cancelled the configuration twice: its outputs kept changing"));
      case HeadAnswer::Refused:
        return Failure(SwitchKind::Refused, Reason("the compositor refused ") + (custom ? "custom mode " : "mode ") +
                                                Asked(asked) + " on " + profile_.head + " " + change.head);
      case HeadAnswer::Applied:
        break;
    }
    if (testOnly) return {};
    // While the head still shows another mode and nothing new was described, the
    // description that comes after the answer is waited for. (A switch to the mode shown
    // already changes nothing, and nothing new is described.)
    const Head* head = protocol_->FindHead(change.head);
    if (profile_.answersBeforeDescribing && head != nullptr && protocol_->Descriptions() == before &&
        !protocol_->Undescribed(*head) &&
        (head->Current() == nullptr || !Shows(ModeOf(*head, *head->Current()), asked)) &&
        !connection_->WaitFor([&] { return protocol_->Descriptions() != before; }))
      return LostResult();
    return ReadBack(asked, change.head);
  }

  // Done only when the compositor's state, as it stands after its answer, agrees.
  SwitchResult ReadBack(const DisplayMode& asked, const std::string& name) {
    assumed_.erase(name);
    const Head* head = protocol_->FindHead(name);
    if (head == nullptr) return Failure(SwitchKind::Refused, Named(name) + " went away during the switch");
    const std::optional<DisplayMode> shown = ShownBy(*head);  // as the compositor describes it
    const bool undescribed = protocol_->Undescribed(*head);
    if (undescribed) {
      // The compositor applied a mode it cannot describe here: take its word.
      DisplayMode mode = asked;
      mode.bitsPerPixel = kBitsPerPixel;
      mode.output = name;
      mode.native.reset();
      assumed_.insert_or_assign(name, Assumed{mode, Described(*head)});
    }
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
    DisplayMode mode;
    HeadState described;  // holds while the compositor describes the head no other way
  };

  // The connection outlives the protocol's objects, which go first.
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<HeadProtocol> protocol_;
  const HeadProtocol::Profile& profile_;
  std::string head_;  // the head worked on
  std::vector<std::pair<std::string, std::optional<DisplayMode>>> opening_;
  std::map<std::string, Assumed> assumed_;  // by head
};

}  // namespace

std::shared_ptr<DisplaySystem> OpenHeadDisplay(std::unique_ptr<Connection> connection,
                                               std::unique_ptr<HeadProtocol> protocol) {
  return std::make_shared<HeadDisplay>(std::move(connection), std::move(protocol));
}

}  // namespace platform::wayland
