// The HTML log: a page holding one table, a header row and one row per record.
#include <string_view>

#include "hub/VmExcept.h"
#include "vcl/Application.h"
#include "vcl/SysUtils.h"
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

bool Contains(const std::string& Line, std::string_view Word) {
  return vcl::UpperCase(Line).find(Word) != std::string::npos;
}

// Leaves only the old data rows: everything between the header row after the first
// table start and the last table end. A page cut short before its table end keeps
// every line after the header row.
void TakeApart(vcl::TStringList& Lines) {
  int Start = 0;
  while (Start < Lines.Count() && !Contains(Lines.Strings(Start), "<TABLE")) ++Start;
  if (Start == Lines.Count()) {
    Lines.Clear();
    return;
  }
  for (int I = 0; I < Start + 2 && Lines.Count() > 0; ++I) Lines.Delete(0);
  int End = Lines.Count() - 1;
  while (End >= 0 && !Contains(Lines.Strings(End), "</TABLE")) --End;
  if (End < 0) return;
  while (Lines.Count() > End) Lines.Delete(Lines.Count() - 1);
}

}  // namespace

void TVelmarFile::RecordExceptionHtml(vcl::TObject* Sender) {
  const auto& Hub = static_cast<const VmExcept::TVelmar&>(*Sender);
  TakeApart(*Rec);

  Tmp = "<tr><td>";
  for (int I = 0; I < VmExcept::FieldCount; ++I) {
    auto Field = static_cast<VmExcept::TField>(I);
    if (Selected(Field)) Tmp += Escape(VmExcept::FieldValue(Hub, Field));
    Tmp += I + 1 < VmExcept::FieldCount ? "</td><td>" : "</td></tr>";
  }
  Rec->Add(Tmp);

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
  for (int I = 0; I < 10; ++I) Rec->Insert(I, Head[I]);
  for (const char* Line : {"</table>", "", "</body>", "", "</html>"}) Rec->Add(Line);
}

}  // namespace vmFile
