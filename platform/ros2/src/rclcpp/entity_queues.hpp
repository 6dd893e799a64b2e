#ifndef RCLCPP_SRC__ENTITY_QUEUES_HPP_
#define RCLCPP_SRC__ENTITY_QUEUES_HPP_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "./qos_match.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/detail/executable.hpp"
#include "rclcpp/detail/executor_notifier.hpp"
#include "rclcpp/detail/transport.hpp"

namespace rclcpp
{
namespace detail
{

// Capacity for a QoS: keep-last depth (at least 1), 0 (unbounded) for keep-all.
size_t QueueCapacity(const rmw_qos_profile_t & qos);

// First in, first out, in one ring of slots that doubles when full. A steady flow allocates
// nothing; a ring grown large by a burst is given back once it runs empty.
template<typename ItemT>
class ItemRing
{
public:
  bool empty() const {return size_ == 0;}
  size_t size() const {return size_;}
  const ItemT & front() const {return slots_[head_];}

  void push_back(ItemT item)
  {
    if (size_ == slots_.size()) {
      Grow();
    }
    slots_[(head_ + size_) & (slots_.size() - 1)] = std::move(item);
    ++size_;
  }

  ItemT pop_front()
  {
    ItemT item = std::move(slots_[head_]);
    slots_[head_] = ItemT();
    head_ = (head_ + 1) & (slots_.size() - 1);
    --size_;
    if (size_ == 0 && slots_.size() > kKeptSlots) {
      std::vector<ItemT>().swap(slots_);
      head_ = 0;
    }
    return item;
  }

private:
  static constexpr size_t kKeptSlots = 1024;

  void Grow()
  {
    std::vector<ItemT> bigger(std::max<size_t>(8, slots_.size() * 2));
    for (size_t i = 0; i < size_; ++i) {
      bigger[i] = std::move(slots_[(head_ + i) & (slots_.size() - 1)]);
    }
    slots_.swap(bigger);
    head_ = 0;
  }

  std::vector<ItemT> slots_;  // size is zero or a power of two
  size_t head_ = 0;
  size_t size_ = 0;
};

// Queue of delivered items, bounded unless its capacity is 0; a full queue drops its oldest
// item, and an item past its lifespan is dropped unseen. Delivery never blocks on the consumer:
// it wakes the executor of the entity's group and any direct waiter.
template<typename ItemT>
class DeliveryQueue : public std::enable_shared_from_this<DeliveryQueue<ItemT>>
{
public:
  DeliveryQueue(size_t capacity, std::shared_ptr<GroupLink> link)
  : capacity_(capacity), link_(std::move(link))
  {}

  void Push(ItemT item, SteadyTime lifespan_end = kNeverExpires)
  {
    bool wake_waiters;
    bool was_empty;
    {
      LockBriefly(mutex_);
      std::lock_guard<std::mutex> lock(mutex_, std::adopt_lock);
      DropExpiredUnlock();
      was_empty = items_.empty();
      if (capacity_ > 0 && items_.size() >= capacity_) {
        items_.pop_front();  // keep-last: the oldest goes
      }
      items_.push_back(Entry{std::move(item), lifespan_end});
      wake_waiters = waiters_ > 0;
    }
    if (wake_waiters) {
      arrived_.notify_all();
    }
    // Items already queued were notified, and whoever takes one looks for the rest or wakes a
    // peer for them (a held group's release passes that on: CallbackGroup::Release).
    if (was_empty) {
      link_->Notify();
    }
  }

  bool Pop(ItemT & item)
  {
    LockBriefly(mutex_);
    std::lock_guard<std::mutex> lock(mutex_, std::adopt_lock);
    DropExpiredUnlock();
    if (items_.empty()) {
      return false;
    }
    item = items_.pop_front().item;
    return true;
  }

  bool Empty()
  {
    LockBriefly(mutex_);
    std::lock_guard<std::mutex> lock(mutex_, std::adopt_lock);
    DropExpiredUnlock();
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
          DropExpiredUnlock();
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
  struct Entry
  {
    ItemT item;
    SteadyTime lifespan_end = kNeverExpires;
  };

  // Drops the items past their lifespan that would be taken next. Caller holds mutex_.
  void DropExpiredUnlock()
  {
    while (!items_.empty() && PastLifespan(items_.front().lifespan_end)) {
      items_.pop_front();
    }
  }

  const size_t capacity_;
  std::shared_ptr<GroupLink> link_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  ItemRing<Entry> items_;
  size_t waiters_ = 0;
  uint64_t interrupts_ = 0;
};

class MessageQueue : public MessageSink, public DeliveryQueue<std::shared_ptr<const void>>
{
public:
  using DeliveryQueue::DeliveryQueue;
  void Deliver(const std::shared_ptr<const void> & message, SteadyTime lifespan_end) override
  {
    Push(message, lifespan_end);
  }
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

// A client's answers are kept until taken, whatever its QoS depth: the transports deliver an
// answer only to the client that sent its request, so the queue holds no more than the calls
// that client made, and dropping one would leave its caller waiting for good.
class ResponseQueue : public ResponseSink, public DeliveryQueue<IdAndPayload>
{
public:
  explicit ResponseQueue(std::shared_ptr<GroupLink> link)
  : DeliveryQueue(0, std::move(link)) {}
  void DeliverResponse(const rmw_request_id_t & id, const std::shared_ptr<void> & response) override
  {
    Push(IdAndPayload(id, response));
  }
};

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP_SRC__ENTITY_QUEUES_HPP_
