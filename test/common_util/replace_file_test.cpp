// The one file writer: a replacement is whole or not at all, also when the writer dies.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common_util/fixed_paths.h"
#include "common_util/replace_file.h"
#include "support/files/write_faults.h"

namespace
{

namespace fs = std::filesystem;
using velkaron_test::WriteFault;

std::string Read(const fs::path & path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Names(const fs::path & directory)
{
  std::vector<std::string> names;
  for (const auto & entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// A directory of the test's own below the program's root, the same in a death test's child.
class ReplaceFileTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const auto * info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char & c : name) {
      c = c == '/' ? '_' : c;
    }
    directory_ = common_util::ResolveFixedPath("/replace_file/" + name);
    fs::remove_all(directory_);
    file_ = directory_ / "counters.txt";
  }

  fs::path directory_;
  fs::path file_;
};

TEST_F(ReplaceFileTest, WritesTheWholeContentAndLeavesNoTemporaryFile)
{
  std::string reason;
  ASSERT_TRUE(common_util::ReplaceFile(file_.string(), "old", &reason)) << reason;
  ASSERT_TRUE(common_util::ReplaceFile(file_.string(), "30,50", &reason)) << reason;
  EXPECT_EQ("30,50", Read(file_));
  EXPECT_EQ(std::vector<std::string>{"counters.txt"}, Names(directory_));
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
    fs::perms::others_read, fs::status(file_).permissions());
}

TEST_F(ReplaceFileTest, AFileInTheWayFailsWithItsReasonAndKeepsIt)
{
  fs::create_directories(file_);  // a directory where the file should be
  std::string reason;
  EXPECT_FALSE(common_util::ReplaceFile(file_.string(), "30,50", &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_TRUE(fs::is_directory(file_));
  EXPECT_EQ(std::vector<std::string>{"counters.txt"}, Names(directory_));
}

class InterruptedReplace : public ReplaceFileTest,
  public ::testing::WithParamInterface<WriteFault> {};

TEST_P(InterruptedReplace, LeavesTheOldFileWhole)
{
  std::string reason;
  ASSERT_TRUE(common_util::ReplaceFile(file_.string(), "30,50", &reason)) << reason;
  velkaron_test::ExpectWriterStopped(GetParam(), [&] {
      std::string ignored;
      common_util::ReplaceFile(file_.string(), "4000,5000", &ignored);
    });
  EXPECT_EQ("30,50", Read(file_));
}

// The controller is killed on every stop: each kill inside a replacement must not leave one more
// temporary file beside the counter or history file for good.
TEST_F(ReplaceFileTest, TheTemporaryFileOfAKilledReplacementGoesWithTheNextOne)
{
  std::string reason;
  ASSERT_TRUE(common_util::ReplaceFile(file_.string(), "30,50", &reason)) << reason;
  velkaron_test::ExpectWriterStopped(WriteFault::kKilledBeforeRename, [&] {
      std::string ignored;
      common_util::ReplaceFile(file_.string(), "4000,5000", &ignored);
    });
  ASSERT_TRUE(common_util::ReplaceFile(file_.string(), "60,70", &reason)) << reason;
  EXPECT_EQ("60,70", Read(file_));
  EXPECT_EQ(std::vector<std::string>{"counters.txt"}, Names(directory_));
}

// A site may keep a file on another disk behind a link: the file it points to is replaced, the
// link stays.
TEST_F(ReplaceFileTest, ALinkedFileIsReplacedBehindItsLink)
{
  const fs::path target = directory_ / "persistent" / "counters.txt";
  std::string reason;
  ASSERT_TRUE(common_util::ReplaceFile(target.string(), "30,50", &reason)) << reason;
  fs::create_symlink(target, file_);
  ASSERT_TRUE(common_util::ReplaceFile(file_.string(), "60,70", &reason)) << reason;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file_)));
  EXPECT_EQ("60,70", Read(target));
}

std::atomic<int> g_flushed_temporaries{0};

// An empty path names no file: nothing is written, not even a temporary file in the working
// directory (a checkout, when started by hand).
TEST_F(ReplaceFileTest, AnEmptyPathWritesNothingInTheWorkingDirectory)
{
  fs::create_directories(directory_);
  const fs::path previous = fs::current_path();
  fs::current_path(directory_);
  g_flushed_temporaries = 0;
  common_util::SetReplaceFileHook([](const std::string &) {++g_flushed_temporaries;});
  std::string reason;
  const bool written = common_util::ReplaceFile(
    common_util::ResolveConfiguredPath(""), "30,50", &reason);
  common_util::SetReplaceFileHook(nullptr);
  fs::current_path(previous);
  EXPECT_FALSE(written);
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(0, g_flushed_temporaries.load()) << "a temporary file was written in the working "
    "directory";
  EXPECT_EQ(std::vector<std::string>{}, Names(directory_));
}

INSTANTIATE_TEST_SUITE_P(Faults, InterruptedReplace,
  ::testing::Values(WriteFault::kKilledBeforeRename, WriteFault::kDiskFull),
  ::testing::PrintToStringParamName());

}  // namespace
