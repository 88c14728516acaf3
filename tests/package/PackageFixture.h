// The package as a host sees it: this test program is built once for each run-time
// package (linked with libVCL40.so or libVCL30.so) and loads the Qvl built for it.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempFiles.h"
#include "vcl/packages/Package.h"
#include "vcl/packages/Resources.h"

namespace quarvel_test {

// The tests are compiled once; the run-time package the program is linked with says
// which variant is this host's.
inline const std::string RuntimeName(vcl::RuntimePackageName());  // "VCL40" or "VCL30"
inline const bool IsVcl40 = RuntimeName == "VCL40";
inline const std::string PackagePath = IsVcl40 ? QUARVEL_PACKAGE40 : QUARVEL_PACKAGE30;
inline const std::string OtherPackagePath = IsVcl40 ? QUARVEL_PACKAGE30 : QUARVEL_PACKAGE40;
inline const std::string RuntimeFile = IsVcl40 ? QUARVEL_RUNTIME40_FILE : QUARVEL_RUNTIME30_FILE;
// The system-log package beside this variant's Qvl, which it requires.
inline const std::string SystemPackagePath = IsVcl40 ? QUARVEL_SYSTEM_PACKAGE40 : QUARVEL_SYSTEM_PACKAGE30;

// A loaded package, unloaded at the end of the test whatever happens.
class TLoadedPackage {
 public:
  explicit TLoadedPackage(const std::string& Path) : FModule(vcl::LoadPackage(Path)) {}
  ~TLoadedPackage() {
    if (FModule) vcl::UnloadPackage(FModule);
  }
  TLoadedPackage(const TLoadedPackage&) = delete;
  TLoadedPackage& operator=(const TLoadedPackage&) = delete;

  vcl::HMODULE Module() const { return FModule; }
  template <class F>
  F* Proc(const std::string& Name) const {
    return reinterpret_cast<F*>(vcl::GetProcAddress(FModule, Name));
  }

 private:
  vcl::HMODULE FModule;
};

// The files of every shared object the process has loaded now.
inline std::vector<std::string> LoadedObjects() {
  std::vector<std::string> Names;
  dl_iterate_phdr(
      [](dl_phdr_info* Info, std::size_t, void* Data) -> int {
        static_cast<std::vector<std::string>*>(Data)->push_back(Info->dlpi_name ? Info->dlpi_name : "");
        return 0;
      },
      &Names);
  return Names;
}

inline bool IsLoaded(const std::string& FileNamePart) {
  for (const std::string& N : LoadedObjects())
    if (N.find(FileNamePart) != std::string::npos) return true;
  return false;
}

inline std::string SymbolAt(const void* Address) {
  Dl_info Info{};
  if (!dladdr(Address, &Info) || !Info.dli_sname || Info.dli_saddr != Address) return {};
  return Info.dli_sname;
}

}  // namespace quarvel_test
