#ifndef TASK_CENTER_TASK_TASK_CHECKER_H
#define TASK_CENTER_TASK_TASK_CHECKER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <velkaron_protocol/msg/procter_inplace.hpp>
#include <velkaron_protocol/msg/procter_limit.hpp>
#include <velkaron_protocol/msg/robot_motor_datas.hpp>
#include <velkaron_protocol/srv/bottom_interact_srv.hpp>

#include "common_util/steady_clock.h"
#include "robot/task_center.pb.h"

namespace task_center
{

// A periodic guard carried by a task: the scheduler's RunCheckers calls Check at most once per
// period while the task is current. Periods, holds and ages are measured on the checker's
// steady clock, which tests may replace.
class TaskChecker
{
public:
  // The first RunCheckers after construction runs the check.
  explicit TaskChecker(int64_t period_ms);

  virtual void Check() = 0;

  // Last-run time of a checker that has not run yet: due whatever its period.
  static constexpr int64_t kNeverRun = INT64_MIN;

  // Whether a checker last run at `last_run_ns` is due at `now_ns` (nanoseconds).
  static bool IsDue(int64_t now_ns, int64_t last_run_ns, int64_t period_ms)
  {
    if (last_run_ns == kNeverRun) {
      return true;
    }
    const int64_t elapsed_ns = now_ns - last_run_ns;
    if (elapsed_ns < 0) {
      return false;
    }
    // Dividing keeps a huge period from overflowing.
    return elapsed_ns / 1000000 >= period_ms;
  }

  // Replaces the clock and makes the checker due at once on it.
  void SetClock(std::shared_ptr<common_util::SteadyClock> clock);
  // Now on the checker's clock, nanoseconds.
  int64_t NowNs() const;

  int64_t period_ms_;
  // Time of the last run on the checker's clock, nanoseconds; written only by RunCheckers.
  std::atomic<int64_t> last_run_ns_{0};

protected:
  // Held and destroyed only through shared pointers that know the concrete type.
  ~TaskChecker() = default;

  // Reports `code` with `text` under the task center's error rule.
  static void Raise(int code, const std::string & text);

private:
  // Marks the checker as never run, so the next RunCheckers runs the check.
  void MakeDue();

  std::shared_ptr<common_util::SteadyClock> clock_;
};

// Timing of a condition that must hold for a while: fires once it has held longer than the hold
// time, then starts over.
struct HoldTimer
{
  // Fed with the condition at `now_ns`; true when it has just held longer than hold_sec.
  bool Update(bool condition, int64_t now_ns, int64_t hold_sec);
  void Clear() {active_ = false;}

  bool active_ = false;
  int64_t first_seen_ns_ = 0;
};

using ActuatorRequest = velkaron_protocol::srv::BottomInteractSrv::Request;

// Error codes of the checkers.
constexpr int kErrorLocationScoreLost = 100500103;
constexpr int kErrorLocalizationLost = 100500150;
constexpr int kErrorProcterInplace = 100500152;
constexpr int kErrorProcterInplaceDataOld = 100500153;
constexpr int kErrorProcterPlace = 100500154;
constexpr int kErrorDirtyTankFull = 100500155;
constexpr int kErrorMotorCurrent = 100500158;
constexpr int kErrorFanPressureLow = 100500159;
constexpr int kErrorFanPressureHigh = 100500160;

// Raises once when localization scores stop arriving for longer than the threshold, and logs
// the recovery when they come back.
class LocationScoreChecker : public TaskChecker
{
public:
  explicit LocationScoreChecker(int64_t period_ms = 200);
  void Check() override;

  bool raised_ = false;
};

// Raises once while the localization reports itself lost, and logs the recovery.
class LocationStatusChecker : public TaskChecker
{
public:
  explicit LocationStatusChecker(int64_t period_ms = 200);
  void Check() override;

  bool raised_ = false;
};

// Raises at every run while a part the zone needs is missing, or the in-place data are too old.
class ProcterInplaceChecker : public TaskChecker
{
public:
  explicit ProcterInplaceChecker(const ActionZone & zone);
  void Check() override;

  ActionZone zone_;
};

// An emergency stop clears the rule timing and suspends the check until it ends.
class EmergencyGate
{
public:
  // True when the check may go on; `clear` resets the timing when the stop begins.
  bool Pass(const std::function<void()> & clear);

  bool in_emergency_ = false;
};

struct ProcterCheckRule
{
  int64_t first_seen_ns_ = 0;
  int32_t code_ = kErrorProcterPlace;
  std::string text_;
  std::function<bool(const velkaron_protocol::msg::ProcterInplace &, const ActuatorRequest &,
    bool)> inplace_check_;
  std::function<bool(const velkaron_protocol::msg::ProcterLimit &)> limit_check_;
  int64_t hold_sec_ = 0;
  bool active_ = false;
};

// Lift positions against the lift commands of the task's actuator request.
class ProcterPlaceChecker : public TaskChecker
{
public:
  // On the task's own request, its mutex and its in-call flag.
  ProcterPlaceChecker(ActuatorRequest & request, std::mutex & mutex, bool & in_call);
  // On the checker's own storage: an all-zero request, all lifts commanded up.
  ProcterPlaceChecker();
  void Check() override;

  EmergencyGate gate_;
  std::vector<ProcterCheckRule> rules_;

private:
  void BuildRules();

  std::mutex own_mutex_;
  ActuatorRequest own_request_;
  bool own_in_call_ = false;
  std::mutex & mutex_;
  ActuatorRequest & request_;
  bool & in_call_;
};

// Raises at every run while the dirty-water tank is full.
class DirtyTankFillChecker : public TaskChecker
{
public:
  DirtyTankFillChecker();
  void Check() override;
};

struct CurrentCheckRule
{
  bool active_ = false;
  int64_t first_seen_ns_ = 0;
  int32_t code_ = kErrorMotorCurrent;
  std::string text_;
  std::function<bool(const ActuatorRequest &, bool)> request_check_;
  std::function<bool(const velkaron_protocol::msg::RobotMotorDatas &)> motor_check_;
  int64_t hold_sec_ = 0;
};

// Motor currents too low for the commanded brushes, fan and roller.
class CurrentChecker : public TaskChecker
{
public:
  CurrentChecker(ActuatorRequest & request, std::mutex & mutex, bool & in_call);
  void Check() override;

  EmergencyGate gate_;
  std::vector<CurrentCheckRule> rules_;

private:
  std::mutex & mutex_;
  ActuatorRequest & request_;
  bool & in_call_;
};

// Fan pressure out of its limits while the squeegee fan is commanded on.
class FanPressureChecker : public TaskChecker
{
public:
  void Check() override;

  EmergencyGate gate_;
  HoldTimer timer_;

protected:
  FanPressureChecker(ActuatorRequest & request, std::mutex & mutex, bool high);

private:
  std::mutex & mutex_;
  ActuatorRequest & request_;
  const bool high_;
};

class FanPressureLowChecker : public FanPressureChecker
{
public:
  FanPressureLowChecker(ActuatorRequest & request, std::mutex & mutex)
  : FanPressureChecker(request, mutex, false) {}
};

class FanPressureHighChecker : public FanPressureChecker
{
public:
  FanPressureHighChecker(ActuatorRequest & request, std::mutex & mutex)
  : FanPressureChecker(request, mutex, true) {}
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_TASK_CHECKER_H
