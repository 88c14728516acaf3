// The HTML log: a page holding one table, a header row and one row per record.
#include <string_view>

#include "hub/VmExcept.h"
#include "vcl/core/Application.h"
#include "vcl/core/SysUtils.h"
#include "vmFile.h"

namespace vmFile {

namespace {

// Whatever a value holds stays text in the browser, and no value can pass for the
// page's own table tags when the page is taken apart.
std::string Escape(std::string_view S) {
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

}  // namespace

void TVelmarFile::RecordExceptionHtml(vcl::TObject* Sender) {
  const auto& Hub = static_cast<const VmExcept::TVelmar&>(*Sender);
  Tmp = "<tr><td>";
  for (int I = 0; I < VmExcept::FieldCount; ++I) {
    auto Field = static_cast<VmExcept::TField>(I);
    if (Selected(Field)) Tmp += Escape(VmExcept::FieldValue(Hub, Field));
    Tmp += I + 1 < VmExcept::FieldCount ? "</td><td>" : "</td></tr>";
  }
  std::string HeaderRow = "<tr>";
  for (std::string_view Label : VmExcept::FieldLabels) HeaderRow += "<th>" + std::string(Label) + "</th>";
  HeaderRow += "</tr>";
  const std::string Head[] = {
      "<html>",
      "",
      "<head>",
      "<title>Quarvel - " + Escape(vcl::Application->Title()) + " Exception List</title>",
      "</head>",
      "",
      "<body bgcolor=\"" + Escape(FHtmlBackgroundColor) + "\" text=\"" + Escape(FHtmlTextColor) + "\">",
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
