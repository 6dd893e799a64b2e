// Opens this test program's ROS 2 graph to other processes on loopback only, in a DDS domain
// of its own, before the first endpoint joins. Child processes inherit the same settings.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>

#include "startup/child_process.h"

namespace wire_test
{

// A DDS domain no other process on this host has claimed: every test process of these suites
// claims one with an exclusive lock, held until it ends (and inherited by the processes it
// starts), so suites running side by side never meet. -1 when all are taken.
inline int ClaimDomain()
{
  constexpr int kFirst = 100;
  // Fast DDS numbers ports up to domain 232, but there a profile whose participants' ports lie 50
  // apart (five numbers a domain) passes port 65535 at its fourth number.
  constexpr int kLast = 231;
  constexpr int kCount = kLast - kFirst + 1;
  const int start = static_cast<int>(getpid() % kCount);
  for (int i = 0; i < kCount; ++i) {
    const int id = kFirst + (start + i) % kCount;
    const std::string lock = "/tmp/velkaron_test_dds_domain_" + std::to_string(id) + ".lock";
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0666);
    if (fd < 0) {
      continue;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return id;  // the descriptor stays open: the claim lasts as long as the process
    }
    close(fd);
  }
  return -1;
}

// This program's domain, claimed on first use, with its graph open to loopback only.
inline int DomainId()
{
  static const int domain = [] {
    const int id = ClaimDomain();
    setenv("ROS_DOMAIN_ID", std::to_string(id).c_str(), 1);
    setenv("ROS_LOCALHOST_ONLY", "1", 1);
    setenv("ROS_AUTOMATIC_DISCOVERY_RANGE", "LOCALHOST", 1);
    return id;
  }();
  return domain;
}

// A second domain of this program's own, where nobody else is.
inline int OtherDomainId()
{
  static const int domain = ClaimDomain();
  return domain;
}

// A Fast DDS profiles file (below `dir`) for the participant of a process this program kills:
// - a number no other process of this program takes: a process that lives on goes on writing to a
//   killed process's shared-memory port, so a successor of the same number would not hear it;
// - a lease of 2 s instead of 20 s: until the lease of a killed participant ends, the processes
//   that live on go on sending to it, and meanwhile meet new peers only slowly;
// - with `udp_only`, UDP on 127.0.0.1 as its one transport.
// - with `numbered` false, the number left to the participant, as a restarted node has it.
inline std::string KilledParticipantProfile(
  const startup_test::TempDir & dir, bool udp_only, bool numbered = true)
{
  static std::atomic<int> next{0};
  const int id = 60 + next++ % 60;  // automatic numbers start at 0; a domain holds up to 119
  const std::string number = !numbered ? "" :
    "      <participantID>" + std::to_string(id) + "</participantID>\n";
  const std::string descriptors = !udp_only ? "" :
    "  <transport_descriptors><transport_descriptor>\n"
    "    <transport_id>loopback_udp</transport_id><type>UDPv4</type>\n"
    "    <interfaceWhiteList><address>127.0.0.1</address></interfaceWhiteList>\n"
    "  </transport_descriptor></transport_descriptors>\n";
  const std::string transports = !udp_only ? "" :
    "      <userTransports><transport_id>loopback_udp</transport_id></userTransports>\n"
    "      <useBuiltinTransports>false</useBuiltinTransports>\n";
  return dir.Write(
    "participant_" + std::to_string(id) + ".xml",
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<dds xmlns=\"http://www.eprosima.com/XMLSchemas/fastRTPS_Profiles\"><profiles>\n" +
    descriptors +
    "  <participant profile_name=\"killed\" is_default_profile=\"true\">\n"
    "    <rtps>\n" +
    number +
    transports +
    "      <builtin><discovery_config>\n"
    "        <leaseDuration><sec>2</sec></leaseDuration>\n"
    "        <leaseAnnouncement><sec>0</sec><nanosec>500000000</nanosec></leaseAnnouncement>\n"
    "      </discovery_config></builtin>\n"
    "    </rtps>\n"
    "  </participant>\n"
    "</profiles></dds>\n");
}

inline std::string ParticipantNumberOfItsOwn(const startup_test::TempDir & dir)
{
  return KilledParticipantProfile(dir, false);
}

// A peer as a supervisor starts it: the default transports (shared memory among them) and the
// number its participant finds for itself, with the short lease above.
inline std::string ShortLeaseProfile(const startup_test::TempDir & dir)
{
  return KilledParticipantProfile(dir, false, false);
}

// The environment of a peer this program kills mid-exchange: the profile above with UDP on
// 127.0.0.1 alone, no shared memory. A process killed while it writes into another's
// shared-memory port leaves that port's lock held, and the other process then hears nobody over
// shared memory again.
inline std::map<std::string, std::string> KilledPeerEnvironment(const startup_test::TempDir & dir)
{
  // Localhost-only mode would add shared memory; the profile's white list keeps it on loopback.
  return {
    {"FASTRTPS_DEFAULT_PROFILES_FILE", KilledParticipantProfile(dir, true)},
    {"ROS_LOCALHOST_ONLY", "0"},
    {"ROS_AUTOMATIC_DISCOVERY_RANGE", "SUBNET"}};
}

}  // namespace wire_test
