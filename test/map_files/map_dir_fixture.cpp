/*
 * Creates the temporary map directory for the reader tests and fills it with files. The
 * environment sets the root prefix before the first test, and the write helpers then place files
 * below the directory it resolves to. No path may be resolved earlier, because the prefix would
 * then be fixed to the wrong root.
 */
#include "map_dir_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "map_files/map_paths.h"
#include "support/environment_changes.h"

namespace map_files_test {
namespace {

namespace fs = std::filesystem;

class MapRootEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable string.
    std::string pattern = (fs::temp_directory_path() / "velkaron-map-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    environment_.Set(task_center::kRootPrefixEnv, root_.string());
    ASSERT_EQ(task_center::ResolveFixedPath("/x"), root_.string() + "/x") << "root prefix was read too early";
    fs::create_directories(MapDir());
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so the environment is restored even when the
    // removal fails.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    environment_.Restore();
  }

 private:
  fs::path root_;
  velkaron_test::EnvironmentChanges environment_;
};

// Registration happens during static initialization; googletest owns the object and deletes it.
[[maybe_unused]] testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new MapRootEnvironment);

}  // namespace

std::string MapDir() { return task_center::ResolveFixedPath(task_center::MapDirectory); }

void WriteFile(const std::string& relative, const std::string& content) {
  // The two strings are joined as they are, so `relative` must begin with '/'.
  fs::path path = MapDir() + relative;
  fs::create_directories(path.parent_path());
  std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
  out << content;
  // A fatal failure here ends this helper but not the test that called it.
  ASSERT_TRUE(out.good()) << path;
}

void WriteRecord(const std::string& relative, const google::protobuf::Message& record) {
  WriteFile(relative, record.SerializeAsString());
}

void WriteHeldMap(const std::string& map_id) {
  for (const char* file : {"/map.pgm", "/map.yaml", "/map.pbstream"}) {
    WriteFile("/" + map_id + file, "data");
  }
}

std::string RandomIdBytes() {
  static std::mt19937_64 engine{std::random_device{}()};
  std::string bytes(16, '\0');
  for (char& b : bytes) b = static_cast<char>(engine() & 0xFF);
  return bytes;
}

}  // namespace map_files_test
