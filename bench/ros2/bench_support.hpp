#ifndef ROS2_BENCH__BENCH_SUPPORT_HPP_
#define ROS2_BENCH__BENCH_SUPPORT_HPP_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "rclcpp/rclcpp.hpp"

namespace ros2_bench
{

// rclcpp::init for the whole program; signal handlers stay with the benchmark library. Unless
// the program chose a discovery range first, DDS stays off: these programs measure the paths
// inside one process and send nothing onto any network.
inline void EnsureInit()
{
  if (!rclcpp::ok()) {
    setenv("ROS_AUTOMATIC_DISCOVERY_RANGE", "OFF", 0);
    rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  }
}

// Spins an executor in a background thread while alive.
class Spinner
{
public:
  explicit Spinner(std::shared_ptr<rclcpp::Executor> executor)
  : executor_(std::move(executor)), thread_([this]() {executor_->spin();})
  {
    while (!executor_->is_spinning()) {
      std::this_thread::yield();
    }
  }

  ~Spinner()
  {
    executor_->cancel();
    thread_.join();
  }

private:
  std::shared_ptr<rclcpp::Executor> executor_;
  std::thread thread_;
};

// Adds p50 / p99 / max of the samples (nanoseconds) as microsecond counters.
inline void ReportPercentiles(benchmark::State & state, std::vector<int64_t> & samples)
{
  if (samples.empty()) {
    return;
  }
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
      size_t index = std::min(samples.size() - 1, static_cast<size_t>(q * samples.size()));
      return samples[index] / 1000.0;
    };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = samples.back() / 1000.0;
}

inline int64_t NowNs()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
    std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace ros2_bench

#endif  // ROS2_BENCH__BENCH_SUPPORT_HPP_
