// Palette pictures as Qt images: for the palette window's buttons and the PNG files.
#pragma once

#include <QImage>
#include <string>

#include "vcl/packages/Resources.h"

namespace designer {

// Each pixel of Picture as a Scale x Scale square; transparent pixels stay transparent.
QImage ToImage(const vcl::TPicture& Picture, int Scale = 1);

// Picture as a PNG file at Path, written whole (see SaveFileWhole).
void SavePng(const vcl::TPicture& Picture, int Scale, const std::string& Path);

}  // namespace designer
