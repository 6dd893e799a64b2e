// Lock order of the base-station lease: holders are created, queried and destroyed under the
// task-center mutex while the keep-alive thread keeps losing the lease and asks the holders,
// whose release callbacks take that mutex, to let go.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scripted_lease_services.h"
#include "support/grpc/loopback_server.h"
#include "task_center/task_center_mutex.h"

namespace cloud_test
{
namespace
{

using namespace std::chrono_literals;
using velkaron_base_station_manager::BaseStationManagerClient;

TEST(StationLeaseStress, HoldersUnderTheTaskMutexNeverDeadlockWithReleases)
{
  ScriptedStationManager service;
  service.valid_for_sec = 30;   // within the renewal threshold: a renewal on every tick
  service.refuse_every = 3;     // every third renewal loses the station
  velkaron_test::LoopbackServer server(&service);

  task_center::TaskCenterMutex task_mutex;
  BaseStationManagerClient::Settings settings;
  settings.channel = {server.Address(), "", true};
  settings.robot_id = "robot";
  settings.tick = std::chrono::milliseconds(2);
  auto client = std::make_shared<BaseStationManagerClient>(settings);
  client->SetReleaseGuard([&](const std::function<void()> & body) {
      std::lock_guard<task_center::TaskCenterMutex> lock(task_mutex);
      body();
    });

  std::atomic<int> callbacks{0};
  std::atomic<bool> stop{false};
  // A holder's callback records the loss under the task-center mutex.
  auto release = [&] {
      if (task_mutex.HeldByThisThread()) {
        callbacks.fetch_add(1);
        return true;
      }
      std::lock_guard<task_center::TaskCenterMutex> inner(task_mutex);
      callbacks.fetch_add(1);
      return true;
    };
  auto holder_loop = [&] {
      while (!stop.load()) {
        std::lock_guard<task_center::TaskCenterMutex> lock(task_mutex);
        auto hold = std::make_unique<StationHold>(client, release);
        client->IsInUse();
        hold->Get();
        hold.reset();
      }
    };
  auto work = std::async(std::launch::async, [&] {
        std::vector<std::thread> holders;
        for (int i = 0; i < 4; ++i) {
          holders.emplace_back(holder_loop);
        }
        // A long-lived holder keeps the lease wanted, so renewals and losses keep coming.
        std::unique_ptr<StationHold> keeper;
        const auto end = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < end) {
          {
            std::lock_guard<task_center::TaskCenterMutex> lock(task_mutex);
            keeper = std::make_unique<StationHold>(client, release);
          }
          std::this_thread::sleep_for(20ms);
          std::lock_guard<task_center::TaskCenterMutex> lock(task_mutex);
          keeper.reset();
        }
        stop = true;
        for (auto & t : holders) {
          t.join();
        }
      });
  if (work.wait_for(90s) != std::future_status::ready) {
    ADD_FAILURE() << "lease client deadlocked with the task-center mutex";
    std::_Exit(1);
  }
  work.get();
  EXPECT_GT(service.keeps.load(), 3);
  EXPECT_GT(service.allocs.load(), 1);  // the lease was lost and allocated again
  EXPECT_GT(callbacks.load(), 0);
  client->Shutdown();
}

}  // namespace
}  // namespace cloud_test
