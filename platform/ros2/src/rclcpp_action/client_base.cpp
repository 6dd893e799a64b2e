#include <stdexcept>
#include <utility>

#include "rclcpp_action/client.hpp"

namespace rclcpp_action
{

ClientBase::ClientBase()
: ready_notifier_(std::make_shared<ReadyNotifier>())
{
}

ClientBase::~ClientBase() = default;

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
  std::lock_guard<std::mutex> lock(mutex_);
  callback_ = std::move(callback);
}

void ClientBase::ReadyNotifier::Notify(EntityType entity)
{
  std::function<void(size_t, int)> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = callback_;
  }
  if (callback) {
    callback(1, static_cast<int>(entity));
  }
}

}  // namespace rclcpp_action
