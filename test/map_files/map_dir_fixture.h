// A map directory under a temporary root for the map-file reader tests.
//
// The readers resolve their fixed paths below the root prefix named by kRootPrefixEnv, read
// once per process. A global environment points it at a fresh temporary directory before the
// first test runs (ctest runs each test in its own process, so parallel runs never share it)
// and removes the directory afterwards.
#pragma once

#include <gtest/gtest.h>
#include <google/protobuf/message.h>

#include <string>

namespace map_files_test {

// The resolved map directory of this process (below the temporary root).
std::string MapDir();

// Writes `content` to MapDir() + relative, creating the folders on the way.
void WriteFile(const std::string& relative, const std::string& content);
void WriteRecord(const std::string& relative, const google::protobuf::Message& record);

// Writes the files that make `map_id` a map the robot holds, one a ride may switch to.
void WriteHeldMap(const std::string& map_id);

// 16 random bytes: ids that no other test of the process uses.
std::string RandomIdBytes();

}  // namespace map_files_test
