// Lease client settings for the loopback servers of the lease client tests.
#pragma once

#include <chrono>
#include <string>

#include "cloud/lease_client.h"
#include "support/grpc/loopback_server.h"
#include "support/grpc/test_certificates.h"

namespace cloud_test
{

inline constexpr char kRobotId[] = "0123abcd-0123-4567-89ab-0123456789ab";

inline velkaron_test::TestCertificates & Certificates()
{
  static velkaron_test::TestCertificates * certs = new velkaron_test::TestCertificates();
  return *certs;
}

// A plain server's client may use plain text; a TLS server's client trusts the test CA.
template <class Client>
typename Client::Settings Settings(
  const velkaron_test::LoopbackServer & server, site_lease::LeaseTimings timings)
{
  typename Client::Settings settings;
  settings.channel.target = server.Address();
  if (server.Tls()) {
    settings.channel.root_certificates_path = Certificates().CaPath();
  } else {
    settings.channel.allow_insecure = true;
  }
  settings.robot_id = kRobotId;
  settings.map_id = [] {return std::string("floor1");};
  settings.timings = [timings] {return timings;};
  return settings;
}

inline site_lease::LeaseTimings ShortTimings()
{
  using namespace std::chrono_literals;
  site_lease::LeaseTimings timings;
  timings.alloc_deadline = 5s;
  timings.keep_deadline = 5s;
  timings.free_deadline = 5s;
  timings.renew_threshold_sec = 120;
  return timings;
}

}  // namespace cloud_test
