#include "layout_picture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/layout_policy.h"

namespace korvane {
namespace {

// The directions a box's outline leaves a cell by, or'ed where outlines meet.
enum : unsigned { kUp = 1, kDown = 2, kLeft = 4, kRight = 8 };

struct Cell {
  unsigned lines = 0;
  int boxes = 0;  // how many boxes cover it, outline included
  bool label = false;
  std::string glyph;  // a label's character; empty on the second cell of a wide one
};

// One character of a label and what follows it of zero width (combining marks), with the
// columns it takes.
struct Glyph {
  std::string text;
  int width = 1;
};

// Columns a code point takes in a terminal: 0 for combining marks and joiners, 2 for the
// wide East Asian ranges and emoji, 1 otherwise. A short table, enough for names.
int CodePointWidth(std::uint32_t c) {
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x20D0 && c <= 0x20FF) ||
      (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F))
    return 0;
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) || (c >= 0xAC00 && c <= 0xD7A3) ||
      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF) ||
      (c >= 0x20000 && c <= 0x3FFFD))
    return 2;
  return 1;
}

// The text (valid UTF-8: outside text is cleaned on its way in) as glyphs; without UTF-8
// each character beyond ASCII is one '?'.
std::vector<Glyph> Glyphs(const std::string& text, bool utf8) {
  std::vector<Glyph> glyphs;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    const std::string bytes = text.substr(i, length);
    i += length;
    const int width = CodePointWidth(c);
    if (width > 0) glyphs.push_back(utf8 || length == 1 ? Glyph{bytes, width} : Glyph{"?", 1});
    else if (utf8 && !glyphs.empty()) glyphs.back().text += bytes;  // a mark with nothing before it goes
  }
  return glyphs;
}

int WidthOf(const std::vector<Glyph>& glyphs) {
  int width = 0;
  for (const Glyph& g : glyphs) width += g.width;
  return width;
}

// At most room columns of the text; a cut one ends in an ellipsis.
std::vector<Glyph> Cut(std::vector<Glyph> glyphs, int room, bool utf8) {
  if (WidthOf(glyphs) <= room) return glyphs;
  std::vector<Glyph> kept;
  int width = 0;
  for (const Glyph& g : glyphs) {
    if (width + g.width > room - 1) break;
    kept.push_back(g);
    width += g.width;
  }
  while (!kept.empty() && kept.back().text == " ") kept.pop_back();
  if (room >= 1) kept.push_back({utf8 ? "\u2026" : "~", 1});
  return kept;
}

// "59.94", "60", "1.5": at most two decimals, none that are zero.
std::string Decimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string s = text;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// "1920x1080@60"; without "@" when the refresh is unknown.
std::string ModeLabel(const platform::DisplayMode& mode) {
  std::string text = std::to_string(mode.width) + "x" + std::to_string(mode.height);
  if (mode.refreshMilliHz != 0) text += "@" + Decimals(mode.refreshMilliHz / 1000.0);
  return text;
}

struct Box {
  std::vector<std::string> label;  // name(s), mode, then transform and scale if any
  long long x = 0, y = 0, width = 0, height = 0;  // desktop pixels
  int left = 0, top = 0, right = 0, bottom = 0;   // cells, inclusive
};

class Canvas {
 public:
  Canvas(int columns, int rows) : columns_(columns), cells_(static_cast<std::size_t>(columns * rows)) {}

  Cell& At(int row, int column) { return cells_[static_cast<std::size_t>(row * columns_ + column)]; }

  void Outline(const Box& b) {
    for (int r = b.top; r <= b.bottom; ++r)
      for (int c = b.left; c <= b.right; ++c) ++At(r, c).boxes;
    for (int c = b.left; c <= b.right; ++c) {
      const unsigned across = (c > b.left ? kLeft : 0u) | (c < b.right ? kRight : 0u);
      At(b.top, c).lines |= across;
      At(b.bottom, c).lines |= across;
    }
    for (int r = b.top; r <= b.bottom; ++r) {
      const unsigned down = (r > b.top ? kUp : 0u) | (r < b.bottom ? kDown : 0u);
      At(r, b.left).lines |= down;
      At(r, b.right).lines |= down;
    }
  }

  // No line and no label on it; alone: and no box but the one it is in covers it.
  bool Free(int row, int column, bool alone) {
    const Cell& cell = At(row, column);
    return cell.lines == 0 && !cell.label && (!alone || cell.boxes == 1);
  }

  // Columns free from column on, up to end (exclusive).
  int FreeRun(int row, int column, int end, bool alone = false) {
    int run = 0;
    while (column + run < end && Free(row, column + run, alone)) ++run;
    return run;
  }

  void Write(int row, int column, const std::vector<Glyph>& glyphs) {
    for (const Glyph& g : glyphs) {
      At(row, column).label = true;
      At(row, column).glyph = g.text;
      for (int k = 1; k < g.width; ++k) At(row, column + k).label = true;
      column += g.width;
    }
  }

  std::string Row(int row, bool utf8) {
    std::string line;
    for (int c = 0; c < columns_; ++c) {
      const Cell& cell = At(row, c);
      if (cell.label) line += cell.glyph;
      else line += LineGlyph(cell.lines, utf8);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
  }

 private:
  static const char* LineGlyph(unsigned lines, bool utf8) {
    const bool across = (lines & (kLeft | kRight)) != 0;
    const bool down = (lines & (kUp | kDown)) != 0;
    if (!across && !down) return " ";
    if (!utf8) return across && down ? "+" : across ? "-" : "|";
    // Indexed by the four bits: up, down, left, right.
    static const char* const kGlyphs[16] = {
        " ",      "\u2502", "\u2502", "\u2502",  // -, U, D, UD
        "\u2500", "\u2518", "\u2510", "\u2524",  // L, UL, DL, UDL
        "\u2500", "\u2514", "\u250C", "\u251C",  // R, UR, DR, UDR
        "\u2500", "\u2534", "\u252C", "\u253C",  // LR, ULR, DLR, UDLR
    };
    return kGlyphs[lines & 15u];
  }

  int columns_;
  std::vector<Cell> cells_;
};

// The label's lines inside the box, on cells that no other box's line or label holds, at
// the first place from the top left where they fit: whole with a space either side, else
// whole, else with the last lines left out; where no other box covers them if they fit
// there (a label inside another box reads as that box's); failing all, the name cut to
// the longest room there is. Nothing is written over.
void PlaceLabel(Canvas& canvas, const Box& b, bool utf8) {
  const int first = b.left + 1;  // the inside's columns: first to end, exclusive
  const int end = b.right;
  std::vector<std::vector<Glyph>> texts;
  for (const std::string& text : b.label) texts.push_back(Glyphs(text, utf8));
  const auto place = [&](std::size_t count, int margin, bool alone) {
    const int room = end - first - 2 * margin;
    if (room < 1) return false;
    std::vector<std::vector<Glyph>> lines;
    for (std::size_t i = 0; i < count; ++i) {
      // With margins only what fits whole; without, cut to the box.
      if (margin > 0 && WidthOf(texts[i]) > room) return false;
      lines.push_back(Cut(texts[i], room, utf8));
    }
    const int rows = static_cast<int>(count);
    for (int top = b.top + 1; top + rows - 1 <= b.bottom - 1; ++top)
      for (int column = first + margin; column < end - margin; ++column) {
        bool fits = true;
        for (int i = 0; fits && i < rows; ++i)
          fits = canvas.FreeRun(top + i, column - margin, end, alone) >=
                 WidthOf(lines[static_cast<std::size_t>(i)]) + 2 * margin;
        if (!fits) continue;
        for (int i = 0; i < rows; ++i) canvas.Write(top + i, column, lines[static_cast<std::size_t>(i)]);
        return true;
      }
    return false;
  };
  for (const bool alone : {true, false})
    for (std::size_t count = texts.size(); count > 0; --count)
      if (place(count, 1, alone) || place(count, 0, alone)) return;
  int most = 0, row = 0, column = 0;
  for (int r = b.top + 1; r <= b.bottom - 1; ++r)
    for (int c = first; c < end; ++c) {
      const int run = canvas.FreeRun(r, c, end);
      if (run > most) most = run, row = r, column = c;
    }
  if (most > 0) canvas.Write(row, column, Cut(texts[0], most, utf8));
}

// The output whose box shows this one: the one it mirrors (followed to the end) where that
// one shows a picture, else itself.
std::size_t BoxOwner(const std::vector<platform::OutputInfo>& outputs, const std::vector<bool>& drawn, std::size_t i) {
  std::size_t at = i;
  for (std::size_t steps = 0; steps <= outputs.size(); ++steps) {
    const std::string& target = outputs[at].mirrorOf;
    if (target.empty() || target == outputs[at].name) return at;
    std::size_t next = outputs.size();
    for (std::size_t k = 0; k < outputs.size(); ++k)
      if (drawn[k] && outputs[k].name == target) next = k;
    if (next == outputs.size()) return at;
    at = next;
  }
  return i;  // mirrors in a ring: each its own box
}

}  // namespace

std::string LayoutPicture(const std::vector<platform::OutputInfo>& outputs, bool logicalPlaces, int columns,
                          bool utf8) {
  std::vector<bool> drawn(outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const platform::DisplaySystem::Size size = platform::CoveredSize(outputs[i], logicalPlaces);
    drawn[i] = size.width > 0 && size.height > 0;
  }
  std::vector<Box> boxes;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (!drawn[i] || BoxOwner(outputs, drawn, i) != i) continue;
    const platform::OutputInfo& o = outputs[i];
    const platform::DisplaySystem::Size size = platform::CoveredSize(o, logicalPlaces);
    Box b;
    b.x = o.x, b.y = o.y, b.width = size.width, b.height = size.height;
    std::string names = o.name;
    for (std::size_t k = 0; k < outputs.size(); ++k)
      if (k != i && drawn[k] && BoxOwner(outputs, drawn, k) == i) names += " = " + outputs[k].name;
    b.label.push_back(names);
    b.label.push_back(ModeLabel(*o.mode));
    std::string more;
    if (o.transform != platform::Transform::Normal)
      more = std::string("transform ") + platform::TransformName(o.transform);
    if (o.scale != 1.0 && o.scale > 0) more += (more.empty() ? "" : ", ") + std::string("scale ") + Decimals(o.scale);
    if (!more.empty()) b.label.push_back(more);
    boxes.push_back(std::move(b));
  }

  const int usable = std::clamp(columns, 10, 500) - 1;
  std::string picture;
  if (!boxes.empty()) {
    long long minX = boxes[0].x, minY = boxes[0].y, maxX = minX + boxes[0].width, maxY = minY + boxes[0].height;
    for (const Box& b : boxes) {
      minX = std::min(minX, b.x), minY = std::min(minY, b.y);
      maxX = std::max(maxX, b.x + b.width), maxY = std::max(maxY, b.y + b.height);
    }
    const long long width = maxX - minX, height = maxY - minY;
    const int mostRows = std::max(8, (usable + 1) / 3);
    // Columns per pixel as num / den; a row covers twice a column's pixels.
    long long num = usable, den = width;
    if (height * num > 2LL * mostRows * den) num = 2LL * mostRows, den = height;
    const auto column = [&](long long p) { return static_cast<int>((2 * p * num + den) / (2 * den)); };
    const auto row = [&](long long p) { return static_cast<int>((p * num + den) / (2 * den)); };
    int rows = 0;
    for (Box& b : boxes) {
      b.left = column(b.x - minX);
      b.right = std::max(column(b.x - minX + b.width) - 1, b.left + 2);
      // One far at the right kept whole at its least size: moved in.
      if (b.right > usable - 1) b.left -= b.right - (usable - 1), b.right = usable - 1;
      b.top = row(b.y - minY);
      b.bottom = std::max(row(b.y - minY + b.height) - 1, b.top + 2);
      rows = std::max(rows, b.bottom + 1);
    }
    Canvas canvas(usable, rows);
    for (const Box& b : boxes) canvas.Outline(b);
    // The smaller boxes, with less room, find their label's place first.
    std::vector<std::size_t> order(boxes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const auto area = [&](const Box& x) { return (x.right - x.left + 1LL) * (x.bottom - x.top + 1LL); };
      return area(boxes[a]) < area(boxes[b]);
    });
    for (std::size_t i : order) PlaceLabel(canvas, boxes[i], utf8);
    for (int r = 0; r < rows; ++r) picture += canvas.Row(r, utf8) + '\n';
  }

  // The connectors with nothing on them (a driver may have a dozen) share lines, as wide
  // as the picture may be; the rest have one each.
  std::string disconnected = "disconnected:";
  int width = WidthOf(Glyphs(disconnected, utf8));
  bool anyDisconnected = false;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (drawn[i]) continue;
    const platform::OutputInfo& o = outputs[i];
    std::string name;
    const std::vector<Glyph> glyphs = Glyphs(o.name, utf8);
    for (const Glyph& g : glyphs) name += g.text;
    if (o.enabled || o.connected) {
      picture += name + (o.enabled ? ": on, shows no mode\n" : ": off\n");
      continue;
    }
    const int more = WidthOf(glyphs) + (anyDisconnected ? 2 : 1);
    if (anyDisconnected && width + more > usable) {
      disconnected += ",\n  ";
      width = 2 + WidthOf(glyphs);
    } else {
      disconnected += (anyDisconnected ? ", " : " ");
      width += more;
    }
    disconnected += name;
    anyDisconnected = true;
  }
  if (anyDisconnected) picture += disconnected + '\n';
  return picture;
}

}  // namespace korvane
