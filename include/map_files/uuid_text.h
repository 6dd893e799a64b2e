// Identifier texts: map-record ids as file names, and the ids the robot writes itself.
#pragma once

#include <string>

namespace task_center {

// Text form of identifier bytes, chosen by their length:
//   16 raw bytes  -> 36 lowercase hex characters grouped 8-4-4-4-12,
//   32 characters -> the same grouping, characters unchanged (case kept),
//   36 characters -> unchanged (not validated),
//   anything else -> "" (the id names no file).
std::string FormatUuid(const std::string& uuid_bytes);

// A fresh random (version 4, RFC 4122) identifier as 36 lowercase characters.
// Returns "" and logs an error when the system's random source fails.
std::string NewMessageIdText();

// The robot's hardware identifier with '-' after its 8th, 12th, 16th and 20th character
// (8-4-4-4-12 for a 32-character id, letter case kept). A '-' is only inserted where more
// characters follow, so a short id is cut into as many groups as it fills.
std::string FormatRobotId(const std::string& hardware_id);

}  // namespace task_center
