#include "mqtt/mqtt_callback.h"

#include <vector>

#include "common_util/thread_name.h"
#include "task_center/error_report.h"

namespace mqtt_callback
{

namespace
{
constexpr int kMqttErrorCode = 100500020;

thread_local int t_callback_depth = 0;

// Marks the calling thread as inside a library callback for the guard's lifetime.
class CallbackScope
{
public:
  CallbackScope() {++t_callback_depth;}
  ~CallbackScope() {--t_callback_depth;}
  CallbackScope(const CallbackScope &) = delete;
  CallbackScope & operator=(const CallbackScope &) = delete;
};
}  // namespace

bool MqttCallback::InsideCallback()
{
  return t_callback_depth > 0;
}

MqttCallback::MqttCallback(std::function<void()> on_connected)
: on_connected_(std::move(on_connected)) {}

MqttCallback::~MqttCallback() = default;

MqttCallback::Worker::~Worker()
{
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->changed.notify_all();
  if (!thread_.joinable()) {
    return;
  }
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Work done here held the last owner: the thread ends on its own shared state.
    thread_.detach();
  } else {
    thread_.join();
  }
}

void MqttCallback::Worker::Run(const std::shared_ptr<Queue> & queue)
{
  common_util::NameThisThread("mqtt_worker");
  std::unique_lock<std::mutex> lock(queue->mutex);
  while (true) {
    queue->changed.wait(lock, [&] {return queue->stopping || !queue->work.empty();});
    if (queue->work.empty()) {
      return;
    }
    auto next = std::move(queue->work.front());
    queue->work.pop_front();
    lock.unlock();
    next();
    next = nullptr;
    lock.lock();
  }
}

void MqttCallback::Worker::Post(std::function<void()> work)
{
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    if (!thread_.joinable()) {
      thread_ = std::thread(&Worker::Run, queue_);
    }
  }
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->work.push_back(std::move(work));
  }
  queue_->changed.notify_all();
}

void MqttCallback::RunOffCallbackThread(std::function<void()> work)
{
  releases_.Post(std::move(work));
}

void MqttCallback::RunStopOffCallbackThread(std::function<void()> stop)
{
  stops_.Post(std::move(stop));
}

void MqttCallback::Silence()
{
  silenced_.store(true);
}

void MqttCallback::DropConnectedHook()
{
  std::lock_guard<std::mutex> lock(connected_mutex_);
  on_connected_ = nullptr;
}

void MqttCallback::SetConnectedHook(std::function<void()> hook)
{
  std::lock_guard<std::mutex> lock(connected_mutex_);
  on_connected_ = std::move(hook);
}

void MqttCallback::SetHandOverPause(std::function<void()> pause)
{
  std::lock_guard<std::mutex> lock(observer_mutex_);
  hand_over_pause_ = std::move(pause);
}

void MqttCallback::HandOver(std::vector<std::shared_ptr<observer::Observer>> held)
{
  if (held.empty()) {
    return;
  }
  std::function<void()> pause;
  {
    std::lock_guard<std::mutex> lock(observer_mutex_);
    pause = hand_over_pause_;
  }
  if (pause) {
    pause();
  }
  // The calling thread never lets go itself: whether its reference is the last one is known
  // only once it is gone, so every reference it took goes to the release thread whole.
  auto batch = std::make_shared<std::vector<std::shared_ptr<observer::Observer>>>(std::move(held));
  RunOffCallbackThread([batch] {batch->clear();});
}

void MqttCallback::Attach(const std::shared_ptr<observer::Observer> & receiver)
{
  std::lock_guard<std::mutex> lock(observer_mutex_);
  observers_.push_back(receiver);
}

void MqttCallback::ForEach(const std::function<void(observer::Observer &)> & fn)
{
  if (silenced_.load()) {
    return;
  }
  // Receivers are called outside the observer mutex: one that publishes would otherwise take
  // the mutex again.
  std::vector<std::shared_ptr<observer::Observer>> live;
  {
    std::lock_guard<std::mutex> lock(observer_mutex_);
    for (auto it = observers_.begin(); it != observers_.end(); ) {
      if (auto receiver = it->lock()) {
        live.push_back(std::move(receiver));
        ++it;
      } else {
        it = observers_.erase(it);
      }
    }
  }
  for (const auto & receiver : live) {
    fn(*receiver);
  }
  HandOver(std::move(live));
}

void MqttCallback::connected(const std::string & /*cause*/)
{
  CallbackScope scope;
  // The broker drops subscriptions on a clean start: the client subscribes its topics again.
  std::lock_guard<std::mutex> lock(connected_mutex_);
  if (on_connected_) {
    on_connected_();
  }
}

void MqttCallback::connection_lost(const std::string & cause)
{
  CallbackScope scope;
  task_center::ReportError(kMqttErrorCode, "Connection lost for %s", cause.c_str());
  ForEach([&cause](observer::Observer & o) {o.ConnectionLost(cause);});
}

void MqttCallback::message_arrived(mqtt::const_message_ptr message)
{
  CallbackScope scope;
  RCLCPP_INFO(task_center::TaskCenterLogger(), "Message arrived");
  ForEach([&message](observer::Observer & o) {o.MessageArrived(message);});
}

void MqttCallback::delivery_complete(mqtt::delivery_token_ptr token)
{
  CallbackScope scope;
  ForEach([&token](observer::Observer & o) {o.DeliveryComplete(token);});
}

}  // namespace mqtt_callback
