#ifndef BEHAVIORTREE_CPP_V3_UTILS_TIMER_QUEUE_H
#define BEHAVIORTREE_CPP_V3_UTILS_TIMER_QUEUE_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace BT
{

// Calls each handler on a thread of its own once its time has come, with false, or with true when
// the timer was cancelled first. The clock is any type with a static now().
template <typename _Clock = std::chrono::steady_clock,
  typename _Duration = typename _Clock::duration>
class TimerQueue
{
public:
  TimerQueue() : worker_([this] {Run();}) {}

  TimerQueue(const TimerQueue &) = delete;
  TimerQueue & operator=(const TimerQueue &) = delete;

  // Every timer left is cancelled: its handler runs with true before the thread ends.
  ~TimerQueue()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finish_ = true;
      for (Item & item : items_) {
        item.aborted = true;
      }
    }
    wake_.notify_all();
    worker_.join();
  }

  // Returns the id of the new timer.
  uint64_t add(std::chrono::milliseconds milliseconds, std::function<void(bool)> handler)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t id = ++last_id_;
    items_.push_back(Item{id, _Clock::now() + std::chrono::duration_cast<_Duration>(milliseconds),
        std::move(handler), finish_});
    wake_.notify_all();
    return id;
  }

  // Returns how many timers were cancelled (0 when it has fired already).
  size_t cancel(uint64_t id)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (Item & item : items_) {
      if (item.id == id && !item.aborted) {
        item.aborted = true;
        count++;
      }
    }
    wake_.notify_all();
    return count;
  }

  size_t cancelAll()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (Item & item : items_) {
      if (!item.aborted) {
        item.aborted = true;
        count++;
      }
    }
    wake_.notify_all();
    return count;
  }

private:
  struct Item
  {
    uint64_t id;
    typename _Clock::time_point end;
    std::function<void(bool)> handler;
    bool aborted;
  };

  void Run()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!finish_ || !items_.empty()) {
      if (items_.empty()) {
        wake_.wait(lock);
        continue;
      }
      // A cancelled timer goes first; otherwise the earliest.
      auto next = std::min_element(items_.begin(), items_.end(),
          [](const Item & a, const Item & b) {
            return a.aborted != b.aborted ? a.aborted : a.end < b.end;
          });
      if (!next->aborted && _Clock::now() < next->end) {
        WaitUntil(lock, next->end);
        continue;
      }
      Item item = std::move(*next);
      items_.erase(next);
      lock.unlock();
      item.handler(item.aborted);
      lock.lock();
    }
  }

  void WaitUntil(std::unique_lock<std::mutex> & lock, typename _Clock::time_point end)
  {
    if constexpr (std::is_same<_Clock, std::chrono::steady_clock>::value) {
      wake_.wait_until(lock, end);
    } else {
      // Another clock may be moved by hand, so it is looked at again every few milliseconds.
      const auto left = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        end - _Clock::now());
      wake_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(left,
        std::chrono::milliseconds(2)));
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Item> items_;
  uint64_t last_id_ = 0;
  bool finish_ = false;
  std::thread worker_;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_UTILS_TIMER_QUEUE_H
