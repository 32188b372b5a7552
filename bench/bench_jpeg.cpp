// Reading and decoding the title picture in process, as the main window does it.
//
//   build/bench/bench_jpeg
//
// The whole-run comparison with libjpeg's own decoder, same file and DCT (the decode
// benchmarks below are the in-process side of it):
//
//   hyperfine -N --warmup 20 'djpeg -dct float -outfile /dev/null resources/title.jpg'
//   hyperfine -N --warmup 20 'djpeg -dct float -colors 236 -outfile /dev/null resources/title.jpg'
#include <benchmark/benchmark.h>

#include <cstdint>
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

}  // namespace

BENCHMARK_MAIN();
