// The committed title picture: its bytes against every property the program relies on,
// and its generator, which must rebuild it byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "test_files.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

int Word(const Bytes& b, std::size_t at) { return (b[at] << 8) | b[at + 1]; }

// One marker of the file: its code, where its FF starts, and its payload (after the
// length field; empty for markers that stand alone).
struct Marker {
  int code;
  std::size_t offset;
  Bytes payload;
};

// Walks the markers as a decoder does, stepping over entropy-coded data after each SOS
// (stuffed FF 00 bytes are data; an FF D0..D7 restart marker there is recorded too).
// Returns false, with a reason, on anything malformed.
bool ParseMarkers(const Bytes& file, std::vector<Marker>& markers, std::string& error) {
  std::size_t at = 0;
  while (at < file.size()) {
    if (file[at] != 0xFF || at + 1 >= file.size()) {
      error = "no marker at offset " + std::to_string(at);
      return false;
    }
    const int code = file[at + 1];
    const bool standalone = code == 0xD8 || code == 0xD9 || code == 0x01 || (code >= 0xD0 && code <= 0xD7);
    Marker m{code, at, {}};
    at += 2;
    if (!standalone) {
      if (at + 2 > file.size() || Word(file, at) < 2 || at + Word(file, at) > file.size()) {
        error = "bad length of marker at offset " + std::to_string(m.offset);
        return false;
      }
      m.payload.assign(file.begin() + at + 2, file.begin() + at + Word(file, at));
      at += Word(file, at);
    }
    markers.push_back(m);
    if (code == 0xD9) return true;
    if (code == 0xDA) {
      // Entropy-coded data up to the next marker that is not a restart marker.
      while (at + 1 < file.size()) {
        if (file[at] == 0xFF && file[at + 1] != 0x00) {
          if (file[at + 1] >= 0xD0 && file[at + 1] <= 0xD7) {
            markers.push_back({file[at + 1], at, {}});
            at += 2;
            continue;
          }
          break;
        }
        ++at;
      }
    }
  }
  error = "no end-of-image marker";
  return false;
}

std::vector<Marker> MarkersOf(const Bytes& file) {
  std::vector<Marker> markers;
  std::string error;
  EXPECT_TRUE(ParseMarkers(file, markers, error)) << error;
  return markers;
}

int Count(const std::vector<Marker>& markers, int code) {
  int n = 0;
  for (const Marker& m : markers) n += m.code == code;
  return n;
}

const Marker* Find(const std::vector<Marker>& markers, int code) {
  for (const Marker& m : markers)
    if (m.code == code) return &m;
  return nullptr;
}

TEST(TitlePicture, IsExactly29064BytesFromStartToEndOfImage) {
  const Bytes file = testsupport::TitlePicture();
  ASSERT_EQ(file.size(), 29064u);
  EXPECT_EQ(file[0], 0xFF);
  EXPECT_EQ(file[1], 0xD8);
  EXPECT_EQ(file[file.size() - 2], 0xFF);
  EXPECT_EQ(file[file.size() - 1], 0xD9);
  const std::vector<Marker> markers = MarkersOf(file);
  ASSERT_FALSE(markers.empty());
  EXPECT_EQ(markers.front().code, 0xD8);
  EXPECT_EQ(markers.back().code, 0xD9);
  EXPECT_EQ(markers.back().offset, file.size() - 2) << "bytes after the end-of-image marker";
  EXPECT_EQ(Count(markers, 0xD8), 1);
  EXPECT_EQ(Count(markers, 0xD9), 1);
}

TEST(TitlePicture, IsJfif101At72DotsPerInchWithoutThumbnail) {
  const std::vector<Marker> markers = MarkersOf(testsupport::TitlePicture());
  ASSERT_GE(markers.size(), 2u);
  const Marker& app0 = markers[1];
  ASSERT_EQ(app0.code, 0xE0) << "JFIF APP0 must follow the start of image";
  ASSERT_EQ(app0.payload.size(), 14u) << "a JFIF segment with thumbnail data";
  const Bytes& p = app0.payload;
  EXPECT_EQ(std::string(p.begin(), p.begin() + 5), std::string("JFIF\0", 5));
  EXPECT_EQ(p[5], 1) << "major version";
  EXPECT_EQ(p[6], 1) << "minor version";
  EXPECT_EQ(p[7], 1) << "density unit: dots per inch";
  EXPECT_EQ(Word(p, 8), 72) << "horizontal density";
  EXPECT_EQ(Word(p, 10), 72) << "vertical density";
  EXPECT_EQ(p[12], 0) << "thumbnail width";
  EXPECT_EQ(p[13], 0) << "thumbnail height";
  EXPECT_EQ(Count(markers, 0xE0), 1);
}

TEST(TitlePicture, IsBaselineHuffmanCoded8Bit514x250YCbCr420) {
  const std::vector<Marker> markers = MarkersOf(testsupport::TitlePicture());
  // Every start-of-frame kind but SOF0 (C4, C8 and CC are DHT, JPG and DAC).
  for (int code : {0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF, 0xCC})
    EXPECT_EQ(Count(markers, code), 0) << std::hex << "marker FF " << code;
  ASSERT_EQ(Count(markers, 0xC0), 1);
  const Bytes& sof = Find(markers, 0xC0)->payload;
  ASSERT_EQ(sof.size(), 6u + 3 * 3);
  EXPECT_EQ(sof[0], 8) << "sample precision";
  EXPECT_EQ(Word(sof, 1), 250) << "height";
  EXPECT_EQ(Word(sof, 3), 514) << "width";
  ASSERT_EQ(sof[5], 3) << "components";
  const int ids[3] = {1, 2, 3};  // Y, Cb, Cr as JFIF numbers them
  const int sampling[3] = {0x22, 0x11, 0x11};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sof[6 + 3 * i], ids[i]) << "component " << i;
    EXPECT_EQ(sof[7 + 3 * i], sampling[i]) << "component " << i;
  }
  // Baseline allows only 8-bit quantisation tables (65 bytes each with its header byte).
  for (const Marker& m : markers) {
    if (m.code != 0xDB) continue;
    for (std::size_t at = 0; at < m.payload.size(); at += 65) {
      EXPECT_EQ(m.payload[at] >> 4, 0) << "16-bit table";
    }
  }
}

TEST(TitlePicture, HasOneInterleavedScanAndNoRestartMarkers) {
  const std::vector<Marker> markers = MarkersOf(testsupport::TitlePicture());
  ASSERT_EQ(Count(markers, 0xDA), 1);
  const Bytes& sos = Find(markers, 0xDA)->payload;
  ASSERT_EQ(sos.size(), 1u + 2 * 3 + 3);
  EXPECT_EQ(sos[0], 3) << "components in the scan";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sos[1 + 2 * i], i + 1);
  EXPECT_EQ(sos[7], 0) << "spectral start";
  EXPECT_EQ(sos[8], 63) << "spectral end";
  EXPECT_EQ(sos[9], 0) << "successive approximation";
  EXPECT_EQ(Count(markers, 0xDD), 0) << "restart interval defined";
  for (int code = 0xD0; code <= 0xD7; ++code) EXPECT_EQ(Count(markers, code), 0) << "restart marker";
}

TEST(TitlePicture, MarkerWalkerCatchesWhatItLooksFor) {
  // The checks above are only as good as the walker: it must see restart markers in
  // entropy data and reject bytes behind the end of image.
  Bytes file = testsupport::TitlePicture();
  ASSERT_EQ(file.size(), 29064u);
  Bytes withRestart(file.begin(), file.end() - 2);
  for (std::uint8_t b : {0xFF, 0xD3, 0xFF, 0xD9}) withRestart.push_back(b);
  EXPECT_EQ(Count(MarkersOf(withRestart), 0xD3), 1);

  Bytes trailing = file;
  trailing.push_back(0);
  std::vector<Marker> markers;
  std::string error;
  ParseMarkers(trailing, markers, error);
  ASSERT_FALSE(markers.empty());
  EXPECT_NE(markers.back().offset, trailing.size() - 2);
}

TEST(TitlePicture, GeneratorRebuildsTheFileByteForByte) {
  const std::string out = ::testing::TempDir() + "korvane-title-" + std::to_string(getpid()) + ".jpg";
  const testsupport::ProgramRun run = testsupport::RunProgram({KORVANE_MAKE_TITLE_PICTURE, out});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("29064 bytes"), std::string::npos) << run.out;

  const Bytes rebuilt = testsupport::ReadFileBytes(out);
  std::remove(out.c_str());
  const Bytes committed = testsupport::TitlePicture();
  ASSERT_EQ(rebuilt.size(), committed.size());
  std::size_t firstDifference = 0;
  while (firstDifference < rebuilt.size() && rebuilt[firstDifference] == committed[firstDifference]) ++firstDifference;
  EXPECT_EQ(firstDifference, committed.size()) << "first different byte";
}

}  // namespace
