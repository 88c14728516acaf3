// The delimited text log: a header line of the labels, then one line per record.
#include "hub/VmExcept.h"
#include "vmFile.h"

namespace vmFile {

void TVelmarFile::RecordExceptionText(vcl::TObject* Sender) {
  const auto& Hub = static_cast<const VmExcept::TVelmar&>(*Sender);
  // Whatever the first line is, it is taken for the old header.
  if (Rec->Count() > 0) Rec->Delete(0);

  Tmp.clear();
  for (int I = 0; I < VmExcept::FieldCount; ++I) {
    auto Field = static_cast<VmExcept::TField>(I);
    if (Selected(Field)) Tmp += VmExcept::FieldValue(Hub, Field);
    Tmp += FTextDelimiter;
  }
  Rec->Add(Tmp);

  std::string Header;
  for (std::string_view Label : VmExcept::FieldLabels) {
    Header += Label;
    Header += FTextDelimiter;
  }
  Rec->Insert(0, std::move(Header));
}

}  // namespace vmFile
