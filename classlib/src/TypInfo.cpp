/*
 * Reads and writes properties of live objects by dotted name, using per-class tables of
 * properties, methods and fields that link to the parent class. SetPropValue has FindPropTarget
 * walk the path to the last object, checks the value against the property's kind and hands it to
 * the setter; GetPropValue takes the same walk and packs the result. TValue is the tagged form
 * that values travel in, and identifier tables translate between names and numbers. Name lookups
 * ignore ASCII case, and bad paths or rejected values throw EPropertyError.
 */
#include "classlib/TypInfo.h"

#include <algorithm>
#include <limits>

#include "classlib/Classes.h"

namespace vcl {

// Folds only A to Z, independent of the locale; accented bytes must match exactly. The size test
// comes first because std::equal reads b for the full length of a.
bool SameText(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string ValueTypeName(std::uint8_t tag) {
  // Indexed by the tag itself, so the order must follow the tag numbers. A tag past the end, such
  // as 30, gives "value type 30".
  static const char* const names[] = {
      "vaNull",  "vaList",   "vaInt8",       "vaInt16",    "vaInt32",    "vaExtended", "vaString",
      "vaIdent", "vaFalse",  "vaTrue",       "vaBinary",   "vaSet",      "vaLString",  "vaNil",
      "vaCollection", "vaSingle", "vaCurrency", "vaDate", "vaWString", "vaInt64", "vaUTF8String"};
  if (tag < std::size(names)) return names[tag];
  return "value type " + std::to_string(tag);
}

TValue TValue::Integer(std::int64_t value) {
  TValue v;
  // Picks the narrowest tag that holds the value: 127 is vaInt8, 128 is vaInt16, 40000 is vaInt32.
  // Int holds the full number whichever tag is chosen.
  if (value >= -128 && value <= 127) v.Type = vaInt8;
  else if (value >= -32768 && value <= 32767) v.Type = vaInt16;
  else if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max())
    v.Type = vaInt32;
  else v.Type = vaInt64;
  v.Int = value;
  return v;
}

TValue TValue::String(std::string text) {
  TValue v;
  // The limit counts bytes, not characters: 255 bytes still make a vaString, 256 a vaLString. The
  // size must be read before the text is moved away.
  v.Type = text.size() > 255 ? vaLString : vaString;
  v.Text = std::move(text);
  return v;
}

TValue TValue::Ident(std::string ident) {
  TValue v;
  v.Type = vaIdent;
  v.Text = std::move(ident);
  return v;
}

TValue TValue::Boolean(bool value) {
  TValue v;
  // The tag alone carries the value; no other member is set.
  v.Type = value ? vaTrue : vaFalse;
  return v;
}

TValue TValue::Set(std::vector<std::string> elements) {
  TValue v;
  v.Type = vaSet;
  v.Elements = std::move(elements);
  return v;
}

TValue TValue::Binary(std::vector<std::uint8_t> bytes) {
  TValue v;
  v.Type = vaBinary;
  v.Bytes = std::move(bytes);
  return v;
}

TValue TValue::List(std::vector<TValue> items) {
  TValue v;
  v.Type = vaList;
  v.Items = std::move(items);
  return v;
}

TValue TValue::Nil() {
  TValue v;
  v.Type = vaNil;
  return v;
}

bool TValue::IsInteger() const {
  return Type == vaInt8 || Type == vaInt16 || Type == vaInt32 || Type == vaInt64;
}

// Supplies the value part of the BadValue messages. Sets, binary data and lists are only named by
// type, so their contents do not appear.
std::string TValue::Describe() const {
  if (IsInteger()) return "integer " + std::to_string(Int);
  switch (Type) {
    case vaString:
    case vaLString: return "string '" + Text + "'";
    case vaIdent: return "identifier " + Text;
    case vaFalse: return "boolean False";
    case vaTrue: return "boolean True";
    case vaSet: return "set";
    case vaBinary: return "binary data";
    case vaList: return "list";
    case vaNil: return "nil";
    default: return ValueTypeName(Type);
  }
}

// The first entry that matches wins, and value stays unchanged when none does.
bool TIdentTable::IdentToInt(std::string_view ident, std::int32_t& value) const {
  for (const TIdentMapEntry& entry : FEntries)
    if (SameText(entry.Name, ident)) {
      value = entry.Value;
      return true;
    }
  return false;
}

// Where several names share a number, the earliest entry decides which name is given back.
bool TIdentTable::IntToIdent(std::int32_t value, std::string& ident) const {
  for (const TIdentMapEntry& entry : FEntries)
    if (entry.Value == value) {
      ident = std::string(entry.Name);
      return true;
    }
  return false;
}

const char* PropKindName(TPropKind kind) {
  switch (kind) {
    case TPropKind::Integer: return "integer";
    case TPropKind::String: return "string";
    case TPropKind::Boolean: return "boolean";
    case TPropKind::Enumeration: return "enumeration";
    case TPropKind::Set: return "set";
    case TPropKind::Event: return "event";
    case TPropKind::Object: return "object";
    case TPropKind::Binary: return "binary";
    case TPropKind::Custom: return "custom";
  }
  return "unknown";
}

TClassInfo::TClassInfo(std::string_view name, const TClassInfo* parent) : FParent(parent) {
  // Cuts everything up to the last "::", so "vcl::TComponent" is stored as "TComponent". A name
  // without it is kept whole.
  auto colon = name.rfind("::");
  if (colon != std::string_view::npos) name.remove_prefix(colon + 2);
  FName = std::string(name);
}

// Compares the addresses of the class records, not their names, and starts at the class itself, so
// a class counts as inheriting from itself.
bool TClassInfo::InheritsFrom(const TClassInfo& ancestor) const {
  for (const TClassInfo* c = this; c; c = c->FParent)
    if (c == &ancestor) return true;
  return false;
}

// Searches from the class up towards its root, so a property redeclared in a descendant hides the
// ancestor's. The result points at the class's own record, not at a copy.
const TPropInfo* TClassInfo::FindProperty(std::string_view name) const {
  for (const TClassInfo* c = this; c; c = c->FParent)
    for (const TPropInfo& p : c->FProperties)
      if (SameText(p.Name, name)) return &p;
  return nullptr;
}

// Uses the same nearest-class-first order as FindProperty.
const TMethodInfo* TClassInfo::FindMethod(std::string_view name) const {
  for (const TClassInfo* c = this; c; c = c->FParent)
    for (const TMethodInfo& m : c->FMethods)
      if (SameText(m.Name, name)) return &m;
  return nullptr;
}

const TFieldInfo* TClassInfo::FindField(std::string_view name) const {
  for (const TClassInfo* c = this; c; c = c->FParent)
    for (const TFieldInfo& f : c->FFields)
      if (SameText(f.Name, name)) return &f;
  return nullptr;
}

// Lists ancestors' properties first. The chain is gathered from the class upwards and then walked
// backwards.
std::vector<const TPropInfo*> TClassInfo::AllProperties() const {
  std::vector<const TClassInfo*> chain;
  for (const TClassInfo* c = this; c; c = c->FParent) chain.push_back(c);
  std::vector<const TPropInfo*> result;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    for (const TPropInfo& p : (*it)->FProperties) {
      auto same = std::find_if(result.begin(), result.end(),
                               [&](const TPropInfo* q) { return SameText(q->Name, p.Name); });
      // A redeclared property takes over its ancestor's slot instead of being appended. With A, B
      // in the parent and B, C in the child, the result is A, the child's B, C.
      if (same == result.end()) result.push_back(&p);
      else *same = &p;
    }
  return result;
}

void TClassInfo::AddProperty(TPropInfo info) { FProperties.push_back(std::move(info)); }
void TClassInfo::AddMethod(TMethodInfo info) { FMethods.push_back(std::move(info)); }
void TClassInfo::AddField(TFieldInfo info) { FFields.push_back(std::move(info)); }

// Resolves one name per round. For "Font.Color" it finds Font on the instance, moves to the object
// Font returns, and finds Color there; the result pairs that last object with Color's record.
TPropTarget FindPropTarget(TObject& instance, std::string_view path) {
  TObject* object = &instance;
  std::string_view rest = path;
  for (;;) {
    auto dot = rest.find('.');
    // Without a dot, npos makes substr take all that remains, which is the last step.
    std::string_view step = rest.substr(0, dot);
    const TPropInfo* info = object->ClassInfo().FindProperty(step);
    if (!info) throw EPropertyError("Property " + std::string(path) + " does not exist");
    if (dot == std::string_view::npos) return {object, info};
    // Must come before GetObject, which is asked only of properties of the Object kind. The last
    // step skips this test, as it may have any kind.
    if (info->Kind != TPropKind::Object)
      throw EPropertyError("Property " + std::string(path) + " does not exist: " + info->Name +
                           " is not an object");
    TObject* sub = info->GetObject(*object);
    if (!sub)
      throw EPropertyError("Property " + std::string(path) + " cannot be set: " + info->Name + " is nil");
    object = sub;
    rest = rest.substr(dot + 1);
  }
}

namespace {

// Being noreturn, it lets callers end a case with this call, with no return or break after it.
[[noreturn]] void BadValue(std::string_view path, const TPropInfo& info, const TValue& value,
                           const std::string& why) {
  throw EPropertyError("Invalid value for property " + std::string(path) + " (" + PropKindName(info.Kind) +
                       "): " + value.Describe() + (why.empty() ? "" : ", " + why));
}

// Checks a value against an ordinal property and gives the number for its setter. SetPropValue
// calls it for the four kinds handled here, so the default is not reached from there.
std::int64_t OrdinalFor(std::string_view path, const TPropInfo& info, const TValue& value) {
  switch (info.Kind) {
    case TPropKind::Integer: {
      if (value.IsInteger()) {
        // TValue holds 64 bits but an Integer property takes 32, so 2147483648 is refused rather
        // than cut down.
        if (value.Int < std::numeric_limits<std::int32_t>::min() ||
            value.Int > std::numeric_limits<std::int32_t>::max())
          BadValue(path, info, value, "out of the 32-bit range");
        return value.Int;
      }
      // An Integer property may also be given by a name from its identifier table.
      if (value.Type == vaIdent) {
        std::int32_t n = 0;
        if (info.Idents.IdentToInt(value.Text, n)) return n;
        BadValue(path, info, value, "not a known identifier");
      }
      BadValue(path, info, value, "expected an integer");
    }
    case TPropKind::Boolean:
      if (!value.IsBoolean()) BadValue(path, info, value, "expected False or True");
      return value.Type == vaTrue ? 1 : 0;
    case TPropKind::Enumeration: {
      if (value.Type != vaIdent) BadValue(path, info, value, "expected an identifier");
      std::int32_t n = 0;
      if (!info.Idents.IdentToInt(value.Text, n)) BadValue(path, info, value, "not one of its values");
      return n;
    }
    case TPropKind::Set: {
      if (value.Type != vaSet) BadValue(path, info, value, "expected a set");
      std::uint64_t bits = 0;
      for (const std::string& element : value.Elements) {
        std::int32_t n = 0;
        // An element's number is its bit position, and a shift by more than 63 would be undefined.
        // Elements numbered 0 and 2 give bits 5; a repeated element changes nothing.
        if (!info.Idents.IdentToInt(element, n) || n < 0 || n > 63)
          BadValue(path, info, value, "unknown element " + element);
        bits |= std::uint64_t{1} << n;
      }
      // Element 63 makes the number negative, which is why GetPropValue casts back to unsigned
      // before testing bits.
      return static_cast<std::int64_t>(bits);
    }
    default: return 0;
  }
}

}  // namespace

// Only events use methodRoot: it is the object whose methods the handler names refer to, and when
// null the instance itself takes that part.
void SetPropValue(TObject& instance, std::string_view path, const TValue& value, TObject* methodRoot) {
  TPropTarget target = FindPropTarget(instance, path);
  const TPropInfo& info = *target.Info;
  TObject& object = *target.Instance;
  switch (info.Kind) {
    case TPropKind::Integer:
    case TPropKind::Boolean:
    case TPropKind::Enumeration:
    case TPropKind::Set:
      // Tested before the value is converted, so a read-only property is reported as such even
      // when the value is wrong too.
      if (!info.SetOrdinal) throw EPropertyError("Property " + std::string(path) + " is read-only");
      info.SetOrdinal(object, OrdinalFor(path, info, value));
      return;
    case TPropKind::String:
      if (!value.IsString()) BadValue(path, info, value, "expected a string");
      info.SetString(object, value.Text);
      return;
    case TPropKind::Event: {
      // Nil detaches the current handler without any method lookup.
      if (value.Type == vaNil) {
        info.SetEvent(object, nullptr);
        return;
      }
      if (value.Type != vaIdent) BadValue(path, info, value, "expected a method name");
      // The lookup goes to the root, not to the object that owns the event, so a sub-object's
      // event can be handled by a method of the root.
      TObject& root = methodRoot ? *methodRoot : instance;
      TNotifyEvent handler = root.MethodAddress(value.Text);
      if (!handler)
        throw EPropertyError("Method " + value.Text + " for property " + std::string(path) + " not found in " +
                             root.ClassName());
      info.SetEvent(object, std::move(handler));
      return;
    }
    case TPropKind::Object:
      BadValue(path, info, value, "an object property takes values only through its own properties");
    case TPropKind::Binary:
      if (value.Type != vaBinary) BadValue(path, info, value, "expected binary data");
      info.ReadBinary(object, value.Bytes);
      return;
    case TPropKind::Custom:
      info.ReadCustom(object, value);
      return;
  }
}

// Values come back as names where the property's table has them, and as plain numbers otherwise.
TValue GetPropValue(TObject& instance, std::string_view path) {
  TPropTarget target = FindPropTarget(instance, path);
  const TPropInfo& info = *target.Info;
  TObject& object = *target.Instance;
  // Each case calls this before its getter, so a property without one gives an EPropertyError that
  // names the path.
  auto requireGetter = [&](bool present) {
    if (!present) throw EPropertyError("Property " + std::string(path) + " cannot be read");
  };
  switch (info.Kind) {
    case TPropKind::Integer: {
      requireGetter(bool(info.GetOrdinal));
      auto n = static_cast<std::int32_t>(info.GetOrdinal(object));
      std::string ident;
      if (info.Idents.IntToIdent(n, ident)) return TValue::Ident(ident);
      return TValue::Integer(n);
    }
    case TPropKind::Boolean:
      requireGetter(bool(info.GetOrdinal));
      return TValue::Boolean(info.GetOrdinal(object) != 0);
    case TPropKind::Enumeration: {
      requireGetter(bool(info.GetOrdinal));
      std::string ident;
      auto n = static_cast<std::int32_t>(info.GetOrdinal(object));
      if (info.Idents.IntToIdent(n, ident)) return TValue::Ident(ident);
      return TValue::Integer(n);
    }
    case TPropKind::Set: {
      requireGetter(bool(info.GetOrdinal));
      auto bits = static_cast<std::uint64_t>(info.GetOrdinal(object));
      std::vector<std::string> elements;
      for (const TIdentMapEntry& e : info.Idents.Entries())
        if (e.Value >= 0 && e.Value < 64 && (bits >> e.Value) & 1u) elements.emplace_back(e.Name);
      return TValue::Set(std::move(elements));
    }
    case TPropKind::String:
      requireGetter(bool(info.GetString));
      return TValue::String(info.GetString(object));
    // Events, objects, binary and custom properties end here, although SetPropValue can write all
    // of these but objects.
    default:
      throw EPropertyError("Property " + std::string(path) + " has no stored value to read");
  }
}

}  // namespace vcl
