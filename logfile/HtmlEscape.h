// Whatever a value holds stays text in the browser, and no value can pass for the page's
// own table tags when the page is taken apart: shared by the HTML writer and the crash
// record, which prepares its row beforehand.
#pragma once

#include <string>
#include <string_view>

namespace vmFile {

inline std::string HtmlEscape(std::string_view S) {
  std::string R;
  R.reserve(S.size());
  for (char C : S) {
    switch (C) {
      case '&': R += "&amp;"; break;
      case '<': R += "&lt;"; break;
      case '>': R += "&gt;"; break;
      case '"': R += "&quot;"; break;
      default: R += C;
    }
  }
  return R;
}

}  // namespace vmFile
