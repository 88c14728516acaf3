// Pictures written as PNG files, without a compression library: the image data goes
// into stored (uncompressed) deflate blocks, which every PNG reader accepts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vcl/Resources.h"

namespace designer {

// Each pixel of Picture as a Scale x Scale square; transparent pixels stay transparent.
std::string EncodePng(const vcl::TPicture& Picture, int Scale = 1);

}  // namespace designer
