// A fake org.gnome.Mutter.DisplayConfig service for the gnome backend's tests: it owns the
// service's name on a bus (a PrivateSessionBus), serves scripted monitors and modes,
// checks the serial and the configurations as Mutter does, answers each method as the
// test scripts it, and records every configuration it was asked to apply. It serves from a
// thread of its own, so that programs the test runs reach it too.
#pragma once

#include <systemd/sd-bus.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session_bus.h"

namespace testsupport {

struct FakeMonitorMode {
  std::string id;  // "1920x1080@59.940"
  int width = 0;
  int height = 0;
  double refresh = 60;
  bool preferred = false;
  bool interlaced = false;
};

struct FakeMonitor {
  std::string connector;
  std::string vendor;
  std::string product;
  std::string serial;
  std::vector<FakeMonitorMode> modes;
  std::string current;  // the id of the mode it shows; empty: off
  int x = 0;
  int y = 0;
  bool primary = false;
  // Of its logical monitor: shared with the monitors that mirror it.
  double scale = 1;
  std::uint32_t transform = 0;
  std::string mirrorOf;  // the monitor whose logical monitor it is in; empty: its own
};

// How the service answers a method, from the moment it is scripted.
struct FakeMethodAnswer {
  enum class Kind {
    Succeed,    // as Mutter would, refusing only what Mutter refuses
    Error,      // with errorName and message
    StaleOnce,  // another client changes the configuration first, once; then Succeed
    Silent,     // never answers
    Slow,       // answers as Succeed, each time after delaySeconds
    ShowsOther, // takes the configuration, but the monitors show shownInstead
  } kind = Kind::Succeed;
  std::string errorName;
  std::string message;
  double delaySeconds = 0;
  std::string shownInstead;  // a mode id
};

// One ApplyMonitorsConfig as it came, answered or not. Every mode supports the scales 1
// and 2.
struct FakeApplied {
  std::uint32_t serial = 0;
  std::uint32_t method = 0;
  struct Logical {
    int x = 0;
    int y = 0;
    double scale = 1;
    std::uint32_t transform = 0;
    bool primary = false;
    std::vector<std::pair<std::string, std::string>> monitors;  // connector, mode id
    bool operator==(const Logical&) const = default;
  };
  std::vector<Logical> logicalMonitors;
  bool applied = false;  // it changed what the service shows
};

class FakeDisplayConfig {
 public:
  // Owns the service's name on the bus at address; null, with why, when it cannot.
  static std::unique_ptr<FakeDisplayConfig> Start(const std::string& address, std::vector<FakeMonitor> monitors,
                                                  std::string* why);
  ~FakeDisplayConfig();
  FakeDisplayConfig(const FakeDisplayConfig&) = delete;
  FakeDisplayConfig& operator=(const FakeDisplayConfig&) = delete;

  void AnswerGetCurrentState(FakeMethodAnswer answer);
  void AnswerApply(FakeMethodAnswer answer);
  // The layout mode it reports (1 logical: sizes over the scale; 2 physical); 0: none,
  // as an older Mutter.
  void SetLayoutMode(std::uint32_t mode);
  // A monitor plugged in: listed from now on, and the serial moves.
  void Plug(FakeMonitor monitor);
  // Another client shows this mode on the monitor, as Mutter on Wayland takes it: the
  // serial stays, and MonitorsChanged is signalled (sent once this returns).
  void OtherClientShows(const std::string& connector, const std::string& modeId);

  // What it shows now, and its serial.
  std::vector<FakeMonitor> Monitors() const;
  std::uint32_t Serial() const;
  // Every ApplyMonitorsConfig so far, in order.
  std::vector<FakeApplied> Applied() const;
  // How many GetCurrentState calls came.
  int Readings() const;
  // A configuration or a reading was left unanswered (Silent) since the start.
  bool LeftUnanswered() const;

 private:
  FakeDisplayConfig() = default;
  void Serve();
  static int OnMessage(sd_bus_message* m, void* userdata, sd_bus_error* error);
  int GetCurrentState(sd_bus_message* m);
  int ApplyMonitorsConfig(sd_bus_message* m);
  // Why Mutter would refuse the configuration; empty when it would take it.
  std::string Check(const FakeApplied& config, std::string& errorName) const;

  mutable std::mutex mutex_;
  std::vector<FakeMonitor> monitors_;
  std::uint32_t serial_ = 1;
  std::uint32_t layoutMode_ = 1;
  FakeMethodAnswer readAnswer_;
  FakeMethodAnswer applyAnswer_;
  std::vector<FakeApplied> applied_;
  int readings_ = 0;
  bool leftUnanswered_ = false;

  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  int stopFd_ = -1;
  int signalFd_ = -1;          // wakes the thread to signal MonitorsChanged
  bool signalPending_ = false;
  std::condition_variable signalled_;
  std::thread thread_;
};

// Two monitors side by side: DP-1 (primary, 1920x1080 at 60 Hz, also 59.94 Hz, 1280x1024,
// 800x600 and 640x480 at 59.94 Hz) and HDMI-1 to its right (1280x1024, also 1024x768).
std::vector<FakeMonitor> TwoMonitors();

// A private session bus with the fake service on it, for one test.
struct FakeGnomeSession {
  std::unique_ptr<PrivateSessionBus> bus;
  std::unique_ptr<FakeDisplayConfig> service;
  // Null, with why, when either cannot start.
  static std::unique_ptr<FakeGnomeSession> Start(std::vector<FakeMonitor> monitors, std::string* why);
};

}  // namespace testsupport
