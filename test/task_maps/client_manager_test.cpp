// The client holder: every client under its name in its group, and the pose reduction.
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tf2/LinearMath/Matrix3x3.h>
#include <tf2/LinearMath/Quaternion.h>

#include "common_util/util_lifecycle.h"
#include "support/ros/ros_test.h"
#include "support/ros/scripted_action_server.h"
#include "task_center/client_manager.h"
#include "task_center_node.h"

namespace task_maps_test
{
namespace
{

using task_center::ClientManager;

// Gives each test a fresh node and a manager on which Init has not been called. Tests that need
// clients call Init themselves, and the test of the state before Init relies on SetUp leaving it
// out.
class ClientManagerTest : public velkaron_test::RosTest
{
protected:
  void SetUp() override
  {
    // The base goes first because executor_, used just below, is inherited from it.
    RosTest::SetUp();
    task_center_ = MakeTaskCenterNode();
    executor_->Add(task_center_);
    manager_ = std::make_shared<ClientManager>(task_center_);
  }

  void TearDown() override
  {
    // The base is torn down while the fixture still holds the manager and its node. The manager is
    // then let go before the node it was built on.
    RosTest::TearDown();
    manager_.reset();
    task_center_.reset();
  }

  std::shared_ptr<task_center::TaskCenter> task_center_;
  std::shared_ptr<ClientManager> manager_;
};

using GroupOf = std::function<rclcpp::CallbackGroup::SharedPtr(const ClientManager &)>;
using ClientOf = std::function<rclcpp::ClientBase::SharedPtr(const ClientManager &)>;

// One row of the service client table. It holds accessors rather than client pointers because the
// table outlives each test's manager, whose members stay null until Init.
struct ClientCase
{
  // Used only in failure messages, to tell which row of a loop failed.
  const char * member;
  ClientOf client;
  // The full name after resolution, with its leading slash, as get_service_name reports it.
  const char * resolved_name;
  GroupOf group;
};

// The explicit return type converts each typed client to ClientBase, so clients of different
// service types fit one table. The member is read when the lambda is called, so the same row sees
// null before Init and the client after it.
#define CLIENT(member) [](const ClientManager & m) -> rclcpp::ClientBase::SharedPtr {return m.member;}
#define GROUP(member) [](const ClientManager & m) {return m.member;}

const std::vector<ClientCase> & ServiceClients()
{
  // Built once on the first call and shared by the tests, which works because the lambdas capture
  // nothing. Ten rows name mapping_callback_group_, and the group test checks that same number, so
  // a client added to that group changes both places.
  static const std::vector<ClientCase> cases = {
    {"load_map_client_", CLIENT(load_map_client_), "/map_server/load_map",
      GROUP(load_map_callback_group_)},
    {"bottom_operate_client_", CLIENT(bottom_operate_client_), "/bottom_operate",
      GROUP(bottom_operate_callback_group_)},
    {"start_mapping_client_", CLIENT(start_mapping_client_), "/start_mapping",
      GROUP(mapping_callback_group_)},
    {"get_mapping_states_client_", CLIENT(get_mapping_states_client_), "/get_mapping_states",
      GROUP(mapping_callback_group_)},
    {"map_finish_trajectory_client_", CLIENT(map_finish_trajectory_client_),
      "/map_finish_trajectory", GROUP(mapping_callback_group_)},
    {"save_map_client_", CLIENT(save_map_client_), "/save_map", GROUP(mapping_callback_group_)},
    {"map_delete_trajectory_client_", CLIENT(map_delete_trajectory_client_),
      "/map_delete_trajectory", GROUP(mapping_callback_group_)},
    {"loc_get_trajectory_states_client_", CLIENT(loc_get_trajectory_states_client_),
      "/loc_get_trajectory_states", GROUP(mapping_callback_group_)},
    {"loc_finish_trajectory_client_", CLIENT(loc_finish_trajectory_client_),
      "/loc_finish_trajectory", GROUP(mapping_callback_group_)},
    {"cancel_mapping_client_", CLIENT(cancel_mapping_client_), "/cancel_mapping",
      GROUP(mapping_callback_group_)},
    {"continue_mapping_client_", CLIENT(continue_mapping_client_), "/continue_mapping",
      GROUP(mapping_callback_group_)},
    {"lift_control_client_", CLIENT(lift_control_client_), "/lift_control",
      GROUP(mapping_callback_group_)},
    {"localization_mode_client_", CLIENT(localization_mode_client_), "/localization_mode",
      GROUP(localization_mode_callback_group_)},
    {"clear_local_costmap_client_", CLIENT(clear_local_costmap_client_),
      "/local_costmap/clear_entirely_local_costmap", GROUP(navigation_callback_group_)},
    {"robot_base_client_", CLIENT(robot_base_client_), "/diff_bot/robot_base",
      GROUP(robot_base_callback_group_)},
    {"water_uptake_path_client_", CLIENT(water_uptake_path_client_),
      "/velkaron_nav2_custom_planning/WaterUptakePath", GROUP(water_uptake_path_callback_group_)},
    {"move_to_grab_client_", CLIENT(move_to_grab_client_), "/MoveToGrab",
      GROUP(move_to_grab_callback_group_)},
  };
  return cases;
}

const std::vector<GroupOf> & Groups()
{
  // Listed apart from the client rows because the station task and arm task groups appear in none
  // of them.
  static const std::vector<GroupOf> groups = {
    GROUP(load_map_callback_group_), GROUP(bottom_operate_callback_group_),
    GROUP(navigation_callback_group_), GROUP(mapping_callback_group_),
    GROUP(robot_base_callback_group_), GROUP(localization_mode_callback_group_),
    GROUP(station_task_callback_group_), GROUP(water_uptake_path_callback_group_),
    GROUP(arm_task_callback_group_), GROUP(move_to_grab_callback_group_)};
  return groups;
}

TEST_F(ClientManagerTest, OnlyTheNodeIsSetBeforeInit)
{
  EXPECT_EQ(task_center_, manager_->node_);
  for (const auto & c : ServiceClients()) {
    EXPECT_EQ(nullptr, c.client(*manager_)) << c.member;
  }
  for (const auto & group : Groups()) {
    EXPECT_EQ(nullptr, group(*manager_));
  }
  EXPECT_EQ(nullptr, manager_->planner_action_client_);
  EXPECT_EQ(nullptr, manager_->arm_task_action_client_);

  // A blocking call on a client not yet made fails at once.
  ServiceCallData<nav2_msgs::srv::LoadMap> data;
  // load_map_client_ is still null here, as the loop above checked, so the helper has to return
  // false without using the client.
  EXPECT_FALSE(SyncCallService<nav2_msgs::srv::LoadMap>(task_center_, manager_->load_map_client_,
    data, 10000, 1000));
}

TEST_F(ClientManagerTest, EveryServiceClientHasItsNameAndGroup)
{
  ASSERT_TRUE(manager_->Init());
  for (const auto & c : ServiceClients()) {
    const rclcpp::ClientBase::SharedPtr client = c.client(*manager_);
    // An ASSERT, since the next line dereferences the client. It ends the whole test, so the rows
    // after a missing client go unchecked.
    ASSERT_NE(nullptr, client) << c.member;
    // Compares the text; a plain equality check on two C strings would compare their addresses.
    EXPECT_STREQ(c.resolved_name, client->get_service_name()) << c.member;
    EXPECT_TRUE(GroupHolds(c.group(*manager_), client)) << c.member;
  }
}

TEST_F(ClientManagerTest, TenMutuallyExclusiveGroupsAddedWithTheNode)
{
  ASSERT_TRUE(manager_->Init());
  // Keyed by address, so two members sharing one group collapse into a single entry. With one such
  // pair the size would be 9, not 10.
  std::set<rclcpp::CallbackGroup *> distinct;
  for (const auto & group_of : Groups()) {
    const rclcpp::CallbackGroup::SharedPtr group = group_of(*manager_);
    ASSERT_NE(nullptr, group);
    EXPECT_EQ(rclcpp::CallbackGroupType::MutuallyExclusive, group->type());
    // With this flag set, adding the node to an executor brings the group along. Without it the
    // group would have to be added by hand before its callbacks ran.
    EXPECT_TRUE(group->automatically_add_to_executor_with_node());
    distinct.insert(group.get());
  }
  EXPECT_EQ(10u, distinct.size());
  // Station tasks put their timers in a group of their own that holds no client.
  EXPECT_EQ(0u, GroupSize(manager_->station_task_callback_group_));
  EXPECT_EQ(10u, GroupSize(manager_->mapping_callback_group_));
}

TEST_F(ClientManagerTest, ActionClientsReachTheirServersFromTheirGroups)
{
  ASSERT_TRUE(manager_->Init());
  // Both servers sit on the inherited node_ rather than on task_center_, and as locals they stay
  // up until the waits below are over. Each wait returns as soon as its server is found and gives
  // up after 5 seconds.
  velkaron_test::ScriptedActionServer<velkaron_protocol::action::Planner> planner(node_, "planner");
  velkaron_test::ScriptedActionServer<velkaron_protocol::action::ArmTaskDecision> arm(node_,
    "/velkaronpro_action/arm_task");

  ASSERT_NE(nullptr, manager_->planner_action_client_);
  ASSERT_NE(nullptr, manager_->arm_task_action_client_);
  EXPECT_TRUE(manager_->planner_action_client_->wait_for_action_server(std::chrono::seconds(5)));
  EXPECT_TRUE(manager_->arm_task_action_client_->wait_for_action_server(std::chrono::seconds(5)));
  // The planner shares its group with the costmap-clearing client only.
  EXPECT_GT(GroupSize(manager_->navigation_callback_group_), 1u);
  // No service client row uses this group, so an entry here points to the arm action client.
  EXPECT_GT(GroupSize(manager_->arm_task_callback_group_), 0u);
}

// ---- pose reduction ----

geometry_msgs::msg::Pose PoseWith(double x, double y, double z, double w)
{
  geometry_msgs::msg::Pose pose;
  // The three coordinates differ from one another, so a swapped axis, or z taken for x or y, fails
  // the exact position checks.
  pose.position.x = 1.5;
  pose.position.y = -2.5;
  pose.position.z = 9.0;
  pose.orientation.x = x;
  pose.orientation.y = y;
  pose.orientation.z = z;
  pose.orientation.w = w;
  return pose;
}

// Scaling the four components alike keeps the rotation but changes the length. Yaw 0.7 with scale
// 3 gives z = 3 sin(0.35), about 1.029, and w = 3 cos(0.35), about 2.818, which must still reduce
// to 0.7.
geometry_msgs::msg::Pose PoseFromRpy(double roll, double pitch, double yaw, double scale = 1.0)
{
  tf2::Quaternion q;
  q.setRPY(roll, pitch, yaw);
  return PoseWith(q.x() * scale, q.y() * scale, q.z() * scale, q.w() * scale);
}

// The reference yaw, worked out by tf2 through a rotation matrix. The matrix is built by dividing
// by the squared length, so the quaternion must not be all zeros.
double Tf2Yaw(const geometry_msgs::msg::Pose & pose)
{
  const auto & o = pose.orientation;
  double roll = 0.0;
  double pitch = 0.0;
  double yaw = 0.0;
  tf2::Matrix3x3(tf2::Quaternion(o.x, o.y, o.z, o.w)).getRPY(roll, pitch, yaw);
  return yaw;
}

struct YawCase
{
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // characters valid there.
  const char * name;
  geometry_msgs::msg::Pose pose;
  double yaw;
};

// GoogleTest finds this by argument type; without it a failing case would be printed as raw bytes.
void PrintTo(const YawCase & c, std::ostream * os) {*os << c.name;}

class PoseToXYYawTable : public ::testing::TestWithParam<YawCase> {};

TEST_P(PoseToXYYawTable, GivesTf2sYaw)
{
  const YawCase & c = GetParam();
  task_center::XYYaw out;
  task_center::PoseToXYYaw(c.pose, out);
  // The position must come through unchanged, so it is compared exactly; only the yaw is computed
  // and needs a tolerance.
  EXPECT_EQ(1.5, out.x);
  EXPECT_EQ(-2.5, out.y);
  EXPECT_NEAR(c.yaw, out.yaw, 1e-9);
  const auto & o = c.pose.orientation;
  // Skips the tf2 comparison for ZeroQuaternion alone. PitchUpOnly is not of unit length either,
  // but its squared length is 0.5, so it is still compared.
  if (o.x * o.x + o.y * o.y + o.z * o.z + o.w * o.w > 0.0) {
    EXPECT_NEAR(Tf2Yaw(c.pose), out.yaw, 1e-12);
  }
}

const double kPi = std::acos(-1.0);

// Sine of pitch is 2(wy - xz) over the squared length. PitchUpTurned gives 2(0.25 + 0.25) / 1 = 1
// and PitchUpOnly 2(0.25) / 0.5 = 1, both exactly 90 degrees, while PitchDownTurned gives -1.
// NearlyUpright stops 0.001 rad short of that, where the yaw can still be recovered and must not
// be dropped to 0.
INSTANTIATE_TEST_SUITE_P(
  Table, PoseToXYYawTable,
  ::testing::Values(
    YawCase{"Identity", PoseWith(0, 0, 0, 1), 0.0},
    YawCase{"QuarterTurn", PoseFromRpy(0, 0, kPi / 2), kPi / 2},
    YawCase{"BackwardsLeft", PoseFromRpy(0, 0, -3 * kPi / 4), -3 * kPi / 4},
    YawCase{"NotOfUnitLength", PoseFromRpy(0, 0, 0.7, 3.0), 0.7},
    YawCase{"TiltedAndTurned", PoseFromRpy(0.2, -0.3, 1.1), 1.1},
    YawCase{"NearlyUpright", PoseFromRpy(0, kPi / 2 - 1e-3, 0.4), 0.4},
    // Pitch +-90 degrees: rotation about the vertical axis is lost, yaw 0.
    YawCase{"PitchUpTurned", PoseWith(-0.5, 0.5, 0.5, 0.5), 0.0},
    YawCase{"PitchDownTurned", PoseWith(0.5, -0.5, 0.5, 0.5), 0.0},
    YawCase{"PitchUpOnly", PoseWith(0, 0.5, 0, 0.5), 0.0},
    // No rotation at all: a goal gets yaw 0 rather than NaN.
    YawCase{"ZeroQuaternion", PoseWith(0, 0, 0, 0), 0.0}),
  [](const ::testing::TestParamInfo<YawCase> & info) {return info.param.name;});

}  // namespace
}  // namespace task_maps_test
