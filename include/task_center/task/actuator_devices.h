#ifndef TASK_CENTER_TASK_ACTUATOR_DEVICES_H
#define TASK_CENTER_TASK_ACTUATOR_DEVICES_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "common_util/owned_threads.h"

namespace task_center
{

class ActuatorWorker;

// The process's actuator devices, made once where the process starts and handed to the actuator
// workers (g_actuator_devices): each device's order of calls and record of what may be on, shared
// by every worker of the device, and the threads of the workers whose owners went. Destroyed only
// once JoinReleased left none running: its end joins them.
class ActuatorDevices
{
public:
  // One device. The order of its calls: each work holds a ticket from its posting on; the lowest
  // ticket still held has the device.
  struct Device
  {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t next_ticket = 0;
    std::set<uint64_t> held;
    // The parts that may be on.
    uint32_t may_be_on = 0;
    // The parts whose last switch was a confirmed switch-on.
    uint32_t confirmed_on = 0;

    uint64_t Take();
    void Give(uint64_t ticket);
    void AwaitTurn(uint64_t ticket);
  };

  ActuatorDevices() = default;
  ActuatorDevices(const ActuatorDevices &) = delete;
  ActuatorDevices & operator=(const ActuatorDevices &) = delete;

  // The device of this name: the same one for every worker of the process.
  std::shared_ptr<Device> Named(const std::string & name);
  // Owns a released worker until its last calls have run: its end runs on a thread of its own.
  void Keep(std::unique_ptr<ActuatorWorker> worker);
  // Joins the released workers that end within `bound`; the others stay owned. True when none
  // is left.
  bool JoinReleased(std::chrono::steady_clock::duration bound);

private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Device>> devices_;
  common_util::OwnedThreads released_;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_ACTUATOR_DEVICES_H
