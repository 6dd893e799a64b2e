#ifndef SENSOR_DETECTION_SENSOR_TOPIC_SUBSCRIBER_H
#define SENSOR_DETECTION_SENSOR_TOPIC_SUBSCRIBER_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <rclcpp/rclcpp.hpp>
#include <rclcpp_lifecycle/lifecycle_node.hpp>

#include "sensor_detection/sensor_data.h"

namespace sensor_detection
{

// Subscribes one sensor topic and hands each sample to its callbacks; keeps no sample itself.
// A sample time of 0 or less (or NaN) takes every message (continuous mode). A greater one
// samples on a timer (timed mode): each tick opens a one-message subscription in the
// subscriber's own callback group and the first message that arrives becomes the sample. No
// executor thread ever waits for a message.
class SensorTopicSubscriber
{
public:
  SensorTopicSubscriber(
    const std::weak_ptr<rclcpp_lifecycle::LifecycleNode> & node, const std::string & topic,
    int data_type, double sample_time);

  virtual void timerCallback() = 0;
  virtual void subscribe() = 0;
  virtual void unsubscribe() = 0;

  int data_type() const {return data_type_;}
  const std::string & topic() const {return topic_;}
  bool timed() const {return sample_time_ > 0.0;}

  // The consumers, in registration order; only the topic manager appends, before activation.
  std::vector<SensorDataCallback> callbacks_;

protected:
  // Destroyed only through the concrete type.
  ~SensorTopicSubscriber() = default;

  // The subscriber's own mutually exclusive group, made on first use; call with mutex_ held.
  const rclcpp::CallbackGroup::SharedPtr & CallbackGroupUnlock(
    const std::shared_ptr<rclcpp_lifecycle::LifecycleNode> & node);
  std::chrono::milliseconds SamplePeriod() const;
  void Deliver(const std::shared_ptr<SensorData> & sample) const;
  void LogSampleTaken() const;
  void LogSampleMissed() const;
  void LogTopicRefused(const std::exception & why) const;

  // Guards timer_, the subclass's subscription_ and tick_: written by the transitions and by
  // the sampling callbacks on executor threads. Never held while callbacks_ run.
  std::mutex mutex_;
  rclcpp::TimerBase::SharedPtr timer_;
  std::weak_ptr<rclcpp_lifecycle::LifecycleNode> node_;
  rclcpp::CallbackGroup::SharedPtr callback_group_;
  std::string topic_;
  double sample_time_;
  int data_type_;
  // Number of the tick whose one-message subscription is open.
  uint64_t tick_ = 0;
};

// The subscriber of one message type; `Field` is the SensorData member it fills.
template<typename MsgT, int Code, std::shared_ptr<MsgT> SensorData::* Field>
class TypedTopicSubscriber
  : public SensorTopicSubscriber,
  public std::enable_shared_from_this<TypedTopicSubscriber<MsgT, Code, Field>>
{
public:
  TypedTopicSubscriber(
    const std::weak_ptr<rclcpp_lifecycle::LifecycleNode> & node, const std::string & topic,
    double sample_time)
  : SensorTopicSubscriber(node, topic, Code, sample_time)
  {
  }

  void subscribe() override
  {
    const auto node = node_.lock();
    if (!node) {
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const auto & group = CallbackGroupUnlock(node);
    const auto weak = this->weak_from_this();
    if (timed()) {
      timer_ = node->create_wall_timer(
        SamplePeriod(), [weak] {
          if (const auto self = weak.lock()) {
            self->timerCallback();
          }
        }, group);
      return;
    }
    subscription_ = SubscribeUnlock(*node, [weak](std::shared_ptr<MsgT> msg) {
          if (const auto self = weak.lock()) {
            self->topicCallback(std::move(msg));
          }
        });
  }

  void unsubscribe() override
  {
    std::lock_guard<std::mutex> lock(mutex_);
    subscription_.reset();
    if (timer_) {
      timer_->cancel();
    }
    timer_.reset();
  }

  // A tick opens a one-message subscription; while the previous tick's is still open (nothing
  // arrived for a whole period) that one stays and the tick counts as missed.
  void timerCallback() override
  {
    const auto node = node_.lock();
    if (!node) {
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!timer_) {
      return;
    }
    if (subscription_) {
      LogSampleMissed();
      return;
    }
    const uint64_t tick = ++tick_;
    const auto weak = this->weak_from_this();
    subscription_ = SubscribeUnlock(*node, [weak, tick](std::shared_ptr<MsgT> msg) {
          if (const auto self = weak.lock()) {
            self->sampleCallback(tick, std::move(msg));
          }
        });
    if (!subscription_) {
      // Refused once and reported: no later tick asks again.
      timer_->cancel();
      timer_.reset();
    }
  }

  // Continuous mode: every message becomes a sample, without a copy.
  void topicCallback(std::shared_ptr<MsgT> msg)
  {
    auto sample = std::make_shared<SensorData>();
    (*sample).*Field = std::move(msg);
    Deliver(sample);
  }

private:
  // Timed mode: the first message of the tick's subscription becomes the sample and ends it.
  void sampleCallback(uint64_t tick, std::shared_ptr<MsgT> msg)
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!subscription_ || tick != tick_) {
        return;
      }
      subscription_.reset();
    }
    LogSampleTaken();
    auto sample = std::make_shared<SensorData>();
    (*sample).*Field = std::move(msg);
    Deliver(sample);
  }

  // A subscription of the topic in the subscriber's group; none, reported, when the topic is no
  // valid name (a refusal thrown on an executor thread would end the whole process).
  template<typename Callback>
  typename rclcpp::Subscription<MsgT>::SharedPtr SubscribeUnlock(
    rclcpp_lifecycle::LifecycleNode & node, Callback callback)
  {
    rclcpp::SubscriptionOptions options;
    options.callback_group = callback_group_;
    try {
      return node.template create_subscription<MsgT>(
        topic_, rclcpp::QoS(rclcpp::KeepLast(1)), std::move(callback), options);
    } catch (const rclcpp::exceptions::NameValidationError & why) {
      LogTopicRefused(why);
      return nullptr;
    }
  }

  typename rclcpp::Subscription<MsgT>::SharedPtr subscription_;
};

class LaserTopicSubscriber final
  : public TypedTopicSubscriber<sensor_msgs::msg::LaserScan, 0, &SensorData::laser>
{
public:
  using TypedTopicSubscriber::TypedTopicSubscriber;
};

class PclTopicSubscriber final
  : public TypedTopicSubscriber<sensor_msgs::msg::PointCloud2, 1, &SensorData::pcl>
{
public:
  using TypedTopicSubscriber::TypedTopicSubscriber;
};

class UInt16MultiArrayTopicSubscriber final
  : public TypedTopicSubscriber<std_msgs::msg::UInt16MultiArray, 2, &SensorData::uint16_array>
{
public:
  using TypedTopicSubscriber::TypedTopicSubscriber;
};

class ImageTopicSubscriber final
  : public TypedTopicSubscriber<sensor_msgs::msg::Image, 3, &SensorData::image>
{
public:
  using TypedTopicSubscriber::TypedTopicSubscriber;
};

}  // namespace sensor_detection

#endif  // SENSOR_DETECTION_SENSOR_TOPIC_SUBSCRIBER_H
