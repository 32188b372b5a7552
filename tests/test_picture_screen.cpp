// The program's main window on a real Xvfb screen, read back from a second client: the
// title picture decoded once on the first paint and drawn at its natural size from the
// top left corner, cut off at the window's edges; on an 8-bit PseudoColor screen through
// the quantised palette; the background band on a larger client area; and the window
// when its picture cannot be decoded or is of an unknown kind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "Unit1.h"
#include "classlib/Forms.h"
#include "classlib/JPEGImage.h"
#include "classlib/Resources.h"
#include "platform/platform.h"
#include "test_files.h"
#include "xorg_server.h"

// After googletest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>

#include "x_observer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::RGBColor;
using testsupport::Picture;
using testsupport::XObserver;
using vcl::Application;

constexpr RGBColor kBtnFace{240, 240, 240};

// The title picture as libjpeg decodes it at that depth, through its palette at 8 bits.
Picture Decoded(vcl::TJPEGPixelFormat format) {
  const Bytes& title = testsupport::TitlePicture();
  const vcl::TJPEGBitmap bitmap = vcl::DecodeJPEG(title.data(), title.size(), format);
  Picture picture{bitmap.Width, bitmap.Height, {}};
  for (int y = 0; y < bitmap.Height; ++y)
    for (int x = 0; x < bitmap.Width; ++x) {
      const std::uint8_t* row = bitmap.Row(y);
      if (bitmap.BitsPerPixel == 24) {
        picture.pixels.push_back({row[3 * x], row[3 * x + 1], row[3 * x + 2]});
      } else {
        const auto& entry = bitmap.Palette.at(row[x]);
        picture.pixels.push_back({entry.Red, entry.Green, entry.Blue});
      }
    }
  return picture;
}

// Maps a plain window over the screen rectangle, then takes it away again.
void CoverAndUncover(Display* dpy, int x, int y, int width, int height) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(dpy, DefaultScreen(dpy));
  const Window cover = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel, &attributes);
  XMapWindow(dpy, cover);
  XSync(dpy, False);
  XUnmapWindow(dpy, cover);
  XDestroyWindow(dpy, cover);
  XSync(dpy, False);
}

// Where a screenshot differs from what it should show; empty when it does not.
std::string Differences(const Picture& shot, const std::function<RGBColor(int, int)>& expected) {
  if (shot.pixels.empty()) return "no screenshot";
  int count = 0;
  std::string first;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      const RGBColor want = expected(x, y), got = shot.At(x, y);
      if (want == got) continue;
      if (count++ == 0)
        first = "at " + std::to_string(x) + "," + std::to_string(y) + ": shows " + std::to_string(got.r) + " " +
                std::to_string(got.g) + " " + std::to_string(got.b) + ", expected " + std::to_string(want.r) + " " +
                std::to_string(want.g) + " " + std::to_string(want.b);
    }
  return count == 0 ? std::string() : std::to_string(count) + " pixels differ, first " + first;
}

// Starts the program's way on the server: Initialize fixes the picture depth from the
// screen, CreateForm reads the TFORM1 layout. The program's show handler ends the run;
// here the window stays up to be looked at.
class PictureScreen {
 public:
  explicit PictureScreen(const std::string& display) {
    setenv("DISPLAY", display.c_str(), 1);
    platform::SetPlatform(nullptr);  // chosen again, on this display
    Application->Reset();
    Application->Initialize();
  }
  ~PictureScreen() {
    Application->Reset();
    platform::SetPlatform(nullptr);
  }

  TForm1* Build() {
    Form1 = nullptr;
    Application->CreateForm(Form1);
    Form1->OnShow = [](vcl::TObject*) {};
    return Form1;
  }
  static vcl::TJPEGImage* Jpeg() { return dynamic_cast<vcl::TJPEGImage*>(Form1->Image1->Picture().Graphic()); }
  static Window Handle() { return static_cast<Window>(Form1->Handle()); }
  // Shows the window and handles everything the server has sent in answer (its Expose
  // events included: showing waits until the server has mapped the window).
  static void ShowAndPaint() {
    Form1->Show();
    Settle();
  }
  // Takes every event the server has sent so far, paints, and waits until the server has
  // carried out the drawing: a second client reads the window only after that. Without
  // the last wait, a large image may still be on its way when the screenshot is taken.
  static void Settle() {
    Application->WindowSystem().Flush();
    Application->ProcessMessages();
    Application->WindowSystem().Flush();
  }
};

class TitleOnScreen : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    std::string why;
    server_ = testsupport::XServer::StartXvfb(1024, 768, GetParam(), &why);
    if (!server_) GTEST_SKIP() << "no Xvfb: " << why;
    watcher_ = std::make_unique<XObserver>(server_->DisplayName());
    ASSERT_TRUE(watcher_->dpy());
  }
  void TearDown() override {
    watcher_.reset();
    server_.reset();
  }
  std::unique_ptr<testsupport::XServer> server_;
  std::unique_ptr<XObserver> watcher_;
};

TEST_P(TitleOnScreen, FirstPaintDecodesOnceAndShowsTheTopLeftOfThePicture) {
  const bool eightBit = GetParam() == 8;
  const Picture expected = Decoded(eightBit ? vcl::TJPEGPixelFormat::jf8Bit : vcl::TJPEGPixelFormat::jf24Bit);
  PictureScreen screen(server_->DisplayName());
  screen.Build();
  vcl::TJPEGImage* jpeg = PictureScreen::Jpeg();
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(jpeg->PixelFormat(), eightBit ? vcl::TJPEGPixelFormat::jf8Bit : vcl::TJPEGPixelFormat::jf24Bit);
  EXPECT_EQ(jpeg->Width(), 514);
  EXPECT_EQ(jpeg->Height(), 250);
  EXPECT_FALSE(jpeg->Decoded());
  ASSERT_EQ(Form1->ClientWidth(), 472);
  ASSERT_EQ(Form1->ClientHeight(), 240);

  PictureScreen::ShowAndPaint();
  EXPECT_TRUE(jpeg->Decoded());
  EXPECT_EQ(jpeg->DecodeCount(), 1);
  EXPECT_EQ(jpeg->Bitmap().PixelFormat(), eightBit ? vcl::pf8bit : vcl::pf24bit);
  const Window w = PictureScreen::Handle();
  // Only the picture's top left 472 x 240 shows: no background, nothing scaled.
  EXPECT_EQ(Differences(watcher_->Screenshot(w, 472, 240), [&](int x, int y) { return expected.At(x, y); }), "");

  // Covered and uncovered: the server clears the part that was under the other window,
  // the next paint draws the kept image there again.
  CoverAndUncover(watcher_->dpy(), 142 + 50, 125 + 60, 300, 150);
  const Picture cleared = watcher_->Screenshot(w, 472, 240);
  ASSERT_FALSE(cleared.pixels.empty());
  EXPECT_EQ(cleared.At(50, 60), kBtnFace);
  EXPECT_EQ(cleared.At(349, 209), kBtnFace);
  PictureScreen::Settle();
  EXPECT_EQ(Differences(watcher_->Screenshot(w, 472, 240), [&](int x, int y) { return expected.At(x, y); }), "");
  EXPECT_EQ(jpeg->DecodeCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Depths, TitleOnScreen, ::testing::Values(24, 8),
                         [](const auto& info) { return "Depth" + std::to_string(info.param); });

class TitleOnLargeFonts : public TitleOnScreen {};

// At 120 dots per inch the layout's text height is 16, not 13: the client area grows to
// 581 x 295, the picture stays at the top left at 514 x 250 and the rest is background.
TEST_P(TitleOnLargeFonts, TheBandBesideAndBelowThePictureShowsTheBackground) {
  watcher_->SetResources("Xft.dpi: 120\n");
  const Picture expected = Decoded(vcl::TJPEGPixelFormat::jf24Bit);
  PictureScreen screen(server_->DisplayName());
  screen.Build();
  ASSERT_EQ(Form1->ClientWidth(), 581);
  ASSERT_EQ(Form1->ClientHeight(), 295);
  EXPECT_EQ(Form1->Image1->BoundsRect(), vcl::Rect(0, 0, 581, 295));
  PictureScreen::ShowAndPaint();
  EXPECT_EQ(Differences(watcher_->Screenshot(PictureScreen::Handle(), 581, 295),
                        [&](int x, int y) { return x < 514 && y < 250 ? expected.At(x, y) : kBtnFace; }),
            "");
  EXPECT_EQ(PictureScreen::Jpeg()->DecodeCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Depth24, TitleOnLargeFonts, ::testing::Values(24),
                         [](const auto& info) { return "Depth" + std::to_string(info.param); });

class BrokenTitleOnScreen : public TitleOnScreen {
 protected:
  void TearDown() override {
    if (original_) vcl::RegisterResource("TFORM1", *original_);
    TitleOnScreen::TearDown();
  }
  // Carries the layout with its picture value changed by edit (which sees the value's
  // bytes: kind name, count, file) in place of the program's own.
  void ReplaceLayout(const std::function<void(Bytes&)>& edit) {
    if (!original_) original_ = vcl::LoadResource("TFORM1");
    layout_.assign(original_->begin(), original_->end());
    const std::string name = "\x0CPicture.Data\x0A";
    const auto at = std::search(layout_.begin(), layout_.end(), name.begin(), name.end());
    ASSERT_NE(at, layout_.end());
    const auto value = at + static_cast<std::ptrdiff_t>(name.size() + 4);
    Bytes bytes(value, value + 29079);
    edit(bytes);
    ASSERT_EQ(bytes.size(), 29079u);
    std::copy(bytes.begin(), bytes.end(), value);
    vcl::RegisterResource("TFORM1", layout_);
  }

  std::optional<std::span<const std::uint8_t>> original_;
  Bytes layout_;
};

// A picture the window cannot show leaves only the background: one whose kind nobody
// knows, and ones whose pixels fail to decode or are too many to decode, the error
// reaching the application's handler of errors in message processing as an EJPEG.
TEST_P(BrokenTitleOnScreen, TheWindowShowsOnlyItsBackground) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> edit;
    bool hasPicture;
    std::vector<std::string> errors;
  } cases[] = {
      {"kind in other letter case", [](Bytes& v) { v[6] = 'i'; }, false, {}},  // "TJPEGimage"
      {"undefined Huffman tables",
       [](Bytes& v) {
         for (std::size_t i = 15; i + 9 < v.size(); ++i)
           if (v[i] == 0xFF && v[i + 1] == 0xDA) {
             v[i + 6] = v[i + 8] = v[i + 10] = 0x33;  // the three components' table selectors
             break;
           }
       },
       true,
       {"JPEG error #" + std::to_string(JERR_NO_HUFF_TABLE)}},
      {"a header claiming 65500 x 65500 pixels",
       [](Bytes& v) {
         const Bytes claiming = testsupport::TitlePictureClaiming(65500, 65500);
         std::copy(claiming.begin(), claiming.end(), v.begin() + 15);  // after the kind name and the count
       },
       true,
       {"JPEG error #" + std::to_string(JERR_IMAGE_TOO_BIG) +
        ": picture of 65500 x 65500 pixels is larger than the limit of 67108864 pixels"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReplaceLayout(c.edit);
    PictureScreen screen(server_->DisplayName());
    std::vector<std::string> errors;
    Application->OnException = [&](const std::exception& error) { errors.push_back(error.what()); };
    screen.Build();
    EXPECT_EQ(Form1->Image1->Picture().Graphic() != nullptr, c.hasPicture);
    PictureScreen::ShowAndPaint();
    EXPECT_EQ(errors, c.errors);
    if (c.hasPicture) {
      EXPECT_FALSE(PictureScreen::Jpeg()->Decoded());
    }
    EXPECT_EQ(Differences(watcher_->Screenshot(PictureScreen::Handle(), 472, 240), [](int, int) { return kBtnFace; }),
              "");
  }
}

INSTANTIATE_TEST_SUITE_P(Depth24, BrokenTitleOnScreen, ::testing::Values(24),
                         [](const auto& info) { return "Depth" + std::to_string(info.param); });

}  // namespace
