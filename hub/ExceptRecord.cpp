#include "ExceptRecord.h"

#include "VmExcept.h"
#include "vcl/core/Application.h"
#include "vcl/core/Classes.h"
#include "vcl/core/SysUtils.h"

namespace VmExcept {

std::string FieldValue(const TVelmar& Hub, TField Field) {
  switch (Field) {
    case fdDate:
      return vcl::DateToStr(vcl::Date());
    case fdTime:
      return vcl::TimeToStr(vcl::Time());
    case fdUser:
      return Hub.UserName();
    case fdApplication:
      return vcl::Application->ExeName();
    case fdClass:
      return Hub.ExceptionObject() ? std::string(Hub.ExceptionObject()->ClassName()) : std::string();
    case fdComponent: {
      auto* C = dynamic_cast<const vcl::TComponent*>(Hub.ExceptionObject());
      return C ? C->Name() : std::string();
    }
    case fdMessage:
      return Hub.ExceptionType() ? Hub.ExceptionType()->Message() : std::string();
    case fdRemark:
      return Hub.UserRemark();
  }
  return {};
}

std::string RecordText(const std::array<std::string, FieldCount>& Values, const std::string& Stack) {
  std::string Text = Values[fdMessage] + "\n\n";
  for (std::size_t F = 0; F < FieldLabels.size(); ++F)
    if (F != static_cast<std::size_t>(fdMessage)) Text.append(FieldLabels[F]).append(": ").append(Values[F]).append("\n");
  if (!Stack.empty()) Text.append("\nStack:\n").append(Stack);
  return Text;
}

}  // namespace VmExcept
