#ifndef RCLCPP__DETAIL__EXECUTOR_NOTIFIER_HPP_
#define RCLCPP__DETAIL__EXECUTOR_NOTIFIER_HPP_

#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace rclcpp
{
namespace detail
{

// Tells the CPU that this thread waits in a loop for another.
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");  // NOLINT
#endif
}

// Takes `mutex`, trying a little before blocking: for locks held only for a few instructions,
// where a thread blocked and woken again costs far more than the wait.
inline void LockBriefly(std::mutex & mutex)
{
  for (int n = 0; n < 64; ++n) {
    if (mutex.try_lock()) {
      return;
    }
    CpuRelax();
  }
  mutex.lock();
}

// The wake-up side of one executor. Entities, callback groups and nodes call Notify when work may
// have become ready; the executor's idle threads sleep, each on its own Sleeper, until they are
// woken or their earliest timer is due. Never polled.
//
// Wake policy: one piece of new work wakes at most one thread, and none while a thread woken
// earlier has not yet looked for work (it will find this work too, and wakes a peer when it finds
// more than it takes). The most recently idled thread is woken first: its CPU is the warmest.
// The signal is given after the mutex is released, so the woken thread does not run into it, and
// while no thread sleeps a notification takes no lock at all: every awake thread looks for work
// again before it sleeps.
class ExecutorNotifier
{
public:
  // Where one idle thread sleeps. Owned by the notifier and never freed before it, so a signal
  // may be given after the mutex is released even when the thread has already left.
  //
  // A sleeper blocks on a semaphore of its own rather than on a condition variable over `mutex`:
  // a thread woken from a condition variable takes the mutex back marked as contended, so its
  // next unlock makes a system call even when nobody waits, once per wake-up.
  class Sleeper
  {
public:
    Sleeper() {sem_init(&posted_, 0, 0);}
    ~Sleeper() {sem_destroy(&posted_);}
    Sleeper(const Sleeper &) = delete;
    Sleeper & operator=(const Sleeper &) = delete;

    void Post() {sem_post(&posted_);}

    // Waits for a post until `until` (max: no limit); false if the time passed first.
    bool Wait(std::chrono::steady_clock::time_point until)
    {
      if (until == std::chrono::steady_clock::time_point::max()) {
        while (sem_wait(&posted_) != 0) {}  // interrupted by a signal: wait on
        return true;
      }
      const auto since_epoch = until.time_since_epoch();
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
      timespec deadline{};
      deadline.tv_sec = static_cast<time_t>(seconds.count());
      deadline.tv_nsec = static_cast<long>(  // NOLINT(runtime/int)
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
      for (;;) {
        if (sem_clockwait(&posted_, CLOCK_MONOTONIC, &deadline) == 0) {
          return true;
        }
        if (errno != EINTR) {
          return false;
        }
      }
    }

    bool woken = false;  // taken off the idle stack by a waker, which posts after the mutex

private:
    sem_t posted_;
  };

  // New work may be ready. Wakes a sleeping thread unless a thread is awake that looks for work
  // after this (the looker, or a thread woken earlier that has not looked yet).
  void Notify()
  {
    // Pairs with SleepUnlock and LookBriefly: a thread either sees this generation before it
    // sleeps or stops looking, or is counted in `sleeping_` or `looker_` here.
    generation.fetch_add(1);
    if (sleeping_.load() == 0 || LookerOnTime()) {
      return;
    }
    Sleeper * sleeper = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex);
      sleeper = WakeOneUnlock();
    }
    Signal(sleeper);
  }

  // Nodes or callback groups of the executor changed.
  void NotifyMembership()
  {
    std::lock_guard<std::mutex> lock(mutex);
    generation.fetch_add(1);
    membership_changed = true;
    WakeAllUnlock();
  }

  // Every thread re-checks (cancel, shutdown).
  void NotifyAll()
  {
    std::lock_guard<std::mutex> lock(mutex);
    generation.fetch_add(1);
    WakeAllUnlock();
  }

  // Takes the most recently idled sleeper off the idle stack and marks it woken, unless a thread
  // woken earlier has yet to look for work (`even_if_one_is_coming` wakes one all the same); the
  // caller signals it after releasing the mutex.
  Sleeper * WakeOneUnlock(bool even_if_one_is_coming = false)
  {
    if ((wakes_in_flight_ > 0 && !even_if_one_is_coming) || idle_.empty()) {
      return nullptr;
    }
    Sleeper * sleeper = idle_.back();
    idle_.pop_back();
    sleeping_.fetch_sub(1);
    sleeper->woken = true;
    ++wakes_in_flight_;
    return sleeper;
  }

  static void Signal(Sleeper * sleeper)
  {
    if (sleeper != nullptr) {
      sleeper->Post();
    }
  }

  // One thread at a time is the looker: a thread that just ran a callback and searches for more
  // work, then may wait a little for it without blocking (LookBriefly). While there is a looker,
  // and for no longer than kLookFor (a looker the CPU was taken from must not hold up the
  // work), notifications wake nobody, as it takes the new work itself, or sees it in
  // `generation` before it sleeps; work that follows work then costs no sleep and wake-up. A
  // thread that finishes a callback takes the role over from the looker before, which then goes
  // to sleep: two threads never take turns at one stream of work. A looker that finds work
  // checks `generation` after StopLooking and wakes a peer if it moved during its search.
  //
  // Waits that keep finding nothing (work comes further apart than kLookFor, as from another
  // process) stop: only every kProbeEvery-th is made, until a look finds work again, so that the
  // spinning does not take the CPU from the threads that bring the work. The search keeps the
  // role all the same.
  struct Look
  {
    uint64_t token = 0;  // the thread's token for the role
    bool wait = false;  // may wait for new work when its search found none (LookBriefly)
  };
  Look StartLooking()
  {
    Look look;
    look.wait = fruitless_looks_.load(std::memory_order_relaxed) < kFruitlessLooks ||
      skipped_looks_.fetch_add(1, std::memory_order_relaxed) % kProbeEvery == 0;
    look.token = looker_tokens_.fetch_add(1) + 1;
    look_until_ns_.store(NowNs() + std::chrono::nanoseconds(kLookFor).count());
    looker_.store(look.token);
    return look;
  }

  // Gives up the role unless another thread has taken it over; `found` when it found work.
  void StopLooking(uint64_t token, bool found = false)
  {
    if (found) {
      fruitless_looks_.store(0, std::memory_order_relaxed);
    }
    looker_.compare_exchange_strong(token, 0);
  }

  // The looker waits, for at most kLookFor, never past `until` and while it keeps the role,
  // for the generation to move on from `seen`, then stops looking; true if it moved.
  bool LookBriefly(uint64_t token, uint64_t seen, std::chrono::steady_clock::time_point until)
  {
    const int64_t give_up = std::min(
      look_until_ns_.load(), until.time_since_epoch() / std::chrono::nanoseconds(1));
    bool timed_out = false;
    for (uint32_t n = 1; generation.load() == seen && looker_.load() == token; ++n) {
      if (n % 64 == 0 && NowNs() >= give_up) {
        timed_out = true;
        break;
      }
      CpuRelax();
    }
    StopLooking(token);
    const bool moved = generation.load() != seen;
    if (moved) {
      fruitless_looks_.store(0, std::memory_order_relaxed);
    } else if (timed_out) {
      fruitless_looks_.fetch_add(1, std::memory_order_relaxed);
    }
    return moved;
  }

  // Sleeps until woken or `until` passes (max: no limit), unless the generation moved on from
  // `seen` (then returns at once); the caller holds `lock` on `mutex`.
  void SleepUnlock(
    std::unique_lock<std::mutex> & lock, uint64_t seen,
    std::chrono::steady_clock::time_point until)
  {
    Sleeper * sleeper = AcquireSleeperUnlock();
    sleeper->woken = false;
    idle_.push_back(sleeper);
    sleeping_.fetch_add(1);
    if (generation.load() != seen) {
      idle_.pop_back();
      sleeping_.fetch_sub(1);
      spare_.push_back(sleeper);
      return;
    }
    lock.unlock();
    const bool posted = sleeper->Wait(until);
    lock.lock();
    if (sleeper->woken) {
      --wakes_in_flight_;
      if (!posted) {
        // Woken as the time ran out: the waker's post is on its way and must not be left for
        // the sleeper's next user.
        lock.unlock();
        sleeper->Wait(std::chrono::steady_clock::time_point::max());
        lock.lock();
      }
    } else {
      idle_.erase(std::find(idle_.begin(), idle_.end(), sleeper));
      sleeping_.fetch_sub(1);
    }
    spare_.push_back(sleeper);
  }

  // Threads asleep in SleepUnlock.
  size_t Sleeping() const {return sleeping_.load();}

  std::mutex mutex;
  std::atomic<uint64_t> generation{0};
  bool membership_changed = true;
  // The earliest timer deadline some sleeping thread sleeps until (max: nobody). Only that thread
  // wakes for it, the others wait for notifications, so a timer wakes one thread, not all.
  std::chrono::steady_clock::time_point timer_deadline = std::chrono::steady_clock::time_point::max();

private:
  void WakeAllUnlock()
  {
    for (Sleeper * sleeper : idle_) {
      sleeper->woken = true;
      ++wakes_in_flight_;
      sleeper->Post();
    }
    sleeping_.fetch_sub(idle_.size());
    idle_.clear();
  }

  Sleeper * AcquireSleeperUnlock()
  {
    if (spare_.empty()) {
      sleepers_.push_back(std::make_unique<Sleeper>());
      spare_.reserve(sleepers_.size());
      idle_.reserve(sleepers_.size());
      return sleepers_.back().get();
    }
    Sleeper * sleeper = spare_.back();
    spare_.pop_back();
    return sleeper;
  }

  // About what blocking a thread and waking it again costs.
  static constexpr std::chrono::microseconds kLookFor{20};
  // Looks in a row that found nothing before looks become probes, and how often a probe is made.
  static constexpr uint32_t kFruitlessLooks = 2;
  static constexpr uint32_t kProbeEvery = 64;

  static int64_t NowNs()
  {
    return std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1);
  }

  bool LookerOnTime() const
  {
    return looker_.load() != 0 && NowNs() < look_until_ns_.load();
  }

  std::vector<std::unique_ptr<Sleeper>> sleepers_;  // every sleeper ever made
  std::vector<Sleeper *> spare_;  // not in use by any thread
  std::vector<Sleeper *> idle_;  // sleeping threads, the most recently idled last

  std::atomic<uint64_t> looker_{0};  // the looker's token, 0: none
  std::atomic<uint64_t> looker_tokens_{0};
  std::atomic<int64_t> look_until_ns_{0};  // the looker's role ends then (steady clock)
  std::atomic<uint32_t> fruitless_looks_{0};  // looks in a row that timed out finding nothing
  std::atomic<uint32_t> skipped_looks_{0};
  std::atomic<size_t> sleeping_{0};  // idle_.size(), read without the mutex by Notify
  size_t wakes_in_flight_ = 0;  // woken threads that have not yet taken the mutex
};

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__EXECUTOR_NOTIFIER_HPP_
