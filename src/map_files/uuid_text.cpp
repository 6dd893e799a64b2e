#include "map_files/uuid_text.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "map_files_log.h"

namespace task_center {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Error code of a failed random source; the message id cannot be made then.
constexpr int kErrorRandomSourceFailed = 100500162;

// "xxxxxxxx" "xxxx" ... -> 8-4-4-4-12; expects exactly 32 characters.
std::string Group32(const std::string& digits) {
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(digits[i]);
  }
  return out;
}

std::string HexOf(const unsigned char* bytes, size_t count) {
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out.push_back(kHexDigits[bytes[i] >> 4]);
    out.push_back(kHexDigits[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace

std::string FormatUuid(const std::string& uuid_bytes) {
  switch (uuid_bytes.size()) {
    case 16:
      return Group32(HexOf(reinterpret_cast<const unsigned char*>(uuid_bytes.data()), 16));
    case 32:
      return Group32(uuid_bytes);
    case 36:
      return uuid_bytes;
    default:
      return std::string();
  }
}

std::string NewMessageIdText() {
  unsigned char bytes[16];
  size_t filled = 0;
  while (filled < sizeof(bytes)) {
    ssize_t got = getrandom(bytes + filled, sizeof(bytes) - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      map_files_internal::LogError(kErrorRandomSourceFailed, "random source failed, no message id: %s",
                                   std::strerror(errno));
      return std::string();
    }
    filled += static_cast<size_t>(got);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Group32(HexOf(bytes, sizeof(bytes)));
}

std::string FormatRobotId(const std::string& hardware_id) {
  std::string out;
  out.reserve(hardware_id.size() + 4);
  for (size_t i = 0; i < hardware_id.size(); ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(hardware_id[i]);
  }
  return out;
}

}  // namespace task_center
