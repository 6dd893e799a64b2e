// The robot's own interface packages: every header compiles together, and the fields, types and
// constants that the nodes rely on are where the code expects them.
#include <velkaron_localization_ros_msgs/msg/localization_status.hpp>
#include <velkaron_localization_ros_msgs/msg/status_response.hpp>
#include <velkaron_localization_ros_msgs/msg/trajectory_states.hpp>
#include <velkaron_localization_ros_msgs/srv/finish_trajectory.hpp>
#include <velkaron_localization_ros_msgs/srv/get_trajectory_states.hpp>
#include <velkaron_localization_ros_msgs/srv/localization_mode.hpp>
#include <velkaron_mapping_ros_msgs/msg/status_response.hpp>
#include <velkaron_mapping_ros_msgs/msg/trajectory_states.hpp>
#include <velkaron_mapping_ros_msgs/srv/cancel_mapping.hpp>
#include <velkaron_mapping_ros_msgs/srv/continue_mapping.hpp>
#include <velkaron_mapping_ros_msgs/srv/delete_trajectory.hpp>
#include <velkaron_mapping_ros_msgs/srv/finish_trajectory.hpp>
#include <velkaron_mapping_ros_msgs/srv/get_trajectory_states.hpp>
#include <velkaron_mapping_ros_msgs/srv/start_trajectory.hpp>
#include <velkaron_mapping_ros_msgs/srv/write_state.hpp>
#include <velkaron_protocol/action/arm_task_decision.hpp>
#include <velkaron_protocol/action/planner.hpp>
#include <velkaron_protocol/msg/align.hpp>
#include <velkaron_protocol/msg/brightness.hpp>
#include <velkaron_protocol/msg/clean_zone_status.hpp>
#include <velkaron_protocol/msg/cloud_lock_wheel.hpp>
#include <velkaron_protocol/msg/covered_points.hpp>
#include <velkaron_protocol/msg/detected_object.hpp>
#include <velkaron_protocol/msg/detected_wastes.hpp>
#include <velkaron_protocol/msg/dirty_recognition.hpp>
#include <velkaron_protocol/msg/exception.hpp>
#include <velkaron_protocol/msg/exception_handle.hpp>
#include <velkaron_protocol/msg/fan_pressure.hpp>
#include <velkaron_protocol/msg/led_command.hpp>
#include <velkaron_protocol/msg/localization_map_and_pose.hpp>
#include <velkaron_protocol/msg/motor_command.hpp>
#include <velkaron_protocol/msg/motor_data.hpp>
#include <velkaron_protocol/msg/object_list.hpp>
#include <velkaron_protocol/msg/planner_speed_control.hpp>
#include <velkaron_protocol/msg/procter_inplace.hpp>
#include <velkaron_protocol/msg/procter_limit.hpp>
#include <velkaron_protocol/msg/robot_event.hpp>
#include <velkaron_protocol/msg/robot_info_level_zero.hpp>
#include <velkaron_protocol/msg/robot_motor_datas.hpp>
#include <velkaron_protocol/msg/speak_status.hpp>
#include <velkaron_protocol/msg/task_and_map_id.hpp>
#include <velkaron_protocol/msg/task_center_fsm_status.hpp>
#include <velkaron_protocol/msg/task_progress.hpp>
#include <velkaron_protocol/msg/tracking_localization.hpp>
#include <velkaron_protocol/srv/bottom_interact_srv.hpp>
#include <velkaron_protocol/srv/exception_handle_srv.hpp>
#include <velkaron_protocol/srv/lift_control_srv.hpp>
#include <velkaron_protocol/srv/move_to_grab.hpp>
#include <velkaron_protocol/srv/robot_base.hpp>
#include <velkaron_protocol/srv/robot_info_update.hpp>
#include <velkaron_protocol/srv/speak.hpp>
#include <velkaron_protocol/srv/task_center_srv.hpp>
#include <velkaron_protocol/srv/water_uptake_path.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace {

namespace loc = velkaron_localization_ros_msgs;
namespace mapping = velkaron_mapping_ros_msgs;
namespace vp = velkaron_protocol;

using rosidl_generator_traits::name;

// Field name and C++ type in one line per field the nodes read or fill.
#define EXPECT_FIELD(T, field, ...) \
  static_assert(std::is_same_v<decltype(T::field), __VA_ARGS__>, #T "::" #field)

using Header = std_msgs::msg::Header;
using Pose = geometry_msgs::msg::Pose;
using PoseStamped = geometry_msgs::msg::PoseStamped;
using Polygon = geometry_msgs::msg::Polygon;
using Point = geometry_msgs::msg::Point;
using Point32 = geometry_msgs::msg::Point32;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

// "do_task"
EXPECT_FIELD(vp::srv::TaskCenterSrv::Request, model, int32_t);
// These checks run in the compiler. A renamed field no longer compiles, and a changed type, even
// int64_t for int32_t, trips the static_assert, whose message spells the type and field as written
// here.
EXPECT_FIELD(vp::srv::TaskCenterSrv::Request, cmd, int32_t);
// A uint8 list in the interface becomes a vector of bytes in C++. Changing it to a string would
// break code that passes the vector through, and this line would catch it.
EXPECT_FIELD(vp::srv::TaskCenterSrv::Request, biz_data, Bytes);
EXPECT_FIELD(vp::srv::TaskCenterSrv::Response, code, int32_t);
EXPECT_FIELD(vp::srv::TaskCenterSrv::Response, message, std::string);
EXPECT_FIELD(vp::srv::TaskCenterSrv::Response, reply, Bytes);

// Topics of the task center, the robot monitor and the exception center.
EXPECT_FIELD(vp::msg::ExceptionHandle, header, Header);
// The same type as error_code in ExceptionHandleSrv, so a code can go through the topic or the
// service without conversion.
EXPECT_FIELD(vp::msg::ExceptionHandle, error_code, int32_t);
EXPECT_FIELD(vp::msg::RobotEvent, header, Header);
EXPECT_FIELD(vp::msg::RobotEvent, source, int32_t);
// Event ids such as 10000 or 20000 need more than 8 bits, and this type must hold them unchanged.
EXPECT_FIELD(vp::msg::RobotEvent, event_id, int32_t);
EXPECT_FIELD(vp::msg::RobotEvent, params, Strings);
EXPECT_FIELD(vp::msg::TaskCenterFsmStatus, header, Header);
EXPECT_FIELD(vp::msg::TaskCenterFsmStatus, status, int32_t);
EXPECT_FIELD(vp::msg::TaskCenterFsmStatus, sub_status, int32_t);
EXPECT_FIELD(vp::msg::TaskAndMapId, task_id, std::string);
EXPECT_FIELD(vp::msg::TaskAndMapId, map_id, std::string);
// All three ids in this message are text, unlike the numeric task_id in Align, so the two cannot
// be assigned to each other.
EXPECT_FIELD(vp::msg::TaskAndMapId, sub_task_id, std::string);
EXPECT_FIELD(vp::msg::TaskProgress, task_name, std::string);
EXPECT_FIELD(vp::msg::TaskProgress, finished, double);
EXPECT_FIELD(vp::msg::TaskProgress, total, double);
// The pose sits one level deeper than in a plain Pose: readers go through pose.pose to reach
// position and orientation, with the covariance beside it.
EXPECT_FIELD(vp::msg::LocalizationMapAndPose, pose, geometry_msgs::msg::PoseWithCovariance);
EXPECT_FIELD(vp::msg::LocalizationMapAndPose, map_path, std::string);
EXPECT_FIELD(vp::msg::Align, task_id, int32_t);
EXPECT_FIELD(vp::msg::Align, move_flag, int32_t);
EXPECT_FIELD(vp::msg::Align, success_flag, int32_t);
// The stamp is a 64-bit number here but a 32-bit one in the planner goal. Copying from here to
// there narrows the value, and anything above 2147483647 no longer fits.
EXPECT_FIELD(vp::msg::CleanZoneStatus, stamp, int64_t);
EXPECT_FIELD(vp::msg::CleanZoneStatus, zone_points, std::vector<Point>);
EXPECT_FIELD(vp::msg::CleanZoneStatus, status, int32_t);
EXPECT_FIELD(vp::msg::CoveredPoints, action_id, int32_t);
// Point32 holds single precision coordinates while zone_points above uses double precision Point,
// so moving points between the two lists needs a conversion that loses digits.
EXPECT_FIELD(vp::msg::CoveredPoints, points, std::vector<Point32>);
EXPECT_FIELD(vp::msg::CoveredPoints, remain_time, int32_t);
EXPECT_FIELD(vp::msg::DetectedWastes, ids, std::vector<int32_t>);
// Despite the field's name the entries are numbers, not text.
EXPECT_FIELD(vp::msg::DetectedWastes, class_names, std::vector<int32_t>);
EXPECT_FIELD(vp::msg::DetectedWastes, poses, std::vector<Pose>);
// The four lists of this message are separate vectors, and nothing in the type keeps their lengths
// equal. Code that walks them with one index has to check the sizes itself.
EXPECT_FIELD(vp::msg::DetectedWastes, distances, std::vector<double>);
EXPECT_FIELD(vp::msg::DirtyRecognition, polygons, std::vector<Polygon>);
EXPECT_FIELD(vp::msg::TrackingLocalization, score, double);
EXPECT_FIELD(vp::msg::RobotInfoLevelZero, in_charge, bool);
EXPECT_FIELD(vp::msg::RobotInfoLevelZero, emergency_stop, bool);
EXPECT_FIELD(vp::msg::RobotInfoLevelZero, bumper_trig, bool);
// An integer among booleans: testing it like the flags above would treat every nonzero value
// alike.
EXPECT_FIELD(vp::msg::RobotInfoLevelZero, dirty_water_can, int32_t);
EXPECT_FIELD(vp::msg::RobotMotorDatas, main_brush_motor2, vp::msg::MotorData);
EXPECT_FIELD(vp::msg::MotorData, motor_current, int32_t);
EXPECT_FIELD(vp::msg::ProcterInplace, dust_box, int32_t);
EXPECT_FIELD(vp::msg::ProcterLimit, squeegee_rod, int32_t);
EXPECT_FIELD(vp::msg::FanPressure, fan_pressure, int32_t);
// Single precision, like max_speed in the planner goal; a double here would fail the check
// although assignments would still compile.
EXPECT_FIELD(vp::msg::PlannerSpeedControl, speed_factor, float);
EXPECT_FIELD(vp::msg::CloudLockWheel, lock_wheel, bool);
EXPECT_FIELD(vp::msg::Brightness, brightness, int32_t);
EXPECT_FIELD(vp::msg::ObjectList, objects, std::vector<vp::msg::DetectedObject>);
EXPECT_FIELD(vp::msg::DetectedObject, label, int32_t);
EXPECT_FIELD(vp::msg::SpeakStatus, speaking, bool);
EXPECT_FIELD(loc::msg::LocalizationStatus, status, uint8_t);

// Services the nodes call or serve.
EXPECT_FIELD(vp::srv::BottomInteractSrv::Request, operate_type, int32_t);
EXPECT_FIELD(vp::srv::BottomInteractSrv::Request, squeegee_lift, vp::msg::MotorCommand);
EXPECT_FIELD(vp::srv::BottomInteractSrv::Request, fill_light, vp::msg::LedCommand);
EXPECT_FIELD(vp::srv::BottomInteractSrv::Request, self_clean_switch, bool);
EXPECT_FIELD(vp::srv::BottomInteractSrv::Request, self_clean_timeout, int32_t);
EXPECT_FIELD(vp::srv::BottomInteractSrv::Request, operate_value, int32_t);
EXPECT_FIELD(vp::srv::BottomInteractSrv::Response, result, int32_t);
EXPECT_FIELD(vp::srv::ExceptionHandleSrv::Request, error_code, int32_t);
// Success is a boolean here, while BottomInteractSrv answers with an integer whose starting value
// is 0. The two results cannot be tested in the same way.
EXPECT_FIELD(vp::srv::ExceptionHandleSrv::Response, result, bool);
EXPECT_FIELD(vp::srv::RobotInfoUpdate::Request, header, Header);
// A string, where do_task uses a byte list. The two are different types in the interface, so
// changing one means rebuilding both sides of the service.
EXPECT_FIELD(vp::srv::RobotInfoUpdate::Request, robot_info, std::string);
EXPECT_FIELD(vp::srv::RobotInfoUpdate::Response, code, int32_t);
EXPECT_FIELD(vp::srv::MoveToGrab::Request, robot_pose, Pose);
EXPECT_FIELD(vp::srv::MoveToGrab::Request, waste_position, Point);
EXPECT_FIELD(vp::srv::MoveToGrab::Response, flag, int32_t);
EXPECT_FIELD(vp::srv::MoveToGrab::Response, best_work_pose, Pose);
EXPECT_FIELD(vp::srv::RobotBase::Request, motor_off, bool);
EXPECT_FIELD(vp::srv::Speak::Request, text, std::string);
EXPECT_FIELD(vp::srv::WaterUptakePath::Request, zone_polygons, std::vector<Polygon>);
// The same type as points in the planner goal, so a returned path can be put into a goal as it is.
// The zone polygons of the request match the goal's zone_polygons in the same way.
EXPECT_FIELD(vp::srv::WaterUptakePath::Response, path, std::vector<PoseStamped>);
EXPECT_FIELD(loc::srv::LocalizationMode::Request, mode, uint8_t);
EXPECT_FIELD(loc::srv::GetTrajectoryStates::Response, trajectory_states, loc::msg::TrajectoryStates);
EXPECT_FIELD(loc::msg::TrajectoryStates, trajectory_id, std::vector<int32_t>);
// Ids and states are two separate lists of the same message. ACTIVE is 0, so a state that was
// never filled in reads as active.
EXPECT_FIELD(loc::msg::TrajectoryStates, trajectory_state, std::vector<uint8_t>);
EXPECT_FIELD(loc::srv::FinishTrajectory::Request, trajectory_id, int32_t);
EXPECT_FIELD(mapping::srv::StartTrajectory::Request, initial_pose, Pose);
EXPECT_FIELD(mapping::srv::ContinueMapping::Request, state_filename, std::string);
EXPECT_FIELD(mapping::srv::WriteState::Request, include_unfinished_submaps, bool);
// The mapping package has its own StatusResponse. The one in the localization package has the same
// short name but is an unrelated C++ type, so the namespace matters here.
EXPECT_FIELD(mapping::srv::CancelMapping::Response, status, mapping::msg::StatusResponse);

// Actions.
using PlannerGoal = vp::action::Planner::Goal;
using PlannerResult = vp::action::Planner::Result;
// Only 32 bits wide, unlike the 64-bit stamp of CleanZoneStatus.
EXPECT_FIELD(PlannerGoal, stamp, int32_t);
EXPECT_FIELD(PlannerGoal, mode, int32_t);
EXPECT_FIELD(PlannerGoal, move_distance, double);
EXPECT_FIELD(PlannerGoal, points, std::vector<PoseStamped>);
EXPECT_FIELD(PlannerGoal, polygons, std::vector<Polygon>);
EXPECT_FIELD(PlannerGoal, zone_polygons, std::vector<Polygon>);
EXPECT_FIELD(PlannerGoal, covered_points, std::vector<Point32>);
EXPECT_FIELD(PlannerGoal, start_index, int32_t);
EXPECT_FIELD(PlannerGoal, max_speed, float);
EXPECT_FIELD(PlannerGoal, path_overlap_distance, int32_t);
EXPECT_FIELD(PlannerGoal, path_width, int32_t);
// The same type as start_index in the goal, so an index from a result can be sent back without a
// cast.
EXPECT_FIELD(PlannerResult, index, int32_t);
EXPECT_FIELD(PlannerResult, state, int32_t);
EXPECT_FIELD(PlannerResult, errmsg, std::string);
EXPECT_FIELD(PlannerResult, errnum, int32_t);
EXPECT_FIELD(PlannerResult, offset_pose, PoseStamped);
EXPECT_FIELD(PlannerResult, resume_points, std::vector<PoseStamped>);
// The resume fields have the types of points and polygons in the goal, which lets the remainder of
// a stopped run be assigned directly to a new goal.
EXPECT_FIELD(PlannerResult, resume_polygons, std::vector<Polygon>);
EXPECT_FIELD(PlannerResult, clean_area, float);
EXPECT_FIELD(vp::action::ArmTaskDecision::Result, error_code, int32_t);
// The nested alias and the flat generated name must be one and the same type, so that code may use
// either spelling. This compares whole types rather than a member, hence no EXPECT_FIELD.
static_assert(std::is_same_v<vp::action::Planner::Impl::SendGoalService::Request,
                             vp::action::Planner_SendGoal_Request>);
EXPECT_FIELD(vp::action::Planner_SendGoal_Request, goal, PlannerGoal);
// Feedback travels inside a wrapper message, so its content is reached through the feedback
// member.
EXPECT_FIELD(vp::action::Planner_FeedbackMessage, feedback, vp::action::Planner::Feedback);

// Every top-level type of the three packages, by its ROS name.
const std::set<std::string>& CompiledTypes() {
  // Built once, on the first call. Naming a type here also requires its header to be included
  // above, so an entry without its include does not compile.
  static const std::set<std::string> types = {
      name<loc::msg::LocalizationStatus>(),
      name<loc::msg::StatusResponse>(),
      name<loc::msg::TrajectoryStates>(),
      name<loc::srv::FinishTrajectory>(),
      name<loc::srv::GetTrajectoryStates>(),
      name<loc::srv::LocalizationMode>(),
      name<mapping::msg::StatusResponse>(),
      name<mapping::msg::TrajectoryStates>(),
      name<mapping::srv::CancelMapping>(),
      name<mapping::srv::ContinueMapping>(),
      name<mapping::srv::DeleteTrajectory>(),
      name<mapping::srv::FinishTrajectory>(),
      name<mapping::srv::GetTrajectoryStates>(),
      name<mapping::srv::StartTrajectory>(),
      name<mapping::srv::WriteState>(),
      name<vp::action::ArmTaskDecision>(),
      name<vp::action::Planner>(),
      name<vp::msg::Align>(),
      name<vp::msg::Brightness>(),
      name<vp::msg::CleanZoneStatus>(),
      name<vp::msg::CloudLockWheel>(),
      name<vp::msg::CoveredPoints>(),
      name<vp::msg::DetectedObject>(),
      name<vp::msg::DetectedWastes>(),
      name<vp::msg::DirtyRecognition>(),
      name<vp::msg::Exception>(),
      name<vp::msg::ExceptionHandle>(),
      name<vp::msg::FanPressure>(),
      name<vp::msg::LedCommand>(),
      name<vp::msg::LocalizationMapAndPose>(),
      name<vp::msg::MotorCommand>(),
      name<vp::msg::MotorData>(),
      name<vp::msg::ObjectList>(),
      name<vp::msg::PlannerSpeedControl>(),
      name<vp::msg::ProcterInplace>(),
      name<vp::msg::ProcterLimit>(),
      name<vp::msg::RobotEvent>(),
      name<vp::msg::RobotInfoLevelZero>(),
      name<vp::msg::RobotMotorDatas>(),
      name<vp::msg::SpeakStatus>(),
      name<vp::msg::TaskAndMapId>(),
      name<vp::msg::TaskCenterFsmStatus>(),
      name<vp::msg::TaskProgress>(),
      name<vp::msg::TrackingLocalization>(),
      name<vp::srv::BottomInteractSrv>(),
      name<vp::srv::ExceptionHandleSrv>(),
      name<vp::srv::LiftControlSrv>(),
      name<vp::srv::MoveToGrab>(),
      name<vp::srv::RobotBase>(),
      name<vp::srv::RobotInfoUpdate>(),
      name<vp::srv::Speak>(),
      name<vp::srv::TaskCenterSrv>(),
      name<vp::srv::WaterUptakePath>(),
  };
  return types;
}

// The comparison works in both directions: an interface file without an entry in CompiledTypes
// fails it, and so does an entry whose file has been removed or renamed.
TEST(RobotInterfaces, EveryInterfaceFileIsCompiledHere) {
  namespace fs = std::filesystem;
  std::set<std::string> on_disk;
  for (const char* pkg : {"velkaron_protocol", "velkaron_localization_ros_msgs",
                          "velkaron_mapping_ros_msgs"}) {
    for (const char* kind : {"msg", "srv", "action"}) {
      // The build has to define VELKARON_INTERFACES_DIR as the directory that holds the three
      // packages.
      const fs::path dir = fs::path(VELKARON_INTERFACES_DIR) / pkg / kind;
      // A package need not have all three kinds, and iterating over a missing directory would
      // throw. A wrong root does not slip through: the set stays empty and differs from the
      // compiled one.
      if (!fs::is_directory(dir)) continue;
      for (const auto& entry : fs::directory_iterator(dir)) {
        // The extension includes its dot, so ".msg" is compared in the msg directory and other
        // files lying there are ignored.
        if (entry.path().extension() == std::string(".") + kind) {
          // Builds the same form as the ROS name: msg/Align.msg of the first package becomes
          // "velkaron_protocol/msg/Align".
          on_disk.insert(std::string(pkg) + "/" + kind + "/" + entry.path().stem().string());
        }
      }
    }
  }
  EXPECT_EQ(on_disk, CompiledTypes());
}

TEST(RobotInterfaces, ConstantsHoldTheValuesTheNodesUse) {
  using Bottom = vp::srv::BottomInteractSrv;
  struct Row {
    const char* what;
    // Wide enough for the 8-bit and 32-bit constants alike. It also makes a failure print a
    // number, where a uint8_t would be printed as a character.
    int64_t value;
    int64_t expected;
  };
  // The expected numbers are written out, so renumbering a constant in an interface file fails
  // here. A number has meaning only within its group: 2 is OPERATE_LIGHT, WHEEL_LOCK and also
  // RESULT_BUMPER_TRIGGERED.
  const std::vector<Row> rows = {
      {"actuators", Bottom::Request::OPERATE_PROCTER, 0},
      {"lamps", Bottom::Request::OPERATE_LIGHT, 2},
      {"charging", Bottom::Request::OPERATE_CHARGE, 3},
      {"self clean", Bottom::Request::OPERATE_SELF_CLEAN, 4},
      {"dirty tank", Bottom::Request::OPERATE_DIRTY_TANK, 6},
      {"bumper unlock", Bottom::Request::OPERATE_BUMPER_UNLOCK, 7},
      {"wheel lock", Bottom::Request::OPERATE_LOCK_WHEEL, 8},
      {"fill light", Bottom::Request::OPERATE_FILL_LIGHT, 11},
      {"actuators while cleaning", Bottom::Request::OPERATE_PROCTER_IN_CLEAN, 12},
      {"unlock value", Bottom::Request::WHEEL_UNLOCK, 1},
      {"lock value", Bottom::Request::WHEEL_LOCK, 2},
      {"bumper refusal", Bottom::Response::RESULT_BUMPER_TRIGGERED, 2},
      {"task center source", vp::msg::RobotEvent::SOURCE_TASK_CENTER, 0},
      {"robot monitor source", vp::msg::RobotEvent::SOURCE_ROBOT_MONITOR, 2},
      {"exception center source", vp::msg::RobotEvent::SOURCE_EXCEPTION_CENTER, 3},
      {"zone start", vp::msg::CleanZoneStatus::ZONE_START, 1},
      {"zone recover", vp::msg::CleanZoneStatus::ZONE_RECOVER, 7},
      {"next point unreachable", vp::action::Planner::Result::STATE_NEXT_POINT_UNREACHABLE, 1},
      {"localization lost", loc::msg::LocalizationStatus::STATUS_LOST, 3},
      {"active trajectory", loc::msg::TrajectoryStates::ACTIVE, 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.value, row.expected) << row.what;
  }
}

// "A response starts with result code 0, an empty text and empty reply bytes."
TEST(RobotInterfaces, DoTaskMessagesStartEmpty) {
  // The generated constructor initialises the fields, so a plain declaration is enough and no
  // braces are needed.
  const vp::srv::TaskCenterSrv::Request request;
  EXPECT_EQ(request.model, 0);
  EXPECT_EQ(request.cmd, 0);
  EXPECT_TRUE(request.biz_data.empty());
  const vp::srv::TaskCenterSrv::Response response;
  // Since 0 is the starting code, a handler that fails has to set another one itself; leaving the
  // field alone reads as 0.
  EXPECT_EQ(response.code, 0);
  EXPECT_TRUE(response.message.empty());
  EXPECT_TRUE(response.reply.empty());
}

// Callers fill only the fields of their command and rely on every other field being zero.
TEST(RobotInterfaces, NewChassisRequestIsAllZero) {
  const vp::srv::BottomInteractSrv::Request request;
  const vp::msg::MotorCommand off;
  const vp::msg::LedCommand dark;
  // Pointers avoid copying the channels, and the list compiles only if all of them are
  // MotorCommand. A new motor channel in the request has to be added here by hand to be covered.
  for (const auto* channel :
       {&request.main_swp, &request.side_swp, &request.swp_lift, &request.roll_mop,
        &request.mop_pump, &request.mop_lift, &request.squeegee_fan, &request.squeegee_lift,
        &request.dust_tank_fan, &request.dust_cover_rod, &request.dust_collection,
        &request.self_clean_pump, &request.dirty_tank_switch, &request.tank_clean_pump}) {
    // Compares whole commands, so a nonzero default in any field of MotorCommand's own definition
    // would not show here, because both sides would share it.
    EXPECT_EQ(*channel, off);
  }
  for (const auto* lamp : {&request.top_led, &request.bottom_led, &request.turn_left,
                           &request.turn_right, &request.fill_light}) {
    EXPECT_EQ(*lamp, dark);
  }
  // Zero is also the value of OPERATE_PROCTER. A request whose operate_type was forgotten
  // therefore names the actuators, not an empty operation, and callers have to set it for any
  // other command.
  EXPECT_EQ(request.operate_type, 0);
  EXPECT_EQ(request.charge_switch, 0);
  EXPECT_FALSE(request.self_clean_switch);
  EXPECT_EQ(request.self_clean_timeout, 0);
  // Zero is neither WHEEL_UNLOCK (1) nor WHEEL_LOCK (2).
  EXPECT_EQ(request.operate_value, 0);
  EXPECT_EQ(vp::srv::BottomInteractSrv::Response().result, 0);
}

// The waste manager stores the response's pose as is; an unanswered query must not yield a
// degenerate quaternion.
TEST(RobotInterfaces, PosesStartAsIdentity) {
  const vp::srv::MoveToGrab::Response response;
  EXPECT_EQ(response.flag, 0);
  // The 1.0 comes from the default in the standard Quaternion message. With x, y and z at 0 it
  // means no rotation, while four zeros would have length 0 and could not be normalised.
  EXPECT_EQ(response.best_work_pose.orientation.w, 1.0);
  EXPECT_EQ(response.aux_pose.orientation.w, 1.0);
  const vp::msg::LocalizationMapAndPose initial;
  EXPECT_EQ(initial.pose.pose.orientation.w, 1.0);
  // The covariance is a 6 by 6 matrix stored flat, hence 36 entries. The extra parentheses keep
  // the comma in the array type from splitting the macro's arguments.
  EXPECT_EQ(initial.pose.covariance, (std::array<double, 36>{}));
}

// The task center republishes "fsm_status" only when the status differs from the last one.
TEST(RobotInterfaces, FsmStatusComparesEveryPart) {
  vp::msg::TaskCenterFsmStatus a;
  a.status = 2;
  a.sub_status = 3;
  vp::msg::TaskCenterFsmStatus b = a;
  EXPECT_EQ(a, b);
  b.sub_status = 4;
  EXPECT_NE(a, b);
  // Starts again from an equal copy, so that the header is the sole difference in the next
  // comparison.
  b = a;
  // The header counts as well. Two messages with the same status but different headers are
  // unequal, so comparing whole messages detects a status change only while their headers agree.
  b.header.frame_id = "map";
  EXPECT_NE(a, b);
}

TEST(RobotInterfaces, TypesCarryTheirRosNames) {
  // The name is a C string, so the text has to be compared; EXPECT_EQ would compare the addresses.
  EXPECT_STREQ(name<vp::msg::ExceptionHandle>(), "velkaron_protocol/msg/ExceptionHandle");
  // Parts of a service or action join their name with an underscore, as in TaskCenterSrv_Request,
  // while CompiledTypes lists just the names without such a suffix.
  EXPECT_STREQ(name<vp::srv::TaskCenterSrv::Request>(),
               "velkaron_protocol/srv/TaskCenterSrv_Request");
  EXPECT_STREQ(name<vp::action::Planner::Goal>(), "velkaron_protocol/action/Planner_Goal");
  EXPECT_STREQ(name<loc::msg::LocalizationStatus>(),
               "velkaron_localization_ros_msgs/msg/LocalizationStatus");
}

}  // namespace
