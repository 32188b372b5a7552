/*
 * Converts the text form of an object layout into the binary component stream that the reader in
 * Streaming.cpp takes. A recursive-descent parser walks the text once and appends output as it
 * goes, without building a tree, so the order of the writes is the stream format itself.
 * ParseObject handles one object and calls itself for children; Value handles one property value
 * and calls itself for list items. Files named in the text are fetched through the caller's loader
 * and embedded. The first error ends the conversion with an EParserError that carries the current
 * line number.
 */
#include "classlib/ObjectText.h"

#include <cctype>
#include <cstring>
#include <limits>

#include "classlib/TypInfo.h"

namespace vcl {

namespace {

// Appends the primitive pieces of the stream to a byte buffer. It does not check lengths against
// the width of their length fields; the parser does that for names before it calls.
class TStreamWriter {
 public:
  std::vector<std::uint8_t>& Bytes() { return FBytes; }

  void Byte(std::uint8_t b) { FBytes.push_back(b); }
  void Tag(TValueType type) { Byte(type); }
  void Int32LE(std::int32_t v) { LittleEndian(static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)), 4); }
  // Lowest byte first: 300 in two bytes becomes 2C 01. Negative values arrive sign-extended to 64
  // bits, so cutting to the low bytes keeps their two's complement form: -2 in one byte is FE.
  void LittleEndian(std::uint64_t v, int count) {
    for (int i = 0; i < count; ++i) Byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void Raw(const void* data, std::size_t count) {
    auto p = static_cast<const std::uint8_t*>(data);
    FBytes.insert(FBytes.end(), p, p + count);
  }
  // The length takes one byte, so s must not exceed 255 characters. A longer one would store only
  // the low 8 bits of its length, and the reader would lose its place in the stream.
  void ShortString(std::string_view s) {
    Byte(static_cast<std::uint8_t>(s.size()));
    Raw(s.data(), s.size());
  }
  // TValue::Integer picks the tag for the value, and the number of bytes written must follow that
  // tag, because the reader derives the width from it alone.
  void Integer(std::int64_t v) {
    TValue t = TValue::Integer(v);
    Tag(t.Type);
    switch (t.Type) {
      case vaInt8: LittleEndian(static_cast<std::uint64_t>(v), 1); break;
      case vaInt16: LittleEndian(static_cast<std::uint64_t>(v), 2); break;
      case vaInt32: LittleEndian(static_cast<std::uint64_t>(v), 4); break;
      default: LittleEndian(static_cast<std::uint64_t>(v), 8); break;
    }
  }
  void String(std::string_view s) {
    // A string of 255 characters still fits the one-byte length; from 256 on, the long form with a
    // four-byte length is used.
    if (s.size() <= 255) {
      Tag(vaString);
      ShortString(s);
    } else {
      Tag(vaLString);
      Int32LE(static_cast<std::int32_t>(s.size()));
      Raw(s.data(), s.size());
    }
  }
  void Binary(const std::vector<std::uint8_t>& bytes) {
    Tag(vaBinary);
    Int32LE(static_cast<std::int32_t>(bytes.size()));
    Raw(bytes.data(), bytes.size());
  }

 private:
  std::vector<std::uint8_t> FBytes;
};

class TTextParser {
 public:
  TTextParser(std::string_view text, const TLayoutFileLoader& loader) : FText(text), FLoader(loader) {}

  // Good for one call per parser, since the output buffer is moved out at the end. The text must
  // hold exactly one outermost object, with nothing but blanks and comments around it.
  std::vector<std::uint8_t> Run() {
    FOut.Raw("TPF0", 4);
    SkipBlanks();
    ParseObject(0);
    SkipBlanks();
    if (!AtEnd()) Fail("text after the final 'end'");
    return std::move(FOut.Bytes());
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw EParserError("line " + std::to_string(FLine) + ": " + what);
  }

  bool AtEnd() const { return FPos >= FText.size(); }
  // Answers '\0' past the end, so callers can compare characters without a separate end test.
  // Loops that must tell the end of the text from other characters use AtEnd.
  char Peek(std::size_t ahead = 0) const { return FPos + ahead < FText.size() ? FText[FPos + ahead] : '\0'; }
  // Does not check for the end, so call it only when a character is known to be there. Reading
  // goes through here to keep FLine right for error messages.
  char Next() {
    char c = FText[FPos++];
    if (c == '\n') ++FLine;
    return c;
  }

  void SkipBlanks() {
    while (!AtEnd()) {
      char c = Peek();
      if (c == '/' && Peek(1) == '/') {
        while (!AtEnd() && Peek() != '\n') Next();
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        Next();
      } else {
        break;
      }
    }
  }

  static bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
  static bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

  // An identifier, with dots between parts when dotted is true.
  std::string Ident(bool dotted, const char* what) {
    SkipBlanks();
    if (!IsIdentStart(Peek())) Fail(std::string("expected ") + what);
    std::string result;
    for (;;) {
      while (IsIdentChar(Peek())) result += Next();
      // A dot is taken only when another part follows, so Font.Size is one identifier, while a
      // trailing dot is left unread for the caller to reject.
      if (dotted && Peek() == '.' && IsIdentStart(Peek(1))) {
        result += Next();
        continue;
      }
      break;
    }
    return result;
  }

  void Expect(char c, const std::string& context) {
    SkipBlanks();
    if (Peek() != c) Fail(std::string("expected '") + c + "' " + context);
    Next();
  }

  // Consumes the word only on a full match; otherwise just the blanks before it are gone, and the
  // caller can try another word at the same place.
  bool TryKeyword(std::string_view word) {
    SkipBlanks();
    if (FText.size() - FPos < word.size() || !SameText(FText.substr(FPos, word.size()), word)) return false;
    // A longer identifier or a dotted name that merely begins with the keyword is not the keyword:
    // both 'ending' and 'end.Size' can still be property names.
    if (IsIdentChar(Peek(word.size())) || Peek(word.size()) == '.') return false;
    for (std::size_t i = 0; i < word.size(); ++i) Next();
    return true;
  }

  // The text gives name, class and child position; the stream wants prefix, class and name. The
  // header is therefore parsed completely before its first byte is written.
  void ParseObject(int depth) {
    // The outermost object has depth 0, so 200 levels of children fit beneath it. Each level is a
    // recursive call, and the limit bounds the stack used.
    if (depth > 200) Fail("objects nested too deeply");
    // These bits become the low half of the prefix byte: 1 for inherited, 2 for a child position,
    // 4 for inline.
    std::uint8_t flags = 0;
    if (TryKeyword("inherited")) flags |= 1;
    else if (TryKeyword("inline")) flags |= 4;
    else if (!TryKeyword("object")) Fail("expected 'object'");

    // Whether this is the name or the class is known only after looking for a colon: 'object
    // Button1: TButton' has both, 'object TButton' is an unnamed object.
    std::string first = Ident(false, "an object name or class name");
    std::string name, className;
    SkipBlanks();
    if (Peek() == ':') {
      Next();
      name = first;
      className = Ident(false, "a class name after ':'");
    } else {
      className = first;
    }
    SkipBlanks();
    bool hasChildPos = false;
    std::int64_t childPos = 0;
    if (Peek() == '[') {
      Next();
      childPos = Number();
      Expect(']', "after the child position");
      hasChildPos = true;
      flags |= 2;
    }
    if (name.size() > 255 || className.size() > 255) Fail("name longer than 255 characters");
    if (hasChildPos && (childPos < std::numeric_limits<std::int32_t>::min() ||
                        childPos > std::numeric_limits<std::int32_t>::max()))
      Fail("child position " + std::to_string(childPos) + " does not fit in 32 bits");
    // A class name's length byte from 0xF0 up would read as the prefix byte: such a name
    // gets a prefix, with no flags, before it.
    if (flags || className.size() >= 0xF0) {
      // For example, 'inherited' with child position [3] has flags 1 and 2, giving F3, followed by
      // the tagged integer 3.
      FOut.Byte(static_cast<std::uint8_t>(0xF0 | flags));
      if (hasChildPos) FOut.Integer(childPos);
    }
    // An unnamed object still writes its name, as a single zero length byte, because the reader
    // expects two strings here.
    FOut.ShortString(className);
    FOut.ShortString(name);

    // Properties, then children, then "end".
    for (;;) {
      SkipBlanks();
      if (AtEnd()) Fail("missing 'end' of object " + (name.empty() ? className : name));
      // The keyword is only looked at. It is put back because the child loop below, or ParseObject
      // for the child, has to read it again.
      std::size_t save = FPos;
      int saveLine = FLine;
      if (TryKeyword("end") || TryKeyword("object") || TryKeyword("inherited") || TryKeyword("inline")) {
        FPos = save;
        FLine = saveLine;
        break;
      }
      std::string property = Ident(true, "a property name, 'object' or 'end'");
      if (property.size() > 255) Fail("property name longer than 255 characters");
      Expect('=', "after property " + property);
      FOut.ShortString(property);
      Value(property);
    }
    // Ends the property list. TReader::ReadData reads properties up to this mark and children up
    // to the second one, so both are written even when a list is empty.
    FOut.Tag(vaNull);
    // From the first child on, only objects are accepted: a property placed after a child fails in
    // ParseObject with "expected 'object'".
    while (!TryKeyword("end")) {
      SkipBlanks();
      if (AtEnd()) Fail("missing 'end' of object " + (name.empty() ? className : name));
      ParseObject(depth + 1);
    }
    FOut.Tag(vaNull);
  }

  // The sign applied to a magnitude in unsigned arithmetic, which wraps where negating the
  // signed value would overflow: -9223372036854775808 and -$8000000000000000 are exact.
  static std::int64_t Signed(bool negative, std::uint64_t magnitude) {
    return static_cast<std::int64_t>(negative ? std::uint64_t{0} - magnitude : magnitude);
  }

  // Decimal, from -9223372036854775808 to 9223372036854775807; or hexadecimal after '$',
  // up to 16 digits taken as a 64-bit two's complement pattern (then negated if signed).
  std::int64_t Number() {
    SkipBlanks();
    bool negative = false;
    if (Peek() == '-' || Peek() == '+') negative = Next() == '-';
    std::uint64_t value = 0;
    bool any = false;
    if (Peek() == '$') {
      Next();
      while (std::isxdigit(static_cast<unsigned char>(Peek()))) {
        char c = Next();
        int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        // Tests the top four bits before they are shifted out. Leading zeros therefore do not
        // count towards the 16 digits, and $FFFFFFFFFFFFFFFF is accepted as -1.
        if (value >> 60) Fail("hexadecimal number too large");
        value = value * 16 + static_cast<std::uint64_t>(digit);
        any = true;
      }
      if (!any) Fail("expected hexadecimal digits after '$'");
      return Signed(negative, value);
    }
    // The smallest 64-bit integer has no positive counterpart: its magnitude is one more.
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    while (std::isdigit(static_cast<unsigned char>(Peek()))) {
      std::uint64_t digit = static_cast<std::uint64_t>(Next() - '0');
      // Checks value * 10 + digit against the limit without computing it, as the product could
      // wrap. With value 922337203685477580, digit 7 passes and digit 8 fails, unless a minus sign
      // has raised the limit by one.
      if (value > (limit - digit) / 10) Fail("number too large");
      value = value * 10 + digit;
      any = true;
    }
    if (!any) Fail("expected a number");
    if (Peek() == '.' || Peek() == 'e' || Peek() == 'E')
      Fail("floating-point values are not supported in layouts");
    return Signed(negative, value);
  }

  // 'text', #nnn and their concatenations without or with '+'.
  std::string StringExpr() {
    std::string result;
    for (;;) {
      SkipBlanks();
      bool part = false;
      while (Peek() == '\'' || Peek() == '#') {
        part = true;
        if (Next() == '\'') {
          for (;;) {
            // A string cannot run over a line end; long texts are split into parts joined with
            // '+'.
            if (AtEnd() || Peek() == '\n') Fail("unterminated string");
            char c = Next();
            if (c == '\'') {
              // Two quotes in a row stand for one quote inside the string: 'It''s' gives It's.
              if (Peek() == '\'') {
                Next();
                result += '\'';
                continue;
              }
              break;
            }
            result += c;
          }
        } else {
          std::int64_t code = 0;
          // Looks at the first character itself because Number would also skip blanks and take a
          // sign. Both #13 and #$0D give the same byte.
          if (Peek() == '$' || std::isdigit(static_cast<unsigned char>(Peek()))) code = Number();
          else Fail("expected a character code after '#'");
          // The negative case is reachable: sixteen hexadecimal digits can form a negative 64-bit
          // value.
          if (code < 0 || code > 255) Fail("character code #" + std::to_string(code) + " is not a single byte");
          result += static_cast<char>(code);
        }
      }
      if (!part) Fail("expected a string after '+'");
      SkipBlanks();
      if (Peek() != '+') return result;
      Next();
    }
  }

  // Turns an exception from the loader into a parser error, so that the user sees the layout line
  // that named the file. A loader is needed only when the text refers to a file.
  std::vector<std::uint8_t> LoadFile(const std::string& fileName) {
    if (!FLoader) Fail("file references need a file loader: " + fileName);
    try {
      return FLoader(fileName);
    } catch (const std::exception& e) {
      Fail("cannot read " + fileName + ": " + e.what());
    }
  }

  // The first character decides the kind of value, and the tag is written ahead of its content.
  // The property name serves error messages only; list items pass on the name of the property that
  // holds them.
  void Value(const std::string& property) {
    SkipBlanks();
    char c = Peek();
    if (c == '-' || c == '+' || c == '$' || std::isdigit(static_cast<unsigned char>(c))) {
      FOut.Integer(Number());
    } else if (c == '\'' || c == '#') {
      FOut.String(StringExpr());
    } else if (c == '[') {
      Next();
      FOut.Tag(vaSet);
      SkipBlanks();
      if (Peek() != ']') {
        for (;;) {
          std::string element = Ident(false, "a set element");
          // Stored with a one-byte length, like every name.
          if (element.size() > 255) Fail("set element longer than 255 characters");
          FOut.ShortString(element);
          SkipBlanks();
          // A comma promises another element, so '[akLeft,]' is an error.
          if (Peek() == ',') {
            Next();
            continue;
          }
          break;
        }
      }
      Expect(']', "at the end of the set of " + property);
      // An empty name ends the set, since no count is stored. [akLeft, akTop] becomes the tag, 6
      // and 'akLeft', 5 and 'akTop', then 0; an empty set is just the tag and 0.
      FOut.Byte(0);
    } else if (c == '(') {
      Next();
      FOut.Tag(vaList);
      // Counts open lists, as each one is a recursive call of Value. A failure abandons the whole
      // parse, so only the normal exit has to count down.
      if (++FListDepth > 200) Fail("lists nested too deeply");
      for (;;) {
        SkipBlanks();
        if (AtEnd()) Fail("missing ')' at the end of the list of " + property);
        if (Peek() == ')') break;
        // Items are separated by blanks, not commas, and each carries its own tag, so a list may
        // mix kinds of values.
        Value(property);
      }
      Next();
      --FListDepth;
      FOut.Tag(vaNull);
    } else if (c == '{') {
      Next();
      std::vector<std::uint8_t> bytes;
      // The first digit of a pair waits here, with -1 meaning that none is waiting. Blanks may
      // fall anywhere, even inside a pair: '4 A' is the byte 4A.
      int high = -1;
      for (;;) {
        SkipBlanks();
        if (AtEnd()) Fail("missing '}' at the end of the binary data of " + property);
        char h = Next();
        if (h == '}') break;
        if (!std::isxdigit(static_cast<unsigned char>(h))) Fail(std::string("invalid hexadecimal digit '") + h + "'");
        int digit = std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10);
        if (high < 0) {
          high = digit;
        } else {
          bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
          high = -1;
        }
      }
      if (high >= 0) Fail("odd number of hexadecimal digits in the binary data of " + property);
      FOut.Binary(bytes);
    } else if (c == '@') {
      Next();
      std::string directive = Ident(false, "'file' or 'picture' after '@'");
      Expect('(', "after @" + directive);
      if (SameText(directive, "file")) {
        SkipBlanks();
        std::string fileName = StringExpr();
        Expect(')', "after the file name");
        FOut.Binary(LoadFile(fileName));
      } else if (SameText(directive, "picture")) {
        std::string kind = Ident(false, "a picture class name");
        if (kind.size() > 255) Fail("picture class name longer than 255 characters");
        Expect(',', "after the picture class name");
        SkipBlanks();
        std::string fileName = StringExpr();
        Expect(')', "after the file name");
        std::vector<std::uint8_t> file = LoadFile(fileName);
        // Leaves room for what precedes the file in the blob, at most 1 + 255 + 4 = 260 bytes, so
        // that the length of the whole blob fits in 32 bits too.
        if (file.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - 300)
          Fail("file too large: " + fileName);
        TStreamWriter blob;
        // Class name, size, then content. For TJPEGImage and a file of 1000 bytes that is 11 + 4 +
        // 1000 = 1015 bytes; the part after the name is what TJPEGImage::ReadData expects.
        blob.ShortString(kind);
        blob.Int32LE(static_cast<std::int32_t>(file.size()));
        blob.Raw(file.data(), file.size());
        FOut.Binary(blob.Bytes());
      } else {
        Fail("unknown directive @" + directive);
      }
    } else if (IsIdentStart(c)) {
      std::string ident = Ident(true, "a value");
      if (SameText(ident, "True")) FOut.Tag(vaTrue);
      else if (SameText(ident, "False")) FOut.Tag(vaFalse);
      else if (SameText(ident, "nil")) FOut.Tag(vaNil);
      else {
        if (ident.size() > 255) Fail("identifier longer than 255 characters");
        FOut.Tag(vaIdent);
        FOut.ShortString(ident);
      }
    } else if (c == '<') {
      Fail("collections are not supported in layouts (property " + property + ")");
    } else {
      Fail("expected a value for property " + property);
    }
  }

  std::string_view FText;
  // A reference, like the view of the text above: both must outlive the parser, which holds
  // because ObjectTextToBinary uses it within a single expression.
  const TLayoutFileLoader& FLoader;
  std::size_t FPos = 0;
  int FLine = 1;
  int FListDepth = 0;
  TStreamWriter FOut;
};

}  // namespace

std::vector<std::uint8_t> ObjectTextToBinary(std::string_view text, const TLayoutFileLoader& loadFile) {
  return TTextParser(text, loadFile).Run();
}

}  // namespace vcl
