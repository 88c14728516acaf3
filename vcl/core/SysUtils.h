// Exceptions and the run-time routines the components rely on.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "vcl/core/Export.h"
#include "vcl/core/System.h"

namespace vcl {

class QUARVEL_EXPORT Exception : public TObject, public std::exception {
 public:
  explicit Exception(std::string Message) : FMessage(std::move(Message)) {}

  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string Value) { FMessage = std::move(Value); }
  const char* what() const noexcept override { return FMessage.c_str(); }

  const TMetaClass& ClassType() const override;
  static const TMetaClass& StaticClass();

 private:
  std::string FMessage;
};

// The platform's error classes, by what failed.
#define QUARVEL_EXCEPTION_CLASS(Name, Base)                 \
  class QUARVEL_EXPORT Name : public Base {                 \
   public:                                                  \
    using Base::Base;                                       \
    const TMetaClass& ClassType() const override;           \
    static const TMetaClass& StaticClass();                 \
  };

QUARVEL_EXCEPTION_CLASS(EConvertError, Exception)    // a value of the wrong kind
QUARVEL_EXCEPTION_CLASS(EComponentError, Exception)  // a bad component name
QUARVEL_EXCEPTION_CLASS(EReadError, Exception)       // a bad form file
QUARVEL_EXCEPTION_CLASS(EInOutError, Exception)      // a file operation
QUARVEL_EXCEPTION_CLASS(EFOpenError, EInOutError)    // a file that cannot be read
QUARVEL_EXCEPTION_CLASS(EFCreateError, EInOutError)  // a file that cannot be written
QUARVEL_EXCEPTION_CLASS(EInvalidOperation, Exception)      // a control used in a way it cannot be
QUARVEL_EXCEPTION_CLASS(EInvalidGridOperation, Exception)  // a grid index or size out of range
#undef QUARVEL_EXCEPTION_CLASS

// Days since 1899-12-30; the fraction is the time of day.
using TDateTime = double;

QUARVEL_EXPORT TDateTime Date();
QUARVEL_EXPORT TDateTime Time();
// Under the C or POSIX locale ISO 8601; otherwise the user's LC_TIME locale.
QUARVEL_EXPORT std::string DateToStr(TDateTime Value);
QUARVEL_EXPORT std::string TimeToStr(TDateTime Value);
QUARVEL_EXPORT TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Min, int Sec);

QUARVEL_EXPORT std::string IntToStr(std::int64_t Value);
QUARVEL_EXPORT std::string StrPas(const char* Str);
// Letters a to z only; every other byte is left as it is.
QUARVEL_EXPORT std::string UpperCase(std::string_view S);
// Equal but for the letter case of a to z, as names in form files are compared.
QUARVEL_EXPORT bool SameText(std::string_view A, std::string_view B) noexcept;
// Up to and including the last '/'; empty when there is none.
QUARVEL_EXPORT std::string ExtractFilePath(std::string_view FileName);
// True for an existing file that is not a folder.
QUARVEL_EXPORT bool FileExists(const std::string& FileName);

// An existing file that this process may not write: its permission bits grant no write
// (which holds for root too) or the system refuses it.
QUARVEL_EXPORT bool FileIsReadOnly(const std::string& FileName);

// "<what> "<file>". <system's reason>", the platform's wording for a failed file operation.
QUARVEL_EXPORT std::string FileErrorText(std::string_view What, const std::string& FileName, int ErrNo);

}  // namespace vcl
