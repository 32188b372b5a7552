// Published properties, methods and fields: our run-time type information.
//
// A class opts in with VCL_CLASS(Self, Base) in its body and lists what it publishes in
// a VCL_PUBLISH(Self) { ... } block in its source file:
//
//   class TShape : public vcl::TComponent {
//     VCL_CLASS(TShape, vcl::TComponent)
//    public:
//     explicit TShape(vcl::TComponent* AOwner);
//     int Width() const;  void SetWidth(int value);
//     ...
//   };
//
//   VCL_PUBLISH(TShape) {
//     p.Integer("Width", &TShape::Width, &TShape::SetWidth);
//     p.Integer("Color", &TShape::FColor, ColorIdents);      // field, with identifiers
//     p.Enumeration("Align", &TShape::FAlign, {{0, "alNone"}, {5, "alClient"}});
//     p.Object("Font", &TShape::Font);                         // reached as Font.Height
//     p.Event("OnClick", &TShape::FOnClick);
//     p.Binary("Data", &TShape::ReadData);                    // parses its own bytes
//     p.Method("ShapeClick", &TShape::ShapeClick);             // found by MethodAddress
//     p.Field("Child1", &TShape::Child1);                      // assigned when Child1 is named;
//                                                              // its class becomes known by name
//   }
//
// Accessors are member function pointers, data member pointers or lambdas taking the
// object first. Names of properties, methods and fields match without regard to letter
// case, as identifiers of the original platform do; class names match exactly.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "classlib/SysUtils.h"

namespace vcl {

class TObject;
class TComponent;

// Creates a component of a registered class with the given owner (see Classes.h).
using TComponentFactory = std::function<TComponent*(TComponent* AOwner)>;
void RegisterClass(const std::string& name, TComponentFactory factory);

// An event handler taking the sender; empty when no handler is assigned.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// Tags of the values in a component stream, with the stream's byte values.
enum TValueType : std::uint8_t {
  vaNull = 0, vaList = 1, vaInt8 = 2, vaInt16 = 3, vaInt32 = 4, vaExtended = 5, vaString = 6,
  vaIdent = 7, vaFalse = 8, vaTrue = 9, vaBinary = 10, vaSet = 11, vaLString = 12, vaNil = 13,
  vaCollection = 14, vaSingle = 15, vaCurrency = 16, vaDate = 17, vaWString = 18,
  vaInt64 = 19, vaUTF8String = 20
};

// "vaInt8" for vaInt8; "value type 42" for a byte that is no tag.
std::string ValueTypeName(std::uint8_t tag);

// One tagged value, as read from a stream or given to SetPropValue.
struct TValue {
  TValueType Type = vaNull;
  std::int64_t Int = 0;                // vaInt8, vaInt16, vaInt32, vaInt64
  std::string Text;                    // vaString, vaLString, vaIdent
  std::vector<std::string> Elements;   // vaSet
  std::vector<std::uint8_t> Bytes;     // vaBinary
  std::vector<TValue> Items;           // vaList

  // The smallest integer tag that holds the value.
  static TValue Integer(std::int64_t value);
  static TValue String(std::string text);
  static TValue Ident(std::string ident);
  static TValue Boolean(bool value);
  static TValue Set(std::vector<std::string> elements);
  static TValue Binary(std::vector<std::uint8_t> bytes);
  static TValue List(std::vector<TValue> items);
  static TValue Nil();

  bool IsInteger() const;
  bool IsString() const { return Type == vaString || Type == vaLString; }
  bool IsBoolean() const { return Type == vaFalse || Type == vaTrue; }
  // Short description for error messages: "integer 5", "identifier clRed", ...
  std::string Describe() const;
};

// A property, method or field that does not exist, or a value of the wrong kind.
class EPropertyError : public Exception {
 public:
  using Exception::Exception;
};

// Identifier <-> integer, for enumerations, set elements (value = bit number) and
// integer properties that store identifiers (colours, charsets).
struct TIdentMapEntry {
  std::int32_t Value;
  std::string_view Name;  // static storage: string literals
};

class TIdentTable {
 public:
  TIdentTable() = default;
  TIdentTable(std::initializer_list<TIdentMapEntry> entries) : FEntries(entries) {}
  TIdentTable(std::span<const TIdentMapEntry> entries) : FEntries(entries.begin(), entries.end()) {}
  template <std::size_t N>
  TIdentTable(const TIdentMapEntry (&entries)[N]) : FEntries(entries, entries + N) {}

  bool Empty() const { return FEntries.empty(); }
  const std::vector<TIdentMapEntry>& Entries() const { return FEntries; }
  // Identifiers compare without regard to letter case.
  bool IdentToInt(std::string_view ident, std::int32_t& value) const;
  bool IntToIdent(std::int32_t value, std::string& ident) const;

 private:
  std::vector<TIdentMapEntry> FEntries;
};

enum class TPropKind { Integer, String, Boolean, Enumeration, Set, Event, Object, Binary, Custom };
const char* PropKindName(TPropKind kind);

// One published property. The accessors take the object as a TObject of the declaring
// class (or a descendant); TPublisher fills them in.
struct TPropInfo {
  std::string Name;
  TPropKind Kind = TPropKind::Integer;
  TIdentTable Idents;  // Integer: accepted identifiers; Enumeration: names; Set: elements

  // Integer, Boolean (0/1), Enumeration (ordinal), Set (bit mask of element values).
  std::function<std::int64_t(TObject&)> GetOrdinal;
  std::function<void(TObject&, std::int64_t)> SetOrdinal;
  std::function<std::string(TObject&)> GetString;
  std::function<void(TObject&, const std::string&)> SetString;
  std::function<TNotifyEvent(TObject&)> GetEvent;
  std::function<void(TObject&, TNotifyEvent)> SetEvent;
  std::function<TObject*(TObject&)> GetObject;
  std::function<void(TObject&, std::span<const std::uint8_t>)> ReadBinary;
  std::function<void(TObject&, const TValue&)> ReadCustom;
};

struct TMethodInfo {
  std::string Name;
  std::function<void(TObject& self, TObject* sender)> Call;
};

struct TFieldInfo {
  std::string Name;
  // False when the component is not of the field's class; nullptr clears the field.
  std::function<bool(TObject& self, TComponent* value)> Assign;
  std::function<TComponent*(TObject& self)> Get;
};

// The published members of one class, with a link to its base class's.
class TClassInfo {
 public:
  TClassInfo(std::string_view name, const TClassInfo* parent);

  const std::string& ClassName() const { return FName; }
  const TClassInfo* Parent() const { return FParent; }
  bool InheritsFrom(const TClassInfo& ancestor) const;

  // Searched in this class first, then in its bases.
  const TPropInfo* FindProperty(std::string_view name) const;
  const TMethodInfo* FindMethod(std::string_view name) const;
  const TFieldInfo* FindField(std::string_view name) const;
  // Every property, the base classes' first, each class's in declaration order; a
  // property redeclared by a descendant is listed once, at its first place.
  std::vector<const TPropInfo*> AllProperties() const;
  const std::vector<TPropInfo>& Properties() const { return FProperties; }

  void AddProperty(TPropInfo info);
  void AddMethod(TMethodInfo info);
  void AddField(TFieldInfo info);

 private:
  std::string FName;
  const TClassInfo* FParent;
  std::vector<TPropInfo> FProperties;
  std::vector<TMethodInfo> FMethods;
  std::vector<TFieldInfo> FFields;
};

namespace detail {

// Converts to whatever integral or enumeration type a setter takes.
struct TOrdinalArg {
  std::int64_t Value;
  template <class E>
    requires(std::is_integral_v<E> || std::is_enum_v<E>)
  operator E() const { return static_cast<E>(Value); }
};

template <class R>
TObject* AsObjectPointer(R&& r) {
  using D = std::remove_cvref_t<R>;
  if constexpr (std::is_pointer_v<D>) return r;
  else if constexpr (requires { r.get(); }) return r.get();
  else return &r;
}

}  // namespace detail

// Fills a class's TClassInfo; see the example at the top of this file.
template <class T>
class TPublisher {
 public:
  explicit TPublisher(TClassInfo& info) : FInfo(info) {}

  // Integer property; idents lists identifiers stored in place of numbers.
  template <class G, class S>
  TPublisher& Integer(std::string name, G get, S set, TIdentTable idents = {}) {
    return Ordinal(std::move(name), TPropKind::Integer, get, set, std::move(idents));
  }
  template <class V>
    requires std::is_object_v<V>
  TPublisher& Integer(std::string name, V T::* field, TIdentTable idents = {}) {
    return Integer(std::move(name), field, field, std::move(idents));
  }
  template <class G, class S>
  TPublisher& Boolean(std::string name, G get, S set) {
    return Ordinal(std::move(name), TPropKind::Boolean, get, set, {});
  }
  TPublisher& Boolean(std::string name, bool T::* field) { return Boolean(std::move(name), field, field); }
  // Enumeration: names maps each identifier to its ordinal.
  template <class G, class S>
  TPublisher& Enumeration(std::string name, G get, S set, TIdentTable names) {
    return Ordinal(std::move(name), TPropKind::Enumeration, get, set, std::move(names));
  }
  template <class V>
    requires std::is_object_v<V>
  TPublisher& Enumeration(std::string name, V T::* field, TIdentTable names) {
    return Enumeration(std::move(name), field, field, std::move(names));
  }
  // Set: the value is a bit mask; elements maps each identifier to its bit number.
  template <class G, class S>
  TPublisher& Set(std::string name, G get, S set, TIdentTable elements) {
    return Ordinal(std::move(name), TPropKind::Set, get, set, std::move(elements));
  }
  template <class V>
    requires std::is_object_v<V>
  TPublisher& Set(std::string name, V T::* field, TIdentTable elements) {
    return Set(std::move(name), field, field, std::move(elements));
  }

  template <class G, class S>
  TPublisher& String(std::string name, G get, S set) {
    TPropInfo p = Make(std::move(name), TPropKind::String);
    if constexpr (!std::is_null_pointer_v<G>)
      p.GetString = [get](TObject& o) { return std::string(Invoke(get, o)); };
    p.SetString = [set](TObject& o, const std::string& v) { Invoke(set, o, v); };
    FInfo.AddProperty(std::move(p));
    return *this;
  }
  TPublisher& String(std::string name, std::string T::* field) {
    return String(std::move(name), field, [field](T& t, const std::string& v) { t.*field = v; });
  }

  template <class G, class S>
  TPublisher& Event(std::string name, G get, S set) {
    TPropInfo p = Make(std::move(name), TPropKind::Event);
    if constexpr (!std::is_null_pointer_v<G>)
      p.GetEvent = [get](TObject& o) { return TNotifyEvent(Invoke(get, o)); };
    p.SetEvent = [set](TObject& o, TNotifyEvent v) { Invoke(set, o, std::move(v)); };
    FInfo.AddProperty(std::move(p));
    return *this;
  }
  TPublisher& Event(std::string name, TNotifyEvent T::* field) {
    return Event(std::move(name), field, [field](T& t, TNotifyEvent v) { t.*field = std::move(v); });
  }

  // Sub-object whose own properties are reached by dotted names ("Font.Height"). get
  // returns a pointer, a smart pointer or a reference to an object with VCL_CLASS.
  template <class G>
  TPublisher& Object(std::string name, G get) {
    TPropInfo p = Make(std::move(name), TPropKind::Object);
    p.GetObject = [get](TObject& o) -> TObject* { return detail::AsObjectPointer(Invoke(get, o)); };
    FInfo.AddProperty(std::move(p));
    return *this;
  }

  // Binary property that parses its own bytes: read(T&, std::span<const std::uint8_t>).
  template <class R>
  TPublisher& Binary(std::string name, R read) {
    TPropInfo p = Make(std::move(name), TPropKind::Binary);
    p.ReadBinary = [read](TObject& o, std::span<const std::uint8_t> bytes) { Invoke(read, o, bytes); };
    FInfo.AddProperty(std::move(p));
    return *this;
  }
  // Property that takes any tagged value and checks it itself: read(T&, const TValue&).
  template <class R>
  TPublisher& Custom(std::string name, R read) {
    TPropInfo p = Make(std::move(name), TPropKind::Custom);
    p.ReadCustom = [read](TObject& o, const TValue& v) { Invoke(read, o, v); };
    FInfo.AddProperty(std::move(p));
    return *this;
  }

  // A method that can be bound to an event by name.
  TPublisher& Method(std::string name, void (T::*method)(TObject*)) {
    FInfo.AddMethod({std::move(name), [method](TObject& o, TObject* sender) {
                       (static_cast<T&>(o).*method)(sender);
                     }});
    return *this;
  }

  // A field that receives the owned component of the same name. The field's class is
  // registered, so a layout that places such a component on the form can create it.
  template <class C>
  TPublisher& Field(std::string name, C* T::* field) {
    static_assert(std::is_base_of_v<TComponent, C>, "published fields hold components");
    if constexpr (std::is_constructible_v<C, TComponent*>)
      RegisterClass(C::StaticClassInfo().ClassName(), [](TComponent* owner) -> TComponent* { return new C(owner); });
    FInfo.AddField({std::move(name),
                    [field](TObject& o, TComponent* value) {
                      C* typed = value ? dynamic_cast<C*>(value) : nullptr;
                      if (value && !typed) return false;
                      static_cast<T&>(o).*field = typed;
                      return true;
                    },
                    [field](TObject& o) -> TComponent* { return static_cast<T&>(o).*field; }});
    return *this;
  }

 private:
  static TPropInfo Make(std::string name, TPropKind kind) {
    TPropInfo p;
    p.Name = std::move(name);
    p.Kind = kind;
    return p;
  }

  template <class F, class... A>
  static decltype(auto) Invoke(F& f, TObject& o, A&&... args) {
    return std::invoke(f, static_cast<T&>(o), std::forward<A>(args)...);
  }

  template <class G, class S>
  TPublisher& Ordinal(std::string name, TPropKind kind, G get, S set, TIdentTable idents) {
    TPropInfo p = Make(std::move(name), kind);
    p.Idents = std::move(idents);
    if constexpr (!std::is_null_pointer_v<G>)
      p.GetOrdinal = [get](TObject& o) { return static_cast<std::int64_t>(Invoke(get, o)); };
    if constexpr (std::is_member_object_pointer_v<S>) {
      p.SetOrdinal = [set](TObject& o, std::int64_t v) {
        auto& field = static_cast<T&>(o).*set;
        field = static_cast<std::remove_cvref_t<decltype(field)>>(v);
      };
    } else {
      p.SetOrdinal = [set](TObject& o, std::int64_t v) { Invoke(set, o, detail::TOrdinalArg{v}); };
    }
    FInfo.AddProperty(std::move(p));
    return *this;
  }

  TClassInfo& FInfo;
};

// Resolves a dotted path ("Font.Height") from instance through its object properties.
struct TPropTarget {
  TObject* Instance = nullptr;
  const TPropInfo* Info = nullptr;
};
// Raises EPropertyError "Property <path> does not exist" when a step is missing.
TPropTarget FindPropTarget(TObject& instance, std::string_view path);

// Sets a property by (dotted) name after checking the value's kind against the
// property's; raises EPropertyError naming the property. Events are bound to the
// published method of methodRoot (the instance itself when null) named by the value.
void SetPropValue(TObject& instance, std::string_view path, const TValue& value,
                  TObject* methodRoot = nullptr);
// The property's value as it would be stored: integers (or their identifier when the
// table has one), strings, booleans, enumeration identifiers, sets. Events, objects and
// binary properties have no readable value and raise EPropertyError.
TValue GetPropValue(TObject& instance, std::string_view path);

// Names compare without regard to ASCII letter case.
bool SameText(std::string_view a, std::string_view b);

}  // namespace vcl

// Declares a class's run-time type information; put at the top of the class body.
// Leaves the access at public.
#define VCL_CLASS(Self, Base)                                                          \
 public:                                                                               \
  using inherited = Base;                                                              \
  static const ::vcl::TClassInfo& StaticClassInfo();                                   \
  const ::vcl::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }    \
                                                                                       \
 private:                                                                              \
  friend class ::vcl::TPublisher<Self>;                                                \
  static void PublishMembers(::vcl::TPublisher<Self>& p);                              \
                                                                                       \
 public:

// Defines the class's type information; the block that follows lists its published
// members through the publisher `p`. Use the class's unqualified name inside its
// namespace; a qualified name also works, the class name is the last component.
#define VCL_PUBLISH(Self)                                                              \
  const ::vcl::TClassInfo& Self::StaticClassInfo() {                                   \
    static const ::vcl::TClassInfo info = [] {                                         \
      ::vcl::TClassInfo built(#Self, &inherited::StaticClassInfo());                   \
      ::vcl::TPublisher<Self> publisher(built);                                        \
      PublishMembers(publisher);                                                       \
      return built;                                                                    \
    }();                                                                               \
    return info;                                                                       \
  }                                                                                    \
  void Self::PublishMembers([[maybe_unused]] ::vcl::TPublisher<Self>& p)
