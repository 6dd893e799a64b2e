// A robot state a test connects in place of the robot monitor: it records the speed factors
// asked for and answers the flags and levels the test sets.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "support/ros/wait.h"
#include "task_center/robot_state.h"

namespace velkaron_test {

class FakeRobotState : public task_center::RobotState {
 public:
  // Records the factor passed on, 0 while a stop is held.
  void SetRobotSpeed(double factor) override {
    const double passed_on = GatedSpeed(factor);
    speeds.Update([passed_on](std::vector<double>& all) { all.push_back(passed_on); });
  }
  int32_t TankDisinfectant() const override { return tank.load(); }
  int32_t TargetDisinfectant() const override { return target.load(); }
  void SetTankDisinfectant(int32_t value) override { tank.store(value); }
  void SetTargetDisinfectant(int32_t value) override { target.store(value); }
  void SaveDisinfectantInfo() override { ++saves; }
  bool InStation() const override { return in_station.load(); }
  void SetInStation(bool value) override { in_station.store(value); }
  bool EmergencyStopPressed() const override { return emergency_stop.load(); }
  bool BumperTriggered() const override { return bumper.load(); }
  task_center::RobotLevels Levels() const override {
    std::lock_guard<std::mutex> lock(levels_mutex);
    return levels;
  }
  int32_t DustBinWorkTime() const override { return dust_bin_work_time.load(); }
  void ResetDustBinWorkTime() override { dust_bin_work_time.store(0); }
  int64_t MopWaterSum() const override { return mop_water_sum.load(); }

  std::vector<double> Speeds() const { return speeds.Get(); }

  Watched<std::vector<double>> speeds;
  std::atomic<int32_t> tank{500};
  std::atomic<int32_t> target{500};
  std::atomic<int> saves{0};
  std::atomic<bool> in_station{false};
  std::atomic<bool> emergency_stop{false};
  std::atomic<bool> bumper{false};
  mutable std::mutex levels_mutex;
  task_center::RobotLevels levels;
  std::atomic<int32_t> dust_bin_work_time{0};
  std::atomic<int64_t> mop_water_sum{0};
};

// Connects a fake robot state for its own life and puts the stand-by back afterwards.
class ScopedFakeRobotState {
 public:
  ScopedFakeRobotState() : state_(std::make_shared<FakeRobotState>()) {
    task_center::SetRobotState(state_);
  }
  ~ScopedFakeRobotState() { task_center::SetRobotState(nullptr); }
  ScopedFakeRobotState(const ScopedFakeRobotState&) = delete;
  ScopedFakeRobotState& operator=(const ScopedFakeRobotState&) = delete;

  FakeRobotState& operator*() const { return *state_; }
  FakeRobotState* operator->() const { return state_.get(); }

 private:
  std::shared_ptr<FakeRobotState> state_;
};

}  // namespace velkaron_test
