// A picture source (package/res/*.pic) read independently of the build's tool: the
// palette index of each pixel, top row first, -1 where an icon's mask leaves it out.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel_test {

// The standard colours in palette order, as 0xRRGGBB, and their names in the sources.
inline constexpr std::uint32_t StandardColours[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                                      0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                                      0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
inline constexpr const char* ColourNames[16] = {"black", "maroon", "green",  "olive", "navy",    "purple",
                                                "teal",  "silver", "grey",   "red",   "lime",    "yellow",
                                                "blue",  "fuchsia", "aqua",  "white"};

inline std::vector<std::vector<int>> ReadPictureSource(const std::string& Path) {
  std::ifstream In(Path);
  std::map<char, int> Legend;
  std::vector<std::vector<int>> Rows;
  std::string Line;
  bool InPicture = false, InLegend = false;
  while (std::getline(In, Line)) {
    if (!InPicture && (Line.empty() || Line[0] == '#')) continue;
    if (Line == "legend") {
      InLegend = true;
    } else if (Line.rfind("picture", 0) == 0) {
      InPicture = true;
    } else if (InPicture) {
      std::vector<int> Row;
      for (char C : Line) Row.push_back(Legend.at(C));
      Rows.push_back(Row);
    } else if (InLegend) {
      std::istringstream E(Line);
      char C;
      std::string Colour;
      E >> C >> Colour;
      int Index = -1;
      for (int I = 0; I < 16; ++I)
        if (Colour == ColourNames[I]) Index = I;
      Legend[C] = Index;
    }
  }
  return Rows;
}

}  // namespace quarvel_test
