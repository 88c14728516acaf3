// Classes the form file tests read and write: a form with published methods, and a
// probe component that counts its instances and notes, as each Tag is assigned, the
// state it was assigned in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vcl/core/Classes.h"
#include "vcl/core/SysUtils.h"
#include "vcl/visual/Forms.h"

namespace formtest {

// Instances of TTestForm and TProbe alive now.
extern int Live;

// One assignment of a Tag (of a probe) or a Probe (of a test form).
struct TAssignment {
  std::string Component;
  std::int32_t Value;
  bool Designing;           // csDesigning was set at that moment
  bool ApplicationHandler;  // Application->OnException held a handler at that moment
};
extern std::vector<TAssignment> Assignments;

class TTestForm : public vcl::TForm {
 public:
  explicit TTestForm(vcl::TComponent* AOwner);
  ~TTestForm() override;

  std::int32_t Probe() const noexcept { return FProbe; }
  void SetProbe(std::int32_t Value);

  // Published methods: each notes its name and sender in Calls.
  void ButtonClick(vcl::TObject* Sender);
  void HubBeforeExcept(vcl::TObject* Sender, vcl::Exception* E);
  void HubAfterExcept(vcl::TObject* Sender, vcl::Exception* E);
  void FileBeforeRecord(vcl::TObject* Sender);
  void FileAfterRecord(vcl::TObject* Sender);
  void WindowBeforeRecord(vcl::TObject* Sender);
  void WindowAfterRecord(vcl::TObject* Sender);
  std::vector<std::pair<std::string, vcl::TObject*>> Calls;

  const vcl::TMetaClass& ClassType() const override;
  static const vcl::TMetaClass& StaticClass();

 private:
  std::int32_t FProbe = 0;
};

class TProbe : public vcl::TComponent {
 public:
  explicit TProbe(vcl::TComponent* AOwner);
  ~TProbe() override;

  std::int32_t Tag() const noexcept { return FTag; }
  void SetTag(std::int32_t Value);

  const vcl::TMetaClass& ClassType() const override;
  static const vcl::TMetaClass& StaticClass();

 private:
  std::int32_t FTag = 0;
};

}  // namespace formtest
