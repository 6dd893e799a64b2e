#include <algorithm>
#include <stdexcept>
#include <utility>

#include "rclcpp_action/client.hpp"

namespace rclcpp_action
{

ClientBase::ClientBase()
: ready_notifier_(std::make_shared<ReadyNotifier>())
{
}

// A callback running on another thread ends before the client is gone; one running on this
// thread is the caller itself.
ClientBase::~ClientBase()
{
  ready_notifier_->Set(nullptr);
}

void ClientBase::set_on_ready_callback(std::function<void(size_t, int)> callback)
{
  if (!callback) {
    throw std::invalid_argument("The callback passed to set_on_ready_callback is not callable.");
  }
  ready_notifier_->Set(std::move(callback));
}

void ClientBase::clear_on_ready_callback()
{
  ready_notifier_->Set(nullptr);
}

void ClientBase::ReadyNotifier::Set(std::function<void(size_t, int)> callback)
{
  std::function<void(size_t, int)> replaced;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    replaced = std::move(callback_);
    callback_ = std::move(callback);
    const uint64_t last = generation_++;
    const std::thread::id self = std::this_thread::get_id();
    // The calls on this thread wait here too: others waiting need not wait for them.
    MarkSettingUnlock(self, 1);
    call_ended_.notify_all();
    // A call on this thread is the caller itself, and one that is itself setting from inside
    // its callback waits as this one does: waiting for either would never end.
    call_ended_.wait(
      lock, [this, last, self] {
        return std::none_of(
          calls_.begin(), calls_.end(), [last, self](const Call & call) {
            return call.generation <= last && call.thread != self && call.setting == 0;
          });
      });
    MarkSettingUnlock(self, -1);
  }
}

void ClientBase::ReadyNotifier::MarkSettingUnlock(std::thread::id thread, int step)
{
  for (Call & call : calls_) {
    if (call.thread == thread) {
      call.setting += step;
    }
  }
}

void ClientBase::ReadyNotifier::Notify(EntityType entity)
{
  std::function<void(size_t, int)> callback;
  Call call{std::this_thread::get_id(), 0, 0};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!callback_) {
      return;
    }
    callback = callback_;
    call.generation = generation_;
    calls_.push_back(call);
  }
  // What the user's callback throws is logged: the message it was told about is still handled.
  try {
    callback(1, static_cast<int>(entity));
  } catch (const std::exception & error) {
    RCLCPP_ERROR(
      rclcpp::get_logger("rclcpp_action"),
      "Caught an exception in the action client's on-ready callback: %s", error.what());
  } catch (...) {
    RCLCPP_ERROR(
      rclcpp::get_logger("rclcpp_action"),
      "Caught an unknown exception in the action client's on-ready callback");
  }
  // What the callback holds goes before whoever replaces it learns that it ended.
  callback = nullptr;
  EndCall(call);
}

void ClientBase::ReadyNotifier::EndCall(const Call & call)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(
      calls_.begin(), calls_.end(), [&call](const Call & running) {
        return running.thread == call.thread && running.generation == call.generation;
      });
    if (it != calls_.end()) {
      calls_.erase(it);
    }
  }
  call_ended_.notify_all();
}

}  // namespace rclcpp_action
