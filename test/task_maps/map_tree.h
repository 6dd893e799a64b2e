// A map tree below the test's temporary root: maps with some of their three files, and the
// history file. The root itself comes from the map-file readers' fixture.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "map_files/map_dir_fixture.h"

namespace task_maps_test
{

namespace fs = std::filesystem;

struct MapFileSet
{
  bool image = true;
  bool description = true;
  bool state = true;
};

inline const MapFileSet kCompleteMap{};

inline std::string MapFolder(const std::string & map_id)
{
  return map_files_test::MapDir() + "/" + map_id;
}

inline void MakeMap(const std::string & map_id, MapFileSet files = kCompleteMap)
{
  const std::string folder = MapFolder(map_id);
  fs::create_directories(folder);
  if (files.image) {map_files_test::WriteFile("/" + map_id + "/map.pgm", "P5");}
  if (files.description) {map_files_test::WriteFile("/" + map_id + "/map.yaml", "image: map.pgm");}
  if (files.state) {map_files_test::WriteFile("/" + map_id + "/map.pbstream", "state");}
}

// The history file beside the maps (spelled out here: the fixed-path header clashes with the
// task center's constants header in one translation unit).
inline std::string HistoryPath()
{
  return map_files_test::MapDir() + "/history.map";
}

inline void WriteHistory(const std::string & content)
{
  map_files_test::WriteFile("/history.map", content);
}

// The history file's whole content; nothing when it is missing.
inline std::optional<std::string> ReadHistory()
{
  std::error_code error;
  if (!fs::is_regular_file(HistoryPath(), error)) {
    return std::nullopt;
  }
  std::ifstream in(HistoryPath(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An empty map directory: no maps, no history file.
inline void ResetMapTree()
{
  std::error_code ignored;
  fs::remove_all(map_files_test::MapDir(), ignored);
  fs::create_directories(map_files_test::MapDir());
}

}  // namespace task_maps_test
