// The JPEG decoding core against libjpeg's own command-line decoder, djpeg, run on the
// same files on this machine, and its answers to corrupt data.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "child_process.h"
#include "classlib/Jpeg.h"
#include "test_files.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::TitlePicture;
using testsupport::TitlePictureClaiming;

// A file in the test's temporary directory, removed when it goes out of scope.
class TempFile {
 public:
  explicit TempFile(const Bytes& contents, const std::string& suffix = ".jpg") {
    static int serial = 0;
    path_ = ::testing::TempDir() + "korvane-jpeg-" + std::to_string(getpid()) + "-" +
            std::to_string(++serial) + suffix;
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(contents.data()),
                                                 static_cast<std::streamsize>(contents.size()));
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A binary PPM (P6) or PGM (P5) image.
struct Pnm {
  int channels = 0, width = 0, height = 0;
  Bytes pixels;
};

// Runs djpeg with the given options on the file and reads the image it writes.
Pnm Djpeg(const std::string& options, const Bytes& jpeg) {
  const TempFile file(jpeg);
  std::vector<std::string> argv = {"djpeg"};
  std::istringstream words(options);
  for (std::string word; words >> word;) argv.push_back(word);
  argv.push_back(file.path());
  const testsupport::ProgramRun run = testsupport::RunProgram(argv);
  Pnm image;
  // djpeg exits 2 when it only warned.
  if (run.status != 0 && run.status != 2) {
    ADD_FAILURE() << "djpeg " << options << " failed (is libjpeg-turbo-progs installed?) " << run.err;
    return image;
  }
  const std::string& out = run.out;
  int maxval = 0, consumed = 0;
  char kind = 0;
  if (std::sscanf(out.c_str(), "P%c %d %d %d%n", &kind, &image.width,
                  &image.height, &maxval, &consumed) != 4 ||
      maxval != 255 || (kind != '5' && kind != '6')) {
    ADD_FAILURE() << "djpeg " << options << " wrote no 8-bit PNM";
    return image;
  }
  image.channels = kind == '6' ? 3 : 1;
  image.pixels.assign(out.begin() + consumed + 1, out.end());  // one blank after maxval
  return image;
}

// The title picture losslessly recoded by libjpeg's jpegtran with these options.
Bytes Jpegtran(const std::vector<std::string>& options) {
  const TempFile title(TitlePicture());
  std::vector<std::string> argv = {"jpegtran"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(title.path());
  const testsupport::ProgramRun run = testsupport::RunProgram(argv);
  if (run.status != 0) ADD_FAILURE() << "jpegtran failed (is libjpeg-turbo-progs installed?) " << run.err;
  return Bytes(run.out.begin(), run.out.end());
}

// The title picture as a progressive file: the same coefficients, sent in several scans.
const Bytes& ProgressiveTitle() {
  static const Bytes file = Jpegtran({"-progressive"});
  return file;
}

// The title picture as a progressive file whose sender stopped before the last refinement
// of the AC coefficients: their lowest bit is never known. Only then does block smoothing
// change the picture; once every coefficient is complete it changes nothing.
const Bytes& CoarseProgressiveTitle() {
  static const Bytes file = [] {
    const std::string script =
        "0,1,2: 0-0, 0, 1;\n0: 1-5, 0, 2;\n2: 1-63, 0, 1;\n1: 1-63, 0, 1;\n0: 6-63, 0, 2;\n0: 1-63, 2, 1;\n"
        "0,1,2: 0-0, 1, 0;\n";
    const TempFile scans(Bytes(script.begin(), script.end()), ".txt");
    return Jpegtran({"-scans", scans.path()});
  }();
  return file;
}

// The decoded image as R, G, B bytes (through the palette for 8-bit images).
Bytes Expand(const vcl::TJPEGBitmap& bitmap) {
  if (bitmap.BitsPerPixel == 24) return bitmap.Pixels;
  Bytes rgb;
  for (std::uint8_t index : bitmap.Pixels) {
    const vcl::TJPEGPaletteEntry& e = bitmap.Palette.at(index);
    rgb.insert(rgb.end(), {e.Red, e.Green, e.Blue});
  }
  return rgb;
}

std::size_t DifferentBytes(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// A small JPEG made here with libjpeg: a grey-scale or a progressive colour picture, the
// two header flags the title picture does not have.
Bytes Encode(bool grayscale, bool progressive) {
  constexpr int kW = 61, kH = 37;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = kW;
  cinfo.image_height = kH;
  cinfo.input_components = grayscale ? 1 : 3;
  cinfo.in_color_space = grayscale ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  Bytes row(static_cast<std::size_t>(kW) * cinfo.input_components);
  while (cinfo.next_scanline < cinfo.image_height) {
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i * 7 + cinfo.next_scanline * 5);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

TEST(JpegHeader, ReportsSizeAndFlagsWithoutDecoding) {
  struct Case {
    const char* name;
    Bytes file;
    int width, height;
    bool grayscale, progressive;
  } cases[] = {
      {"title picture", TitlePicture(), 514, 250, false, false},
      {"title picture made progressive", ProgressiveTitle(), 514, 250, false, true},
      {"title picture, coarse progressive", CoarseProgressiveTitle(), 514, 250, false, true},
      {"grey-scale baseline", Encode(true, false), 61, 37, true, false},
      {"colour progressive", Encode(false, true), 61, 37, false, true},
      {"grey-scale progressive", Encode(true, true), 61, 37, true, true},
  };
  for (const Case& c : cases) {
    const vcl::TJPEGHeader h = vcl::ReadJPEGHeader(c.file.data(), c.file.size());
    EXPECT_EQ(h.Width, c.width) << c.name;
    EXPECT_EQ(h.Height, c.height) << c.name;
    EXPECT_EQ(h.Grayscale, c.grayscale) << c.name;
    EXPECT_EQ(h.ProgressiveEncoding, c.progressive) << c.name;
  }
}

TEST(JpegDecode, EqualsDjpegWithTheSameSettings) {
  struct Case {
    const char* name;
    Bytes file;
    vcl::TJPEGPixelFormat format;
    const char* options;
    int bits;
  } cases[] = {
      {"title, 24 bits", TitlePicture(), vcl::TJPEGPixelFormat::jf24Bit, "-dct float -ppm", 24},
      {"title, 8 bits", TitlePicture(), vcl::TJPEGPixelFormat::jf8Bit, "-dct float -colors 236 -ppm", 8},
      {"grey, 24 bits asked", Encode(true, false), vcl::TJPEGPixelFormat::jf24Bit, "-dct float -pnm", 8},
      {"grey progressive, 8 bits", Encode(true, true), vcl::TJPEGPixelFormat::jf8Bit,
       "-dct float -colors 236 -pnm", 8},
      {"colour progressive, 24 bits", Encode(false, true), vcl::TJPEGPixelFormat::jf24Bit, "-dct float -ppm", 24},
      {"title progressive, 24 bits", ProgressiveTitle(), vcl::TJPEGPixelFormat::jf24Bit, "-dct float -ppm", 24},
      // djpeg smooths the blocks of progressive files, as the decoder must (see below).
      {"title coarse progressive, 24 bits", CoarseProgressiveTitle(), vcl::TJPEGPixelFormat::jf24Bit,
       "-dct float -ppm", 24},
      {"title coarse progressive, 8 bits", CoarseProgressiveTitle(), vcl::TJPEGPixelFormat::jf8Bit,
       "-dct float -colors 236 -ppm", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vcl::TJPEGBitmap bitmap = vcl::DecodeJPEG(c.file.data(), c.file.size(), c.format);
    const Pnm reference = Djpeg(c.options, c.file);
    EXPECT_EQ(bitmap.BitsPerPixel, c.bits);
    ASSERT_EQ(bitmap.Width, reference.width);
    ASSERT_EQ(bitmap.Height, reference.height);
    EXPECT_EQ(bitmap.RowBytes, static_cast<std::size_t>(bitmap.Width) * (bitmap.BitsPerPixel / 8));
    EXPECT_EQ(bitmap.Warnings, 0);
    if (bitmap.BitsPerPixel == 8) {
      ASSERT_FALSE(bitmap.Palette.empty());
      for (std::uint8_t index : bitmap.Pixels) ASSERT_LT(index, bitmap.Palette.size());
    } else {
      EXPECT_TRUE(bitmap.Palette.empty());
    }
    Bytes mine = reference.channels == 3 ? Expand(bitmap) : bitmap.Pixels;
    if (reference.channels == 1 && bitmap.BitsPerPixel == 8)
      for (auto& v : mine) v = bitmap.Palette.at(v).Red;  // grey through the palette
    EXPECT_EQ(DifferentBytes(mine, reference.pixels), 0u);
  }
}

TEST(JpegDecode, TitleIn8BitsHasAtMost236ColoursAndDiffersFrom24Bits) {
  const vcl::TJPEGBitmap eight =
      vcl::DecodeJPEG(TitlePicture().data(), TitlePicture().size(), vcl::TJPEGPixelFormat::jf8Bit);
  const vcl::TJPEGBitmap full =
      vcl::DecodeJPEG(TitlePicture().data(), TitlePicture().size(), vcl::TJPEGPixelFormat::jf24Bit);
  EXPECT_EQ(eight.BitsPerPixel, 8);
  EXPECT_GT(eight.Palette.size(), 16u);
  EXPECT_LE(eight.Palette.size(), 236u);
  EXPECT_EQ(eight.Pixels.size(), 514u * 250u);
  EXPECT_EQ(full.Pixels.size(), 514u * 250u * 3u);
  EXPECT_GT(DifferentBytes(Expand(eight), full.Pixels), 0u);
}

TEST(JpegDecode, UsesTheFloatingPointInverseDct) {
  // The comparison with djpeg above would not notice the wrong DCT if the methods agreed
  // on this picture: make sure they do not.
  const vcl::TJPEGBitmap bitmap =
      vcl::DecodeJPEG(TitlePicture().data(), TitlePicture().size(), vcl::TJPEGPixelFormat::jf24Bit);
  EXPECT_GT(DifferentBytes(bitmap.Pixels, Djpeg("-dct int -ppm", TitlePicture()).pixels), 0u);
  EXPECT_GT(DifferentBytes(bitmap.Pixels, Djpeg("-dct fast -ppm", TitlePicture()).pixels), 0u);
}

// The comparison with djpeg above would not notice block smoothing left off if it changed
// nothing on the coarse progressive title: make sure it does. djpeg has no switch for it
// (its -nosmooth is about upsampling), so libjpeg decodes here once without it.
TEST(JpegDecode, SmoothsTheBlocksOfProgressiveFilesWithIncompleteCoefficients) {
  const Bytes& file = CoarseProgressiveTitle();
  ASSERT_FALSE(file.empty());  // libjpeg's own error routine would end the process
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
  cinfo.dct_method = JDCT_FLOAT;
  cinfo.do_block_smoothing = FALSE;
  jpeg_start_decompress(&cinfo);
  Bytes unsmoothed(static_cast<std::size_t>(cinfo.output_width) * cinfo.output_height * cinfo.output_components);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = unsmoothed.data() + static_cast<std::size_t>(cinfo.output_scanline) * cinfo.output_width *
                                           cinfo.output_components;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);

  const vcl::TJPEGBitmap bitmap = vcl::DecodeJPEG(file.data(), file.size(), vcl::TJPEGPixelFormat::jf24Bit);
  EXPECT_GT(DifferentBytes(bitmap.Pixels, unsmoothed), 0u);
}

TEST(JpegDecode, TruncatedEntropyDataDecodesWithAWarningLikeDjpeg) {
  const Bytes cut(TitlePicture().begin(), TitlePicture().begin() + 15000);
  const vcl::TJPEGBitmap bitmap = vcl::DecodeJPEG(cut.data(), cut.size(), vcl::TJPEGPixelFormat::jf24Bit);
  EXPECT_GT(bitmap.Warnings, 0);
  ASSERT_EQ(bitmap.Width, 514);
  ASSERT_EQ(bitmap.Height, 250);
  EXPECT_EQ(DifferentBytes(bitmap.Pixels, Djpeg("-dct float -ppm", cut).pixels), 0u);

  // The top of the picture is intact; the bottom, never reached, is filled in.
  const vcl::TJPEGBitmap full =
      vcl::DecodeJPEG(TitlePicture().data(), TitlePicture().size(), vcl::TJPEGPixelFormat::jf24Bit);
  const std::size_t topRows = 32 * full.RowBytes;
  EXPECT_TRUE(std::equal(full.Pixels.begin(), full.Pixels.begin() + topRows, bitmap.Pixels.begin()));
  const std::size_t lastRow = 249 * full.RowBytes;
  EXPECT_FALSE(std::equal(full.Pixels.begin() + lastRow, full.Pixels.end(), bitmap.Pixels.begin() + lastRow));
}

// Replaces n bytes at offset with the given bytes (erases them when none are given).
Bytes Patched(std::size_t offset, std::size_t n, Bytes with = {}) {
  Bytes file = TitlePicture();
  file.erase(file.begin() + offset, file.begin() + offset + n);
  file.insert(file.begin() + offset, with.begin(), with.end());
  return file;
}

// Offset of the first marker with this code in the title picture (its FF byte).
std::size_t MarkerOffset(int code) {
  const Bytes& f = TitlePicture();
  for (std::size_t at = 2; at + 3 < f.size();) {
    if (f[at + 1] == code) return at;
    at += 2 + ((f[at + 2] << 8) | f[at + 3]);
  }
  ADD_FAILURE() << "no marker " << code;
  return 0;
}

// A progressive file whose last scan comes again and again: libjpeg only warns about it,
// and each repeat walks the whole image once more.
Bytes WithLastScanRepeated(int times) {
  Bytes file = Encode(false, true);
  std::size_t lastScan = file.size() - 2;  // the end-of-image marker closes the last scan
  while (!(file[lastScan] == 0xFF && file[lastScan + 1] == 0xDA)) --lastScan;  // never stuffed: FF 00
  const Bytes scan(file.begin() + static_cast<std::ptrdiff_t>(lastScan), file.end() - 2);
  for (int i = 0; i < times; ++i) file.insert(file.end() - 2, scan.begin(), scan.end());
  return file;
}

TEST(JpegDecode, FatalErrorsBecomeEJpegWithLibjpegsNumber) {
  const std::size_t sof = MarkerOffset(0xC0);
  const std::size_t sos = MarkerOffset(0xDA);
  const std::size_t dqt = MarkerOffset(0xDB);
  struct Case {
    const char* name;
    Bytes file;
    int code;
    bool headerFails;  // else the header reads and only decoding fails
    std::string why = "";  // after "JPEG error #n: " for the decoder's own refusals
    int width = 514;       // as the header says
  } cases[] = {
      {"empty", {}, JERR_INPUT_EMPTY, true},
      {"not a JPEG file", Bytes{'K', 'O', 'R', 'V', 'A', 'N', 'E', '\n'}, JERR_NO_SOI, true},
      {"cut before the frame header", Bytes(TitlePicture().begin(), TitlePicture().begin() + sof), JERR_NO_IMAGE, true},
      {"12-bit samples", Patched(sof + 4, 1, {12}), JERR_BAD_PRECISION, true},
      {"zero width", Patched(sof + 7, 2, {0, 0}), JERR_EMPTY_IMAGE, true},
      {"sampling factor 5", Patched(sof + 11, 1, {0x55}), JERR_BAD_SAMPLING, true},
      {"scan header with 4 components", Patched(sos + 4, 1, {4}), JERR_BAD_LENGTH, true},
      {"no quantisation tables", Patched(dqt, sof - dqt), JERR_NO_QUANT_TABLE, false},
      // Refused before a byte is allocated for the image (the first would ask for 12.9 GB).
      {"65500 x 65500 pixels", TitlePictureClaiming(65500, 65500), JERR_IMAGE_TOO_BIG, false,
       "picture of 65500 x 65500 pixels is larger than the limit of 67108864 pixels", 65500},
      {"one row more than 8192 x 8192", TitlePictureClaiming(8192, 8193), JERR_IMAGE_TOO_BIG, false,
       "picture of 8192 x 8193 pixels is larger than the limit of 67108864 pixels", 8192},
      {"601 scans", WithLastScanRepeated(591), JERR_IMAGE_TOO_BIG, false, "more than 500 scans", 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = "JPEG error #" + std::to_string(c.code) + (c.why.empty() ? "" : ": " + c.why);
    try {
      const vcl::TJPEGHeader h = vcl::ReadJPEGHeader(c.file.data(), c.file.size());
      EXPECT_FALSE(c.headerFails) << "header read";
      EXPECT_EQ(h.Width, c.width);
    } catch (const vcl::EJPEG& e) {
      EXPECT_TRUE(c.headerFails) << e.what();
      EXPECT_EQ(e.MessageCode(), c.code);
      EXPECT_EQ(e.Message(), expected);
    }
    for (auto format : {vcl::TJPEGPixelFormat::jf24Bit, vcl::TJPEGPixelFormat::jf8Bit}) {
      try {
        vcl::DecodeJPEG(c.file.data(), c.file.size(), format);
        ADD_FAILURE() << "decoded";
      } catch (const vcl::EJPEG& e) {
        EXPECT_EQ(e.MessageCode(), c.code) << e.what();
        EXPECT_EQ(e.Message(), expected);
      }
    }
  }
}

TEST(JpegDecode, PicturesWithinTheLimitsDecode) {
  const Bytes file = WithLastScanRepeated(490);  // 500 scans
  for (auto format : {vcl::TJPEGPixelFormat::jf24Bit, vcl::TJPEGPixelFormat::jf8Bit}) {
    const vcl::TJPEGBitmap bitmap = vcl::DecodeJPEG(file.data(), file.size(), format);
    EXPECT_EQ(bitmap.Width, 61);
    EXPECT_GT(bitmap.Warnings, 0);  // libjpeg's word on the repeated scans
  }
}

// The address space of this process now plus room, as the limit for the rest of its life.
void LimitAddressSpace(std::size_t room) {
  std::size_t pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm || std::fscanf(statm, "%zu", &pages) != 1) std::_Exit(10);
  std::fclose(statm);
  const rlim_t limit = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + room;
  const rlimit space{limit, limit};
  if (setrlimit(RLIMIT_AS, &space) != 0) std::_Exit(11);
}

// Memory running out while a picture within the limits is decoded is an EJPEG as well,
// never std::bad_alloc: decoded in a child process left 64 MB for a picture of 192 MB.
TEST(JpegDecodeDeathTest, RunningOutOfMemoryIsAnEJpeg) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run inside a small address-space limit";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Bytes file = TitlePictureClaiming(8192, 8192);
  for (auto format : {vcl::TJPEGPixelFormat::jf24Bit, vcl::TJPEGPixelFormat::jf8Bit}) {
    SCOPED_TRACE(format == vcl::TJPEGPixelFormat::jf8Bit ? "8 bits" : "24 bits");
    EXPECT_EXIT(
        {
          LimitAddressSpace(64u << 20);
          try {
            vcl::DecodeJPEG(file.data(), file.size(), format);
            std::fprintf(stderr, "decoded\n");
          } catch (const vcl::EJPEG& e) {
            std::fprintf(stderr, "EJPEG %s\n", e.what());
            std::_Exit(0);
          } catch (const std::exception& e) {
            std::fprintf(stderr, "not an EJPEG: %s\n", e.what());
          }
          std::_Exit(1);
        },
        ::testing::ExitedWithCode(0),
        "EJPEG JPEG error #" + std::to_string(JERR_OUT_OF_MEMORY) +
            ": out of memory for a picture of 8192 x 8192 pixels");
  }
}

TEST(JpegDecode, EJpegIsAClassLibraryException) {
  const Bytes garbage{0x00, 0x01};
  EXPECT_THROW(vcl::DecodeJPEG(garbage.data(), garbage.size(), vcl::TJPEGPixelFormat::jf24Bit), vcl::Exception);
  EXPECT_THROW(vcl::ReadJPEGHeader(nullptr, 0), vcl::Exception);
}

TEST(JpegOutputDepth, EightBitsOnlyForScreensOf8BitsOrFewer) {
  struct Case {
    int bitsPerPixel, planes;
    bool eightBit;
  } cases[] = {{1, 1, true}, {4, 1, true}, {8, 1, true},  {1, 8, true},   {4, 2, true},
               {4, 4, false}, {16, 1, false}, {24, 1, false}, {32, 1, false}, {8, 2, false}};
  for (const Case& c : cases)
    EXPECT_EQ(vcl::UseEightBitOutput(c.bitsPerPixel, c.planes), c.eightBit) << c.bitsPerPixel << " x " << c.planes;
}

}  // namespace
