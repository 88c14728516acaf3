// The HTML log: a page holding one table, a header row and one row per record.
#include <string_view>

#include "HtmlEscape.h"
#include "hub/VmExcept.h"
#include "vcl/core/Application.h"
#include "vcl/core/SysUtils.h"
#include "vmFile.h"

namespace vmFile {

void TVelmarFile::RecordExceptionHtml(vcl::TObject* Sender) {
  const auto& Hub = static_cast<const VmExcept::TVelmar&>(*Sender);
  Tmp = "<tr><td>";
  for (int I = 0; I < VmExcept::FieldCount; ++I) {
    auto Field = static_cast<VmExcept::TField>(I);
    if (Selected(Field)) Tmp += HtmlEscape(VmExcept::FieldValue(Hub, Field));
    Tmp += I + 1 < VmExcept::FieldCount ? "</td><td>" : "</td></tr>";
  }
  std::string HeaderRow = "<tr>";
  for (std::string_view Label : VmExcept::FieldLabels) HeaderRow += "<th>" + std::string(Label) + "</th>";
  HeaderRow += "</tr>";
  const std::string Head[] = {
      "<html>",
      "",
      "<head>",
      "<title>Quarvel - " + HtmlEscape(vcl::Application->Title()) + " Exception List</title>",
      "</head>",
      "",
      "<body bgcolor=\"" + HtmlEscape(FHtmlBackgroundColor) + "\" text=\"" + HtmlEscape(FHtmlTextColor) + "\">",
      "",
      "<table border=\"1\">",
      HeaderRow,
  };
  // The old page's rows stay in the log between this head and the new row; the page
  // is taken apart at its first table start and its last table end.
  for (const std::string& Line : Head) Rec->Add(Line);
  Rec->Add(Tmp);
  for (const char* Line : {"</table>", "", "</body>", "", "</html>"}) Rec->Add(Line);
}

}  // namespace vmFile
