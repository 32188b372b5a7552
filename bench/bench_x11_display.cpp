// Listing display modes through the X11 backend against a dummy Xorg with ten modes, next
// to what a user would otherwise run, `xrandr`, timed in the same process (spawn and wait).
//
//   build/bench/bench_x11_display
//
// The whole-run comparison by hand, on a server started the same way (its display :N):
//
//   hyperfine -N --warmup 10 'xrandr -d :N --current' 'xrandr -d :N' 'build/cli/korvane-mode list'
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/windows_shape.h"
#include "x11_platform.h"  // the x11 backend's own entry points
#include "xorg_server.h"

extern char** environ;

namespace {

// One server for the whole run; null (with the reason) when it cannot start here.
testsupport::XServer* Server(std::string* why) {
  static std::string reason;
  static std::unique_ptr<testsupport::XServer> server = testsupport::XServer::StartDummy(
      {{1280, 1024, 41}, {1024, 768, 47}, {1024, 768, 43}, {800, 600, 53}, {800, 600, 47}, {720, 480, 41},
       {640, 480, 43}, {640, 480, 49}, {512, 384, 47}, {400, 300, 53}},
      24, &reason);
  *why = reason;
  return server.get();
}

// Every mode through the backend, as the display component reads them at start.
int EnumerateAll(platform::WindowsShapedDisplay& backend) {
  platform::DEVMODEA mode;
  int count = 0;
  for (platform::DWORD i = 0;; ++i) {
    std::memset(&mode, 0, sizeof mode);
    mode.dmSize = sizeof mode;
    if (!backend.EnumMode(i, mode)) break;
    ++count;
  }
  return count;
}

void BM_OpenAndEnumerate(benchmark::State& state) {
  std::string why;
  testsupport::XServer* server = Server(&why);
  if (server == nullptr) return state.SkipWithError(why.c_str());
  for (auto _ : state) {
    auto backend = platform::OpenX11WindowsShape(server->DisplayName().c_str());
    if (!backend) return state.SkipWithError("cannot open the display");
    benchmark::DoNotOptimize(EnumerateAll(*backend));
  }
}
BENCHMARK(BM_OpenAndEnumerate)->Unit(benchmark::kMicrosecond);

void BM_EnumerateOpenBackend(benchmark::State& state) {
  std::string why;
  testsupport::XServer* server = Server(&why);
  if (server == nullptr) return state.SkipWithError(why.c_str());
  auto backend = platform::OpenX11WindowsShape(server->DisplayName().c_str());
  if (!backend) return state.SkipWithError("cannot open the display");
  for (auto _ : state) benchmark::DoNotOptimize(EnumerateAll(*backend));
}
BENCHMARK(BM_EnumerateOpenBackend)->Unit(benchmark::kMicrosecond);

// The capture: bits per pixel, width and height, each read fresh from the server.
void BM_CaptureDeviceCaps(benchmark::State& state) {
  std::string why;
  testsupport::XServer* server = Server(&why);
  if (server == nullptr) return state.SkipWithError(why.c_str());
  auto backend = platform::OpenX11WindowsShape(server->DisplayName().c_str());
  if (!backend) return state.SkipWithError("cannot open the display");
  for (auto _ : state) {
    benchmark::DoNotOptimize(backend->DeviceCaps(platform::BITSPIXEL));
    benchmark::DoNotOptimize(backend->DeviceCaps(platform::HORZRES));
    benchmark::DoNotOptimize(backend->DeviceCaps(platform::VERTRES));
  }
}
BENCHMARK(BM_CaptureDeviceCaps)->Unit(benchmark::kMicrosecond);

// `xrandr -d :N [--current]` as a separate process, output discarded: the tool's cost.
void BM_XrandrProcess(benchmark::State& state) {
  std::string why;
  testsupport::XServer* server = Server(&why);
  if (server == nullptr) return state.SkipWithError(why.c_str());
  std::string display = server->DisplayName();
  std::string program = "xrandr", dashD = "-d", current = "--current";
  char* argv[] = {program.data(), dashD.data(), display.data(), state.range(0) ? current.data() : nullptr, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawnp(&pid, "xrandr", &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot run xrandr");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_XrandrProcess)->ArgName("current")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
