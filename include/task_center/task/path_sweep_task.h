#ifndef TASK_CENTER_TASK_PATH_SWEEP_TASK_H
#define TASK_CENTER_TASK_PATH_SWEEP_TASK_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <geometry_msgs/msg/point32.hpp>
#include <velkaron_protocol/msg/clean_zone_status.hpp>
#include <velkaron_protocol/msg/covered_points.hpp>
#include <velkaron_protocol/srv/water_uptake_path.hpp>

#include "common_util/steady_clock.h"
#include "task_center/task/move_task.h"
#include "task_center/topic_sub_manager.h"

namespace task_center
{

// Outcome of one water-uptake or guard-sweep move check.
enum WaterUptakeMoveCode : int
{
  WATER_UPTAKE_TIME_ENOUGH = 0,
  WATER_UPTAKE_UNREACHABLE = 1,
  WATER_UPTAKE_SUCCEEDED = 2,
  WATER_UPTAKE_TIMEOUT = 3,
  WATER_UPTAKE_UNEXPECTED = 4,
  WATER_UPTAKE_CANCEL_FAILED = 5,
  WATER_UPTAKE_WAITING = 6,
};

// Covered points of one zone as the planner reports them: x, y and the heading in z.
using CoveredPointList = std::vector<geometry_msgs::msg::Point32>;
using RemedyZoneCallback = std::function<void (const ActionZone &)>;

// Sweeping a zone along its path with the planner: the zone's chunks of up to kNavBatchSize
// points turned into goals (a goal to the first pending point, then the coverage goals) with the
// zone's speed, overlap and width, the covered points of the running goal, the zone status
// messages, and the water-uptake path and its moves. The stage machines of the cleaning zone
// sweep and of the waste and patrol sweeps are built on it; each brings its own actuator side.
class PathSweepTask : public MoveTask, public TopicSubCoveredPoints::Callback
{
public:
  using WaterUptakePath = velkaron_protocol::srv::WaterUptakePath;

  // `covered_points` belongs to the caller and outlives the task; may be null.
  PathSweepTask(
    int32_t model, int32_t cmd, int32_t priority, const int32_t & kind, const std::string & id,
    const ActionZone & zone, int32_t task_type, CoveredPointList * covered_points,
    RemedyZoneCallback remedy_zone_callback);
  ~PathSweepTask() override;

  // Time marks of the stages are read from this clock (tests drive it).
  void SetClock(std::shared_ptr<common_util::SteadyClock> clock);

  void HandleTopicSubCoveredPoints(const velkaron_protocol::msg::CoveredPoints & msg) override;

  // Builds and sends the next coverage goal.
  bool UpdateTargetAndSendNav();
  // Builds goal_ from the pending chunk, loading the next one when it is used up: with `resume`
  // (or while robbed) a goal back to the first pending point, otherwise the coverage goal. True
  // without a goal while a cancelled goal's rest is still to come (AwaitingResumption).
  bool UpdateTaskGoal(bool resume);
  // The last UpdateTaskGoal built no goal: nothing of the path waits, but the result of a
  // cancelled goal, whose rest goes first, has not come yet.
  bool AwaitingResumption() const {return awaiting_resumption_;}
  // Once the awaited result has come: true, and the stage that waited builds its goal again.
  bool ResumptionArrived();
  bool SendNavRequest(bool keep_goal_params, int32_t timeout_ms) override;
  // Takes in a result of the goal last sent (OnGoalResult), then forgets the path it was sent
  // with; on the scheduler thread.
  void ResultCallback(const WrappedResult & result) final;
  // The sweeping stages' end of a goal: next batch, end of the path, or the zone given up.
  bool CleanHandleResultCallback();
  bool CancelMove(bool keep_result);

  bool SendGetWaterUptakeReq();
  // 0 ready, 1 time-out, 2 waiting, 3 deferred.
  int HandleGetWaterUptakeFuture();
  bool SendGoWaterUptakeEndPoint();
  int HandleSendGoWaterUptakeEndPoint();
  bool SendGoWaterUptakeStartPoint();
  int HandleSendGoWaterUptakeStartPoint();
  bool SendGoGuardSweepTransPoint();
  int HandleSendGoGuardSweepTransPoint();
  int HandleGuardSweep();

  bool PublishCleanZoneStatus(int32_t code);

  // The last planner result, copied under its lock.
  struct NavResult
  {
    int8_t code = 0;
    std::shared_ptr<const Planner::Result> result;
  };
  NavResult GetNavResult() const;
  // The planner reported the next point unreachable.
  bool Unreachable(const NavResult & result) const;
  // The code of a goal the planner refused.
  static constexpr int8_t kRejectedCode = -1;

  float CleanArea() const;
  int32_t RemainTime() const {return remain_time_.load();}
  int32_t GoalPhase() const {return goal_phase_.load();}
  std::vector<geometry_msgs::msg::PoseStamped> WaterUptakePathPoses() const
  {
    return water_uptake_path_;
  }
  // The listener key: unique even for tasks created in the same second.
  const std::string & ListenerName() const {return listener_name_;}

protected:
  using TimePoint = common_util::SteadyClock::TimePoint;

  // What the stage machine does at the end of the path.
  virtual void OnPathDone() = 0;
  // Covered points of the running goal are not taken in the current stage.
  virtual bool IgnoreCoveredPoints() {return false;}
  // The current stage, for the result's log and the cleaned-area sum.
  virtual bool InSweepingStage() {return false;}

  // What a result of the goal last sent does to the stage machine.
  virtual void OnGoalResult(const WrappedResult & result);

  // Whether a chunk of the zone is pending for the next goal.
  enum class ChunkState {kReady, kLoadFailed, kEmpty, kAwaitingResumption};
  // Loads the zone's next chunk (MoveTask::UpdateNavData) when none waits (PathWaitingUnlock).
  // A failed load is the task's error (TASK_ERROR); a chunk that comes empty is reported, unless
  // a cancelled goal's rest is still to come. Called with nav_mutex_ held.
  ChunkState PrepareChunk();
  // A part of the path waits to be sent: a static zone's points, a dynamic zone's polygons.
  // nav_mutex_ held.
  bool PathWaitingUnlock() const;
  // A goal sent along the path was cancelled and its result, which may give back the rest of its
  // path, has not come: the path is not over. nav_mutex_ held.
  bool ResumptionDueUnlock() const;
  // Nothing of the zone's path is left: nothing waits, every chunk is loaded, and no cancelled
  // goal's rest is still to come. nav_mutex_ held.
  bool PathDoneUnlock() const;
  // The goals of a path run, each filled from the pending chunk (nav_mutex_ held):
  // one to its first point (`with_point` false, or a chunk without points, sends the polygons
  // alone), which keeps the chunk pending; the points of a cruise, which it takes over with the
  // outline; and the coverage of the chunk with the points covered so far, which it takes over.
  // `announce` publishes the start of the zone's sweeping first (robot event and zone status
  // ZONE_START).
  void FillStartPointGoal(int32_t mode, bool with_point);
  void FillCruiseGoal();
  void FillCoverageGoal(int32_t mode, bool announce);
  // The next goal is sent without the zone's covered points: what it reports is added to them.
  void KeepCoveredPointsAcrossGoal();
  // Marks the zone's coverage as started: zone status 1, after robot event 10000 when asked.
  void AnnounceZoneStart(bool with_event);
  // Reports a task that ends failed or cancelled in the zone status; for the destructors.
  void PublishEndZoneStatus();

  // Each step and each request to the task starts with ApplyGoalAnswers (the move task's).
  // A refused goal is taken in as a result that ends the waiting stage in error.
  void ResposeCallback(GoalHandle::SharedPtr goal_handle) override;
  virtual void OnGoalRejected();
  // A cancelled goal's late result: only its resumption data count.
  void StaleResultCallback(const WrappedResult & result) override;
  // Puts a cancelled goal's resumption points and polygons before the pending chunk when every
  // one is usable; otherwise reports them and puts the path that goal was sent with there again
  // (found by the result's goal id, whatever goal runs now). The chunk waiting is never replaced,
  // and a goal that carried no path of its own, or no path of this zone, adds nothing to it.
  // nav_mutex_ held.
  bool TakeResumptionUnlock(const WrappedResult & result);
  // The pending chunk of the next path leg, loaded when used up (nav_mutex_ held): the answer
  // of the step when it ends here (false: the load failed; true: the chunk came empty, or a
  // cancelled goal's rest is still to come), nothing when the leg's goal can be filled.
  std::optional<bool> PrepareLegChunk();

  TimePoint Now() const {return clock_->Now();}
  // Outcome of a move whose result has arrived: succeeded, unreachable or unexpected.
  int MoveResultCode(const char * arrived);
  // A move that did not succeed: an unreachable next point ends the zone (TASK_NEXTSTAGE and
  // the remedy callback; true); any other abort is unexpected (false), as is a non-abort.
  bool HandleMoveResult();
  // Sends goal_ (points and mode set) as a water-uptake move timed from now; `what` names it in
  // the error when it is not sent.
  bool SendWaterUptakeMove(const char * what);
  // The wait of a water-uptake move: its outcome once the result is in (`arrived` logged on
  // success), WATER_UPTAKE_WAITING for `limit_sec`, then the move is cancelled.
  int WaitWaterUptakeMove(const char * arrived, int64_t limit_sec, const char * timed_out);
  // Cancels a move that took too long (`text` logged): WATER_UPTAKE_TIMEOUT, or
  // WATER_UPTAKE_CANCEL_FAILED.
  int CancelTimedOutMove(const char * text);
  // A water-uptake move that timed out leaves the rest of the water uptake to the guard sweep.
  int UseGuardLogicOnTimeout(int code);
  int64_t SecondsSince(TimePoint mark) const;
  // The path of the zone has been sent and driven in full.
  bool PathFinished();
  void PublishEvent(int32_t event_id);

  // Where the covered points of the running goal are kept; null keeps none.
  CoveredPointList * covered_points_store_;
  // Points covered before the running goal, which that goal was not told of; under the
  // task-center mutex.
  CoveredPointList covered_before_goal_;
  std::atomic<int32_t> remain_time_{1073741824};
  std::atomic<int32_t> goal_phase_{0};
  int32_t task_type_;
  bool need_water_uptake_ = false;
  bool water_uptake_path_valid_ = true;
  bool guard_logic_ = false;
  std::vector<geometry_msgs::msg::PoseStamped> water_uptake_path_;
  TimePoint water_uptake_nav_time_{};
  TimePoint water_uptake_start_time_{};
  TimePoint water_uptake_req_time_{};
  int64_t water_uptake_time_ = 150;
  std::shared_ptr<WaterUptakePath::Request> water_uptake_request_;
  std::shared_ptr<WaterUptakePath::Response> water_uptake_response_;
  std::shared_future<std::shared_ptr<WaterUptakePath::Response>> water_uptake_future_;
  RemedyZoneCallback remedy_zone_callback_;
  std::shared_ptr<velkaron_protocol::msg::CleanZoneStatus> clean_zone_status_;
  // Guards points_, polygons_, the last result and the cleaned area, which other threads read.
  mutable std::mutex nav_mutex_;
  NavResult nav_result_;
  float clean_area_ = 0.0f;
  std::shared_ptr<common_util::SteadyClock> clock_;

private:
  // The path a goal along the zone's path was sent with, by the goal's id (none for a goal whose
  // result came before its send returned).
  struct SentPath
  {
    std::optional<rclcpp_action::GoalUUID> goal_id;
    std::vector<geometry_msgs::msg::PoseStamped> points;
    std::vector<geometry_msgs::msg::Polygon> polygons;
    // The goal carried a path of its own, not a leg to the chunk that stays waiting.
    bool own_path = false;
  };
  // Only a safety net: an entry goes when any result of its goal comes, or its goal is
  // cancelled without one.
  static constexpr size_t kMostSentPaths = 64;
  // What goal_ carries of the zone's path, set by the fills, for the record of sent paths.
  enum class GoalPath {kNone, kChunkStays, kOwn};

  // Keeps the path goal_ was sent with, once the planner has answered it.
  void KeepSentPath();
  // The record of the goal `goal_id`. nav_mutex_ held.
  std::deque<SentPath>::iterator FindSentPathUnlock(const rclcpp_action::GoalUUID & goal_id);
  // Forgets the path of the goal `goal_id`: its result came, or it will never come.
  void ForgetSentPath(const rclcpp_action::GoalUUID & goal_id);
  // The goal last sent, kept without an id, was refused (`goal_id` none) or has its result with
  // `goal_id`.
  void IdentifyLastSentPath(const std::optional<rclcpp_action::GoalUUID> & goal_id);
  // Puts `points` and `polygons` before the chunk waiting. nav_mutex_ held.
  void PutBeforeWaitingUnlock(
    const std::vector<geometry_msgs::msg::PoseStamped> & points,
    const std::vector<geometry_msgs::msg::Polygon> & polygons);

  PathSweepTask(
    int32_t model, int32_t cmd, int32_t priority, const int32_t & kind, const std::string & id,
    const ActionZone & zone, int32_t task_type, CoveredPointList * covered_points,
    RemedyZoneCallback remedy_zone_callback, const std::string & listener_name);

  std::string listener_name_;
  // Paths of the goals along the path whose results have not come, oldest first; under
  // nav_mutex_.
  std::deque<SentPath> sent_paths_;
  GoalPath goal_path_ = GoalPath::kNone;
  bool awaiting_resumption_ = false;
};

// Covered-points listener key of a task id: the id and a process-wide sequence number.
std::string UniqueListenerName(const std::string & task_id);

}  // namespace task_center

#endif  // TASK_CENTER_TASK_PATH_SWEEP_TASK_H
