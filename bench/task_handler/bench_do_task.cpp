// Round trip of the FSM status query (101/1001) through "do_task" of an active task center,
// called from another node's client on the process's 12-thread executor: latency of one caller,
// and throughput with 8 callers at once.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <rclcpp/rclcpp.hpp>
#include <velkaron_protocol/srv/task_center_srv.hpp>

#include "task_center/grpc/task_upload.h"
#include "task_center/task_center.h"

// Points the fixed paths of this process at a fresh temporary directory; empty on failure.
std::string UseTemporaryRoot();

namespace
{

using DoTaskSrv = velkaron_protocol::srv::TaskCenterSrv;
constexpr int kCallers = 8;
constexpr size_t kExecutorThreads = 12;

int64_t NowNs()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
    std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The task center and a caller node, spun for the whole program.
struct World
{
  World()
  {
    // The node restores its map from the map directory: keep it out of /opt.
    root = UseTemporaryRoot();
    if (root.empty()) {
      std::fprintf(stderr, "no temporary root\n");
      std::exit(1);
    }
    rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
    rclcpp::NodeOptions options;
    options.parameter_overrides({rclcpp::Parameter("error_code_list", std::vector<int64_t>{})});
    // The outbox of the task records, made once for the process as its entry makes it.
    center = std::make_shared<task_center::TaskCenter>(options,
      std::make_shared<task_center::TaskRecordOutbox>(
        task_center::ProcessTaskRecordOutboxSettings()));
    task_center::SetTaskCenterInstance(center);
    if (!center->Init()) {
      std::fprintf(stderr, "task center did not start\n");
      std::exit(1);
    }
    caller = std::make_shared<rclcpp::Node>("do_task_bench_caller");
    for (int i = 0; i < kCallers; ++i) {
      clients.push_back(caller->create_client<DoTaskSrv>("do_task"));
    }
    executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
      rclcpp::ExecutorOptions(), kExecutorThreads);
    executor->add_node(center->get_node_base_interface());
    executor->add_node(caller);
    spinner = std::thread([this] {executor->spin();});
    clients.front()->wait_for_service(std::chrono::seconds(5));
  }

  std::string root;
  std::shared_ptr<task_center::TaskCenter> center;
  rclcpp::Node::SharedPtr caller;
  std::vector<rclcpp::Client<DoTaskSrv>::SharedPtr> clients;
  std::shared_ptr<rclcpp::executors::MultiThreadedExecutor> executor;
  std::thread spinner;
};

// Never destroyed: the task center's scheduler thread is detached, so the program ends with
// _exit instead of running static destructors under it.
World * g_world = nullptr;

World & GetWorld()
{
  if (g_world == nullptr) {
    g_world = new World();
  }
  return *g_world;
}

void ReportPercentiles(benchmark::State & state, std::vector<int64_t> & samples)
{
  if (samples.empty()) {
    return;
  }
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
      const size_t index = std::min(samples.size() - 1, static_cast<size_t>(q * samples.size()));
      return samples[index] / 1000.0;
    };
  // Averaged over the callers of a multi-threaded run.
  state.counters["p50_us"] = benchmark::Counter(at(0.50), benchmark::Counter::kAvgThreads);
  state.counters["p99_us"] = benchmark::Counter(at(0.99), benchmark::Counter::kAvgThreads);
}

void BM_FsmQueryRoundTrip(benchmark::State & state)
{
  const auto & client = GetWorld().clients[state.thread_index()];
  auto request = std::make_shared<DoTaskSrv::Request>();
  request->model = 101;
  request->cmd = 1001;
  std::vector<int64_t> samples;
  samples.reserve(200000);
  for (auto _ : state) {
    const int64_t start = NowNs();
    auto future = client->async_send_request(request);
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready ||
      future.get()->code != 0)
    {
      state.SkipWithError("no reply");
      break;
    }
    samples.push_back(NowNs() - start);
  }
  ReportPercentiles(state, samples);
  // Summed over the callers: requests per second of the whole run.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FsmQueryRoundTrip)->UseRealTime();
BENCHMARK(BM_FsmQueryRoundTrip)->Threads(kCallers)->UseRealTime();

}  // namespace

int main(int argc, char ** argv)
{
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  GetWorld();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(g_world->root, ignored);
  std::fflush(nullptr);
  _exit(0);
}
