// A robot state a test connects in place of the robot monitor: it records the speed factors
// asked for and answers the flags and levels the test sets.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "support/ros/wait.h"
#include "task_center/robot_state.h"
#include "task_center/task/goal_keeper.h"
#include "task_center/task_center_holders.h"

namespace velkaron_test {

class FakeRobotState : public task_center::RobotState {
 public:
  void SetRobotSpeed(double factor) override {
    speeds.Update([factor](std::vector<double>& all) { all.push_back(factor); });
    std::lock_guard<std::mutex> lock(holds_mutex);
    holds.SetBase(factor);
    effective_speed.store(holds.Effective());
  }
  // The arbiter's stop is recorded as the factor 0 it asks for, its lift as 1.
  void SetStopped(bool stopped) override {
    speeds.Update([stopped](std::vector<double>& all) { all.push_back(stopped ? 0.0 : 1.0); });
    std::lock_guard<std::mutex> lock(holds_mutex);
    holds.SetStopped(stopped);
    effective_speed.store(holds.Effective());
  }
  // Holds are combined as the robot monitor combines them; the result is effective_speed.
  void HoldRobotSpeed(const void* owner, double factor) override {
    {
      std::lock_guard<std::mutex> lock(holds_mutex);
      holds.Hold(owner, factor);
      effective_speed.store(holds.Effective());
    }
    if (after_hold) {
      after_hold(factor);
    }
  }
  void ReleaseRobotSpeed(const void* owner) override {
    std::lock_guard<std::mutex> lock(holds_mutex);
    holds.Release(owner);
    effective_speed.store(holds.Effective());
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
  std::mutex holds_mutex;
  task_center::SpeedFactorHolds holds;
  std::atomic<double> effective_speed{1.0};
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
  // Runs on the holding thread once a hold is in place, before its caller goes on (a test's step
  // between the hold and what follows it); set before the holds it is meant for.
  std::function<void(double factor)> after_hold;
};

// Connects a fake robot state for its own life and puts the stand-by back afterwards, with a
// keeper of goals let go of its own, which ends (its hold let go) before the state goes.
class ScopedFakeRobotState {
 public:
  ScopedFakeRobotState()
      : state_(std::make_shared<FakeRobotState>()),
        keeper_(std::make_shared<task_center::GoalKeeper>()),
        process_keeper_(task_center::g_goal_keeper.Get()) {
    task_center::SetRobotState(state_);
    task_center::g_goal_keeper.Set(keeper_);
  }
  ~ScopedFakeRobotState() {
    keeper_->End();
    task_center::g_goal_keeper.Set(process_keeper_);
    task_center::SetRobotState(nullptr);
  }
  ScopedFakeRobotState(const ScopedFakeRobotState&) = delete;
  ScopedFakeRobotState& operator=(const ScopedFakeRobotState&) = delete;

  FakeRobotState& operator*() const { return *state_; }
  FakeRobotState* operator->() const { return state_.get(); }
  // The keeper of goals let go while this state is connected.
  task_center::GoalKeeper& Keeper() const { return *keeper_; }

 private:
  std::shared_ptr<FakeRobotState> state_;
  std::shared_ptr<task_center::GoalKeeper> keeper_;
  // The test program's keeper, handed back afterwards.
  std::shared_ptr<task_center::GoalKeeper> process_keeper_;
};

}  // namespace velkaron_test
