#include "task_center/task/actuator_worker.h"

#include "common_util/util.h"
#include "common_util/util_lifecycle.h"
#include "task_center/client_manager.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

ActuatorWorker::ActuatorWorker(Call call)
: call_(std::move(call)), thread_([this] {Run();}) {}

ActuatorWorker::~ActuatorWorker()
{
  Shutdown();
}

ActuatorWorker::Call ActuatorWorker::BottomOperateCall(int64_t timeout_ms)
{
  return [timeout_ms](const Request & request, BottomOperate::Response & response) {
           auto clients = g_client_manager;
           ServiceCallData<BottomOperate> data;
           *data.request = request;
           const bool replied = SyncCallService<BottomOperate>(
             g_task_center, clients ? clients->bottom_operate_client_ : nullptr, data, timeout_ms,
             1000);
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

void ActuatorWorker::Post(const Request & request, Done done)
{
  Post(Fixed(request), std::move(done));
}

void ActuatorWorker::Post(Prepare prepare, Done done)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) {
    return;
  }
  queue_.push_back(Work{std::move(prepare), std::move(done)});
  changed_.notify_all();
}

void ActuatorWorker::Cancel(const Request & close, Done done)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) {
    return;
  }
  queue_.clear();
  queue_.push_back(Work{Fixed(close), std::move(done)});
  changed_.notify_all();
}

void ActuatorWorker::Shutdown(std::optional<Request> close, Done done)
{
  std::deque<Work> closes;
  if (close) {
    closes.push_back(Work{Fixed(*close), std::move(done)});
  }
  StopAndJoin(std::move(closes));
}

void ActuatorWorker::Shutdown(std::vector<std::pair<Prepare, Done>> closes)
{
  std::deque<Work> works;
  for (auto & [prepare, done] : closes) {
    works.push_back(Work{std::move(prepare), std::move(done)});
  }
  StopAndJoin(std::move(works));
}

void ActuatorWorker::Finish(std::vector<std::pair<Prepare, Done>> closes)
{
  std::deque<Work> works;
  for (auto & [prepare, done] : closes) {
    works.push_back(Work{std::move(prepare), std::move(done)});
  }
  Stop(std::move(works));
}

bool ActuatorWorker::Stop(std::deque<Work> closes)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) {
    return false;
  }
  queue_ = std::move(closes);
  stopping_ = true;
  changed_.notify_all();
  return true;
}

bool ActuatorWorker::Ended() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_ && queue_.empty() && !in_call_;
}

void ActuatorWorker::StopAndJoin(std::deque<Work> closes)
{
  Stop(std::move(closes));
  if (thread_.joinable()) {
    thread_.join();
  }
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

ActuatorSnapshot ActuatorWorker::Snapshot() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return ActuatorSnapshot{in_call_, last_request_};
}

void ActuatorWorker::Run()
{
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] {return stopping_ || !queue_.empty();});
    if (queue_.empty()) {
      return;  // stopping and nothing left (a shutdown close has run)
    }
    Work work = std::move(queue_.front());
    queue_.pop_front();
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
  ActuatorOutcome outcome;
  const std::optional<Request> request = work.prepare ? work.prepare() : std::nullopt;
  if (!request) {
    outcome.skipped = true;
    if (work.done) {
      work.done(Request(), outcome);
    }
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last_request_ = *request;
  }
  BottomOperate::Response response;
  if (call_) {
    outcome.replied = call_(*request, response);
    if (outcome.replied) {
      outcome.result = response.result;
    }
  }
  if (work.done) {
    work.done(*request, outcome);
  }
}

}  // namespace task_center
