// Reads a form file and raises one exception through the platform's boundary; the code
// names no component class, so every class comes from the form file alone.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "vcl/core/Application.h"
#include "vcl/core/FormFile.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: consumer FORM LOG\n");
    return 2;
  }
  try {
    auto Form = vcl::ReadComponentFile(argv[1]);
    std::cout << vcl::WriteComponent(*Form);
    vcl::Application->InvokeHandler(Form.get(), [] { throw vcl::Exception("raised by the consumer"); });
  } catch (const vcl::Exception& E) {
    std::fprintf(stderr, "consumer: %s\n", E.Message().c_str());
    return 1;
  }
  std::ifstream Log(argv[2], std::ios::binary);
  std::cout << "log:\n" << std::string(std::istreambuf_iterator<char>(Log), {});
  return 0;
}
