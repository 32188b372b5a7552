/*
 * Plays a display out of plain member fields that a test sets and reads, with no real screen
 * behind them. The Windows-shaped calls and the neutral ones work on the same fields, so a change
 * made through one shows in the other. Change and Switch log a call and then meet in Apply, which
 * takes the next scripted answer or writes the new mode to the screen fields. ApplyConfiguration
 * has its own script and log, and reaches each output by making it the one in use. The platform
 * class at the end hands the display to the component through one or both of its faces.
 */
#include "platform/scripted_display.h"

#include <algorithm>
#include <cstring>

#include "platform/display_policy.h"

namespace platform {

DEVMODEA MakeDevMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD frequency,
                     DWORD displayFlags) {
  DEVMODEA mode;
  // Fields not set below stay zero, and the device name keeps a terminating zero because the copy
  // stops one short of its size.
  std::memset(&mode, 0, sizeof mode);
  std::strncpy(mode.dmDeviceName, "SCRIPTED", CCHDEVICENAME - 1);
  mode.dmSpecVersion = 0x0401;
  mode.dmSize = sizeof(DEVMODEA);
  // dmFields tells a reader which members of the record hold values, so a member added here needs
  // its flag as well.
  mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS |
                  DM_DISPLAYFREQUENCY;
  mode.dmBitsPerPel = bitsPerPixel;
  mode.dmPelsWidth = width;
  mode.dmPelsHeight = height;
  mode.dmDisplayFlags = displayFlags;
  mode.dmDisplayFrequency = frequency;
  return mode;
}

// The call is logged before the index is looked at, so an index outside the four known ones is
// logged too and answers 0.
LONG ScriptedDisplay::DeviceCaps(int index) {
  Call call{Call::Kind::DeviceCaps};
  call.capsIndex = index;
  calls.push_back(call);
  switch (index) {
    case BITSPIXEL: return bitsPerPixel;
    case HORZRES: return width;
    case VERTRES: return height;
    case PLANES: return planes;
    default: return 0;
  }
}

bool ScriptedDisplay::EnumMode(DWORD index, DEVMODEA& mode) {
  Call call{Call::Kind::EnumMode};
  call.modeIndex = index;
  // Copied before the record is overwritten, so the log keeps what the caller passed in.
  call.record = mode;
  calls.push_back(call);
  // An index past the end leaves the caller's record untouched; this is how a caller walking the
  // list from 0 finds its end.
  if (index >= modes.size()) return false;
  mode = modes[index];
  return true;
}

SwitchResult ScriptedDisplay::Change(const DEVMODEA* mode, DWORD flags) {
  Call call{Call::Kind::ChangeMode};
  // A null mode is logged as an all-zero record.
  if (mode) call.record = *mode;
  call.flags = flags;
  calls.push_back(call);
  return Apply(mode);
}

// A lost display answers first and uses up no scripted answer. Otherwise each change takes at most
// one, and a failing answer returns before any screen field is written.
SwitchResult ScriptedDisplay::Apply(const DEVMODEA* mode) {
  if (lost) return {SwitchKind::Lost, "scripted: the connection to the display was lost"};
  LONG result = DISP_CHANGE_SUCCESSFUL;
  // A scripted success goes on just as an empty queue does. With DISP_CHANGE_BADMODE and then 0
  // queued, the first change fails and leaves the screen alone, and the second shows its mode.
  if (!changeResults.empty()) {
    result = changeResults.front();
    changeResults.pop_front();
  }
  if (result != DISP_CHANGE_SUCCESSFUL) {
    // Codes other than restart and bad mode all become Refused; the code itself travels along as
    // the result's last member.
    const SwitchKind kind = result == DISP_CHANGE_RESTART   ? SwitchKind::NeedsRestart
                            : result == DISP_CHANGE_BADMODE ? SwitchKind::BadMode
                                                            : SwitchKind::Refused;
    return {kind, "scripted: the script answered " + std::to_string(result), result};
  }
  // With no record there is no mode to show: the change succeeds and the screen stays as it was.
  if (mode == nullptr) return {};
  bitsPerPixel = static_cast<LONG>(mode->dmBitsPerPel);
  frequency = mode->dmDisplayFrequency;
  // Only the size is replaced; depth and refresh still come from the record. With 640x480 asked
  // and showsInstead at 800x600, the screen becomes 800x600 and ReadBack is handed both sizes to
  // compare.
  width = showsInstead ? showsInstead->first : static_cast<LONG>(mode->dmPelsWidth);
  height = showsInstead ? showsInstead->second : static_cast<LONG>(mode->dmPelsHeight);
  // Read back: done only when the screen shows the size asked for.
  DisplayMode asked, shown;
  asked.width = static_cast<int>(mode->dmPelsWidth);
  asked.height = static_cast<int>(mode->dmPelsHeight);
  shown.width = width;
  shown.height = height;
  return ReadBack("scripted", asked, shown, "");
}

DisplayCapabilities ScriptedDisplay::Capabilities() const {
  DisplayCapabilities capabilities;
  capabilities.changesDepth = true;
  return capabilities;
}

// Keeps the first reading only, so it has to run before Switch changes anything. The
// Windows-shaped calls do not come here: a change made through them before the first neutral
// reading is part of the opening.
void ScriptedDisplay::NoteOpening() {
  if (opening_) return;
  const auto shown = std::find_if(modes.begin(), modes.end(), [this](const DEVMODEA& m) {
    return static_cast<LONG>(m.dmPelsWidth) == width && static_cast<LONG>(m.dmPelsHeight) == height &&
           static_cast<LONG>(m.dmBitsPerPel) == bitsPerPixel;
  });
  const auto exact = Shown();
  // When the list has no mode of the screen's size and depth, a record is made from the screen
  // fields, with refresh 0 for unknown.
  opening_ = exact ? modes[*exact] : shown != modes.end() ? *shown : MakeDevMode(width, height, bitsPerPixel, 0);
}

DisplaySystem::Size ScriptedDisplay::ScreenSize() {
  NoteOpening();
  if (lost) return {};
  return {width, height};
}

int ScriptedDisplay::BitsPerPixel() {
  NoteOpening();
  return lost ? 0 : bitsPerPixel;
}

int ScriptedDisplay::Planes() { return lost ? 0 : planes; }

// The index must lie within modes. exactRefresh may be shorter than modes, and a missing or zero
// entry leaves the record's refresh: a 59 Hz record with 59940 beside it reads as 59940
// millihertz.
DisplayMode ScriptedDisplay::Neutral(std::size_t index) const {
  DisplayMode mode = ModeOfRecord(modes[index]);
  if (index < exactRefresh.size() && exactRefresh[index] != 0) mode.refreshMilliHz = exactRefresh[index];
  mode.preferred = static_cast<int>(index) == preferred;
  return mode;
}

// The listed mode the screen shows: of its size and depth, at its refresh when one is set.
std::optional<std::size_t> ScriptedDisplay::Shown() const {
  // The fallback when no mode of this size has the set refresh. With 800x600 listed at 60 and 75,
  // a frequency of 75 gives index 1, while 72 gives index 0.
  std::optional<std::size_t> firstOfSize;
  for (std::size_t i = 0; i < modes.size(); ++i) {
    const DEVMODEA& m = modes[i];
    if (static_cast<LONG>(m.dmPelsWidth) != width || static_cast<LONG>(m.dmPelsHeight) != height ||
        static_cast<LONG>(m.dmBitsPerPel) != bitsPerPixel)
      continue;
    if (!firstOfSize) firstOfSize = i;
    if (frequency == 0 || m.dmDisplayFrequency == frequency) return i;
  }
  return firstOfSize;
}

std::optional<DisplayMode> ScriptedDisplay::Current() {
  NoteOpening();
  if (lost) return std::nullopt;
  // A screen that matches no listed mode, such as the 0x0 of an output turned off, reads as no
  // mode at all.
  if (const auto shown = Shown()) return Neutral(*shown);
  return std::nullopt;
}

std::vector<DisplayMode> ScriptedDisplay::Modes() {
  NoteOpening();
  std::vector<DisplayMode> list;
  if (lost) return list;
  for (std::size_t i = 0; i < modes.size(); ++i) list.push_back(Neutral(i));
  return list;
}

// The output in use lives in the display's own members and the rest in others, so the list is put
// together from two places and then sorted.
std::vector<OutputInfo> ScriptedDisplay::Outputs() {
  std::vector<OutputInfo> list;
  if (lost) return list;
  OutputInfo own;
  own.name = name;
  own.make = make;
  own.model = model;
  own.serial = serial;
  own.primary = primary;
  own.x = x;
  own.y = y;
  own.mode = connected ? Current() : std::nullopt;
  own.connected = connected;
  // Being on is not stored anywhere: an output counts as enabled when a listed mode matches its
  // screen.
  own.enabled = own.mode.has_value();
  list.push_back(own);
  for (const Output& other : others) {
    OutputInfo info;
    info.name = other.name;
    info.make = other.make;
    info.model = other.model;
    info.serial = other.serial;
    info.primary = other.primary;
    info.x = other.x;
    info.y = other.y;
    // Stops at the first match, since a found mode ends the loop.
    for (std::size_t i = 0; i < other.modes.size() && !info.mode; ++i) {
      const DEVMODEA& m = other.modes[i];
      if (static_cast<LONG>(m.dmPelsWidth) == other.width && static_cast<LONG>(m.dmPelsHeight) == other.height &&
          static_cast<LONG>(m.dmBitsPerPel) == other.bitsPerPixel &&
          (other.frequency == 0 || m.dmDisplayFrequency == other.frequency)) {
        info.mode = ModeOfRecord(m);
        if (i < other.exactRefresh.size() && other.exactRefresh[i] != 0) info.mode->refreshMilliHz = other.exactRefresh[i];
        info.mode->preferred = static_cast<int>(i) == other.preferred;
      }
    }
    info.connected = other.connected;
    if (!other.connected) info.mode.reset();
    info.enabled = info.mode.has_value();
    list.push_back(info);
  }
  // In the same order whichever output is in use, as a real system lists them.
  if (order_.size() != list.size()) {
    // Rebuilt only when the number of outputs changes, so selecting an output does not disturb it.
    // If A, B and C were noted and C is now in use, the list arrives as C, B, A and is sorted back
    // to A, B, C.
    order_.clear();
    for (const OutputInfo& output : list) order_.push_back(output.name);
  }
  const auto place = [this](const OutputInfo& output) {
    // A name that was never noted gets the place after the last one, and the stable sort keeps
    // several such in the order they arrived.
    return std::find(order_.begin(), order_.end(), output.name) - order_.begin();
  };
  std::stable_sort(list.begin(), list.end(),
                   [&place](const OutputInfo& a, const OutputInfo& b) { return place(a) < place(b); });
  for (OutputInfo& output : list) {
    const auto extra = extras.find(output.name);
    if (extra == extras.end()) continue;
    output.scale = extra->second.scale;
    output.transform = extra->second.transform;
    output.mirrorOf = extra->second.mirrorOf;
  }
  return list;
}

// Works in two passes: the first finds a record for each output asked for, the second writes.
// Outputs that wanted does not name keep their state.
SwitchResult ScriptedDisplay::ApplyConfiguration(const Configuration&, const Configuration& wanted, ApplyHow how) {
  // Logged before anything can fail, so applies also holds the tests, the refused and the lost
  // ones.
  applies.emplace_back(wanted, how);
  if (lost) return {SwitchKind::Lost, "scripted: the connection to the display was lost", std::nullopt};
  if (!applyResults.empty()) {
    SwitchResult answer = applyResults.front();
    applyResults.pop_front();
    // A scripted success is used up and the configuration is then checked as usual, so it can
    // still end as a bad mode.
    if (!answer.Done()) return answer;
  }
  // Selecting an output swaps the members used below, so the name in use now is kept to select it
  // again afterwards.
  const std::string inUse = name;
  std::string whyNot;
  // Like a system that checks the whole configuration before it applies any of it.
  std::vector<std::optional<DEVMODEA>> records;
  for (const OutputInfo& output : wanted.outputs) {
    if (!SelectOutput(output.name, whyNot)) return {SwitchKind::BadMode, whyNot, std::nullopt};
    std::optional<DEVMODEA> record;
    if (output.enabled && output.mode) {
      // The first record that fits wins. Depth counts only when one was asked for, and a refresh
      // of 0 accepts any.
      for (const DEVMODEA& m : modes) {
        if (static_cast<int>(m.dmPelsWidth) == output.mode->width &&
            static_cast<int>(m.dmPelsHeight) == output.mode->height &&
            (!output.mode->bitsPerPixel || static_cast<int>(m.dmBitsPerPel) == *output.mode->bitsPerPixel) &&
            (output.mode->refreshMilliHz == 0 || m.dmDisplayFrequency == (output.mode->refreshMilliHz + 500) / 1000)) {
          record = m;
          break;
        }
      }
      if (!record) {
        SelectOutput(inUse, whyNot);
        return {SwitchKind::BadMode, "scripted: " + output.name + " has no mode " + DescribeMode(*output.mode),
                std::nullopt};
      }
    }
    // Pushed even when empty, so that records[i] belongs to wanted.outputs[i] in the second pass.
    records.push_back(record);
  }
  if (how == ApplyHow::Test) {
    SelectOutput(inUse, whyNot);
    return {};
  }
  for (std::size_t i = 0; i < wanted.outputs.size(); ++i) {
    const OutputInfo& output = wanted.outputs[i];
    // Must come before the writes: the members below are those of whichever output is in use.
    // extras is keyed by name instead and is not swapped.
    SelectOutput(output.name, whyNot);
    x = output.x;
    y = output.y;
    primary = output.primary;
    extras[output.name] = {output.scale, output.transform, output.mirrorOf};
    // An output left enabled with no mode named has no record and is not disabled, so it falls
    // through both branches and keeps its screen.
    if (records[i]) {
      width = static_cast<LONG>(records[i]->dmPelsWidth);
      height = static_cast<LONG>(records[i]->dmPelsHeight);
      bitsPerPixel = static_cast<LONG>(records[i]->dmBitsPerPel);
      frequency = records[i]->dmDisplayFrequency;
    } else if (!output.enabled) {
      width = height = 0;  // shows none of its modes: off
    }
  }
  SelectOutput(inUse, whyNot);
  return {};
}

// Swapping puts the output that was in use into the slot of the chosen one, so none is lost: with
// A in use and others holding B and C, selecting C leaves B and A there. A field added to Output
// needs its swap here. Planes, logs and scripts are not swapped and serve all outputs.
bool ScriptedDisplay::SelectOutput(const std::string& outputName, std::string& whyNot) {
  if (lost) {
    whyNot = "scripted: the connection to the display was lost";
    return false;
  }
  // Choosing the output already in use returns before the reset below, so its noted opening
  // survives.
  if (outputName == name) return true;
  for (Output& other : others) {
    if (other.name != outputName) continue;
    std::swap(name, other.name);
    std::swap(make, other.make);
    std::swap(model, other.model);
    std::swap(serial, other.serial);
    std::swap(primary, other.primary);
    std::swap(connected, other.connected);
    std::swap(x, other.x);
    std::swap(y, other.y);
    std::swap(modes, other.modes);
    std::swap(exactRefresh, other.exactRefresh);
    std::swap(preferred, other.preferred);
    std::swap(width, other.width);
    std::swap(height, other.height);
    std::swap(bitsPerPixel, other.bitsPerPixel);
    std::swap(frequency, other.frequency);
    opening_.reset();  // Restore goes back to what this output showed
    return true;
  }
  whyNot = "scripted: no output named '" + outputName + "'";
  return false;
}

SwitchResult ScriptedDisplay::Switch(const DisplayMode& mode) {
  NoteOpening();
  DEVMODEA record;
  // A mode that carries a Windows record is asked for by that very record. The cast gives null for
  // a mode with no native part or another kind, and a record is then built from the numbers.
  if (auto own = std::dynamic_pointer_cast<const WindowsRecord>(mode.native)) {
    record = own->record;
  } else {
    // A mode without a depth keeps the screen's, and millihertz are cut to whole hertz: 59940
    // becomes 59.
    record = MakeDevMode(static_cast<DWORD>(mode.width), static_cast<DWORD>(mode.height),
                         static_cast<DWORD>(mode.bitsPerPixel.value_or(bitsPerPixel)), mode.refreshMilliHz / 1000);
  }
  // Like a driver: only listed modes.
  const bool listed = std::any_of(modes.begin(), modes.end(), [&record](const DEVMODEA& m) {
    return m.dmPelsWidth == record.dmPelsWidth && m.dmPelsHeight == record.dmPelsHeight &&
           m.dmBitsPerPel == record.dmBitsPerPel;
  });
  Call call{Call::Kind::ChangeMode};
  call.record = record;
  calls.push_back(call);
  // The call is already logged, but an unlisted mode takes no scripted answer. A lost display goes
  // on to Apply, so that it reports the loss and not a bad mode.
  if (!listed && !lost) return {SwitchKind::BadMode, "scripted: no mode " + DescribeMode(mode) + " in the list"};
  return Apply(&record);
}

DisplaySystem::Opening ScriptedDisplay::OpeningMode() {
  NoteOpening();
  // NoteOpening leaves opening_ set in every case, which this dereference relies on.
  return {ModeOfRecord(*opening_), {}};
}

DisplaySystem::Change ScriptedDisplay::WaitForChange(std::int64_t timeoutMs) {
  waits.push_back(timeoutMs);
  if (changes.empty()) return Change::Stopped;
  // Taken off the queue before meanwhile runs, because that function gets the whole display and
  // may itself add to or clear changes. Nothing here really waits; the timeout is only logged.
  ScriptedChange next = std::move(changes.front());
  changes.pop_front();
  if (next.meanwhile) next.meanwhile(*this);
  return next.answer;
}

int ScriptedDisplay::CountCalls(Call::Kind kind) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                        [kind](const Call& c) { return c.kind == kind; }));
}

namespace {

// shape_ points into the object that display_ keeps alive, so the two must be given for the same
// display.
class ScriptedPlatformImpl final : public Platform {
 public:
  ScriptedPlatformImpl(std::shared_ptr<DisplaySystem> display, WindowsShapedDisplay* shape)
      : display_(std::move(display)), shape_(shape) {}
  const char* Name() const override { return "scripted"; }
  DisplaySystem& Display() override { return *display_; }
  // Without a Windows face of its own, the display is seen through the base class's Shape.
  WindowsShapedDisplay& Shape() override { return shape_ ? *shape_ : Platform::Shape(); }
  std::unique_ptr<WindowSystem> OpenWindows(std::string* error) override {
    if (error) *error = "scripted: no window services";
    return nullptr;
  }

 private:
  std::shared_ptr<DisplaySystem> display_;
  WindowsShapedDisplay* shape_;  // the display's own Windows face, when it has one
};

}  // namespace

std::shared_ptr<Platform> ScriptedPlatform(std::shared_ptr<ScriptedDisplay> display) {
  // Read before display is moved from. The scripted display has two base classes, so this points
  // to another face of the same object.
  WindowsShapedDisplay* shape = display.get();
  return std::make_shared<ScriptedPlatformImpl>(std::move(display), shape);
}

// The declared pointer type picks the overload: a ScriptedDisplay held as a DisplaySystem pointer
// comes here and its Windows-shaped calls are not used directly.
std::shared_ptr<Platform> ScriptedPlatform(std::shared_ptr<DisplaySystem> display) {
  return std::make_shared<ScriptedPlatformImpl>(std::move(display), nullptr);
}

}  // namespace platform
