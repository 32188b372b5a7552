#include "classlib/Classes.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>

#include "classlib/Streaming.h"

namespace vcl {

// TObject is the one class without a base, so it spells out what VCL_PUBLISH makes.
const TClassInfo& TObject::StaticClassInfo() {
  static const TClassInfo info("TObject", nullptr);
  return info;
}

TNotifyEvent TObject::MethodAddress(std::string_view name) {
  const TMethodInfo* method = ClassInfo().FindMethod(name);
  if (!method) return {};
  return [this, call = method->Call](TObject* sender) { call(*this, sender); };
}

VCL_PUBLISH(TPersistent) {}

VCL_PUBLISH(TStringList) {}

int TStringList::Add(const std::string& text) {
  FItems.push_back(text);
  return Count() - 1;
}

VCL_PUBLISH(TComponent) {
  p.String("Name", &TComponent::Name, &TComponent::SetName);
  p.Integer("Tag", &TComponent::FTag);
  p.Integer("Left", &TComponent::FDesignLeft);
  p.Integer("Top", &TComponent::FDesignTop);
}

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  FComponentState |= csDestroying;
  // Owned components go last-created first; each removes itself from the list.
  while (!FComponents.empty()) delete FComponents.back();
  if (FOwner) FOwner->RemoveComponent(this);
}

namespace {

// The index key of a name: ASCII letters folded to lower case, exactly the letters
// SameText ignores the case of; every other byte as it is.
std::string NameKey(std::string_view name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

bool IsValidIdent(const std::string& name) {
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (name.empty() || !alpha(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

}  // namespace

void TComponent::SetName(const std::string& name) {
  if (name == FName) return;
  if (!name.empty() && !IsValidIdent(name))
    throw EComponentError("'" + name + "' is not a valid component name");
  if (FOwner && !name.empty()) {
    TComponent* other = FOwner->FindComponent(name);
    if (other && other != this) throw EComponentError("A component named " + name + " already exists");
  }
  SetReference(false);
  AssignName(name);
  SetReference(true);
}

void TComponent::AssignName(const std::string& name) {
  if (FOwner) {
    auto& index = FOwner->FComponentsByName;
    if (!FName.empty()) {
      auto it = index.find(NameKey(FName));
      if (it != index.end() && it->second == this) index.erase(it);
    }
    if (!name.empty()) index[NameKey(name)] = this;
  }
  FName = name;
}

// Points the owner's published field named like this component at it, or clears it.
// While the owner is being destroyed its ClassInfo() is that of the class whose
// destructor runs, so fields of already destroyed descendants are never touched.
void TComponent::SetReference(bool enable) {
  if (!FOwner || FName.empty()) return;
  const TFieldInfo* field = FOwner->FieldAddress(FName);
  if (!field) return;
  if (enable) {
    if (!field->Assign(*FOwner, this))
      throw EComponentError("Field " + FOwner->ClassName() + "." + FName + " does not hold a " + ClassName());
  } else if (field->Get(*FOwner) == this) {
    field->Assign(*FOwner, nullptr);
  }
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  if (name.empty()) return nullptr;
  auto it = FComponentsByName.find(NameKey(name));
  return it == FComponentsByName.end() ? nullptr : it->second;
}

void TComponent::InsertComponent(TComponent* component) {
  if (component->FOwner == this) return;
  if (FindComponent(component->FName))
    throw EComponentError("A component named " + component->FName + " already exists");
  if (component->FOwner) component->FOwner->RemoveComponent(component);
  FComponents.push_back(component);
  if (!component->FName.empty()) FComponentsByName[NameKey(component->FName)] = component;
  component->FOwner = this;
  component->SetReference(true);
}

void TComponent::RemoveComponent(TComponent* component) {
  component->SetReference(false);
  // From the back: an owner being destroyed removes its components last-created first.
  auto it = std::find(FComponents.rbegin(), FComponents.rend(), component);
  if (it != FComponents.rend()) FComponents.erase(std::next(it).base());
  if (!component->FName.empty()) {
    auto named = FComponentsByName.find(NameKey(component->FName));
    if (named != FComponentsByName.end() && named->second == component) FComponentsByName.erase(named);
  }
  component->FOwner = nullptr;
}

void TComponent::ReadState(TReader& reader) { reader.ReadData(*this); }

void TComponent::Loaded() { ExcludeState(csLoading); }

namespace {

std::map<std::string, TComponentClass, std::less<>>& ClassRegistry() {
  static std::map<std::string, TComponentClass, std::less<>> registry;
  return registry;
}

}  // namespace

void RegisterClass(const std::string& name, TComponentFactory factory) {
  ClassRegistry()[name] = TComponentClass{name, std::move(factory)};
}

const TComponentClass* GetClass(std::string_view name) {
  auto& registry = ClassRegistry();
  auto it = registry.find(name);
  return it == registry.end() ? nullptr : &it->second;
}

const TComponentClass& FindClass(std::string_view name) {
  const TComponentClass* cls = GetClass(name);
  if (!cls) throw EClassNotFound("Class " + std::string(name) + " not found");
  return *cls;
}

void UnRegisterClass(std::string_view name) {
  auto& registry = ClassRegistry();
  auto it = registry.find(name);
  if (it != registry.end()) registry.erase(it);
}

}  // namespace vcl
