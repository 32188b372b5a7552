// EDID bytes as a server property or a registry value hands them over: any length, any
// content. What must hold: no read outside the bytes; an identity only from a block whose
// header and checksum hold; its texts printable ASCII and no longer than a descriptor.
// Seeds: real-shaped base blocks, with and without extension blocks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "edid.h"

namespace {

[[noreturn]] void Wrong(const char* what) {
  std::fprintf(stderr, "edid: %s\n", what);
  std::abort();
}

void CheckText(const std::string& text, std::size_t longest) {
  if (text.size() > longest) Wrong("a text longer than its field");
  for (char c : text)
    if (c < 0x20 || c > 0x7E) Wrong("a text with a byte outside printable ASCII");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string why;
  const auto identity = platform::ParseEdid(std::span<const std::uint8_t>(data, size), &why);
  if (!identity) {
    if (why.empty()) Wrong("a refusal without its reason");
    return 0;
  }
  if (size < 128) Wrong("an identity from fewer bytes than a block");
  unsigned sum = 0;
  for (std::size_t i = 0; i < 128; ++i) sum += data[i];
  if (sum % 256 != 0) Wrong("an identity from a block whose checksum fails");
  if (identity->make.size() != 3) Wrong("a manufacturer id that is not three letters");
  CheckText(identity->make, 3);
  CheckText(identity->model, 13);
  CheckText(identity->serial, 13);
  return 0;
}
