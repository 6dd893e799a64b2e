// The wire benchmark's plain Fast DDS peer: echoes every sample of "raw/to_echo" on
// "raw/from_echo" from a worker thread, the hop an executor adds between DDS and a callback.
// Prints "echo ready" once its endpoints exist; runs until killed.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>

#include "./raw_dds.hpp"

int main()
{
  const char * domain = std::getenv("ROS_DOMAIN_ID");
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<raw_dds::Bytes> queue;
  raw_dds::Endpoints endpoints(
    domain ? std::atoi(domain) : 0, raw_dds::kFromEcho, raw_dds::kToEcho,
    [&](raw_dds::Bytes & sample) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(std::move(sample));
      }
      arrived.notify_one();
    });
  std::printf("echo ready\n");
  std::fflush(stdout);
  for (;;) {
    raw_dds::Bytes sample;
    {
      std::unique_lock<std::mutex> lock(mutex);
      arrived.wait(lock, [&] {return !queue.empty();});
      sample = std::move(queue.front());
      queue.pop_front();
    }
    endpoints.Write(sample);
  }
}
