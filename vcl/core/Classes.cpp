/*
 * Implements component ownership, a line list and a class registry. Each owner keeps its
 * components in insertion order plus a map from upper-cased name, so lookups ignore letter case.
 * Inserting a component validates its name, links it to the owner, passes on the owner's design
 * state and sends opInsert down the owned tree unless the owner is loading. Destruction clears the
 * component's guarded links and paired notices first, then deletes the components it owns (last
 * first), then leaves its owner. The registry maps upper-cased class names to metaclass pointers
 * that the caller keeps alive.
 */
#include "Classes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <stdexcept>

#include "vcl/core/SysUtils.h"
#include "vcl/core/TypInfo.h"

namespace vcl {

namespace {

// std::erase removes every occurrence, so a pointer listed twice leaves entirely.
template <class T>
void Erase(std::vector<T*>& List, T* Item) {
  std::erase(List, Item);
}

}  // namespace

bool IsValidIdent(std::string_view Name) {
  auto Alpha = [](char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; };
  auto Digit = [](char C) { return C >= '0' && C <= '9'; };
  // Only ASCII letters count: "_a1" passes, "1a" fails on its first character, and an empty name
  // fails.
  if (Name.empty() || !Alpha(Name.front())) return false;
  return std::all_of(Name.begin(), Name.end(), [&](char C) { return Alpha(C) || Digit(C); });
}

// ---- TComponent

const TMetaClass& TComponent::StaticClass() {
  static const TMetaClass Meta{"TComponent", &typeid(TComponent), &TObject::StaticClass()};
  return Meta;
}
const TMetaClass& TComponent::ClassType() const { return StaticClass(); }

TComponent::TComponent(TComponent* AOwner) {
  if (!AOwner) return;
  // A throw from ValidateRename happens before FOwner is set, so the catch has nothing to undo; a
  // throw from Notification comes after FOwner is set, which the catch undoes.
  try {
    AOwner->InsertComponent(this);
  } catch (...) {
    // No destructor runs for a constructor that throws: the owner must not keep this.
    if (FOwner) {
      Erase(FOwner->FComponents, this);
      FOwner = nullptr;
    }
    throw;
  }
}

void TComponentLink::Reset(TComponent* Target) {
  // Resetting to the same target returns early, which keeps FLinks free of duplicate entries.
  if (Target == FTarget) return;
  if (FTarget) Erase(FTarget->FLinks, this);
  FTarget = Target;
  if (Target) Target->FLinks.push_back(this);
}

void TObjectRef::Reset(TObject* Obj) {
  // The dynamic_cast decides the member: a component goes into the guarded ref and anything else
  // into FPlain, so at most one of them is non-null.
  auto* C = dynamic_cast<TComponent*>(Obj);
  FComponent = C;
  FPlain = C ? nullptr : Obj;
}

TObject* TObjectRef::Get() const noexcept { return FPlain ? FPlain : FComponent.Get(); }

TComponent::~TComponent() {
  // These calls repeat harmlessly after a subclass has already run them, because they find empty
  // lists.
  Destroying();
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::Destroying() {
  FComponentState.Include(csDestroying);
  // FTarget is cleared directly rather than through Reset, which would erase from FLinks while the
  // loop walks it.
  for (TComponentLink* Link : FLinks) Link->FTarget = nullptr;
  FLinks.clear();
  while (!FFreeNotifies.empty()) {
    // The entry is popped, and its mirror in Other erased, before the notice. Other's
    // RemoveFreeNotification then finds nothing, and the loop rereads back() in case the notice
    // removed further entries.
    TComponent* Other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    Erase(Other->FFreeNotifies, this);
    Other->Notification(this, opRemove);
  }
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* Child = FComponents.back();
    FComponents.pop_back();
    if (!Child->FName.empty()) FNames.erase(UpperCase(Child->FName));
    // Clearing FOwner first stops the child's destructor from calling RemoveComponent on this
    // owner, so no opRemove notice is sent for these children.
    Child->FOwner = nullptr;
    delete Child;
  }
}

void TComponent::InsertComponent(TComponent* AComponent) {
  // Validation comes before any change, so a duplicate name throws with nothing altered.
  ValidateRename(AComponent, AComponent->FName);
  FComponents.push_back(AComponent);
  if (!AComponent->FName.empty()) FNames[UpperCase(AComponent->FName)] = AComponent;
  AComponent->FOwner = this;
  if (FComponentState.Contains(csDesigning)) AComponent->SetDesigning(true);
  // While a form is read its components hear nothing of each other's arrival (they meet
  // through the references resolved at the end), which keeps reading linear in size.
  if (FComponentState.Contains(csLoading))
    TComponent::NotifyOwnerOnly(AComponent, opInsert);
  else
    Notification(AComponent, opInsert);
}

void TComponent::NotifyOwnerOnly(TComponent* AComponent, TOperation Operation) {
  // The flag is reset on both the normal and the throwing path; while it is set, the base
  // Notification skips forwarding.
  FNotifyOwnerOnly = true;
  try {
    Notification(AComponent, Operation);
  } catch (...) {
    FNotifyOwnerOnly = false;
    throw;
  }
  FNotifyOwnerOnly = false;
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  Erase(FComponents, AComponent);
  if (!AComponent->FName.empty()) {
    auto It = FNames.find(UpperCase(AComponent->FName));
    // The map entry goes only if it points at this component, so a different holder of the name
    // keeps it.
    if (It != FNames.end() && It->second == AComponent) FNames.erase(It);
  }
  AComponent->FOwner = nullptr;
  Notification(AComponent, opRemove);
}

void TComponent::ValidateRename(TComponent* AComponent, std::string_view NewName) const {
  if (NewName.empty()) return;
  auto It = FNames.find(UpperCase(NewName));
  // The component itself is no clash: renaming "Edit1" to "edit1" finds itself under "EDIT1" and
  // passes.
  if (It != FNames.end() && It->second != AComponent)
    throw EComponentError("A component named " + std::string(NewName) + " already exists");
}

void TComponent::SetName(const std::string& Value) {
  // The identifier is checked, then the clash, then the map entries are swapped, so a throw leaves
  // the name and the map unchanged.
  if (Value == FName) return;
  if (!Value.empty() && !IsValidIdent(Value))
    throw EComponentError("'" + Value + "' is not a valid component name");
  if (FOwner) {
    FOwner->ValidateRename(this, Value);
    if (!FName.empty()) FOwner->FNames.erase(UpperCase(FName));
    if (!Value.empty()) FOwner->FNames[UpperCase(Value)] = this;
  }
  FName = Value;
}

void TComponent::SetForeignName(std::string Value) {
  // Skips the identifier check, which is refused for an owned component because its owner's map
  // looks names up.
  if (FOwner) throw EComponentError("a component with an owner needs a valid name");
  FName = std::move(Value);
}

TComponent* TComponent::FindComponent(std::string_view AName) const {
  if (AName.empty()) return nullptr;
  auto It = FNames.find(UpperCase(AName));
  return It == FNames.end() ? nullptr : It->second;
}

void TComponent::SetDesigning(bool Value) {
  if (Value)
    FComponentState.Include(csDesigning);
  else
    FComponentState.Exclude(csDesigning);
  for (TComponent* C : FComponents) C->SetDesigning(Value);
}

void TComponent::Loading() { FComponentState.Include(csLoading); }

void TComponent::Loaded() { FComponentState.Exclude(csLoading); }

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  // The check covers only this side, because both sides always add and remove the pair together.
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(AComponent);
    AComponent->FFreeNotifies.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  Erase(FFreeNotifies, AComponent);
  Erase(AComponent->FFreeNotifies, this);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // Every opRemove drops any pairing with the departed component, so neither list keeps a pointer
  // to it.
  if (Operation == opRemove && AComponent) RemoveFreeNotification(AComponent);
  if (FNotifyOwnerOnly) return;
  // From the last to the first, re-checked after each: a component may leave the list
  // (or take others with it) while it hears of another's removal.
  for (std::size_t I = FComponents.size(); I > 0;) {
    --I;
    FComponents[I]->Notification(AComponent, Operation);
    if (I > FComponents.size()) I = FComponents.size();
  }
}

// ---- TStringList

void TStringList::Insert(int Index, std::string S) {
  // Index == Count is allowed and appends.
  if (Index < 0 || Index > Count()) throw std::out_of_range("TStringList::Insert");
  FLines.insert(FLines.begin() + Index, std::move(S));
}

void TStringList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("TStringList::Delete");
  FLines.erase(FLines.begin() + Index);
}

// Example: "a\r\nb\n\nc" gives "a", "b", "" and "c"; "a\n" gives only "a"; empty input gives no
// lines.
void TStringList::SetText(std::string_view Bytes) {
  FLines.clear();
  std::size_t Start = 0;
  for (std::size_t I = 0; I < Bytes.size(); ++I) {
    char C = Bytes[I];
    if (C != '\r' && C != '\n') continue;
    FLines.emplace_back(Bytes.substr(Start, I - Start));
    if (C == '\r' && I + 1 < Bytes.size() && Bytes[I + 1] == '\n') ++I;
    Start = I + 1;
  }
  if (Start < Bytes.size()) FLines.emplace_back(Bytes.substr(Start));
}

std::string TStringList::Text() const {
  std::size_t Size = 0;
  // Reserves the exact size: each line plus two bytes for CR LF.
  for (const std::string& L : FLines) Size += L.size() + 2;
  std::string R;
  R.reserve(Size);
  for (const std::string& L : FLines) {
    R += L;
    R += "\r\n";
  }
  return R;
}

void TStringList::LoadFromFile(const std::string& FileName) {
  int Fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) throw EFOpenError(FileErrorText("Cannot open file", FileName, errno));
  std::string Bytes;
  char Buf[65536];
  for (;;) {
    ssize_t N = ::read(Fd, Buf, sizeof Buf);
    // An interrupted read is retried; the whole file is gathered before SetText, so a failed read
    // leaves the list unchanged.
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      int Err = errno;
      ::close(Fd);
      throw EFOpenError(FileErrorText("Cannot read file", FileName, Err));
    }
    if (N == 0) break;
    Bytes.append(Buf, static_cast<std::size_t>(N));
  }
  ::close(Fd);
  SetText(Bytes);
}

void TStringList::SaveToFile(const std::string& FileName) const {
  // A read-only file is reported as EACCES before open can truncate anything.
  if (FileIsReadOnly(FileName)) throw EFCreateError(FileErrorText("Cannot create file", FileName, EACCES));
  int Fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (Fd < 0) throw EFCreateError(FileErrorText("Cannot create file", FileName, errno));
  std::string Bytes = Text();
  std::size_t Done = 0;
  while (Done < Bytes.size()) {
    // A partial write advances Done and the rest is written on the next pass.
    ssize_t N = ::write(Fd, Bytes.data() + Done, Bytes.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      int Err = errno;
      ::close(Fd);
      throw EInOutError(FileErrorText("Cannot write file", FileName, Err));
    }
    Done += static_cast<std::size_t>(N);
  }
  if (::close(Fd) != 0) throw EInOutError(FileErrorText("Cannot write file", FileName, errno));
}

// ---- class registry

namespace {
// Never destroyed: a library's start-up code takes its classes out at process exit,
// after the C++ objects of every module are gone.
std::map<std::string, const TMetaClass*, std::less<>>& Registry() {
  static auto* Classes = new std::map<std::string, const TMetaClass*, std::less<>>;
  return *Classes;
}
}  // namespace

// A second class under the same upper-cased name replaces the first.
void RegisterClass(const TMetaClass& Class) { Registry()[UpperCase(Class.ClassName)] = &Class; }

// By address only: a library's classes are taken out after their objects are gone.
void UnRegisterClass(const TMetaClass& Class) {
  // Matches by pointer, so every entry for this metaclass goes, whatever its key.
  std::erase_if(Registry(), [&](const auto& Entry) { return Entry.second == &Class; });
}

std::vector<const TMetaClass*> RegisteredClasses() {
  std::vector<const TMetaClass*> Result;
  // The result is ordered by upper-cased name, since the registry is a std::map.
  for (const auto& [Name, Class] : Registry()) Result.push_back(Class);
  return Result;
}

const TMetaClass* FindClass(std::string_view ClassName) {
  auto It = Registry().find(UpperCase(ClassName));
  return It == Registry().end() ? nullptr : It->second;
}

}  // namespace vcl
