#ifndef TASK_CENTER_TASK_SLAM_TASK_H
#define TASK_CENTER_TASK_SLAM_TASK_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "robot/task_center.pb.h"
#include "task_center/task/single_task.h"

namespace task_center
{

constexpr int32_t kSlamStart = 301;
constexpr int32_t kSlamComplete = 302;
constexpr int32_t kSlamContinue = 303;
constexpr int32_t kSlamCancel = 4;

constexpr int kErrorSlamCmd = 100500002;
constexpr int kErrorSlamServiceFailed = 100500004;

// Mapping configuration of the mapping node, fixed for the process.
inline const std::string kMappingConfigurationDirectory =
  "/opt/ros/humble/share/velkaron_mapping_ros/configuration_files";
inline const std::string kMappingConfigurationFile = "mapping_lite.lua";

// One mapping run of the robot's mapping node (model 5). Every step is one or more blocking
// service calls to the mapping and localization nodes that may take very long; none of them is
// made with the task-center mutex held. Start and continue (DoTask) are run by their request on
// a thread of the task center's; complete and cancel are started under the mutex and run on a
// thread of the task center's, the task staying TASK_CANCELING during a cancel. The end status
// of such a step is kept and applied at the start of the task's next step on the scheduler
// thread, as the moving tasks apply the planner's answers: the task's status has that one writer.
class SlamTask : public SingleTask
{
public:
  // Called with the step's outcome once it is over; must not touch the task, which the
  // scheduler may already have removed.
  using StepDone = std::function<void(bool)>;

  SlamTask(int32_t model, int32_t cmd, const SlamWork & work);
  // Cuts the link of a step still under way, which then ends without touching the task.
  ~SlamTask() override;

  // First applies the end of a complete or cancel step that has come. Then the step of the
  // command, start (301) or continue (303), for a task not started yet or preempted; any other
  // task returns true at once. Blocks for the service calls.
  bool DoTask() override;
  // Not while the end of a step waits to be applied: the scheduler steps the task then.
  bool IsRunning() override;
  // Starts "cancel_mapping" on a thread of its own and returns: TASK_CANCELING until the
  // answer, then TASK_CANCEL or TASK_ERROR. False, and nothing started, once the run is over
  // or while another step of this task is under way.
  bool DoCancel() override;
  void FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status) override;

  bool DoStart();
  bool DoContinue();

  // Saves the map under the task's map id and ends the run, on a thread of the task center's;
  // false, and nothing started, while another step is under way. The caller holds the
  // task-center mutex.
  bool StartComplete(StepDone done);
  // DoCancel with the cancel's outcome reported to `done`.
  bool StartCancel(StepDone done);

  // The map state file of the run: the map directory, the map id, "/map.pbstream". Empty for a
  // map id that is not one plain folder name (reported).
  std::string MapStatePath() const;

  std::string map_id_;

private:
  // The way from a step's thread to its task: the step keeps its end status here and the task
  // takes it at its next step. The task cuts it when it is deleted.
  struct StepLink
  {
    std::mutex mutex;
    bool task_gone = false;
    std::optional<TaskStatus> end;
  };

  // Finishes the first active localization trajectory, if any.
  bool FinishLocalizationTrajectory();
  // Runs `calls` on a thread of the task center's; the status they end with is kept for the
  // task's next step before `done` runs. False, and nothing started, without a task center.
  bool RunStep(std::function<TaskStatus()> calls, StepDone done);
  // Sets the end status a step kept, if any, and lets the next step begin; on the scheduler
  // thread under the task-center mutex.
  void ApplyStepEnd();
  // A step's end status is kept and not yet applied.
  bool StepEndWaiting() const;
  // The end of a start or continue step: running once the mapping node took the trajectory call,
  // otherwise an error with `failure` as its text.
  bool EndTrajectoryStep(bool accepted, const char * failure);
  // Marks a step under way; false when one already is, or its end is not applied yet.
  bool BeginStep();

  // From a step's start until its end is applied (or it did not start).
  std::atomic<bool> step_under_way_{false};
  // Shared with the step threads, which may outlive the task by a moment.
  std::shared_ptr<StepLink> step_link_ = std::make_shared<StepLink>();
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_SLAM_TASK_H
