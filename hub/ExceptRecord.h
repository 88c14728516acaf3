// The exception record: eight fields in a fixed order, each with its label, its value
// read from a hub, and the selection flag at the same position. Both recorders derive
// it here, from the hub, when they record.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "hub/VmExcept.h"
#include "vcl/core/Application.h"
#include "vcl/core/Export.h"
#include "vcl/core/SysUtils.h"
#include "vcl/core/TypInfo.h"

namespace VmExcept {

enum TField { fdDate, fdTime, fdUser, fdApplication, fdClass, fdComponent, fdMessage, fdRemark };
inline constexpr int FieldCount = 8;

inline constexpr std::array<std::string_view, FieldCount> FieldLabels{
    "Date", "Time", "User", "Application", "Class", "Component", "Message", "Remark"};

// The value of one field for the exception the hub holds, read now: the clock for Date
// and Time. A hub holding no sender or no exception gives an empty Class or Message.
// Inline: a recorder in another package reads the fields through the run-time package
// alone (see TVelmar::ExceptionStack).
inline std::string FieldValue(const TVelmar& Hub, TField Field) {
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

// One record as a person reads (and copies) it: the message, a blank line, then each
// other field as "Label: value" on a line of its own, in record order; with a stack, a
// blank line, "Stack:" and the stack. Values are taken whole, as they are.
QUARVEL_EXPORT std::string RecordText(const std::array<std::string, FieldCount>& Values, const std::string& Stack);

// A recorder's eight selection flags; each governs the field at its position only.
class QUARVEL_EXPORT TFieldSelection {
 public:
  bool Selected(TField Field) const { return FWrite[Field]; }

  bool WriteCurrDate() const { return FWrite[fdDate]; }
  void SetWriteCurrDate(bool Value) { FWrite[fdDate] = Value; }
  bool WriteCurrTime() const { return FWrite[fdTime]; }
  void SetWriteCurrTime(bool Value) { FWrite[fdTime] = Value; }
  bool WriteUserName() const { return FWrite[fdUser]; }
  void SetWriteUserName(bool Value) { FWrite[fdUser] = Value; }
  bool WriteExeName() const { return FWrite[fdApplication]; }
  void SetWriteExeName(bool Value) { FWrite[fdApplication] = Value; }
  bool WriteObjClass() const { return FWrite[fdClass]; }
  void SetWriteObjClass(bool Value) { FWrite[fdClass] = Value; }
  bool WriteComponent() const { return FWrite[fdComponent]; }
  void SetWriteComponent(bool Value) { FWrite[fdComponent] = Value; }
  bool WriteExceptMsg() const { return FWrite[fdMessage]; }
  void SetWriteExceptMsg(bool Value) { FWrite[fdMessage] = Value; }
  bool WriteUserRemark() const { return FWrite[fdRemark]; }
  void SetWriteUserRemark(bool Value) { FWrite[fdRemark] = Value; }

  // The published entry of one flag, for a recorder class C deriving from this.
  template <class C>
  static vcl::TPropInfo FlagProp(TField Field) {
    using S = TFieldSelection;
    static constexpr std::array<std::pair<bool (S::*)() const, void (S::*)(bool)>, FieldCount> Accessors{{
        {&S::WriteCurrDate, &S::SetWriteCurrDate},
        {&S::WriteCurrTime, &S::SetWriteCurrTime},
        {&S::WriteUserName, &S::SetWriteUserName},
        {&S::WriteExeName, &S::SetWriteExeName},
        {&S::WriteObjClass, &S::SetWriteObjClass},
        {&S::WriteComponent, &S::SetWriteComponent},
        {&S::WriteExceptMsg, &S::SetWriteExceptMsg},
        {&S::WriteUserRemark, &S::SetWriteUserRemark},
    }};
    return vcl::Prop<C>(FlagNames[Field], Accessors[Field].first, Accessors[Field].second);
  }

  static constexpr std::array<std::string_view, FieldCount> FlagNames{
      "WriteCurrDate", "WriteCurrTime", "WriteUserName", "WriteExeName",
      "WriteObjClass", "WriteComponent", "WriteExceptMsg", "WriteUserRemark"};

 private:
  std::array<bool, FieldCount> FWrite{};
};

}  // namespace VmExcept
