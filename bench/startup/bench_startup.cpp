// Start-up time, resident memory, threads and idle CPU use of the real controller process.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "startup/child_process.h"

namespace
{

using namespace std::chrono_literals;
using startup_test::ChildProcess;
using startup_test::TempDir;

const std::string kStarted = "after do_task register";

std::string ReadFile(const std::string & path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A package prefix and the example parameters, as an installation would have them.
struct Installation
{
  Installation()
  {
    dir.Write("share/ament_index/resource_index/packages/velkaron_task_center", "");
    dir.Write("share/velkaron_task_center/xml/exception_handle_tree.xml",
      ReadFile(std::string(VELKARON_SOURCE_DIR) + "/share/xml/exception_handle_tree.xml"));
    for (const char * node : {"task_center", "robot", "exception_handle_center",
        "sensor_detection"})
    {
      args.push_back("--params-file");
      args.push_back(std::string(VELKARON_SOURCE_DIR) + "/config/" + node + ".yaml");
    }
  }

  std::unique_ptr<ChildProcess> Start() const
  {
    return std::make_unique<ChildProcess>(VELKARON_TASK_CENTER_EXE, args,
      std::map<std::string, std::string>{{"AMENT_PREFIX_PATH", dir.Path()}});
  }

  TempDir dir;
  std::vector<std::string> args{"--ros-args"};
};

// A number of the process's status ("VmRSS:" in KiB, "Threads:"); -1 when it is not there.
double StatusNumber(pid_t pid, const std::string & field)
{
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) {
      return std::stod(line.substr(field.size()));
    }
  }
  return -1;
}

// Context switches of every thread of the process so far, voluntary or not.
double ContextSwitches(pid_t pid)
{
  double switches = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto & task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
        line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
      {
        switches += std::stod(line.substr(line.find(':') + 1));
      }
    }
  }
  return switches;
}

// User plus system CPU time of the process, in seconds.
double CpuSeconds(pid_t pid)
{
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  // After the command name: state is field 3; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14 || index == 15) {
      ticks += std::stod(field);
    }
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// From process start to "after do_task register".
void BM_StartupTime(benchmark::State & state)
{
  Installation installation;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    auto child = installation.Start();
    if (!child->WaitForLine(kStarted, 60s)) {
      state.SkipWithError("the controller did not start");
      break;
    }
    state.SetIterationTime(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
}
BENCHMARK(BM_StartupTime)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Resident memory and threads after start-up, and the CPU share of one core, the context
// switches and the threads over 30 s of idling.
void BM_IdleProcess(benchmark::State & state)
{
  Installation installation;
  for (auto _ : state) {
    auto child = installation.Start();
    if (!child->WaitForLine(kStarted, 60s)) {
      state.SkipWithError("the controller did not start");
      break;
    }
    std::this_thread::sleep_for(1s);  // let start-up work settle
    state.counters["rss_kib"] = StatusNumber(child->Pid(), "VmRSS:");
    state.counters["threads_at_start"] = StatusNumber(child->Pid(), "Threads:");
    const double cpu_before = CpuSeconds(child->Pid());
    const double switches_before = ContextSwitches(child->Pid());
    const auto begin = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(30s);
    const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.counters["idle_cpu_percent_of_core"] =
      100.0 * (CpuSeconds(child->Pid()) - cpu_before) / wall;
    state.counters["context_switches_per_s"] =
      (ContextSwitches(child->Pid()) - switches_before) / wall;
    state.counters["threads_after_idle"] = StatusNumber(child->Pid(), "Threads:");
  }
}
BENCHMARK(BM_IdleProcess)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
