// Reading and decoding the title picture in process, as the main window does it.
//
//   build/bench/bench_jpeg
//
// The whole-run comparison with libjpeg's own decoder, same file and DCT (the decode
// benchmarks below are the in-process side of it):
//
//   hyperfine -N --warmup 20 'djpeg -dct float -outfile /dev/null resources/title.jpg'
//   hyperfine -N --warmup 20 'djpeg -dct float -colors 236 -outfile /dev/null resources/title.jpg'
//
// A header claiming 65500 x 65500 pixels is refused before anything is allocated for it:
// BM_RefuseOversized gives the time, and the memory shows in the peak of a run of it
// alone against a run of the header parse alone (the same process, nothing decoded):
//
//   /usr/bin/time -v build/bench/bench_jpeg --benchmark_filter=RefuseOversized 2>&1 | grep Maximum
//   /usr/bin/time -v build/bench/bench_jpeg --benchmark_filter=ReadHeader 2>&1 | grep Maximum
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "classlib/Jpeg.h"

namespace {

const std::vector<std::uint8_t>& Title() {
  static const std::vector<std::uint8_t> title = [] {
    std::ifstream in(KORVANE_TITLE_JPG, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return title;
}

void BM_ReadHeader(benchmark::State& state) {
  const auto& file = Title();
  for (auto _ : state) benchmark::DoNotOptimize(vcl::ReadJPEGHeader(file.data(), file.size()));
}
BENCHMARK(BM_ReadHeader);

void BM_Decode(benchmark::State& state) {
  const auto& file = Title();
  const auto format = state.range(0) == 8 ? vcl::TJPEGPixelFormat::jf8Bit : vcl::TJPEGPixelFormat::jf24Bit;
  for (auto _ : state) {
    vcl::TJPEGBitmap bitmap = vcl::DecodeJPEG(file.data(), file.size(), format);
    benchmark::DoNotOptimize(bitmap.Pixels.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
  state.counters["pixels/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 514 * 250, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Decode)->Arg(24)->Arg(8)->ArgName("bits")->Unit(benchmark::kMicrosecond);

// The title picture with its frame header saying 65500 x 65500 pixels (12.9 GB at 24 bits).
std::vector<std::uint8_t> Oversized() {
  std::vector<std::uint8_t> file = Title();
  for (std::size_t at = 2; at + 8 < file.size(); at += 2 + ((file[at + 2] << 8) | file[at + 3]))
    if (file[at + 1] == 0xC0) {
      file[at + 5] = file[at + 7] = 0xFF;
      file[at + 6] = file[at + 8] = 0xDC;
      return file;
    }
  std::abort();  // the title picture always has a baseline frame header
}

void BM_RefuseOversized(benchmark::State& state) {
  const auto file = Oversized();
  const auto format = state.range(0) == 8 ? vcl::TJPEGPixelFormat::jf8Bit : vcl::TJPEGPixelFormat::jf24Bit;
  for (auto _ : state) {
    try {
      vcl::DecodeJPEG(file.data(), file.size(), format);
      state.SkipWithError("decoded a 65500 x 65500 picture");
      break;
    } catch (const vcl::EJPEG&) {
    }
  }
}
BENCHMARK(BM_RefuseOversized)->Arg(24)->Arg(8)->ArgName("bits")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
