// quarvel-demo: reads its main form, clicks RaiseButton once per --raise message, and
// lets the form's hub dispatch each exception to the file recorder.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DemoForm.h"
#include "hub/VmExcept.h"
#include "logfile/vmFile.h"
#include "vcl/Application.h"
#include "vcl/FormFile.h"
#include "vcl/StdCtrls.h"

namespace {

struct TOptions {
  std::string FormFile;
  std::vector<std::string> Messages;
  std::string Remark;
  bool RemarkSet = false;
  bool Html = false;
};

void Usage(std::FILE* To) {
  std::fprintf(To,
               "usage: quarvel-demo [--form FILE] [--raise MESSAGE]... [--remark TEXT] [--html]\n"
               "  --form FILE       read the main form from FILE instead of MainForm.dfm beside the program\n"
               "  --raise MESSAGE   raise an exception with MESSAGE from RaiseButton (repeatable;\n"
               "                    without it, one exception is raised)\n"
               "  --remark TEXT     the hub's UserRemark\n"
               "  --html            the file recorder writes the HTML log\n");
}

template <class T>
T* FindOf(const vcl::TComponent& Form) {
  for (int I = 0; I < Form.ComponentCount(); ++I)
    if (auto* C = dynamic_cast<T*>(Form.Components(I))) return C;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions Opt;
  Opt.FormFile = vcl::ExtractFilePath(vcl::Application->ExeName()) + "MainForm.dfm";
  for (int I = 1; I < argc; ++I) {
    std::string A = argv[I];
    auto Value = [&]() -> std::string {
      if (I + 1 >= argc) {
        std::fprintf(stderr, "quarvel-demo: %s needs a value\n", A.c_str());
        Usage(stderr);
        std::exit(2);
      }
      return argv[++I];
    };
    if (A == "--form") Opt.FormFile = Value();
    else if (A == "--raise") Opt.Messages.push_back(Value());
    else if (A == "--remark") Opt.Remark = Value(), Opt.RemarkSet = true;
    else if (A == "--html") Opt.Html = true;
    else if (A == "--help" || A == "-h") return Usage(stdout), 0;
    else {
      std::fprintf(stderr, "quarvel-demo: unknown option %s\n", A.c_str());
      Usage(stderr);
      return 2;
    }
  }
  if (Opt.Messages.empty()) Opt.Messages.push_back("Something went wrong in the demo");

  std::unique_ptr<vcl::TComponent> Form;
  try {
    Form = vcl::ReadComponentFile(Opt.FormFile);
  } catch (const vcl::Exception& E) {
    std::fprintf(stderr, "quarvel-demo: %s: %s\n", Opt.FormFile.c_str(), E.Message().c_str());
    return 1;
  }
  auto* Demo = dynamic_cast<TDemoForm*>(Form.get());
  auto* Button = dynamic_cast<vcl::TButton*>(Form->FindComponent("RaiseButton"));
  if (!Demo || !Button) {
    std::fprintf(stderr, "quarvel-demo: %s: the form must be a TDemoForm with a TButton named RaiseButton\n",
                 Opt.FormFile.c_str());
    return 1;
  }
  auto* Hub = FindOf<VmExcept::TVelmar>(*Form);
  auto* File = FindOf<vmFile::TVelmarFile>(*Form);
  if (Hub && Opt.RemarkSet) Hub->SetUserRemark(Opt.Remark);
  if (File && Opt.Html) File->SetFileType(vmFile::ftHTML);

  for (const std::string& Message : Opt.Messages) {
    Demo->SetNextMessage(Message);
    Button->Click();
  }

  if (File && File->Active())
    std::printf("log: %s\n", File->LogPath().c_str());
  else
    std::printf("log: none (the form has no active file recorder)\n");
  return 0;
}
