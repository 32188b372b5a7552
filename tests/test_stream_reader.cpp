// The binary layout reader, from hand-written byte tables: every value tag, nested
// objects, dotted names, events and fields bound by name, the order of construction,
// naming, properties and Loaded(), errors, and streams cut short at every offset.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classlib/Classes.h"
#include "classlib/Streaming.h"

namespace {

// Shared record of everything the test classes do, in call order. Tests compare it whole, so
// adding, dropping or reordering a push_back in a setter changes the expected lists further down.
// The fixture empties it before each test, and loops over cases that compare it must clear it
// themselves.
std::vector<std::string> Log;

using Bytes = std::vector<std::uint8_t>;

// Takes the left side by value, so a chain such as Signature + S("TLogForm") + End grows its own
// copy and leaves the shared constants as they were.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Short string: length byte, then the text.
Bytes S(const std::string& text) {
  // The length has one byte, so text must stay within 255 characters; at 256 the cast would wrap
  // to 0. Longer text goes through LString. S("") yields a single zero byte, the same as End,
  // which is how an unnamed component is written.
  Bytes b(text.begin(), text.end());
  b.insert(b.begin(), static_cast<std::uint8_t>(text.size()));
  return b;
}
// These two must stay above FormStream, which is built from them at static initialisation; within
// one source file that runs in order of definition.
const Bytes Signature{'T', 'P', 'F', '0'};
// A zero byte stands where a name or a value tag would start, and closes whatever is open: a
// property list, a child list, a set or a vaList value.
const Bytes End{0x00};

// Names for two values of the Color property. An identifier in the stream is turned into its
// number through this table, and GetPropValue uses it the other way round, giving back the name
// for a value listed here.
const vcl::TIdentMapEntry ColorIdents[] = {{-16777201, "clBtnFace"}, {-16777208, "clWindowText"}};

class TLogFont : public vcl::TPersistent {
  VCL_CLASS(TLogFont, vcl::TPersistent)
 public:
  int Height = 0;
  std::string Name;
  std::uint32_t Style = 0;
};

// The setters record under "Font." while the properties are published under their bare names: the
// prefix in a stream's "Font.Height" comes from the Font object property of the widget, not from
// this class.
VCL_PUBLISH(TLogFont) {
  p.Integer("Height", &TLogFont::Height, [](TLogFont& f, int v) {
    f.Height = v;
    Log.push_back("Font.Height=" + std::to_string(v));
  });
  p.String("Name", &TLogFont::Name, [](TLogFont& f, const std::string& v) {
    f.Name = v;
    Log.push_back("Font.Name=" + v);
  });
  // The number beside an element is its bit position, not its mask. fsBold and fsStrikeOut
  // together give (1 << 0) + (1 << 3) = 9, the value the dotted set case expects. Position 2 has
  // no name here.
  p.Set("Style", &TLogFont::Style, [](TLogFont& f, std::uint32_t v) {
    f.Style = v;
    Log.push_back("Font.Style=" + std::to_string(v));
  }, {{0, "fsBold"}, {1, "fsItalic"}, {3, "fsStrikeOut"}});
}

// The numeric values must agree with the table given to p.Enumeration for Align, because SetAlign
// logs the number: alClient is the sixth name, so it appears as "Align=5".
enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// A component that reports each step of its own construction and loading to Log. The tests use it
// both as a child made by the reader and as the root that a stream is read into.
class TLogWidget : public vcl::TComponent {
  VCL_CLASS(TLogWidget, vcl::TComponent)
 public:
  explicit TLogWidget(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) { Log.push_back("create TLogWidget"); }

  // The base call comes first for two reasons. It throws when the name is taken, so a refused name
  // leaves no log line, and it binds the owner's published field, so the check below can see
  // whether that field already points here. Without an owner the check stops at once and the plain
  // name is logged.
  void SetName(const std::string& name) override {
    vcl::TComponent::SetName(name);
    Log.push_back("name " + name + (Owner() && Owner()->FieldAddress(name) &&
                                            Owner()->FieldAddress(name)->Get(*Owner()) == this
                                        ? " (field set)"
                                        : ""));
  }
  // Only records the call. The parent is the component whose child list holds this one, which may
  // differ from the owner: Inner1 is parented to Widget1 but owned by the form.
  void SetParentComponent(vcl::TComponent* parent) override {
    Log.push_back("parent " + (parent ? parent->Name() : std::string("none")));
  }
  // Logs before calling the base, so the line shows the state in which the reader made the call,
  // ahead of anything the base does to it. The expected lists rely on the " (loading)" suffix.
  void Loaded() override {
    Log.push_back("loaded " + Name() + ((ComponentState() & vcl::csLoading) ? " (loading)" : ""));
    vcl::TComponent::Loaded();
  }
  void SetWidth(int value) {
    Width = value;
    Log.push_back("Width=" + std::to_string(value));
  }
  void SetAlign(TAlign value) {
    Align = value;
    Log.push_back("Align=" + std::to_string(static_cast<int>(value)));
  }
  // Copies the bytes into Data, since a span owns nothing. Every byte is followed by a comma, the
  // last one too, so 1, 2, 255 gives "Data=1,2,255," and an empty value gives just "Data=".
  void SetData(std::span<const std::uint8_t> bytes) {
    Data.assign(bytes.begin(), bytes.end());
    std::string text = "Data=";
    for (std::uint8_t b : bytes) text += std::to_string(b) + ",";
    Log.push_back(text);
  }
  // A picture-like value: a kind name, a 32-bit count, that many bytes.
  void ReadBlob(std::span<const std::uint8_t> bytes) {
    // The reader covers only this property's bytes, so a wrong count inside the value cannot run
    // on into the rest of the component stream; it ends in the reader's own read error.
    vcl::TBinaryReader reader(bytes);
    std::string kind = reader.ReadShortString();
    std::int32_t count = reader.ReadInt32();
    auto body = reader.ReadBytes(static_cast<std::size_t>(count));
    Log.push_back("Blob=" + kind + "/" + std::to_string(body.size()));
  }
  // A custom property receives the tagged value unconverted, so the kind check has to be made
  // here. Items are logged through Describe(), which gives a nested list only as "list", without
  // its contents.
  void SetLines(const vcl::TValue& value) {
    if (value.Type != vcl::vaList) throw vcl::EPropertyError("Lines takes a list");
    std::string text = "Lines=";
    for (const vcl::TValue& item : value.Items) text += item.Describe() + ";";
    Log.push_back(text);
  }
  // Published as a method as well, so that a widget serving as the root can have its own OnClick
  // bound to "Click" by name.
  void Click(vcl::TObject*) { Log.push_back("Click of " + Name()); }

  int Width = 0;
  int Color = 0;
  std::int64_t Wide = 0;
  bool Visible = true;
  std::string Caption;
  TAlign Align = TAlign::alNone;
  std::uint32_t Anchors = 0;
  vcl::TNotifyEvent OnClick;
  Bytes Data;
  TLogFont Font;
};

// Ties the names used in streams to members and setters. Values reach the widget through the
// setters, which is what makes them visible in Log; Data, Blob and Lines have a setter only and no
// member to read back from.
VCL_PUBLISH(TLogWidget) {
  p.Integer("Width", &TLogWidget::Width, &TLogWidget::SetWidth);
  p.Integer("Color", &TLogWidget::Color, [](TLogWidget& w, int v) {
    w.Color = v;
    Log.push_back("Color=" + std::to_string(v));
  }, ColorIdents);
  p.Boolean("Visible", &TLogWidget::Visible, [](TLogWidget& w, bool v) {
    w.Visible = v;
    Log.push_back(std::string("Visible=") + (v ? "true" : "false"));
  });
  p.String("Caption", &TLogWidget::Caption, [](TLogWidget& w, const std::string& v) {
    w.Caption = v;
    Log.push_back("Caption=" + v);
  });
  p.Enumeration("Align", &TLogWidget::Align, &TLogWidget::SetAlign,
                {{0, "alNone"}, {1, "alTop"}, {2, "alBottom"}, {3, "alLeft"}, {4, "alRight"}, {5, "alClient"}});
  // Bit positions again: akTop (1) and akBottom (3) give 2 + 8 = 10.
  p.Set("Anchors", &TLogWidget::Anchors, [](TLogWidget& w, std::uint32_t v) {
    w.Anchors = v;
    Log.push_back("Anchors=" + std::to_string(v));
  }, {{0, "akLeft"}, {1, "akTop"}, {2, "akRight"}, {3, "akBottom"}});
  // Tests w.OnClick and not v, because v has been moved from by then. A nil in the stream arrives
  // here as an empty event and is logged as "empty".
  p.Event("OnClick", &TLogWidget::OnClick, [](TLogWidget& w, vcl::TNotifyEvent v) {
    w.OnClick = std::move(v);
    Log.push_back(std::string("OnClick=") + (w.OnClick ? "bound" : "empty"));
  });
  p.Object("Font", &TLogWidget::Font);
  p.Binary("Data", &TLogWidget::SetData);
  p.Binary("Blob", &TLogWidget::ReadBlob);
  p.Custom("Lines", &TLogWidget::SetLines);
  p.Method("Click", &TLogWidget::Click);
}

// A widget of another class, to put in a field of the wrong type.
class TOtherWidget : public vcl::TComponent {
  VCL_CLASS(TOtherWidget, vcl::TComponent)
 public:
  using vcl::TComponent::TComponent;
};
VCL_PUBLISH(TOtherWidget) {}

// The usual root. It has no owner, and SetUp does not register it: the caller supplies the object,
// and the reader only compares its class name with the one in the stream.
class TLogForm : public vcl::TComponent {
  VCL_CLASS(TLogForm, vcl::TComponent)
 public:
  TLogForm() : vcl::TComponent(nullptr) {}
  void Loaded() override {
    Log.push_back("loaded " + Name() + ((ComponentState() & vcl::csLoading) ? " (loading)" : ""));
    vcl::TComponent::Loaded();
  }
  // The cast is unchecked, so a sender must be a component or null; null is logged as "nil".
  void FormShow(vcl::TObject* sender) {
    Log.push_back("FormShow from " + (sender ? static_cast<vcl::TComponent*>(sender)->Name() : std::string("nil")));
  }

  // Filled in by name when a child is given the matching name, and set back to null when that
  // child is destroyed. They do not own the components; the form does, as their owner.
  TLogWidget* Widget1 = nullptr;
  TLogWidget* Inner1 = nullptr;
  TLogWidget* Widget2 = nullptr;
  int Left = 0;
  vcl::TNotifyEvent OnShow;
};

// Left is published again here although TComponent has one, so the form's own setter runs and
// logs. OnShow has no setter: it is stored straight into the member, which is why no OnShow line
// appears in the expected logs.
VCL_PUBLISH(TLogForm) {
  p.Integer("Left", &TLogForm::Left, [](TLogForm& f, int v) {
    f.Left = v;
    Log.push_back("Left=" + std::to_string(v));
  });
  p.Event("OnShow", &TLogForm::OnShow);
  p.Method("FormShow", &TLogForm::FormShow);
  p.Field("Widget1", &TLogForm::Widget1);
  p.Field("Inner1", &TLogForm::Inner1);
  p.Field("Widget2", &TLogForm::Widget2);
}

// Fixture for all tests that depend on the registry or on Log.
class StreamReader : public ::testing::Test {
 protected:
  // Runs before each test, so registering the same class again has to be accepted. It also
  // restores TOtherWidget after the test that unregisters it, which keeps the tests independent of
  // their order.
  void SetUp() override {
    vcl::RegisterClass<TLogWidget>();
    vcl::RegisterClass<TOtherWidget>();
    Log.clear();
  }
};

// object Form1: TLogForm
//   Left = 142 / OnShow = FormShow
//   object Widget1: TLogWidget  Width = 10, Font.Height = -11
//     object Inner1: TLogWidget  OnClick = FormShow
//   object Widget2: TLogWidget  Align = alClient
const Bytes FormStream =
    Signature + S("TLogForm") + S("Form1") +
    S("Left") + Bytes{0x03, 0x8E, 0x00} +
    S("OnShow") + Bytes{0x07} + S("FormShow") + End +
      S("TLogWidget") + S("Widget1") +
      S("Width") + Bytes{0x02, 0x0A} +
      S("Font.Height") + Bytes{0x02, 0xF5} + End +
        S("TLogWidget") + S("Inner1") +
        S("OnClick") + Bytes{0x07} + S("FormShow") + End + End +
      End +
      S("TLogWidget") + S("Widget2") +
      S("Align") + Bytes{0x07} + S("alClient") + End + End +
    End;

// Reads FormStream and checks the complete sequence. In the bytes, 0x8E 0x00 after tag 0x03 is a
// little-endian 16-bit 142, and 0xF5 after tag 0x02 is a signed byte, -11.
TEST_F(StreamReader, BuildsInStoredOrderAndBindsByName) {
  TLogForm form;
  vcl::ReadRootComponent(FormStream.data(), FormStream.size(), form);

  // The root's properties come before any child is made. A child is then created, named, parented
  // and given its values, in that order, before its own children follow. Loaded() waits until the
  // whole tree is read and runs from the root down in stored order, so a component may rely on its
  // siblings there.
  const std::vector<std::string> expected = {
      "Left=142",
      "create TLogWidget", "name Widget1 (field set)", "parent Form1", "Width=10", "Font.Height=-11",
      "create TLogWidget", "name Inner1 (field set)", "parent Widget1", "OnClick=bound",
      "create TLogWidget", "name Widget2 (field set)", "parent Form1", "Align=5",
      "loaded Form1 (loading)", "loaded Widget1 (loading)", "loaded Inner1 (loading)", "loaded Widget2 (loading)"};
  EXPECT_EQ(Log, expected);

  EXPECT_EQ(form.Name(), "Form1");
  ASSERT_EQ(form.ComponentCount(), 3);  // the root owns every component read
  EXPECT_EQ(form.Widget1, form.Components(0));
  EXPECT_EQ(form.Inner1, form.Components(1));
  EXPECT_EQ(form.Widget2, form.Components(2));
  EXPECT_EQ(form.Widget1->Font.Height, -11);
  // The log above shows csLoading still set inside Loaded(); once the read has returned, both
  // flags must be gone.
  for (vcl::TComponent* c : {static_cast<vcl::TComponent*>(&form), form.Components(0), form.Components(2)})
    EXPECT_EQ(c->ComponentState() & (vcl::csLoading | vcl::csReading), 0u) << c->Name();

  // Events reach the root's published method, whichever component they are stored on.
  Log.clear();
  // Both events name FormShow, so the sender passed in is the only thing that tells the two log
  // lines apart.
  ASSERT_TRUE(form.OnShow);
  form.OnShow(&form);
  ASSERT_TRUE(form.Inner1->OnClick);
  form.Inner1->OnClick(form.Inner1);
  EXPECT_EQ(Log, (std::vector<std::string>{"FormShow from Form1", "FormShow from Inner1"}));
}

// A plain delete of a child must tell its owner: the count falls from 3 to 2 and the published
// field no longer points at freed memory.
TEST_F(StreamReader, DestroyingAChildClearsTheFormField) {
  TLogForm form;
  vcl::ReadRootComponent(FormStream, form);
  delete form.Widget2;
  EXPECT_EQ(form.Widget2, nullptr);
  EXPECT_EQ(form.ComponentCount(), 2);
}

// One row of the value tests. The bytes in property go straight into the root's property list and
// may hold several name and value pairs, with one log line expected for each.
struct ValueCase {
  const char* label;
  Bytes property;  // name and tagged value
  std::vector<std::string> log;
};

// Long string: tag 0x0C, a 32-bit little-endian length, then the text. Only the two low length
// bytes are filled in, so n must stay below 65536. For 300 they are 0x2C and 0x01.
Bytes LString(std::size_t n) {
  Bytes b{0x0C, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 0, 0};
  b.insert(b.end(), n, 'x');
  return b;
}

TEST_F(StreamReader, ReadsEveryValueTag) {
  // Integer tags differ only in width and all sign-extend: 0x80 as one byte is -128, 0xD8 0x01 as
  // two is 472. Even the 64-bit form is taken by the int property Width when the value fits. In
  // "vaBinary parsed" the length 8 is 3 bytes of short string, 4 of count and 1 of body.
  const ValueCase cases[] = {
      {"vaInt8", S("Width") + Bytes{0x02, 0x80}, {"Width=-128"}},
      {"vaInt16", S("Width") + Bytes{0x03, 0xD8, 0x01}, {"Width=472"}},
      {"vaInt16 negative", S("Width") + Bytes{0x03, 0x00, 0x80}, {"Width=-32768"}},
      {"vaInt32", S("Width") + Bytes{0x04, 0x78, 0x56, 0x34, 0x12}, {"Width=305419896"}},
      {"vaInt32 negative", S("Width") + Bytes{0x04, 0xFE, 0xFF, 0xFF, 0xFF}, {"Width=-2"}},
      {"vaInt64", S("Width") + Bytes{0x13, 0x07, 0, 0, 0, 0, 0, 0, 0}, {"Width=7"}},
      {"vaIdent integer", S("Width") + Bytes{0x02, 0x01} + S("Color") + Bytes{0x07} + S("clBtnFace"),
       {"Width=1", "Color=-16777201"}},
      {"vaString", S("Caption") + Bytes{0x06} + S("Form1"), {"Caption=Form1"}},
      {"vaLString", S("Caption") + LString(300), {"Caption=" + std::string(300, 'x')}},
      {"vaFalse", S("Visible") + Bytes{0x08}, {"Visible=false"}},
      {"vaTrue", S("Visible") + Bytes{0x08} + S("Visible") + Bytes{0x09}, {"Visible=false", "Visible=true"}},
      {"vaIdent enumeration", S("Align") + Bytes{0x07} + S("alLeft"), {"Align=3"}},
      {"vaSet", S("Anchors") + Bytes{0x0B} + S("akTop") + S("akBottom") + End, {"Anchors=10"}},
      {"vaSet empty", S("Anchors") + Bytes{0x0B, 0x00}, {"Anchors=0"}},
      {"vaSet dotted", S("Font.Style") + Bytes{0x0B} + S("fsBold") + S("fsStrikeOut") + End, {"Font.Style=9"}},
      {"vaString dotted", S("Font.Name") + Bytes{0x06} + S("MS Sans Serif"), {"Font.Name=MS Sans Serif"}},
      {"vaBinary", S("Data") + Bytes{0x0A, 0x03, 0, 0, 0, 1, 2, 255}, {"Data=1,2,255,"}},
      {"vaBinary empty", S("Data") + Bytes{0x0A, 0, 0, 0, 0}, {"Data="}},
      {"vaBinary parsed", S("Blob") + Bytes{0x0A, 0x08, 0, 0, 0} + S("TK") + Bytes{0x01, 0, 0, 0, 0x55},
       {"Blob=TK/1"}},
      {"vaList", S("Lines") + Bytes{0x01, 0x06} + S("a") + Bytes{0x02, 0x05, 0x01, 0x07} + S("b") + End + End,
       {"Lines=string 'a';integer 5;list;"}},
      {"vaNil event", S("OnClick") + Bytes{0x0D}, {"OnClick=empty"}},
      {"vaIdent event", S("OnClick") + Bytes{0x07} + S("Click"), {"OnClick=bound"}},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Cleared before the root is built, so its "create" line lands in this case's log and is
    // dropped by the filter below.
    Log.clear();
    TLogWidget root(nullptr);
    // The property under test belongs to the root itself. The first End closes the property list,
    // the second the empty child list.
    Bytes stream = Signature + S("TLogWidget") + S("Root") + c.property + End + End;
    vcl::ReadRootComponent(stream, root);
    std::vector<std::string> seen;
    // Leaves only what the setters wrote, so the table need not repeat the creation, naming and
    // loading lines that are the same in every case.
    for (const std::string& line : Log)
      if (line.rfind("loaded ", 0) != 0 && line.rfind("create ", 0) != 0 && line.rfind("name ", 0) != 0)
        seen.push_back(line);
    EXPECT_EQ(seen, c.log);
  }
}

TEST_F(StreamReader, AcceptsPrefixFlags) {
  // ffChildPos carries a tagged integer; ffInherited and ffInline amend a child the root
  // made itself, here the inline one inside the inherited one.
  TLogForm form;
  // Made and named by hand before reading, as a form's constructor might do. Naming already binds
  // the form's field, so the reader can find the component by the name in the stream.
  auto* made = new TLogWidget(&form);
  made->SetName("Widget1");
  // Owned by the form and not by the first widget, although the stream nests it there; the parent
  // is only set during the read.
  auto* madeInner = new TLogWidget(&form);
  madeInner->SetName("Inner1");
  // Drops the lines from the set-up above, so that any "create" line left must come from the
  // reader.
  Log.clear();
  // The prefix byte stands before the class name, with the flags in its low bits: 0xF1, 0xF4 and
  // 0xF2. After 0xF2 comes the position as an ordinary tagged value, here 0x02 0x01, the integer
  // 1. It must be consumed before the class name can be read.
  Bytes stream = Signature + S("TLogForm") + S("Form1") + End +
                 Bytes{0xF1} + S("TLogWidget") + S("Widget1") + S("Width") + Bytes{0x02, 0x05} + End +
                   Bytes{0xF4} + S("TLogWidget") + S("Inner1") + S("Width") + Bytes{0x02, 0x07} + End + End +
                 End +
                 Bytes{0xF2, 0x02, 0x01} + S("TLogWidget") + S("Widget2") + End + End + End;
  vcl::ReadRootComponent(stream, form);
  EXPECT_EQ(form.ComponentCount(), 3);
  EXPECT_EQ(form.Widget1, made);
  EXPECT_EQ(made->Width, 5);
  EXPECT_EQ(form.Inner1, madeInner);
  EXPECT_EQ(madeInner->Width, 7);
  ASSERT_NE(form.Widget2, nullptr);
  // Nothing is created for the amended children; each still gets its name, parent and values.
  const std::vector<std::string> expected = {
      "name Widget1 (field set)", "parent Form1", "Width=5",
      "name Inner1 (field set)", "parent Widget1", "Width=7",
      "create TLogWidget", "name Widget2 (field set)", "parent Form1",
      "loaded Form1 (loading)", "loaded Widget1 (loading)", "loaded Inner1 (loading)", "loaded Widget2 (loading)"};
  EXPECT_EQ(Log, expected);
}

struct ErrorCase {
  const char* label;
  Bytes stream;
  std::string message;
};

TEST_F(StreamReader, ReportsWhatIsWrongByName) {
  // Writes a TLogForm root. The default children value is a bare End, an empty child list; a
  // caller that passes children has to add the closing End itself, as the rows below do.
  auto root = [](const Bytes& props, const Bytes& children = End) {
    return Signature + S("TLogForm") + S("Form1") + props + End + children;
  };
  // Writes one complete child with no children of its own: the first End closes its properties,
  // the second its child list. A prefix byte, if wanted, goes in front of the result.
  auto child = [](const std::string& cls, const std::string& name, const Bytes& props) {
    return S(cls) + S(name) + props + End + End;
  };
  // A fault in a property is reported as "Error reading", the component and the full dotted path,
  // then the cause. Class lookup, signature and short-read errors carry no such prefix. Class
  // names must match in letter case, component names clash regardless of it, so "tlogwidget" is
  // not found while "widget1" collides with "Widget1".
  const ErrorCase cases[] = {
      {"signature", Bytes{'T', 'P', 'F', '1'} + S("TLogForm") + S("Form1") + End + End,
       "Invalid stream format: no TPF0 signature"},
      {"root class", Signature + S("TLogWidget") + S("Form1") + End + End,
       "Stream holds a TLogWidget, the object to read it into is a TLogForm"},
      {"unknown class", root({}, child("TNoSuchWidget", "X1", {}) + End), "Class TNoSuchWidget not found"},
      {"class name case", root({}, child("tlogwidget", "X1", {}) + End), "Class tlogwidget not found"},
      {"unknown property", root(S("Bogus") + Bytes{0x02, 0x01}),
       "Error reading Form1.Bogus: Property Bogus does not exist"},
      {"unknown dotted property", root({}, child("TLogWidget", "Widget1", S("Font.Bogus") + Bytes{0x02, 0}) + End),
       "Error reading Widget1.Font.Bogus: Property Font.Bogus does not exist"},
      {"unknown tag", root(S("Left") + Bytes{0x2A}), "Error reading Form1.Left: Unknown value type 42 in component stream"},
      {"unsupported tag", root(S("Left") + Bytes{0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       "Error reading Form1.Left: Unsupported value type vaExtended"},
      {"wrong kind", root(S("Left") + Bytes{0x06} + S("x")),
       "Error reading Form1.Left: Invalid value for property Left (integer): string 'x', expected an integer"},
      {"unknown identifier", root({}, child("TLogWidget", "Widget1", S("Color") + Bytes{0x07} + S("clNope")) + End),
       "Error reading Widget1.Color: Invalid value for property Color (integer): identifier clNope, not a known "
       "identifier"},
      {"unknown enumeration", root({}, child("TLogWidget", "Widget1", S("Align") + Bytes{0x07} + S("alMiddle")) + End),
       "Error reading Widget1.Align: Invalid value for property Align (enumeration): identifier alMiddle, not one of "
       "its values"},
      {"unknown set element",
       root({}, child("TLogWidget", "Widget1", S("Anchors") + Bytes{0x0B} + S("akSide") + End) + End),
       "Error reading Widget1.Anchors: Invalid value for property Anchors (set): set, unknown element akSide"},
      {"unknown method", root(S("OnShow") + Bytes{0x07} + S("FormHide")),
       "Error reading Form1.OnShow: Method FormHide for property OnShow not found in TLogForm"},
      {"field of another class", root({}, child("TOtherWidget", "Widget1", {}) + End),
       "Error reading TOtherWidget Widget1: Field TLogForm.Widget1 does not hold a TOtherWidget"},
      // The entry amends Widget1, made before it, as if by the ancestor's layout.
      {"inherited of another class",
       root({}, child("TLogWidget", "Widget1", {}) + Bytes{0xF1} + child("TOtherWidget", "Widget1", {}) + End),
       "Inherited component Widget1 is a TLogWidget, the stream says TOtherWidget"},
      {"duplicate name", root({}, child("TLogWidget", "Widget1", {}) + child("TLogWidget", "widget1", {}) + End),
       "Error reading TLogWidget widget1: A component named widget1 already exists"},
      {"blob count past its end", root({}, child("TLogWidget", "W", S("Blob") + Bytes{0x0A, 0x07, 0, 0, 0} + S("TK") +
                                                                  Bytes{0x09, 0, 0, 0, 0x55}) + End),
       "Stream read error"},
      {"end of list expected", root(S("Left") + Bytes{0x01, 0x02, 0x01, 0x00}), "Error reading Form1.Left: "
       "Invalid value for property Left (integer): list, expected an integer"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh form for each case, since a failed read leaves the components made so far in it and
    // their names would collide with the next stream's.
    TLogForm form;
    try {
      vcl::ReadRootComponent(c.stream, form);
      ADD_FAILURE() << "no error";
    } catch (const vcl::Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // Nothing stays half-loaded; the form frees what was read when it goes.
    EXPECT_EQ(form.ComponentState() & (vcl::csLoading | vcl::csReading), 0u);
  }
}

// The error sits in the second child's property, after that child was created and named. Both
// widgets are therefore already owned by the form and bound to its fields, and are freed with it.
TEST_F(StreamReader, FailureKeepsWhatWasReadOwnedByTheRoot) {
  Bytes stream = Signature + S("TLogForm") + S("Form1") + End + S("TLogWidget") + S("Widget1") + End + End +
                 S("TLogWidget") + S("Widget2") + S("Bogus") + Bytes{0x02, 0x01} + End + End + End;
  TLogForm form;
  EXPECT_THROW(vcl::ReadRootComponent(stream, form), vcl::EReadError);
  EXPECT_EQ(form.ComponentCount(), 2);
  EXPECT_NE(form.Widget1, nullptr);
  EXPECT_NE(form.Widget2, nullptr);
  // No Loaded() ran: the stream was never read to its end.
  for (const std::string& line : Log) EXPECT_EQ(line.rfind("loaded", 0), std::string::npos) << line;
}

TEST_F(StreamReader, EveryTruncationIsAStreamReadError) {
  // Stops one byte short of the full size, since the complete stream reads without error. The cuts
  // fall inside the signature, names, tags, values and child lists alike.
  const Bytes full = FormStream + Bytes{};
  for (std::size_t size = 0; size < full.size(); ++size) {
    SCOPED_TRACE("size " + std::to_string(size));
    // A copy of exactly that size, so that a read past it would be caught by the sanitiser.
    const Bytes data(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
    TLogForm form;
    try {
      vcl::ReadRootComponent(data.data(), data.size(), form);
      ADD_FAILURE() << "read a truncated stream";
    } catch (const vcl::EReadError& e) {
      // The exact text matters: a cut inside a property value must give the plain message, not one
      // with the "Error reading" prefix.
      EXPECT_EQ(e.Message(), "Stream read error");
    }
  }
}

TEST_F(StreamReader, RefusesHostileNesting) {
  Bytes stream = Signature + S("TLogWidget") + S("");
  stream.push_back(0);
  // Each round opens an unnamed child and closes only its property list, so the next one becomes
  // its child and the depth grows by one. The child lists are never closed, but the 200-level
  // limit is met long before the bytes run out; without it the result would be "Stream read error"
  // or a very deep recursion.
  for (int i = 0; i < 5000; ++i) stream = stream + S("TLogWidget") + S("") + End;
  TLogWidget root(nullptr);
  try {
    vcl::ReadRootComponent(stream, root);
    ADD_FAILURE() << "no error";
  } catch (const vcl::EReadError& e) {
    EXPECT_EQ(e.Message(), "Component stream nested deeper than 200 levels");
  }
}

// Names are found, and refused when taken, with letter case ignored, whatever renames,
// removals and changes of owner came before.
TEST_F(StreamReader, NamesStayUniqueAndFoundThroughRenamesRemovalsAndMoves) {
  TLogForm form;
  auto* alpha = new TLogWidget(&form);
  alpha->SetName("Alpha");
  auto* beta = new TOtherWidget(&form);
  beta->SetName("Beta");
  auto* unnamed = new TOtherWidget(&form);
  // Runs a step that must throw EComponentError with exactly this message. An accepted step is
  // recorded as a failure and the test goes on.
  const auto refused = [](const std::function<void()>& step, const std::string& message) {
    try {
      step();
      ADD_FAILURE() << "accepted: " << message;
    } catch (const vcl::EComponentError& e) {
      EXPECT_EQ(e.Message(), message);
    }
  };
  const auto found = [&](const std::string& name) { return form.FindComponent(name); };

  EXPECT_EQ(found("Alpha"), alpha);
  EXPECT_EQ(found("ALPHA"), alpha);
  EXPECT_EQ(found("bEtA"), beta);
  EXPECT_EQ(found("Alpha_"), nullptr);
  EXPECT_EQ(found(""), nullptr);  // unnamed components are never found
  // A refused rename changes nothing: the component keeps its old name and is still found by it.
  refused([&] { beta->SetName("aLPHA"); }, "A component named aLPHA already exists");
  EXPECT_EQ(beta->Name(), "Beta");
  EXPECT_EQ(found("beta"), beta);

  alpha->SetName("Gamma");  // the old name is free again, the new one taken
  EXPECT_EQ(found("alpha"), nullptr);
  EXPECT_EQ(found("GAMMA"), alpha);
  // Possible only because the first widget gave up "Alpha" just above. The message and Name() keep
  // the spelling as given; only the comparison ignores letter case.
  beta->SetName("ALPHA");
  EXPECT_EQ(found("alpha"), beta);
  EXPECT_EQ(found("beta"), nullptr);
  alpha->SetName("gamma");  // another letter case of its own name
  EXPECT_EQ(alpha->Name(), "gamma");
  EXPECT_EQ(found("Gamma"), alpha);
  unnamed->SetName("Beta");
  EXPECT_EQ(found("BETA"), unnamed);
  // Clearing a name releases it just as a rename does.
  unnamed->SetName("");
  EXPECT_EQ(found("Beta"), nullptr);

  delete beta;  // destroyed: its name is free
  EXPECT_EQ(found("Alpha"), nullptr);
  auto* again = new TLogWidget(&form);
  again->SetName("alpha");
  EXPECT_EQ(found("ALPHA"), again);

  // Another owner keeps its own names; a component moves only to an owner where its name
  // is free.
  TLogForm other;
  // "Gamma" is accepted although the first form holds a "gamma", because names are unique per
  // owner. The clash appears only when the component is moved.
  auto* stranger = new TOtherWidget(&other);
  stranger->SetName("Gamma");
  // The name check has to come before the component leaves its old owner, so that a refused move
  // leaves it owned and findable where it was.
  refused([&] { form.InsertComponent(stranger); }, "A component named Gamma already exists");
  EXPECT_EQ(stranger->Owner(), &other);
  EXPECT_EQ(other.FindComponent("gamma"), stranger);
  stranger->SetName("Delta");
  // InsertComponent takes the component away from its present owner by itself; no RemoveComponent
  // is needed first.
  form.InsertComponent(stranger);
  EXPECT_EQ(found("delta"), stranger);
  EXPECT_EQ(other.FindComponent("delta"), nullptr);
  EXPECT_EQ(other.ComponentCount(), 0);

  form.RemoveComponent(again);  // given up: found no more, the caller owns it
  EXPECT_EQ(found("alpha"), nullptr);
  EXPECT_EQ(again->Owner(), nullptr);
  // The three left are the first widget, the one whose name was cleared and the one moved in from
  // the other form.
  EXPECT_EQ(form.ComponentCount(), 3);
  delete again;
}

TEST_F(StreamReader, BinaryReaderNeverReadsPastItsEnd) {
  // After the short string, 1 + 2 bytes, two bytes remain: too few for the 32-bit read, just
  // enough for the 16-bit one, which gives 0x0010.
  const Bytes blob{0x02, 'O', 'K', 0x10, 0x00};
  vcl::TBinaryReader reader(blob);
  EXPECT_EQ(reader.ReadShortString(), "OK");
  EXPECT_THROW(reader.ReadInt32(), vcl::EReadError);
  EXPECT_EQ(reader.Position(), 3u);  // a failed read moves nothing
  EXPECT_EQ(reader.ReadInt16(), 0x10);
  EXPECT_TRUE(reader.AtEnd());
  try {
    reader.ReadByte();
    ADD_FAILURE() << "read past the end";
  } catch (const vcl::EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
}

TEST_F(StreamReader, ClassRegistryMatchesExactNames) {
  ASSERT_NE(vcl::GetClass("TLogWidget"), nullptr);
  EXPECT_EQ(vcl::GetClass("TLOGWIDGET"), nullptr);
  EXPECT_EQ(vcl::GetClass("tlogwidget"), nullptr);
  try {
    vcl::FindClass("TLogwidget");
    ADD_FAILURE() << "found a class by another letter case";
  } catch (const vcl::EClassNotFound& e) {
    EXPECT_EQ(e.Message(), "Class TLogwidget not found");
  }
  TLogForm owner;
  // A class found by name can build an instance, passing on the owner; the owner then frees it, so
  // the test does not.
  vcl::TComponent* made = vcl::FindClass("TLogWidget").Create(&owner);
  EXPECT_EQ(made->Owner(), &owner);
  EXPECT_EQ(made->ClassName(), "TLogWidget");
  vcl::UnRegisterClass("TOtherWidget");
  EXPECT_EQ(vcl::GetClass("TOtherWidget"), nullptr);
}

// Uses the property table directly, without a stream. The errors are therefore EPropertyError with
// the bare cause, lacking the component path that the reader puts in front.
TEST_F(StreamReader, SetPropValueChecksKindsAndFindsInheritedProperties) {
  TLogWidget widget(nullptr);
  vcl::SetPropValue(widget, "Tag", vcl::TValue::Integer(7));  // declared by TComponent
  EXPECT_EQ(widget.Tag(), 7);
  vcl::SetPropValue(widget, "font.height", vcl::TValue::Integer(-13));  // names ignore letter case
  EXPECT_EQ(widget.Font.Height, -13);
  // Color is still 0, which ColorIdents does not name, so it comes back as a number in the
  // smallest integer tag. Once it holds a listed value, the next check gets the identifier
  // instead.
  EXPECT_EQ(vcl::GetPropValue(widget, "Color").Type, vcl::vaInt8);
  vcl::SetPropValue(widget, "Color", vcl::TValue::Ident("clWindowText"));
  EXPECT_EQ(vcl::GetPropValue(widget, "Color").Text, "clWindowText");
  EXPECT_EQ(vcl::GetPropValue(widget, "Font.Style").Elements.size(), 0u);

  // Values of the wrong kind or range, and a path through a property that is not an object. 1 <<
  // 40 is 1099511627776, which fits the 64-bit value but not an int property, and must be refused
  // and not cut down to its low 32 bits.
  const struct {
    const char* path;
    vcl::TValue value;
    const char* message;
  } bad[] = {
      {"Width", vcl::TValue::Integer(std::int64_t{1} << 40),
       "Invalid value for property Width (integer): integer 1099511627776, out of the 32-bit range"},
      {"Visible", vcl::TValue::Integer(1), "Invalid value for property Visible (boolean): integer 1, expected False or True"},
      {"Caption", vcl::TValue::Ident("x"), "Invalid value for property Caption (string): identifier x, expected a string"},
      {"Font", vcl::TValue::Nil(),
       "Invalid value for property Font (object): nil, an object property takes values only through its own properties"},
      {"Width.Height", vcl::TValue::Integer(1), "Property Width.Height does not exist: Width is not an object"},
      {"Data", vcl::TValue::String("x"), "Invalid value for property Data (binary): string 'x', expected binary data"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.path);
    try {
      vcl::SetPropValue(widget, c.path, c.value);
      ADD_FAILURE() << "accepted";
    } catch (const vcl::EPropertyError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

// A property published again under a base class's name takes over the base entry's place, so it is
// listed once; new ones such as OnShow follow at the end.
TEST_F(StreamReader, PublishedPropertiesListBaseClassesFirst) {
  std::vector<std::string> names;
  for (const vcl::TPropInfo* p : TLogForm::StaticClassInfo().AllProperties()) names.push_back(p->Name);
  // TComponent's Left is replaced by the form's own, in its place.
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "Tag", "Left", "Top", "OnShow"}));
  EXPECT_TRUE(TLogForm::StaticClassInfo().InheritsFrom(vcl::TComponent::StaticClassInfo()));
  EXPECT_FALSE(vcl::TComponent::StaticClassInfo().InheritsFrom(TLogForm::StaticClassInfo()));
  TLogForm form;
  EXPECT_FALSE(form.MethodAddress("NoSuchMethod"));
  // Method names ignore letter case, as property and component names do; class names do not.
  EXPECT_TRUE(form.MethodAddress("formshow"));
}

}  // namespace

namespace {

// Registered by nobody: only a form's field names its class.
class TFieldOnlyWidget : public vcl::TComponent {
  VCL_CLASS(TFieldOnlyWidget, vcl::TComponent)
 public:
  using vcl::TComponent::TComponent;
};
VCL_PUBLISH(TFieldOnlyWidget) {}

// Its one published field is typed TFieldOnlyWidget*, and that type is the only link from the name
// in the stream to the class.
class TFieldForm : public vcl::TComponent {
  VCL_CLASS(TFieldForm, vcl::TComponent)
 public:
  TFieldForm() : vcl::TComponent(nullptr) {}
  TFieldOnlyWidget* Part1 = nullptr;
};
VCL_PUBLISH(TFieldForm) { p.Field("Part1", &TFieldForm::Part1); }

// A plain TEST, outside the fixture, because the point is that no RegisterClass call is made for
// the child's class.
TEST(StreamReaderFields, TheClassOfAPublishedFieldNeedsNoRegistration) {
  TFieldForm form;
  const Bytes stream = Signature + S("TFieldForm") + S("Form1") + End +
                       S("TFieldOnlyWidget") + S("Part1") + End + End + End;
  vcl::ReadRootComponent(stream, form);
  ASSERT_NE(form.Part1, nullptr);
  EXPECT_EQ(form.Part1->Owner(), &form);
  // After the read the class can be found by name in the global registry too, not just through
  // this form.
  EXPECT_NE(vcl::GetClass("TFieldOnlyWidget"), nullptr);
}

}  // namespace
