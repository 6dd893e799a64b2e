#ifndef TASK_CENTER_TASK_ACTUATOR_WORKER_H
#define TASK_CENTER_TASK_ACTUATOR_WORKER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <rclcpp/rclcpp.hpp>
#include <velkaron_protocol/srv/bottom_interact_srv.hpp>

#include "task_center/task/actuator_devices.h"

namespace task_center
{

using BottomOperate = velkaron_protocol::srv::BottomInteractSrv;

// How one "bottom_operate" call ended.
struct ActuatorOutcome
{
  bool skipped = false;  // the work decided, when its turn came, that nothing was to be sent
  bool replied = false;  // the controller answered in time
  int32_t result = -1;   // its result code when it answered
  bool Ok() const {return replied && result == BottomOperate::Response::RESULT_OK;}
};

// The robot's parts a "bottom_operate" call switches, as bits of the record of what may be on;
// every owner names them alike, since the record belongs to the device.
namespace actuator_part
{
constexpr uint32_t kCleaning = 1;   // the cleaning actuators
constexpr uint32_t kCharging = 2;
constexpr uint32_t kDirtyTank = 4;  // the dirty-tank switch and the tank clean pump
constexpr uint32_t kSelfClean = 8;
}  // namespace actuator_part

// What a call switches, for the device's record of what may be on.
struct Switching
{
  uint32_t parts = 0;  // none: the call switches nothing the record keeps
  bool on = false;     // a switch-on, or a switch-off of every part named
  // When given, decides `on` from the request as it is sent.
  bool (*on_if)(const BottomOperate::Request &) = nullptr;

  bool On(const BottomOperate::Request & request) const {return on_if ? on_if(request) : on;}
};

// What checkers read: the request in flight or last sent.
struct ActuatorSnapshot
{
  bool in_call = false;
  BottomOperate::Request last_request;
};

// Runs the "bottom_operate" calls of one owner on a thread of its own, so a caller never blocks on
// the controller. Calls to one device go one at a time and in the order they were posted, across
// every worker of that device: a later switch never overtakes an earlier one, also not the last
// switch-offs of a finished owner that still run after it. The thread is joined by Shutdown or
// the destructor, or ends on its own after Finish; an owner that goes hands its worker to
// Release, which never waits for a call.
//
// A call without an answer may have happened: the worker records a part as possibly on when a
// switch-on of it is sent, and forgets that only when a switch-off of it is confirmed. The record
// is the device's, one for the process (g_actuator_devices): it outlives the owner that switched
// the part on. Owners decide from that record which switch-offs to send, and a switch-on is
// skipped only while the part is confirmed on. A worker made in a process without its devices
// reports it and sends nothing: every work ends unanswered.
class ActuatorWorker
{
public:
  using Request = BottomOperate::Request;
  // One blocking call; true with `response` filled when the controller answered.
  using Call = std::function<bool(const Request &, BottomOperate::Response &)>;
  // Runs on the worker thread after its call, before the next call starts. It must not destroy
  // the worker's owner.
  using Done = std::function<void(const Request &, const ActuatorOutcome &)>;
  // Builds the request when the work's turn comes, on the worker thread; nullopt sends nothing.
  using Prepare = std::function<std::optional<Request>()>;
  // One call as a shutdown runs it.
  struct Job
  {
    Prepare prepare;
    Done done;
    Switching switching;
    // Not 0: prepared and sent only when one of these parts may be on when its turn comes.
    uint32_t only_if_may_be_on = 0;
  };

  // Every worker of `device` takes its turn on it with the others, through the process's
  // devices as they are when the worker is made.
  explicit ActuatorWorker(Call call, const std::string & device = "bottom_operate");
  ~ActuatorWorker();

  ActuatorWorker(const ActuatorWorker &) = delete;
  ActuatorWorker & operator=(const ActuatorWorker &) = delete;

  // The task center's "bottom_operate" client through SyncCallService (1 s server wait).
  static Call BottomOperateCall(int64_t timeout_ms = 30000);
  // The same through a given node and client.
  static Call ServiceCall(
    std::shared_ptr<rclcpp::Node> node, rclcpp::Client<BottomOperate>::SharedPtr client,
    int64_t timeout_ms = 30000);

  // Queues one call and returns at once. Ignored after Shutdown.
  void Post(const Request & request, Done done = {}, Switching switching = {});
  void Post(Prepare prepare, Done done, Switching switching = {});
  // The same for a work whose sending may hang on what may be on when its turn comes: a
  // switch-off posted behind a switch-on still queued is sent once that switch-on has gone.
  void Post(Job job);
  // Drops the calls not yet started and queues `close` behind the running one.
  void Cancel(const Request & close, Done done = {}, Switching switching = {});
  // Drops the queued calls, lets the running one end, runs `close` when given, joins the
  // thread. Idempotent.
  void Shutdown(std::optional<Request> close = std::nullopt, Done done = {},
    Switching switching = {});
  // The same with switch-offs decided when their turn comes, run in order.
  void Shutdown(std::vector<Job> closes);
  // Shutdown without the join: the queued calls are dropped, `closes` run after the running
  // call, then the thread ends on its own. Never waits; ignored after Shutdown or Finish.
  void Finish(std::vector<Job> closes);
  // The end of an owner that is going: the queued calls are dropped, `closes` run after the
  // running call, and the worker's thread finishes on its own, owned by the process's devices
  // (see JoinReleased). The owner's own works no longer run a step once this returns: their
  // `prepare` sends nothing and their `done` is not called, so they may refer to the owner;
  // `closes` must not. Never waits for a call, only for an owner's step under way.
  static void Release(std::unique_ptr<ActuatorWorker> worker, std::vector<Job> closes = {});
  // Joins the process's released workers (g_actuator_devices) that end within `bound`; the
  // others stay owned. True when none is left. For tests that start clean.
  static bool JoinReleased(std::chrono::steady_clock::duration bound);
  // Whether any of `parts` may be on: a switch-on of it was sent and no switch-off of it has been
  // confirmed since. Safe from any thread, the worker's own included.
  bool MayBeOn(uint32_t parts) const;
  // Whether every one of `parts` is known to be on: its last switch was a switch-on that the
  // controller confirmed, and nothing switching it has been sent since.
  bool ConfirmedOn(uint32_t parts) const;
  // Told to stop and nothing left to run: the thread ends at once, so joining does not wait.
  bool Ended() const;

  // Nothing queued and nothing running.
  bool Idle() const;
  bool WaitIdle(std::chrono::milliseconds timeout) const;
  ActuatorSnapshot Snapshot() const;

  // For a checker that reads, under the worker's mutex, the request in flight or last sent
  // and whether a call is running. Valid for the worker's life.
  std::mutex & CheckerMutex() {return mutex_;}
  Request & CheckerRequest() {return last_request_;}
  bool & CheckerInCall() {return in_call_;}

private:
  using Device = ActuatorDevices::Device;
  struct Work
  {
    Job job;
    uint64_t ticket = 0;
    bool owners = true;  // posted by the owner: no step of it runs once the owner is gone
  };
  static Prepare Fixed(const Request & request);
  // A work with the next ticket of the device; the caller holds the worker mutex.
  Work Queued(Job job);
  // Gives the tickets of works that will not run back; the caller holds the worker mutex.
  void Drop(const std::deque<Work> & dropped);
  // Tells the thread to run `closes` and end; false once told before.
  bool Stop(std::vector<Job> closes);

  void Run();
  // Waits for the work's turn on the device, runs it and hands the device on.
  void Execute(const Work & work);
  void RunTurn(const Work & work);
  // Runs a step of `work` unless the owner it belongs to is gone; false when skipped.
  template<typename Step>
  bool OwnersStep(const Work & work, Step step);

  // The process's devices, until the worker is released to them.
  std::shared_ptr<ActuatorDevices> devices_;
  Call call_;
  std::shared_ptr<Device> device_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Work> queue_;
  bool in_call_ = false;
  bool stopping_ = false;
  Request last_request_;
  // Held while an owner's step runs; Release sets owner_gone_ under it.
  std::mutex owner_mutex_;
  bool owner_gone_ = false;
  std::thread thread_;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_ACTUATOR_WORKER_H
