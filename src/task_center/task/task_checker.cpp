/*
 * Periodic checks that compare the latest subscribed robot messages with what a task expects and
 * report an error when they disagree. TaskChecker keeps the period, clock and last-run stamp, and
 * Check does the judging once a run is due. The lift, current and fan checks first pass an
 * emergency-stop gate and then want the fault to last for a hold time. The two location checks
 * latch instead, reporting once per loss, while the in-place and tank checks report on every run
 * that finds the fault. Checks that depend on actuator commands read the shared request under the
 * mutex handed to them.
 */
#include "task_center/task/task_checker.h"

#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include <rclcpp/rclcpp.hpp>

#include "common_util/reading_age.h"
#include "task_center/error_report.h"
#include "task_center/task/task_params.h"
#include "task_center/task_center.h"
#include "task_center/topic_sub_manager.h"

namespace task_center
{

namespace
{

constexpr int64_t kNsPerSec = 1000000000;

TopicSubManager & Subscriptions()
{
  return *TopicSubManager::GetInstance();
}

// The rule timing shared by the place, current and fan checks.
bool UpdateHold(bool condition, int64_t now_ns, int64_t hold_sec, bool & active,
  int64_t & first_seen_ns)
{
  // One false reading drops the hold, so the condition has to be true at every run in between; a
  // brief recovery starts the count from zero.
  if (!condition) {
    active = false;
    return false;
  }
  if (!active) {
    active = true;
    first_seen_ns = now_ns;
    return false;
  }
  // The time must exceed the hold: with hold_sec 5 and a run each second, a condition first seen
  // at 10 s is still held back at 15 s and is reported at 16 s. Clearing active makes the next run
  // start a new hold, so a lasting fault is reported again at 23 s and not on every run.
  if (now_ns - first_seen_ns > hold_sec * kNsPerSec) {
    active = false;
    return true;
  }
  return false;
}

// A copy of the request and the in-call flag, taken under the task's actuator lock.
std::pair<ActuatorRequest, bool> CopyRequest(
  std::mutex & mutex, const ActuatorRequest & request, const bool & in_call)
{
  // Both values are read under one lock, so the flag belongs to the request it is returned with.
  // The pair is built before the lock is released, and the caller then judges its copy without
  // holding up the task.
  std::lock_guard<std::mutex> lock(mutex);
  return {request, in_call};
}

}  // namespace

// ---- base ----

TaskChecker::TaskChecker(int64_t period_ms)
: period_ms_(period_ms), clock_(common_util::SystemSteadyClock())
{
  MakeDue();
}

void TaskChecker::MakeDue()
{
  last_run_ns_.store(kNeverRun);
}

// A null clock falls back to the system steady clock. The last-run stamp is dropped because a time
// taken on the old clock cannot be compared with one from the new.
void TaskChecker::SetClock(std::shared_ptr<common_util::SteadyClock> clock)
{
  clock_ = clock ? std::move(clock) : common_util::SystemSteadyClock();
  MakeDue();
}

int64_t TaskChecker::NowNs() const
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
    clock_->Now().time_since_epoch()).count();
}

// The text is passed as an argument to "%s", so a percent sign in it is not read as a format.
void TaskChecker::Raise(int code, const std::string & text)
{
  ReportError(code, "%s", text.c_str());
}

bool HoldTimer::Update(bool condition, int64_t now_ns, int64_t hold_sec)
{
  return UpdateHold(condition, now_ns, hold_sec, active_, first_seen_ns_);
}

// Returns whether the caller may judge on this run. The clear callback runs once, on the run that
// first sees the stop; stop readings of 0, 1, 1, 0 give true, false with clear, false, true.
// Callers have to return on false, or their holds would start again during the stop.
bool EmergencyGate::Pass(const std::function<void()> & clear)
{
  const bool stop = Subscriptions().topic_sub_robot_info_level_zero->GetMsg().emergency_stop;
  if (in_emergency_) {
    in_emergency_ = stop;
    return !stop;
  }
  if (stop) {
    clear();
    in_emergency_ = true;
    return false;
  }
  return true;
}

// ---- localization ----

LocationScoreChecker::LocationScoreChecker(int64_t period_ms)
: TaskChecker(period_ms)
{
}

void LocationScoreChecker::Check()
{
  // The loss counts from the last score's arrival, stamped on the same steady clock as this
  // checker's. Before any score the loss is as old as can be.
  const int64_t received_ns = Subscriptions().topic_sub_track_location->GetReceivedAtNs();
  const int64_t elapsed_sec = received_ns == TopicSubTrackLocation::kNeverReceived ?
    std::numeric_limits<int64_t>::max() : (NowNs() - received_ns) / kNsPerSec;
  const int64_t threshold =
    ParamOr(&ParamManager::threshold_determining_location_lost_in_task);
  // Ages are whole seconds and the equal case changes nothing: with a threshold of 5, an age of 6
  // raises, 5 keeps the present state and 4 clears it. raised_ limits each loss to one report.
  if (raised_) {
    if (elapsed_sec < threshold) {
      RCLCPP_INFO(TaskCenterLogger(), "location score lost recovery");
      raised_ = false;
    }
  } else if (elapsed_sec > threshold) {
    Raise(kErrorLocationScoreLost, "location score lost in task");
    raised_ = true;
  }
}

LocationStatusChecker::LocationStatusChecker(int64_t period_ms)
: TaskChecker(period_ms)
{
}

// Reports when the status becomes lost, stays quiet while it remains so, and can report again only
// after a run has seen some other status.
void LocationStatusChecker::Check()
{
  const uint8_t status = Subscriptions().topic_sub_location_status->GetMsg().status;
  constexpr uint8_t kLost =
    velkaron_localization_ros_msgs::msg::LocalizationStatus::STATUS_LOST;
  if (raised_) {
    if (status != kLost) {
      RCLCPP_INFO(TaskCenterLogger(), "location status lost recovery");
      raised_ = false;
    }
  } else if (status == kLost) {
    raised_ = true;
    Raise(kErrorLocalizationLost, "localization status lost when task exec");
  }
}

// ---- actuators in place ----

ProcterInplaceChecker::ProcterInplaceChecker(const ActionZone & zone)
: TaskChecker(ParamOr(&ParamManager::procter_inplace_check_interval) * 1000LL),
  zone_(zone)
{
}

// The age of the reading decides first. With a valid time of 2 and a lost time of 5, an age of 1
// is judged, 3 is skipped without a report, and 6 is reported as lost data. Stale contents are
// therefore not taken for a missing part.
void ProcterInplaceChecker::Check()
{
  const auto inplace = Subscriptions().topic_sub_procter_inplace->GetMsg();
  // The stamp came with the message: it is compared with the node's clock, as it was made.
  const std::shared_ptr<TaskCenter> center = TaskCenterInstance();
  const rclcpp::Time now = center ? center->now() : rclcpp::Clock().now();
  // A stamp of no clock of ours (none, far ahead, or years behind) gives no age: the reading
  // counts as lost.
  const std::optional<double> age = common_util::ReadingAgeSeconds(now, inplace.header.stamp);
  if (!age || *age > ParamOr(&ParamManager::procter_inplace_data_lost_time)) {
    Raise(kErrorProcterInplaceDataOld,
      "last procter inplace data is too old, may be lost procter inplace data");
    return;
  }
  if (*age > ParamOr(&ParamManager::procter_inplace_check_data_valid_time)) {
    return;
  }
  // Only parts the zone uses are required, so a missing dust_box does not matter when vacuum is 0.
  // This fault returns first, which keeps a run to one report at most.
  if (zone_.vacuum() != 0 && inplace.dust_box == 0) {
    Raise(kErrorProcterInplace, "procter inplace data error, dust_box is no in place");
    return;
  }
  if (zone_.mop() != 0 &&
    (inplace.roll_mop == 0 || inplace.squeegee == 0 || inplace.filter == 0))
  {
    Raise(kErrorProcterInplace,
      "procter inplace data error, roll_mop or squeegee or filter is no in place");
  }
}

// ---- lift positions ----

ProcterPlaceChecker::ProcterPlaceChecker(
  ActuatorRequest & request, std::mutex & mutex, bool & in_call)
: TaskChecker(ParamOr(&ParamManager::procter_place_check_interval) * 1000LL),
  mutex_(mutex), request_(request), in_call_(in_call)
{
  // The request, mutex and flag are held by reference: they must outlive this checker, and the
  // rules see each new command without being rebuilt.
  BuildRules();
}

// With no task request to follow, the checker judges against its own, whose three lift commands
// are 0, so each rod is expected to read 0.
ProcterPlaceChecker::ProcterPlaceChecker()
: TaskChecker(ParamOr(&ParamManager::procter_place_check_interval) * 1000LL),
  mutex_(own_mutex_), request_(own_request_), in_call_(own_in_call_)
{
  BuildRules();
  own_request_.swp_lift.cmd = 0;
  own_request_.mop_lift.cmd = 0;
  own_request_.squeegee_lift.cmd = 0;
}

// Each rule pairs a commanded lift state with the rod reading that contradicts it. Commands are
// split over separate rules so that each has its own hold: when mop_lift.cmd goes from 0 to 1, the
// first mop rule drops its timer and the second starts from zero, giving the rod the full hold
// time to move. The hold is read once here, so a later parameter change does not reach these
// rules.
void ProcterPlaceChecker::BuildRules()
{
  using Inplace = velkaron_protocol::msg::ProcterInplace;
  using Limit = velkaron_protocol::msg::ProcterLimit;
  const int64_t hold = ParamOr(&ParamManager::procter_place_unnormal_judge_time);
  auto rule = [this, hold](const char * text,
      std::function<bool(const Inplace &, const ActuatorRequest &)> inplace,
      std::function<bool(const Limit &)> limit) {
      ProcterCheckRule r;
      r.text_ = text;
      // During a call the rule does not apply whatever the rods read, so its timer is dropped and
      // counts afresh after the call.
      r.inplace_check_ = [inplace](const Inplace & in, const ActuatorRequest & req, bool calling) {
          return !calling && inplace(in, req);
        };
      r.limit_check_ = std::move(limit);
      r.hold_sec_ = hold;
      rules_.push_back(std::move(r));
    };
  const char * const mop = "roll mop place not corrent";
  const char * const squeegee = "squeegee place not corrent";
  const char * const swp = "swp place not corrent";
  // A part that is not in place is not judged for its rod position, hence the roll_mop == 1 test;
  // the squeegee rules do the same.
  rule(mop, [](const Inplace & in, const ActuatorRequest & r) {
      return in.roll_mop == 1 && r.mop_lift.cmd == 0;
    }, [](const Limit & l) {return l.roll_mop_rod != 0;});
  rule(mop, [](const Inplace & in, const ActuatorRequest & r) {
      return in.roll_mop == 1 && r.mop_lift.cmd != 0;
    }, [](const Limit & l) {return l.roll_mop_rod != 1;});
  rule(squeegee, [](const Inplace & in, const ActuatorRequest & r) {
      return in.squeegee == 1 && r.squeegee_lift.cmd == 0;
    }, [](const Limit & l) {return l.squeegee_rod != 0;});
  rule(squeegee, [](const Inplace & in, const ActuatorRequest & r) {
      return in.squeegee == 1 && r.squeegee_lift.cmd == 1;
    }, [](const Limit & l) {return l.squeegee_rod != 1;});
  // Command 2 expects rod value 4, not 2. A squeegee command other than 0, 1 or 2 matches no rule
  // and is not judged.
  rule(squeegee, [](const Inplace & in, const ActuatorRequest & r) {
      return in.squeegee == 1 && r.squeegee_lift.cmd == 2;
    }, [](const Limit & l) {return l.squeegee_rod != 4;});
  // These two rules ignore the in-place reading, and exactly one of them matches whatever the
  // command is.
  rule(swp, [](const Inplace &, const ActuatorRequest & r) {return r.swp_lift.cmd == 0;},
    [](const Limit & l) {return l.main_swp_rod != 0;});
  rule(swp, [](const Inplace &, const ActuatorRequest & r) {return r.swp_lift.cmd != 0;},
    [](const Limit & l) {return l.main_swp_rod != 1;});
}

void ProcterPlaceChecker::Check()
{
  // A stop drops every running hold, so time counted before it does not add to a report after it.
  if (!gate_.Pass([this] {
      for (auto & r : rules_) {
        r.active_ = false;
      }
    }))
  {
    return;
  }
  const auto inplace = Subscriptions().topic_sub_procter_inplace->GetMsg();
  const int64_t now_ns = NowNs();
  // Before the first rod positions there are none to judge: a default message reads every rod
  // as reset.
  const auto limit = Subscriptions().topic_sub_procter_limit->GetReading();
  const auto [request, in_call] = CopyRequest(mutex_, request_, in_call_);
  for (auto & r : rules_) {
    // The order matters: a missing limit reading ends the test before *limit is reached, and the
    // false result also restarts the hold.
    const bool condition =
      limit && r.inplace_check_(inplace, request, in_call) && r.limit_check_(*limit);
    if (UpdateHold(condition, now_ns, r.hold_sec_, r.active_, r.first_seen_ns_)) {
      Raise(r.code_, r.text_);
    }
  }
}

// ---- dirty-water tank ----

DirtyTankFillChecker::DirtyTankFillChecker()
: TaskChecker(1000)
{
}

// There is no hold and no latch here, so the error is raised again at each run while the reading
// stays above 99.
void DirtyTankFillChecker::Check()
{
  if (Subscriptions().topic_sub_robot_info_level_zero->GetMsg().dirty_water_can > 99) {
    Raise(kErrorDirtyTankFull, "dirty clean fill when clean");
  }
}

// ---- motor currents ----

CurrentChecker::CurrentChecker(ActuatorRequest & request, std::mutex & mutex, bool & in_call)
: TaskChecker(1000), mutex_(mutex), request_(request), in_call_(in_call)
{
  using Motors = velkaron_protocol::msg::RobotMotorDatas;
  // The comparison is unsigned, so a negative current does not count as low: -1 becomes
  // 4294967295, which is not below a limit of 500.
  auto below = [](int32_t current, int32_t limit) {
      return static_cast<uint32_t>(current) < static_cast<uint32_t>(limit);
    };
  // Limits and holds are captured by value in the rules, so a changed parameter takes effect only
  // in a checker built afterwards.
  const int32_t squeegee = ParamOr(&ParamManager::squeegee_current_low_value);
  const int32_t brush = ParamOr(&ParamManager::main_brush_current_low_value);
  const int32_t roller = ParamOr(&ParamManager::roller_current_low_value);
  const int64_t squeegee_hold = ParamOr(&ParamManager::squeegee_current_low_duration);
  const int64_t brush_hold = ParamOr(&ParamManager::main_brush_current_low_duration);
  const int64_t roller_hold = ParamOr(&ParamManager::roller_current_low_duration);
  auto rule = [this](const char * text, std::function<bool(const ActuatorRequest &)> commanded,
      std::function<bool(const Motors &)> low, int64_t hold) {
      CurrentCheckRule r;
      r.text_ = text;
      r.request_check_ = [commanded](const ActuatorRequest & req, bool calling) {
          return !calling && commanded(req);
        };
      r.motor_check_ = std::move(low);
      r.hold_sec_ = hold;
      rules_.push_back(std::move(r));
    };
  rule("squeegee fan current not normal",
    [](const ActuatorRequest & r) {return r.squeegee_fan.cmd != 0;},
    [below, squeegee](const Motors & m) {
      return below(m.suction_fan_motor.motor_current, squeegee);
    }, squeegee_hold);
  // Both brush motors follow the same command, limit and hold, but each rule has its own timer, so
  // one weak motor is reported even while the other draws normal current.
  rule("main swp fan motor1 current not normal",
    [](const ActuatorRequest & r) {return r.main_swp.cmd != 0;},
    [below, brush](const Motors & m) {return below(m.main_brush_motor.motor_current, brush);},
    brush_hold);
  rule("main swp fan motor2 current not normal",
    [](const ActuatorRequest & r) {return r.main_swp.cmd != 0;},
    [below, brush](const Motors & m) {return below(m.main_brush_motor2.motor_current, brush);},
    brush_hold);
  rule("roller current not normal",
    [](const ActuatorRequest & r) {return r.roll_mop.cmd != 0;},
    [below, roller](const Motors & m) {return below(m.roller_motor.motor_current, roller);},
    roller_hold);
}

void CurrentChecker::Check()
{
  if (!gate_.Pass([this] {
      for (auto & r : rules_) {
        r.active_ = false;
      }
    }))
  {
    return;
  }
  const int64_t now_ns = NowNs();
  // Before the first motor readings there are none to judge: a default message reads every
  // current as 0.
  const auto motors = Subscriptions().topic_sub_robot_motor_datas->GetReading();
  const auto [request, in_call] = CopyRequest(mutex_, request_, in_call_);
  for (auto & r : rules_) {
    // A low current is a fault only while its motor is commanded on and no call is under way;
    // otherwise the hold restarts.
    const bool condition = motors && r.request_check_(request, in_call) && r.motor_check_(*motors);
    if (UpdateHold(condition, now_ns, r.hold_sec_, r.active_, r.first_seen_ns_)) {
      Raise(r.code_, r.text_);
    }
  }
}

// ---- fan pressure ----

FanPressureChecker::FanPressureChecker(ActuatorRequest & request, std::mutex & mutex, bool high)
: TaskChecker(1000), mutex_(mutex), request_(request), high_(high)
{
}

// One instance watches one side, high or low, as high_ says. Its thresholds and duration are
// looked up at each run instead of being kept from construction.
void FanPressureChecker::Check()
{
  if (!gate_.Pass([this] {timer_.Clear();})) {
    return;
  }
  int32_t fan_cmd = 0;
  {
    // The lock covers only the read of the command, so it is not held while an error is raised.
    std::lock_guard<std::mutex> lock(mutex_);
    fan_cmd = request_.squeegee_fan.cmd;
  }
  // Pressure means nothing with the fan off. Clearing the timer makes the hold count from the
  // first faulty reading after the fan is switched on again.
  if (fan_cmd == 0) {
    timer_.Clear();
    return;
  }
  const int64_t now_ns = NowNs();
  // Before the first pressure (a sensor absent or never read) there is none to judge: a default
  // message reads as a pressure of 0.
  const auto reading = Subscriptions().topic_sub_fan_pressure->GetReading();
  if (!reading) {
    timer_.Clear();
    return;
  }
  const int32_t pressure = reading->fan_pressure;
  // A pressure equal to the threshold is normal on either side: with a high threshold of 300, 300
  // passes and 301 starts the hold.
  const bool condition = high_ ?
    pressure > ParamOr(&ParamManager::fan_pressure_high_threshold) :
    pressure < ParamOr(&ParamManager::fan_pressure_low_threshold);
  if (timer_.Update(condition, now_ns,
    ParamOr(&ParamManager::fan_pressure_judge_duration)))
  {
    if (high_) {
      Raise(kErrorFanPressureHigh, "fan pressure too high");
    } else {
      Raise(kErrorFanPressureLow, "fan pressure too low");
    }
  }
}

}  // namespace task_center
