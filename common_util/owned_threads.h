#ifndef COMMON_UTIL_OWNED_THREADS_H
#define COMMON_UTIL_OWNED_THREADS_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace common_util
{

// Threads started for one owner, which joins them all when it goes: none is ever detached
// while another thread could still wait for it. A body must not hold the owner beyond its run.
class OwnedThreads
{
public:
  OwnedThreads() = default;
  ~OwnedThreads() {JoinAll();}
  OwnedThreads(const OwnedThreads &) = delete;
  OwnedThreads & operator=(const OwnedThreads &) = delete;

  // Runs `body` (a move-only callable is fine) on a thread of its own; threads that have ended
  // are joined here so the list stays short.
  template<typename Body>
  void Start(Body body)
  {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::list<Entry> finished;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = threads_.begin(); it != threads_.end(); ) {
      auto next = std::next(it);
      if (it->ended->load()) {
        finished.splice(finished.end(), threads_, it);
      }
      it = next;
    }
    for (auto & entry : finished) {
      entry.thread.join();
    }
    threads_.push_back(Entry{std::thread([body = std::move(body), ended, ends = ends_]() mutable {
        body();
        {
          std::lock_guard<std::mutex> lock(ends->mutex);
          ended->store(true);
        }
        ends->ended.notify_all();
      }), ended});
  }

  // Joins every thread started so far. A thread whose body let go of the owner's last
  // reference ends on its own: it is never made to join itself.
  void JoinAll()
  {
    std::list<Entry> all;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      all.swap(threads_);
    }
    for (auto & entry : all) {
      if (entry.thread.get_id() == std::this_thread::get_id()) {
        entry.thread.detach();
      } else {
        entry.thread.join();
      }
    }
  }

  // Joins every thread started so far that ends within `bound`; those still running then are
  // left to end on their own (detached). Returns how many were left.
  size_t JoinAllWithin(std::chrono::steady_clock::duration bound)
  {
    std::list<Entry> all;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      all.swap(threads_);
    }
    const auto self = std::this_thread::get_id();
    {
      std::unique_lock<std::mutex> lock(ends_->mutex);
      ends_->ended.wait_for(lock, bound, [&all, self] {
          return std::all_of(all.begin(), all.end(), [self](const Entry & entry) {
            return entry.ended->load() || entry.thread.get_id() == self;
          });
        });
    }
    size_t left = 0;
    for (auto & entry : all) {
      if (entry.ended->load()) {
        entry.thread.join();
        continue;
      }
      left += entry.thread.get_id() == self ? 0 : 1;
      entry.thread.detach();
    }
    return left;
  }

private:
  // Where a thread tells that its body has returned; shared, so that a thread left running
  // never touches an owner that has gone.
  struct Ends
  {
    std::mutex mutex;
    std::condition_variable ended;
  };

  struct Entry
  {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };

  std::mutex mutex_;
  std::list<Entry> threads_;
  const std::shared_ptr<Ends> ends_ = std::make_shared<Ends>();
};

}  // namespace common_util

#endif  // COMMON_UTIL_OWNED_THREADS_H
