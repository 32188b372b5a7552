// The text form of a layout compiled to the binary stream, then read back. Every text
// the compiler accepts must give one well-formed stream: the stream's own grammar walks
// it to its last byte, or the run stops. A stream whose root is a TForm1 is then read
// into the program's main window. Files named by @file and @picture are the title
// picture. Seeds: the main window's layout, and small layouts using every kind of value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "classlib/ObjectText.h"
#include "classlib/Streaming.h"
#include "main_window.h"

namespace {

std::vector<std::uint8_t> gTitlePicture;

[[noreturn]] void Malformed(const std::string& why) {
  std::fprintf(stderr, "the compiled stream does not read back: %s\n", why.c_str());
  std::abort();
}

// One object as the stream's grammar has it: prefix, class and name, properties up to
// their end mark, children up to theirs.
void WalkObject(vcl::TReader& reader, std::string& rootClass, int depth) {
  std::uint8_t flags = 0;
  std::int32_t childPos = -1;
  reader.ReadPrefix(flags, childPos);
  std::string className = reader.ReadStr();
  reader.ReadStr();
  if (depth == 0) rootClass = className;
  while (!reader.EndOfList()) {
    reader.ReadStr();
    reader.ReadTaggedValue();
  }
  reader.ReadListEnd();
  while (!reader.EndOfList()) WalkObject(reader, rootClass, depth + 1);
  reader.ReadListEnd();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::LeaveTheDesktopAlone();
  std::ifstream in(KORVANE_TITLE_JPG, std::ios::binary);
  gTitlePicture.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (gTitlePicture.empty()) {
    std::fprintf(stderr, "cannot read %s\n", KORVANE_TITLE_JPG);
    std::exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::uint8_t> stream;
  try {
    stream = vcl::ObjectTextToBinary(text, [](const std::string&) { return gTitlePicture; });
  } catch (const vcl::EParserError&) {
    return 0;
  }

  std::string rootClass;
  try {
    vcl::TReader reader(stream);
    reader.ReadSignature();
    WalkObject(reader, rootClass, 0);
    if (!reader.Stream().AtEnd())
      Malformed(std::to_string(reader.Stream().Remaining()) + " bytes after the root object");
  } catch (const vcl::EReadError& error) {
    Malformed(error.Message());
  }

  if (rootClass == "TForm1") fuzzing::BuildMainWindow(stream);
  return 0;
}
