// Components (ownership, names, removal notices), the line list, the class registry.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vcl/core/Events.h"
#include "vcl/core/Export.h"
#include "vcl/core/System.h"

namespace vcl {

// A small set over an enumeration whose values are below 32.
template <class E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> Items) {
    for (E I : Items) Include(I);
  }
  constexpr bool Contains(E Item) const { return FBits & Bit(Item); }
  constexpr void Include(E Item) { FBits |= Bit(Item); }
  constexpr void Exclude(E Item) { FBits &= ~Bit(Item); }
  constexpr bool operator==(const TSet&) const = default;

 private:
  static constexpr std::uint32_t Bit(E Item) { return std::uint32_t{1} << static_cast<unsigned>(Item); }
  std::uint32_t FBits = 0;
};

enum TOperation { opInsert, opRemove };

class TComponent;

// The untyped half of TComponentRef: a link that its component clears when it goes.
class QUARVEL_EXPORT TComponentLink {
 public:
  TComponentLink() = default;
  TComponentLink(const TComponentLink&) = delete;
  TComponentLink& operator=(const TComponentLink&) = delete;
  ~TComponentLink() { Reset(nullptr); }

  TComponent* Get() const noexcept { return FTarget; }
  void Reset(TComponent* Target);

 private:
  friend class TComponent;
  TComponent* FTarget = nullptr;
};

// A guarded pointer: reads null from the moment its component begins to be destroyed,
// so that code which ran a modal box or a foreign handler can tell whether what it
// holds is still there.
template <class T>
class TComponentRef {
 public:
  TComponentRef() = default;
  TComponentRef(T* Target) { FLink.Reset(Target); }  // NOLINT: a pointer converts, as in Qt's QPointer
  TComponentRef(const TComponentRef& Other) { FLink.Reset(Other.FLink.Get()); }
  TComponentRef& operator=(const TComponentRef& Other) {
    FLink.Reset(Other.FLink.Get());
    return *this;
  }
  TComponentRef& operator=(T* Target) {
    FLink.Reset(Target);
    return *this;
  }

  T* Get() const noexcept { return static_cast<T*>(FLink.Get()); }
  T* operator->() const noexcept { return Get(); }
  T& operator*() const noexcept { return *Get(); }
  operator T*() const noexcept { return Get(); }  // NOLINT
  explicit operator bool() const noexcept { return FLink.Get() != nullptr; }

 private:
  TComponentLink FLink;
};

// Any object, held as long as it may be used: a component through a guarded pointer,
// which reads null once the component is gone; any other object plainly, since it
// belongs to whoever passed it and outlives the call.
class QUARVEL_EXPORT TObjectRef {
 public:
  TObjectRef() = default;
  explicit TObjectRef(TObject* Obj) { Reset(Obj); }
  void Reset(TObject* Obj);
  TObject* Get() const noexcept;

 private:
  TObject* FPlain = nullptr;
  TComponentRef<TComponent> FComponent;
};
enum TComponentStateItem { csLoading, csDesigning, csDestroying };
using TComponentState = TSet<TComponentStateItem>;

class QUARVEL_EXPORT TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  // Sends the removal notices, releases the owned components, then leaves the owner.
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const noexcept { return FOwner; }
  const std::string& Name() const noexcept { return FName; }
  // An identifier (or empty), unique among the owner's components, letter case aside.
  void SetName(const std::string& Value);

  int ComponentCount() const noexcept { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int Index) const { return FComponents.at(static_cast<std::size_t>(Index)); }
  TComponent* FindComponent(std::string_view AName) const;

  TComponentState ComponentState() const noexcept { return FComponentState; }
  // Marks this component and everything it owns as living in the form designer.
  void SetDesigning(bool Value);
  // Form reading brackets each component with these; Loaded ends the csLoading state.
  void Loading();
  virtual void Loaded();

  // AComponent is told (opRemove) when this component goes, and the other way round,
  // whatever their owners.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  // Releases every owned component, the last inserted first.
  void DestroyComponents();

  const TMetaClass& ClassType() const override;
  static const TMetaClass& StaticClass();

 protected:
  // The first half of destruction: marks the component as destroying, clears the guarded
  // pointers to it and sends the removal notices. A class whose destructor must release
  // its owned components before its own parts (a control, before its widget) calls this
  // and DestroyComponents first; the base destructor then finds nothing left to do.
  void Destroying();
  // A component without an owner that stands for an object from outside the platform
  // carries that object's name as it is: no owner looks it up, so it need not be an
  // identifier.
  void SetForeignName(std::string Value);

  // Told of components inserted into or removed from the owner, and of the removal of
  // components this one asked to hear about. Overrides call the inherited one first.
  virtual void Notification(TComponent* AComponent, TOperation Operation);

 private:
  friend class TComponentLink;
  void ValidateRename(TComponent* AComponent, std::string_view NewName) const;
  // Notification as the owner alone hears it, passed on to none of its components.
  void NotifyOwnerOnly(TComponent* AComponent, TOperation Operation);

  TComponent* FOwner = nullptr;
  std::string FName;
  std::vector<TComponent*> FComponents;
  std::unordered_map<std::string, TComponent*> FNames;  // owned components by upper-case name
  bool FNotifyOwnerOnly = false;
  std::vector<TComponent*> FFreeNotifies;
  std::vector<TComponentLink*> FLinks;  // guarded pointers to this component
  TComponentState FComponentState;
};

// A plain list of lines with the platform's whole-file reading and writing.
class QUARVEL_EXPORT TStringList {
 public:
  int Count() const noexcept { return static_cast<int>(FLines.size()); }
  const std::string& Strings(int Index) const { return FLines.at(static_cast<std::size_t>(Index)); }
  void Add(std::string S) { FLines.push_back(std::move(S)); }
  void Insert(int Index, std::string S);
  void Delete(int Index);
  void Clear() noexcept { FLines.clear(); }

  // A line ends at CR LF, at a CR alone or at an LF alone; a final break adds no empty line.
  void SetText(std::string_view Bytes);
  // Every line followed by CR LF, the last one included; bytes as they are.
  std::string Text() const;

  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName) const;

 private:
  std::vector<std::string> FLines;
};

// Class registry: form files name classes, the registry creates them.
QUARVEL_EXPORT void RegisterClass(const TMetaClass& Class);
QUARVEL_EXPORT const TMetaClass* FindClass(std::string_view ClassName);
QUARVEL_EXPORT void UnRegisterClass(const TMetaClass& Class);
QUARVEL_EXPORT std::vector<const TMetaClass*> RegisteredClasses();

// True for a name a component may carry: a letter or '_' first, then letters, digits, '_'.
QUARVEL_EXPORT bool IsValidIdent(std::string_view Name);

}  // namespace vcl
