#ifndef RCLCPP_SRC__ENTITY_QUEUES_HPP_
#define RCLCPP_SRC__ENTITY_QUEUES_HPP_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "rclcpp/context.hpp"
#include "rclcpp/detail/executable.hpp"
#include "rclcpp/detail/transport.hpp"

namespace rclcpp
{
namespace detail
{

// Capacity for a QoS: keep-last depth (at least 1), 0 (unbounded) for keep-all.
size_t QueueCapacity(const rmw_qos_profile_t & qos);

// Bounded queue of delivered items; a full queue drops its oldest item. Delivery never blocks
// on the consumer: it wakes the executor of the entity's group and any direct waiter.
template<typename ItemT>
class DeliveryQueue : public std::enable_shared_from_this<DeliveryQueue<ItemT>>
{
public:
  DeliveryQueue(size_t capacity, std::shared_ptr<GroupLink> link)
  : capacity_(capacity), link_(std::move(link))
  {}

  void Push(ItemT item)
  {
    bool wake_waiters;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (capacity_ > 0 && items_.size() >= capacity_) {
        items_.pop_front();
      }
      items_.push_back(std::move(item));
      wake_waiters = waiters_ > 0;
    }
    if (wake_waiters) {
      arrived_.notify_all();
    }
    link_->Notify();
  }

  bool Pop(ItemT & item)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty()) {
      return false;
    }
    item = std::move(items_.front());
    items_.pop_front();
    return true;
  }

  bool Empty()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.empty();
  }

  // Waits for an item; false on deadline or when the context shuts down.
  bool WaitForItem(
    std::chrono::steady_clock::time_point deadline, const rclcpp::Context::SharedPtr & context)
  {
    OnShutdownCallbackHandle handle;
    if (context) {
      std::weak_ptr<DeliveryQueue> weak_self = this->weak_from_this();
      handle = context->add_on_shutdown_callback(
        [weak_self]() {
          if (auto self = weak_self.lock()) {
            {
              std::lock_guard<std::mutex> lock(self->mutex_);
              ++self->interrupts_;
            }
            self->arrived_.notify_all();
          }
        });
    }
    bool got = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++waiters_;
      auto done = [&]() {
          return !items_.empty() || (context && !context->is_valid());
        };
      if (deadline == std::chrono::steady_clock::time_point::max()) {
        arrived_.wait(lock, done);
      } else {
        arrived_.wait_until(lock, deadline, done);
      }
      --waiters_;
      got = !items_.empty();
    }
    if (context) {
      context->remove_on_shutdown_callback(handle);
      if (!context->is_valid()) {
        return false;
      }
    }
    return got;
  }

private:
  const size_t capacity_;
  std::shared_ptr<GroupLink> link_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<ItemT> items_;
  size_t waiters_ = 0;
  uint64_t interrupts_ = 0;
};

class MessageQueue : public MessageSink, public DeliveryQueue<std::shared_ptr<const void>>
{
public:
  using DeliveryQueue::DeliveryQueue;
  void Deliver(const std::shared_ptr<const void> & message) override {Push(message);}
};

using IdAndPayload = std::pair<rmw_request_id_t, std::shared_ptr<void>>;

class RequestQueue : public RequestSink, public DeliveryQueue<IdAndPayload>
{
public:
  using DeliveryQueue::DeliveryQueue;
  void DeliverRequest(const rmw_request_id_t & id, const std::shared_ptr<void> & request) override
  {
    Push(IdAndPayload(id, request));
  }
};

class ResponseQueue : public ResponseSink, public DeliveryQueue<IdAndPayload>
{
public:
  using DeliveryQueue::DeliveryQueue;
  void DeliverResponse(const rmw_request_id_t & id, const std::shared_ptr<void> & response) override
  {
    Push(IdAndPayload(id, response));
  }
};

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP_SRC__ENTITY_QUEUES_HPP_
