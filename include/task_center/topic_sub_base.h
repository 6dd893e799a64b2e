#ifndef TASK_CENTER_TOPIC_SUB_BASE_H
#define TASK_CENTER_TOPIC_SUB_BASE_H

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <rclcpp/rclcpp.hpp>
#include <rclcpp_lifecycle/lifecycle_node.hpp>

namespace task_center
{

// One topic the task center subscribes to, keep last 1. The subscription exists while the node
// is active; the wrapper and what it keeps live for the whole process.
template<typename Msg>
class TopicSubBase
{
public:
  using MsgType = Msg;

  virtual void subCallBack(std::shared_ptr<const Msg> msg) = 0;

  // Subscribes on `node` in `group`, replacing the subscription held before.
  void CreateSubscription(
    const std::shared_ptr<rclcpp_lifecycle::LifecycleNode> & node,
    const rclcpp::CallbackGroup::SharedPtr & group)
  {
    rclcpp::SubscriptionOptions options;
    options.callback_group = group;
    // The wrappers are never destroyed, so the callback may hold `this`.
    subscription_ = node->create_subscription<Msg>(
      topic_, rclcpp::QoS(rclcpp::KeepLast(1)),
      [this](std::shared_ptr<const Msg> msg) {subCallBack(std::move(msg));}, options);
  }

  void ResetSubscription() {subscription_.reset();}

  bool HasSubscription() const {return subscription_ != nullptr;}
  const std::string & GetTopic() const {return topic_;}

protected:
  explicit TopicSubBase(std::string topic)
  : topic_(std::move(topic)) {}
  // Wrappers are destroyed only through their concrete type.
  ~TopicSubBase() = default;

private:
  typename rclcpp::Subscription<Msg>::SharedPtr subscription_;
  const std::string topic_;
};

// A wrapper that keeps the latest message whole. It is written on an executor thread and read
// by the scheduler, the handlers and the task checkers, so every access is one locked copy.
template<typename Msg>
class TopicSubLatest : public TopicSubBase<Msg>
{
public:
  void subCallBack(std::shared_ptr<const Msg> msg) override
  {
    std::lock_guard<std::mutex> lock(mutex_);
    msg_ = *msg;
  }

  // A copy of the latest message; a default message before the first one.
  Msg GetMsg() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return msg_;
  }

  // The latest message as a reading of a sender that stamps what it reads: none before the first
  // one, nor while the kept message carries no stamp. A message made by nobody reads as defaults
  // (a pressure of 0, every rod reset, every current 0), which would pass for a reading.
  std::optional<Msg> GetReading() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (msg_.header.stamp.sec == 0 && msg_.header.stamp.nanosec == 0) {
      return std::nullopt;
    }
    return msg_;
  }

protected:
  using TopicSubBase<Msg>::TopicSubBase;
  ~TopicSubLatest() = default;

private:
  mutable std::mutex mutex_;
  Msg msg_;
};

// Calls `call(name, listener)` for every listener of `listeners` that is still registered when
// its turn comes, so a listener may add or remove listeners (or end its own task) while called.
template<typename Listeners, typename Call>
void ForEachStillRegistered(Listeners & listeners, Call call)
{
  std::vector<typename Listeners::key_type> names;
  names.reserve(listeners.size());
  for (const auto & entry : listeners) {
    names.push_back(entry.first);
  }
  for (const auto & name : names) {
    const auto found = listeners.find(name);
    if (found != listeners.end()) {
      // A copy: the call may remove the entry it came from.
      const auto listener = found->second;
      call(name, listener);
    }
  }
}

}  // namespace task_center

#endif  // TASK_CENTER_TOPIC_SUB_BASE_H
