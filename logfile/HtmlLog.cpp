// The HTML log: a page holding one table, a header row and one row per record.
#include <string_view>

#include "HtmlEscape.h"
#include "LogPage.h"
#include "hub/VmExcept.h"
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
  // The old page's rows stay in the log between this head and the new row; the page
  // is taken apart at its first table start and its last table end.
  for (std::string& Line : HtmlHeadLines(FHtmlBackgroundColor, FHtmlTextColor)) Rec->Add(std::move(Line));
  Rec->Add(Tmp);
  for (std::string_view Line : HtmlTailLines) Rec->Add(std::string(Line));
}

}  // namespace vmFile
