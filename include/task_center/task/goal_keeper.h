#ifndef TASK_CENTER_TASK_GOAL_KEEPER_H
#define TASK_CENTER_TASK_GOAL_KEEPER_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common_util/async_action.h"
#include "common_util/steady_clock.h"
#include "common_util/time_order.h"
#include "task_center/robot_state.h"
#include "task_center/task/goal_registry.h"

namespace task_center
{

// A goal could not be stopped: a cancel of it was refused or went unanswered (the robot is held
// and the goal cancelled again), or its end did not come within the stop's bound.
constexpr int kErrorGoalNotStopped = 100500242;

// Back-off between two cancels of a goal that has not ended: doubles from the first up to the
// last, and stays there until the goal has ended. A taken cancel is asked again on it too: a
// server that restarted or lost the result answers "unknown goal", which is the goal's end.
constexpr std::chrono::milliseconds kFirstStopRetry{500};
constexpr std::chrono::milliseconds kLastStopRetry{8000};
// The longest a goal being stopped is waited for, the robot held, unless its task bounds it.
constexpr std::chrono::minutes kDefaultStopLimit{30};
// How often the keeper looks at the goals it keeps (their clients, the operator's resume, their
// clocks) while it keeps any.
constexpr std::chrono::milliseconds kKeeperLook{100};

// The back-off after `retry`: doubles from kFirstStopRetry up to kLastStopRetry.
std::chrono::milliseconds NextStopRetry(std::chrono::milliseconds retry);

// A goal being stopped whose end did not come within the stop's bound: logged; the goal is
// cancelled until its end comes.
void ReportGoalStopGivenUp();

// The first cancel of a goal that `who` (a task's id, or the keeper) could not get taken.
void ReportGoalNotStopped(const std::string & who);

// The keeper of the process's goals: the registry of its goal links (the goals in flight), and
// the goals let go, which may still drive the robot and which no task owns any more (their task
// went, gave up waiting for the send's answer, or waited past the stop's bound). One per
// process, made where the process starts and handed to the goal links (g_goal_keeper); a test
// program makes one at its start, and a test may use one of its own.
//
// Each goal is cancelled on the back-off, a taken cancel too, until its end comes (its result,
// an "unknown goal" answer, its client gone). The robot is held at speed 0 while some goal kept
// may still drive it and was kept before the operator's last resume: that resume lifts the
// hold (the cancels go on), and so does the goal's end.
//
// Step does one pass; the keeper's own thread (when `driven`) runs it every kKeeperLook while
// any goal is kept and sleeps otherwise. A test steps an undriven keeper itself.
class GoalKeeper : public std::enable_shared_from_this<GoalKeeper>
{
public:
  using TimePoint = common_util::SteadyClock::TimePoint;
  // Sends one cancel without waiting; `answered` tells what the server answered. False when the
  // goal can no longer be cancelled (its client went).
  using SendCancel = std::function<bool(std::function<void(common_util::CancelAnswer)> answered)>;

  // Where the stop stands when the goal is handed over: when the next cancel is due and the
  // back-off after it, since when the goal is being stopped, whether a cancel of it was taken
  // already (the goal is winding down: a refused cancel is no failed stop), and whether its
  // failed stop was reported already (it is not reported again).
  struct Standing
  {
    TimePoint next_cancel_at{};
    std::chrono::milliseconds retry{0};
    TimePoint since{};
    bool cancel_taken = false;
    bool failure_reported = false;
  };

  // One goal kept; the link tells its end through it (Ended).
  class Goal;

  explicit GoalKeeper(bool driven = true);
  // Ends the keeper (End).
  ~GoalKeeper();
  GoalKeeper(const GoalKeeper &) = delete;
  GoalKeeper & operator=(const GoalKeeper &) = delete;

  // Keeps a goal on `clock` from now on: the robot is held before this returns. `gone` tells
  // that the goal can no longer be followed (its client went, or it has ended as far as the
  // client knows); a stop longer than `limit` is reported once.
  std::shared_ptr<Goal> Keep(
    std::shared_ptr<const common_util::SteadyClock> clock,
    std::chrono::steady_clock::duration limit, Standing standing, SendCancel send,
    std::function<bool()> gone);

  // The goal's end came (its result): it is let go, and the robot with it.
  void Ended(const std::shared_ptr<Goal> & goal);

  // The server's answer to a cancel of the goal not the keeper's own: one its link sent, before
  // or after it was kept.
  void Answered(const std::shared_ptr<Goal> & goal, common_util::CancelAnswer answer);

  // One pass: goals ended or gone are let go, a resume lifts the holds before it, cancels due
  // go out. Returns how many goals are still kept.
  size_t Step();

  // Sends a cancel of every goal kept now, whatever the back-off, without waiting (the way out
  // of the process).
  void CancelAllWithoutWaiting();

  // Lets go of every goal and of the robot and joins the keeper's thread; nothing is kept
  // afterwards. Whoever owns the keeper calls it before the robot state it holds goes.
  void End();

  // The goal links that joined this keeper's registry as they were made.
  const std::shared_ptr<GoalRegistry> & Registry() const {return registry_;}

  size_t KeptCount() const;
  // The keeper holds the robot.
  bool Holding() const;

private:
  void Run();
  // Sends the keeper's ask number `ask`, one cancel of `goal`; false when it can no longer be
  // cancelled.
  bool SendOnce(const std::shared_ptr<Goal> & goal, uint64_t ask);
  // The answer to a cancel of `goal`: to the keeper's ask number `ask`, or (0) to another's.
  // Only the answer to the keeper's newest ask ends its wait for one.
  void NoteAnswer(
    const std::shared_ptr<Goal> & goal, common_util::CancelAnswer answer, uint64_t ask);
  // Drops the goals that have ended and holds the robot while a goal still holds it.
  // Returns the goals it dropped: the caller lets go of them once it has released the lock, for
  // a goal holds its link, and a link's end takes the registry's lock, which is taken before
  // the keeper's when the process ends.
  [[nodiscard]] std::vector<std::shared_ptr<Goal>> SettleUnlock();
  // A cancel of `goal` failed (refused before any was taken, or unanswered when the next was
  // due): true the first time.
  static bool FirstFailureUnlock(Goal & goal);

  // Its own lock, taken before the keeper's, never while the keeper's is held.
  const std::shared_ptr<GoalRegistry> registry_ = std::make_shared<GoalRegistry>();
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<Goal>> goals_;
  RobotSpeedHold hold_;
  bool holding_ = false;
  bool quit_ = false;
  bool woken_ = false;
  std::thread thread_;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_GOAL_KEEPER_H
