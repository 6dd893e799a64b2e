// Records every message of a topic so a test can wait for what it expects.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "support/ros/wait.h"

namespace velkaron_test {

template <class MsgT>
class TopicRecorder {
 public:
  template <class NodeT>
  TopicRecorder(const std::shared_ptr<NodeT>& node, const std::string& topic,
                const rclcpp::QoS& qos = rclcpp::QoS(100))
      : messages_(std::make_shared<Watched<std::vector<MsgT>>>()) {
    auto messages = messages_;
    subscription_ = node->template create_subscription<MsgT>(
        topic, qos, [messages](std::shared_ptr<const MsgT> message) {
          messages->Update([&](std::vector<MsgT>& all) { all.push_back(*message); });
        });
  }

  std::vector<MsgT> Messages() const { return messages_->Get(); }
  size_t Count() const { return Messages().size(); }
  MsgT Last() const {
    auto all = Messages();
    if (all.empty()) throw std::logic_error("no message recorded");
    return all.back();
  }
  void Clear() {
    messages_->Update([](std::vector<MsgT>& all) { all.clear(); });
  }

  bool WaitForCount(size_t count, std::chrono::milliseconds timeout = kDefaultWait) const {
    return messages_->WaitFor(
        [count](const std::vector<MsgT>& all) { return all.size() >= count; }, timeout);
  }
  // Waits until some recorded message satisfies `pred(const MsgT&)`.
  template <class Pred>
  bool WaitForMessage(Pred pred, std::chrono::milliseconds timeout = kDefaultWait) const {
    return messages_->WaitFor(
        [&pred](const std::vector<MsgT>& all) {
          for (const auto& message : all) {
            if (pred(message)) return true;
          }
          return false;
        },
        timeout);
  }
  // Waits until `pred(const std::vector<MsgT>&)` holds for everything recorded.
  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds timeout = kDefaultWait) const {
    return messages_->WaitFor(pred, timeout);
  }

 private:
  std::shared_ptr<Watched<std::vector<MsgT>>> messages_;  // shared with the callback
  typename rclcpp::Subscription<MsgT>::SharedPtr subscription_;
};

}  // namespace velkaron_test
