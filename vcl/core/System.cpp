/*
 * Gives every TObject a run-time class name. ClassName returns the name from the class's own
 * TMetaClass, unless the object's dynamic type differs from the type that information was declared
 * for. In that case the demangled C++ name is built once and cached.
 */
#include "System.h"

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

#include "vcl/core/TypInfo.h"

namespace vcl {

namespace {

// "app::detail::TMyButton" -> "TMyButton": the name as written in C++, without namespaces.
std::string ShortName(const std::type_info& Type) {
  int Status = 0;
  // __cxa_demangle returns a malloc'd buffer, freed here with std::free. On failure, the mangled
  // type_info name is used as it is.
  std::unique_ptr<char, void (*)(void*)> Full(abi::__cxa_demangle(Type.name(), nullptr, nullptr, &Status), std::free);
  std::string Name = Status == 0 && Full ? Full.get() : Type.name();
  int Depth = 0;
  std::size_t Start = 0;
  for (std::size_t I = 0; I < Name.size(); ++I) {
    char C = Name[I];
    if (C == '<') ++Depth;
    if (C == '>') --Depth;
    // Only a "::" outside template brackets moves the start, so "app::TBox<ns::TItem>" gives
    // "TBox<ns::TItem>".
    if (Depth == 0 && C == ':' && I + 1 < Name.size() && Name[I + 1] == ':') Start = I + 2;
  }
  return Name.substr(Start);
}

// The names of classes that declare no class information of their own, made once each.
std::string_view UndeclaredName(const std::type_info& Type) {
  static std::mutex Lock;
  static std::map<std::type_index, std::string> Names;
  std::lock_guard Guard(Lock);
  // Map nodes never move and no entry is erased, so the returned view stays valid after the lock
  // is released.
  auto [It, Added] = Names.try_emplace(std::type_index(Type));
  if (Added) It->second = ShortName(Type);
  return It->second;
}

}  // namespace

const TMetaClass& TObject::StaticClass() {
  static const TMetaClass Meta{"TObject", &typeid(TObject)};
  return Meta;
}

const TMetaClass& TObject::ClassType() const { return StaticClass(); }

std::string_view TObject::ClassName() const {
  const TMetaClass& Declared = ClassType();
  const std::type_info& Actual = typeid(*this);
  if (!Declared.Type || *Declared.Type == Actual) return Declared.ClassName;
  return UndeclaredName(Actual);
}

bool TObject::InheritsFrom(const TMetaClass& Class) const { return ClassType().InheritsFrom(Class); }

}  // namespace vcl
