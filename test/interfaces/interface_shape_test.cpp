// Shape of generated interface types: members and defaults, constants, array kinds, equality,
// service and action wrappers, and the name traits.
#include <action_msgs/srv/cancel_goal.hpp>
#include <builtin_interfaces/msg/time.hpp>
#include <geometry_msgs/msg/pose_with_covariance.hpp>
#include <geometry_msgs/msg/quaternion.hpp>
#include <interfaces_test_msgs/action/fetch.hpp>
#include <interfaces_test_msgs/msg/task_center_fsm_status.hpp>
#include <interfaces_test_msgs/srv/compute.hpp>
#include <lifecycle_msgs/msg/state.hpp>
#include <lifecycle_msgs/srv/change_state.hpp>
#include <lifecycle_msgs/srv/get_state.hpp>
#include <nav2_msgs/srv/clear_entire_costmap.hpp>
#include <nav2_msgs/srv/load_map.hpp>
#include <rcl_interfaces/msg/log.hpp>
#include <rcl_interfaces/msg/parameter_descriptor.hpp>
#include <std_msgs/msg/empty.hpp>
#include <std_msgs/msg/header.hpp>
#include <unique_identifier_msgs/msg/uuid.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace
{

using Status = interfaces_test_msgs::msg::TaskCenterFsmStatus;
using Fetch = interfaces_test_msgs::action::Fetch;

template<typename A, typename B>
constexpr bool kSame = std::is_same_v<A, B>;

// Array kinds and element types.
static_assert(kSame<decltype(Status::fixed_values), std::array<double, 3>>);
static_assert(kSame<decltype(Status::fixed_zero), std::array<uint8_t, 4>>);
static_assert(kSame<decltype(Status::inner_pair), std::array<interfaces_test_msgs::msg::Inner, 2>>);
static_assert(kSame<decltype(Status::values), std::vector<int32_t>>);
static_assert(kSame<decltype(Status::bounded_values), std::vector<int16_t>>);
static_assert(kSame<decltype(Status::bounded_strings), std::vector<std::string>>);
static_assert(kSame<decltype(Status::short_name), std::string>);
static_assert(kSame<decltype(Status::wide), std::u16string>);
static_assert(kSame<decltype(Status::header), std_msgs::msg::Header>);
static_assert(kSame<decltype(Status::timeout), builtin_interfaces::msg::Duration>);
static_assert(kSame<decltype(unique_identifier_msgs::msg::UUID::uuid), std::array<uint8_t, 16>>);
static_assert(kSame<decltype(geometry_msgs::msg::PoseWithCovariance::covariance), std::array<double, 36>>);
static_assert(kSame<decltype(rcl_interfaces::msg::Log::DEBUG), const uint8_t>);

// Constants are compile-time values of the declared type.
static_assert(Status::LOWEST_INT8 == -128);
static_assert(Status::LOWEST_INT64 == INT64_MIN);
static_assert(Status::HIGHEST_UINT64 == UINT64_MAX);
static_assert(kSame<decltype(Status::HALF), const float>);
static_assert(lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE == 3);
static_assert(action_msgs::srv::CancelGoal::Response::ERROR_GOAL_TERMINATED == 3);
static_assert(nav2_msgs::srv::LoadMap::Response::RESULT_UNDEFINED_FAILURE == 255);

// Pointer aliases.
static_assert(kSame<Status::SharedPtr, std::shared_ptr<Status>>);
static_assert(kSame<Status::ConstSharedPtr, std::shared_ptr<const Status>>);
static_assert(kSame<Status::UniquePtr, std::unique_ptr<Status>>);
static_assert(kSame<Status::ConstUniquePtr, std::unique_ptr<const Status>>);
static_assert(kSame<Status::WeakPtr, std::weak_ptr<Status>>);
static_assert(kSame<Status::ConstWeakPtr, std::weak_ptr<const Status>>);

// Services.
static_assert(kSame<lifecycle_msgs::srv::ChangeState::Request, lifecycle_msgs::srv::ChangeState_Request>);
static_assert(kSame<lifecycle_msgs::srv::ChangeState::Response, lifecycle_msgs::srv::ChangeState_Response>);
static_assert(kSame<decltype(lifecycle_msgs::srv::GetState::Response::current_state), lifecycle_msgs::msg::State>);
static_assert(kSame<decltype(nav2_msgs::srv::ClearEntireCostmap::Request::request), std_msgs::msg::Empty>);

// Actions and the internal types action endpoints need.
static_assert(kSame<Fetch::Goal, interfaces_test_msgs::action::Fetch_Goal>);
static_assert(kSame<Fetch::Result, interfaces_test_msgs::action::Fetch_Result>);
static_assert(kSame<Fetch::Feedback, interfaces_test_msgs::action::Fetch_Feedback>);
static_assert(kSame<Fetch::Impl::CancelGoalService, action_msgs::srv::CancelGoal>);
static_assert(kSame<Fetch::Impl::GoalStatusMessage, action_msgs::msg::GoalStatusArray>);
static_assert(kSame<decltype(Fetch::Impl::SendGoalService::Request::goal_id), unique_identifier_msgs::msg::UUID>);
static_assert(kSame<decltype(Fetch::Impl::SendGoalService::Request::goal), Fetch::Goal>);
static_assert(kSame<decltype(Fetch::Impl::SendGoalService::Response::accepted), bool>);
static_assert(kSame<decltype(Fetch::Impl::SendGoalService::Response::stamp), builtin_interfaces::msg::Time>);
static_assert(kSame<decltype(Fetch::Impl::GetResultService::Request::goal_id), unique_identifier_msgs::msg::UUID>);
static_assert(kSame<decltype(Fetch::Impl::GetResultService::Response::status), int8_t>);
static_assert(kSame<decltype(Fetch::Impl::GetResultService::Response::result), Fetch::Result>);
static_assert(kSame<decltype(Fetch::Impl::FeedbackMessage::goal_id), unique_identifier_msgs::msg::UUID>);
static_assert(kSame<decltype(Fetch::Impl::FeedbackMessage::feedback), Fetch::Feedback>);

// Kind traits.
static_assert(rosidl_generator_traits::is_message<Status>::value);
static_assert(!rosidl_generator_traits::is_message<lifecycle_msgs::srv::GetState>::value);
static_assert(rosidl_generator_traits::is_service<lifecycle_msgs::srv::GetState>::value);
static_assert(rosidl_generator_traits::is_service_request<lifecycle_msgs::srv::GetState::Request>::value);
static_assert(rosidl_generator_traits::is_action<Fetch>::value);
static_assert(rosidl_generator_traits::is_action_goal<Fetch::Goal>::value);
static_assert(rosidl_generator_traits::is_service<Fetch::Impl::SendGoalService>::value);

TEST(InterfaceShape, TraitsNameIsThePackagePathOfEachType)
{
  using rosidl_generator_traits::name;
  const std::vector<std::pair<const char *, std::string>> cases = {
    {name<std_msgs::msg::Header>(), "std_msgs/msg/Header"},
    {name<Status>(), "interfaces_test_msgs/msg/TaskCenterFsmStatus"},
    {name<lifecycle_msgs::srv::ChangeState>(), "lifecycle_msgs/srv/ChangeState"},
    {name<lifecycle_msgs::srv::ChangeState::Request>(), "lifecycle_msgs/srv/ChangeState_Request"},
    {name<lifecycle_msgs::srv::ChangeState::Response>(), "lifecycle_msgs/srv/ChangeState_Response"},
    {name<Fetch>(), "interfaces_test_msgs/action/Fetch"},
    {name<Fetch::Goal>(), "interfaces_test_msgs/action/Fetch_Goal"},
    {name<Fetch::Impl::SendGoalService::Request>(), "interfaces_test_msgs/action/Fetch_SendGoal_Request"},
    {name<Fetch::Impl::GetResultService::Response>(), "interfaces_test_msgs/action/Fetch_GetResult_Response"},
    {name<Fetch::Impl::FeedbackMessage>(), "interfaces_test_msgs/action/Fetch_FeedbackMessage"},
  };
  for (const auto & [actual, expected] : cases) {
    EXPECT_EQ(expected, actual);
  }
  EXPECT_STREQ("std_msgs::msg::Header", rosidl_generator_traits::data_type<std_msgs::msg::Header>());
}

TEST(InterfaceShape, MembersStartAtZeroOrTheDefaultGivenInTheFile)
{
  const Status s;
  EXPECT_TRUE(s.active);
  EXPECT_EQ(42u, s.count);
  EXPECT_FLOAT_EQ(-1.25f, s.ratio);
  EXPECT_TRUE(std::isinf(s.far_default) && s.far_default > 0);
  EXPECT_EQ("robot", s.name);
  EXPECT_EQ("unnamed robot", s.unquoted_name);
  EXPECT_EQ("abc", s.short_name);
  EXPECT_EQ(u"wide", s.wide);
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), s.values);
  EXPECT_EQ((std::vector<std::string>{"a,b", "c"}), s.labels);
  EXPECT_EQ((std::array<double, 3>{1.0, 2.0, 3.0}), s.fixed_values);
  EXPECT_EQ((std::array<uint8_t, 4>{}), s.fixed_zero);
  EXPECT_EQ((std::vector<int16_t>{4, 5}), s.bounded_values);
  EXPECT_TRUE(s.bounded_strings.empty());
  EXPECT_TRUE(s.inner_list.empty());
  EXPECT_EQ(7, s.inner.value);
  EXPECT_EQ(7, s.inner_pair[1].value);
  EXPECT_EQ(0, s.header.stamp.sec);
  EXPECT_EQ(0.0, s.point.x);

  const geometry_msgs::msg::Quaternion q;
  EXPECT_EQ((std::array<double, 4>{0.0, 0.0, 0.0, 1.0}), (std::array<double, 4>{q.x, q.y, q.z, q.w}));
  const rcl_interfaces::msg::ParameterDescriptor d;
  EXPECT_FALSE(d.read_only);
  EXPECT_FALSE(d.dynamic_typing);
  EXPECT_EQ(0u, d.type);
  const interfaces_test_msgs::srv::Compute::Request request;
  EXPECT_EQ(0.0, request.a);
  EXPECT_EQ(1.5, request.b);
  const geometry_msgs::msg::PoseWithCovariance pose;
  for (double c : pose.covariance) {
    EXPECT_EQ(0.0, c);
  }
}

TEST(InterfaceShape, ConstantsKeepTheirValues)
{
  EXPECT_EQ(-2147483647 - 1, Status::LOWEST_INT32);
  EXPECT_EQ(2500.0, Status::RATE);
  EXPECT_TRUE(Status::ENABLED);
  EXPECT_STREQ("hello # not a comment", Status::GREETING);
  EXPECT_STREQ("plain text", Status::PLAIN);
  EXPECT_EQ(255u, Status::FLAG);
  EXPECT_EQ(50u, rcl_interfaces::msg::Log::FATAL);
  EXPECT_EQ(99u, lifecycle_msgs::msg::Transition::TRANSITION_CALLBACK_ERROR);
}

TEST(InterfaceShape, EqualityComparesEveryMember)
{
  // Each case changes one member of a default message; the copy must then differ.
  const std::vector<std::pair<const char *, std::function<void(Status &)>>> edits = {
    {"nested field", [](Status & s) {s.header.frame_id = "map";}},
    {"deeply nested field", [](Status & s) {s.header.stamp.nanosec = 1;}},
    {"bool", [](Status & s) {s.active = false;}},
    {"string", [](Status & s) {s.name = "other";}},
    {"wide string", [](Status & s) {s.wide = u"";}},
    {"vector element", [](Status & s) {s.values[2] = 0;}},
    {"vector size", [](Status & s) {s.inner_list.emplace_back();}},
    {"fixed array element", [](Status & s) {s.fixed_zero[3] = 1;}},
    {"nested array element", [](Status & s) {s.inner_pair[0].value = 1;}},
    {"last member", [](Status & s) {s.inner_list.resize(1);}},
  };
  const Status base;
  for (const auto & [what, edit] : edits) {
    Status changed = base;
    EXPECT_TRUE(changed == base) << what;
    edit(changed);
    EXPECT_TRUE(changed != base) << what;
    EXPECT_FALSE(changed == base) << what;
  }
  EXPECT_EQ(std_msgs::msg::Empty{}, std_msgs::msg::Empty{});
}

TEST(InterfaceShape, SettersChainAndSharedPointersHoldMessages)
{
  auto s = std::make_shared<Status>();
  s->set__count(7).set__name("chained");
  EXPECT_EQ(7u, s->count);
  EXPECT_EQ("chained", s->name);
  Status::ConstSharedPtr view = s;
  EXPECT_EQ("chained", view->name);

  Fetch::Impl::SendGoalService::Request send;
  send.goal.item = "cup";
  send.goal_id.uuid[0] = 9;
  Fetch::Impl::GetResultService::Response result;
  result.result.found = true;
  EXPECT_EQ("cup", send.goal.item);
  EXPECT_TRUE(result.result.found);
  EXPECT_EQ(0, result.status);
}

}  // namespace
