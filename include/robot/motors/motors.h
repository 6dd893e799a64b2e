#ifndef ROBOT_MOTORS_MOTORS_H
#define ROBOT_MOTORS_MOTORS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common_util/steady_clock.h"
#include "robot/motor_data.pb.h"

namespace robot
{

constexpr int kErrorMotorOpenCircuit = 101500018;
constexpr int kErrorMotorOverload = 101500019;
constexpr int kErrorMotorBlock = 101500020;
constexpr int kErrorMainBrushCancelTask = 101500021;
// Main-brush overload settings out of range; the defaults are used instead.
constexpr int kErrorMainBrushOverloadSettings = 101500025;

// States of a motor after a check.
enum MotorState : int32_t
{
  MOTOR_UNCHECKED = 0,
  MOTOR_NORMAL = 1,
  MOTOR_OPEN_CIRCUIT = 2,
  MOTOR_OVERLOAD = 3,
  MOTOR_BLOCK = 4,
  MOTOR_IDLE = 5,
};

// Limits of one motor, read from the parameters "<motor>_<threshold name>". A limit of 0 is not
// configured and its check is off.
struct MotorThres
{
  std::string name;
  int32_t rpm_min = 0;
  int32_t rpm_max = 0;
  int32_t cur_min = 0;
  int32_t cur_overload = 0;
  int32_t cur_max = 0;
  int32_t state = MOTOR_UNCHECKED;
};

// Settings of the main brushes' overload detection.
struct MainBrushOverloadSettings
{
  int32_t count_threshold = 3;      // overload readings ...
  int32_t time_threshold_sec = 30;  // ... within this many seconds trigger
  int32_t look_back = 2;            // the reading compared with: this many before the latest
  int32_t ring_size = 3;            // overload times kept
  int32_t start_pass_threshold = 5; // checks skipped after the brush starts
};

// Selects one motor's record from the motor report; null when the report does not carry it.
using MotorRecordOf = const motor_data::MotorParameter * (*)(const motor_data::MotorDataRep &);

// One cleaning motor: checks its latest reading against its limits and logs each change of state.
class Motor
{
public:
  Motor(const MotorThres & thres, int32_t idle_pwm, MotorRecordOf record_of);
  virtual ~Motor() = default;

  // Checks the motor's record in `data`; returns an error code to publish, 0 for none.
  virtual int32_t Check(const motor_data::MotorDataRep & data);
  virtual int32_t TriggerOpenCircuit() {return 0;}
  virtual int32_t TriggerOverload() {return 0;}
  virtual int32_t TriggerBlock() {return 0;}

  // The common state check of one reading.
  int32_t CheckState(const motor_data::MotorParameter & record);
  void PrintAllThres() const;

  const std::string & Name() const {return name;}
  int32_t State() const {return state;}

protected:
  void LogOpenCircuit(uint32_t rpm, uint32_t current, uint32_t pwm) const;
  void LogOverload(uint32_t rpm, uint32_t current, uint32_t pwm) const;
  void LogBlock(uint32_t rpm, uint32_t current, uint32_t pwm) const;

  std::string name;
  int32_t rpm_min = 0;
  int32_t rpm_max = 0;
  int32_t cur_min = 0;
  int32_t cur_overload = 0;
  int32_t cur_max = 0;
  int32_t state = MOTOR_UNCHECKED;
  int32_t idle_pwm = 0;
  MotorRecordOf record_of_ = nullptr;
};

// Edge brushes, roller and suction fan: log their states, trigger nothing.
class EdgeLeftMotor : public Motor
{
public:
  EdgeLeftMotor(const MotorThres & thres, int32_t idle_pwm);
};
class EdgeRightMotor : public Motor
{
public:
  EdgeRightMotor(const MotorThres & thres, int32_t idle_pwm);
};
class RollerMotor : public Motor
{
public:
  RollerMotor(const MotorThres & thres, int32_t idle_pwm);
};
class SuctionFanMotor : public Motor
{
public:
  SuctionFanMotor(const MotorThres & thres, int32_t idle_pwm);
};

// The main brushes: skip the first checks after a start, and report 101500021 on a block or on
// repeated overloads within a time window.
class MainBrushMotorBase : public Motor
{
public:
  MainBrushMotorBase(
    const MotorThres & thres, int32_t idle_pwm, MotorRecordOf record_of,
    const MainBrushOverloadSettings & settings, std::shared_ptr<common_util::SteadyClock> clock);

  int32_t Check(const motor_data::MotorDataRep & data) override;
  int32_t TriggerOverload() override;
  int32_t TriggerBlock() override;

private:
  // True when the reading is to be checked (the brush runs and has passed its start checks).
  bool BeforeMainBrushExcute(const motor_data::MotorParameter & record);
  int32_t MainBrushTriggerOverload();

  MainBrushOverloadSettings settings_;
  std::shared_ptr<common_util::SteadyClock> clock_;
  int32_t ring_position_ = 0;
  int32_t overload_count_ = 0;
  std::vector<int64_t> overload_times_;
  int32_t start_pass_count_ = 0;
};

class MainBrushMotor : public MainBrushMotorBase
{
public:
  MainBrushMotor(
    const MotorThres & thres, int32_t idle_pwm, const MainBrushOverloadSettings & settings,
    std::shared_ptr<common_util::SteadyClock> clock);
};
class MainBrushMotor2 : public MainBrushMotorBase
{
public:
  MainBrushMotor2(
    const MotorThres & thres, int32_t idle_pwm, const MainBrushOverloadSettings & settings,
    std::shared_ptr<common_util::SteadyClock> clock);
};

// Settings of the motor group: the idle PWMs and the main-brush overload detection.
struct MotorGroupSettings
{
  int32_t forward_pwm = 0;  // idle PWM of the main brushes, roller and suction fan
  int32_t reverse_pwm = 100;  // idle PWM of the edge brushes
  MainBrushOverloadSettings main_brush;
};

// Builds the motor of position `position` in the motor name list (0 to 5: main brush, second
// main brush, left and right edge brush, roller, suction fan); null past the sixth.
std::shared_ptr<Motor> MakeMotor(
  size_t position, const MotorThres & thres, const MotorGroupSettings & settings,
  const std::shared_ptr<common_util::SteadyClock> & clock);

// Number of motor positions that have a motor class.
constexpr size_t kMotorPositions = 6;

}  // namespace robot

#endif  // ROBOT_MOTORS_MOTORS_H
