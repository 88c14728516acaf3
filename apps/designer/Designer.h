// The designer host: loads packages, offers their palette, builds a form in the
// designer's state and saves it as a form file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vcl/core/TypInfo.h"
#include "vcl/packages/Package.h"
#include "vcl/visual/Forms.h"

namespace designer {

// A form being designed: it stands for the application's form class, whose code the
// designer does not have, and writes that class's name into the form file.
class TDesignForm : public vcl::TForm {
 public:
  TDesignForm(std::string ClassName);
  const vcl::TMetaClass& ClassType() const override { return FMeta; }

 private:
  std::string FClassName;
  vcl::TMetaClass FMeta;
};

struct TPaletteEntry {
  std::string Page;
  vcl::TComponentClass Class;
  std::string Bitmap;                      // the resource's name: the class name in upper case
  std::optional<vcl::TPicture> Picture;    // none when the package carries no such bitmap
};

class TDesigner {
 public:
  TDesigner() = default;
  ~TDesigner();
  TDesigner(const TDesigner&) = delete;
  TDesigner& operator=(const TDesigner&) = delete;

  // Loads the package, initializes it and calls its modules' Register procedures.
  vcl::HMODULE Load(const std::string& Path);
  // Finalizes and unloads every package, the latest first, after the form is gone.
  void UnloadAll();

  std::vector<TPaletteEntry> Palette() const;

  // Form building: every failure raises an exception that names what was wrong.
  void NewForm(const std::string& Name, const std::string& ClassName);
  vcl::TComponent& Add(const std::string& Name, const std::string& ClassName);
  void Set(const std::string& Component, const std::string& Property, const std::string& Value);
  void Delete(const std::string& Component);
  std::string FormText() const;
  TDesignForm* Form() const { return FForm.get(); }

  // Builds the form from a script (see main.cpp's usage): each failure names the line.
  void RunScript(const std::string& Text, const std::string& ScriptName);

 private:
  vcl::TComponent& Find(const std::string& Name) const;

  std::vector<vcl::HMODULE> FPackages;
  std::unique_ptr<TDesignForm> FForm;
};

// Writes Text to Path so that Path holds either its old content or all of Text: a
// temporary file beside it, flushed, then renamed over it.
void SaveFileWhole(const std::string& Path, const std::string& Text);

// The packages that come with the designer: lib/quarvel/VCLnn/Qvl.so beside bin/, for
// the run-time package the designer runs on, and QvlSystem.so beside it when it is there.
std::vector<std::string> DefaultPackages();

}  // namespace designer
