// "do_task" requests through the real dispatch of an active task center whose scheduler thread
// is stopped, so that what a request leaves is looked at before anything runs it. Input: model
// and command as two little-endian 16-bit numbers, then the payload.
//
// Whatever the request: a reply that is not a success carries no reply bytes and queues nothing;
// a refused location or map-set request leaves the current map and the history file as they
// were; a refused station visit or station recovery leaves the recorded visit and the
// station-task error flag as they were, while a visit that finds no station is no refusal: it
// is recorded as failed, with the flag, for the recovery to re-issue; every
// goal a queued task would send the planner (its zones turned into goals by the move task's own
// step) and every pose the location request publishes carries coordinates on a map.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/message_lite.h>
#include <nav2_msgs/srv/load_map.hpp>
#include <rclcpp/rclcpp.hpp>
#include <velkaron_protocol/msg/localization_map_and_pose.hpp>

#include "fuzz_support.h"
#include "map_files/map_paths.h"
#include "robot/data_center.pb.h"
#include "robot/task_center.pb.h"
#include "task_center_process.h"
#include "task_center/do_task_request.h"
#include "task_center/map_id_holder.h"
#include "task_center/task/move_task.h"
#include "task_center/task/navigation_task.h"
#include "task_center/task/patrol_cleaning_composite_task.h"
#include "task_center/task/sweep_composite_task.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"
#include "task_center/task_handler.h"

namespace
{

using velkaron_fuzz::Check;
using LoadMap = nav2_msgs::srv::LoadMap;
using Report = velkaron_protocol::msg::LocalizationMapAndPose;

// Any map lies within this many metres of its origin.
constexpr double kMapReach = 1.0e5;
// Complete maps of the harness's map directory, named by the seeds' requests.
const char * const kMaps[] = {"m1", "m2", "floor_1", "floor_2"};

// The harness's own idea of a coordinate on a map, independent of the controller's checks.
bool OnAMap(double value)
{
  return std::isfinite(value) && std::fabs(value) <= kMapReach;
}

bool PoseOnAMap(const geometry_msgs::msg::Pose & pose)
{
  const auto & q = pose.orientation;
  return OnAMap(pose.position.x) && OnAMap(pose.position.y) && std::isfinite(pose.position.z) &&
         std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// The message type of the query replies, which callers parse.
std::unique_ptr<google::protobuf::MessageLite> ReplyType(int32_t model, int32_t cmd)
{
  if (model != 101) {
    return nullptr;
  }
  switch (cmd) {
    case 1001: return std::make_unique<task_center::FsmStatus>();
    case 1002: return std::make_unique<data_center::MapInfo>();
    case 1005: return std::make_unique<task_center::TaskIdInfo>();
    case 1006: return std::make_unique<task_center::LocationScore>();
    case 1007: return std::make_unique<task_center::RobotInfoLevelZero>();
    default: return nullptr;
  }
}

// A move task that only turns a zone into goals, as the moving tasks' steps do.
class GoalProbe : public task_center::MoveTask
{
public:
  explicit GoalProbe(const task_center::ActionZone & zone)
  : MoveTask(0, 0, 0, 0, "goal_probe")
  {
    action_zone_ = zone;
    point_index_ = 0;
  }
  ~GoalProbe() override {DetachGoalCallbacks();}
  bool DoTask() override {return true;}
  void ResultCallback(const WrappedResult &) override {}
};

// Every goal the task's zone becomes is made, batch by batch, and carries coordinates on a map.
void CheckGoals(task_center::MoveTask & task)
{
  const int32_t count = task.action_zone_.action_data().action_pts_size();
  for (;;) {
    Check(task.UpdateNavData());
    for (const auto & stamped : task.points_) {
      Check(PoseOnAMap(stamped.pose));
    }
    for (const auto & polygon : task.polygons_) {
      for (const auto & point : polygon.points) {
        Check(OnAMap(point.x) && OnAMap(point.y));
      }
    }
    task.points_.clear();
    task.polygons_.clear();
    if (task.action_zone_.dynamic_nav() || task.point_index_ >= count) {
      break;
    }
  }
  if (task.action_zone_.clean_speed_mode() == task_center::CLEAN_SPEED_DIY) {
    Check(std::isfinite(task.action_zone_.max_speed()));
  }
}

void CheckZoneGoals(const task_center::ActionZone & zone)
{
  GoalProbe probe(zone);
  CheckGoals(probe);
}

// The goals of a task the request queued: its own zone, or the zones of the job's steps.
void CheckQueuedGoals(
  task_center::TaskInterface * task, const task_center::DoTaskSrv::Request & request)
{
  if (auto * navigation = dynamic_cast<task_center::NavigationTask *>(task)) {
    navigation->point_index_ = 0;
    CheckGoals(*navigation);
  } else if (auto * patrol = dynamic_cast<task_center::PatrolCleaningCompositeTask *>(task)) {
    for (const auto & step : patrol->task_desc_.sub_task()) {
      if (step.type() != task_center::SubTaskDescTypeStation) {
        CheckZoneGoals(step.action_zone());
      }
    }
  } else if (dynamic_cast<task_center::SweepCompositeTask *>(task) != nullptr) {
    // The job runs its cleaning steps' zones as the request gave them.
    task_center::TaskDesc desc;
    Check(desc.ParseFromArray(request.biz_data.data(), static_cast<int>(request.biz_data.size())));
    for (const auto & step : desc.sub_task()) {
      if (step.type() == task_center::SubTaskDescTypeClean) {
        CheckZoneGoals(step.action_zone());
      }
    }
  }
}

std::string HistoryFile()
{
  std::ifstream in(task_center::ResolveFixedPath(task_center::HistoryMapFile), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The task center beside the map server it loads maps from and a recorder of the initial poses
// it publishes; its scheduler is stopped.
class Controller
{
public:
  Controller()
  : nodes_("do_task_fuzzer")
  {
    nodes_.StopScheduler();
    for (const char * map : kMaps) {
      for (const char * file : {"/map.pgm", "/map.yaml", "/map.pbstream"}) {
        Check(velkaron_fuzz::WriteFile(
            task_center::ResolveFixedPath(task_center::MapDirectory) + "/" + map + file, "map"));
      }
    }
    load_map_ = nodes_.Peer().create_service<LoadMap>("/map_server/load_map",
        [](const std::shared_ptr<LoadMap::Request>, std::shared_ptr<LoadMap::Response> out) {
          out->result = LoadMap::Response::RESULT_SUCCESS;
        });
    poses_ = nodes_.Peer().create_subscription<Report>("localization_map_and_pose",
        rclcpp::QoS(100), [this](const std::shared_ptr<const Report> report) {
          std::lock_guard<std::mutex> lock(mutex_);
          reports_.push_back(*report);
        });
    nodes_.Spin();
  }

  void Stop() {nodes_.Stop();}

  task_center::TaskCenter & Center() {return nodes_.Center();}

  size_t ReportCount()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_.size();
  }

  // Waits (bounded) for the initial pose published after `seen` others; traps when none comes.
  Report NextReport(size_t seen)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (reports_.size() > seen) {
          return reports_[seen];
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    Check(false);
    return Report();
  }

private:
  velkaron_fuzz::TaskCenterWithPeer nodes_;
  rclcpp::Service<LoadMap>::SharedPtr load_map_;
  rclcpp::Subscription<Report>::SharedPtr poses_;
  std::mutex mutex_;
  std::vector<Report> reports_;
};

// The recorded station visit and the station-task error flag, which a refused visit or recovery
// must leave alone.
struct StationRecord
{
  std::string visit;
  bool return_wait_point;
  bool error;

  bool operator==(const StationRecord & other) const
  {
    return visit == other.visit && return_wait_point == other.return_wait_point &&
           error == other.error;
  }
};

StationRecord StationState(task_center::TaskCenter & center)
{
  std::lock_guard<task_center::TaskCenterMutex> lock(center.mutex_);
  return {center.station_info_.SerializeAsString(), center.station_info_need_return_wait_point,
    center.error_station_task_flag_.load()};
}

// The answer to a station visit that found no station: a failed visit, not a refused request.
constexpr char kNoStationFound[] = "find base station failed.";

bool Is(const task_center::DoTaskSrv::Request & request, int32_t model, int32_t cmd)
{
  return request.model == model && request.cmd == cmd;
}

std::set<task_center::TaskInterface *> Queued(task_center::TaskCenter & center)
{
  std::lock_guard<task_center::TaskCenterMutex> lock(center.mutex_);
  return std::set<task_center::TaskInterface *>(center.task_queue_.begin(),
           center.task_queue_.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  static Controller * const controller = [] {
      auto * made = new Controller();
      // Registered after the task center's globals exist, so it runs before they are destroyed.
      std::atexit([] {controller->Stop();});
      return made;
    }();
  if (size < 4) {
    return 0;
  }
  task_center::TaskCenter & center = controller->Center();
  auto request = std::make_shared<task_center::DoTaskSrv::Request>();
  auto response = std::make_shared<task_center::DoTaskSrv::Response>();
  request->model = static_cast<int32_t>(data[0] | (data[1] << 8));
  request->cmd = static_cast<int32_t>(data[2] | (data[3] << 8));
  request->biz_data.assign(data + 4, data + size);

  const std::set<task_center::TaskInterface *> before = Queued(center);
  const std::string map_before = task_center::CurrentMapId.Get();
  const std::string history_before = HistoryFile();
  const size_t reports_before = controller->ReportCount();
  const StationRecord station_before = StationState(center);
  task_center::TaskHandler::GetInstance().Dispatch(request, response);

  // Whatever was answered, the reply bytes of a query parse as the query's reply.
  if (const auto reply = ReplyType(request->model, request->cmd)) {
    Check(reply->ParseFromArray(response->reply.data(), static_cast<int>(response->reply.size())));
  }
  // A refusal carries no reply bytes and queues nothing.
  Check(response->code == 0 || response->reply.empty());
  std::vector<task_center::TaskInterface *> added;
  for (auto * task : Queued(center)) {
    if (before.count(task) == 0) {
      added.push_back(task);
    }
  }
  Check(response->code == 0 || added.empty());

  if (Is(*request, 1, 1) && response->code == 0) {
    // The pose published for the localization lies on the map it names.
    const Report report = controller->NextReport(reports_before);
    Check(report.header.frame_id == "map");
    Check(PoseOnAMap(report.pose.pose));
  }
  if (response->code != 0 && (Is(*request, 1, 1) || Is(*request, 102, 2002))) {
    Check(task_center::CurrentMapId.Get() == map_before);
    Check(HistoryFile() == history_before);
  }
  const bool visit = Is(*request, 2, 103) || Is(*request, 10, 103);
  if (visit && response->message == kNoStationFound) {
    // The visit asked for is what the recovery will re-issue.
    task_center::SupplyTagMessage tag;
    Check(tag.ParseFromArray(request->biz_data.data(), static_cast<int>(request->biz_data.size())));
    const StationRecord failed = StationState(center);
    Check(failed.error && !failed.return_wait_point);
    std::lock_guard<task_center::TaskCenterMutex> lock(center.mutex_);
    Check(center.station_info_.tag() == tag.tag());
  } else if (response->code != 0 && (visit || Is(*request, 200, 30003))) {
    // A recovery that finds no station records again the visit it re-issued: nothing changes.
    Check(StationState(center) == station_before);
  }

  // What each queued task would send the planner; then the queue is left as it was found.
  for (auto * task : added) {
    CheckQueuedGoals(task, *request);
  }
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center.mutex_);
    auto & queue = center.task_queue_;
    for (auto * task : added) {
      queue.erase(std::remove(queue.begin(), queue.end(), task), queue.end());
      if (center.current_task_ == task) {
        center.current_task_ = nullptr;
      }
      // Taken back unrun: no job record goes out for it.
      task->queued_ = false;
    }
    std::make_heap(queue.begin(), queue.end(), task_center::TaskPriorityCompare());
  }
  for (auto * task : added) {
    delete task;
  }
  return 0;
}
