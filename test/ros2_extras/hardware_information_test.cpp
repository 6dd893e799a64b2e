/*
 * Checks which hardware id the C calls report under different settings of two environment
 * variables. The fixture clears both and makes a scratch directory, a test sets what it needs, and
 * ReadUuid takes a handle through create, get and destroy. Together the tests fix the order of
 * sources: the direct variable, then the file named by the other one, and with neither set a
 * fallback that depends on the host.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "support/environment_changes.h"
#include "velkaron_hardware/hardware_information.h"

namespace
{

// Each case sets the id sources through the fixture's step, which puts them back at its end, and
// reads the id through the three C calls.
std::string ReadUuid()
{
  VelkaronHardwareInformation * info = VelkaronHardwareInformation_create();
  EXPECT_NE(info, nullptr);
  // Copied into a std::string before the handle is destroyed, so the result does not depend on how
  // long the handle's own text lives.
  std::string uuid = VelkaronHardwareInformation_get_uuid(info);
  VelkaronHardwareInformation_destroy(info);
  return uuid;
}

class HardwareInformationTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    dir_ = std::filesystem::temp_directory_path() /
      ("hw_info_" + std::to_string(::getpid()) + "_" +
      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The name of a parameterised test contains a slash, as in GivesTheTrimmedFirstLine/regular,
    // so the path can be two levels deep and needs the call that creates parents too.
    std::filesystem::create_directories(dir_);
    environment_.Unset("VELKARON_HARDWARE_UUID");
    environment_.Unset("VELKARON_HARDWARE_UUID_FILE");
  }
  void TearDown() override
  {
    std::filesystem::remove_all(dir_);
  }
  std::string WriteFile(const std::string & content)
  {
    const auto path = (dir_ / "uuid").string();
    // The unnamed stream dies at the end of this statement, which flushes and closes the file
    // before its path is handed out.
    std::ofstream(path) << content;
    return path;
  }

  std::filesystem::path dir_;
  velkaron_test::EnvironmentChanges environment_;
};

struct UuidCase
{
  const char * name;
  const char * content;
  const char * expected;
};

void PrintTo(const UuidCase & c, std::ostream * os) {*os << c.name;}

class HardwareUuidFromFile : public HardwareInformationTest,
  public ::testing::WithParamInterface<UuidCase> {};

TEST_P(HardwareUuidFromFile, GivesTheTrimmedFirstLine)
{
  environment_.Set("VELKARON_HARDWARE_UUID_FILE", WriteFile(GetParam().content));
  EXPECT_EQ(ReadUuid(), GetParam().expected);
}

// In the padded case the blanks at both ends, the carriage return and the whole second line must
// vanish. The short and long ids, 12 and 36 characters, show that file text is not held to 32.
INSTANTIATE_TEST_SUITE_P(
  Cases, HardwareUuidFromFile,
  ::testing::Values(
    UuidCase{"regular", "0123456789abcdef0123456789ABCDEF\n", "0123456789abcdef0123456789ABCDEF"},
    UuidCase{"short", "12345678abcd\n", "12345678abcd"},
    UuidCase{"long", "0123456789abcdef0123456789abcdef0123\n",
      "0123456789abcdef0123456789abcdef0123"},
    UuidCase{"padded", "  0123456789abcdef0123456789abcdef \r\nsecond line\n",
      "0123456789abcdef0123456789abcdef"},
    UuidCase{"empty", "", ""}),
  [](const ::testing::TestParamInfo<UuidCase> & info) {return std::string(info.param.name);});

TEST_F(HardwareInformationTest, MissingFileGivesEmptyTextAndIsReportedWithItsVariable)
{
  const std::string absent = (dir_ / "absent").string();
  environment_.Set("VELKARON_HARDWARE_UUID_FILE", absent);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ReadUuid(), "");
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(absent), std::string::npos) << said;
  EXPECT_NE(said.find("VELKARON_HARDWARE_UUID_FILE"), std::string::npos) << said;
}

TEST_F(HardwareInformationTest, VariableWinsOverFile)
{
  environment_.Set("VELKARON_HARDWARE_UUID_FILE", WriteFile("from-file"));
  environment_.Set("VELKARON_HARDWARE_UUID", "fedcba9876543210fedcba9876543210");
  EXPECT_EQ(ReadUuid(), "fedcba9876543210fedcba9876543210");
  environment_.Set("VELKARON_HARDWARE_UUID", "");
  EXPECT_EQ(ReadUuid(), "");
}

TEST_F(HardwareInformationTest, IdIsReadWhenTheHandleIsCreated)
{
  environment_.Set("VELKARON_HARDWARE_UUID", "first");
  VelkaronHardwareInformation * info = VelkaronHardwareInformation_create();
  // Changed while the handle exists, so a get that read the environment again would return
  // "second".
  environment_.Set("VELKARON_HARDWARE_UUID", "second");
  EXPECT_STREQ(VelkaronHardwareInformation_get_uuid(info), "first");
  VelkaronHardwareInformation_destroy(info);
}

TEST_F(HardwareInformationTest, NullHandleIsHarmless)
{
  EXPECT_STREQ(VelkaronHardwareInformation_get_uuid(nullptr), "");
  VelkaronHardwareInformation_destroy(nullptr);
}

TEST_F(HardwareInformationTest, MachineIdFallbackIsEmptyOr32HexDigits)
{
  // SetUp has unset both variables, so the value depends on the machine and only its form can be
  // checked.
  const std::string uuid = ReadUuid();
  if (!uuid.empty()) {
    EXPECT_EQ(uuid.size(), 32u);
    EXPECT_EQ(uuid.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos);
  }
}

}  // namespace
