// The wire benchmark's plain Fast DDS peer: echoes every sample of "raw/to_echo" on
// "raw/from_echo" from a worker thread, the hop an executor adds between DDS and a callback.
// Prints "echo ready" once its endpoints exist; runs until SIGINT or SIGTERM, then closes its
// participant, so its shared-memory files go with it.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "./raw_dds.hpp"

int main()
{
  // Blocked before any thread starts, so only the waiter below takes them.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  const char * domain = std::getenv("ROS_DOMAIN_ID");
  raw_dds::SampleQueue queue;
  std::thread waiter([&] {
      int signal = 0;
      sigwait(&ending, &signal);
      queue.Close();
    });
  waiter.detach();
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
