// The delimited text log: a header line of the labels, then one line per record.
#include "LogPage.h"
#include "hub/VmExcept.h"
#include "vmFile.h"

namespace vmFile {

void TVelmarFile::RecordExceptionText(vcl::TObject* Sender) {
  const auto& Hub = static_cast<const VmExcept::TVelmar&>(*Sender);
  Tmp.clear();
  for (int I = 0; I < VmExcept::FieldCount; ++I) {
    auto Field = static_cast<VmExcept::TField>(I);
    if (Selected(Field)) Tmp += VmExcept::FieldValue(Hub, Field);
    Tmp += FTextDelimiter;
  }
  // The new header and the record; the log's first line, whatever it is, makes way
  // for the header.
  Rec->Add(TextHeaderLine(FTextDelimiter));
  Rec->Add(Tmp);
}

}  // namespace vmFile
