// Opens this test program's ROS 2 graph to other processes on loopback only, in a DDS domain
// of its own, before the first endpoint joins. Child processes inherit the same settings.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "startup/child_process.h"

namespace wire_test
{

inline int DomainId()
{
  static const int domain = [] {
    int id = 100 + static_cast<int>(getpid() % 100);
    setenv("ROS_DOMAIN_ID", std::to_string(id).c_str(), 1);
    setenv("ROS_LOCALHOST_ONLY", "1", 1);
    setenv("ROS_AUTOMATIC_DISCOVERY_RANGE", "LOCALHOST", 1);
    return id;
  }();
  return domain;
}

// A Fast DDS profiles file (below `dir`) that gives the participant of a process this program
// kills a number no other process of this program takes: a process that lives on goes on writing
// to a killed process's shared-memory port, so a successor of the same number would not hear it.
inline std::string ParticipantNumberOfItsOwn(const startup_test::TempDir & dir)
{
  static std::atomic<int> next{0};
  const int id = 60 + next++ % 60;  // automatic numbers start at 0; a domain holds up to 119
  return dir.Write(
    "participant_" + std::to_string(id) + ".xml",
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<dds xmlns=\"http://www.eprosima.com/XMLSchemas/fastRTPS_Profiles\"><profiles>\n"
    "  <participant profile_name=\"killed\" is_default_profile=\"true\">\n"
    "    <rtps><participantID>" + std::to_string(id) + "</participantID></rtps>\n"
    "  </participant>\n"
    "</profiles></dds>\n");
}

}  // namespace wire_test
