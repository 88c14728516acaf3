/*
 * Looks up class information by walking Parent pointers from a class up to the root. The derived
 * class is searched first, so a property or method it declares hides a base one of the same name,
 * with names compared by SameText.
 */
#include "TypInfo.h"

namespace vcl {

int TEnumInfo::Ordinal(std::string_view Value) const {
  for (std::size_t I = 0; I < Values.size(); ++I)
    if (SameText(Values[I], Value)) return static_cast<int>(I);
  return -1;
}

bool TMetaClass::InheritsFrom(const TMetaClass& Other) const {
  // Classes are compared by address, so only the very same TMetaClass object counts as a match.
  for (const TMetaClass* C = this; C; C = C->Parent)
    if (C == &Other) return true;
  return false;
}

std::vector<const TPropInfo*> TMetaClass::AllProps() const {
  std::vector<const TPropInfo*> Result = Parent ? Parent->AllProps() : std::vector<const TPropInfo*>{};
  for (const TPropInfo& P : Props) Result.push_back(&P);
  return Result;
}

const TPropInfo* TMetaClass::FindProp(std::string_view Name) const {
  for (const TMetaClass* C = this; C; C = C->Parent)
    for (const TPropInfo& P : C->Props)
      if (SameText(P.Name, Name)) return &P;
  return nullptr;
}

const TMethodInfo* TMetaClass::FindMethod(std::string_view Name) const {
  for (const TMetaClass* C = this; C; C = C->Parent)
    for (const TMethodInfo& M : C->Methods)
      if (SameText(M.Name, Name)) return &M;
  return nullptr;
}

}  // namespace vcl
