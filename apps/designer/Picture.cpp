#include "Picture.h"

#include <QBuffer>
#include <QByteArray>

#include "Designer.h"
#include "vcl/core/SysUtils.h"

namespace designer {

QImage ToImage(const vcl::TPicture& P, int Scale) {
  // Unpremultiplied ARGB, so that PNG stores each pixel's colour and alpha as they are.
  QImage Image(P.Width * Scale, P.Height * Scale, QImage::Format_ARGB32);
  for (int Y = 0; Y < Image.height(); ++Y)
    for (int X = 0; X < Image.width(); ++X) Image.setPixel(X, Y, P.Argb(X / Scale, Y / Scale));
  return Image;
}

void SavePng(const vcl::TPicture& Picture, int Scale, const std::string& Path) {
  QByteArray Bytes;
  QBuffer Buffer(&Bytes);
  Buffer.open(QIODevice::WriteOnly);
  if (!ToImage(Picture, Scale).save(&Buffer, "PNG")) throw vcl::EFCreateError("Cannot encode " + Path + " as PNG");
  SaveFileWhole(Path, Bytes.toStdString());
}

}  // namespace designer
