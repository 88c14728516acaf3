/*
 * Encodes a picture as PNG bytes without a compression library. EncodePng expands each pixel to a
 * Scale x Scale square of RGBA bytes, wraps the rows in a zlib stream of stored deflate blocks,
 * and frames that in IHDR, IDAT and IEND chunks. Chunk gives each chunk its length, type, data and
 * CRC-32, and Put32 writes every 32-bit field big-endian.
 */
#include "Png.h"

#include <array>

namespace designer {

namespace {

std::uint32_t Crc32(const std::string& Bytes, std::size_t From) {
  static const auto Table = [] {
    std::array<std::uint32_t, 256> T{};
    for (std::uint32_t N = 0; N < 256; ++N) {
      std::uint32_t C = N;
      for (int K = 0; K < 8; ++K) C = C & 1 ? 0xEDB88320u ^ (C >> 1) : C >> 1;
      T[N] = C;
    }
    return T;
  }();
  std::uint32_t C = 0xFFFFFFFFu;
  for (std::size_t I = From; I < Bytes.size(); ++I) C = Table[(C ^ static_cast<std::uint8_t>(Bytes[I])) & 0xFF] ^ (C >> 8);
  return C ^ 0xFFFFFFFFu;
}

void Put32(std::string& S, std::uint32_t V) {
  for (int I = 3; I >= 0; --I) S += static_cast<char>(V >> (8 * I));
}

void Chunk(std::string& Png, const char* Type, const std::string& Data) {
  Put32(Png, static_cast<std::uint32_t>(Data.size()));
  // The CRC covers the type and the data but not the length, so it starts where the type does.
  std::size_t Start = Png.size();
  Png += Type;
  Png += Data;
  Put32(Png, Crc32(Png, Start));
}

}  // namespace

std::string EncodePng(const vcl::TPicture& P, int Scale) {
  auto W = static_cast<std::uint32_t>(P.Width * Scale), H = static_cast<std::uint32_t>(P.Height * Scale);
  std::string Raw;
  for (std::uint32_t Y = 0; Y < H; ++Y) {
    Raw += '\0';  // no filter
    for (std::uint32_t X = 0; X < W; ++X) {
      std::uint32_t Argb = P.Argb(static_cast<int>(X) / Scale, static_cast<int>(Y) / Scale);
      // The picture's ARGB word is reordered into PNG's R, G, B, A bytes.
      Raw += static_cast<char>(Argb >> 16);
      Raw += static_cast<char>(Argb >> 8);
      Raw += static_cast<char>(Argb);
      Raw += static_cast<char>(Argb >> 24);
    }
  }
  std::string Z = "\x78\x01";
  // The At == 0 test lets an empty image still get one final block of length 0.
  for (std::size_t At = 0; At < Raw.size() || At == 0;) {
    // A stored block holds at most 65535 bytes. A 200x200 image gives 200 x (1 + 800) = 160200
    // bytes, split into 65535, 65535 and 29130.
    std::size_t N = std::min<std::size_t>(65535, Raw.size() - At);
    bool Last = At + N >= Raw.size();
    Z += static_cast<char>(Last ? 1 : 0);
    Z += static_cast<char>(N & 0xFF);
    Z += static_cast<char>(N >> 8);
    Z += static_cast<char>(~N & 0xFF);
    Z += static_cast<char>((~N >> 8) & 0xFF);
    Z.append(Raw, At, N);
    At += N;
    if (Last) break;
  }
  // The zlib stream ends with the Adler-32 checksum of the uncompressed bytes, with B in the high
  // half and A in the low half.
  std::uint32_t A = 1, B = 0;
  for (char C : Raw) {
    A = (A + static_cast<std::uint8_t>(C)) % 65521;
    B = (B + A) % 65521;
  }
  Put32(Z, B << 16 | A);

  std::string Png = "\x89PNG\r\n\x1a\n";
  std::string Header;
  Put32(Header, W);
  Put32(Header, H);
  Header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
  Chunk(Png, "IHDR", Header);
  Chunk(Png, "IDAT", Z);
  Chunk(Png, "IEND", "");
  return Png;
}

}  // namespace designer
