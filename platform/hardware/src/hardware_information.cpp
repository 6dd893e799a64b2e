#include "velkaron_hardware/hardware_information.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>

struct VelkaronHardwareInformation
{
  std::string uuid;
};

namespace
{

// The id itself; set (even empty) it wins over everything else.
constexpr const char * kUuidVariable = "VELKARON_HARDWARE_UUID";
// A file whose first line is the id.
constexpr const char * kUuidFileVariable = "VELKARON_HARDWARE_UUID_FILE";
constexpr const char * kMachineIdFile = "/etc/machine-id";

std::string Trim(const std::string & text)
{
  const char * blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) {
    return std::string();
  }
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// A missing or unreadable file gives the empty id; `variable`, when the file was named by one,
// is told with the file on standard error.
std::string ReadFirstLine(const char * path, const char * variable = nullptr)
{
  std::ifstream file(path);
  std::string line;
  if (!file) {
    if (variable != nullptr) {
      std::fprintf(stderr, "velkaron_hardware: no hardware id: the file %s named by %s cannot "
        "be read: %s\n", path, variable, std::strerror(errno));
    }
    return std::string();
  }
  if (!std::getline(file, line)) {
    return std::string();
  }
  return Trim(line);
}

bool IsHex32(const std::string & text)
{
  if (text.size() != 32) {
    return false;
  }
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) {
      return false;
    }
  }
  return true;
}

std::string ReadUuid()
{
  if (const char * value = std::getenv(kUuidVariable)) {
    return Trim(value);
  }
  if (const char * path = std::getenv(kUuidFileVariable)) {
    return ReadFirstLine(path, kUuidFileVariable);
  }
  // The machine id is only a hardware id when it has the expected form.
  std::string machine_id = ReadFirstLine(kMachineIdFile);
  return IsHex32(machine_id) ? machine_id : std::string();
}

}  // namespace

extern "C" {

VelkaronHardwareInformation * VelkaronHardwareInformation_create(void)
{
  try {
    auto info = std::make_unique<VelkaronHardwareInformation>();
    info->uuid = ReadUuid();
    return info.release();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

const char * VelkaronHardwareInformation_get_uuid(const VelkaronHardwareInformation * info)
{
  return info ? info->uuid.c_str() : "";
}

void VelkaronHardwareInformation_destroy(VelkaronHardwareInformation * info)
{
  delete info;
}

}  // extern "C"
