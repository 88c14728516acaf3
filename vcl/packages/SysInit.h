// The start-up module that every package carries inside itself: the code behind the
// library's entry point, and the first entry of the package's module table.
#pragma once

#include <cstdint>

#include "vcl/packages/Package.h"

namespace SysInit {

enum TEntryReason { DLL_PROCESS_DETACH = 0, DLL_PROCESS_ATTACH = 1, DLL_THREAD_ATTACH = 2, DLL_THREAD_DETACH = 3 };

// The entry point: the loader calls it at process attach and detach (see SysInit.cpp).
bool DllEntry(vcl::HINSTANCE Instance, int Reason, void* Reserved);

// The module's record, instance and kind, as the entry point set them.
extern vcl::TLibModule LibModule;
extern vcl::HINSTANCE HInstance;
extern bool ModuleIsLib;
extern bool ModuleIsPackage;

void Initialization();
void Finalization();

}  // namespace SysInit
