// Round trips over DDS between two processes on loopback beside the same round trips inside one
// process: a service call (AddTwoInts) and a topic ping answered by an echo on another topic.
// The other process is the wire tests' peer program.
//
// BM_ServiceCall: an AddTwoInts call of the peer, beside plain Fast DDS programs making the same
// call with the same transports and sample identities (raw_dds_echo answers it from a worker
// thread), each way a node can wait for its answer beside the baseline of as many hand-offs.
//
// BM_BytesRoundTrip: a std_msgs/UInt8MultiArray of 32 B, 8 KB or 1 MB sent to the peer and
// echoed back unchanged, beside plain Fast DDS programs sending a sample of the same size with
// the same transports (UDPv4 on 127.0.0.1 and shared memory, or those of the profiles file named
// by FASTRTPS_DEFAULT_PROFILES_FILE), whose echo replies from a worker thread as an executor does.
// Run it with and without platform/ros2/profiles/large_samples.xml. Our side runs both ways a node
// can wait for its answer (own_thread), each beside the raw baseline of as many thread hand-offs.
//
// Each round trip also reports, for both processes together, `wakes` (voluntary context
// switches: how often a thread blocked and was woken again) and `cpu_us` (CPU time). They hardly
// depend on the machine's load, unlike the times.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "./bench_support.hpp"
#include "./raw_dds.hpp"
#include "startup/child_process.h"
#include "std_msgs/msg/string.hpp"
#include "std_msgs/msg/u_int8_multi_array.hpp"
#include "test_interfaces/srv/add_two_ints.hpp"

namespace
{

using namespace std::chrono_literals;
using AddTwoInts = test_interfaces::srv::AddTwoInts;
using StringMsg = std_msgs::msg::String;

// Loopback only, in a domain of this program's own.
void OpenLoopbackGraph()
{
  static bool done = [] {
      setenv("ROS_DOMAIN_ID", std::to_string(100 + getpid() % 100).c_str(), 1);
      setenv("ROS_LOCALHOST_ONLY", "1", 1);
      setenv("ROS_AUTOMATIC_DISCOVERY_RANGE", "LOCALHOST", 1);
      return true;
    }();
  (void)done;
}

// Voluntary context switches of all live threads of `pid` and the CPU the process used (ns).
struct ProcessUse
{
  int64_t wakes = 0;
  int64_t cpu_ns = 0;
};

ProcessUse ReadProcessUse(pid_t pid)
{
  ProcessUse use;
  const std::string dir = "/proc/" + std::to_string(pid);
  if (DIR * tasks = opendir((dir + "/task").c_str())) {
    while (dirent * entry = readdir(tasks)) {
      std::ifstream status(dir + "/task/" + entry->d_name + "/status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
          use.wakes += std::atoll(line.c_str() + line.find(':') + 1);
        }
      }
    }
    closedir(tasks);
  }
  std::ifstream stat(dir + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  int64_t ticks = 0;
  for (int n = 1; n <= 13 && fields >> field; ++n) {
    if (n >= 12) {
      ticks += std::atoll(field.c_str());
    }
  }
  use.cpu_ns = ticks * (1000000000 / sysconf(_SC_CLK_TCK));
  return use;
}

// Counts what this process and `peer` use from construction to Report.
class TwoProcessUse
{
public:
  explicit TwoProcessUse(pid_t peer)
  : peer_(peer), self_start_(ReadProcessUse(getpid())), peer_start_(ReadProcessUse(peer)) {}

  // Both together, and the peer's share (`peer_wakes`, `peer_cpu_us`).
  void Report(benchmark::State & state) const
  {
    const ProcessUse self_end = ReadProcessUse(getpid());
    const ProcessUse peer_end = ReadProcessUse(peer_);
    const double trips = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    const double peer_wakes = static_cast<double>(peer_end.wakes - peer_start_.wakes);
    const double peer_cpu_ns = static_cast<double>(peer_end.cpu_ns - peer_start_.cpu_ns);
    state.counters["wakes"] = (self_end.wakes - self_start_.wakes + peer_wakes) / trips;
    state.counters["cpu_us"] =
      (self_end.cpu_ns - self_start_.cpu_ns + peer_cpu_ns) / 1000.0 / trips;
    state.counters["peer_wakes"] = peer_wakes / trips;
    state.counters["peer_cpu_us"] = peer_cpu_ns / 1000.0 / trips;
  }

private:
  pid_t peer_;
  ProcessUse self_start_;
  ProcessUse peer_start_;
};

// Times each round trip `trip(start)` with `peer`, then reports the percentiles and what both
// processes used; a trip that fails skips the benchmark with `failure`.
template<class Trip>
void MeasureTrips(benchmark::State & state, pid_t peer, const char * failure, Trip && trip)
{
  std::vector<int64_t> samples;
  TwoProcessUse use(peer);
  for (auto _ : state) {
    const int64_t start = ros2_bench::NowNs();
    if (!trip(start)) {
      state.SkipWithError(failure);
      return;
    }
    samples.push_back(ros2_bench::NowNs() - start);
  }
  use.Report(state);
  ros2_bench::ReportPercentiles(state, samples);
}

std::unique_ptr<startup_test::ChildProcess> g_peer;
std::unique_ptr<startup_test::ChildProcess> g_raw_echo;

// The peer process, started once for the whole program.
void StartPeer()
{
  if (!g_peer) {
    g_peer = std::make_unique<startup_test::ChildProcess>(
      WIRE_PEER_EXE, std::vector<std::string>{}, std::map<std::string, std::string>{});
    g_peer->WaitForLine("peer ready", 30s);
  }
}

// Serves "/wire/peer_add" and echoes "/wire/to_peer" as the peer does, inside this process.
struct LocalPeer
{
  rclcpp::Node::SharedPtr node = std::make_shared<rclcpp::Node>("local_peer");
  rclcpp::Publisher<StringMsg>::SharedPtr out =
    node->create_publisher<StringMsg>("/local/from_peer", 10);
  rclcpp::Subscription<StringMsg>::SharedPtr in = node->create_subscription<StringMsg>(
    "/local/to_peer", 10, [this](std::shared_ptr<const StringMsg> message) {
      StringMsg reply;
      reply.data = "echo:" + message->data;
      out->publish(reply);
    });
  rclcpp::Service<AddTwoInts>::SharedPtr add = node->create_service<AddTwoInts>(
    "/local/peer_add", [](std::shared_ptr<AddTwoInts::Request> request,
    std::shared_ptr<AddTwoInts::Response> response) {response->sum = request->a + request->b;});
};

// The service call inside one process, the measure of what the wire adds to BM_ServiceCall_Ros.
void BM_ServiceRoundTrip_InProcess(benchmark::State & state)
{
  OpenLoopbackGraph();
  ros2_bench::EnsureInit();
  auto executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
    rclcpp::ExecutorOptions(), 2);
  LocalPeer local;
  executor->add_node(local.node);
  auto caller = std::make_shared<rclcpp::Node>("caller");
  auto client = caller->create_client<AddTwoInts>("/local/peer_add");
  executor->add_node(caller);
  ros2_bench::Spinner spinner(executor);
  if (!client->wait_for_service(30s)) {
    state.SkipWithError("service not available");
    return;
  }
  std::vector<int64_t> samples;
  auto request = std::make_shared<AddTwoInts::Request>();
  for (auto _ : state) {
    int64_t start = ros2_bench::NowNs();
    request->a = start;
    auto future = client->async_send_request(request);
    if (future.wait_for(10s) != std::future_status::ready) {
      state.SkipWithError("no reply");
      return;
    }
    samples.push_back(ros2_bench::NowNs() - start);
  }
  ros2_bench::ReportPercentiles(state, samples);
}

void TopicRoundTrip(benchmark::State & state, bool remote)
{
  OpenLoopbackGraph();
  ros2_bench::EnsureInit();
  auto executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
    rclcpp::ExecutorOptions(), 2);
  std::unique_ptr<LocalPeer> local;
  if (remote) {
    StartPeer();
  } else {
    local = std::make_unique<LocalPeer>();
    executor->add_node(local->node);
  }
  const std::string prefix = remote ? "/wire" : "/local";
  std::mutex mutex;
  std::condition_variable arrived;
  std::string last;
  auto node = std::make_shared<rclcpp::Node>("pinger");
  auto back = node->create_subscription<StringMsg>(
    prefix + "/from_peer", 10, [&](std::shared_ptr<const StringMsg> message) {
      std::lock_guard<std::mutex> lock(mutex);
      last = message->data;
      arrived.notify_all();
    });
  auto ping = node->create_publisher<StringMsg>(prefix + "/to_peer", 10);
  executor->add_node(node);
  ros2_bench::Spinner spinner(executor);
  auto matched = std::chrono::steady_clock::now() + 30s;
  while ((ping->get_subscription_count() == 0 || back->get_publisher_count() == 0) &&
    std::chrono::steady_clock::now() < matched)
  {
    std::this_thread::sleep_for(10ms);
  }
  std::vector<int64_t> samples;
  StringMsg message;
  int64_t count = 0;
  for (auto _ : state) {
    int64_t start = ros2_bench::NowNs();
    message.data = std::to_string(++count);
    const std::string expected = "echo:" + message.data;
    ping->publish(message);
    std::unique_lock<std::mutex> lock(mutex);
    if (!arrived.wait_for(lock, 10s, [&] {return last == expected;})) {
      state.SkipWithError("no echo");
      return;
    }
    samples.push_back(ros2_bench::NowNs() - start);
  }
  ros2_bench::ReportPercentiles(state, samples);
}

// The header a UInt8MultiArray of no dimensions adds to its bytes on the wire.
constexpr size_t kBytesMessageOverhead = 16;

// Sends numbered probes through `send` until one is echoed (`last`); `number` is the last sent.
template<typename SendT>
bool EchoedWithin(
  std::chrono::seconds limit, SendT send, std::mutex & mutex, std::condition_variable & arrived,
  const uint32_t & last, uint32_t & number)
{
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    send(++number);
    std::unique_lock<std::mutex> lock(mutex);
    if (arrived.wait_for(lock, 200ms, [&] {return last == number;})) {
      return true;
    }
  }
  return false;
}

void StartRawEcho()
{
  if (!g_raw_echo) {
    g_raw_echo = std::make_unique<startup_test::ChildProcess>(
      RAW_ECHO_EXE, std::vector<std::string>{}, std::map<std::string, std::string>{});
    g_raw_echo->WaitForLine("echo ready", 30s);
  }
}

// Plain Fast DDS beside the echo process: a writer on `out` and a reader on `in`, whose samples
// `take` gets on the DDS thread (`hop_here` false) or through a worker thread here, as the ROS 2
// layer's executor takes them.
class RawSide
{
public:
  RawSide(const char * out, const char * in, bool hop_here, std::function<void(raw_dds::Sample &)> take)
  : participant_(std::atoi(std::getenv("ROS_DOMAIN_ID"))),
    endpoints_(participant_, out, in, [this, hop_here, take](raw_dds::Sample & sample) {
        if (hop_here) {
          queue_.Push(sample);
        } else {
          take(sample);
        }
      })
  {
    if (hop_here) {
      worker_ = std::thread([this, take]() {
          raw_dds::Sample sample;
          while (queue_.Pop(sample)) {
            take(sample);
          }
        });
    }
  }

  ~RawSide()
  {
    queue_.Close();
    if (worker_.joinable()) {
      worker_.join();
    }
  }

  bool WaitMatched()
  {
    auto matched = std::chrono::steady_clock::now() + 30s;
    while (!endpoints_.Matched() && std::chrono::steady_clock::now() < matched) {
      std::this_thread::sleep_for(10ms);
    }
    return endpoints_.Matched();
  }

  raw_dds::Endpoints & endpoints() {return endpoints_;}

private:
  raw_dds::SampleQueue queue_;
  std::thread worker_;
  raw_dds::Participant participant_;
  raw_dds::Endpoints endpoints_;
};

// Plain Fast DDS: a sample of range(0) bytes plus the ROS message's overhead, to the echo process,
// which replies from a worker thread. `hops`: 1, the echo's worker thread only; 2, the echo also
// comes back through a worker thread here, as the ROS 2 layer's executor has on both sides.
void BM_BytesRoundTrip_RawFastDds(benchmark::State & state)
{
  OpenLoopbackGraph();
  StartRawEcho();
  std::mutex mutex;
  std::condition_variable arrived;
  uint32_t last = 0;
  RawSide raw(
    raw_dds::kToEcho, raw_dds::kFromEcho, state.range(1) >= 2, [&](raw_dds::Sample & sample) {
      uint32_t number = 0;
      std::memcpy(&number, sample.bytes.data(), sizeof(number));
      std::lock_guard<std::mutex> lock(mutex);
      last = number;
      arrived.notify_all();
    });
  raw.WaitMatched();
  raw_dds::Bytes sample(static_cast<size_t>(state.range(0)) + kBytesMessageOverhead);
  uint32_t number = 0;
  // The echo's writer may meet our reader after ours met its: send until one comes back.
  if (!EchoedWithin(30s, [&](uint32_t probe) {
      std::memcpy(sample.data(), &probe, sizeof(probe));
      raw.endpoints().Write(sample);
    }, mutex, arrived, last, number))
  {
    state.SkipWithError("no echo");
    return;
  }
  MeasureTrips(state, g_raw_echo->Pid(), "no echo", [&](int64_t) {
      ++number;
      std::memcpy(sample.data(), &number, sizeof(number));
      raw.endpoints().Write(sample);
      std::unique_lock<std::mutex> lock(mutex);
      return arrived.wait_for(lock, 10s, [&] {return last == number;});
    });
}

// Plain Fast DDS: an AddTwoInts call as ROS 2 puts it on the wire (a 20-byte request naming our
// reply reader, a 12-byte reply naming the request), answered by the echo process from its worker
// thread. `hops` as above.
void BM_ServiceCall_RawFastDds(benchmark::State & state)
{
  OpenLoopbackGraph();
  StartRawEcho();
  std::mutex mutex;
  std::condition_variable arrived;
  int64_t answered = -1;  // sequence number of the request the last reply named
  int64_t sum = 0;
  RawSide raw(
    raw_dds::kRequests, raw_dds::kReplies, state.range(0) >= 2, [&](raw_dds::Sample & reply) {
      std::lock_guard<std::mutex> lock(mutex);
      answered = static_cast<int64_t>(reply.related.sequence_number().to64long());
      std::memcpy(&sum, reply.bytes.data() + 4, sizeof(sum));
      arrived.notify_all();
    });
  raw.WaitMatched();
  raw_dds::Bytes request{0, 1, 0, 0};
  request.resize(20);
  const int64_t b = 3;
  std::memcpy(request.data() + 12, &b, sizeof(b));
  auto call = [&](int64_t a, std::chrono::milliseconds limit) {
      std::memcpy(request.data() + 4, &a, sizeof(a));
      const int64_t sent = raw.endpoints().WriteRequest(request);
      std::unique_lock<std::mutex> lock(mutex);
      return arrived.wait_for(lock, limit, [&] {return answered == sent;}) && sum == a + b;
    };
  // The echo's reply writer may meet our reader after ours met its: call until one is answered.
  bool answering = false;
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
    !answering && std::chrono::steady_clock::now() < deadline; )
  {
    answering = call(0, 200ms);
  }
  if (!answering) {
    state.SkipWithError("no reply");
    return;
  }
  MeasureTrips(state, g_raw_echo->Pid(), "no reply", [&](int64_t start) {return call(start, 10s);});
}

// The executor a ROS 2 round trip waits with: the benchmark thread spins a single-threaded one
// itself (`own_thread`), or the threads of a multi-threaded one hand the answer over.
std::shared_ptr<rclcpp::Executor> MakeExecutor(bool own_thread)
{
  if (own_thread) {
    return std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
  }
  return std::make_shared<rclcpp::executors::MultiThreadedExecutor>(rclcpp::ExecutorOptions(), 2);
}

// The ROS 2 layer: the same call of the peer's AddTwoInts service. `own_thread`: 0, the reply
// reaches the benchmark through the threads of a multi-threaded executor (as raw `hops:2`); 1, the
// benchmark thread spins a single-threaded executor until the reply is in, as a node waiting for
// its answer does (as raw `hops:1`).
void BM_ServiceCall_Ros(benchmark::State & state)
{
  OpenLoopbackGraph();
  ros2_bench::EnsureInit();
  StartPeer();
  const bool own_thread = state.range(0) != 0;
  std::shared_ptr<rclcpp::Executor> executor = MakeExecutor(own_thread);
  auto caller = std::make_shared<rclcpp::Node>("caller");
  auto client = caller->create_client<AddTwoInts>("/wire/peer_add");
  executor->add_node(caller);
  std::unique_ptr<ros2_bench::Spinner> spinner;
  if (!own_thread) {
    spinner = std::make_unique<ros2_bench::Spinner>(executor);
  }
  if (!client->wait_for_service(30s)) {
    state.SkipWithError("service not available");
    return;
  }
  auto request = std::make_shared<AddTwoInts::Request>();
  request->b = 3;
  auto call = [&](int64_t a, std::chrono::milliseconds limit) {
      request->a = a;
      auto future = client->async_send_request(request);
      const bool ready = own_thread ?
        executor->spin_until_future_complete(future, limit) == rclcpp::FutureReturnCode::SUCCESS :
        future.wait_for(limit) == std::future_status::ready;
      return ready && future.get()->sum == a + 3;
    };
  MeasureTrips(state, g_peer->Pid(), "no reply", [&](int64_t start) {return call(start, 10s);});
}

// The ROS 2 layer: the same bytes in a std_msgs/UInt8MultiArray, echoed by the peer process.
// `own_thread`: 0, the echo reaches the benchmark through the threads of a multi-threaded
// executor (one hand-off more, as raw `hops:2`); 1, the benchmark thread spins a single-threaded
// executor itself and runs the echo's callback, as a node waiting for its answer does (as raw
// `hops:1`).
void BM_BytesRoundTrip_Ros(benchmark::State & state)
{
  using Bytes = std_msgs::msg::UInt8MultiArray;
  OpenLoopbackGraph();
  ros2_bench::EnsureInit();
  StartPeer();
  const bool own_thread = state.range(1) != 0;
  std::shared_ptr<rclcpp::Executor> executor = MakeExecutor(own_thread);
  std::mutex mutex;
  std::condition_variable arrived;
  uint32_t last = 0;
  auto node = std::make_shared<rclcpp::Node>("bytes_pinger");
  auto back = node->create_subscription<Bytes>(
    "/wire/bytes_from_peer", 10, [&](std::shared_ptr<const Bytes> message) {
      uint32_t number = 0;
      std::memcpy(&number, message->data.data(), sizeof(number));
      std::lock_guard<std::mutex> lock(mutex);
      last = number;
      arrived.notify_all();
    });
  auto ping = node->create_publisher<Bytes>("/wire/bytes_to_peer", 10);
  executor->add_node(node);
  std::unique_ptr<ros2_bench::Spinner> spinner;
  if (!own_thread) {
    spinner = std::make_unique<ros2_bench::Spinner>(executor);
  }
  // Until `number` has come back, or `limit` has passed.
  auto wait_echo = [&](uint32_t number, std::chrono::milliseconds limit) {
      if (!own_thread) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, limit, [&] {return last == number;});
      }
      const auto deadline = std::chrono::steady_clock::now() + limit;
      while (last != number) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero()) {
          return false;
        }
        executor->spin_once(left);
      }
      return true;
    };
  auto matched = std::chrono::steady_clock::now() + 30s;
  while ((ping->get_subscription_count() == 0 || back->get_publisher_count() == 0) &&
    std::chrono::steady_clock::now() < matched)
  {
    std::this_thread::sleep_for(10ms);
  }
  Bytes message;
  message.data.resize(static_cast<size_t>(state.range(0)));
  uint32_t number = 0;
  bool echoed = false;
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
    !echoed && std::chrono::steady_clock::now() < deadline; )
  {
    ++number;
    std::memcpy(message.data.data(), &number, sizeof(number));
    ping->publish(message);
    echoed = wait_echo(number, 200ms);
  }
  if (!echoed) {
    state.SkipWithError("no echo");
    return;
  }
  MeasureTrips(state, g_peer->Pid(), "no echo", [&](int64_t) {
      ++number;
      std::memcpy(message.data.data(), &number, sizeof(number));
      ping->publish(message);
      return wait_echo(number, 10s);
    });
}

void BM_TopicRoundTrip_InProcess(benchmark::State & state) {TopicRoundTrip(state, false);}
void BM_TopicRoundTrip_TwoProcesses(benchmark::State & state) {TopicRoundTrip(state, true);}

BENCHMARK(BM_ServiceRoundTrip_InProcess)->UseRealTime()->Unit(benchmark::kMicrosecond);
// The service call beside its baseline, so that both sides see the same load.
BENCHMARK(BM_ServiceCall_RawFastDds)->ArgNames({"hops"})->Arg(1)->Arg(2)->UseRealTime()
->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServiceCall_Ros)->ArgNames({"own_thread"})->Arg(1)->Arg(0)->UseRealTime()
->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TopicRoundTrip_InProcess)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TopicRoundTrip_TwoProcesses)->UseRealTime()->Unit(benchmark::kMicrosecond);
// Each size beside its baseline, so that both sides see the same load.
BENCHMARK(BM_BytesRoundTrip_RawFastDds)->ArgNames({"bytes", "hops"})->Args({32, 1})
->Args({32, 2})->UseRealTime()
->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BytesRoundTrip_Ros)->ArgNames({"bytes", "own_thread"})->Args({32, 1})
->Args({32, 0})->UseRealTime()
->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BytesRoundTrip_RawFastDds)->ArgNames({"bytes", "hops"})->Args({8 << 10, 1})
->Args({8 << 10, 2})->UseRealTime()
->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BytesRoundTrip_Ros)->ArgNames({"bytes", "own_thread"})->Args({8 << 10, 1})
->Args({8 << 10, 0})->UseRealTime()
->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BytesRoundTrip_RawFastDds)->ArgNames({"bytes", "hops"})->Args({1 << 20, 1})
->Args({1 << 20, 2})->UseRealTime()
->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BytesRoundTrip_Ros)->ArgNames({"bytes", "own_thread"})->Args({1 << 20, 1})
->Args({1 << 20, 0})->UseRealTime()
->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char ** argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // An orderly end closes the peers' participants and with them their shared-memory files.
  for (auto * peer : {&g_peer, &g_raw_echo}) {
    if (*peer) {
      (*peer)->Signal(SIGTERM);
      if (!(*peer)->Wait(10s)) {
        (*peer)->Signal(SIGKILL);
        (*peer)->Wait(10s);
      }
    }
  }
  rclcpp::shutdown();
  return 0;
}
