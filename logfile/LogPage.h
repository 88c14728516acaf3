// The fixed lines around a log's records, as the writers write them and as the crash
// record prepares them beforehand: the text log's header line, and the HTML page's head
// (up to its header row) and tail.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "HtmlEscape.h"
#include "hub/ExceptRecord.h"
#include "vcl/core/Application.h"

namespace vmFile {

inline std::string TextHeaderLine(std::string_view Delimiter) {
  std::string Header;
  for (std::string_view Label : VmExcept::FieldLabels) (Header += Label) += Delimiter;
  return Header;
}

inline std::vector<std::string> HtmlHeadLines(std::string_view BackgroundColor, std::string_view TextColor) {
  std::string HeaderRow = "<tr>";
  for (std::string_view Label : VmExcept::FieldLabels) ((HeaderRow += "<th>") += Label) += "</th>";
  HeaderRow += "</tr>";
  return {"<html>",
          "",
          "<head>",
          "<title>Quarvel - " + HtmlEscape(vcl::Application->Title()) + " Exception List</title>",
          "</head>",
          "",
          "<body bgcolor=\"" + HtmlEscape(BackgroundColor) + "\" text=\"" + HtmlEscape(TextColor) + "\">",
          "",
          "<table border=\"1\">",
          HeaderRow};
}

inline constexpr std::array<std::string_view, 5> HtmlTailLines{"</table>", "", "</body>", "", "</html>"};

}  // namespace vmFile
