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

std::uint32_t ExactRefreshMilliHz(const std::string& device) {
  // user32 is already loaded, as this file calls it directly. GetModuleHandleA adds no reference,
  // so there is nothing to free.
  HMODULE user32 = GetModuleHandleA("user32.dll");
  if (user32 == nullptr || device.empty()) return 0;
  const auto sizes = reinterpret_cast<GetBufferSizes>(
      reinterpret_cast<void (*)()>(GetProcAddress(user32, "GetDisplayConfigBufferSizes")));
  const auto query =
      reinterpret_cast<QueryConfig>(reinterpret_cast<void (*)()>(GetProcAddress(user32, "QueryDisplayConfig")));
  const auto info = reinterpret_cast<GetDeviceInfo>(
      reinterpret_cast<void (*)()>(GetProcAddress(user32, "DisplayConfigGetDeviceInfo")));
  if (sizes == nullptr || query == nullptr || info == nullptr) return 0;
  UINT32 pathCount = 0;
  UINT32 modeCount = 0;
  std::vector<DISPLAYCONFIG_PATH_INFO> paths;
  std::vector<DISPLAYCONFIG_MODE_INFO> modes;
  // The configuration may change between the two calls: ask again while it grows.
  LONG status = ERROR_INSUFFICIENT_BUFFER;
  // Each attempt asks for the sizes afresh. After three that were all too small the status is
  // still an error and the result is 0.
  for (int attempt = 0; attempt < 3 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    if (sizes(QDC_ONLY_ACTIVE_PATHS, &pathCount, &modeCount) != ERROR_SUCCESS) return 0;
    paths.resize(pathCount);
    modes.resize(modeCount);
    status = query(QDC_ONLY_ACTIVE_PATHS, &pathCount, paths.data(), &modeCount, modes.data(), nullptr);
  }
  if (status != ERROR_SUCCESS) return 0;
  // The query lowers pathCount to the number of paths it filled in; entries of the vector beyond
  // that hold no path.
  for (UINT32 i = 0; i < pathCount && i < paths.size(); ++i) {
    DISPLAYCONFIG_SOURCE_DEVICE_NAME source;
    std::memset(&source, 0, sizeof source);
    // The header selects the question and the source it concerns. The answer is the GDI name, such
    // as "\\.\DISPLAY1", the same kind of name that DisplayDevices reports.
    source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
    source.header.size = sizeof source;
    source.header.adapterId = paths[i].sourceInfo.adapterId;
    source.header.id = paths[i].sourceInfo.id;
    if (info(&source.header) != ERROR_SUCCESS) continue;
    char name[CCHDEVICENAME + 1] = {};
    WideCharToMultiByte(CP_ACP, 0, source.viewGdiDeviceName, -1, name, sizeof name - 1, nullptr, nullptr);
    if (_stricmp(name, device.c_str()) != 0) continue;
    const DISPLAYCONFIG_RATIONAL rate = paths[i].targetInfo.refreshRate;
    if (rate.Denominator == 0 || rate.Numerator == 0) return 0;
    // Starting with 1000.0 makes the arithmetic floating point; 1000 times a numerator of
    // 148500000 would overflow 32 bits. 60000/1001 gives 59940.06 and is returned as 59940.
    const double milliHz = 1000.0 * rate.Numerator / rate.Denominator;
    // Rates outside 0.001 Hz to 10000 Hz count as unknown, which also keeps the rounded value
    // within a 32-bit long.
    if (milliHz < 1 || milliHz > 1e7) return 0;
    return static_cast<std::uint32_t>(std::lround(milliHz));
  }
  return 0;
}

}  // namespace platform::win32
