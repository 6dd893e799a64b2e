/*
 * Answers requests to set, delete and query the robot's map. Setting a map first records it as the
 * default, then waits briefly for a global pose, and last switches to the map, sending
 * localization the pose with the state file's path and having the map server load the description
 * beside it. That last step runs inside ChangeMap, under the map manager's switch mutex, so that
 * two switches cannot mix their messages. The handlers share CurrentMapId with the map manager,
 * which falls back to the history file while that id is empty.
 */
#include "task_center/map_request_handler.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <geometry_msgs/msg/pose_stamped.hpp>
#include <nav2_msgs/srv/load_map.hpp>
#include <velkaron_protocol/msg/localization_map_and_pose.hpp>

#include "common_util/outside_values.h"
#include "common_util/util_lifecycle.h"
#include "robot/data_center.pb.h"
#include "robot/task_center.pb.h"
#include "task_center/client_manager.h"
#include "task_center/do_task_request.h"
#include "task_center/error_report.h"
#include "task_center/map_manager.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"
#include "task_center/topic_pub_manager.h"
#include "task_handler_reply.h"

namespace task_center
{

namespace
{

constexpr int kErrorRequestDataEmpty = 100500007;
constexpr int kErrorMapSetIdIllegal = 100500062;
constexpr int kErrorGetRobotPosition = 100500063;
constexpr int kErrorStatePathWithoutKey = 100500064;
constexpr int kErrorLoadMap = 100500065;

const char kGlobalPoseTopic[] = "globalpose";
const char kMapFrame[] = "map";
const char kStateFileKey[] = ".pbstream";
const char kDescriptionFileKey[] = ".yaml";
constexpr std::chrono::milliseconds kGlobalPoseWait{500};
constexpr int64_t kLoadMapTimeoutMs = 10000;

bool ParsePayload(const std::vector<uint8_t> & bytes, google::protobuf::MessageLite & message)
{
  return ParseProtobufData(bytes.data(), bytes.data() + bytes.size(), message);
}

// The first pose on "globalpose" within kGlobalPoseWait, through a subscription that lives
// only for the wait.
std::optional<geometry_msgs::msg::Pose> WaitForGlobalPose(
  const std::shared_ptr<TaskCenter> & node, const rclcpp::CallbackGroup::SharedPtr & group)
{
  // Shared with the callback, which may still be running on another thread after the wait.
  struct Holder
  {
    // Guards pose and refusal_reported, which the callback and the waiting thread both reach.
    std::mutex mutex;
    std::condition_variable received;
    std::optional<geometry_msgs::msg::Pose> pose;
    bool refusal_reported = false;
  };
  auto holder = std::make_shared<Holder>();
  rclcpp::SubscriptionOptions options;
  // The calling thread blocks below, so the callback needs a group that may run meanwhile; in a
  // mutually exclusive group shared with the caller it would not run until the wait was over.
  options.callback_group = group;
  auto subscription = node->create_subscription<geometry_msgs::msg::PoseStamped>(
    kGlobalPoseTopic, rclcpp::QoS(rclcpp::KeepLast(1)),
    [holder](geometry_msgs::msg::PoseStamped::ConstSharedPtr message) {
      const bool usable = UsableSpacePose(message->pose);
      {
        std::lock_guard<std::mutex> lock(holder->mutex);
        if (!usable) {
          // Localization must not be started from a pose that is no pose; one line a wait.
          if (!holder->refusal_reported) {
            holder->refusal_reported = true;
            ReportError(kErrorPlaneInputRefused, "global pose out of range, refused");
          }
          return;
        }
        // A further usable message that comes in before the waiting thread wakes replaces this
        // pose.
        holder->pose = message->pose;
      }
      // Notified after the lock is released, so the woken thread can take the mutex at once.
      holder->received.notify_all();
    },
    options);
  std::optional<geometry_msgs::msg::Pose> pose;
  {
    std::unique_lock<std::mutex> lock(holder->mutex);
    // The condition is tested before sleeping too, so a pose that came in ahead of the wait is not
    // missed. After 500 ms without a usable one, pose stays empty.
    holder->received.wait_for(lock, kGlobalPoseWait, [&holder] {return holder->pose.has_value();});
    pose = holder->pose;
  }
  subscription.reset();
  return pose;
}

}  // namespace

// Returns false just when the switch was made but the map was not loaded. A refused request
// returns true, with the reason in the reply.
bool MapRequestHandler::HandleMapSet(
  const std::shared_ptr<Request> & request, const std::shared_ptr<Response> & response)
{
  if (request->biz_data.empty()) {
    ReportError(kErrorRequestDataEmpty, "HandleMapSet request data empty");
    Reply(response, kDoTaskIllegalParameter, "request parameter empty");
    return true;
  }
  task_center::SetDefaultMap set_default_map;
  if (!ParsePayload(request->biz_data, set_default_map)) {
    ReportError(kErrorParseBizData, "Parse request biz_data failed");
    Reply(response, kDoTaskPayloadUnreadable, kReplyPayloadUnreadable);
    return true;
  }
  const std::string & map_id = set_default_map.map_id_str();
  if (map_id.empty()) {
    ReportError(kErrorMapSetIdIllegal, "HandleMapSet request map id illegal id:%s", map_id.c_str());
    Reply(response, kDoTaskIllegalParameter, "request parameter illegal");
    return true;
  }
  // Writes the history and sets the current id before the pose is waited for, so a failure here
  // leaves nothing to undo. Unless another switch comes in between, ChangeMap later finds map_id
  // already in the history; it still returns the paths and runs the load step.
  if (!map_manager::SetDefaultMap(CurrentMapId, map_id)) {
    Reply(response, kDoTaskFailed, "request parameter illegal or map not data");
    return true;
  }

  const std::shared_ptr<TaskCenter> node = TaskCenterInstance();
  velkaron_protocol::msg::LocalizationMapAndPose report;
  std::optional<geometry_msgs::msg::Pose> pose;
  if (node) {
    // Made once and kept in the member, since the node itself holds just a weak pointer to its
    // groups. The true lets the node's executor pick the group up without further steps.
    if (!map_set_callback_group_) {
      map_set_callback_group_ =
        node->create_callback_group(rclcpp::CallbackGroupType::Reentrant, true);
    }
    pose = WaitForGlobalPose(node, map_set_callback_group_);
  }
  // Without a pose the report keeps its default, the origin with no rotation, and the map is set
  // all the same.
  if (pose) {
    report.pose.pose = *pose;
  } else {
    ReportError(kErrorGetRobotPosition, "Get Robot position failed, use default point to set map");
  }

  report.header.frame_id = kMapFrame;
  MapLoadResult loaded = MapLoadResult::kNoStateFile;
  const std::vector<std::string> paths = SwitchMapAndTellPose(map_id, report, &loaded);
  // Tested before loaded: a failed switch gives an empty list and never runs the step, so loaded
  // would still hold its starting value and be mistaken for a path without the key.
  if (paths.size() <= kMapStatePathIndex) {
    RCLCPP_INFO(TaskCenterLogger(), "Set Map failed with not map data");
    Reply(response, kDoTaskFailed, "Set Map failed with not map data");
    return true;
  }
  // report.map_path was filled in during the switch, by TellPoseAndLoadMapUnlock.
  if (loaded == MapLoadResult::kNoStateFile) {
    ReportError(kErrorStatePathWithoutKey, "Not find key '.pbstream' in %s",
      report.map_path.c_str());
    Reply(response, kDoTaskFailed, "map state path illegal, load map failed");
    return false;
  }
  if (loaded == MapLoadResult::kLoadFailed) {
    ReportError(kErrorLoadMap, "SyncCallService to load map error!");
    // The new map stays recorded: localization has already been told to use it.
    Reply(response, kDoTaskFailed, "SyncCallService to load map error!");
    return false;
  }
  Reply(response, kDoTaskSuccess, kReplySuccess);
  return true;
}

MapLoadResult LoadMapBesideState(const std::string & state_path)
{
  // The key is searched from the end: a map id may itself contain ".pbstream".
  const size_t key = state_path.rfind(kStateFileKey);
  if (key == std::string::npos) {
    return MapLoadResult::kNoStateFile;
  }
  ServiceCallData<nav2_msgs::srv::LoadMap> load_map;
  std::tie(load_map.request, load_map.response) = MakeLoadMapRequest();
  load_map.request->map_url = state_path;
  // sizeof counts the closing null, so 10 - 1 = 9 characters are replaced:
  // "/m/x.pbstream/map.pbstream" becomes "/m/x.pbstream/map.yaml", with the folder name untouched.
  load_map.request->map_url.replace(key, sizeof(kStateFileKey) - 1, kDescriptionFileKey);
  const std::shared_ptr<TaskCenter> node = TaskCenterInstance();
  const std::shared_ptr<ClientManager> clients = g_client_manager.Get();
  const rclcpp::Client<nav2_msgs::srv::LoadMap>::SharedPtr client =
    clients ? clients->load_map_client_ : nullptr;
  // The order matters: the result is read after the call has succeeded, not from a response that
  // was never filled. A failed call and a refusal by the map server both end as kLoadFailed.
  if (!SyncCallService<nav2_msgs::srv::LoadMap>(node, client, load_map, kLoadMapTimeoutMs,
      kServerWaitMs) ||
    load_map.response->result != nav2_msgs::srv::LoadMap::Response::RESULT_SUCCESS)
  {
    return MapLoadResult::kLoadFailed;
  }
  return MapLoadResult::kLoaded;
}

// Takes no lock itself and is meant to run as the step of a map switch, under the map manager's
// mutex. That mutex is not recursive, so calling ChangeMap from in here would deadlock.
MapLoadResult TellPoseAndLoadMapUnlock(
  velkaron_protocol::msg::LocalizationMapAndPose & pose, const std::string & state_path)
{
  // Written into the caller's message, which HandleMapSet reads again for its error line.
  pose.map_path = state_path;
  auto * pubs = TopicPubManager::GetInstance();
  if (pubs && pubs->publisher_init_location) {  // none before the node is configured
    pubs->publisher_init_location->Publish(pose);
  }
  // Loaded even if there was no publisher to tell localization, so kLoaded does not prove that the
  // pose was sent.
  return LoadMapBesideState(state_path);
}

std::vector<std::string> SwitchMapAndTellPose(const std::string & map_id,
  velkaron_protocol::msg::LocalizationMapAndPose & pose, MapLoadResult * loaded)
{
  // ChangeMap runs the step before it returns, so capturing pose by reference is enough. If the
  // switch fails the step is skipped and *loaded keeps the value the caller gave it.
  return ChangeMap(CurrentMapId, map_id,
           [&pose, loaded](const std::vector<std::string> & switched) {
             *loaded = TellPoseAndLoadMapUnlock(pose, switched[kMapStatePathIndex]);
           });
}

// Clears the map from the current id and the history; the map's own files are not touched here.
bool MapRequestHandler::HandleMapDel(
  const std::shared_ptr<Request> & request, const std::shared_ptr<Response> & response)
{
  if (request->biz_data.empty()) {
    ReportError(kErrorRequestDataEmpty, "HandleMapDel request data empty");
    Reply(response, kDoTaskIllegalParameter, "request parameter empty");
    return true;
  }
  task_center::DelMapRequest del_map;
  if (!ParsePayload(request->biz_data, del_map)) {
    ReportError(kErrorParseBizData, "Parse request biz_data failed");
    Reply(response, kDoTaskPayloadUnreadable, kReplyPayloadUnreadable);
    return true;
  }
  // A map that is neither current nor named by the history counts as forgotten, so the reply is
  // success.
  if (!ForgetMapIfCurrent(CurrentMapId, del_map.map_id_str())) {
    // The history file would bring the deleted map back through GetMapId and at restart.
    Reply(response, kDoTaskFailed, "remove history map file failed");
    return true;
  }
  Reply(response, kDoTaskSuccess, kReplySuccess);
  return true;
}

bool MapRequestHandler::QueryLastMap(
  const std::shared_ptr<Request> &, const std::shared_ptr<Response> & response)
{
  response->code = kDoTaskSuccess;
  data_center::MapInfo map_info;
  // The id may be empty when neither the current id nor the history names a map; that is still
  // answered as a success.
  map_info.set_map_id_str(GetMapId(CurrentMapId.Get()));
  if (SerializeReply(map_info, *response)) {
    Reply(response, kDoTaskSuccess, kReplySuccess);
  } else {
    ReportError(kErrorReplySerialize, "mapInfo SerializeToArray failed");
    Reply(response, kDoTaskSerializeFailed, "mapInfo SerializeToArray failed!");
  }
  return true;
}

}  // namespace task_center
