// Shared by the programs the crash tests start as processes of their own: two ways of
// crashing, and a file recorder with every field on.
#pragma once

#include "logfile/vmFile.h"

namespace quarvel_test {

// Kept from the undefined-behaviour sanitizer, which would end the process its own way.
[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) inline void WriteTo(volatile int* Where) { *Where = 1; }

inline volatile int Seven = 7, Zero = 0;
[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) inline int Divide() { return Seven / Zero; }

inline void WriteEveryField(vmFile::TVelmarFile& File) {
  for (auto Set : {&vmFile::TVelmarFile::SetWriteCurrDate, &vmFile::TVelmarFile::SetWriteCurrTime,
                   &vmFile::TVelmarFile::SetWriteUserName, &vmFile::TVelmarFile::SetWriteExeName,
                   &vmFile::TVelmarFile::SetWriteObjClass, &vmFile::TVelmarFile::SetWriteComponent,
                   &vmFile::TVelmarFile::SetWriteExceptMsg, &vmFile::TVelmarFile::SetWriteUserRemark})
    (File.*Set)(true);
}

}  // namespace quarvel_test
