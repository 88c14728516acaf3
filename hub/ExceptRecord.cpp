/*
 * Joins one record's field values, in the order of FieldLabels, and an optional stack into a
 * single block of text.
 */
#include "ExceptRecord.h"

#include "VmExcept.h"
#include "vcl/core/Application.h"
#include "vcl/core/Classes.h"
#include "vcl/core/SysUtils.h"

namespace VmExcept {

std::string RecordText(const std::array<std::string, FieldCount>& Values, const std::string& Stack) {
  std::string Text = Values[fdMessage] + "\n\n";
  for (std::size_t F = 0; F < FieldLabels.size(); ++F)
    if (F != static_cast<std::size_t>(fdMessage)) Text.append(FieldLabels[F]).append(": ").append(Values[F]).append("\n");
  if (!Stack.empty()) Text.append("\nStack:\n").append(Stack);
  return Text;
}

}  // namespace VmExcept
