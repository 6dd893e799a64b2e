#ifndef TASK_CENTER_TASK_TASK_CHECKER_H
#define TASK_CENTER_TASK_TASK_CHECKER_H

#include <atomic>
#include <cstdint>

namespace task_center
{

// A periodic guard carried by a task: the scheduler's RunCheckers calls Check at most once per
// period while the task is current.
class TaskChecker
{
public:
  explicit TaskChecker(int64_t period_ms)
  : period_ms_(period_ms) {}

  virtual void Check() = 0;

  // Whether a checker last run at `last_run_ns` is due at `now_ns` (system clock, nanoseconds).
  // A clock set back makes the elapsed time negative: not due until it has caught up.
  static bool IsDue(int64_t now_ns, int64_t last_run_ns, int64_t period_ms)
  {
    const int64_t elapsed_ns = now_ns - last_run_ns;
    if (elapsed_ns < 0) {
      return false;
    }
    // Dividing keeps a huge period from overflowing.
    return elapsed_ns / 1000000 >= period_ms;
  }

  int64_t period_ms_;
  // System-clock time of the last run, nanoseconds; written only by RunCheckers.
  std::atomic<int64_t> last_run_ns_{0};

protected:
  // Held and destroyed only through shared pointers that know the concrete type.
  ~TaskChecker() = default;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_TASK_CHECKER_H
