#include "classlib/Jpeg.h"

#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which needs FILE and size_t
#include <new>

#include <jpeglib.h>
#include <jerror.h>

namespace vcl {

namespace {

// libjpeg's error manager with the place to jump back to after a fatal error. libjpeg's
// error_exit must not return, and a C++ exception must not unwind through its C frames,
// so error_exit jumps back into the step that called the library (see the steps below)
// and the exception is raised only once that step has returned into C++.
struct ErrorManager {
  jpeg_error_mgr pub;  // first, so that libjpeg's pointer to it is a pointer to us
  std::jmp_buf jump;
  bool tooManyScans;  // the failure was ours: the file has more than MaxJPEGScans scans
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

// libjpeg calls this between units of work, reading the scans of a multi-scan file among
// them: the one place to stop a file that never runs out of scans.
static void StopAfterTooManyScans(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor || reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= MaxJPEGScans)
    return;
  reinterpret_cast<ErrorManager*>(cinfo->err)->tooManyScans = true;
  cinfo->err->msg_code = JERR_IMAGE_TOO_BIG;
  cinfo->err->error_exit(cinfo);
}

}  // extern "C"

// One decompressor and its error manager: plain C data, so that a longjmp may leave the
// steps below without skipping any destructor.
struct Decompressor {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  jpeg_progress_mgr progress;
};

// The steps. Each holds only libjpeg calls between its setjmp and its return and keeps no
// local that changes after setjmp; it answers false after a fatal error, whose number is
// then in err.pub.msg_code.

bool OpenAndReadHeader(Decompressor& d, const std::uint8_t* data, std::size_t size) {
  if (setjmp(d.err.jump)) return false;
  jpeg_create_decompress(&d.cinfo);
  d.cinfo.progress = &d.progress;  // creating clears everything but the error manager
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
    d_.progress.progress_monitor = StopAfterTooManyScans;
  }
  ~Session() { jpeg_destroy_decompress(&d_.cinfo); }  // safe on a never-created one: mem is null
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Decompressor& d() { return d_; }
  jpeg_decompress_struct& cinfo() { return d_.cinfo; }
  [[noreturn]] void Fail() const {
    if (d_.err.tooManyScans) throw EJPEG(JERR_IMAGE_TOO_BIG, "more than " + IntToStr(MaxJPEGScans) + " scans");
    if (d_.err.pub.msg_code == JERR_OUT_OF_MEMORY)
      throw JPEGOutOfMemory(static_cast<int>(d_.cinfo.image_width), static_cast<int>(d_.cinfo.image_height));
    throw EJPEG(d_.err.pub.msg_code);
  }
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

EJPEG::EJPEG(int messageCode, const std::string& detail)
    : Exception("JPEG error #" + IntToStr(messageCode) + ": " + detail), FMessageCode(messageCode) {}

EJPEG JPEGOutOfMemory(int width, int height) {
  if (width <= 0 || height <= 0) return EJPEG(JERR_OUT_OF_MEMORY, "out of memory");
  return EJPEG(JERR_OUT_OF_MEMORY,
               "out of memory for a picture of " + IntToStr(width) + " x " + IntToStr(height) + " pixels");
}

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
  // Before jpeg_start_decompress, which already allocates whole-image buffers for
  // progressive files and two-pass quantisation.
  const std::int64_t pixels = std::int64_t{c.image_width} * c.image_height;
  if (pixels > MaxJPEGPixels)
    throw EJPEG(JERR_IMAGE_TOO_BIG, "picture of " + IntToStr(c.image_width) + " x " + IntToStr(c.image_height) +
                                        " pixels is larger than the limit of " + IntToStr(MaxJPEGPixels) + " pixels");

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
  try {
    bitmap.Pixels.resize(bitmap.RowBytes * c.output_height);
    if (c.quantize_colors || c.output_components == 1) bitmap.Palette.reserve(256);
  } catch (const std::bad_alloc&) {
    throw JPEGOutOfMemory(bitmap.Width, bitmap.Height);
  }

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
