// The stand-in's delivery paths against the cheapest thing they could be: a bare hand-off
// between two threads through a mutex and a condition variable, measured in the same program.
//
//   BM_Handoff*      the baseline: a producer thread and one consumer thread, no library
//   BM_Stand*        a 32-byte std_msgs/String published to a subscription, or a service round
//                    trip, on a MultiThreadedExecutor with 1 or 12 threads
//   BM_*Parse*       the same hand-off and subscription with a consumer that reads the message:
//                    it parses the number the 32-byte text starts with. Latency: one message at
//                    a time, back to back (the next text is written while the previous one is
//                    on its way, so it is sent the moment the previous one was handled, as in
//                    BM_HandoffLatency); throughput: bursts of kBurst published back to back by
//                    reference. BM_StandParseLatency reports `x_handoff`, its p50 over
//                    BM_HandoffParseLatency's p50 from the same run.
//
// Every benchmark reports `allocs` (heap allocations per message or per round trip, counted by
// this program's operator new across all threads; the message a test publishes is built outside
// the counted window, so a publish of a unique_ptr counts only what the library adds) and
// `sleeps` (voluntary context switches of the whole process per message or round trip: how often
// a thread blocked, which is what each wake-up costs). Both hardly depend on the machine's load;
// for the times compare the ratios of one run, as the load moves both sides together. `cpu_us`
// is the CPU time of the whole process per message: the executor's threads look for new work a
// little while before they sleep, which the bare hand-off's consumer does not, and this shows
// what that costs.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "./bench_support.hpp"
#include "std_msgs/msg/string.hpp"

namespace
{
std::atomic<uint64_t> g_allocations{0};

// Out of line, so that the compiler does not pair free() with the operator new it can see.
[[gnu::noinline]] void Release(void * p) noexcept {std::free(p);}
}  // namespace

void * operator new(std::size_t size)
{
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void * p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}

void * operator new[](std::size_t size)
{
  return ::operator new(size);
}

void * operator new(std::size_t size, const std::nothrow_t &) noexcept
{
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}

void * operator new[](std::size_t size, const std::nothrow_t & tag) noexcept
{
  return ::operator new(size, tag);
}

void operator delete(void * p) noexcept {Release(p);}
void operator delete[](void * p) noexcept {Release(p);}
void operator delete(void * p, std::size_t) noexcept {Release(p);}
void operator delete[](void * p, std::size_t) noexcept {Release(p);}

namespace
{

using std_msgs::msg::String;
using ros2_bench::NowNs;

constexpr int kBurst = 1000;
const char kPayload[] = "0123456789abcdef0123456789abcdef";  // 32 bytes

uint64_t Allocations() {return g_allocations.load(std::memory_order_relaxed);}

std::unique_ptr<String> MakeMessage()
{
  auto msg = std::make_unique<String>();
  msg->data = kPayload;
  return msg;
}

void ReportAllocations(benchmark::State & state, uint64_t allocations, int64_t items)
{
  state.counters["allocs"] = items > 0 ? static_cast<double>(allocations) / items : 0.0;
}

int64_t VoluntaryContextSwitches()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

int64_t ProcessCpuNs()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ns = [](const timeval & tv) {
      return static_cast<int64_t>(tv.tv_sec) * 1000000000 + static_cast<int64_t>(tv.tv_usec) * 1000;
    };
  return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// Counts the process's voluntary context switches and CPU time from construction to Report.
class SleepCounter
{
public:
  SleepCounter()
  : start_(VoluntaryContextSwitches()), cpu_start_(ProcessCpuNs()) {}

  void Report(benchmark::State & state, int64_t items) const
  {
    int64_t sleeps = VoluntaryContextSwitches() - start_;
    state.counters["sleeps"] = items > 0 ? static_cast<double>(sleeps) / items : 0.0;
    int64_t cpu = ProcessCpuNs() - cpu_start_;
    state.counters["cpu_us"] = items > 0 ? static_cast<double>(cpu) / 1000.0 / items : 0.0;
  }

private:
  int64_t start_;
  int64_t cpu_start_;
};

// p50 of the last BM_HandoffParseLatency run, in microseconds; the baseline of x_handoff.
double g_handoff_parse_p50_us = 0.0;

double Median(std::vector<int64_t> samples)
{
  if (samples.empty()) {
    return 0.0;
  }
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2] / 1000.0;
}

// ---------------------------------------------------------------------------------------------
// Baseline: one mutex, one condition variable, a fixed ring of pointers, one consumer thread.

class HandoffChannel
{
public:
  HandoffChannel()
  : ring_(4096) {}

  void Push(String * msg)
  {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ring_[tail_++ % ring_.size()] = msg;
      wake = waiting_;
    }
    if (wake) {
      ready_.notify_one();
    }
  }

  // Null when closed.
  String * Pop()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (head_ == tail_ && !closed_) {
      waiting_ = true;
      ready_.wait(lock);
      waiting_ = false;
    }
    if (head_ == tail_) {
      return nullptr;
    }
    return ring_[head_++ % ring_.size()];
  }

  void Close()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<String *> ring_;
  uint64_t head_ = 0;
  uint64_t tail_ = 0;
  bool waiting_ = false;
  bool closed_ = false;
};

// Runs `handle` on every message of `channel` in its own thread.
class HandoffConsumer
{
public:
  template<typename HandleT>
  HandoffConsumer(HandoffChannel & channel, HandleT handle)
  : channel_(channel), thread_([this, handle]() {
        while (String * msg = channel_.Pop()) {
          handle(msg);
        }
      })
  {}

  ~HandoffConsumer()
  {
    channel_.Close();
    thread_.join();
  }

private:
  HandoffChannel & channel_;
  std::thread thread_;
};

void BM_HandoffLatency(benchmark::State & state)
{
  HandoffChannel channel;
  std::atomic<int64_t> received_at{0};
  std::atomic<int64_t> received{0};
  HandoffConsumer consumer(channel, [&](String *) {
      received_at.store(NowNs(), std::memory_order_relaxed);
      received.fetch_add(1, std::memory_order_release);
    });
  auto msg = MakeMessage();
  std::vector<int64_t> samples;
  samples.reserve(1 << 20);
  uint64_t allocations = 0;
  int64_t sent_count = 0;
  SleepCounter sleeps;
  for (auto _ : state) {
    uint64_t before = Allocations();
    int64_t sent = NowNs();
    channel.Push(msg.get());
    ++sent_count;
    while (received.load(std::memory_order_acquire) != sent_count) {
    }
    samples.push_back(received_at.load(std::memory_order_relaxed) - sent);
    allocations += Allocations() - before;
  }
  ros2_bench::ReportPercentiles(state, samples);
  ReportAllocations(state, allocations, state.iterations());
  sleeps.Report(state, state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandoffLatency)->UseRealTime();

void BM_HandoffThroughput(benchmark::State & state)
{
  HandoffChannel channel;
  std::atomic<int64_t> received{0};
  HandoffConsumer consumer(channel, [&](String *) {
      received.fetch_add(1, std::memory_order_release);
    });
  auto msg = MakeMessage();
  uint64_t allocations = 0;
  int64_t expected = 0;
  SleepCounter sleeps;
  for (auto _ : state) {
    uint64_t before = Allocations();
    for (int i = 0; i < kBurst; ++i) {
      channel.Push(msg.get());
    }
    expected += kBurst;
    while (received.load(std::memory_order_acquire) < expected) {
    }
    allocations += Allocations() - before;
  }
  ReportAllocations(state, allocations, state.iterations() * kBurst);
  sleeps.Report(state, state.iterations() * kBurst);
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_HandoffThroughput)->UseRealTime();

// A requester hands a request to a server thread and waits for the reply on a second channel.
void BM_HandoffRoundTrip(benchmark::State & state)
{
  HandoffChannel requests;
  HandoffChannel replies;
  HandoffConsumer server(requests, [&](String * msg) {replies.Push(msg);});
  auto msg = MakeMessage();
  std::vector<int64_t> samples;
  samples.reserve(1 << 20);
  uint64_t allocations = 0;
  SleepCounter sleeps;
  for (auto _ : state) {
    uint64_t before = Allocations();
    int64_t start = NowNs();
    requests.Push(msg.get());
    if (replies.Pop() != msg.get()) {
      state.SkipWithError("lost reply");
      break;
    }
    samples.push_back(NowNs() - start);
    allocations += Allocations() - before;
  }
  ros2_bench::ReportPercentiles(state, samples);
  ReportAllocations(state, allocations, state.iterations());
  sleeps.Report(state, state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandoffRoundTrip)->UseRealTime();

// Writes `number` as the 32-byte text the parse benchmarks send.
void WriteNumber(String & msg, int64_t number)
{
  char text[sizeof(kPayload)];
  std::snprintf(text, sizeof(text), "%020lld:abcdefghijk", static_cast<long long>(number));  // NOLINT
  msg.data.assign(text, sizeof(kPayload) - 1);
}

int64_t ParseNumber(const String & msg)
{
  return std::strtoll(msg.data.c_str(), nullptr, 10);
}

void BM_HandoffParseLatency(benchmark::State & state)
{
  HandoffChannel channel;
  std::atomic<int64_t> received_at{0};
  std::atomic<int64_t> received{0};
  HandoffConsumer consumer(channel, [&](String * msg) {
      int64_t number = ParseNumber(*msg);
      received_at.store(NowNs(), std::memory_order_relaxed);
      received.store(number, std::memory_order_release);
    });
  // The consumer reads one text while the next is written into the other.
  String texts[2];
  WriteNumber(texts[1], 1);
  std::vector<int64_t> samples;
  samples.reserve(1 << 20);
  int64_t sent_count = 0;
  SleepCounter sleeps;
  for (auto _ : state) {
    ++sent_count;
    int64_t sent = NowNs();
    channel.Push(&texts[sent_count % 2]);
    WriteNumber(texts[(sent_count + 1) % 2], sent_count + 1);
    while (received.load(std::memory_order_acquire) != sent_count) {
    }
    samples.push_back(received_at.load(std::memory_order_relaxed) - sent);
  }
  g_handoff_parse_p50_us = Median(samples);
  ros2_bench::ReportPercentiles(state, samples);
  sleeps.Report(state, state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandoffParseLatency)->UseRealTime();

void BM_HandoffParseThroughput(benchmark::State & state)
{
  HandoffChannel channel;
  std::atomic<int64_t> received{0};
  std::atomic<int64_t> sum{0};
  HandoffConsumer consumer(channel, [&](String * msg) {
      sum.fetch_add(ParseNumber(*msg), std::memory_order_relaxed);
      received.fetch_add(1, std::memory_order_release);
    });
  std::vector<String> burst(kBurst);
  int64_t expected = 0;
  int64_t number = 0;
  SleepCounter sleeps;
  for (auto _ : state) {
    for (auto & msg : burst) {
      WriteNumber(msg, ++number);
      channel.Push(&msg);
    }
    expected += kBurst;
    while (received.load(std::memory_order_acquire) < expected) {
    }
  }
  sleeps.Report(state, state.iterations() * kBurst);
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_HandoffParseThroughput)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// The stand-in.

std::shared_ptr<rclcpp::executors::MultiThreadedExecutor> MakeExecutor(
  const benchmark::State & state)
{
  return std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
    rclcpp::ExecutorOptions(), static_cast<size_t>(state.range(0)));
}

// One message at a time, published as a unique_ptr (range(1) == 0) or by const reference.
void BM_StandLatency(benchmark::State & state)
{
  ros2_bench::EnsureInit();
  const bool by_reference = state.range(1) != 0;
  auto node = std::make_shared<rclcpp::Node>("handoff_latency_bench");
  std::atomic<int64_t> received_at{0};
  std::atomic<int64_t> received{0};
  auto sub = node->create_subscription<String>(
    "handoff_latency", 10, [&](String::ConstSharedPtr) {
      received_at.store(NowNs(), std::memory_order_relaxed);
      received.fetch_add(1, std::memory_order_release);
    });
  auto pub = node->create_publisher<String>("handoff_latency", 10);
  auto executor = MakeExecutor(state);
  executor->add_node(node);
  ros2_bench::Spinner spinner(executor);

  const auto message = MakeMessage();
  std::vector<int64_t> samples;
  samples.reserve(1 << 20);
  uint64_t allocations = 0;
  int64_t sent_count = 0;
  SleepCounter sleeps;
  for (auto _ : state) {
    std::unique_ptr<String> msg = by_reference ? nullptr : MakeMessage();
    uint64_t before = Allocations();
    int64_t sent = NowNs();
    if (by_reference) {
      pub->publish(*message);
    } else {
      pub->publish(std::move(msg));
    }
    ++sent_count;
    while (received.load(std::memory_order_acquire) != sent_count) {
    }
    samples.push_back(received_at.load(std::memory_order_relaxed) - sent);
    allocations += Allocations() - before;
  }
  ros2_bench::ReportPercentiles(state, samples);
  ReportAllocations(state, allocations, state.iterations());
  sleeps.Report(state, state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StandLatency)->ArgNames({"threads", "by_ref"})
->Args({1, 0})->Args({12, 0})->Args({1, 1})->UseRealTime();

// Bursts of kBurst unique_ptr messages into a keep-all queue; items/s is the delivered rate.
void BM_StandThroughput(benchmark::State & state)
{
  ros2_bench::EnsureInit();
  auto node = std::make_shared<rclcpp::Node>("handoff_throughput_bench");
  std::atomic<int64_t> received{0};
  auto sub = node->create_subscription<String>(
    "handoff_throughput", rclcpp::QoS(rclcpp::KeepAll()),
    [&](String::ConstSharedPtr) {received.fetch_add(1, std::memory_order_release);});
  auto pub = node->create_publisher<String>("handoff_throughput", 10);
  auto executor = MakeExecutor(state);
  executor->add_node(node);
  ros2_bench::Spinner spinner(executor);

  std::vector<std::unique_ptr<String>> burst(kBurst);
  uint64_t allocations = 0;
  int64_t expected = 0;
  SleepCounter sleeps;
  for (auto _ : state) {
    state.PauseTiming();
    for (auto & msg : burst) {
      msg = MakeMessage();
    }
    state.ResumeTiming();
    uint64_t before = Allocations();
    for (auto & msg : burst) {
      pub->publish(std::move(msg));
    }
    expected += kBurst;
    while (received.load(std::memory_order_acquire) < expected) {
    }
    allocations += Allocations() - before;
  }
  ReportAllocations(state, allocations, state.iterations() * kBurst);
  sleeps.Report(state, state.iterations() * kBurst);
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_StandThroughput)->ArgName("threads")->Arg(1)->Arg(12)->UseRealTime();

// One message at a time, published by reference; the callback parses its number.
void BM_StandParseLatency(benchmark::State & state)
{
  ros2_bench::EnsureInit();
  auto node = std::make_shared<rclcpp::Node>("parse_latency_bench");
  std::atomic<int64_t> received_at{0};
  std::atomic<int64_t> received{0};
  auto sub = node->create_subscription<String>(
    "parse_latency", 10, [&](String::ConstSharedPtr msg) {
      int64_t number = ParseNumber(*msg);
      received_at.store(NowNs(), std::memory_order_relaxed);
      received.store(number, std::memory_order_release);
    });
  auto pub = node->create_publisher<String>("parse_latency", 10);
  auto executor = MakeExecutor(state);
  executor->add_node(node);
  ros2_bench::Spinner spinner(executor);

  // As in BM_HandoffParseLatency: the next text is written while the previous one is on its way.
  String texts[2];
  WriteNumber(texts[1], 1);
  std::vector<int64_t> samples;
  samples.reserve(1 << 20);
  int64_t sent_count = 0;
  SleepCounter sleeps;
  for (auto _ : state) {
    ++sent_count;
    int64_t sent = NowNs();
    pub->publish(texts[sent_count % 2]);
    WriteNumber(texts[(sent_count + 1) % 2], sent_count + 1);
    while (received.load(std::memory_order_acquire) != sent_count) {
    }
    samples.push_back(received_at.load(std::memory_order_relaxed) - sent);
  }
  if (g_handoff_parse_p50_us > 0.0) {
    state.counters["x_handoff"] = Median(samples) / g_handoff_parse_p50_us;
  }
  ros2_bench::ReportPercentiles(state, samples);
  sleeps.Report(state, state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StandParseLatency)->ArgName("threads")->Arg(1)->Arg(12)->UseRealTime();

// Bursts of kBurst published back to back by reference into a keep-all queue.
void BM_StandParseThroughput(benchmark::State & state)
{
  ros2_bench::EnsureInit();
  auto node = std::make_shared<rclcpp::Node>("parse_throughput_bench");
  std::atomic<int64_t> received{0};
  std::atomic<int64_t> sum{0};
  auto sub = node->create_subscription<String>(
    "parse_throughput", rclcpp::QoS(rclcpp::KeepAll()), [&](String::ConstSharedPtr msg) {
      sum.fetch_add(ParseNumber(*msg), std::memory_order_relaxed);
      received.fetch_add(1, std::memory_order_release);
    });
  auto pub = node->create_publisher<String>("parse_throughput", 10);
  auto executor = MakeExecutor(state);
  executor->add_node(node);
  ros2_bench::Spinner spinner(executor);

  String msg;
  int64_t expected = 0;
  int64_t number = 0;
  const uint64_t allocations = Allocations();
  SleepCounter sleeps;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) {
      WriteNumber(msg, ++number);
      pub->publish(msg);
    }
    expected += kBurst;
    while (received.load(std::memory_order_acquire) < expected) {
    }
  }
  ReportAllocations(state, Allocations() - allocations, state.iterations() * kBurst);
  sleeps.Report(state, state.iterations() * kBurst);
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_StandParseThroughput)->ArgName("threads")->Arg(1)->Arg(12)->UseRealTime();

struct Echo
{
  struct Request
  {
    int64_t value = 0;
  };
  struct Response
  {
    int64_t value = 0;
  };
};

// async_send_request from a thread outside the executor, which waits on the future.
void BM_StandRoundTrip(benchmark::State & state)
{
  ros2_bench::EnsureInit();
  auto server = std::make_shared<rclcpp::Node>("handoff_echo_server");
  auto service = server->create_service<Echo>(
    "handoff_echo",
    [](std::shared_ptr<Echo::Request> request, std::shared_ptr<Echo::Response> response) {
      response->value = request->value;
    });
  auto caller = std::make_shared<rclcpp::Node>("handoff_echo_caller");
  auto client = caller->create_client<Echo>("handoff_echo");
  auto executor = MakeExecutor(state);
  executor->add_node(server);
  executor->add_node(caller);
  ros2_bench::Spinner spinner(executor);
  client->wait_for_service(std::chrono::seconds(5));

  std::vector<int64_t> samples;
  samples.reserve(1 << 20);
  uint64_t allocations = 0;
  auto request = std::make_shared<Echo::Request>();
  SleepCounter sleeps;
  for (auto _ : state) {
    uint64_t before = Allocations();
    int64_t start = NowNs();
    request->value = start;
    auto future = client->async_send_request(request);
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready ||
      future.get()->value != start)
    {
      state.SkipWithError("no reply");
      break;
    }
    samples.push_back(NowNs() - start);
    allocations += Allocations() - before;
  }
  ros2_bench::ReportPercentiles(state, samples);
  ReportAllocations(state, allocations, state.iterations());
  sleeps.Report(state, state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StandRoundTrip)->ArgName("threads")->Arg(1)->Arg(12)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
