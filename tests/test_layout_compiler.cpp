// The text layout compiler against hand-written byte tables, and the main window's
// layout as the build carries it (resource TFORM1), read back value by value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "classlib/Classes.h"
#include "classlib/ObjectText.h"
#include "classlib/Resources.h"
#include "classlib/Streaming.h"
#include "test_files.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes B(const std::string& bytes) { return Bytes(bytes.begin(), bytes.end()); }
// A byte table written as a string literal, embedded zero bytes included.
template <std::size_t N>
Bytes L(const char (&literal)[N]) {
  // N counts the terminating zero the compiler adds to a literal, so N - 1 drops just that one.
  // The length comes from the array type, so zero bytes inside the table survive, which a
  // conversion through a plain C string would cut short.
  return Bytes(literal, literal + N - 1);
}

// Texts that name no outside file can leave the loader out; with none given, @file is reported as
// a syntax error, which one of the error cases relies on.
Bytes Compile(const std::string& text, const vcl::TLayoutFileLoader& loader = nullptr) {
  return vcl::ObjectTextToBinary(text, loader);
}

TEST(LayoutCompiler, WritesTheBinaryStreamByteForByte) {
  // One object covering the value kinds side by side: integers of three widths, a doubled quote, a
  // comment, booleans, sets, an identifier, hexadecimal, binary, a list, nil, and children with
  // and without a position.
  const std::string text =
      "object Box1: TBox\n"
      "  Left = -5\n"
      "  Width = 300\n"
      "  Big = 70000\n"
      "  Caption = 'It''s'  // a comment\n"
      "  Visible = True\n"
      "  Enabled = false\n"
      "  Font.Style = [fsBold, fsItalic]\n"
      "  Anchors = []\n"
      "  OnClick = Box1Click\n"
      "  Tag = $10\n"
      "  Data = {\n"
      "    01 ff}\n"
      "  Items = (\n"
      "    'a'\n"
      "    1)\n"
      "  Ref = nil\n"
      "  object Child1: TChild [2]\n"
      "  end\n"
      "  inherited Child2: TChild\n"
      "  end\n"
      "end\n";
  // The text has the name first, the stream the class first, and each name follows its length
  // byte. Numbers are little-endian: 300 is 0x012C, so 2C 01, and 70000 is 0x11170, so 70 11 01
  // 00. The root's properties close with a zero before its children, and a last zero closes the
  // child list; each childless child therefore ends in two zeros. Literals are split after an
  // escape because a following letter such as the D of Data would be read as another hexadecimal
  // digit.
  const Bytes expected = L(
      "TPF0"
      "\x04" "TBox" "\x04" "Box1"
      "\x04" "Left" "\x02\xFB"
      "\x05" "Width" "\x03\x2C\x01"
      "\x03" "Big" "\x04\x70\x11\x01\x00"
      "\x07" "Caption" "\x06\x04" "It's"
      "\x07" "Visible" "\x09"
      "\x07" "Enabled" "\x08"
      "\x0A" "Font.Style" "\x0B\x06" "fsBold" "\x08" "fsItalic" "\x00"
      "\x07" "Anchors" "\x0B\x00"
      "\x07" "OnClick" "\x07\x09" "Box1Click"
      "\x03" "Tag" "\x02\x10"
      "\x04" "Data" "\x0A\x02\x00\x00\x00\x01\xFF"
      "\x05" "Items" "\x01\x06\x01" "a" "\x02\x01\x00"
      "\x03" "Ref" "\x0D"
      "\x00"
      "\xF2\x02\x02" "\x06" "TChild" "\x06" "Child1" "\x00\x00"
      "\xF1" "\x06" "TChild" "\x06" "Child2" "\x00\x00"
      "\x00");
  EXPECT_EQ(Compile(text), expected);
}

// One property value as layout text, paired with the bytes expected between the property's name
// and the closing zeros.
struct ValueCase {
  std::string value;
  std::string bytes;  // the tagged value written for it
};

TEST(LayoutCompiler, WritesEachValueInItsSmallestForm) {
  // 255 is the longest length one byte can hold, so these two strings sit on either side of the
  // switch to the long form.
  const std::string x255(255, 'x'), x256(256, 'x');
  // Integers are tested on both sides of each width limit: 127 fits one byte, 128 needs two, 32768
  // four and 2147483648 eight. $FF00000F stays positive, so it takes eight bytes although it has
  // eight digits. Expected bytes that contain a zero are built with an explicit length, since a
  // std::string made from a bare literal stops at the first zero.
  const ValueCase cases[] = {
      {"0", std::string("\x02\x00", 2)},
      {"127", "\x02\x7F"},
      {"128", std::string("\x03\x80\x00", 3)},
      {"-128", "\x02\x80"},
      {"-129", "\x03\x7F\xFF"},
      {"32767", "\x03\xFF\x7F"},
      {"32768", std::string("\x04\x00\x80\x00\x00", 5)},
      {"-32769", "\x04\xFF\x7F\xFF\xFF"},
      {"2147483647", "\x04\xFF\xFF\xFF\x7F"},
      {"-2147483648", std::string("\x04\x00\x00\x00\x80", 5)},
      {"2147483648", std::string("\x13\x00\x00\x00\x80\x00\x00\x00\x00", 9)},
      {"$FF00000F", std::string("\x13\x0F\x00\x00\xFF\x00\x00\x00\x00", 9)},
      {"9223372036854775807", "\x13\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F"},
      {"-9223372036854775808", std::string("\x13\x00\x00\x00\x00\x00\x00\x00\x80", 9)},
      {"-$8000000000000000", std::string("\x13\x00\x00\x00\x00\x00\x00\x00\x80", 9)},
      {"$FFFFFFFFFFFFFFFF", "\x02\xFF"},  // two's complement: -1
      {"''", std::string("\x06\x00", 2)},
      {"'a'#233'b'", "\x06\x03" "a\xE9" "b"},
      {"'a' +\n    'b'", "\x06\x02" "ab"},
      {"'" + x255 + "'", "\x06\xFF" + x255},
      {"clBtnFace", "\x07\x09" "clBtnFace"},
      {"Form2.Button1", "\x07\x0D" "Form2.Button1"},
      {"[a]", std::string("\x0B\x01" "a\x00", 4)},
      {"[" + x255 + "]", "\x0B\xFF" + x255 + std::string(1, '\0')},
      {"()", std::string("\x01\x00", 2)},
      {"{}", std::string("\x0A\x00\x00\x00\x00", 5)},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.value);
    // The fixed start is 10 bytes: the signature takes 4, then the class T, the name N and the
    // property P take 2 each. The two zeros at the end close the property list and the child list.
    Bytes expected = B(std::string("TPF0\x01T\x01N\x01P") + c.bytes + std::string("\x00\x00", 2));
    EXPECT_EQ(Compile("object N: T\n P = " + c.value + "\nend\n"), expected);
  }
  // Past 255 bytes a string is a vaLString with a 32-bit length.
  Bytes longString = Compile("object N: T\n P = '" + x256 + "'\nend");
  // 10 bytes of start, 5 for the tag and length, 256 characters and 2 closing zeros make 273. This
  // must be an ASSERT, because the next line takes iterators up to offset 15 and would run off a
  // shorter stream.
  ASSERT_EQ(longString.size(), 10u + 5 + 256 + 2);
  // 256 is 0x100, stored little-endian as 00 01 00 00 after the tag 0C.
  EXPECT_EQ(Bytes(longString.begin() + 10, longString.begin() + 15), B(std::string("\x0C\x00\x01\x00\x00", 5)));
}

TEST(LayoutCompiler, EmbedsFilesAndPictures) {
  std::vector<std::string> asked;
  // The loader returns the same four bytes for any name and notes what it was asked for, so the
  // test needs no files on disk.
  auto loader = [&](const std::string& name) {
    asked.push_back(name);
    return Bytes{0xFF, 0xD8, 0xFF, 0xD9};
  };
  const std::string text =
      "object Image1: TImage\n"
      "  Picture.Data = @picture(TJPEGImage, 'title.jpg')\n"
      "  Raw = @file('data.bin')\n"
      "end\n";
  // @picture wraps the file in a stored picture value: 1 length byte, 10 for the kind's name, 4
  // for the file's byte count and 4 for the file make 19, or 0x13. @file stores the bytes bare, so
  // its length is just 4.
  const Bytes expected = L(
      "TPF0" "\x06" "TImage" "\x06" "Image1"
      "\x0C" "Picture.Data" "\x0A\x13\x00\x00\x00" "\x0A" "TJPEGImage" "\x04\x00\x00\x00" "\xFF\xD8\xFF\xD9"
      "\x03" "Raw" "\x0A\x04\x00\x00\x00" "\xFF\xD8\xFF\xD9"
      "\x00\x00");
  EXPECT_EQ(Compile(text, loader), expected);
  // The loader gets the names as written in the text, once per directive and in text order.
  EXPECT_EQ(asked, (std::vector<std::string>{"title.jpg", "data.bin"}));
}

TEST(LayoutCompiler, ReportsSyntaxErrorsWithTheirLine) {
  const std::string x256(256, 'x');
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"object A: TA\n  Left 5\nend", "line 2: expected '=' after property Left"},
      {"object A: TA\n  Left = 5\n", "line 3: missing 'end' of object A"},
      {"object A: TA\n  Left = 1.5\nend", "line 2: floating-point values are not supported in layouts"},
      {"object A: TA\n  S = #300\nend", "line 2: character code #300 is not a single byte"},
      {"object A: TA\n  S = #256\nend", "line 2: character code #256 is not a single byte"},
      {"object A: TA\n  S = 'abc\nend", "line 2: unterminated string"},
      {"object A: TA\n  D = { 0A 1 }\nend", "line 2: odd number of hexadecimal digits in the binary data of D"},
      {"object A: TA\n  D = {0G}\nend", "line 2: invalid hexadecimal digit 'G'"},
      {"object A: TA\n  D = @file('x')\nend", "line 2: file references need a file loader: x"},
      {"object A: TA\n  D = @bitmap('x')\nend", "line 2: unknown directive @bitmap"},
      {"object A: TA\n  C = <\n  >\nend", "line 2: collections are not supported in layouts (property C)"},
      {"object A: TA\n  S = [a b]\nend", "line 2: expected ']' at the end of the set of S"},
      {"object A: TA\nend\nend", "line 3: text after the final 'end'"},
      {"thing A: TA\nend", "line 1: expected 'object'"},
      {"object A: TA\n  N = 99999999999999999999\nend", "line 2: number too large"},
      // The stream keeps a child position in 32 bits.
      {"object A: TA [2147483648]\nend", "line 1: child position 2147483648 does not fit in 32 bits"},
      {"object A: TA [-2147483649]\nend", "line 1: child position -2147483649 does not fit in 32 bits"},
      {"object A: TA\n  N = 9223372036854775808\nend", "line 2: number too large"},
      {"object A: TA\n  N = -9223372036854775809\nend", "line 2: number too large"},
      {"object A: TA\n  N = $10000000000000000\nend", "line 2: hexadecimal number too large"},
      // A set element is stored with a one-byte length.
      {"object A: TA\n  S = [a,\n " + x256 + "]\nend", "line 3: set element longer than 255 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      // No loader is passed, which is what makes the @file case fail.
      Compile(c.text);
      // A text that compiles is recorded as a failure without ending the loop, so the remaining
      // cases still run.
      ADD_FAILURE() << "compiled";
    } catch (const vcl::EParserError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

// What the compiler writes before an object's properties reads back as it was written.
// Found by the layout fuzzer: a class name's length byte of 0xF0 or more reads as the
// prefix byte of the filer flags, so such a name needs a prefix of its own.
TEST(LayoutCompiler, ObjectHeadersReadBack) {
  // 239 is 0xEF, the longest class name whose length byte stays below 0xF0; 240 is 0xF0, the first
  // that needs the extra prefix; 255 is the limit of a length byte.
  const std::string c239(239, 'C'), c240(240, 'C'), c255(255, 'C');
  const struct {
    std::string header;  // "object ..." line
    std::string className, name;
    std::uint8_t flags;
    std::int32_t childPos;
    // None for a plain header, 1 for a lone flags byte, and 6 with a child position: the flags
    // byte, an integer tag and four bytes of value, as both positions used here need 32 bits.
    std::size_t prefixBytes;  // written before the class name
  } cases[] = {
      {"object A: " + c239, c239, "A", 0, -1, 0},
      {"object A: " + c240, c240, "A", 0, -1, 1},
      {"object " + c255, c255, "", 0, -1, 1},
      {"inherited A: " + c240, c240, "A", vcl::ffInherited, -1, 1},
      {"object A: TA [2147483647]", "TA", "A", vcl::ffChildPos, 2147483647, 6},
      {"inline A: TA [-2147483648]", "TA", "A", vcl::ffInline | vcl::ffChildPos, INT32_MIN, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.substr(0, 30));
    const Bytes stream = Compile(c.header + "\nend\n");
    // Guards the index on the next line.
    ASSERT_GT(stream.size(), 4 + c.prefixBytes);
    // After the 4-byte signature and the prefix must come the class name's length byte. With 240
    // characters that byte is 0xF0 itself, and it is read as a length just because a prefix stands
    // before it.
    EXPECT_EQ(stream[4 + c.prefixBytes], c.className.size());
    vcl::TReader reader(stream);
    reader.ReadSignature();
    // Both start at values that no case expects, so a ReadPrefix that left either one unwritten
    // would be noticed.
    std::uint8_t flags = 0xFF;
    std::int32_t childPos = 0;
    reader.ReadPrefix(flags, childPos);
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(childPos, c.childPos);
    EXPECT_EQ(reader.ReadStr(), c.className);
    EXPECT_EQ(reader.ReadStr(), c.name);
    // The object has neither properties nor children, so two list ends follow at once, and after
    // them the stream must be used up.
    reader.ReadListEnd();
    reader.ReadListEnd();
    EXPECT_TRUE(reader.Stream().AtEnd());
  }
}

// Stand-ins for the program's classes that record every value the layout gives them.
namespace recorded {

// Shared by the recording classes below; a test clears it before reading a layout, or entries from
// an earlier test would be compared too.
std::vector<std::string> Log;
Bytes PictureValue;  // the last stored picture value read

// Turns a value into one line, such as "Form1.Left = integer 142". Sets and binary data get a form
// of their own in place of Describe().
void Record(const std::string& owner, const std::string& property, const vcl::TValue& value) {
  std::string text = value.Describe();
  if (value.Type == vcl::vaSet) {
    text = "set [";
    // The last element is recognised by its address, not its text, so the loop must go by
    // reference and a repeated element still gets its comma. An empty set never enters the loop,
    // so back() is not called on it.
    for (const std::string& e : value.Elements) text += e + (&e == &value.Elements.back() ? "" : ", ");
    text += "]";
  }
  // The size alone goes into the log; the picture's handler keeps the bytes for a separate
  // comparison.
  if (value.Type == vcl::vaBinary) text = "binary " + std::to_string(value.Bytes.size()) + " bytes";
  Log.push_back(owner + "." + property + " = " + text);
}

class TFont : public vcl::TPersistent {
  VCL_CLASS(TFont, vcl::TPersistent)
 public:
  // The prefix for the log lines, set by the constructor of the object that holds this font.
  std::string Owner;
};
VCL_PUBLISH(TFont) {
  // Each handler captures its name by value: the pointer leads to a string literal and stays good
  // after the loop, while a reference to the loop variable would not.
  for (const char* name : {"Charset", "Color", "Height", "Name", "Style"})
    p.Custom(name, [name](TFont& f, const vcl::TValue& v) { Record(f.Owner, std::string("Font.") + name, v); });
}

class TPicture : public vcl::TPersistent {
  VCL_CLASS(TPicture, vcl::TPersistent)
 public:
  std::string Owner;
};
VCL_PUBLISH(TPicture) {
  p.Custom("Data", [](TPicture& f, const vcl::TValue& v) {
    Record(f.Owner, "Picture.Data", v);
    // Copied out so that the test can compare the bytes after the layout has been read.
    PictureValue = v.Bytes;
  });
}

class TForm1 : public vcl::TComponent {
  VCL_CLASS(TForm1, vcl::TComponent)
 public:
  // The font's prefix is fixed here, while the form's own values are logged under the name the
  // form has when they arrive.
  TForm1() : vcl::TComponent(nullptr) { Font.Owner = "Form1"; }
  TFont Font;
};
VCL_PUBLISH(TForm1) {
  for (const char* name : {"Left", "Top", "BorderStyle", "Caption", "ClientHeight", "ClientWidth", "Color",
                           "OldCreateOrder", "OnShow", "PixelsPerInch", "TextHeight"})
    p.Custom(name, [name](TForm1& f, const vcl::TValue& v) { Record(f.Name(), name, v); });
  // Hands dotted names such as Font.Color on to the handlers published by TFont.
  p.Object("Font", &TForm1::Font);
}

class TImage : public vcl::TComponent {
  VCL_CLASS(TImage, vcl::TComponent)
 public:
  explicit TImage(vcl::TComponent* owner) : vcl::TComponent(owner) { Picture.Owner = "Image1"; }
  TPicture Picture;
};
VCL_PUBLISH(TImage) {
  for (const char* name : {"Left", "Top", "Width", "Height", "Align"})
    p.Custom(name, [name](TImage& f, const vcl::TValue& v) { Record(f.Name(), name, v); });
  p.Object("Picture", &TImage::Picture);
}

// Takes the place of the real component and just logs its Mode, so reading the layout switches no
// display mode.
class TZrResolution : public vcl::TComponent {
  VCL_CLASS(TZrResolution, vcl::TComponent)
 public:
  using vcl::TComponent::TComponent;
};
VCL_PUBLISH(TZrResolution) {
  for (const char* name : {"Mode", "RaiseOnException", "Left", "Top"})
    p.Custom(name, [name](TZrResolution& f, const vcl::TValue& v) { Record(f.Name(), name, v); });
}

}  // namespace recorded

TEST(MainWindowLayout, CarriesEveryValueInStoredOrder) {
  auto data = vcl::FindResource("TFORM1");
  ASSERT_TRUE(data.has_value());
  // The two child classes are registered for the reader to create by name; the form needs no
  // registration because the test builds it and passes it in.
  vcl::RegisterClass<recorded::TImage>();
  vcl::RegisterClass<recorded::TZrResolution>();
  recorded::TForm1 form;
  recorded::Log.clear();
  recorded::PictureValue.clear();
  vcl::ReadRootComponent(*data, form);

  // The order matters as much as the values. The picture's line is put in afterwards at index 21,
  // behind the form's 16 lines and the first 5 of Image1.
  std::vector<std::string> expected = {
      "Form1.Left = integer 142",
      "Form1.Top = integer 125",
      "Form1.BorderStyle = identifier bsNone",
      "Form1.Caption = string 'Form1'",
      "Form1.ClientHeight = integer 240",
      "Form1.ClientWidth = integer 472",
      "Form1.Color = identifier clBtnFace",
      "Form1.Font.Charset = identifier DEFAULT_CHARSET",
      "Form1.Font.Color = identifier clWindowText",
      "Form1.Font.Height = integer -11",
      "Form1.Font.Name = string 'MS Sans Serif'",
      "Form1.Font.Style = set []",
      "Form1.OldCreateOrder = boolean False",
      "Form1.OnShow = identifier FormShow",
      "Form1.PixelsPerInch = integer 96",
      "Form1.TextHeight = integer 13",
      "Image1.Left = integer 0",
      "Image1.Top = integer 0",
      "Image1.Width = integer 472",
      "Image1.Height = integer 240",
      "Image1.Align = identifier alClient",
      "ZrResolution1.Mode = string '800x600 32 b'",
      "ZrResolution1.RaiseOnException = boolean False",
      "ZrResolution1.Left = integer 24",
      "ZrResolution1.Top = integer 40",
  };
  // The title picture is Image1's last value.
  expected.insert(expected.begin() + 21, "Image1.Picture.Data = binary 29079 bytes");
  EXPECT_EQ(recorded::Log, expected);
  // Stops here if a child is missing, before the components are used by index.
  ASSERT_EQ(form.ComponentCount(), 2);
  EXPECT_EQ(form.Components(0)->Name(), "Image1");
  EXPECT_EQ(form.Components(1)->Name(), "ZrResolution1");

  // The stored picture value: the kind's name with its length byte, the file's byte
  // count (signed 32-bit little-endian), then the title picture file itself.
  const Bytes& title = testsupport::TitlePicture();
  ASSERT_EQ(title.size(), 29064u);
  // 29064 is 0x7188, so the count is stored as 88 71 00 00. With 1 length byte and 10 for the
  // name, 15 bytes stand before the file, which makes 29079 in all.
  Bytes stored = L("\x0A" "TJPEGImage" "\x88\x71\x00\x00");
  stored.insert(stored.end(), title.begin(), title.end());
  ASSERT_EQ(stored.size(), 29079u);
  EXPECT_TRUE(recorded::PictureValue == stored);
}

// The ends of the 64-bit range, compiled and read back by the layout reader.
TEST(LayoutRoundTrip, TheLargestAndSmallestIntegersComeBackExactly) {
  // The smallest value is written in decimal and in hexadecimal: its magnitude,
  // 9223372036854775808, does not fit a signed 64-bit integer until the minus sign is applied.
  const Bytes stream = Compile(
      "object Form1: TForm1\n"
      "  Left = -9223372036854775808\n"
      "  Top = 9223372036854775807\n"
      "  ClientWidth = -$8000000000000000\n"
      "end\n");
  recorded::TForm1 form;
  recorded::Log.clear();
  vcl::ReadRootComponent(stream, form);
  EXPECT_EQ(recorded::Log, (std::vector<std::string>{"Form1.Left = integer -9223372036854775808",
                                                     "Form1.Top = integer 9223372036854775807",
                                                     "Form1.ClientWidth = integer -9223372036854775808"}));
}

TEST(MainWindowLayout, ResourceIsTheCompiledText) {
  auto text = vcl::FindResource("Unit1_Text");  // the same file, carried as it is
  ASSERT_TRUE(text.has_value());
  auto compiled = vcl::LoadResource("tform1");  // resource names ignore letter case
  const std::string source(text->begin(), text->end());
  // The loader resolves the names in the text against the resources directory, so the picture is
  // embedded from the same file again.
  const Bytes fromText = vcl::ObjectTextToBinary(source, [](const std::string& name) {
    return testsupport::ReadFileBytes(std::string(KORVANE_RESOURCES_DIR) + "/" + name);
  });
  // Compares the whole stream, so a change to the text or the picture that did not reach the
  // compiled resource fails here.
  EXPECT_EQ(Bytes(compiled.begin(), compiled.end()), fromText);
  // The two lookups differ for an absent name: FindResource returns an empty optional,
  // LoadResource throws.
  EXPECT_FALSE(vcl::FindResource("NO_SUCH_RESOURCE").has_value());
  EXPECT_THROW(vcl::LoadResource("NO_SUCH_RESOURCE"), vcl::EResNotFound);
}

}  // namespace
