// Published properties and methods: one table per class, shared by the form
// reader, the form writer and the designer host.
#pragma once

#include <any>
#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <vector>

#include "vcl/core/Classes.h"
#include "vcl/core/Events.h"
#include "vcl/core/Export.h"
#include "vcl/core/SysUtils.h"
#include "vcl/core/System.h"

namespace vcl {

class TComponent;

enum class TTypeKind { Boolean, Integer, Enumeration, String, Class, Method };

struct TEnumInfo {
  std::string_view Name;
  std::vector<std::string_view> Values;  // by ordinal
  const std::type_info* Type = nullptr;  // the C++ enumeration
  int Ordinal(std::string_view Value) const;  // letter case aside; -1 when unknown
};

// A reference to a method by name on an instance, as stored in a form file.
struct TMethodRef {
  std::string Name;          // empty: unassigned
  TObject* Instance = nullptr;
};

using TValue = std::variant<bool, std::int32_t, std::string, TComponent*, TMethodRef>;

struct TPropInfo {
  std::string_view Name;
  TTypeKind Kind;
  const TEnumInfo* EnumType = nullptr;     // Enumeration
  const TMetaClass* ClassType = nullptr;   // Class: what a reference must be
  std::function<TValue(const TObject&)> Get;
  std::function<void(TObject&, const TValue&)> Set;
  const std::type_info* Type = nullptr;  // the property's C++ type (an event's handler type)
};

// A published method: code that an event of the matching signature can be bound to.
struct TMethodInfo {
  std::string_view Name;
  std::any Code;  // std::function<void(TObject& Self, Args...)>
};

struct QUARVEL_EXPORT TMetaClass {
  std::string_view ClassName;
  // The C++ class this information was declared for: an instance of a class derived
  // from it that declares none of its own still reports its own name.
  const std::type_info* Type = nullptr;
  const TMetaClass* Parent = nullptr;
  TComponent* (*Create)(TComponent* Owner) = nullptr;  // null: not creatable from a form
  std::vector<TPropInfo> Props = {};                    // own, in published order
  std::vector<TMethodInfo> Methods = {};

  bool InheritsFrom(const TMetaClass& Other) const;
  // Inherited properties first, each class's in its published order.
  std::vector<const TPropInfo*> AllProps() const;
  // Letter case aside, as form files name them.
  const TPropInfo* FindProp(std::string_view Name) const;
  const TMethodInfo* FindMethod(std::string_view Name) const;
};

template <class T>
TComponent* Creator(TComponent* Owner) {
  return new T(Owner);
}

namespace detail {

template <class T>
struct IsEvent : std::false_type {};
template <class... A>
struct IsEvent<TEvent<A...>> : std::true_type {};

template <class... A>
TEvent<A...> BindMethod(const TMethodRef& Ref, std::string_view PropName) {
  if (Ref.Name.empty()) return {};
  // In the designer an event only names the form's method: the form's code is not there
  // to run, and nothing raises an event at design time.
  if (auto* Form = dynamic_cast<const TComponent*>(Ref.Instance); Form && Form->ComponentState().Contains(csDesigning)) {
    if (!IsValidIdent(Ref.Name)) throw EConvertError("'" + Ref.Name + "' is not a valid method name");
    return TEvent<A...>(Ref.Name, {});
  }
  const TMethodInfo* M = Ref.Instance ? Ref.Instance->ClassType().FindMethod(Ref.Name) : nullptr;
  if (!M) throw EConvertError("Method '" + Ref.Name + "' not found");
  auto* Code = std::any_cast<std::function<void(TObject&, A...)>>(&M->Code);
  if (!Code)
    throw EConvertError("Method '" + Ref.Name + "' does not fit event " +
                                std::string(PropName));
  // The method's name as declared, whatever letter case the form file used.
  return TEvent<A...>(std::string(M->Name), [Code = *Code, Self = Ref.Instance](A... Args) { Code(*Self, Args...); });
}

template <class M>
struct MemberClass;
template <class R, class C>
struct MemberClass<R C::*> {
  using type = C;
};

}  // namespace detail

// A property entry from a reader and a writer (member functions) of class C, which
// defaults to the reader's class; give it when the accessors come from a base that is
// no component. The kind follows the property's type; an enumeration names its type info.
template <class C = void, class G, class S>
TPropInfo Prop(std::string_view Name, G Get, S Set, const TEnumInfo* Enum = nullptr) {
  using Owner = std::conditional_t<std::is_void_v<C>, typename detail::MemberClass<G>::type, C>;
  using T = std::remove_cvref_t<std::invoke_result_t<G, const Owner&>>;
  auto Read = [Get](const TObject& O) -> decltype(auto) { return std::invoke(Get, static_cast<const Owner&>(O)); };
  auto Write = [Set](TObject& O, auto&& V) { std::invoke(Set, static_cast<Owner&>(O), std::forward<decltype(V)>(V)); };
  TPropInfo P{Name, TTypeKind::Boolean, nullptr, nullptr, {}, {}, &typeid(T)};
  if constexpr (std::is_same_v<T, bool>) {
    P.Kind = TTypeKind::Boolean;
    P.Get = [Read](const TObject& O) { return TValue(Read(O)); };
    P.Set = [Write](TObject& O, const TValue& X) { Write(O, std::get<bool>(X)); };
  } else if constexpr (std::is_enum_v<T>) {
    P.Kind = TTypeKind::Enumeration;
    P.EnumType = Enum;
    P.Get = [Read](const TObject& O) { return TValue(static_cast<std::int32_t>(Read(O))); };
    P.Set = [Write, Enum, Name](TObject& O, const TValue& X) {
      std::int32_t N = std::get<std::int32_t>(X);
      if (N < 0 || static_cast<std::size_t>(N) >= Enum->Values.size())
        throw EConvertError("Value out of range for property " + std::string(Name));
      Write(O, static_cast<T>(N));
    };
  } else if constexpr (std::is_integral_v<T>) {
    P.Kind = TTypeKind::Integer;
    P.Get = [Read](const TObject& O) { return TValue(static_cast<std::int32_t>(Read(O))); };
    P.Set = [Write](TObject& O, const TValue& X) { Write(O, std::get<std::int32_t>(X)); };
  } else if constexpr (std::is_same_v<T, std::string>) {
    P.Kind = TTypeKind::String;
    P.Get = [Read](const TObject& O) { return TValue(Read(O)); };
    P.Set = [Write](TObject& O, const TValue& X) { Write(O, std::get<std::string>(X)); };
  } else if constexpr (std::is_pointer_v<T>) {
    using Target = std::remove_pointer_t<T>;
    P.Kind = TTypeKind::Class;
    P.ClassType = &Target::StaticClass();
    P.Get = [Read](const TObject& O) { return TValue(static_cast<TComponent*>(Read(O))); };
    P.Set = [Write, Name](TObject& O, const TValue& X) {
      TComponent* Ref = std::get<TComponent*>(X);
      auto* Typed = dynamic_cast<Target*>(Ref);
      if (Ref && !Typed)
        throw EConvertError("Property " + std::string(Name) + " needs a " +
                            std::string(Target::StaticClass().ClassName) + ", not a " +
                            std::string(Ref->ClassName()));
      Write(O, Typed);
    };
  } else {
    static_assert(detail::IsEvent<T>::value, "unsupported property type");
    P.Kind = TTypeKind::Method;
    P.Get = [Read](const TObject& O) { return TValue(TMethodRef{Read(O).MethodName(), nullptr}); };
    P.Set = [Write, Name](TObject& O, const TValue& X) {
      Write(O, [&]<class... A>(std::type_identity<TEvent<A...>>) {
        return detail::BindMethod<A...>(std::get<TMethodRef>(X), Name);
      }(std::type_identity<T>{}));
    };
  }
  return P;
}

// A published method of class C, for events bound by name (as a form file stores them).
template <class C, class... A>
TMethodInfo Method(std::string_view Name, void (C::*Code)(A...)) {
  return {Name, std::function<void(TObject&, A...)>(
                    [Code](TObject& Self, A... Args) { (static_cast<C&>(Self).*Code)(Args...); })};
}

}  // namespace vcl
