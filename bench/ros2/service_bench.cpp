// Service round trip: async_send_request and a caller blocked on the future while the executor
// runs the service and delivers the reply.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "./bench_support.hpp"

namespace
{

// Plain structs stand in for a generated service type; the one 64-bit field is enough to carry a
// timestamp out and back.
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

void BM_ServiceRoundTrip(benchmark::State & state)
{
  ros2_bench::EnsureInit();
  auto server = std::make_shared<rclcpp::Node>("echo_server");
  auto service = server->create_service<Echo>(
    "echo", [](std::shared_ptr<Echo::Request> request, std::shared_ptr<Echo::Response> response) {
      response->value = request->value;
    });
  auto caller = std::make_shared<rclcpp::Node>("echo_caller");
  auto client = caller->create_client<Echo>("echo");
  auto executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
    rclcpp::ExecutorOptions(), static_cast<size_t>(state.range(0)));
  executor->add_node(server);
  executor->add_node(caller);
  ros2_bench::Spinner spinner(executor);
  client->wait_for_service(std::chrono::seconds(5));

  std::vector<int64_t> samples;
  // Reserved before timing so that the first 100000 trips never reallocate inside the measured
  // loop.
  samples.reserve(100000);
  auto request = std::make_shared<Echo::Request>();
  for (auto _ : state) {
    int64_t start = ros2_bench::NowNs();
    // The start time doubles as the payload, so an echoed value that differs exposes a reply to
    // some other request. Reusing one request object works because each trip finishes before the
    // next overwrites it.
    request->value = start;
    auto future = client->async_send_request(request);
    // The short circuit reaches get() only once the future is ready, so a lost reply ends the run
    // after 5 s instead of blocking forever.
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready ||
      future.get()->value != start)
    {
      state.SkipWithError("no reply");
      break;
    }
    samples.push_back(ros2_bench::NowNs() - start);
  }
  ros2_bench::ReportPercentiles(state, samples);
  state.SetItemsProcessed(state.iterations());
}
// Arguments are executor thread counts. Wall time is used because the benchmark thread mostly
// sleeps while executor threads work.
BENCHMARK(BM_ServiceRoundTrip)->Arg(2)->Arg(12)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
