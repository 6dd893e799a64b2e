// A robot state whose values the test sets; installed as the process's robot state for the
// test's life.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "task_center/robot_state.h"

namespace velkaron_test {

// Getters read and setters write the public fields below directly, so a test can preset a value or
// check what the code under test stored. Each scalar is atomic on its own; nothing makes two of
// them change together.
class FakeRobotState : public task_center::RobotState {
 public:
  void SetRobotSpeed(double factor) override { speed = factor; }
  int32_t TankDisinfectant() const override { return tank_disinfectant; }
  int32_t TargetDisinfectant() const override { return target_disinfectant; }
  void SetTankDisinfectant(int32_t value) override { tank_disinfectant = value; }
  void SetTargetDisinfectant(int32_t value) override { target_disinfectant = value; }
  // Only counts the call: the disinfectant fields stay as they are.
  void SaveDisinfectantInfo() override { ++saves; }
  bool InStation() const override { return in_station; }
  void SetInStation(bool value) override { in_station = value; }
  bool EmergencyStopPressed() const override { return emergency_stop; }
  bool BumperTriggered() const override { return bumper; }
  // Returns a copy taken under the lock, so a reader never gets a half-written struct while
  // SetLevels runs.
  task_center::RobotLevels Levels() const override {
    std::lock_guard<std::mutex> lock(mutex);
    return levels;
  }
  void SetLevels(const task_center::RobotLevels& value) {
    std::lock_guard<std::mutex> lock(mutex);
    levels = value;
  }
  int32_t DustBinWorkTime() const override { return dust_bin_work_time; }
  void ResetDustBinWorkTime() override { dust_bin_work_time = 0; }
  int64_t MopWaterSum() const override { return mop_water_sum; }

  std::atomic<double> speed{1.0};
  std::atomic<int32_t> tank_disinfectant{500};
  std::atomic<int32_t> target_disinfectant{500};
  std::atomic<int> saves{0};
  std::atomic<bool> in_station{false};
  std::atomic<bool> emergency_stop{false};
  std::atomic<bool> bumper{false};
  std::atomic<int32_t> dust_bin_work_time{0};
  std::atomic<int64_t> mop_water_sum{0};
  mutable std::mutex mutex;
  // Not atomic: while other threads run, go through Levels and SetLevels or hold mutex.
  task_center::RobotLevels levels;
};

// Installs a FakeRobotState for the scope and restores the stand-by afterwards.
class ScopedRobotState {
 public:
  ScopedRobotState() : state(std::make_shared<FakeRobotState>()) {
    task_center::SetRobotState(state);
  }
  // Passes null instead of putting back an earlier state, so scopes must not nest: the inner one's
  // end would also uninstall the outer one's.
  ~ScopedRobotState() { task_center::SetRobotState(nullptr); }
  std::shared_ptr<FakeRobotState> state;
};

}  // namespace velkaron_test
