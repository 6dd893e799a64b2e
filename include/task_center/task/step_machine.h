#ifndef TASK_CENTER_TASK_STEP_MACHINE_H
#define TASK_CENTER_TASK_STEP_MACHINE_H

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "task_center/param_manager.h"

namespace task_center
{

// What a step may hold, in the order each relies on the ones before it: a hold that can no
// longer be kept takes every later one with it (the car's door is held only through the lift).
enum class StepHold : uint8_t
{
  kWaitPoint, kLift, kLease, kStationLine, kCarDoor, kSpeed, kCount,
};

// What may not be left on when a step ends.
enum class StepDevice : uint8_t
{
  kCharging, kWaterLine, kDustBoxLine, kBrushes, kPumps, kArm, kStationActuators, kDirtyTank,
  kCount,
};

// What may end a step from outside it.
enum class StepStop : uint8_t
{
  kCancel, kPreempt, kPause, kCount,
};

const char * StepHoldName(StepHold hold);
const char * StepDeviceName(StepDevice device);
const char * StepStopName(StepStop stop);

// A set of kinds of one of the enums above.
template <typename Kind>
class KindSet
{
public:
  constexpr KindSet() = default;
  constexpr KindSet(std::initializer_list<Kind> kinds)
  {
    for (Kind kind : kinds) {
      bits_ |= Bit(kind);
    }
  }
  constexpr bool Has(Kind kind) const {return (bits_ & Bit(kind)) != 0;}
  constexpr bool Empty() const {return bits_ == 0;}
  void Add(Kind kind) {bits_ |= Bit(kind);}
  void Remove(Kind kind) {bits_ &= ~Bit(kind);}
  constexpr uint32_t Bits() const {return bits_;}
  constexpr bool operator==(const KindSet & other) const {return bits_ == other.bits_;}
  constexpr bool operator!=(const KindSet & other) const {return bits_ != other.bits_;}
  // Calls `call` for each kind held, in the kinds' order.
  template <typename Call>
  void ForEach(Call && call) const
  {
    for (uint8_t i = 0; i < static_cast<uint8_t>(Kind::kCount); ++i) {
      if (Has(static_cast<Kind>(i))) {
        call(static_cast<Kind>(i));
      }
    }
  }

private:
  static constexpr uint32_t Bit(Kind kind) {return uint32_t{1} << static_cast<uint8_t>(kind);}
  uint32_t bits_ = 0;
};

using HoldSet = KindSet<StepHold>;
using DeviceSet = KindSet<StepDevice>;
using StopSet = KindSet<StepStop>;

// An amount a row names (a bound in seconds, a retry budget): a value, or a setting read each
// time it is used, so a changed setting counts from the next check on. An empty amount is none:
// a step with no bound, or no retries.
class StepAmount
{
public:
  StepAmount() = default;
  static StepAmount Value(int64_t value);
  static StepAmount Read(std::function<int64_t()> read);
  // The setting `member` of the node's settings, `fallback` while none are loaded.
  template <typename T>
  static StepAmount Setting(T ParamManager::* member, T fallback)
  {
    return Read([member, fallback] {
               const std::shared_ptr<ParamManager> params = g_param_manager.Get();
               return static_cast<int64_t>(params ? (*params).*member : fallback);
             });
  }

  bool Named() const {return static_cast<bool>(read_);}
  // The amount now; 0 when none is named. A negative setting reads as 0.
  int64_t Get() const;

private:
  std::function<int64_t()> read_;
};

// Whether a step's retries are counted per entry into the step, or over the whole run.
enum class RetryScope : uint8_t {kEntry, kRun};

// Whether a step's bound runs from its entry, from the machine's first entry (a bound the whole
// run shares, whichever step it is in), or from the step's start (a step entered in one cycle
// and begun in the next waits from what it began).
enum class BoundScope : uint8_t {kEntry, kRun, kStart};

// One step of a machine: what it does (start, then poll each cycle), how long it may last, how
// often it may send again, what it holds while it runs and while its goal is being stopped, what
// may not be left on when it ends, which stops it answers, and its screen status.
template <typename Task>
struct StepRow
{
  using Op = std::function<bool(Task &)>;

  StepRow(int32_t id_in, const char * name_in, Op start_in, Op poll_in)
  : id(id_in), name(name_in), start(std::move(start_in)), poll(std::move(poll_in)) {}

  StepRow & Bound(StepAmount seconds, BoundScope scope = BoundScope::kEntry)
  {
    bound = std::move(seconds);
    bound_scope = scope;
    return *this;
  }
  StepRow & Retries(StepAmount budget, RetryScope scope = RetryScope::kEntry)
  {
    retries = std::move(budget);
    retry_scope = scope;
    return *this;
  }
  // What the step holds while it runs, given back when it ends; kept while its goal stops too.
  StepRow & Holds(HoldSet kinds) {holds = kinds; holds_stopping = kinds; return *this;}
  // Of what it holds, what is kept while its goal is being stopped.
  StepRow & HoldsWhileStopping(HoldSet kinds) {holds_stopping = kinds; return *this;}
  StepRow & OffAtEnd(DeviceSet devices) {off_at_end = devices; return *this;}
  StepRow & Answers(StopSet stops) {answers = stops; return *this;}
  StepRow & Status(int32_t screen) {status = screen; return *this;}
  // A timed step: once it has lasted `seconds`, `then` ends it (picks the next step) instead of
  // the poll. Timed from its entry, or from the last RestartTimer.
  StepRow & Lasts(StepAmount seconds, Op then)
  {
    lasts = std::move(seconds);
    after = std::move(then);
    return *this;
  }
  // The task's own marks for the step (the phases its stops and checks read).
  StepRow & Marks(uint32_t bits) {marks = bits; return *this;}
  bool Marked(uint32_t bit) const {return (marks & bit) != 0;}

  int32_t id;
  const char * name;
  Op start;
  Op poll;
  StepAmount bound;
  BoundScope bound_scope = BoundScope::kEntry;
  StepAmount retries;
  RetryScope retry_scope = RetryScope::kEntry;
  HoldSet holds;
  HoldSet holds_stopping;
  DeviceSet off_at_end;
  StopSet answers{StepStop::kCancel};
  int32_t status = 0;
  StepAmount lasts;
  Op after;
  uint32_t marks = 0;
};

// What a row says, without its operations: for tables that walk the rows of a machine whose task
// type is its own file's. Its amounts are read when used, as the machine reads them.
struct StepSummary
{
  int32_t id;
  const char * name;
  StepAmount bound;
  BoundScope bound_scope;
  StepAmount retries;
  HoldSet holds;
  DeviceSet off_at_end;
  StepAmount lasts;
};

template <typename Task>
std::vector<StepSummary> Summarize(const std::vector<StepRow<Task>> & rows)
{
  std::vector<StepSummary> summaries;
  for (const StepRow<Task> & row : rows) {
    summaries.push_back({row.id, row.name, row.bound, row.bound_scope, row.retries, row.holds,
        row.off_at_end, row.lasts});
  }
  return summaries;
}

// Milliseconds on the task's clock.
using StepClock = std::function<int64_t()>;

// The one driver of a task made of steps. The task owns the machine and its status; the machine
// keeps, for the step it is in, the bound, the retries, the holds and what may be left on. The
// task knows how to keep and give back each kind it holds and to switch off each device, and
// stops its goal (through the goal-task base) when asked. Its part, reached as a friend:
//   bool KeepHold(StepHold)        keeps a hold while the goal stops; false: it can be kept no more
//   void GiveBackHold(StepHold)    gives a hold back
//   void SwitchOffDevice(StepDevice)
//   bool GoalStopping() const      the base is stopping the task's goal
//   bool StopGoalFor(StepStop)     asks the base to stop the goal; its answer to the stop
//   bool StepRuns() const          after a poll: the task still runs the same step
//   void OnStepOverdue(const StepRow<Task> &, int64_t elapsed, int64_t bound)   reports
//
// Rules kept here and nowhere else: a step's bound runs from its entry (or from the run's first
// entry) on the task's clock and is checked after each poll that leaves the step running; its
// retries are counted against its budget (per entry or over the run); entering a step gives back
// what the last one held and the new one does not, and switches off what the last one may not
// leave on; while the goal is being stopped the step's holds are kept, a hold that lapses taking
// the later ones with it; a stop the row does not answer is refused; once a stop it answered is
// over, the step's holds are given back and its devices switched off.
template <typename Task>
class StepMachine
{
public:
  using Row = StepRow<Task>;

  StepMachine(Task & task, const std::vector<Row> & rows, StepClock clock)
  : task_(task), rows_(rows), clock_(std::move(clock)), used_(rows.size(), 0),
    used_up_(rows.size(), false) {}

  // The clock of the bounds (tests: the manual clock).
  void SetClock(StepClock clock) {clock_ = std::move(clock);}

  // Every row, for tables that walk them.
  const std::vector<Row> & Rows() const {return rows_;}
  // The row of `id`; null for none.
  const Row * Find(int32_t id) const
  {
    for (const Row & row : rows_) {
      if (row.id == id) {
        return &row;
      }
    }
    return nullptr;
  }
  const Row * Current() const {return current_ < 0 ? nullptr : &rows_[current_];}
  int32_t CurrentId() const {return current_ < 0 ? -1 : rows_[current_].id;}
  // Whole seconds since the step was entered.
  int64_t Elapsed() const {return current_ < 0 ? 0 : (clock_() - entered_at_) / 1000;}
  // Whole seconds since the machine's first entry.
  int64_t RunElapsed() const {return current_ < 0 ? 0 : (clock_() - run_started_at_) / 1000;}
  // Whole seconds since the step's start; 0 before it.
  int64_t StartElapsed() const {return started_ ? (clock_() - started_at_) / 1000 : 0;}
  // Whole seconds of a timed step since its entry or its last restart.
  int64_t Timed() const {return current_ < 0 ? 0 : (clock_() - timer_at_) / 1000;}
  // A timed step counts from now again (a goal it sends anew).
  void RestartTimer() {timer_at_ = clock_();}
  // The step's start has run since it was entered.
  bool Started() const {return started_;}

  // Ends the current step and enters `id`; false for an id without a row (nothing changes).
  bool Enter(int32_t id)
  {
    int index = -1;
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].id == id) {
        index = static_cast<int>(i);
      }
    }
    if (index < 0) {
      return false;
    }
    const Row & next = rows_[index];
    if (current_ >= 0) {
      HoldSet leave = held_;
      next.holds.ForEach([&leave](StepHold kind) {leave.Remove(kind);});
      GiveBack(leave);
      SwitchOff(rows_[current_].off_at_end);
    }
    current_ = index;
    ++entries_;
    entered_at_ = clock_();
    if (entries_ == 1) {
      run_started_at_ = entered_at_;
    }
    timer_at_ = entered_at_;
    started_ = false;
    held_ = next.holds;
    lapsed_ = HoldSet{};
    if (next.retry_scope == RetryScope::kEntry) {
      used_[index] = 0;
      used_up_[index] = false;
    }
    return true;
  }

  // The step's start.
  bool Start()
  {
    if (current_ < 0) {
      return false;
    }
    started_ = true;
    started_at_ = clock_();
    return rows_[current_].start(task_);
  }
  // The step's poll; then, while the step is the same, a timed step that has lasted its time
  // ends, and the bound of a running step is checked: false when the poll failed or the step
  // went on past its bound (reported through the task).
  bool Poll()
  {
    if (current_ < 0) {
      return true;
    }
    const int index = current_;
    const uint64_t entry = entries_;
    const Row & row = rows_[index];
    if (!row.poll(task_)) {
      return false;
    }
    if (current_ != index || entries_ != entry) {
      return true;
    }
    if (Due()) {
      return row.after(task_);
    }
    return !task_.StepRuns() || !Overdue();
  }
  // A timed step has lasted its time.
  bool Due() const
  {
    const Row * row = Current();
    return row != nullptr && row->lasts.Named() && Timed() >= row->lasts.Get();
  }
  // A step its row leaves running through `stop` (one the row does not answer) is polled on
  // through it, so a timed step still ends on its time; a step the stop ends is not polled.
  bool PollThrough(StepStop stop)
  {
    const Row * row = Current();
    if (row == nullptr || row->answers.Has(stop)) {
      return true;
    }
    return Poll();
  }
  // Whether `stop` ends the current step (its row answers it).
  bool EndedBy(StepStop stop) const
  {
    const Row * row = Current();
    return row != nullptr && row->answers.Has(stop);
  }
  // Past its bound: reported through the task.
  bool Overdue() const
  {
    const Row * row = Current();
    if (row == nullptr || !row->bound.Named()) {
      return false;
    }
    const int64_t bound = row->bound.Get();
    const int64_t elapsed = row->bound_scope == BoundScope::kRun ? RunElapsed() :
      row->bound_scope == BoundScope::kStart ? StartElapsed() : Elapsed();
    if (elapsed <= bound) {
      return false;
    }
    task_.OnStepOverdue(*row, elapsed, bound);
    return true;
  }

  // Retries of the step: whether one is left, and taking one (false when used up, nothing
  // counted).
  int32_t RetryBudget() const
  {
    const Row * row = Current();
    return row == nullptr ? 0 : static_cast<int32_t>(row->retries.Get());
  }
  int32_t RetriesUsed() const {return current_ < 0 ? 0 : used_[current_];}
  bool RetryLeft() const {return current_ >= 0 && RetryLeftAt(rows_[current_].id);}
  // A budget over the run that another step judges: whether the row of `id` has a retry left,
  // and using up what it has left (until its next entry, for a budget per entry).
  bool RetryLeftAt(int32_t id) const
  {
    const int index = IndexOf(id);
    return index >= 0 && !used_up_[index] &&
           used_[index] < static_cast<int32_t>(rows_[index].retries.Get());
  }
  void UseUpRetries(int32_t id)
  {
    const int index = IndexOf(id);
    if (index >= 0) {
      used_up_[index] = true;
    }
  }
  bool TakeRetry()
  {
    if (!RetryLeft()) {
      return false;
    }
    ++used_[current_];
    return true;
  }

  // What the step holds now.
  bool Holding(StepHold kind) const {return held_.Has(kind);}
  HoldSet Held() const {return held_;}
  // Kept no more while the goal stops.
  HoldSet Lapsed() const {return lapsed_;}
  // The step gives back `kind` before it ends (the car's door closing on the robot).
  void Release(StepHold kind)
  {
    if (held_.Has(kind)) {
      held_.Remove(kind);
      task_.GiveBackHold(kind);
    }
  }

  // Answers `stop` at the current step: refused (false) when the row does not take it; else the
  // task's goal is stopped, and once it has stopped the step's holds are given back and its
  // devices switched off (now, when no goal runs). The base's answer is returned: a stop the task
  // turns down (no goal stopping for it) leaves the step as it is, holds and devices included.
  bool Answer(StepStop stop)
  {
    const Row * row = Current();
    if (row != nullptr && !row->answers.Has(stop)) {
      return false;
    }
    const bool answer = task_.StopGoalFor(stop);
    if (!answer && !task_.GoalStopping()) {
      return false;  // turned down: no goal is stopping for it
    }
    give_back_after_stop_ = true;
    FinishStop();
    return answer;
  }
  // Each cycle while the goal is being stopped: the holds are kept. A hold that can be kept no
  // more is kept no longer, with every hold after it.
  void WhileStopping()
  {
    const Row * row = Current();
    if (row == nullptr || !task_.GoalStopping()) {
      return;
    }
    bool lost = false;
    HoldSet keep = held_;
    keep.ForEach([&](StepHold kind) {
        if (!row->holds_stopping.Has(kind) || lapsed_.Has(kind)) {
          return;
        }
        if (lost || !task_.KeepHold(kind)) {
          lost = true;
          lapsed_.Add(kind);
        }
      });
  }
  // Once a stop the machine answered is over: what the step holds is given back and what it may
  // not leave on is switched off. Nothing while the goal still stops.
  void FinishStop()
  {
    if (!give_back_after_stop_ || task_.GoalStopping()) {
      return;
    }
    give_back_after_stop_ = false;
    End();
  }
  // The task's end: what the step holds is given back, its devices switched off.
  void End()
  {
    if (current_ < 0) {
      return;
    }
    const HoldSet held = held_;
    held_ = HoldSet{};
    GiveBack(held);
    SwitchOff(rows_[current_].off_at_end);
  }
  // A stop answered whose give-back waits for the goal's end.
  bool GivingBackAfterStop() const {return give_back_after_stop_;}

private:
  int IndexOf(int32_t id) const
  {
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].id == id) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  void GiveBack(HoldSet kinds)
  {
    kinds.ForEach([this](StepHold kind) {task_.GiveBackHold(kind);});
  }
  void SwitchOff(DeviceSet devices)
  {
    devices.ForEach([this](StepDevice device) {task_.SwitchOffDevice(device);});
  }

  Task & task_;
  const std::vector<Row> & rows_;
  StepClock clock_;
  int current_ = -1;
  uint64_t entries_ = 0;
  int64_t entered_at_ = 0;
  int64_t run_started_at_ = 0;
  int64_t timer_at_ = 0;
  bool started_ = false;
  HoldSet held_;
  HoldSet lapsed_;
  int64_t started_at_ = 0;
  std::vector<int32_t> used_;
  std::vector<bool> used_up_;
  bool give_back_after_stop_ = false;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_STEP_MACHINE_H
