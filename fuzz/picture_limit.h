// How large a picture the fuzzers decode.
#pragma once

#include <cstdint>

namespace fuzzing {

// A damaged header can claim any size up to 65500 x 65500, and libjpeg decodes the
// missing data as grey: under the sanitizers one megapixel takes about a tenth of a
// second at both depths, sixteen megapixels a second, so a few large claims would eat the
// whole run. The fuzzers skip pictures past a megapixel, as libjpeg's own fuzzers do; what
// the decoder itself accepts is its business, set and tested with the decoder.
constexpr std::int64_t kMaxDecodedPixels = 1024 * 1024;

}  // namespace fuzzing
