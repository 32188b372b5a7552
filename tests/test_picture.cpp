// The title picture in the class library, without a window: the stored value inside the
// TFORM1 layout, the picture kinds known by name, the output depth fixed at start, the
// one decoding, where TImage puts a picture, and bad stored values and JPEG data.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "Unit1.h"
#include "classlib/Controls.h"
#include "classlib/Graphics.h"
#include "classlib/JPEGImage.h"
#include "classlib/Resources.h"
#include "classlib/Streaming.h"
#include "platform/scripted_display.h"
#include "scripted_screen.h"
#include "test_files.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::TitlePicture;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Int32(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
          static_cast<std::uint8_t>(u >> 24)};
}
// A stored picture value: the kind's name with its length byte, then the kind's data.
Bytes PictureValue(const std::string& kind, const Bytes& data) {
  return Concat({Bytes{static_cast<std::uint8_t>(kind.size())}, Str(kind), data});
}
Bytes JpegData(const Bytes& file) { return Concat({Int32(static_cast<std::int32_t>(file.size())), file}); }

// The title picture with each component's Huffman table selectors in its scan set to
// tables no segment defines: the header reads, decoding fails.
Bytes TitleWithUndefinedHuffmanTables() {
  Bytes file = TitlePicture();
  for (std::size_t i = 2; i + 4 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] == 0xDA) {
      const std::size_t components = file[i + 4];
      for (std::size_t c = 0; c < components; ++c) file[i + 6 + 2 * c] = 0x33;
      return file;
    }
  }
  ADD_FAILURE() << "no start of scan in the title picture";
  return file;
}

// A machine with a scripted display: what it shows at start, and the two modes the
// program's layout and show handler ask for.
std::shared_ptr<platform::ScriptedDisplay> InstallDisplay(int bitsPerPixel, int planes = 1) {
  auto display =
      testsupport::ScriptedScreen(1024, 768, bitsPerPixel,
                                  {platform::MakeDevMode(1024, 768, static_cast<platform::DWORD>(bitsPerPixel)),
                                   platform::MakeDevMode(800, 600, 32), platform::MakeDevMode(640, 480, 32)});
  display->planes = planes;
  platform::SetPlatform(platform::ScriptedPlatform(display));
  return display;
}

// Remembers the depth of every picture drawn on it.
class RecordingSurface : public platform::Surface {
 public:
  bool FillRect(const platform::WinRect&, platform::RGBColor) override { return true; }
  bool PutImage(const platform::ImageRef& image, int, int, const platform::WinRect&) override {
    depths.push_back(image.bitsPerPixel);
    return true;
  }
  std::vector<int> depths;
};

class PictureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Reading a layout asks the screen for its font size: keep any desktop out of it.
    unsetenv("DISPLAY");
  }
  void TearDown() override {
    platform::SetPlatform(nullptr);
    vcl::JPEGDefaults().PixelFormat = vcl::TJPEGPixelFormat::jf24Bit;
  }
};

TEST_F(PictureTest, TheLayoutCarriesTheTitlePictureUndecoded) {
  InstallDisplay(32);
  vcl::InitJPEGDefaults();

  // The stored value, found in the compiled layout's bytes: 29,079 bytes after the
  // property's name and the binary tag with its length.
  const auto layout = vcl::LoadResource("TFORM1");
  const Bytes name = Concat({Bytes{12}, Str("Picture.Data"), Bytes{vcl::vaBinary}});
  const auto at = std::search(layout.begin(), layout.end(), name.begin(), name.end());
  ASSERT_NE(at, layout.end());
  vcl::TBinaryReader stream(layout.subspan(static_cast<std::size_t>(at - layout.begin()) + name.size()));
  const std::int32_t length = stream.ReadInt32();
  ASSERT_EQ(length, 29079);
  const auto stored = stream.ReadBytes(static_cast<std::size_t>(length));
  EXPECT_TRUE(Bytes(stored.begin(), stored.end()) == PictureValue("TJPEGImage", JpegData(TitlePicture())));

  // Read by the program's own window class: Image1 holds a JPEG picture with its own copy
  // of the file, the header read and nothing decoded.
  TForm1 form(nullptr);
  ASSERT_NE(form.Image1, nullptr);
  auto* jpeg = dynamic_cast<vcl::TJPEGImage*>(form.Image1->Picture().Graphic());
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(jpeg->ClassName(), "TJPEGImage");
  EXPECT_TRUE(jpeg->Data() == TitlePicture());
  EXPECT_NE(jpeg->Data().data(), TitlePicture().data());
  EXPECT_EQ(jpeg->Width(), 514);
  EXPECT_EQ(jpeg->Height(), 250);
  EXPECT_EQ(form.Image1->Picture().Width(), 514);
  EXPECT_FALSE(jpeg->Grayscale());
  EXPECT_FALSE(jpeg->ProgressiveEncoding());
  EXPECT_FALSE(jpeg->Decoded());
  EXPECT_EQ(jpeg->DecodeCount(), 0);
  // Everything the layout does not store keeps the control's defaults.
  const vcl::TImage& image = *form.Image1;
  EXPECT_FALSE(image.Stretch() || image.Center() || image.Proportional() || image.Transparent() ||
               image.AutoSize() || image.IncrementalDisplay());
  EXPECT_FALSE(image.OnProgress);
  EXPECT_EQ(image.BoundsRect(), vcl::Rect(0, 0, 472, 240));
}

TEST_F(PictureTest, PictureKindsAreFoundByTheirExactClassName) {
  const vcl::TGraphicClass* jpeg = vcl::TPicture::FindGraphicClass("TJPEGImage");
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(jpeg->Create()->ClassName(), "TJPEGImage");
  for (const char* other : {"tjpegimage", "TJpegImage", "TJPEGImage ", "JPEGImage", "TBitmap", ""})
    EXPECT_EQ(vcl::TPicture::FindGraphicClass(other), nullptr) << other;

  std::vector<std::string> listed;
  for (const vcl::TFileFormat& format : vcl::TPicture::FileFormats())
    if (format.GraphicClass.Name == "TJPEGImage") listed.push_back(format.Extension + " " + format.Description);
  EXPECT_EQ(listed, (std::vector<std::string>{"jpeg JPEG Image File", "jpg JPEG Image File"}));
}

// The depth comes from the screen as it was at start, bits per pixel times colour planes;
// the program's layout then switches the display to 800 x 600 at 32 bits before anything
// is drawn.
TEST_F(PictureTest, OutputDepthIsTheScreensAtStartWhateverTheModeLater) {
  struct Case {
    int bitsPerPixel;
    int planes;
    vcl::TJPEGPixelFormat expected;
  } cases[] = {
      {1, 1, vcl::TJPEGPixelFormat::jf8Bit},   {4, 1, vcl::TJPEGPixelFormat::jf8Bit},
      {8, 1, vcl::TJPEGPixelFormat::jf8Bit},   {15, 1, vcl::TJPEGPixelFormat::jf24Bit},
      {16, 1, vcl::TJPEGPixelFormat::jf24Bit}, {24, 1, vcl::TJPEGPixelFormat::jf24Bit},
      {32, 1, vcl::TJPEGPixelFormat::jf24Bit},
      // Planar screens: 16 colours in four planes of one bit, 256 in eight, 65,536 in four of four.
      {1, 4, vcl::TJPEGPixelFormat::jf8Bit},   {1, 8, vcl::TJPEGPixelFormat::jf8Bit},
      {4, 4, vcl::TJPEGPixelFormat::jf24Bit},
  };
  const vcl::TJPEGBitmap eightBit =
      vcl::DecodeJPEG(TitlePicture().data(), TitlePicture().size(), vcl::TJPEGPixelFormat::jf8Bit);
  const vcl::TJPEGBitmap fullColour =
      vcl::DecodeJPEG(TitlePicture().data(), TitlePicture().size(), vcl::TJPEGPixelFormat::jf24Bit);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bitsPerPixel << " bits x " << c.planes << " planes");
    auto display = InstallDisplay(c.bitsPerPixel, c.planes);
    vcl::InitJPEGDefaults();
    TForm1 form(nullptr);
    ASSERT_EQ(display->bitsPerPixel, 32);  // the layout's mode was set while it was read
    auto* jpeg = dynamic_cast<vcl::TJPEGImage*>(form.Image1->Picture().Graphic());
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(jpeg->PixelFormat(), c.expected);
    EXPECT_EQ(vcl::TJPEGImage().PixelFormat(), c.expected);  // pictures made later too

    const vcl::TBitmap& bitmap = jpeg->Bitmap();
    const vcl::TJPEGBitmap& reference = c.expected == vcl::TJPEGPixelFormat::jf8Bit ? eightBit : fullColour;
    EXPECT_EQ(bitmap.PixelFormat(), reference.BitsPerPixel == 8 ? vcl::pf8bit : vcl::pf24bit);
    EXPECT_EQ(bitmap.Width(), 514);
    EXPECT_EQ(bitmap.Height(), 250);
    EXPECT_TRUE(bitmap.Pixels() == reference.Pixels);
    ASSERT_EQ(bitmap.Palette().size(), reference.Palette.size());
    EXPECT_LE(bitmap.Palette().size(), 236u);
    for (std::size_t i = 0; i < reference.Palette.size(); ++i)
      EXPECT_EQ(bitmap.Palette()[i], (platform::RGBColor{reference.Palette[i].Red, reference.Palette[i].Green,
                                                          reference.Palette[i].Blue}));
    jpeg->DIBNeeded();
    jpeg->Bitmap();
    EXPECT_EQ(jpeg->DecodeCount(), 1);
  }
}

TEST_F(PictureTest, ANewOutputDepthMakesTheNextDrawingDecodeAgainInIt) {
  vcl::JPEGDefaults().PixelFormat = vcl::TJPEGPixelFormat::jf24Bit;
  vcl::TJPEGImage jpeg;
  jpeg.LoadFromBytes(TitlePicture());
  RecordingSurface surface;
  vcl::TCanvas canvas(surface, vcl::TPoint{}, vcl::Rect(0, 0, 514, 250));
  canvas.Draw(0, 0, jpeg);
  jpeg.SetPixelFormat(vcl::TJPEGPixelFormat::jf8Bit);
  EXPECT_FALSE(jpeg.Decoded());
  canvas.Draw(0, 0, jpeg);
  jpeg.SetPixelFormat(vcl::TJPEGPixelFormat::jf8Bit);  // the same depth keeps the decoded image
  canvas.Draw(0, 0, jpeg);
  EXPECT_EQ(surface.depths, (std::vector<int>{24, 8, 8}));
  EXPECT_EQ(jpeg.DecodeCount(), 2);
  const vcl::TJPEGBitmap eightBit =
      vcl::DecodeJPEG(TitlePicture().data(), TitlePicture().size(), vcl::TJPEGPixelFormat::jf8Bit);
  EXPECT_TRUE(jpeg.Bitmap().Pixels() == eightBit.Pixels);
}

TEST_F(PictureTest, ImagePlacesThePictureAsItsSettingsSay) {
  struct Case {
    bool stretch, proportional, center;
    int width, height;
    vcl::TRect expected;
  } cases[] = {
      {false, false, false, 472, 240, vcl::Rect(0, 0, 514, 250)},    // natural size, cut off
      {false, false, false, 581, 295, vcl::Rect(0, 0, 514, 250)},    // never grown
      {false, false, true, 472, 240, vcl::Rect(-21, -5, 493, 245)},  // centred
      {false, false, true, 600, 300, vcl::Rect(43, 25, 557, 275)},
      {true, false, false, 472, 240, vcl::Rect(0, 0, 472, 240)},     // filled
      {true, true, false, 472, 240, vcl::Rect(0, 0, 472, 229)},      // filled, shape kept
      {false, true, false, 257, 500, vcl::Rect(0, 0, 257, 125)},     // shrunk to fit
      {false, true, false, 600, 300, vcl::Rect(0, 0, 514, 250)},     // small enough already
  };
  vcl::JPEGDefaults().PixelFormat = vcl::TJPEGPixelFormat::jf24Bit;
  vcl::TImage image(nullptr);
  EXPECT_EQ(image.DestRect(), vcl::Rect(0, 0, 0, 0));  // no picture
  auto jpeg = std::make_unique<vcl::TJPEGImage>();
  jpeg->LoadFromBytes(TitlePicture());
  image.Picture().SetGraphic(std::move(jpeg));
  for (const Case& c : cases) {
    image.SetStretch(c.stretch);
    image.SetProportional(c.proportional);
    image.SetCenter(c.center);
    image.SetBounds(0, 0, c.width, c.height);
    EXPECT_EQ(image.DestRect(), c.expected) << c.stretch << c.proportional << c.center << " " << c.width << "x"
                                            << c.height;
  }
  image.SetStretch(false);
  image.SetProportional(false);
  image.SetCenter(false);
  image.SetAutoSize(true);
  EXPECT_EQ(image.BoundsRect(), vcl::Rect(0, 0, 514, 250));
}

// Bad stored values: each is either refused with its error (and leaves the picture there
// was), or read as no picture, or read with what follows the kind's data ignored.
TEST_F(PictureTest, BadStoredValuesFailCleanly) {
  enum Outcome { ReadError, JpegError, NoPicture, Picture, EmptyPicture };
  const Bytes& title = TitlePicture();
  const Bytes head(title.begin(), title.begin() + 300);
  struct Case {
    const char* what;
    Bytes value;
    Outcome outcome;
    int jpegCode = 0;
  } cases[] = {
      {"nothing at all", {}, ReadError},
      {"a kind name cut short", Concat({Bytes{10}, Str("TJPEG")}), ReadError},
      {"no byte count", PictureValue("TJPEGImage", {}), ReadError},
      {"half a byte count", PictureValue("TJPEGImage", {0x88, 0x71}), ReadError},
      {"a count past the end", PictureValue("TJPEGImage", Concat({Int32(29064), head})), ReadError},
      {"a negative count", PictureValue("TJPEGImage", Concat({Int32(-1), title})), ReadError},
      {"a kind in other letter case", PictureValue("TJpegImage", JpegData(title)), NoPicture},
      {"an unknown kind", PictureValue("TGIFImage", Concat({Int32(3), Str("GIF")})), NoPicture},
      {"an unknown kind with nothing after", PictureValue("TMetafile", {}), NoPicture},
      {"no JPEG at all", PictureValue("TJPEGImage", JpegData(Str("GIF89a"))), JpegError, JERR_NO_SOI},
      {"a JPEG file ending inside its header", PictureValue("TJPEGImage", JpegData(head)), JpegError,
       JERR_SOF_NO_SOS},
      {"a JPEG file with no image", PictureValue("TJPEGImage", JpegData({0xFF, 0xD8, 0xFF, 0xD9})), JpegError,
       JERR_NO_IMAGE},
      {"an empty file", PictureValue("TJPEGImage", Int32(0)), EmptyPicture},
      {"bytes after the file", Concat({PictureValue("TJPEGImage", JpegData(title)), Str("more")}), Picture},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vcl::TPicture picture;
    picture.SetGraphic(std::make_unique<vcl::TBitmap>());  // what there was before
    vcl::TGraphic* before = picture.Graphic();
    switch (c.outcome) {
      case ReadError:
        try {
          picture.ReadData(c.value);
          ADD_FAILURE() << "read";
        } catch (const vcl::EReadError& error) {
          EXPECT_EQ(error.Message(), "Stream read error");
        }
        EXPECT_EQ(picture.Graphic(), before);
        break;
      case JpegError:
        try {
          picture.ReadData(c.value);
          ADD_FAILURE() << "read";
        } catch (const vcl::EJPEG& error) {
          EXPECT_EQ(error.MessageCode(), c.jpegCode);
          EXPECT_EQ(error.Message(), "JPEG error #" + std::to_string(c.jpegCode));
        }
        EXPECT_EQ(picture.Graphic(), before);
        break;
      case NoPicture:
        picture.ReadData(c.value);
        EXPECT_EQ(picture.Graphic(), nullptr);
        EXPECT_EQ(picture.Width(), 0);
        break;
      case Picture:
      case EmptyPicture: {
        picture.ReadData(c.value);
        auto* jpeg = dynamic_cast<vcl::TJPEGImage*>(picture.Graphic());
        ASSERT_NE(jpeg, nullptr);
        EXPECT_EQ(jpeg->Empty(), c.outcome == EmptyPicture);
        EXPECT_EQ(jpeg->Width(), c.outcome == EmptyPicture ? 0 : 514);
        EXPECT_TRUE(jpeg->Data() == (c.outcome == EmptyPicture ? Bytes{} : title));
        break;
      }
    }
  }
}

// Data whose header cannot be read is refused when loaded, and leaves the picture empty,
// whatever it held before: nothing of it is kept for a later drawing to fail on again.
TEST_F(PictureTest, AnUnreadableHeaderLeavesThePictureEmpty) {
  const Bytes& title = TitlePicture();
  const struct {
    const char* what;
    Bytes file;
    int jpegCode;
  } cases[] = {
      {"no JPEG at all", Str("GIF89a"), JERR_NO_SOI},
      {"ending inside its header", Bytes(title.begin(), title.begin() + 300), JERR_SOF_NO_SOS},
      {"no image", {0xFF, 0xD8, 0xFF, 0xD9}, JERR_NO_IMAGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vcl::TJPEGImage jpeg;
    jpeg.LoadFromBytes(title);
    ASSERT_FALSE(jpeg.Empty());
    try {
      jpeg.LoadFromBytes(c.file);
      ADD_FAILURE() << "loaded";
    } catch (const vcl::EJPEG& error) {
      EXPECT_EQ(error.MessageCode(), c.jpegCode);
    }
    EXPECT_TRUE(jpeg.Empty());
    EXPECT_TRUE(jpeg.Data().empty());
    EXPECT_EQ(jpeg.Width(), 0);
    RecordingSurface surface;
    vcl::TCanvas canvas(surface, vcl::TPoint{}, vcl::Rect(0, 0, 514, 250));
    EXPECT_NO_THROW(canvas.Draw(0, 0, jpeg));
    EXPECT_TRUE(surface.depths.empty());
    EXPECT_FALSE(jpeg.Decoded());
  }
}

// Data whose header reads but whose pixels cannot be decoded fails at the first drawing,
// keeps nothing, and fails the same way when asked again; so does a header claiming a
// picture far larger than any screen, before anything is allocated for it.
TEST_F(PictureTest, DecodingErrorsAreRaisedAndNothingIsKept) {
  struct Case {
    const char* what;
    Bytes file;
    int width;
    std::string message;
  } cases[] = {
      {"undefined Huffman tables", TitleWithUndefinedHuffmanTables(), 514,
       "JPEG error #" + std::to_string(JERR_NO_HUFF_TABLE)},
      {"65500 x 65500 pixels", testsupport::TitlePictureClaiming(65500, 65500), 65500,
       "JPEG error #" + std::to_string(JERR_IMAGE_TOO_BIG) +
           ": picture of 65500 x 65500 pixels is larger than the limit of 67108864 pixels"},
  };
  for (const Case& c : cases) {
    for (auto format : {vcl::TJPEGPixelFormat::jf24Bit, vcl::TJPEGPixelFormat::jf8Bit}) {
      SCOPED_TRACE(std::string(c.what) + (format == vcl::TJPEGPixelFormat::jf8Bit ? ", 8 bits" : ", 24 bits"));
      vcl::JPEGDefaults().PixelFormat = format;
      vcl::TPicture picture;
      picture.ReadData(PictureValue("TJPEGImage", JpegData(c.file)));
      auto* jpeg = dynamic_cast<vcl::TJPEGImage*>(picture.Graphic());
      ASSERT_NE(jpeg, nullptr);
      EXPECT_EQ(jpeg->Width(), c.width);
      for (int attempt = 0; attempt < 2; ++attempt) {
        try {
          jpeg->DIBNeeded();
          ADD_FAILURE() << "decoded";
        } catch (const vcl::EJPEG& error) {
          EXPECT_EQ(error.Message(), c.message);
        }
        EXPECT_FALSE(jpeg->Decoded());
        EXPECT_EQ(jpeg->DecodeCount(), 0);
      }
    }
  }
}

// The layout itself carrying a bad picture: the window cannot be built, and nothing of
// it stays behind (the sanitizer build checks for leaks).
TEST_F(PictureTest, AWindowWithAnUnreadablePictureIsNotBuilt) {
  InstallDisplay(32);
  const auto original = vcl::LoadResource("TFORM1");
  const Bytes layout(original.begin(), original.end());
  const Bytes name = Concat({Bytes{12}, Str("Picture.Data"), Bytes{vcl::vaBinary}});
  const std::size_t at =
      static_cast<std::size_t>(std::search(layout.begin(), layout.end(), name.begin(), name.end()) - layout.begin()) +
      name.size();  // the value's length, then the value
  ASSERT_LT(at + 4 + 29079, layout.size());
  const auto value = layout.begin() + static_cast<std::ptrdiff_t>(at + 4);

  Bytes noSoi = layout;
  noSoi[at + 4 + 15 + 1] = 0x00;  // the file's second byte
  // The value itself cut to 1,000 bytes, the layout intact around it: the picture's byte
  // count runs past the value's end.
  const Bytes shortValue = Concat({Bytes(layout.begin(), layout.begin() + static_cast<std::ptrdiff_t>(at)),
                                   Int32(1000), Bytes(value, value + 1000), Bytes(value + 29079, layout.end())});
  // The whole layout ending inside the picture.
  const Bytes cutLayout(layout.begin(), value + 1000);
  struct Case {
    const char* what;
    const Bytes* layout;
    std::string message;
  } cases[] = {
      {"corrupt start of image", &noSoi, "JPEG error #" + std::to_string(JERR_NO_SOI)},
      {"picture value shorter than its count", &shortValue, "Stream read error"},
      {"layout ending inside the picture", &cutLayout, "Stream read error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vcl::RegisterResource("TFORM1", *c.layout);
    Form1 = nullptr;
    try {
      vcl::Application->CreateForm(Form1);
      ADD_FAILURE() << "built";
    } catch (const vcl::Exception& error) {
      EXPECT_EQ(error.Message(), c.message);
    }
    EXPECT_EQ(Form1, nullptr);
    EXPECT_EQ(vcl::Application->MainForm(), nullptr);
    EXPECT_EQ(vcl::Application->ComponentCount(), 0);
  }
  vcl::RegisterResource("TFORM1", original);
}

// Damage anywhere in the stored layout, the picture included: the window is either built
// or refused with a class-library exception, and a picture that loads either decodes or
// fails with EJPEG. The sanitizer build turns any read or write out of bounds into a failure.
TEST_F(PictureTest, DamagedLayoutsAreBuiltOrRefusedCleanly) {
  InstallDisplay(32);
  const auto original = vcl::LoadResource("TFORM1");
  const Bytes layout(original.begin(), original.end());
  std::mt19937 random(20261215);
  int built = 0;
  int refused = 0;
  int decodeFailures = 0;
  for (int round = 0; round < 2000; ++round) {
    Bytes damaged = layout;
    // Every other round the damage stays in the window's own properties and the picture's
    // header; the others may land anywhere, the compressed data included.
    const std::size_t reach = round % 2 == 0 ? std::min<std::size_t>(damaged.size(), 700) : damaged.size();
    for (int flips = 1 + round % 4; flips > 0; --flips)
      damaged[random() % reach] = static_cast<std::uint8_t>(random());
    if (round % 5 == 4) damaged.resize(random() % damaged.size());
    vcl::RegisterResource("TFORM1", damaged);
    try {
      TForm1 form(nullptr);
      ++built;
      auto* jpeg = form.Image1 ? dynamic_cast<vcl::TJPEGImage*>(form.Image1->Picture().Graphic()) : nullptr;
      // A damaged header can claim a picture of gigabytes; decoding those proves nothing here.
      if (jpeg && std::int64_t{jpeg->Width()} * jpeg->Height() <= 4'000'000) {
        try {
          jpeg->DIBNeeded();
        } catch (const vcl::EJPEG&) {
          ++decodeFailures;
        }
      }
    } catch (const vcl::Exception&) {
      ++refused;
    }
  }
  vcl::RegisterResource("TFORM1", original);
  EXPECT_GT(built, 0);
  EXPECT_GT(refused, 0);
  RecordProperty("built", built);
  RecordProperty("refused", refused);
  RecordProperty("decodeFailures", decodeFailures);
}

}  // namespace
