// Reading a stored layout with many components into a form, and freeing it again: the
// cost of each component must not grow with the number of its siblings.
//
//   build/bench/bench_layout
//
// Compare the time per component at 2,000 and at 20,000 components: equal when reading
// is linear in the layout's size.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "classlib/Controls.h"
#include "classlib/Forms.h"
#include "classlib/Streaming.h"

namespace {

class TCrowdedForm : public vcl::TForm {
  VCL_CLASS(TCrowdedForm, vcl::TForm)
 public:
  TCrowdedForm() : vcl::TForm(nullptr) {}
};
VCL_PUBLISH(TCrowdedForm) {}

// object Form1: TCrowdedForm, holding Image1 .. ImageN: TImage, each with its bounds.
std::vector<std::uint8_t> CrowdedLayout(int count) {
  std::vector<std::uint8_t> b = {'T', 'P', 'F', '0'};
  const auto text = [&](const std::string& s) {
    b.push_back(static_cast<std::uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  };
  const auto int16 = [&](const std::string& name, int value) {
    text(name);
    b.insert(b.end(), {vcl::vaInt16, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
  };
  text("TCrowdedForm");
  text("Form1");
  int16("ClientWidth", 472);
  int16("ClientHeight", 240);
  b.push_back(vcl::vaNull);  // end of the form's properties
  for (int i = 1; i <= count; ++i) {
    text("TImage");
    text("Image" + std::to_string(i));
    int16("Left", i % 400);
    int16("Top", i % 200);
    int16("Width", 16);
    int16("Height", 16);
    b.push_back(vcl::vaNull);  // properties
    b.push_back(vcl::vaNull);  // children
  }
  b.push_back(vcl::vaNull);  // end of the form's children
  return b;
}

void BM_ReadCrowdedLayout(benchmark::State& state) {
  unsetenv("DISPLAY");  // the form asks the screen for its text height: keep any desktop out
  vcl::RegisterClass<vcl::TImage>();
  const int count = static_cast<int>(state.range(0));
  const std::vector<std::uint8_t> layout = CrowdedLayout(count);
  for (auto _ : state) {
    TCrowdedForm form;
    vcl::ReadRootComponent(layout, form);
    if (form.ComponentCount() != count) state.SkipWithError("components missing");
  }
  state.counters["components/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * count, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadCrowdedLayout)->Arg(2000)->Arg(20000)->ArgName("components")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
