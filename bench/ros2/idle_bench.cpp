// CPU used by an idle process: four nodes with timers of 1 s, 2 s, 100 ms and 500 ms on a
// 12-thread executor, measured with getrusage over 10 s.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "./bench_support.hpp"

namespace
{

double CpuSeconds()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval & tv) {return tv.tv_sec + tv.tv_usec / 1e6;};
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_IdleFourNodes(benchmark::State & state)
{
  ros2_bench::EnsureInit();
  using std::chrono::milliseconds;
  const milliseconds periods[] = {milliseconds(1000), milliseconds(2000), milliseconds(100),
    milliseconds(500)};
  std::vector<rclcpp::Node::SharedPtr> nodes;
  std::vector<rclcpp::TimerBase::SharedPtr> timers;
  std::atomic<int64_t> ticks{0};
  auto executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
    rclcpp::ExecutorOptions(), 12, true);
  for (int i = 0; i < 4; ++i) {
    auto node = std::make_shared<rclcpp::Node>("idle_node_" + std::to_string(i));
    timers.push_back(node->create_wall_timer(periods[i], [&ticks]() {++ticks;}));
    executor->add_node(node);
    nodes.push_back(node);
  }
  ros2_bench::Spinner spinner(executor);
  const auto window = std::chrono::seconds(state.range(0));
  for (auto _ : state) {
    double cpu_before = CpuSeconds();
    int64_t ticks_before = ticks;
    std::this_thread::sleep_for(window);
    double cpu = CpuSeconds() - cpu_before;
    state.counters["cpu_ms"] = cpu * 1000.0;
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / window.count();
    state.counters["timer_calls"] = static_cast<double>(ticks - ticks_before);
  }
}
BENCHMARK(BM_IdleFourNodes)->Arg(10)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
