/*
 * TObject's metaclass has no parent; ClassName and InheritsFrom go through the virtual ClassType,
 * so each subclass answers with its own metaclass.
 */
#include "System.h"

#include "TypInfo.h"

namespace vcl {

const TMetaClass& TObject::StaticClass() {
  static const TMetaClass Meta{"TObject"};
  return Meta;
}

const TMetaClass& TObject::ClassType() const { return StaticClass(); }

std::string_view TObject::ClassName() const { return ClassType().ClassName; }

bool TObject::InheritsFrom(const TMetaClass& Class) const { return ClassType().InheritsFrom(Class); }

}  // namespace vcl
