// Opens this test program's ROS 2 graph to other processes on loopback only, in a DDS domain
// of its own, before the first endpoint joins. Child processes inherit the same settings.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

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

}  // namespace wire_test
