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

#include <setupapi.h>

namespace platform::win32 {
namespace {

// The monitor device class, {4d36e96e-e325-11ce-bfc1-08002be10318}.
const GUID kMonitorClass = {0x4d36e96e, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

std::string Terminated(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

// The EDID of the monitor whose device id ("MONITOR\DEL4079\{class}\0001") is given: the
// registry keeps it under the device of that driver key ("{class}\0001").
std::optional<EdidIdentity> MonitorEdid(const std::string& deviceId) {
  const std::size_t first = deviceId.find('\\');
  const std::size_t second = first == std::string::npos ? first : deviceId.find('\\', first + 1);
  if (second == std::string::npos) return std::nullopt;
  const std::string driverKey = deviceId.substr(second + 1);
  HDEVINFO set = SetupDiGetClassDevsA(&kMonitorClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<EdidIdentity> identity;
  SP_DEVINFO_DATA info;
  info.cbSize = sizeof info;
  for (DWORD i = 0; !identity && SetupDiEnumDeviceInfo(set, i, &info); ++i) {
    char driver[256] = {};
    if (!SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_DRIVER, nullptr, reinterpret_cast<BYTE*>(driver),
                                           sizeof driver - 1, nullptr) ||
        _stricmp(driver, driverKey.c_str()) != 0)
      continue;
    HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) break;
    BYTE edid[1024];
    DWORD size = sizeof edid;
    DWORD type = 0;
    if (RegQueryValueExA(key, "EDID", nullptr, &type, edid, &size) == ERROR_SUCCESS && type == REG_BINARY)
      identity = ParseEdid(std::span<const std::uint8_t>(edid, size));
    RegCloseKey(key);
  }
  SetupDiDestroyDeviceInfoList(set);
  return identity;
}

// The PNP id in a monitor's device id ("MONITOR\DEL4079\..." gives "DEL"); empty when the
// id has none (Wine's "Default_Monitor").
std::string PnpMaker(const std::string& deviceId) {
  const std::size_t first = deviceId.find('\\');
  if (first == std::string::npos || deviceId.size() < first + 8) return {};
  const std::string hardware = deviceId.substr(first + 1, 7);
  for (std::size_t i = 0; i < 7; ++i) {
    const char c = hardware[i];
    const bool ok = i < 3 ? (c >= 'A' && c <= 'Z') : ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    if (!ok) return {};
  }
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
  for (const OutputInfo& output : DisplayDevices())
    if (output.primary) return output.name;
  return {};
}

std::uint32_t ExactRefreshMilliHz(const std::string& device) {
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
  for (int attempt = 0; attempt < 3 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    if (sizes(QDC_ONLY_ACTIVE_PATHS, &pathCount, &modeCount) != ERROR_SUCCESS) return 0;
    paths.resize(pathCount);
    modes.resize(modeCount);
    status = query(QDC_ONLY_ACTIVE_PATHS, &pathCount, paths.data(), &modeCount, modes.data(), nullptr);
  }
  if (status != ERROR_SUCCESS) return 0;
  for (UINT32 i = 0; i < pathCount && i < paths.size(); ++i) {
    DISPLAYCONFIG_SOURCE_DEVICE_NAME source;
    std::memset(&source, 0, sizeof source);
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
    const double milliHz = 1000.0 * rate.Numerator / rate.Denominator;
    if (milliHz < 1 || milliHz > 1e7) return 0;
    return static_cast<std::uint32_t>(std::lround(milliHz));
  }
  return 0;
}

}  // namespace platform::win32
