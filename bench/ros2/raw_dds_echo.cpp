// The wire benchmark's plain Fast DDS peer: echoes every sample of "raw/to_echo" on
// "raw/from_echo", and answers AddTwoInts requests of "rq/raw_addRequest" on "rr/raw_addReply",
// from a worker thread, the hop an executor adds between DDS and a callback.
// Prints "echo ready" once its endpoints exist; runs until SIGINT or SIGTERM, then closes its
// participant, so its shared-memory files go with it.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
  raw_dds::Participant participant(domain ? std::atoi(domain) : 0);
  // Samples of both pairs go through the one worker; replies answer the request they name.
  raw_dds::Endpoints echo(
    participant, raw_dds::kFromEcho, raw_dds::kToEcho,
    [&](raw_dds::Sample & sample) {
      sample.reply_to = raw_dds::rtps::SampleIdentity::unknown();
      queue.Push(sample);
    });
  raw_dds::Endpoints service(
    participant, raw_dds::kReplies, raw_dds::kRequests,
    [&](raw_dds::Sample & sample) {queue.Push(sample);});
  std::printf("echo ready\n");
  std::fflush(stdout);
  raw_dds::Sample sample;
  while (queue.Pop(sample)) {
    if (sample.reply_to == raw_dds::rtps::SampleIdentity::unknown()) {
      echo.Write(sample.bytes);
    } else {
      // An AddTwoInts request (a, b) is answered by its sum, as the ROS 2 peer does.
      int64_t a = 0;
      int64_t b = 0;
      std::memcpy(&a, sample.bytes.data() + 4, sizeof(a));
      std::memcpy(&b, sample.bytes.data() + 12, sizeof(b));
      raw_dds::Bytes reply{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
      const int64_t sum = a + b;
      std::memcpy(reply.data() + 4, &sum, sizeof(sum));
      service.WriteReply(reply, sample.reply_to);
    }
  }
}
