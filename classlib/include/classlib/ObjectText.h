// The readable text form of a stored layout, turned into the binary component stream.
//
//   object Form1: TForm1            // object Name: Class  (or "inherited", "inline";
//     Left = 142                    //   an optional "[3]" after the class gives ffChildPos)
//     Caption = 'Form1'             // 'quoted', '' for a quote, #233 for one byte,
//     Font.Style = [fsBold]         //   parts joined by +; sets in [ ], lists in ( )
//     OnShow = FormShow             // identifiers; True/False are booleans, nil is vaNil
//     Data = { 0A 54 4A }           // binary data in hexadecimal
//     Icon.Data = @file('icon.bin') // binary data: the file's bytes
//     Picture.Data = @picture(TJPEGImage, 'title.jpg')
//                                   // binary data: length byte, the kind name, the
//                                   //   file's byte count (32-bit LE) and its bytes
//     object Image1: TImage
//     end
//   end
//
// "//" starts a comment running to the end of the line (outside strings). Integers are
// 64-bit (decimal, or up to 16 hexadecimal digits after '$' read as two's complement) and
// written in the smallest of vaInt8, vaInt16, vaInt32 (vaInt64 beyond), strings as
// vaString up to 255 bytes and vaLString beyond. Names, identifiers and set elements are
// stored with a one-byte length: longer ones are syntax errors. Text is taken byte for byte: write
// bytes above 127 as #nnn so the layout file stays ASCII.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "classlib/SysUtils.h"

namespace vcl {

// A syntax error; the message starts with "line N: ".
class EParserError : public Exception {
 public:
  using Exception::Exception;
};

// Returns the bytes of a file named in @file(...) or @picture(...), resolving the name as
// it sees fit (the layout compiler: relative to the layout's folder); raises on failure.
using TLayoutFileLoader = std::function<std::vector<std::uint8_t>(const std::string& name)>;

// Translates a whole text layout into a "TPF0" stream. Without a loader, file
// references raise EParserError.
std::vector<std::uint8_t> ObjectTextToBinary(std::string_view text, const TLayoutFileLoader& loadFile = nullptr);

}  // namespace vcl
