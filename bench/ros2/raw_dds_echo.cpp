// The wire benchmark's plain Fast DDS peer: echoes every sample of "raw/to_echo" on
// "raw/from_echo" from a worker thread, the hop an executor adds between DDS and a callback.
// Prints "echo ready" once its endpoints exist; runs until killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "./raw_dds.hpp"

int main()
{
  const char * domain = std::getenv("ROS_DOMAIN_ID");
  raw_dds::SampleQueue queue;
  raw_dds::Endpoints endpoints(
    domain ? std::atoi(domain) : 0, raw_dds::kFromEcho, raw_dds::kToEcho,
    [&](raw_dds::Bytes & sample) {queue.Push(sample);});
  std::printf("echo ready\n");
  std::fflush(stdout);
  raw_dds::Bytes sample;
  while (queue.Pop(sample)) {
    endpoints.Write(sample);
  }
}
