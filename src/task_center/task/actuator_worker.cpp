/*
 * Runs actuator calls one at a time on the worker's own thread, in turn with other workers of the
 * same device. A post takes a device ticket and queues the work; the thread takes it out, waits
 * for the ticket's turn, prepares the request, sends it and hands the outcome to done. Stopping
 * replaces the queue with closing work and refuses later posts, and the thread ends once that work
 * has run. The worker's mutex_ guards the queue and is free during a call, while the device's
 * mutex guards the on and off marks its workers share.
 */
#include "task_center/task/actuator_worker.h"

#include "common_util/thread_name.h"
#include "common_util/util.h"
#include "common_util/util_lifecycle.h"
#include "task_center/client_manager.h"
#include "task_center/error_report.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

// Run may begin before the constructor's body does, so the members it uses have to be initialised
// before thread_.
ActuatorWorker::ActuatorWorker(Call call, const std::string & device)
: devices_(g_actuator_devices.Get()),
  // Without the process's devices: a device of its own, and calls that are never sent.
  call_(devices_ ? std::move(call) : [](const Request &, BottomOperate::Response &) {
      return false;
    }),
  device_(devices_ ? devices_->Named(device) : std::make_shared<Device>()),
  thread_([this] {Run();})
{
  if (!devices_) {
    ReportError(kErrorNoActuatorDevices,
      "the actuator worker of %s sends nothing: the process has no actuator devices",
      device.c_str());
  }
}

ActuatorWorker::~ActuatorWorker()
{
  Shutdown();
}

ActuatorWorker::Call ActuatorWorker::BottomOperateCall(int64_t timeout_ms)
{
  return [timeout_ms](const Request & request, BottomOperate::Response & response) {
           // Looked up at each call, so the closure follows a client manager that is set or
           // replaced after it was made.
           auto clients = g_client_manager.Get();
           ServiceCallData<BottomOperate> data;
           *data.request = request;
           const bool replied = SyncCallService<BottomOperate>(
             TaskCenterInstance(), clients ? clients->bottom_operate_client_ : nullptr, data,
             timeout_ms, 1000);
           if (replied && data.response) {
             response = *data.response;
           }
           return replied && data.response != nullptr;
         };
}

ActuatorWorker::Call ActuatorWorker::ServiceCall(
  std::shared_ptr<rclcpp::Node> node, rclcpp::Client<BottomOperate>::SharedPtr client,
  int64_t timeout_ms)
{
  return [node, client, timeout_ms](const Request & request, BottomOperate::Response & response) {
           ServiceCallData<BottomOperate> data;
           *data.request = request;
           const bool replied =
             SyncCallService<BottomOperate>(node, client, data, timeout_ms, 1000);
           if (replied && data.response) {
             response = *data.response;
           }
           return replied && data.response != nullptr;
         };
}

ActuatorWorker::Prepare ActuatorWorker::Fixed(const Request & request)
{
  return [request]() {return std::optional<Request>(request);};
}

void ActuatorWorker::Post(const Request & request, Done done, Switching switching)
{
  Post(Fixed(request), std::move(done), switching);
}

ActuatorWorker::Work ActuatorWorker::Queued(Job job)
{
  // The ticket is taken on queueing, not on sending, so work on one device runs in the order it
  // was posted, across workers too. Each ticket has to be given back, by Execute or by Drop, or
  // those behind it wait forever.
  return Work{std::move(job), device_->Take()};
}

void ActuatorWorker::Drop(const std::deque<Work> & dropped)
{
  for (const auto & work : dropped) {
    device_->Give(work.ticket);
  }
}

void ActuatorWorker::Post(Prepare prepare, Done done, Switching switching)
{
  Post(Job{std::move(prepare), std::move(done), switching});
}

void ActuatorWorker::Post(Job job)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) {
    return;
  }
  queue_.push_back(Queued(std::move(job)));
  changed_.notify_all();
}

void ActuatorWorker::Cancel(const Request & close, Done done, Switching switching)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) {
    return;
  }
  // Only waiting work is dropped, and its tickets go back before the queue that holds them is
  // cleared. A call already under way runs on, and the close follows it.
  Drop(queue_);
  queue_.clear();
  queue_.push_back(Queued(Job{Fixed(close), std::move(done), switching}));
  changed_.notify_all();
}

void ActuatorWorker::Shutdown(std::optional<Request> close, Done done, Switching switching)
{
  std::vector<Job> closes;
  if (close) {
    closes.push_back(Job{Fixed(*close), std::move(done), switching});
  }
  Shutdown(std::move(closes));
}

void ActuatorWorker::Shutdown(std::vector<Job> closes)
{
  Stop(std::move(closes));
  // Not joinable on a second Shutdown, such as the destructor's after an explicit one.
  if (thread_.joinable()) {
    thread_.join();
  }
}

void ActuatorWorker::Finish(std::vector<Job> closes)
{
  Stop(std::move(closes));
}

bool ActuatorWorker::Stop(std::vector<Job> closes)
{
  std::lock_guard<std::mutex> lock(mutex_);
  // The first stop decides: closes handed to a later Shutdown, Finish or Release are not queued.
  if (stopping_) {
    return false;
  }
  Drop(queue_);
  queue_.clear();
  for (auto & close : closes) {
    Work work = Queued(std::move(close));
    // A close runs its prepare and done even after the owner has gone, so neither may use what
    // goes with the owner.
    work.owners = false;
    queue_.push_back(std::move(work));
  }
  stopping_ = true;
  changed_.notify_all();
  return true;
}

void ActuatorWorker::Release(std::unique_ptr<ActuatorWorker> worker, std::vector<Job> closes)
{
  if (!worker) {
    return;
  }
  worker->Stop(std::move(closes));
  {
    // Waits for an owner's prepare or done that is running now; after this none starts, so the
    // owner may go once Release returns. Calling Release from inside such a step would lock
    // owner_mutex_ twice on one thread.
    std::lock_guard<std::mutex> lock(worker->owner_mutex_);
    worker->owner_gone_ = true;
  }
  // Without devices nothing is sent: its thread ends at once, as it does once ended.
  const std::shared_ptr<ActuatorDevices> devices = std::move(worker->devices_);
  if (!devices || worker->Ended()) {
    return;  // joined here without waiting
  }
  // The worker gave up its own pointer to the devices above, so it does not keep alive the object
  // that now keeps it.
  devices->Keep(std::move(worker));
}

bool ActuatorWorker::JoinReleased(std::chrono::steady_clock::duration bound)
{
  const std::shared_ptr<ActuatorDevices> devices = g_actuator_devices.Get();
  return !devices || devices->JoinReleased(bound);
}

bool ActuatorWorker::Ended() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_ && queue_.empty() && !in_call_;
}

bool ActuatorWorker::Idle() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.empty() && !in_call_;
}

bool ActuatorWorker::WaitIdle(std::chrono::milliseconds timeout) const
{
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] {return queue_.empty() && !in_call_;});
}

bool ActuatorWorker::MayBeOn(uint32_t parts) const
{
  std::lock_guard<std::mutex> lock(device_->mutex);
  // One part is enough here, while ConfirmedOn needs them all: with parts 3 and only bit 1 set in
  // both marks, this is true and ConfirmedOn false.
  return (device_->may_be_on & parts) != 0;
}

bool ActuatorWorker::ConfirmedOn(uint32_t parts) const
{
  std::lock_guard<std::mutex> lock(device_->mutex);
  return (device_->confirmed_on & parts) == parts;
}

ActuatorSnapshot ActuatorWorker::Snapshot() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  // While a work waits for its device's turn or is being prepared, in_call_ is already true but
  // last_request_ is still the one before.
  return ActuatorSnapshot{in_call_, last_request_};
}

void ActuatorWorker::Run()
{
  common_util::NameThisThread("actuator_work");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] {return stopping_ || !queue_.empty();});
    if (queue_.empty()) {
      return;  // stopping and nothing left (a shutdown close has run)
    }
    Work work = std::move(queue_.front());
    queue_.pop_front();
    // Set under the same lock as the pop, so Idle and Ended cannot see the work as neither queued
    // nor running.
    in_call_ = true;
    lock.unlock();
    Execute(work);
    lock.lock();
    in_call_ = false;
    changed_.notify_all();
  }
}

void ActuatorWorker::Execute(const Work & work)
{
  device_->AwaitTurn(work.ticket);
  // The device is handed on however the turn ends.
  struct HandOn
  {
    Device & device;
    uint64_t ticket;
    ~HandOn() {device.Give(ticket);}
  } hand_on{*device_, work.ticket};
  RunTurn(work);
}

void ActuatorWorker::RunTurn(const Work & work)
{
  const Job & job = work.job;
  ActuatorOutcome outcome;
  std::optional<Request> request;
  // Whether a switch-off is needed is known only now: a switch-on queued before it has gone.
  const bool wanted = job.only_if_may_be_on == 0 || MayBeOn(job.only_if_may_be_on);
  if (wanted && job.prepare) {
    OwnersStep(work, [&job, &request] {request = job.prepare();});
  }
  // Empty when the switch-off is not needed, when prepare is missing or gives nothing, or when the
  // owner has gone. Nothing is sent then, and the device's marks stay as they were.
  if (!request) {
    outcome.skipped = true;
    if (job.done) {
      OwnersStep(work, [&job, &outcome] {job.done(Request(), outcome);});
    }
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last_request_ = *request;
  }
  const bool switches_on = job.switching.On(*request);
  {
    std::lock_guard<std::mutex> lock(device_->mutex);
    // Sent is enough: an answer that never comes does not mean it was not done.
    if (switches_on) {
      device_->may_be_on |= job.switching.parts;
    }
    // Unknown until this call is answered.
    device_->confirmed_on &= ~job.switching.parts;
  }
  BottomOperate::Response response;
  if (call_) {
    outcome.replied = call_(*request, response);
    if (outcome.replied) {
      outcome.result = response.result;
    }
  }
  // Without a good answer the marks keep the doubt. A switch-on of part 1 that gets no reply
  // leaves may_be_on set and confirmed_on clear, so a later switch-off conditional on part 1 is
  // still sent; only a switch-off that succeeds clears may_be_on.
  if (outcome.Ok()) {
    std::lock_guard<std::mutex> lock(device_->mutex);
    if (switches_on) {
      device_->confirmed_on |= job.switching.parts;
    } else {
      device_->may_be_on &= ~job.switching.parts;
    }
  }
  if (job.done) {
    OwnersStep(work, [&job, &request, &outcome] {job.done(*request, outcome);});
  }
}

template<typename Step>
bool ActuatorWorker::OwnersStep(const Work & work, Step step)
{
  if (!work.owners) {
    step();
    return true;
  }
  std::lock_guard<std::mutex> lock(owner_mutex_);
  // A prepare refused here leaves the request empty, so work taken from the queue before its owner
  // went is not sent.
  if (owner_gone_) {
    return false;
  }
  step();
  return true;
}

}  // namespace task_center
