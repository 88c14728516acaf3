// The recording algorithms written literally: the whole log read into a line list, the
// writer's steps on that list, the list written back whole, with the project's fixes
// (escaped HTML values, the table found by its tags, a page cut short keeps its rows).
// It is the oracle the recorder is held to, byte for byte; the product never uses it.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace logref {

struct TSettings {
  bool Html = false;
  std::string Delimiter = ";";
  std::string Title;
  std::string Background = "#FFFFFF";
  std::string TextColor = "#000000";
};

// The eight field values in their order, empty where the flag is off; unescaped.
using TValues = std::array<std::string, 8>;

struct TResult {
  std::string Bytes;  // the whole log after the recording
  std::string Tmp;    // the record line or data row built
};

// One recording into a log that held Old (none: no file).
TResult Record(const std::optional<std::string>& Old, const TSettings& Settings, const TValues& Values);

// The same on a real file, read and written whole through the platform's line list.
void RecordFile(const std::string& Path, const TSettings& Settings, const TValues& Values);

}  // namespace logref
