// Root of the class hierarchy: every object knows its class at run time.
#pragma once

#include <string_view>

#include "vcl/core/Export.h"

namespace vcl {

struct TMetaClass;

class QUARVEL_EXPORT TObject {
 public:
  TObject() = default;
  virtual ~TObject() = default;

  // The class the object was created as; gives the declared name, such as "TButton".
  virtual const TMetaClass& ClassType() const;
  std::string_view ClassName() const;
  bool InheritsFrom(const TMetaClass& Class) const;

  static const TMetaClass& StaticClass();
};

// The class test: true when Obj is an instance of T or of a class derived from it.
template <class T>
bool Is(const TObject* Obj) {
  return dynamic_cast<const T*>(Obj) != nullptr;
}

}  // namespace vcl
