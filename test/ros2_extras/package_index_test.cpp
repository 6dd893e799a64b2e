/*
 * Checks how ament_index_cpp finds a package through the prefixes listed in AMENT_PREFIX_PATH. The
 * fixture only creates two empty prefixes; each test sets or unsets the variable itself and puts
 * markers or folders where it needs them. A package counts as installed in a prefix when a marker
 * file with its name lies in the resource index there.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ament_index_cpp/get_package_prefix.hpp"
#include "ament_index_cpp/get_package_share_directory.hpp"
#include "support/environment_changes.h"

namespace fs = std::filesystem;

namespace
{

// Two install prefixes in a temporary directory, with AMENT_PREFIX_PATH pointing at them.
class PackageIndexTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    root_ = fs::temp_directory_path() /
      ("ament_index_" + std::to_string(::getpid()) + "_" +
      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    first_ = (root_ / "first").string();
    second_ = (root_ / "second").string();
    fs::create_directories(first_);
    fs::create_directories(second_);
  }
  void TearDown() override
  {
    fs::remove_all(root_);
  }
  static void Register(const std::string & prefix, const std::string & package)
  {
    const fs::path index = fs::path(prefix) / "share/ament_index/resource_index/packages";
    fs::create_directories(index);
    // Opening the unnamed stream creates an empty marker file. Its name alone registers the
    // package, and no share folder is made.
    std::ofstream(index / package);
  }

  fs::path root_;
  std::string first_;
  std::string second_;
  // AMENT_PREFIX_PATH as a test sets it, put back at the step's end.
  velkaron_test::EnvironmentChanges environment_;
};

TEST_F(PackageIndexTest, FindsTheShareDirectoryOfTheFirstPrefixRegisteringThePackage)
{
  Register(second_, "velkaron_task_center");
  const std::string missing = (root_ / "missing").string();
  // The lookup has to pass a prefix that does not exist, an empty entry between the two colons and
  // a prefix without the marker before it reaches the second one.
  environment_.Set("AMENT_PREFIX_PATH", (missing + "::" + first_ + ":" + second_));
  EXPECT_EQ(
    ament_index_cpp::get_package_share_directory("velkaron_task_center"),
    second_ + "/share/velkaron_task_center");

  // With both prefixes registered the earlier entry wins, and the new marker has to be noticed
  // although the same package was looked up just before.
  Register(first_, "velkaron_task_center");
  EXPECT_EQ(ament_index_cpp::get_package_prefix("velkaron_task_center"), first_);
}

TEST_F(PackageIndexTest, ShareFolderWithoutMarkerIsNotAPackage)
{
  fs::create_directories(fs::path(first_) / "share/velkaron_task_center");
  // A directory stands where the marker file would be, so a check for mere existence of the path
  // would wrongly find the package.
  fs::create_directories(
    fs::path(first_) / "share/ament_index/resource_index/packages/velkaron_task_center");
  environment_.Set("AMENT_PREFIX_PATH", first_);
  try {
    ament_index_cpp::get_package_share_directory("velkaron_task_center");
    FAIL() << "expected PackageNotFoundError";
  } catch (const ament_index_cpp::PackageNotFoundError & error) {
    EXPECT_EQ(error.package_name, "velkaron_task_center");
    EXPECT_STREQ(error.what(), "package 'velkaron_task_center' not found");
  }
}

TEST_F(PackageIndexTest, EmptyNameIsNotFound)
{
  environment_.Set("AMENT_PREFIX_PATH", first_);
  EXPECT_THROW(
    ament_index_cpp::get_package_share_directory(""), ament_index_cpp::PackageNotFoundError);
}

TEST_F(PackageIndexTest, UnsetPrefixPathIsARuntimeError)
{
  // An unset variable is told apart from a search without a match: std::runtime_error is expected
  // here, PackageNotFoundError in the tests above.
  environment_.Unset("AMENT_PREFIX_PATH");
  EXPECT_THROW(ament_index_cpp::get_package_share_directory("any"), std::runtime_error);
}

}  // namespace
