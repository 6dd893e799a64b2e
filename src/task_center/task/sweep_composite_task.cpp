/*
 * Runs a cleaning job as a list of steps: zone sweeps, base-station visits and a closing rest at
 * the wait point. The constructor checks the description and copies its steps into entries; each
 * UpdateSubTask call then looks at the entry under the cursor and starts its task, or first a ride
 * to that step's map. Zones that a sweep hands back are remembered by index and inserted later as
 * extra entries. Sweeps record covered points in per-step lists owned by the job, and these are
 * merged into the description uploaded when the job is destroyed.
 */
#include "task_center/task/sweep_composite_task.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <rclcpp/rclcpp.hpp>

#include "common_util/outside_values.h"
#include "task_center/error_report.h"
#include "task_center/grpc/task_upload.h"
#include "task_center/param_manager.h"
#include "task_center/task/base_clean_composite_task.h"
#include "task_center/task/composite_steps.h"
#include "task_center/task/station_task_param.h"
#include "task_center/task/station_task_total.h"
#include "task_center/task/step_on_map.h"
#include "task_center/task/sweep_task.h"
#include "task_center/task/task_params.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"
#include "task_center/topic_pub_manager.h"

namespace task_center
{

namespace
{

constexpr int kErrorUnsupportedCmd = 100500003;
constexpr int32_t kEventJobStart = 10000;
constexpr int32_t kEventJobOver = 10001;
constexpr int32_t kEventNextZone = 10006;
constexpr int kErrorNoStation = 100500059;
// Model and command a job's base-station visits run as.
constexpr int32_t kStationVisitModel = 2;
constexpr int32_t kStationVisitCmd = 103;

// Without a task center the event is dropped, so callers need no check of their own.
void PublishEvent(int32_t event_id)
{
  if (const std::shared_ptr<TaskCenter> center = TaskCenterInstance()) {
    center->PublishRobotEvent(event_id, {});
  }
}

}  // namespace

SweepCompositeTask::SweepCompositeTask(int32_t model, int32_t cmd, const TaskDesc & desc)
: CompositeTask(model, cmd, TaskPriority::CLEANING, TaskKind::CLEANING, desc.id()),
  task_desc_(desc)
{
  // A refused job must still have valid cursors, because FillTaskAndMapId and GetTaskDescWithTrace
  // compare cur_entry_ with end().
  cur_entry_ = next_entry_ = entries_.end();
  if (model != 4 || cmd != 2001) {
    errornum_ = 10003;
    errormsg_ = "ModelId " + std::to_string(model) + " unsupport CMD " + std::to_string(cmd);
    ReportError(kErrorUnsupportedCmd, "%s", errormsg_.c_str());
    return;
  }
  const std::string too_many = JobStepsRefusal(task_desc_);
  if (!too_many.empty()) {
    errornum_ = 10006;
    errormsg_ = too_many;
    ReportError(kErrorPlaneInputRefused, "SweepCompositeTask %s, refused", too_many.c_str());
    return;
  }
  const int count = task_desc_.sub_task_size();
  // The tag of a closing station step is overwritten before task_desc_ is copied, so the trace and
  // the entries carry the same tag.
  if (ParamOr(&ParamManager::station_task_after_sweep) && count > 0 &&
    task_desc_.sub_task(count - 1).type() == SubTaskDescTypeStation)
  {
    task_desc_.mutable_sub_task(count - 1)->mutable_station_desc()->set_tag(
      DEEP_SELF_CLEAN_FINAL);
  }
  RCLCPP_INFO(TaskCenterLogger(), "SweepCompositeTask init %d sub_tasks.", count);
  // The trace starts with its clean steps emptied of points; GetTaskDescWithTrace fills them from
  // zone_traces_. A job refused above this line keeps a trace without steps.
  trace_task_desc_ = task_desc_;
  for (auto & step : *trace_task_desc_.mutable_sub_task()) {
    if (step.type() == SubTaskDescTypeClean) {
      step.mutable_action_zone()->mutable_action_data()->clear_action_pts();
    }
  }
  // Sized once, before any sweep exists: each sweep is given a pointer to one element, and a later
  // resize could move the elements away from under it.
  zone_traces_.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const SubTaskDesc & step = task_desc_.sub_task(i);
    // The last value, the origin index, ties an entry to its step in task_desc_ and to its point
    // list. It stays correct when inserted entries shift the positions in entries_. The flag
    // before it lets clean steps ask for a remedy.
    entries_.push_back(SubTaskEntry{step, step.type() == SubTaskDescTypeClean, i});
  }
  cur_entry_ = next_entry_ = entries_.begin();
  // Refused now rather than queued half-built: a step that could never be started.
  const std::string cur_map = ReportedMapId();
  // The first unusable step ends the check. Bad values give 10006, a map or type that cannot be
  // served gives 10009.
  for (int i = 0; i < count; ++i) {
    const SubTaskDesc & step = task_desc_.sub_task(i);
    const std::string unusable = StepValuesRefusal(step);
    if (!unusable.empty()) {
      errornum_ = 10006;
      errormsg_ = unusable;
      ReportError(kErrorPlaneInputRefused, "SweepCompositeTask sub task %d: %s, refused", i,
        unusable.c_str());
      return;
    }
    const std::string why = StepRefusal(step, cur_map);
    if (!why.empty()) {
      errornum_ = 10009;
      errormsg_ = "SweepCompositeTask sub task " + std::to_string(i) + " " + why;
      RCLCPP_WARN(TaskCenterLogger(), "%s", errormsg_.c_str());
      return;
    }
  }
}

SweepCompositeTask::~SweepCompositeTask()
{
  // Has to come before the upload below, which moves trace_task_desc_ away.
  GetTaskDescWithTrace();
  // A job without a record never ran: it has no last progress either.
  if (UploadJobRecord(*this, std::move(trace_task_desc_))) {
    PublishProgress(-1);
  }
  // A visit goes before the hold it may still share the station with.
  sub_task_.reset();
  // A robbed sweep points into zone_traces_ and may call back into this job, so it is released
  // while both still exist.
  robed_task_.reset();
  bs_handle_.reset();
}

// An empty string means the step is accepted. Station steps pass without a map check here, since
// their map is only read from the station handle in StartStationVisit.
std::string SweepCompositeTask::StepRefusal(const SubTaskDesc & step, const std::string & cur_map)
{
  switch (step.type()) {
    case SubTaskDescTypeClean:
      return StepMapRefusal(step.action_zone().map_id_str(), cur_map);
    case SubTaskDescTypeStation:
    case SubTaskDescTypeWaitStationPointRest:
      return "";
    default:
      return "has unknown type " + std::to_string(step.type());
  }
}

// Affects only sweeps made afterwards. With an empty call, MakeSweep falls back to
// BottomOperateCall().
void SweepCompositeTask::SetSweepDeps(
  ActuatorWorker::Call call, std::shared_ptr<common_util::SteadyClock> clock)
{
  sweep_call_ = std::move(call);
  sweep_clock_ = std::move(clock);
}

void SweepCompositeTask::FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status)
{
  if (sub_task_) {
    sub_task_->FillFsmStatus(status);
  } else {
    status.sub_status = FSM_SUB_STATUS_IGNORE;
  }
}

bool SweepCompositeTask::FillTaskAndMapId(velkaron_protocol::msg::TaskAndMapId & ids)
{
  ids.task_id = task_desc_.id();
  ids.map_id = ReportedMapId();
  // At the end of the list the sub task id is left untouched. An inserted remedy entry reports the
  // uuid of the step it repeats.
  if (cur_entry_ != entries_.end() && cur_entry_->origin_index < task_desc_.sub_task_size()) {
    ids.sub_task_id = task_desc_.sub_task(cur_entry_->origin_index).uuid();
  }
  return true;
}

// The base class stores the status first, so the upload, which is given this task, finds the new
// value.
void SweepCompositeTask::SetTaskStatus(TaskStatus status)
{
  TaskInterface::SetTaskStatus(status);
  UploadTaskRecordStatus(this);
}

bool SweepCompositeTask::DoRobedRecover()
{
  return UpdateSubTask();
}

// An index outside the steps, such as -1 at the end of the job, is sent as it is but without a sub
// task id. Starting step 2 of 5 gives finished 2 and total 5, as steps 0 and 1 lie behind it.
void SweepCompositeTask::PublishProgress(int32_t index)
{
  velkaron_protocol::msg::TaskProgress progress;
  progress.task_id = task_desc_.id();
  progress.task_name = task_desc_.name();
  const int count = task_desc_.sub_task_size();
  if (index >= 0 && index < count) {
    progress.sub_task_id = task_desc_.sub_task(index).uuid();
  }
  progress.finished = index;
  progress.total = count;
  TopicPubManager * pubs = TopicPubManager::GetInstance();
  if (pubs->publisher_task_progress != nullptr) {
    pubs->publisher_task_progress->Publish(progress);
  }
}

// Waiting remedies count as a stage even with the cursor at the end; without that test the job
// would finish before they were inserted.
bool SweepCompositeTask::HasNextStage() const
{
  return next_entry_ != entries_.end() || !remedy_indices_.empty();
}

// Moves the job on by one started task. The loop repeats only to pass over rest steps that are not
// last; every other path returns. At the end of the list with no remedies waiting, true is
// returned and sub_task_ is empty.
bool SweepCompositeTask::UpdateSubTask()
{
  if (OwnStatus() == TaskStatus::TASK_ROBED && next_entry_ != entries_.begin() && sub_task_) {
    // next_entry_ already stands behind the robbed step, so it goes back by one and the step is
    // dispatched again. For a clean step MakeSweep then returns the task kept here instead of a
    // new one.
    robed_task_ = std::move(sub_task_);
    --next_entry_;
  }
  for (;;) {
    cur_entry_ = next_entry_;
    PublishProgress(cur_entry_ == entries_.end() ? -1 : cur_entry_->origin_index);
    if (cur_entry_ == entries_.end()) {
      if (!remedy_indices_.empty()) {
        InsertRemedies(entries_.end());
        return Dispatch(cur_entry_->sub_task_desc);
      }
      RCLCPP_INFO(TaskCenterLogger(), "SweepCompositeTask over");
      PublishEvent(kEventJobOver);
      sub_task_.reset();
      return true;
    }
    // Refers to the entry found on this pass. After InsertRemedies the cursor stands on the first
    // remedy, which is why those branches dispatch cur_entry_ and not this copy.
    const SubTaskDesc step = cur_entry_->sub_task_desc;
    const std::string cur_map = ReportedMapId();
    if (step.type() == SubTaskDescTypeWaitStationPointRest) {
      if (std::next(cur_entry_) != entries_.end()) {
        RCLCPP_INFO(TaskCenterLogger(), "Go wait station point rest not last task, skip it");
        ++next_entry_;
        continue;
      }
      // Remedies go in front of the rest, so that the rest stays the last entry and is reached
      // again after them.
      if (!remedy_indices_.empty()) {
        InsertRemedies(cur_entry_);
        return Dispatch(cur_entry_->sub_task_desc);
      }
      return StartWaitPointRest();
    }
    // Remedies wait as long as the next step is another sweep on the current map, and run before
    // anything else. With sweeps 0 and 1 on one map and a station visit 2, a remedy for 0 runs
    // after 1 and before 2.
    if (!remedy_indices_.empty() &&
      !(step.type() == SubTaskDescTypeClean && step.action_zone().map_id_str() == cur_map))
    {
      InsertRemedies(cur_entry_);
      return Dispatch(cur_entry_->sub_task_desc);
    }
    return Dispatch(step);
  }
}

// Inserts the whole original steps in front of position and sets both cursors on the first of
// them. Each insertion lands before the previous one, so walking backwards keeps the order:
// indices 1 and 3 before step S go in as 3, then 1, giving 1, 3, S.
void SweepCompositeTask::InsertRemedies(Entries::iterator position)
{
  RCLCPP_INFO(TaskCenterLogger(), "Insert remedy sweep task");
  for (auto it = remedy_indices_.rbegin(); it != remedy_indices_.rend(); ++it) {
    RCLCPP_INFO(TaskCenterLogger(), "remedy zone origin index : %d", *it);
    position = entries_.insert(position, SubTaskEntry{task_desc_.sub_task(*it), false, *it});
  }
  cur_entry_ = next_entry_ = position;
  // Cleared so that the same remedies are not inserted twice and the next one may name another
  // map.
  remedy_map_id_.clear();
  remedy_indices_.clear();
}

bool SweepCompositeTask::Dispatch(const SubTaskDesc & step)
{
  switch (step.type()) {
    case SubTaskDescTypeClean:
      return StartCleaning(step);
    case SubTaskDescTypeStation:
      return StartStationVisit(step);
    case SubTaskDescTypeWaitStationPointRest:
      return StartWaitPointRest();
    default:
      return false;
  }
}

// NextStepOnMap either calls make_step or returns a different task, the ride to step_map; the made
// flag tells which. Only a made step advances next_entry_. On failure sub_task_ and the cursor
// stay as they were.
bool SweepCompositeTask::StartOnStepMap(
  const std::string & step_map, const std::function<std::shared_ptr<TaskInterface>()> & make_step)
{
  bool made = false;
  std::shared_ptr<TaskInterface> next = NextStepOnMap(step_map,
      [&made, &make_step]() -> std::shared_ptr<TaskInterface> {
        made = true;
        return make_step();
      });
  if (!next) {
    return false;
  }
  sub_task_ = std::move(next);
  if (made) {
    change_map_times_ = 0;
    ++next_entry_;
  } else {
    // After the ride the same entry is looked at again.
    ++change_map_times_;
    RCLCPP_INFO(TaskCenterLogger(), "Try to change map, times %d", change_map_times_);
  }
  return true;
}

bool SweepCompositeTask::StartCleaning(const SubTaskDesc & step)
{
  return StartOnStepMap(step.action_zone().map_id_str(), [this, &step] {return MakeSweep(step);});
}

std::shared_ptr<TaskInterface> SweepCompositeTask::MakeSweep(const SubTaskDesc & step)
{
  // The resumed task keeps its own progress, so no zone event is published for it. The move leaves
  // robed_task_ empty, and the next clean step builds a new sweep.
  if (robed_task_) {
    RCLCPP_INFO(TaskCenterLogger(), "recover robed task");
    return std::move(robed_task_);
  }
  const ActionZone & zone = step.action_zone();
  PublishEvent(cur_entry_ == entries_.begin() ? kEventJobStart : kEventNextZone);
  RCLCPP_INFO(TaskCenterLogger(), "cur stage origin index : %d", cur_entry_->origin_index);
  const bool need_water = zone.mop() != CLEAN_TYPE_OFF || zone.self_clean_in_clean_start();
  // Stays empty for inserted remedy entries, so a remedy sweep cannot ask for another remedy and
  // the list cannot grow without end.
  RemedyZoneCallback remedy;
  if (cur_entry_->remedy_enabled) {
    remedy = [this](const ActionZone & remedy_zone) {AddRemedyZoneCb(remedy_zone);};
  }
  // The point list is chosen by origin index, so a remedy sweep is given the same list as the
  // sweep it repeats.
  auto sweep = std::make_shared<SweepTask>(need_water, zone, task_desc_.task_type(),
      &zone_traces_[static_cast<size_t>(cur_entry_->origin_index)], std::move(remedy),
      sweep_call_ ? sweep_call_ : ActuatorWorker::BottomOperateCall());
  if (sweep_clock_) {
    sweep->SetClock(sweep_clock_);
  }
  return sweep;
}

bool SweepCompositeTask::StartStationVisit(const SubTaskDesc & step)
{
  // The handle outlives a ride: when the same entry is looked at again after the map change, the
  // one already held is used. MakeVisit then hands it over to the visit.
  if (!bs_handle_) {
    bs_handle_ = std::make_unique<velkaron_base_station_manager::BSHandle>(
      CancelOnLeaseLoss(this), SupplyTagMessage());
  }
  const auto after = std::next(cur_entry_);
  // True only when exactly one entry follows and it is the rest: yes for sweep, station, rest; no
  // for station, sweep, rest. The end test comes first because std::next must not step past end().
  const bool return_wait_point = after != entries_.end() && std::next(after) == entries_.end() &&
    after->sub_task_desc.type() == SubTaskDescTypeWaitStationPointRest;
  if (return_wait_point) {
    RCLCPP_INFO(TaskCenterLogger(), "touch station_info_need_return_wait_point");
  }
  const std::shared_ptr<TaskCenter> center = TaskCenterInstance();
  const auto record_visit = [&center, &step, return_wait_point] {
      if (center) {
        // The scheduler holds the task-center mutex here.
        center->error_station_task_flag_.store(false);
        center->station_info_.CopyFrom(step.station_desc());
        center->station_info_need_return_wait_point = return_wait_point;
      }
    };
  const velkaron_base_station_manager::StationInfo station = bs_handle_->Get();
  if (station.station_id.empty()) {
    // Recording clears the error flag, so the flag can be set only after it.
    record_visit();
    if (center) {
      center->SetErrorStationTaskFlagUnlock(true);
    }
    errornum_ = 30003;
    errormsg_ = "SweepCompositeTask find no base station.";
    ReportError(kErrorNoStation, "%s", errormsg_.c_str());
    SetTaskStatus(TaskStatus::TASK_ERROR);
    return false;
  }
  // Recorded once the visit (or the ride to its floor) starts: a step that can never start
  // leaves an earlier failed visit recorded for the robot monitor to take up.
  if (!StartOnStepMap(station.station_meta.map_id(), [this, &step] {return MakeVisit(step);})) {
    return false;
  }
  record_visit();
  return true;
}

std::shared_ptr<TaskInterface> SweepCompositeTask::MakeVisit(const SubTaskDesc & step)
{
  StationTaskParam param;
  UpdateStationTaskParam(step.station_desc(), param);
  // A final visit (other than an inserted self-cleaning) may keep the robot in the station.
  int32_t visit_priority = TaskPriority::STATION;
  // Being last is judged on the entries as they are now, with waiting remedies already inserted
  // ahead of this visit. The job takes over the visit's priority, so both rank alike while the
  // robot stays in.
  if (ParamOr(&ParamManager::final_deep_self_clean_do_not_out) &&
    std::next(cur_entry_) == entries_.end() && param.supply_tag != DEEP_SELF_CLEAN_INSERT)
  {
    visit_priority = TaskPriority::STAY_IN_STATION;
    param.do_not_out = true;
    priority_ = TaskPriority::STAY_IN_STATION;
  }
  RCLCPP_INFO(TaskCenterLogger(),
    "Create base-station task, final_deep_self_clean_do_not_out is %d, SweepCompositeTask "
    "Priority is %d.", param.do_not_out ? 1 : 0, GetPriority());
  return MakeStationVisit(kStationVisitModel, kStationVisitCmd, visit_priority, param,
           std::move(bs_handle_));
}

// The cursor advances only once the rest task exists; a failed start leaves the entry to be looked
// at again.
bool SweepCompositeTask::StartWaitPointRest()
{
  std::shared_ptr<TaskInterface> rest = MakeWaitPointRest();
  if (!rest) {
    return false;
  }
  sub_task_ = std::move(rest);
  ++next_entry_;
  return true;
}

// The first zone fixes the map for the whole batch, and zones of another map are dropped with a
// warning. What is stored is the index of the current step, not the zone passed in, so the remedy
// repeats the complete step.
void SweepCompositeTask::AddRemedyZoneCb(const ActionZone & zone)
{
  if (remedy_map_id_.empty()) {
    remedy_map_id_ = zone.map_id_str();
  }
  if (zone.map_id_str() != remedy_map_id_) {
    RCLCPP_WARN(TaskCenterLogger(),
      "inconsistent map id between zone remedy info and new remedy zone");
    return;
  }
  if (next_entry_ != entries_.begin() && cur_entry_ != entries_.end()) {
    remedy_indices_.push_back(cur_entry_->origin_index);
  }
}

// Brings the trace up to the current step and returns a copy. Steps before trace_index_ were
// filled by earlier calls and are skipped.
TaskDesc SweepCompositeTask::GetTaskDescWithTrace()
{
  const int count = trace_task_desc_.sub_task_size();
  if (count == 0) {
    return trace_task_desc_;
  }
  const int limit = cur_entry_ == entries_.end() ? count - 1 : cur_entry_->origin_index;
  int i = trace_index_;
  for (; i <= limit && i < count; ++i) {
    SubTaskDesc * step = trace_task_desc_.mutable_sub_task(i);
    if (step->type() != SubTaskDescTypeClean) {
      continue;
    }
    auto * points = step->mutable_action_zone()->mutable_action_data()->mutable_action_pts();
    // A step can be filled more than once while its sweep goes on, so the old points are removed
    // before the list is copied again.
    points->Clear();
    for (const auto & covered : zone_traces_[static_cast<size_t>(i)]) {
      ActionPoint * point = points->Add();
      point->set_x(covered.x);
      point->set_y(covered.y);
      point->set_angle(covered.z);
    }
  }
  // Points back at the last step filled, whose list may still grow. With limit 2 the loop ends at
  // i = 3 and 2 is stored, so the next call fills step 2 again. The max keeps the index from going
  // below 0.
  trace_index_ = std::max(i - 1, 0);
  return trace_task_desc_;
}

}  // namespace task_center
