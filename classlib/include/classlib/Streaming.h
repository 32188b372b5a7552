// The binary component stream ("TPF0"): a bounded byte reader and the layout reader.
//
// Stream: "TPF0", then one object. Object: [prefix byte 0xF0|flags, then a tagged integer
// when ffChildPos], class name and object name as short strings (length byte + bytes),
// properties (short-string name, possibly dotted, then a tagged value) up to a vaNull
// byte, children objects up to a vaNull byte. Integers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "classlib/Classes.h"
#include "classlib/SysUtils.h"
#include "classlib/TypInfo.h"

namespace vcl {

// The text of every read past the end of a stream or a binary value.
inline constexpr const char* SReadError = "Stream read error";

// Any failure while reading a layout: "Stream read error" for data that ends early,
// else a message naming what is wrong.
class EReadError : public Exception {
 public:
  using Exception::Exception;
};

// Reads little-endian values from a byte span; a read past its end raises
// EReadError("Stream read error") and moves nothing.
class TBinaryReader {
 public:
  explicit TBinaryReader(std::span<const std::uint8_t> data) : FData(data) {}

  std::size_t Position() const { return FPos; }
  std::size_t Size() const { return FData.size(); }
  std::size_t Remaining() const { return FData.size() - FPos; }
  bool AtEnd() const { return FPos == FData.size(); }

  std::uint8_t ReadByte();
  std::uint8_t PeekByte() const;
  std::int8_t ReadInt8() { return static_cast<std::int8_t>(ReadByte()); }
  std::int16_t ReadInt16();
  std::int32_t ReadInt32();
  std::int64_t ReadInt64();
  // A view of the next count bytes, valid as long as the underlying data.
  std::span<const std::uint8_t> ReadBytes(std::size_t count);
  std::string ReadString(std::size_t count);
  // A length byte, then that many bytes.
  std::string ReadShortString() { return ReadString(ReadByte()); }

 private:
  void Require(std::size_t count) const;

  std::span<const std::uint8_t> FData;
  std::size_t FPos = 0;
};

// Prefix flags of an object header.
enum TFilerFlag : std::uint8_t { ffInherited = 1, ffChildPos = 2, ffInline = 4 };

// Reads a component stream into components: the root that exists already, its children
// created through the class registry with the root as owner. Each property is applied
// the moment it is read; each child is constructed, named (which assigns the root's
// published field of that name) and given its parent before its properties are read.
// After the whole stream, Loaded() runs on every component read, in reading order.
class TReader {
 public:
  explicit TReader(std::span<const std::uint8_t> data) : FStream(data) {}

  TBinaryReader& Stream() { return FStream; }
  TComponent* Root() const { return FRoot; }
  // The owner of the components being created (the root).
  TComponent* Owner() const { return FOwner; }
  // The component whose children are being read.
  TComponent* Parent() const { return FParent; }

  // Value level.
  TValueType ReadValue();
  TValueType NextValue() const;
  bool EndOfList() const { return NextValue() == vaNull; }
  void ReadListEnd();
  // A whole tagged value. Unknown and unsupported tags raise EReadError naming them.
  TValue ReadTaggedValue();
  // A tagged vaInt8, vaInt16 or vaInt32.
  std::int32_t ReadInteger();
  std::string ReadStr() { return FStream.ReadShortString(); }
  void ReadSignature();
  void ReadPrefix(std::uint8_t& flags, std::int32_t& childPos);

  // Object level.
  void ReadRootComponent(TComponent& root);
  // Reads instance's properties and children; TComponent::ReadState calls it.
  void ReadData(TComponent& instance);
  void ReadProperty(TComponent& instance);
  TComponent* ReadComponent();

 private:
  TValue ReadValueOfType(TValueType type);

  TBinaryReader FStream;
  TComponent* FRoot = nullptr;
  TComponent* FOwner = nullptr;
  TComponent* FParent = nullptr;
  std::vector<TComponent*> FLoaded;
  int FDepth = 0;
};

// Reads a whole stream into root, an object already constructed with its defaults whose
// class name must be the stream's root class name.
void ReadRootComponent(std::span<const std::uint8_t> data, TComponent& root);
void ReadRootComponent(const std::uint8_t* data, std::size_t size, TComponent& root);

}  // namespace vcl
