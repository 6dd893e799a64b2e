#ifndef TASK_CENTER_TOPIC_PUB_BASE_H
#define TASK_CENTER_TOPIC_PUB_BASE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <rclcpp/rclcpp.hpp>
#include <rclcpp_lifecycle/lifecycle_node.hpp>

namespace task_center
{

// One topic the task center publishes on: keeps the last message published, the queue depth
// and the publisher. Many threads publish through one wrapper, so a publish is one locked step.
template<typename Msg>
class TopicPubBase
{
public:
  using MsgType = Msg;

  // Hook run before every publish, with the new message already kept.
  virtual void PrePublish() = 0;

  // Keeps a copy of the message and publishes it. It goes to the publisher directly, whether
  // or not the lifecycle publisher is activated; with no publisher (before activation, after
  // deactivation) the message is only kept.
  void Publish(const Msg & msg)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    PublishUnlock(msg);
  }

  // A copy of the last message published (a default message before the first).
  Msg GetMsg() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return msg_;
  }

  // Creates the publisher on `node` in `group`, replacing the one held before.
  void CreatePublisher(
    const std::shared_ptr<rclcpp_lifecycle::LifecycleNode> & node,
    const rclcpp::CallbackGroup::SharedPtr & group)
  {
    rclcpp::PublisherOptions options;
    options.callback_group = group;
    typename rclcpp::Publisher<Msg>::SharedPtr publisher =
      node->create_publisher<Msg>(topic_, rclcpp::QoS(rclcpp::KeepLast(depth_)), options);
    std::lock_guard<std::mutex> lock(mutex_);
    publisher_ = std::move(publisher);
  }

  void ResetPublisher()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    publisher_.reset();
  }

  // Publishes `last` and lets the publisher go in one locked step: no other thread's message
  // comes after it.
  void ResetPublisherAfter(const Msg & last)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    PublishUnlock(last);
    publisher_.reset();
  }

  typename rclcpp::Publisher<Msg>::SharedPtr GetPublisher() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return publisher_;
  }

  const std::string & GetTopic() const {return topic_;}
  int32_t GetDepth() const {return depth_;}

protected:
  TopicPubBase(std::string topic, int32_t depth)
  : topic_(std::move(topic)), depth_(depth) {}
  // Wrappers are destroyed only through their concrete type.
  ~TopicPubBase() = default;

private:
  // Keeps and publishes `msg`; the caller holds mutex_.
  void PublishUnlock(const Msg & msg)
  {
    msg_ = msg;
    PrePublish();
    if (publisher_) {
      publisher_->rclcpp::template Publisher<Msg>::publish(msg_);
    }
  }

  mutable std::mutex mutex_;
  Msg msg_;
  typename rclcpp::Publisher<Msg>::SharedPtr publisher_;
  const std::string topic_;
  const int32_t depth_;
};

}  // namespace task_center

#endif  // TASK_CENTER_TOPIC_PUB_BASE_H
