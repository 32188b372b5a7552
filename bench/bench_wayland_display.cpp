// Reading a head with many modes through the wayland backend (wlroots and KDE), on the
// fake compositor of the tests: opening the display (every mode announced, then done)
// and listing its modes. Time per mode must stay flat as the count grows tenfold.
//
//   build/bench/bench_wayland_display
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_compositor.h"
#include "fake_kde_output.h"
#include "fake_wlr_output.h"
#include "platform/display_system.h"
#include "wayland/wayland_platform.h"

namespace {

// Opens the display of compositor count times over, with the modes as read.
template <typename Output>
void OpenAndList(benchmark::State& state) {
  std::string why;
  auto compositor = testsupport::FakeCompositor::Start(&why);
  if (!compositor) return state.SkipWithError(why.c_str());
  testsupport::FakeHead head;
  head.name = "HDMI-A-1";
  const int count = static_cast<int>(state.range(0));
  for (int i = 0; i < count; ++i) head.modes.push_back({640 + i % 1000, 480 + i / 1000, 60000});
  head.current = 0;
  Output output(*compositor, {head});
  unsetenv("WAYLAND_SOCKET");
  setenv("WAYLAND_DISPLAY", compositor->SocketPath().c_str(), 1);
  setenv("KORVANE_CONNECT_TIMEOUT", "60", 1);
  for (auto _ : state) {
    auto display = platform::OpenWaylandDisplay(why);
    if (!display) return state.SkipWithError(why.c_str());
    const std::vector<platform::DisplayMode> modes = display->Modes();
    if (static_cast<int>(modes.size()) != count) return state.SkipWithError("modes missing");
    benchmark::DoNotOptimize(display->Current());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
void BM_WlrootsHeadWithModes(benchmark::State& state) { OpenAndList<testsupport::FakeWlrOutput>(state); }
void BM_KdeDeviceWithModes(benchmark::State& state) { OpenAndList<testsupport::FakeKdeOutput>(state); }
BENCHMARK(BM_WlrootsHeadWithModes)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KdeDeviceWithModes)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
