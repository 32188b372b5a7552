// korvane-make-title-picture: recreates resources/title.jpg, byte for byte.
//
//   korvane-make-title-picture OUTPUT.jpg
//
// The picture is drawn here from nothing but the code below: a night-blue gradient with
// a soft glow, the name KORVANE in large monoline capitals, a gold rule and the subtitle
// "DISPLAY MODES", plus a faint motif of nested 4:3 screen frames. The letters are our own
// vector strokes (line segments and elliptic arcs), rasterised with analytic anti-aliasing
// (coverage from the distance to the stroke's centre line), so no font file is involved.
// Everything that matters sits inside the top-left 472 x 240 pixels, the part the main
// window shows; the rest of the 514 x 250 image only continues the background.
//
// Determinism: only +, -, *, / and sqrt on doubles (IEEE-exact everywhere; the project
// builds without -ffast-math and without FMA contraction), our own sine and cosine instead
// of the C library's, and a fixed integer hash for the grain. libjpeg is run with fixed
// settings: jpeg_set_defaults, JDCT_ISLOW (integer DCT, bit-exact in every libjpeg-turbo
// code path), Huffman tables from the standard (no optimize_coding), no restart markers,
// explicit sampling factors Y 2x2, Cb 1x1, Cr 1x1, JFIF 1.01 at 72 x 72 dots per inch.
//
// Exact length: the file must be 29,064 bytes. We encode at every quality from 100 down
// and keep the best quality whose file, with a COM (comment) segment holding the short
// text kComment, still fits; then we write the file once more with the COM segment padded
// with spaces to exactly the missing length. libjpeg itself writes the COM segment
// (jpeg_write_marker right after jpeg_start_compress), so it lands just after the JFIF
// APP0 segment and the entropy-coded data does not change. A comment longer than one
// segment allows (65,533 bytes of data) is split over several COM segments. The tool
// prints the quality and the padding it used and checks the length of what it wrote.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>  // before jpeglib.h, which needs FILE and size_t
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr int kWidth = 514;
constexpr int kHeight = 250;
constexpr std::size_t kFileSize = 29064;
constexpr char kComment[] = "KORVANE title";
constexpr unsigned kMaxMarkerData = 65533;

// ---------------------------------------------------------------- deterministic math

constexpr double kPi = 3.14159265358979323846;

// Sine of x in radians by its Taylor series after reduction to [-pi, pi].
double Sine(double x) {
  while (x > kPi) x -= 2 * kPi;
  while (x < -kPi) x += 2 * kPi;
  double term = x;
  double sum = x;
  for (int n = 1; n < 30; ++n) {
    term = -term * x * x / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}
double Cosine(double x) { return Sine(x + kPi / 2); }

double Clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
double SmoothStep(double edge0, double edge1, double x) {
  const double t = Clamp01((x - edge0) / (edge1 - edge0));
  return t * t * (3 - 2 * t);
}
double Mix(double a, double b, double t) { return a + (b - a) * t; }

struct Rgb {
  double r, g, b;
};
Rgb Mix(Rgb a, Rgb b, double t) { return {Mix(a.r, b.r, t), Mix(a.g, b.g, t), Mix(a.b, b.b, t)}; }
constexpr Rgb Hex(std::uint32_t v) {
  return {((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0};
}

// ---------------------------------------------------------------- stroke glyphs

struct Point {
  double x, y;
};
struct Segment {
  Point a, b;
};

// A glyph in a box one unit high (y grows downwards, 0 = cap line, 1 = base line).
struct Glyph {
  char letter;
  double width;
  std::vector<std::vector<Point>> strokes;  // polylines
};

// Points of an elliptic arc, angles in degrees (0 = right, 90 = down).
std::vector<Point> Arc(double cx, double cy, double rx, double ry, double from, double to,
                       std::vector<Point> before = {}, std::vector<Point> after = {}) {
  std::vector<Point> points = std::move(before);
  constexpr int kSteps = 48;
  for (int i = 0; i <= kSteps; ++i) {
    const double t = (from + (to - from) * i / kSteps) * kPi / 180;
    points.push_back({cx + rx * Cosine(t), cy + ry * Sine(t)});
  }
  points.insert(points.end(), after.begin(), after.end());
  return points;
}

const std::vector<Glyph>& Glyphs() {
  static const std::vector<Glyph> glyphs = {
      {'K', 0.60, {{{0, 0}, {0, 1}}, {{0.60, 0}, {0, 0.60}}, {{0.20, 0.42}, {0.62, 1}}}},
      {'O', 0.92, {Arc(0.46, 0.5, 0.46, 0.5, 0, 360)}},
      {'R', 0.60,
       {Arc(0.30, 0.27, 0.27, 0.27, -90, 90, {{0, 1}, {0, 0}}, {{0, 0.54}}),
        {{0.28, 0.54}, {0.60, 1}}}},
      {'V', 0.70, {{{0, 0}, {0.35, 1}, {0.70, 0}}}},
      {'A', 0.74, {{{0, 1}, {0.37, 0}, {0.74, 1}}, {{0.15, 0.64}, {0.59, 0.64}}}},
      {'N', 0.64, {{{0, 1}, {0, 0}, {0.64, 1}, {0.64, 0}}}},
      {'E', 0.54, {{{0.54, 0}, {0, 0}, {0, 1}, {0.54, 1}}, {{0, 0.5}, {0.46, 0.5}}}},
      {'D', 0.72, {Arc(0.22, 0.5, 0.50, 0.5, -90, 90, {{0, 0}}, {{0, 1}, {0, 0}})}},
      {'I', 0.0, {{{0, 0}, {0, 1}}}},
      {'S', 0.60,
       {Arc(0.30, 0.25, 0.29, 0.25, -25, -270,
            {}, Arc(0.30, 0.75, 0.30, 0.25, -90, 155))}},
      {'P', 0.58, {Arc(0.30, 0.27, 0.27, 0.27, -90, 90, {{0, 1}, {0, 0}}, {{0, 0.54}})}},
      {'L', 0.50, {{{0, 0}, {0, 1}, {0.50, 1}}}},
      {'Y', 0.66, {{{0, 0}, {0.33, 0.52}, {0.66, 0}}, {{0.33, 0.52}, {0.33, 1}}}},
      {'M', 0.80, {{{0, 1}, {0, 0}, {0.40, 0.72}, {0.80, 0}, {0.80, 1}}}},
  };
  return glyphs;
}

const Glyph& GlyphOf(char letter) {
  for (const Glyph& g : Glyphs())
    if (g.letter == letter) return g;
  std::fprintf(stderr, "no glyph for '%c'\n", letter);
  std::exit(2);
}

// Optical spacing between two letters, in units of the cap height.
double Kerning(char left, char right) {
  if ((left == 'V' && right == 'A') || (left == 'A' && right == 'V')) return -0.16;
  if (left == 'L' && right == 'A') return -0.10;
  if (left == 'A' && right == 'Y') return -0.12;
  return 0;
}

// A line of text laid out as segments in pixel coordinates.
struct TextLine {
  std::vector<Segment> segments;
  double halfStroke;
  double minX, minY, maxX, maxY;  // bounds of the painted area
};

constexpr double kWordSpace = 0.40;  // between words, besides the tracking on both sides

double LineWidth(const std::string& text, double tracking) {
  double w = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    w += text[i] == ' ' ? kWordSpace : GlyphOf(text[i]).width;
    if (i + 1 < text.size()) w += tracking + Kerning(text[i], text[i + 1]);
  }
  return w;
}

// Lays out text centred on centreX with its cap line at top, capHeight pixels high.
TextLine LayOut(const std::string& text, double centreX, double top, double capHeight,
                double stroke, double tracking) {
  TextLine line{{}, stroke / 2, 1e9, 1e9, -1e9, -1e9};
  double x = centreX - LineWidth(text, tracking) * capHeight / 2;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') {
      x += (kWordSpace + tracking) * capHeight;
      continue;
    }
    const Glyph& g = GlyphOf(text[i]);
    for (const auto& stroke : g.strokes) {
      for (std::size_t k = 0; k + 1 < stroke.size(); ++k) {
        Segment s{{x + stroke[k].x * capHeight, top + stroke[k].y * capHeight},
                  {x + stroke[k + 1].x * capHeight, top + stroke[k + 1].y * capHeight}};
        line.segments.push_back(s);
        for (Point p : {s.a, s.b}) {
          line.minX = std::min(line.minX, p.x);
          line.maxX = std::max(line.maxX, p.x);
          line.minY = std::min(line.minY, p.y);
          line.maxY = std::max(line.maxY, p.y);
        }
      }
    }
    x += g.width * capHeight;
    if (i + 1 < text.size()) x += (tracking + Kerning(text[i], text[i + 1])) * capHeight;
  }
  return line;
}

double DistanceToSegment(Point p, const Segment& s) {
  const double dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.x - s.a.x) * dx + (p.y - s.a.y) * dy) / len2 : 0;
  t = Clamp01(t);
  const double ex = p.x - (s.a.x + t * dx), ey = p.y - (s.a.y + t * dy);
  return std::sqrt(ex * ex + ey * ey);
}

// Distance from p to the centre line of the text, capped at limit.
double DistanceToText(Point p, const TextLine& line, double limit) {
  if (p.x < line.minX - limit || p.x > line.maxX + limit || p.y < line.minY - limit ||
      p.y > line.maxY + limit)
    return limit;
  double best = limit;
  for (const Segment& s : line.segments) {
    if (p.x < std::min(s.a.x, s.b.x) - best || p.x > std::max(s.a.x, s.b.x) + best ||
        p.y < std::min(s.a.y, s.b.y) - best || p.y > std::max(s.a.y, s.b.y) + best)
      continue;
    best = std::min(best, DistanceToSegment(p, s));
  }
  return best;
}

// Anti-aliased coverage of a pixel centred at p: one pixel wide ramp across the edge.
double Coverage(Point p, const TextLine& line) {
  const double d = DistanceToText(p, line, line.halfStroke + 2);
  return Clamp01(line.halfStroke + 0.5 - d);
}

// ---------------------------------------------------------------- the picture

// Small integer hash for the grain: the same numbers on every machine.
double Grain(int x, int y) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return (h & 0xFFFF) / 65535.0 - 0.5;
}

// Coverage of a one-pixel outline of the rectangle [x0, x1] x [y0, y1].
double FrameCoverage(Point p, double x0, double y0, double x1, double y1) {
  const bool insideX = p.x >= x0 - 0.5 && p.x <= x1 + 0.5;
  const bool insideY = p.y >= y0 - 0.5 && p.y <= y1 + 0.5;
  double c = 0;
  if (insideY) c = std::max({c, Clamp01(1 - std::abs(p.x - x0)), Clamp01(1 - std::abs(p.x - x1))});
  if (insideX) c = std::max({c, Clamp01(1 - std::abs(p.y - y0)), Clamp01(1 - std::abs(p.y - y1))});
  return c;
}

std::vector<unsigned char> Render() {
  // The visible window is 472 x 240; everything is placed around its centre.
  constexpr double kCentreX = 236;
  constexpr double kTitleTop = 66, kTitleHeight = 64;
  const TextLine title = LayOut("KORVANE", kCentreX, kTitleTop, kTitleHeight, 10.5, 0.27);
  const TextLine subtitle = LayOut("DISPLAY MODES", kCentreX, 170, 12, 1.9, 0.62);
  constexpr double kRuleY = 152.5;
  constexpr double kRuleHalf = 118;

  const Rgb top = Hex(0x0A1228), bottom = Hex(0x1A3556), glow = Hex(0x3A6EA5);
  const Rgb letterTop = Hex(0xFFFFFF), letterBottom = Hex(0xD6E4F5);
  const Rgb gold = Hex(0xE8B75A), subtitleInk = Hex(0xA9C2E0), frameInk = Hex(0x8FB3DB);

  std::vector<unsigned char> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const Point p{x + 0.5, y + 0.5};

      // Gradient, then a soft elliptical glow behind the name.
      Rgb c = Mix(top, bottom, SmoothStep(0, 240, p.y));
      const double gx = (p.x - kCentreX) / 250, gy = (p.y - 112) / 120;
      c = Mix(c, glow, 0.55 * (1 - SmoothStep(0, 1, std::sqrt(gx * gx + gy * gy))));

      // Nested 4:3 frames (640 x 480, 800 x 600, 1024 x 768 at 1/16), lower right.
      double frames = 0;
      for (double w : {40.0, 50.0, 64.0})
        frames = std::max(frames, FrameCoverage(p, 452 - w, 224 - w * 3 / 4, 452, 224));
      c = Mix(c, frameInk, 0.22 * frames);

      // Shadow, then the name with a faint vertical sheen.
      const double shadowDistance =
          DistanceToText({p.x - 2.5, p.y - 3.5}, title, title.halfStroke + 8);
      c = Mix(c, Hex(0x02050C), 0.5 * (1 - SmoothStep(title.halfStroke - 2, title.halfStroke + 5, shadowDistance)));
      const double letters = Coverage(p, title);
      if (letters > 0) c = Mix(c, Mix(letterTop, letterBottom, Clamp01((p.y - kTitleTop) / kTitleHeight)), letters);

      // Gold rule fading out at both ends.
      const double ruleX = std::abs(p.x - kCentreX) / kRuleHalf;
      if (ruleX < 1) {
        const double fade = 1 - SmoothStep(0.35, 1, ruleX);
        c = Mix(c, gold, fade * Clamp01(1.25 - std::abs(p.y - kRuleY)));
      }

      const double small = Coverage(p, subtitle);
      if (small > 0) c = Mix(c, subtitleInk, small);

      // A little grain keeps the gradient free of bands.
      const double grain = Grain(x, y) * 3.0 / 255;
      const double channels[3] = {c.r + grain, c.g + grain, c.b + grain};
      for (int k = 0; k < 3; ++k)
        rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3 + k] =
            static_cast<unsigned char>(static_cast<int>(Clamp01(channels[k]) * 255 + 0.5));
    }
  }
  return rgb;
}

// ---------------------------------------------------------------- encoding

std::vector<unsigned char> Encode(const std::vector<unsigned char>& rgb, int quality,
                                  std::size_t commentLength) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);  // a failure here is a broken installation: exit
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);

  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.optimize_coding = FALSE;
  cinfo.restart_interval = 0;
  cinfo.restart_in_rows = 0;
  cinfo.write_JFIF_header = TRUE;
  cinfo.JFIF_major_version = 1;
  cinfo.JFIF_minor_version = 1;
  cinfo.density_unit = 1;
  cinfo.X_density = 72;
  cinfo.Y_density = 72;
  cinfo.write_Adobe_marker = FALSE;
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 2;
  for (int i = 1; i < 3; ++i) {
    cinfo.comp_info[i].h_samp_factor = 1;
    cinfo.comp_info[i].v_samp_factor = 1;
  }

  jpeg_start_compress(&cinfo, TRUE);
  if (commentLength > 0) {
    std::string comment(kComment);
    comment.resize(commentLength, ' ');
    for (std::size_t at = 0; at < comment.size(); at += kMaxMarkerData) {
      const std::size_t part = std::min<std::size_t>(kMaxMarkerData, comment.size() - at);
      jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(comment.data() + at),
                        static_cast<unsigned>(part));
    }
  }
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<std::size_t>(cinfo.next_scanline) * kWidth * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<unsigned char> file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

// Bytes that a comment of n data bytes adds: 4 per segment (marker and length).
std::size_t CommentOverhead(std::size_t n) {
  return n + 4 * ((n + kMaxMarkerData - 1) / kMaxMarkerData);
}

// The comment length that makes a file of `plain` bytes exactly kFileSize long, or 0.
std::size_t CommentLengthFor(std::size_t plain) {
  const std::size_t minimum = sizeof kComment - 1;
  for (std::size_t n = kFileSize - plain; n >= minimum; --n)
    if (plain + CommentOverhead(n) == kFileSize) return n;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.jpg\n", argv[0]);
    return 2;
  }
  const std::vector<unsigned char> rgb = Render();

  int quality = 0;
  std::size_t commentLength = 0;
  for (int q = 100; q >= 1 && quality == 0; --q) {
    const std::size_t plain = Encode(rgb, q, 0).size();
    if (plain >= kFileSize) continue;
    if (const std::size_t n = CommentLengthFor(plain)) {
      quality = q;
      commentLength = n;
    }
  }
  if (quality == 0) {
    std::fprintf(stderr, "no quality fits in %zu bytes\n", kFileSize);
    return 1;
  }

  const std::vector<unsigned char> file = Encode(rgb, quality, commentLength);
  std::printf("quality %d, comment %zu bytes (\"%s\" and %zu spaces), %zu bytes\n", quality,
              commentLength, kComment, commentLength - (sizeof kComment - 1), file.size());
  if (file.size() != kFileSize) {
    std::fprintf(stderr, "wrote %zu bytes instead of %zu\n", file.size(), kFileSize);
    return 1;
  }

  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
