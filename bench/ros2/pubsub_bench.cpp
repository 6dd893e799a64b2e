// Same-process publish -> subscription callback on a MultiThreadedExecutor.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

#include "./bench_support.hpp"
#include "std_msgs/msg/int64.hpp"

namespace
{

using std_msgs::msg::Int64;

// One message at a time: time from publish() to the callback running on an executor thread.
void BM_PublishToCallbackLatency(benchmark::State & state)
{
  ros2_bench::EnsureInit();
  auto node = std::make_shared<rclcpp::Node>("latency_bench");
  std::atomic<int64_t> received_at{0};
  std::atomic<int64_t> received_stamp{-1};
  auto sub = node->create_subscription<Int64>(
    "latency", 10, [&](Int64::ConstSharedPtr msg) {
      received_at.store(ros2_bench::NowNs(), std::memory_order_relaxed);
      received_stamp.store(msg->data, std::memory_order_release);
    });
  auto pub = node->create_publisher<Int64>("latency", 10);
  auto executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
    rclcpp::ExecutorOptions(), static_cast<size_t>(state.range(0)));
  executor->add_node(node);
  ros2_bench::Spinner spinner(executor);

  std::vector<int64_t> samples;
  samples.reserve(100000);
  for (auto _ : state) {
    auto msg = std::make_unique<Int64>();
    int64_t sent = ros2_bench::NowNs();
    msg->data = sent;
    pub->publish(std::move(msg));
    while (received_stamp.load(std::memory_order_acquire) != sent) {
    }
    samples.push_back(received_at.load(std::memory_order_relaxed) - sent);
  }
  ros2_bench::ReportPercentiles(state, samples);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PublishToCallbackLatency)->Arg(1)->Arg(4)->Arg(12)->UseRealTime();

// Bursts of 1000 messages into a keep-all queue; items/s is the delivered message rate.
void BM_PublishThroughput(benchmark::State & state)
{
  ros2_bench::EnsureInit();
  constexpr int kBurst = 1000;
  auto node = std::make_shared<rclcpp::Node>("throughput_bench");
  std::atomic<int64_t> received{0};
  auto sub = node->create_subscription<Int64>(
    "throughput", rclcpp::QoS(rclcpp::KeepAll()),
    [&](Int64::ConstSharedPtr) {received.fetch_add(1, std::memory_order_release);});
  auto pub = node->create_publisher<Int64>("throughput", 10);
  auto executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
    rclcpp::ExecutorOptions(), static_cast<size_t>(state.range(0)));
  executor->add_node(node);
  ros2_bench::Spinner spinner(executor);

  int64_t expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) {
      auto msg = std::make_unique<Int64>();
      msg->data = i;
      pub->publish(std::move(msg));
    }
    expected += kBurst;
    while (received.load(std::memory_order_acquire) < expected) {
    }
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_PublishThroughput)->Arg(1)->Arg(4)->Arg(12)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
