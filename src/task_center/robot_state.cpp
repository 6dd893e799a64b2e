/*
 * Holds the two process-wide links behind RobotState: the state in use, with a standby as
 * fallback, and a weak link to the order arbiter. The RobotState methods here pass stop, resume
 * and error-hold matters to the arbiter when one is connected, and otherwise fall back to a fixed
 * answer or a plain stop. The arbiter is looked up afresh on each call, so it may come or go
 * between two calls.
 */
#include "task_center/robot_state.h"

#include <atomic>
#include <mutex>

#include "common_util/instance_holder.h"

namespace task_center
{
namespace
{

// Answers the start values while no robot monitor is connected.
class StandbyRobotState : public RobotState
{
public:
  // Speed and stop orders are dropped here, while the disinfectant levels and the station flag
  // below are kept in memory and read back.
  void SetRobotSpeed(double) override {}
  void SetStopped(bool) override {}
  int32_t TankDisinfectant() const override {return tank_.load();}
  int32_t TargetDisinfectant() const override {return target_.load();}
  void SetTankDisinfectant(int32_t value) override {tank_.store(value);}
  void SetTargetDisinfectant(int32_t value) override {target_.store(value);}
  void SaveDisinfectantInfo() override {}
  bool InStation() const override {return in_station_.load();}
  void SetInStation(bool in_station) override {in_station_.store(in_station);}
  bool EmergencyStopPressed() const override {return false;}
  bool BumperTriggered() const override {return false;}
  RobotLevels Levels() const override {return RobotLevels();}
  int32_t DustBinWorkTime() const override {return 0;}
  void ResetDustBinWorkTime() override {}
  int64_t MopWaterSum() const override {return 0;}

private:
  std::atomic<int32_t> tank_{500};
  std::atomic<int32_t> target_{500};
  std::atomic<bool> in_station_{false};
};

// Never empty: a standby state stands in while no robot monitor is connected.
common_util::InstanceHolder<RobotState> & Slot()
{
  static common_util::InstanceHolder<RobotState> slot(std::make_shared<StandbyRobotState>());
  return slot;
}

// Weak: the arbiter goes with the task center that made it.
struct OrderSlot
{
  std::mutex mutex;
  std::weak_ptr<OrderArbiter> arbiter;
};

OrderSlot & ConnectedOrder()
{
  static OrderSlot slot;
  return slot;
}

std::shared_ptr<OrderArbiter> Order()
{
  OrderSlot & slot = ConnectedOrder();
  std::lock_guard<std::mutex> lock(slot.mutex);
  // The returned pointer keeps the arbiter alive for the caller's use, and the mutex is free again
  // by then, so the arbiter is not called under it.
  return slot.arbiter.lock();
}

}  // namespace

void RobotState::StopRobot(common_util::TimeOrder at, StopOwner owner)
{
  if (const std::shared_ptr<OrderArbiter> order = Order()) {
    order->Stop(at, owner, *this);
    return;
  }
  // Without an arbiter there is no order to place the stop in: it takes effect at once, and at and
  // owner go unused.
  SetStopped(true);
}

bool RobotState::LiftStopBefore(common_util::TimeOrder place, StopOwners owners)
{
  const std::shared_ptr<OrderArbiter> order = Order();
  return order && order->LiftBefore(place, owners, *this);
}

bool RobotState::OperatorResumedSince(common_util::TimeOrder place) const
{
  const std::shared_ptr<OrderArbiter> order = Order();
  return order && order->OperatorResumedSince(place);
}

void RobotState::NoteErrorHold(int32_t errornum)
{
  if (const std::shared_ptr<OrderArbiter> order = Order()) {
    order->NoteErrorHold(errornum);
  }
}

common_util::TimeOrder RobotState::PlaceErrorDecision()
{
  const std::shared_ptr<OrderArbiter> order = Order();
  return order ? order->PlaceErrorDecision() : 0;
}

bool RobotState::ErrorHeldSince(int32_t errornum, common_util::TimeOrder decision) const
{
  const std::shared_ptr<OrderArbiter> order = Order();
  // A missing arbiter answers true here, where the other queries answer false: with nobody
  // recording a release, the error counts as still held.
  return !order || order->ErrorHeldSince(errornum, decision);
}

bool RobotState::ErrorHoldReleasedByOperator(int32_t errornum) const
{
  const std::shared_ptr<OrderArbiter> order = Order();
  return order && order->ErrorHoldReleasedByOperator(errornum);
}

void ConnectOrderArbiter(const std::shared_ptr<OrderArbiter> & arbiter)
{
  OrderSlot & slot = ConnectedOrder();
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.arbiter = arbiter;
}

void RobotSpeedHold::Set(double factor)
{
  held_.store(true);
  GetRobotState()->HoldRobotSpeed(this, factor);
}

void RobotSpeedHold::Release()
{
  // The exchange lets one Release through for a Set: a repeated call, or one without a Set before
  // it, does not reach the robot state.
  if (held_.exchange(false)) {
    GetRobotState()->ReleaseRobotSpeed(this);
  }
}

std::shared_ptr<RobotState> GetRobotState()
{
  return Slot().Get();
}

void SetRobotState(std::shared_ptr<RobotState> state)
{
  if (!state) {
    // Null means back to standby, which keeps the slot filled. The standby is a new one, so both
    // levels read 500 again and the robot is not in station.
    state = std::make_shared<StandbyRobotState>();
  }
  Slot().Set(std::move(state));
}

}  // namespace task_center
