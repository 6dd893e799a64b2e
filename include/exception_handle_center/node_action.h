#ifndef EXCEPTION_HANDLE_CENTER_NODE_ACTION_H
#define EXCEPTION_HANDLE_CENTER_NODE_ACTION_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <behaviortree_cpp_v3/basic_types.h>
#include <rclcpp/rclcpp.hpp>
#include <velkaron_protocol/srv/bottom_interact_srv.hpp>

#include "common_util/do_task_client.h"
#include "common_util/time_order.h"

namespace exception_handle_center
{

// A reaction done once for every error that asks for it and undone when the last of them
// recovers. err_set holds the errors for which the reaction is in force.
class NonRepeatNodeAction
{
public:
  explicit NonRepeatNodeAction(std::string action_name) : name(std::move(action_name)) {}
  virtual ~NonRepeatNodeAction() = default;

  // The *Unlock operations expect the caller to hold `mutex`.
  virtual BT::NodeStatus DoActionUnlock() = 0;
  // Puts the error back as a holder after a failed recovery step, doing the action again when
  // nothing holds it; false when that fails (the error holds it all the same).
  virtual bool RollbackActionUnlock(const int32_t & errornum);
  virtual bool RecoveryAction() = 0;
  // Reactions of one error are undone in ascending rank.
  virtual int RecoveryRank() const {return 0;}

  std::string name;
  std::set<int32_t> err_set;
  std::mutex mutex;
  // An occurrence that joined an ask under way, with its place in time.
  struct Joined
  {
    int32_t errornum;
    common_util::TimeOrder place;
  };
  // An ask under way (from before it takes `mutex` until its answer is placed) and the
  // occurrences that joined it; both guarded by ask_mutex.
  bool asking = false;
  std::vector<Joined> joined;
  std::mutex ask_mutex;
};

// Pauses the current task through "do_task" (7/504); resumes it with 7/505. Both name the
// center, so the task center lifts with its resume only the pause the center asked for.
class PauseTaskAction : public NonRepeatNodeAction
{
public:
  PauseTaskAction(std::string action_name, std::shared_ptr<common_util::DoTaskClient> client)
  : NonRepeatNodeAction(std::move(action_name)), do_task_client_(std::move(client)) {}
  BT::NodeStatus DoActionUnlock() override;
  bool RecoveryAction() override;

private:
  std::shared_ptr<common_util::DoTaskClient> do_task_client_;
};

// Locks the wheels through "bottom_operate" (command 8, value 2); unlocks with value 1.
class LockWheelAction : public NonRepeatNodeAction
{
public:
  using Service = velkaron_protocol::srv::BottomInteractSrv;
  LockWheelAction(std::string action_name, rclcpp::Client<Service>::SharedPtr client)
  : NonRepeatNodeAction(std::move(action_name)), bottom_operate_client_(std::move(client)) {}
  BT::NodeStatus DoActionUnlock() override;
  bool RecoveryAction() override;
  // Freed last: a refused resume then leaves the wheels locked instead of freeing them first.
  int RecoveryRank() const override {return 1;}

private:
  // True when the chassis answered in time with a zero result.
  bool CallWheelLock(int32_t value, int64_t timeout_ms);
  rclcpp::Client<Service>::SharedPtr bottom_operate_client_;
};

// Fills the node's action registry; false (101700015) when a service client is missing.
bool NodeActionInit();

}  // namespace exception_handle_center

#endif  // EXCEPTION_HANDLE_CENTER_NODE_ACTION_H
