#ifndef COMMON_UTIL_OWNED_THREADS_H
#define COMMON_UTIL_OWNED_THREADS_H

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
    std::shared_ptr<Ends> ends = ends_;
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
    threads_.push_back(Entry{std::thread([body = std::move(body), ended, ends]() mutable {
        body();
        {
          std::lock_guard<std::mutex> lock(ends->mutex);
          ended->store(true);
        }
        ends->changed.notify_all();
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

  // JoinAll with a bound: joins the threads that have ended within `bound`; the others stay
  // owned, to be joined later. Returns how many are still running.
  size_t JoinAllWithin(std::chrono::steady_clock::duration bound)
  {
    std::list<Entry> all;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      all.swap(threads_);
    }
    const auto all_ended = [&all] {
        for (const auto & entry : all) {
          if (!entry.ended->load() && entry.thread.get_id() != std::this_thread::get_id()) {
            return false;
          }
        }
        return true;
      };
    {
      std::unique_lock<std::mutex> lock(ends_->mutex);
      ends_->changed.wait_for(lock, bound, all_ended);
    }
    std::list<Entry> running;
    for (auto it = all.begin(); it != all.end(); ) {
      auto next = std::next(it);
      if (it->thread.get_id() == std::this_thread::get_id()) {
        it->thread.detach();
      } else if (it->ended->load()) {
        it->thread.join();
      } else {
        running.splice(running.end(), all, it);
      }
      it = next;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t left = running.size();
    threads_.splice(threads_.end(), running);
    return left;
  }

private:
  // Where the threads tell that they have ended; shared with them, so a thread let end on its
  // own never touches a gone owner.
  struct Ends
  {
    std::mutex mutex;
    std::condition_variable changed;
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
