// One judgement of the laser statistics rules as a detector makes it: a batch of scans arrives
// sample by sample, then both rules judge it. Reports the time per judgement and the heap the
// judgement needs beyond what is live before it (the scans themselves belong to the topic).
#include <benchmark/benchmark.h>
#include <rcutils/logging.h>
#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <rclcpp/rclcpp.hpp>

#include "sensor_detection/sensor_detection_center.h"

namespace
{

// Heap in use and its peak, counted by the replaced global allocation functions below.
std::atomic<int64_t> g_heap_bytes{0};
std::atomic<int64_t> g_heap_peak{0};
constexpr size_t kHeader = alignof(std::max_align_t);

void * CountedAllocate(size_t size)
{
  void * block = std::malloc(size + kHeader);
  if (!block) {
    throw std::bad_alloc();
  }
  *static_cast<size_t *>(block) = size;
  const int64_t now = g_heap_bytes.fetch_add(static_cast<int64_t>(size)) +
    static_cast<int64_t>(size);
  int64_t peak = g_heap_peak.load();
  while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char *>(block) + kHeader;
}

void CountedFree(void * pointer)
{
  if (!pointer) {
    return;
  }
  void * block = static_cast<char *>(pointer) - kHeader;
  g_heap_bytes.fetch_sub(static_cast<int64_t>(*static_cast<size_t *>(block)));
  std::free(block);
}

}  // namespace

void * operator new(size_t size) {return CountedAllocate(size);}
void operator delete(void * pointer) noexcept {CountedFree(pointer);}
void operator delete(void * pointer, size_t) noexcept {CountedFree(pointer);}

namespace
{

constexpr size_t kBeams = 1000;
constexpr size_t kPool = 64;

// A detector with both laser statistics rules, on a node that is started but never spun.
struct Bench
{
  explicit Bench(int64_t variance_stride)
  {
    if (!rclcpp::ok()) {
      rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
    }
    // The variance rule logs every judgement at INFO.
    rcutils_logging_set_logger_level("sensor_detection", RCUTILS_LOG_SEVERITY_WARN);
    rclcpp::NodeOptions options;
    options.parameter_overrides({
        rclcpp::Parameter("sensors", std::vector<std::string>{"front"}),
        rclcpp::Parameter("front.topic", "scan"),
        rclcpp::Parameter("front.separate_time", 100000.0),
        rclcpp::Parameter("front.rules", "variance near"),
        rclcpp::Parameter("front.variance.plugin", "sensor_detection::VarianceLaserRule"),
        rclcpp::Parameter("front.variance.sample", variance_stride),
        rclcpp::Parameter("front.near.plugin", "sensor_detection::NearLaserRule")});
    center = std::make_shared<sensor_detection::SensorDetectionCenter>(options);
    center->Init();
    detector = center->detectors().at(0);
    // Noisy readings between 1 m and 9 m, with a few NaN: both rules pass.
    for (size_t k = 0; k < kPool; ++k) {
      auto sample = std::make_shared<sensor_detection::SensorData>();
      sample->laser = std::make_shared<sensor_msgs::msg::LaserScan>();
      sample->laser->range_min = 0.05f;
      sample->laser->range_max = 30.0f;
      sample->laser->ranges.resize(kBeams);
      for (size_t i = 0; i < kBeams; ++i) {
        const size_t h = (k * 7919 + i * 104729) % 1000;
        sample->laser->ranges[i] = h == 0 ? NAN : 1.0f + 8.0f * static_cast<float>(h) / 1000.0f;
      }
      pool.push_back(sample);
    }
  }

  void Judgement(size_t scans)
  {
    for (size_t k = 0; k < scans; ++k) {
      detector->dataCallback(pool[k % kPool]);
    }
    detector->judgeCallback();
  }

  std::shared_ptr<sensor_detection::SensorDetectionCenter> center;
  std::shared_ptr<sensor_detection::SensorDetector> detector;
  std::vector<std::shared_ptr<sensor_detection::SensorData>> pool;
};

void BM_LaserStatisticsJudgement(benchmark::State & state)
{
  Bench bench(state.range(1));
  const auto scans = static_cast<size_t>(state.range(0));
  int64_t extra_heap = 0;
  for (auto _ : state) {
    const int64_t before = g_heap_bytes.load();
    g_heap_peak.store(before);
    bench.Judgement(scans);
    extra_heap = std::max(extra_heap, g_heap_peak.load() - before);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["scans"] = static_cast<double>(scans);
  state.counters["peak_extra_heap_KiB"] = static_cast<double>(extra_heap) / 1024.0;
  state.counters["max_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

// Arguments: scans per judgement, stride of the variance rule (50 is the default, 1 the worst).
BENCHMARK(BM_LaserStatisticsJudgement)
->ArgNames({"scans", "stride"})
->Args({300, 50})->Args({3000, 50})->Args({30000, 50})
->Args({300, 1})->Args({3000, 1})->Args({30000, 1})
->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
