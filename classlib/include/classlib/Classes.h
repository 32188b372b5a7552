// Components with owners and names, published members, the class registry, notify
// events and the string list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "classlib/SysUtils.h"
#include "classlib/TypInfo.h"

namespace vcl {

class TReader;

// Root of every class with run-time type information (see TypInfo.h).
class TObject {
 public:
  virtual ~TObject() = default;

  static const TClassInfo& StaticClassInfo();
  virtual const TClassInfo& ClassInfo() const { return StaticClassInfo(); }
  const std::string& ClassName() const { return ClassInfo().ClassName(); }
  bool InheritsFrom(const TClassInfo& ancestor) const { return ClassInfo().InheritsFrom(ancestor); }

  // The published method of that name bound to this object; empty when there is none.
  TNotifyEvent MethodAddress(std::string_view name);
  // The published field of that name, or nullptr.
  const TFieldInfo* FieldAddress(std::string_view name) const { return ClassInfo().FindField(name); }
};

// An object whose published properties can be stored and read.
class TPersistent : public TObject {
  VCL_CLASS(TPersistent, TObject)
};

// A list of texts that keeps the order they were added in, duplicates included.
class TStringList : public TPersistent {
  VCL_CLASS(TStringList, TPersistent)
 public:
  int Add(const std::string& text);
  void Clear() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  const std::string& operator[](int index) const { return FItems.at(static_cast<std::size_t>(index)); }
  const std::vector<std::string>& Items() const { return FItems; }

 private:
  std::vector<std::string> FItems;
};

// Raised for an invalid or duplicate component name.
class EComponentError : public Exception {
 public:
  using Exception::Exception;
};

// Flags of TComponent::ComponentState.
enum TComponentStateFlag : std::uint32_t {
  csLoading = 1u << 0,     // from reading its layout until its Loaded() has run
  csReading = 1u << 1,     // while its own properties and children are being read
  csDestroying = 1u << 2,  // once its destructor has begun
};
using TComponentState = std::uint32_t;

// A component belongs to its owner, which destroys it; it has a name unique among
// the components of that owner. Published: Name, Tag, and Left/Top, the place of a
// non-visual component's symbol in a layout designer (controls publish their own).
class TComponent : public TPersistent {
  VCL_CLASS(TComponent, TPersistent)
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  // A name is empty or an identifier (letter or '_', then letters, digits, '_'), unique
  // among the owner's components (letter case ignored); else EComponentError. Naming a
  // component assigns it to the owner's published field of that name.
  virtual void SetName(const std::string& name);
  std::int32_t Tag() const { return FTag; }
  void SetTag(std::int32_t value) { FTag = value; }
  std::int32_t DesignLeft() const { return FDesignLeft; }
  std::int32_t DesignTop() const { return FDesignTop; }

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const { return FComponents.at(static_cast<std::size_t>(index)); }
  // Letter case ignored, as names are identifiers.
  TComponent* FindComponent(const std::string& name) const;
  // Takes ownership of component (from its former owner, if any). A name that one of
  // this owner's components has already raises EComponentError and changes nothing.
  void InsertComponent(TComponent* component);
  // Gives up ownership; the caller then owns component.
  void RemoveComponent(TComponent* component);

  TComponentState ComponentState() const { return FComponentState; }
  void IncludeState(TComponentState flags) { FComponentState |= flags; }
  void ExcludeState(TComponentState flags) { FComponentState &= ~flags; }

  // Reads this component's properties and children from the reader; a form overrides
  // it to do work around the reading (calling the inherited one to read).
  virtual void ReadState(TReader& reader);
  // The component the layout nests this one in (the form for a control placed on it);
  // called before the component's properties are read. Controls adopt the parent here.
  virtual void SetParentComponent(TComponent* parent) { (void)parent; }
  // Called once a stored layout has been read into the component; clears csLoading.
  virtual void Loaded();

 private:
  void SetReference(bool enable);
  // Keeps the owner's index of names in step with FName; the owner must hold no other
  // component of the new name.
  void AssignName(const std::string& name);

  TComponent* FOwner = nullptr;
  std::string FName;
  std::int32_t FTag = 0;
  std::int32_t FDesignLeft = 0;
  std::int32_t FDesignTop = 0;
  TComponentState FComponentState = 0;
  std::vector<TComponent*> FComponents;
  // The named ones among FComponents by name with its letters folded as SameText folds
  // them: finding a name or checking it is unique walks no list, so a layout of many
  // components reads in time proportional to its size.
  std::unordered_map<std::string, TComponent*> FComponentsByName;
};

// Raised by FindClass: "Class <name> not found".
class EClassNotFound : public Exception {
 public:
  using Exception::Exception;
};

struct TComponentClass {
  std::string Name;
  TComponentFactory Create;
};

// Makes a class known by name (exact, letter case included) to the layout reader.
// Registering a name again replaces the earlier factory.
void RegisterClass(const std::string& name, TComponentFactory factory);
// Registers T under its published class name, created with `new T(owner)`.
template <class T>
void RegisterClass() {
  RegisterClass(T::StaticClassInfo().ClassName(), [](TComponent* owner) -> TComponent* { return new T(owner); });
}
// The class of that exact name, or nullptr.
const TComponentClass* GetClass(std::string_view name);
// The class of that exact name; raises EClassNotFound when there is none.
const TComponentClass& FindClass(std::string_view name);
void UnRegisterClass(std::string_view name);

}  // namespace vcl
