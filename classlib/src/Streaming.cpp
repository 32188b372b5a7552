/*
 * Rebuilds a tree of components from a binary stream. TBinaryReader is a bounds-checked,
 * little-endian cursor over the bytes; TReader uses it to read tagged values, properties and
 * components. ReadRootComponent fills an existing root, ReadComponent creates or finds each child
 * and hands it the reader through ReadState, and ReadData reads an instance's properties and then
 * its children. The current owner, parent, nesting depth and list of loaded components are kept in
 * the reader between these calls. Loaded is called only when the whole tree has been read.
 */
#include "classlib/Streaming.h"

#include <cstring>

namespace vcl {

namespace {

// Deep enough for any real layout, shallow enough that a hostile stream cannot exhaust
// the stack through nested objects or lists.
constexpr int MaxNesting = 200;

// Counts one level for as long as it lives. Lists and components share the counter, so a list
// inside deeply nested components uses up the same 200 levels.
class TNestingGuard {
 public:
  explicit TNestingGuard(int& depth) : FDepth(depth) {
    if (++FDepth > MaxNesting) {
      // A constructor that throws gets no destructor call, so the count has to be taken back here.
      --FDepth;
      throw EReadError("Component stream nested deeper than " + std::to_string(MaxNesting) + " levels");
    }
  }
  ~TNestingGuard() { --FDepth; }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;

 private:
  int& FDepth;
};

}  // namespace

void TBinaryReader::Require(std::size_t count) const {
  // Compares with the bytes left instead of adding count to FPos, since that sum could wrap for a
  // huge count. This relies on FPos staying within the data, which checking before each advance
  // ensures.
  if (count > FData.size() - FPos) throw EReadError(SReadError);
}

std::uint8_t TBinaryReader::ReadByte() {
  Require(1);
  return FData[FPos++];
}

std::uint8_t TBinaryReader::PeekByte() const {
  Require(1);
  return FData[FPos];
}

std::int16_t TBinaryReader::ReadInt16() {
  auto b = ReadBytes(2);
  // The low byte comes first: FE FF gives FFFE, which is -2 as a signed value.
  return static_cast<std::int16_t>(b[0] | (b[1] << 8));
}

std::int32_t TBinaryReader::ReadInt32() {
  auto b = ReadBytes(4);
  std::uint32_t v = 0;
  // Goes from the last byte to the first, so 2C 01 00 00 gives 300. The work is done unsigned, so
  // that shifting into the top bit is well defined.
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[static_cast<std::size_t>(i)];
  return static_cast<std::int32_t>(v);
}

std::int64_t TBinaryReader::ReadInt64() {
  auto b = ReadBytes(8);
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[static_cast<std::size_t>(i)];
  return static_cast<std::int64_t>(v);
}

// Returns a view into the stream's data, not a copy; callers that keep the bytes must copy them.
std::span<const std::uint8_t> TBinaryReader::ReadBytes(std::size_t count) {
  Require(count);
  auto result = FData.subspan(FPos, count);
  FPos += count;
  return result;
}

std::string TBinaryReader::ReadString(std::size_t count) {
  auto bytes = ReadBytes(count);
  return std::string(bytes.begin(), bytes.end());
}

TValueType TReader::ReadValue() { return static_cast<TValueType>(FStream.ReadByte()); }

TValueType TReader::NextValue() const { return static_cast<TValueType>(FStream.PeekByte()); }

void TReader::ReadListEnd() {
  TValueType type = ReadValue();
  if (type != vaNull) throw EReadError("Expected the end of a list, found " + ValueTypeName(type));
}

void TReader::ReadSignature() {
  std::string signature = FStream.ReadString(4);
  if (signature != "TPF0") throw EReadError("Invalid stream format: no TPF0 signature");
}

void TReader::ReadPrefix(std::uint8_t& flags, std::int32_t& childPos) {
  flags = 0;
  childPos = -1;
  // Only a look: without a prefix this byte is the length of the class name and must stay for
  // ReadStr. The text converter keeps the two apart by writing a prefix before names of 240
  // characters or more.
  if ((FStream.PeekByte() & 0xF0) != 0xF0) return;
  flags = FStream.ReadByte() & 0x0F;
  // The position has to be consumed here, or the class name would be read from the wrong place.
  if (flags & ffChildPos) childPos = ReadInteger();
}

// Accepts widths up to 32 bits; a vaInt64 tag is an error here even if its value is small.
std::int32_t TReader::ReadInteger() {
  TValueType type = ReadValue();
  switch (type) {
    case vaInt8: return FStream.ReadInt8();
    case vaInt16: return FStream.ReadInt16();
    case vaInt32: return FStream.ReadInt32();
    default: throw EReadError("Expected an integer, found " + ValueTypeName(type));
  }
}

TValue TReader::ReadTaggedValue() { return ReadValueOfType(ReadValue()); }

TValue TReader::ReadValueOfType(TValueType type) {
  TValue value;
  value.Type = type;
  switch (type) {
    case vaInt8: value.Int = FStream.ReadInt8(); break;
    case vaInt16: value.Int = FStream.ReadInt16(); break;
    case vaInt32: value.Int = FStream.ReadInt32(); break;
    case vaInt64: value.Int = FStream.ReadInt64(); break;
    case vaString:
    case vaIdent: value.Text = FStream.ReadShortString(); break;
    case vaLString: {
      std::int32_t count = FStream.ReadInt32();
      if (count < 0) throw EReadError("Negative string length " + std::to_string(count));
      value.Text = FStream.ReadString(static_cast<std::size_t>(count));
      break;
    }
    case vaFalse:
    case vaTrue:
    case vaNil:
    case vaNull: break;
    case vaBinary: {
      std::int32_t count = FStream.ReadInt32();
      if (count < 0) throw EReadError("Negative binary length " + std::to_string(count));
      auto bytes = FStream.ReadBytes(static_cast<std::size_t>(count));
      value.Bytes.assign(bytes.begin(), bytes.end());
      break;
    }
    case vaSet:
      for (;;) {
        // Sets carry no count: an empty name marks the end.
        std::string element = FStream.ReadShortString();
        if (element.empty()) break;
        value.Elements.push_back(std::move(element));
      }
      break;
    case vaList: {
      TNestingGuard guard(FDepth);
      while (!EndOfList()) value.Items.push_back(ReadTaggedValue());
      ReadListEnd();
      break;
    }
    case vaExtended:
    case vaCollection:
    case vaSingle:
    case vaCurrency:
    case vaDate:
    case vaWString:
    case vaUTF8String:
      throw EReadError("Unsupported value type " + ValueTypeName(type));
    default:
      throw EReadError("Unknown " + ValueTypeName(type) + " in component stream");
  }
  return value;
}

void TReader::ReadProperty(TComponent& instance) {
  std::string name = ReadStr();
  // Called only when an error is reported, so successful reads do not pay for building the text.
  auto context = [&] { return "Error reading " + instance.Name() + "." + name + ": "; };
  TValue value;
  try {
    // Look the name up first so an unknown property is reported as such.
    FindPropTarget(instance, name);
    value = ReadTaggedValue();
  } catch (const EPropertyError& e) {
    throw EReadError(context() + e.Message());
  } catch (const EReadError& e) {
    // Running out of data is a fault of the stream, not of this property, so that message passes
    // through unchanged.
    if (e.Message() == SReadError) throw;
    throw EReadError(context() + e.Message());
  }
  try {
    SetPropValue(instance, name, value, FRoot);
  } catch (const EPropertyError& e) {
    throw EReadError(context() + e.Message());
  }
}

// Expects properties up to an end mark, then children up to a second one.
void TReader::ReadData(TComponent& instance) {
  while (!EndOfList()) ReadProperty(instance);
  ReadListEnd();

  TComponent* savedParent = FParent;
  // Children read below attach to this instance. The previous parent comes back on both exits, so
  // the siblings that follow get the right one.
  FParent = &instance;
  try {
    while (!EndOfList()) ReadComponent();
    ReadListEnd();
  } catch (...) {
    FParent = savedParent;
    throw;
  }
  FParent = savedParent;
}

TComponent* TReader::ReadComponent() {
  TNestingGuard guard(FDepth);
  std::uint8_t flags = 0;
  std::int32_t childPos = -1;
  ReadPrefix(flags, childPos);
  std::string className = ReadStr();
  std::string name = ReadStr();

  TComponent* component = nullptr;
  if (flags & (ffInherited | ffInline)) {
    // An inherited child was created by the ancestor's layout; this one amends it.
    component = FOwner->FindComponent(name);
    if (!component) throw EReadError("Ancestor component " + name + " (" + className + ") not found");
    if (component->ClassName() != className)
      throw EReadError("Inherited component " + name + " is a " + component->ClassName() + ", the stream says " +
                       className);
  } else {
    const TComponentClass* cls = GetClass(className);
    if (!cls) throw EClassNotFound("Class " + className + " not found");
    component = cls->Create(FOwner);
    if (!component) throw EReadError("Class " + className + " created no component");
    // The owner frees everything created so far if reading fails later on.
    if (component->Owner() != FOwner) FOwner->InsertComponent(component);
  }
  component->IncludeState(csLoading | csReading);
  // Entered before the name, parent and state are read, so that the cleanup in ReadRootComponent
  // reaches this component if any of those steps throws. It also puts a parent ahead of its
  // children in the list.
  FLoaded.push_back(component);
  try {
    component->SetName(name);
  } catch (const EComponentError& e) {
    throw EReadError("Error reading " + className + " " + name + ": " + e.Message());
  }
  component->SetParentComponent(FParent);
  component->ReadState(*this);
  component->ExcludeState(csReading);
  return component;
}

// The root must already exist, and the class name in the stream must equal its own; nothing in the
// root is changed before that check.
void TReader::ReadRootComponent(TComponent& root) {
  ReadSignature();
  std::uint8_t flags = 0;
  std::int32_t childPos = -1;
  ReadPrefix(flags, childPos);
  std::string className = ReadStr();
  std::string name = ReadStr();
  if (className != root.ClassName())
    throw EReadError("Stream holds a " + className + ", the object to read it into is a " + root.ClassName());

  FRoot = &root;
  FOwner = &root;
  FParent = nullptr;
  FLoaded.assign(1, &root);
  root.IncludeState(csLoading | csReading);
  try {
    // An empty name in the stream leaves the root's current name in place.
    if (!name.empty() && name != root.Name()) root.SetName(name);
    root.ReadState(*this);
  } catch (...) {
    // Components read so far stay owned by the root, which the caller frees.
    for (TComponent* component : FLoaded) component->ExcludeState(csLoading | csReading);
    FLoaded.clear();
    throw;
  }
  root.ExcludeState(csReading);
  std::vector<TComponent*> loaded;
  // Emptying the member first means the reader no longer refers to these components while their
  // Loaded methods run.
  loaded.swap(FLoaded);
  // Runs in reading order, root first: a root holding A, which holds B, followed by C gives root,
  // A, B, C. Each keeps csLoading during its own Loaded call.
  for (TComponent* component : loaded) {
    component->Loaded();
    component->ExcludeState(csLoading);
  }
}

void ReadRootComponent(std::span<const std::uint8_t> data, TComponent& root) {
  TReader reader(data);
  reader.ReadRootComponent(root);
}

void ReadRootComponent(const std::uint8_t* data, std::size_t size, TComponent& root) {
  ReadRootComponent(std::span<const std::uint8_t>(data, size), root);
}

}  // namespace vcl
