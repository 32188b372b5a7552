#include "classlib/Jpeg.h"

#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which needs FILE and size_t

#include <jpeglib.h>

namespace vcl {

namespace {

// libjpeg's error manager with the place to jump back to after a fatal error. libjpeg's
// error_exit must not return, and a C++ exception must not unwind through its C frames,
// so error_exit jumps back into the step that called the library (see the steps below)
// and the exception is raised only once that step has returned into C++.
struct ErrorManager {
  jpeg_error_mgr pub;  // first, so that libjpeg's pointer to it is a pointer to us
  std::jmp_buf jump;
};

extern "C" {

[[noreturn]] static void JumpBackOnError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings are counted, as libjpeg's own handler does, but never shown; trace messages
// (level > 0) are ignored.
static void CountWarning(j_common_ptr cinfo, int msgLevel) {
  if (msgLevel < 0) ++cinfo->err->num_warnings;
}

static void PrintNothing(j_common_ptr) {}

}  // extern "C"

// One decompressor and its error manager: plain C data, so that a longjmp may leave the
// steps below without skipping any destructor.
struct Decompressor {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
};

// The steps. Each holds only libjpeg calls between its setjmp and its return and keeps no
// local that changes after setjmp; it answers false after a fatal error, whose number is
// then in err.pub.msg_code.

bool OpenAndReadHeader(Decompressor& d, const std::uint8_t* data, std::size_t size) {
  if (setjmp(d.err.jump)) return false;
  jpeg_create_decompress(&d.cinfo);
  jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d.cinfo, TRUE);
  return true;
}

bool StartDecompress(Decompressor& d) {
  if (setjmp(d.err.jump)) return false;
  jpeg_start_decompress(&d.cinfo);
  return true;
}

bool ReadAllRows(Decompressor& d, std::uint8_t* pixels, std::size_t rowBytes) {
  if (setjmp(d.err.jump)) return false;
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    JSAMPROW row = pixels + d.cinfo.output_scanline * rowBytes;
    jpeg_read_scanlines(&d.cinfo, &row, 1);
  }
  jpeg_finish_decompress(&d.cinfo);
  return true;
}

// Owns a Decompressor for one C++ scope: error routines installed, released on every exit.
class Session {
 public:
  Session() {
    d_.cinfo.err = jpeg_std_error(&d_.err.pub);
    d_.err.pub.error_exit = JumpBackOnError;
    d_.err.pub.emit_message = CountWarning;
    d_.err.pub.output_message = PrintNothing;
  }
  ~Session() { jpeg_destroy_decompress(&d_.cinfo); }  // safe on a never-created one: mem is null
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Decompressor& d() { return d_; }
  jpeg_decompress_struct& cinfo() { return d_.cinfo; }
  [[noreturn]] void Fail() const { throw EJPEG(d_.err.pub.msg_code); }
  int Warnings() const { return static_cast<int>(d_.err.pub.num_warnings); }

 private:
  Decompressor d_{};  // zeroed: destroying before creation must find mem null
};

void OpenOrThrow(Session& s, const std::uint8_t* data, std::size_t size) {
  if (!OpenAndReadHeader(s.d(), data, size)) s.Fail();
}

}  // namespace

EJPEG::EJPEG(int messageCode)
    : Exception("JPEG error #" + IntToStr(messageCode)), FMessageCode(messageCode) {}

bool UseEightBitOutput(int bitsPerPixel, int planes) {
  return static_cast<long long>(bitsPerPixel) * planes <= 8;
}

TJPEGHeader ReadJPEGHeader(const std::uint8_t* data, std::size_t size) {
  Session s;
  OpenOrThrow(s, data, size);
  TJPEGHeader header;
  header.Width = static_cast<int>(s.cinfo().image_width);
  header.Height = static_cast<int>(s.cinfo().image_height);
  header.Grayscale = s.cinfo().jpeg_color_space == JCS_GRAYSCALE;
  header.ProgressiveEncoding = jpeg_has_multiple_scans(&s.cinfo()) != FALSE;
  return header;
}

TJPEGBitmap DecodeJPEG(const std::uint8_t* data, std::size_t size, TJPEGPixelFormat format) {
  Session s;
  OpenOrThrow(s, data, size);
  jpeg_decompress_struct& c = s.cinfo();

  // Everything not set here keeps the value jpeg_read_header gave it (fancy upsampling
  // on, out_color_space RGB for colour files and grey for grey-scale ones). Colour
  // spaces that cannot become RGB (CMYK, YCCK) are asked for RGB anyway, so that libjpeg
  // reports them as an error instead of handing us four channels.
  c.scale_num = 1;
  c.scale_denom = 1;
  c.dct_method = JDCT_FLOAT;
  c.do_block_smoothing = TRUE;
  c.buffered_image = FALSE;
  if (c.out_color_space != JCS_GRAYSCALE && c.out_color_space != JCS_RGB) c.out_color_space = JCS_RGB;
  c.quantize_colors = format == TJPEGPixelFormat::jf8Bit ? TRUE : FALSE;
  if (c.quantize_colors) {
    c.desired_number_of_colors = 236;
    c.two_pass_quantize = TRUE;
    c.dither_mode = JDITHER_FS;
  }
  if (!StartDecompress(s.d())) s.Fail();

  TJPEGBitmap bitmap;
  bitmap.Width = static_cast<int>(c.output_width);
  bitmap.Height = static_cast<int>(c.output_height);
  bitmap.BitsPerPixel = c.output_components == 3 ? 24 : 8;
  bitmap.RowBytes = static_cast<std::size_t>(c.output_width) * c.output_components;
  bitmap.Pixels.resize(bitmap.RowBytes * c.output_height);

  // The colormap lives in libjpeg's per-image memory, which jpeg_finish_decompress
  // frees: copy it now. With two-pass quantisation it is complete after start-up.
  if (c.quantize_colors) {
    bitmap.Palette.resize(static_cast<std::size_t>(c.actual_number_of_colors));
    for (int i = 0; i < c.actual_number_of_colors; ++i) {
      const int last = c.out_color_components - 1;  // grey maps have a single channel
      bitmap.Palette[i] = {c.colormap[0][i], c.colormap[last > 0 ? 1 : 0][i], c.colormap[last][i]};
    }
  } else if (c.output_components == 1) {
    bitmap.Palette.resize(256);
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<std::uint8_t>(i);
      bitmap.Palette[i] = {v, v, v};
    }
  }

  if (!ReadAllRows(s.d(), bitmap.Pixels.data(), bitmap.RowBytes)) s.Fail();
  bitmap.Warnings = s.Warnings();
  return bitmap;
}

}  // namespace vcl
