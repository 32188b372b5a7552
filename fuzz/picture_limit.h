// How large a picture the fuzzers decode.
#pragma once

#include <cstdint>

namespace fuzzing {

// A damaged header can claim a picture of gigabytes; decoding a few of those would take
// the whole run. The fuzzers skip them: what the decoder accepts is its own business,
// and its limits are set and tested there.
constexpr std::int64_t kMaxDecodedPixels = 4096 * 4096;

}  // namespace fuzzing
