// Display devices and monitors. The monitor's make, model and serial come from its EDID
// in the registry, parsed like any other outside bytes; where there is none, from the
// monitor's device id and description. QueryDisplayConfig is looked up at run time, so
// that the program still starts on a system older than the call.
#include "win32_outputs.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "edid.h"
#include "windows_header.h"

namespace platform::win32 {
namespace {

// Enumerates the desktop's display devices, describes the monitor on each, and reads the exact
// refresh rate of a device. DisplayDevices walks the adapters and passes each monitor's device id
// to MonitorEdid, which searches the registry; if that gives nothing, PnpMaker takes the maker
// from the id itself. PrimaryDevice runs the same walk and keeps one name. ExactRefreshMilliHz
// goes a separate way through the display configuration calls and meets the others only in the
// device name, which it matches without regard to case. Nothing is cached between calls.
std::string Terminated(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

// The EDID of the monitor whose device id ("MONITOR\DEL4079\{class}\0001") is given. The
// registry keeps it under Enum\DISPLAY\DEL4079\<instance>\Device Parameters, in the
// instance whose Driver value is the id's driver key ("{class}\0001"). Read with the
// registry calls alone, so that no other DLL is needed.
std::optional<EdidIdentity> MonitorEdid(const std::string& deviceId) {
  // For "MONITOR\DEL4079\{class}\0001" the backslashes are found at 7 and 15, so hardware is the 7
  // characters from 8, "DEL4079", and driverKey is the rest from 16, "{class}\0001".
  const std::size_t first = deviceId.find('\\');
  const std::size_t second = first == std::string::npos ? first : deviceId.find('\\', first + 1);
  if (second == std::string::npos) return std::nullopt;
  const std::string hardware = deviceId.substr(first + 1, second - first - 1);
  const std::string driverKey = deviceId.substr(second + 1);
  // An empty hardware part would open the DISPLAY key itself and walk monitor models instead of
  // the instances of one model.
  if (hardware.empty() || hardware.find_first_of("\\/") != std::string::npos) return std::nullopt;
  HKEY display = nullptr;
  const std::string path = "SYSTEM\\CurrentControlSet\\Enum\\DISPLAY\\" + hardware;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &display) != ERROR_SUCCESS) return std::nullopt;
  std::optional<EdidIdentity> identity;
  char instance[256];
  // Two monitors of one model share the hardware key, so the instances are tried in turn until one
  // yields an identity or the enumeration ends.
  for (DWORD i = 0; !identity; ++i) {
    // RegEnumKeyExA overwrites length with the length of the name it returns. Without the reset, a
    // longer name after a short one would not fit and would end the search early.
    DWORD length = sizeof instance;
    if (RegEnumKeyExA(display, i, instance, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY device = nullptr;
    if (RegOpenKeyExA(display, instance, 0, KEY_READ, &device) != ERROR_SUCCESS) continue;
    // Registry strings need not end in a null. The zeroed buffer, with its last byte withheld from
    // the call, guarantees one for _stricmp.
    char driver[256] = {};
    DWORD size = sizeof driver - 1;
    DWORD type = 0;
    const bool ours = RegQueryValueExA(device, "Driver", nullptr, &type, reinterpret_cast<BYTE*>(driver), &size) ==
                          ERROR_SUCCESS &&
                      type == REG_SZ && _stricmp(driver, driverKey.c_str()) == 0;
    HKEY parameters = nullptr;
    if (ours && RegOpenKeyExA(device, "Device Parameters", 0, KEY_READ, &parameters) == ERROR_SUCCESS) {
      BYTE edid[1024];
      // size still holds the length of the Driver value and must be set to the new buffer's size.
      // The call then puts the number of bytes read there, and the parser's span covers only
      // those. An EDID over 1024 bytes makes the call fail and is passed over.
      size = sizeof edid;
      if (RegQueryValueExA(parameters, "EDID", nullptr, &type, edid, &size) == ERROR_SUCCESS && type == REG_BINARY)
        identity = ParseEdid(std::span<const std::uint8_t>(edid, size));
      RegCloseKey(parameters);
    }
    RegCloseKey(device);
  }
  RegCloseKey(display);
  return identity;
}

// The PNP id in a monitor's device id ("MONITOR\DEL4079\..." gives "DEL"); empty when the
// id has none (Wine's "Default_Monitor").
std::string PnpMaker(const std::string& deviceId) {
  // Accepts exactly three capital letters and four upper-case hex digits between the first
  // backslash and the next one or the end. "MONITOR\DEL4079" has 15 characters, just the 7 + 8
  // required.
  const std::size_t first = deviceId.find('\\');
  if (first == std::string::npos || deviceId.size() < first + 8) return {};
  const std::string hardware = deviceId.substr(first + 1, 7);
  for (std::size_t i = 0; i < 7; ++i) {
    const char c = hardware[i];
    const bool ok = i < 3 ? (c >= 'A' && c <= 'Z') : ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    if (!ok) return {};
  }
  // An eighth character before the next backslash means a longer name that merely starts like a
  // PNP id, so "MONITOR\DEL40791\..." gives an empty result.
  if (deviceId.size() > first + 8 && deviceId[first + 8] != '\\') return {};
  return hardware.substr(0, 3);
}

using GetBufferSizes = LONG(WINAPI*)(UINT32, UINT32*, UINT32*);
using QueryConfig = LONG(WINAPI*)(UINT32, UINT32*, DISPLAYCONFIG_PATH_INFO*, UINT32*, DISPLAYCONFIG_MODE_INFO*,
                                  DISPLAYCONFIG_TOPOLOGY_ID*);
using GetDeviceInfo = LONG(WINAPI*)(DISPLAYCONFIG_DEVICE_INFO_HEADER*);

}  // namespace

std::vector<OutputInfo> DisplayDevices() {
  std::vector<OutputInfo> outputs;
  for (DWORD i = 0;; ++i) {
    DISPLAY_DEVICEA adapter;
    std::memset(&adapter, 0, sizeof adapter);
    // The system reads cb to learn which layout of the structure it is given, so it must be set
    // before the call.
    adapter.cb = sizeof adapter;
    if (!EnumDisplayDevicesA(nullptr, i, &adapter, 0)) break;
    if (adapter.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) continue;
    OutputInfo output;
    output.name = Terminated(adapter.DeviceName, sizeof adapter.DeviceName);
    output.enabled = (adapter.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) != 0;
    output.primary = (adapter.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) != 0;
    DISPLAY_DEVICEA monitor;
    std::memset(&monitor, 0, sizeof monitor);
    monitor.cb = sizeof monitor;
    // Only the first monitor of the adapter is asked for, and its presence decides connected. With
    // flags 0 the id has the "MONITOR\..." form that MonitorEdid and PnpMaker split; the device
    // interface form would not match.
    output.connected = EnumDisplayDevicesA(adapter.DeviceName, 0, &monitor, 0) != 0;
    if (output.connected) {
      const std::string deviceId = Terminated(monitor.DeviceID, sizeof monitor.DeviceID);
      if (const auto identity = MonitorEdid(deviceId)) {
        output.make = identity->make;
        output.model = identity->model;
        output.serial = identity->serial;
      } else {
        output.make = PnpMaker(deviceId);
        output.model = Terminated(monitor.DeviceString, sizeof monitor.DeviceString);
      }
    }
    outputs.push_back(std::move(output));
  }
  return outputs;
}

std::string PrimaryDevice() {
  // This costs a full enumeration with its registry reads. The name is copied out before the
  // temporary list goes away.
  for (const OutputInfo& output : DisplayDevices())
    if (output.primary) return output.name;
  return {};
}

namespace {

template <class Call>
Call Lookup(const char* name) {
  HMODULE user32 = GetModuleHandleA("user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<Call>(reinterpret_cast<void (*)()>(GetProcAddress(user32, name)));
}

using SetConfig = LONG(WINAPI*)(UINT32, DISPLAYCONFIG_PATH_INFO*, UINT32, DISPLAYCONFIG_MODE_INFO*, UINT32);

// The paths and modes of the system's display configuration; false, with the system's
// code, when it cannot be read.
struct ConfigReading {
  std::vector<DISPLAYCONFIG_PATH_INFO> paths;
  std::vector<DISPLAYCONFIG_MODE_INFO> modes;
};
LONG ReadConfig(UINT32 flags, ConfigReading& reading) {
  const auto sizes = Lookup<GetBufferSizes>("GetDisplayConfigBufferSizes");
  const auto query = Lookup<QueryConfig>("QueryDisplayConfig");
  if (sizes == nullptr || query == nullptr) return ERROR_NOT_SUPPORTED;
  // The configuration may change between the two calls: ask again while it grows.
  LONG status = ERROR_INSUFFICIENT_BUFFER;
  for (int attempt = 0; attempt < 3 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    UINT32 pathCount = 0;
    UINT32 modeCount = 0;
    if (const LONG sized = sizes(flags, &pathCount, &modeCount); sized != ERROR_SUCCESS) return sized;
    reading.paths.resize(pathCount);
    reading.modes.resize(modeCount);
    status = query(flags, &pathCount, reading.paths.data(), &modeCount, reading.modes.data(), nullptr);
    if (status == ERROR_SUCCESS) {
      reading.paths.resize(pathCount);
      reading.modes.resize(modeCount);
    }
  }
  return status;
}

// The GDI name of a path's source ("\\.\DISPLAY1"); empty when the system does not say.
std::string SourceName(const DISPLAYCONFIG_PATH_INFO& path) {
  const auto info = Lookup<GetDeviceInfo>("DisplayConfigGetDeviceInfo");
  if (info == nullptr) return {};
  DISPLAYCONFIG_SOURCE_DEVICE_NAME source;
  std::memset(&source, 0, sizeof source);
  source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
  source.header.size = sizeof source;
  source.header.adapterId = path.sourceInfo.adapterId;
  source.header.id = path.sourceInfo.id;
  if (info(&source.header) != ERROR_SUCCESS) return {};
  char name[CCHDEVICENAME + 1] = {};
  WideCharToMultiByte(CP_ACP, 0, source.viewGdiDeviceName, -1, name, sizeof name - 1, nullptr, nullptr);
  return name;
}

bool SameDevice(const std::string& a, const std::string& b) { return _stricmp(a.c_str(), b.c_str()) == 0; }

DISPLAYCONFIG_PIXELFORMAT PixelFormat(const std::optional<int>& bitsPerPixel) {
  switch (bitsPerPixel.value_or(32)) {
    case 8: return DISPLAYCONFIG_PIXELFORMAT_8BPP;
    case 16: return DISPLAYCONFIG_PIXELFORMAT_16BPP;
    case 24: return DISPLAYCONFIG_PIXELFORMAT_24BPP;
    default: return DISPLAYCONFIG_PIXELFORMAT_32BPP;
  }
}

// DISPLAYCONFIG_ROTATION counts from 1 (identity) in the same quarter turns as DMDO_*.
DISPLAYCONFIG_ROTATION Rotation(unsigned orientation) {
  return static_cast<DISPLAYCONFIG_ROTATION>(DISPLAYCONFIG_ROTATION_IDENTITY + (orientation & 3));
}

}  // namespace

std::uint32_t ExactRefreshMilliHz(const std::string& device) {
  if (device.empty()) return 0;
  ConfigReading reading;
  if (ReadConfig(QDC_ONLY_ACTIVE_PATHS, reading) != ERROR_SUCCESS) return 0;
  for (const DISPLAYCONFIG_PATH_INFO& path : reading.paths) {
    if (!SameDevice(SourceName(path), device)) continue;
    const DISPLAYCONFIG_RATIONAL rate = path.targetInfo.refreshRate;
    if (rate.Denominator == 0 || rate.Numerator == 0) return 0;
    const double milliHz = 1000.0 * rate.Numerator / rate.Denominator;
    if (milliHz < 1 || milliHz > 1e7) return 0;
    return static_cast<std::uint32_t>(std::lround(milliHz));
  }
  return 0;
}

DisplayConfigCall SetDisplayConfigCall() {
  static const DisplayConfigCall kind = [] {
    const auto set = Lookup<SetConfig>("SetDisplayConfig");
    if (set == nullptr) return DisplayConfigCall::Missing;
    // A supplied configuration without a single path is invalid: the real call says so
    // (validating only, nothing changes), a stub answers success.
    const LONG answer = set(0, nullptr, 0, nullptr, SDC_VALIDATE | SDC_USE_SUPPLIED_DISPLAY_CONFIG);
    return answer == ERROR_SUCCESS ? DisplayConfigCall::Stub : DisplayConfigCall::Real;
  }();
  return kind;
}

long SetDisplayConfigSteps(const std::vector<DeviceStep>& steps, bool validateOnly, std::string& whyNot) {
  const auto set = Lookup<SetConfig>("SetDisplayConfig");
  if (set == nullptr) {
    whyNot = "win32: this system has no SetDisplayConfig";
    return ERROR_NOT_SUPPORTED;
  }
  // Every path, the inactive ones too: a device turned on takes one of those.
  ConfigReading all;
  if (const LONG status = ReadConfig(QDC_ALL_PATHS, all); status != ERROR_SUCCESS) {
    whyNot = "win32: QueryDisplayConfig answered " + std::to_string(status);
    return status;
  }
  std::vector<DISPLAYCONFIG_PATH_INFO> paths;
  std::vector<std::string> names;
  for (const DISPLAYCONFIG_PATH_INFO& path : all.paths) {
    if (!(path.flags & DISPLAYCONFIG_PATH_ACTIVE)) continue;
    paths.push_back(path);
    names.push_back(SourceName(path));
  }
  std::vector<DISPLAYCONFIG_MODE_INFO> modes = all.modes;
  for (const DeviceStep& step : steps) {
    std::size_t at = paths.size();
    for (std::size_t i = 0; i < paths.size(); ++i)
      if (SameDevice(names[i], step.device)) at = i;
    if (!step.attach) {
      if (at < paths.size()) {
        paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(at));
        names.erase(names.begin() + static_cast<std::ptrdiff_t>(at));
      }
      continue;
    }
    if (at == paths.size()) {
      // The first inactive path from this source to a monitor that no active path uses.
      for (const DISPLAYCONFIG_PATH_INFO& candidate : all.paths) {
        if ((candidate.flags & DISPLAYCONFIG_PATH_ACTIVE) || !candidate.targetInfo.targetAvailable) continue;
        if (!SameDevice(SourceName(candidate), step.device)) continue;
        bool taken = false;
        for (const DISPLAYCONFIG_PATH_INFO& used : paths)
          taken = taken || (used.targetInfo.id == candidate.targetInfo.id &&
                            used.targetInfo.adapterId.LowPart == candidate.targetInfo.adapterId.LowPart &&
                            used.targetInfo.adapterId.HighPart == candidate.targetInfo.adapterId.HighPart);
        if (taken) continue;
        paths.push_back(candidate);
        names.push_back(step.device);
        paths.back().flags |= DISPLAYCONFIG_PATH_ACTIVE;
        paths.back().sourceInfo.modeInfoIdx = DISPLAYCONFIG_PATH_MODE_IDX_INVALID;
        break;
      }
      if (at == paths.size()) {
        whyNot = "win32: " + step.device + " has no monitor free to show it";
        return ERROR_GEN_FAILURE;
      }
    }
    DISPLAYCONFIG_PATH_INFO& path = paths[at];
    if (path.sourceInfo.modeInfoIdx == DISPLAYCONFIG_PATH_MODE_IDX_INVALID ||
        path.sourceInfo.modeInfoIdx >= modes.size()) {
      DISPLAYCONFIG_MODE_INFO source;
      std::memset(&source, 0, sizeof source);
      source.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE;
      source.id = path.sourceInfo.id;
      source.adapterId = path.sourceInfo.adapterId;
      path.sourceInfo.modeInfoIdx = static_cast<UINT32>(modes.size());
      modes.push_back(source);
    }
    DISPLAYCONFIG_SOURCE_MODE& source = modes[path.sourceInfo.modeInfoIdx].sourceMode;
    // The source is the desktop's part: turned, it is the mode's height across.
    const bool sideways = (step.orientation & 1) != 0;
    const UINT32 width = static_cast<UINT32>(sideways ? step.mode.height : step.mode.width);
    const UINT32 height = static_cast<UINT32>(sideways ? step.mode.width : step.mode.height);
    if (source.width != width || source.height != height || step.mode.refreshMilliHz != 0) {
      // The system picks the monitor's timing for the new size and refresh.
      path.targetInfo.modeInfoIdx = DISPLAYCONFIG_PATH_MODE_IDX_INVALID;
      if (step.mode.refreshMilliHz != 0) path.targetInfo.refreshRate = {step.mode.refreshMilliHz, 1000};
    }
    source.width = width;
    source.height = height;
    source.pixelFormat = PixelFormat(step.mode.bitsPerPixel);
    source.position.x = step.x;
    source.position.y = step.y;
    path.targetInfo.rotation = Rotation(step.orientation);
  }
  const UINT32 flags = SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_ALLOW_CHANGES | (validateOnly ? SDC_VALIDATE : SDC_APPLY);
  const LONG status = set(static_cast<UINT32>(paths.size()), paths.data(), static_cast<UINT32>(modes.size()),
                          modes.data(), flags);
  if (status != ERROR_SUCCESS) whyNot = "win32: SetDisplayConfig answered " + std::to_string(status);
  return status;
}

}  // namespace platform::win32
