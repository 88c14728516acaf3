/*
 * Loads component packages, keeps one form being designed, and edits it through a line-by-line
 * script before turning it back into form-file text. TDesigner owns both the form and the loaded
 * package handles. The form is released before the packages are unloaded, because its components'
 * code lives in them. A script must create the form first; add creates components owned by that
 * form, while set and delete find them by name. SaveFileWhole replaces a file only once the new
 * text is fully on disk.
 */
#include "Designer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "vcl/core/Application.h"
#include "vcl/core/Classes.h"
#include "vcl/core/FormFile.h"
#include "vcl/core/TypInfo.h"

namespace designer {

TDesignForm::TDesignForm(std::string ClassName)
    : vcl::TForm(nullptr),
      FClassName(std::move(ClassName)),
      FMeta{FClassName, &typeid(TDesignForm), &vcl::TForm::StaticClass()} {
  // The meta class reports the script's class name, with TForm as its parent, so the form is
  // written under that name.
  SetDesigning(true);
}

TDesigner::~TDesigner() { UnloadAll(); }

vcl::HMODULE TDesigner::Load(const std::string& Path) {
  vcl::HMODULE Module = vcl::LoadPackage(Path);
  // The module is recorded before it is registered, so it is still unloaded if registration
  // throws.
  FPackages.push_back(Module);
  vcl::RegisterPackage(Module);
  return Module;
}

void TDesigner::UnloadAll() {
  FForm.reset();  // its components' code lives in the packages
  // Packages are unloaded in the reverse order of loading.
  while (!FPackages.empty()) {
    vcl::HMODULE M = FPackages.back();
    FPackages.pop_back();
    vcl::UnloadPackage(M);
  }
}

std::vector<TPaletteEntry> TDesigner::Palette() const {
  std::vector<TPaletteEntry> Entries;
  for (const vcl::TPalettePage& Page : vcl::PalettePages())
    for (vcl::TComponentClass C : Page.Classes) {
      TPaletteEntry E{Page.Name, C, vcl::UpperCase(C->ClassName), std::nullopt};
      // The bitmap resource is looked up by the upper-case class name in the module that holds the
      // class; without one, Picture stays empty.
      if (auto R = vcl::FindResource(vcl::FindClassHInstance(*C), E.Bitmap, vcl::RT_BITMAP))
        E.Picture = vcl::DecodeBitmap(R->Data);
      Entries.push_back(std::move(E));
    }
  return Entries;
}

void TDesigner::NewForm(const std::string& Name, const std::string& ClassName) {
  if (!vcl::IsValidIdent(ClassName)) throw vcl::EComponentError("'" + ClassName + "' is not a valid class name");
  auto Form = std::make_unique<TDesignForm>(ClassName);
  Form->SetName(Name);
  FForm = std::move(Form);
}

vcl::TComponent& TDesigner::Add(const std::string& Name, const std::string& ClassName) {
  if (!FForm) throw vcl::EComponentError("no form yet: 'form NAME: CLASS' comes first");
  const vcl::TMetaClass* Class = vcl::FindClass(ClassName);
  if (!Class || !Class->Create || !Class->InheritsFrom(vcl::TComponent::StaticClass()))
    throw vcl::EComponentError("class " + ClassName + " is not on the palette or known to form files");
  // The unique_ptr destroys the component if SetName throws; once the name is accepted, only the
  // form passed as owner keeps it.
  std::unique_ptr<vcl::TComponent> C(Class->Create(FForm.get()));
  C->SetName(Name);
  return *C.release();
}

vcl::TComponent& TDesigner::Find(const std::string& Name) const {
  if (!FForm) throw vcl::EComponentError("no form yet: 'form NAME: CLASS' comes first");
  // The form's own name is matched first, ignoring case.
  if (vcl::UpperCase(Name) == vcl::UpperCase(FForm->Name())) return *FForm;
  vcl::TComponent* C = FForm->FindComponent(Name);
  if (!C) throw vcl::EComponentError("component " + Name + " not found");
  return *C;
}

void TDesigner::Set(const std::string& Component, const std::string& Property, const std::string& Value) {
  vcl::SetPropertyText(Find(Component), Property, Value);
}

void TDesigner::Delete(const std::string& Component) {
  vcl::TComponent& C = Find(Component);
  // The form is owned by FForm, so deleting it here would free it twice.
  if (&C == FForm.get()) throw vcl::EComponentError("the form itself cannot be deleted");
  delete &C;
}

std::string TDesigner::FormText() const {
  if (!FForm) throw vcl::EComponentError("no form to save");
  return vcl::WriteComponent(*FForm);
}

namespace {

std::string Trim(const std::string& S) {
  std::size_t B = S.find_first_not_of(" \t\r"), E = S.find_last_not_of(" \t\r");
  return B == std::string::npos ? std::string() : S.substr(B, E - B + 1);
}

// "NAME: CLASS"
std::pair<std::string, std::string> NameAndClass(const std::string& S) {
  auto Colon = S.find(':');
  if (Colon == std::string::npos) throw vcl::EComponentError("'NAME: CLASS' expected");
  return {Trim(S.substr(0, Colon)), Trim(S.substr(Colon + 1))};
}

}  // namespace

void TDesigner::RunScript(const std::string& Text, const std::string& ScriptName) {
  std::istringstream In(Text);
  std::string Line;
  // The first failing line stops the script, and the changes made by earlier lines stay in place.
  for (int LineNo = 1; std::getline(In, Line); ++LineNo) {
    std::string S = Trim(Line);
    if (S.empty() || S[0] == '#') continue;
    try {
      // Without whitespace, find_first_of returns npos, so the whole line becomes the verb and
      // Rest is empty.
      std::string Verb = S.substr(0, S.find_first_of(" \t"));
      std::string Rest = Trim(S.substr(Verb.size()));
      if (Verb == "form") {
        if (FForm) throw vcl::EComponentError("the form is already made");
        auto [Name, Class] = NameAndClass(Rest);
        NewForm(Name, Class);
      } else if (Verb == "add") {
        auto [Name, Class] = NameAndClass(Rest);
        Add(Name, Class);
      } else if (Verb == "set") {
        auto Eq = Rest.find('=');
        auto Dot = Rest.find('.');
        // For "Button1.Caption = Hello", Dot is 7 and Eq is 16, giving Button1, Caption and Hello;
        // a dot only in the value, as in "X = a.b", is rejected.
        if (Eq == std::string::npos || Dot == std::string::npos || Dot > Eq)
          throw vcl::EComponentError("'set COMPONENT.PROPERTY = VALUE' expected");
        Set(Trim(Rest.substr(0, Dot)), Trim(Rest.substr(Dot + 1, Eq - Dot - 1)), Trim(Rest.substr(Eq + 1)));
      } else if (Verb == "delete") {
        Delete(Rest);
      } else {
        throw vcl::EComponentError("unknown command '" + Verb + "' (form, add, set, delete)");
      }
    } catch (const vcl::Exception& E) {
      // The message is prefixed with the script name and the 1-based line number, for example
      // "build:3: ...".
      throw vcl::EComponentError(ScriptName + ":" + std::to_string(LineNo) + ": " + E.Message());
    }
  }
  if (!FForm) throw vcl::EComponentError(ScriptName + ": the script makes no form");
}

void SaveFileWhole(const std::string& Path, const std::string& Text) {
  std::string Temp = Path + ".XXXXXX";
  // mkstemp replaces the six X's with a unique suffix, so the temporary file sits in the target's
  // folder and the final rename stays within one file system.
  int Fd = ::mkstemp(Temp.data());
  if (Fd < 0) throw vcl::EFCreateError(vcl::FileErrorText("Cannot create file", Path, errno));
  auto Fail = [&](int Err) {
    ::close(Fd);
    ::unlink(Temp.c_str());
    throw vcl::EFCreateError(vcl::FileErrorText("Cannot write file", Path, Err));
  };
  // write may store only part of the text or be interrupted, so the loop resumes from Done until
  // every byte is written.
  for (std::size_t Done = 0; Done < Text.size();) {
    ssize_t N = ::write(Fd, Text.data() + Done, Text.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) Fail(errno);
    Done += static_cast<std::size_t>(N);
  }
  // mkstemp creates the file with mode 0600; fsync runs before the rename so the file that appears
  // under Path already holds its data.
  if (::fchmod(Fd, 0644) != 0 || ::fsync(Fd) != 0) Fail(errno);
  if (::close(Fd) != 0) {
    int Err = errno;
    ::unlink(Temp.c_str());
    throw vcl::EFCreateError(vcl::FileErrorText("Cannot write file", Path, Err));
  }
  // On any failure the temporary file is removed and Path keeps its old content.
  if (::rename(Temp.c_str(), Path.c_str()) != 0) {
    int Err = errno;
    ::unlink(Temp.c_str());
    throw vcl::EFCreateError(vcl::FileErrorText("Cannot write file", Path, Err));
  }
}

std::vector<std::string> DefaultPackages() {
  std::filesystem::path Exe(vcl::Application->ExeName());
  // For a program at PREFIX/bin/x, this gives PREFIX/lib/quarvel/<runtime package name>.
  std::filesystem::path Dir = Exe.parent_path().parent_path() / "lib" / "quarvel" / std::string(vcl::RuntimePackageName());
  std::vector<std::string> Packages{(Dir / "Qvl.so").string()};
  // Qvl alone still makes a designer; the system-log package joins it where installed.
  if (std::filesystem::exists(Dir / "QvlSystem.so")) Packages.push_back((Dir / "QvlSystem.so").string());
  return Packages;
}

}  // namespace designer
