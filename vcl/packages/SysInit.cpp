#include "SysInit.h"

#include <climits>

namespace SysInit {

vcl::TLibModule LibModule;
vcl::HINSTANCE HInstance = 0;
bool ModuleIsLib = false;
bool ModuleIsPackage = false;

namespace {
vcl::TModuleCounter Counter;
}

void Initialization() { Counter.Initialize(); }
void Finalization() { Counter.Finalize(); }

bool DllEntry(vcl::HINSTANCE Instance, int Reason, void*) {
  switch (Reason) {
    case DLL_PROCESS_ATTACH: {
      ModuleIsLib = true;
      ModuleIsPackage = true;
      HInstance = Instance;
      LibModule.Instance = Instance;
      LibModule.CodeInstance = 0;
      LibModule.DataInstance = 0;
      // The platform's buffer held MAX_PATH + 1 characters; a package deeper than that
      // would have looked for its resource library under a cut path, so the buffer
      // takes any path Linux allows.
      char Buffer[PATH_MAX + 1] = {};
      std::uint32_t Length = vcl::GetModuleFileNameA(Instance, Buffer, sizeof Buffer);
      vcl::HINSTANCE Res = Length && Length < sizeof Buffer ? vcl::LoadResourceModule(Buffer) : 0;
      LibModule.ResInstance = Res ? Res : Instance;
      vcl::RegisterModule(&LibModule);
      return true;
    }
    case DLL_PROCESS_DETACH:
      vcl::UnregisterModule(&LibModule);
      if (LibModule.ResInstance != LibModule.Instance) vcl::FreeLibrary(LibModule.ResInstance);
      LibModule.ResInstance = 0;
      return true;
    default:  // the package has no thread-local data
      return true;
  }
}

namespace {

// The loader's calls at process attach and detach. The attach comes before the C++
// objects of the package are built and the detach after they are gone, so the module
// is registered whenever any of its code runs.
vcl::HINSTANCE ThisInstance() { return vcl::FindHInstance(&LibModule); }

__attribute__((constructor(101))) void ProcessAttach() { DllEntry(ThisInstance(), DLL_PROCESS_ATTACH, nullptr); }
__attribute__((destructor(101))) void ProcessDetach() { DllEntry(HInstance, DLL_PROCESS_DETACH, nullptr); }

}  // namespace

}  // namespace SysInit
