// Loads the installed package through the installed run-time package and lists its palette.
#include <cstdio>

#include "vcl/core/TypInfo.h"
#include "vcl/packages/Package.h"

int main() {
  try {
    vcl::HMODULE Qvl = vcl::LoadPackage(QVL_PACKAGE);
    vcl::RegisterPackage(Qvl);
    for (const vcl::TPalettePage& Page : vcl::PalettePages()) {
      std::printf("page %s:", Page.Name.c_str());
      for (vcl::TComponentClass C : Page.Classes) std::printf(" %s", std::string(C->ClassName).c_str());
      std::printf("\n");
    }
    vcl::UnloadPackage(Qvl);
  } catch (const vcl::Exception& E) {
    std::fprintf(stderr, "consumer-host: %s\n", E.Message().c_str());
    return 1;
  }
  return 0;
}
