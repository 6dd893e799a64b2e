/*
 * Gives each named actuator device one line of tickets, so that the workers sharing it take turns,
 * and keeps the threads that finish released workers.
 */
#include "task_center/task/actuator_devices.h"

#include <utility>

#include "common_util/thread_name.h"
#include "task_center/task/actuator_worker.h"

namespace task_center
{

uint64_t ActuatorDevices::Device::Take()
{
  std::lock_guard<std::mutex> lock(mutex);
  held.insert(++next_ticket);
  return next_ticket;
}

void ActuatorDevices::Device::Give(uint64_t ticket)
{
  {
    std::lock_guard<std::mutex> lock(mutex);
    held.erase(ticket);
  }
  changed.notify_all();
}

void ActuatorDevices::Device::AwaitTurn(uint64_t ticket)
{
  std::unique_lock<std::mutex> lock(mutex);
  // The lowest ticket goes first: with 4 and 5 held, 5 waits until 4 is given back, whether its
  // work ran or was dropped.
  changed.wait(lock, [&] {return held.empty() || *held.begin() == ticket;});
}

std::shared_ptr<ActuatorDevices::Device> ActuatorDevices::Named(const std::string & name)
{
  std::lock_guard<std::mutex> lock(mutex_);
  auto & device = devices_[name];
  if (!device) {
    device = std::make_shared<Device>();
  }
  return device;
}

void ActuatorDevices::Keep(std::unique_ptr<ActuatorWorker> worker)
{
  released_.Start([worker = std::move(worker)]() mutable {
      common_util::NameThisThread("actuator_free");
      // Destroying the worker joins its thread, so the wait for its last calls falls here and not
      // on the releasing thread.
      worker.reset();
    });
}

bool ActuatorDevices::JoinReleased(std::chrono::steady_clock::duration bound)
{
  return released_.JoinAllWithin(bound) == 0;
}

}  // namespace task_center
