// Sending and cancelling action goals while waiting for the server's answers, against a scripted
// planner: absent server, withheld goal and cancel answers, goals that end before the cancel.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <action_msgs/srv/cancel_goal.hpp>
#include <gtest/gtest.h>
#include <rclcpp/rclcpp.hpp>
#include <rclcpp_action/rclcpp_action.hpp>
#include <velkaron_protocol/action/planner.hpp>

#include "common_util/async_action.h"
#include "support/clock/manual_clock.h"
#include "support/ros/ros_test.h"
#include "support/ros/scripted_action_server.h"
#include "support/ros/wait.h"
#include "support/ros/log_capture.h"

namespace
{

using namespace std::chrono_literals;
using Planner = velkaron_protocol::action::Planner;
using Client = rclcpp_action::Client<Planner>;
using GoalHandle = rclcpp_action::ClientGoalHandle<Planner>;
using Server = velkaron_test::ScriptedActionServer<Planner>;
using common_util::CancelAnswer;

// Short enough to keep the suite quick; the answers that must come in time come at once.
constexpr int64_t kTimeoutMs = 300;

class AsyncActionTest : public velkaron_test::RosTest
{
protected:
  void SetUp() override
  {
    RosTest::SetUp();
    client_node_ = MakeNode("planner_caller");
    client_ = rclcpp_action::create_client<Planner>(client_node_, "planner",
        client_node_->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive));
  }

  void TearDown() override
  {
    if (server_) {
      server_->ReleaseResponses();
    }
    RosTest::TearDown();
  }

  Server & StartServer(Server::Script script = Server::Script())
  {
    server_ = std::make_unique<Server>(node_, "planner", script);
    EXPECT_TRUE(client_->wait_for_action_server(5s));
    return *server_;
  }

  // Sends one goal and returns its handle once the response callback has it.
  GoalHandle::SharedPtr SendAccepted(std::function<void()> on_result = nullptr)
  {
    auto handle = std::make_shared<velkaron_test::Watched<GoalHandle::SharedPtr>>();
    Client::SendGoalOptions options;
    options.goal_response_callback = [handle](GoalHandle::SharedPtr h) {
        handle->Update([&h](GoalHandle::SharedPtr & stored) {stored = h;});
      };
    options.result_callback = [on_result](const GoalHandle::WrappedResult &) {
        if (on_result) {
          on_result();
        }
      };
    EXPECT_TRUE(AsyncCallAction(client_node_, client_, Planner::Goal(), options, kTimeoutMs));
    EXPECT_TRUE(handle->WaitFor([](const GoalHandle::SharedPtr & h) {return h != nullptr;}));
    return handle->Get();
  }

  rclcpp::Node::SharedPtr client_node_;
  Client::SharedPtr client_;
  std::unique_ptr<Server> server_;
};

TEST_F(AsyncActionTest, MissingClientFailsWith33)
{
  velkaron_test::LogCapture log;
  Client::SharedPtr none;
  EXPECT_FALSE(AsyncCallAction(client_node_, none, Planner::Goal(), {}, kTimeoutMs));
  EXPECT_EQ(CancelAnswer::kRefused,
    AsyncCancelAction(client_node_, none, GoalHandle::SharedPtr(), true, kTimeoutMs));
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500033, AsyncCallAction client is nullptr"));
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500033, AsyncCancelAction client is nullptr"));
}

TEST_F(AsyncActionTest, AbsentServerFailsTheSendWith34)
{
  velkaron_test::LogCapture log;
  EXPECT_FALSE(AsyncCallAction(client_node_, client_, Planner::Goal(), {}, kTimeoutMs));
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500034, Action server not exist"));
}

TEST_F(AsyncActionTest, AcceptedAndRejectedGoalsAreBothAnswered)
{
  Server::Script script;
  script.outcome = Server::Outcome::kHold;
  Server & server = StartServer(script);
  EXPECT_NE(nullptr, SendAccepted());

  script.accept = false;
  server.SetScript(script);
  velkaron_test::Watched<int> rejected;
  Client::SendGoalOptions options;
  options.goal_response_callback = [&rejected](GoalHandle::SharedPtr h) {
      rejected.Update([&h](int & n) {n += h ? 0 : 1;});
    };
  EXPECT_TRUE(AsyncCallAction(client_node_, client_, Planner::Goal(), options, kTimeoutMs));
  EXPECT_TRUE(rejected.WaitFor([](int n) {return n == 1;}));
}

TEST_F(AsyncActionTest, WithheldGoalAnswerFailsWith35AndADelayedOneWithinTheLimitPasses)
{
  Server::Script script;
  script.outcome = Server::Outcome::kHold;
  script.withhold_goal_response = true;
  Server & server = StartServer(script);
  velkaron_test::LogCapture log;
  EXPECT_FALSE(AsyncCallAction(client_node_, client_, Planner::Goal(), {}, kTimeoutMs));
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500035, AsyncCallAction server send goal timeout"));
  server.ReleaseResponses();

  script.withhold_goal_response = false;
  script.goal_response_delay = 50ms;
  server.SetScript(script);
  EXPECT_TRUE(AsyncCallAction(client_node_, client_, Planner::Goal(), {}, 5000));
}

TEST_F(AsyncActionTest, NoHandleHasNothingToCancelEvenWithoutAServer)
{
  velkaron_test::LogCapture log;
  EXPECT_EQ(CancelAnswer::kTaken,
    AsyncCancelAction(client_node_, client_, GoalHandle::SharedPtr(), true, kTimeoutMs));
  EXPECT_EQ(CancelAnswer::kTaken,
    AsyncCancelAction(client_node_, client_, GoalHandle::SharedPtr(), false, kTimeoutMs));
  EXPECT_EQ(0u, log.Count("ErrorCode"));
}

TEST_F(AsyncActionTest, CancelWithAHandleNeedsTheServer)
{
  Server::Script script;
  script.outcome = Server::Outcome::kHold;
  Server & server = StartServer(script);
  const auto handle = SendAccepted();
  server.Remove();
  velkaron_test::LogCapture log;
  EXPECT_EQ(CancelAnswer::kRefused,
    AsyncCancelAction(client_node_, client_, handle, true, kTimeoutMs));
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500034, Action server not exist"));
}

TEST_F(AsyncActionTest, WithheldCancelAnswerFailsWith35)
{
  Server::Script script;
  script.outcome = Server::Outcome::kHold;
  script.withhold_cancel_response = true;
  Server & server = StartServer(script);
  const auto handle = SendAccepted();
  velkaron_test::LogCapture log;
  EXPECT_EQ(CancelAnswer::kRefused,
    AsyncCancelAction(client_node_, client_, handle, false, kTimeoutMs));
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500035, AsyncCancelAction server send goal timeout"));
  EXPECT_EQ(1u, server.CancelRequestCount());
}

TEST_F(AsyncActionTest, CancelKeepsOrDropsTheResultCallback)
{
  Server::Script script;
  script.outcome = Server::Outcome::kHold;
  Server & server = StartServer(script);
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped" : "kept");
    velkaron_test::Watched<int> results;
    const auto handle = SendAccepted([&results] {results.Update([](int & n) {++n;});});
    ASSERT_EQ(CancelAnswer::kTaken, AsyncCancelAction(client_node_, client_, handle, drop, 5000));
    ASSERT_TRUE(velkaron_test::WaitUntil([&handle] {
        return handle->get_status() == action_msgs::msg::GoalStatus::STATUS_CANCELED;
      }));
    // Results reach the client in the order the server ends the goals: once a goal ended
    // after the canceled one has its result, the canceled one's result has been handled.
    velkaron_test::Watched<int> later;
    SendAccepted([&later] {later.Update([](int & n) {++n;});});
    server.SucceedAll(Planner::Result());
    ASSERT_TRUE(later.WaitFor([](int n) {return n == 1;}));
    EXPECT_EQ(drop ? 0 : 1, results.Get());
  }
}

TEST_F(AsyncActionTest, GoalThatEndedBeforeTheCancelHasNothingToCancel)
{
  StartServer();  // succeeds every goal at once
  velkaron_test::Watched<int> results;
  const auto handle = SendAccepted([&results] {results.Update([](int & n) {++n;});});
  ASSERT_TRUE(results.WaitFor([](int n) {return n == 1;}));
  ASSERT_TRUE(velkaron_test::WaitUntil([&handle] {
      return handle->get_status() == action_msgs::msg::GoalStatus::STATUS_SUCCEEDED;
    }));
  velkaron_test::LogCapture log;
  EXPECT_EQ(CancelAnswer::kTaken,
    AsyncCancelAction(client_node_, client_, handle, true, kTimeoutMs));
  EXPECT_EQ(CancelAnswer::kTaken,
    AsyncCancelAction(client_node_, client_, handle, false, kTimeoutMs));
  EXPECT_EQ(0u, log.Count("ErrorCode"));
}

// A cancel the planner refuses has not cancelled anything: the call fails, and the result of
// the goal still running reaches the callback its owner gave back, also after a drop.
TEST_F(AsyncActionTest, RefusedCancelFailsAndTheKeptResultCallbackStays)
{
  Server::Script script;
  script.outcome = Server::Outcome::kHold;
  script.accept_cancel = false;
  Server & server = StartServer(script);
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped" : "kept");
    velkaron_test::Watched<int> results;
    const auto count = [&results] {results.Update([](int & n) {++n;});};
    const auto handle = SendAccepted(count);
    ASSERT_NE(nullptr, handle);
    velkaron_test::LogCapture log;
    EXPECT_EQ(CancelAnswer::kRefused, AsyncCancelAction(client_node_, client_, handle, drop, 5000,
      *common_util::SystemSteadyClock(),
      [count](const GoalHandle::WrappedResult &) {count();}));
    EXPECT_EQ(1u,
      log.Count("ErrorCode: 100500167, AsyncCancelAction cancel refused, return code 1"));
    server.SucceedAll(Planner::Result());
    EXPECT_TRUE(results.WaitFor([](int n) {return n == 1;}));
  }
}

// Where one cancel's answer goes when it races the wait giving up: to the waiter (it reads the
// answer itself) or to the late callback, exactly one of them, however the two threads meet.
TEST(CancelAnswerRoute, EachAnswerGoesToExactlyOnePlace)
{
  struct Row
  {
    const char * name;
    bool answered_in_time;
  };
  const Row rows[] = {{"WaitGaveUp", false}, {"AnsweredInTime", true}};
  for (const Row & row : rows) {
    SCOPED_TRACE(row.name);
    for (int round = 0; round < 2000; ++round) {
      std::atomic<int> late{0};
      common_util::detail::CancelAnswerRoute route([&late](CancelAnswer answer) {
          EXPECT_EQ(CancelAnswer::kTaken, answer);
          ++late;
        });
      std::atomic<bool> go{false};
      std::thread server([&] {
          while (!go.load()) {}
          route.Came(CancelAnswer::kTaken);
        });
      go = true;
      const bool read_by_waiter = route.Settle(row.answered_in_time);
      server.join();
      ASSERT_EQ(1, (read_by_waiter ? 1 : 0) + late.load()) << "round " << round;
      if (row.answered_in_time) {
        ASSERT_TRUE(read_by_waiter) << "round " << round;
      }
    }
  }
}

// A cancel's answer that comes once its wait gave up reaches the late callback once, with what
// the server answered; an answer within the wait never does. The late answer of the second
// cancel is the marker that the first one's answer has been handled.
struct LateRow
{
  const char * name;
  bool accept_cancel;
  CancelAnswer expected;
};

void PrintTo(const LateRow & row, std::ostream * os) {*os << row.name;}

class LateCancelAnswerTest : public AsyncActionTest,
  public ::testing::WithParamInterface<LateRow> {};

TEST_P(LateCancelAnswerTest, ReachesTheLateCallbackOnce)
{
  const LateRow & row = GetParam();
  Server::Script script;
  script.outcome = Server::Outcome::kHold;
  script.end_on_cancel = false;
  script.accept_cancel = row.accept_cancel;
  Server & server = StartServer(script);
  const auto handle = SendAccepted();
  ASSERT_NE(nullptr, handle);
  velkaron_test::Watched<std::vector<CancelAnswer>> late;
  const auto note = [&late](CancelAnswer answer) {
      late.Update([answer](std::vector<CancelAnswer> & all) {all.push_back(answer);});
    };
  // In time: the waiter reads the answer; the late callback stays silent.
  EXPECT_EQ(row.expected, AsyncCancelAction(client_node_, client_, handle, false, 5000,
    *common_util::SystemSteadyClock(), nullptr, nullptr, note));
  // Withheld past the wait, then let go: a goal of its own (a goal being cancelled already is
  // answered by the server without asking its script).
  const auto second = SendAccepted();
  ASSERT_NE(nullptr, second);
  Server::Script withheld = script;
  withheld.withhold_cancel_response = true;
  server.SetScript(withheld);
  test_support::ManualClock clock;
  auto call = std::async(std::launch::async, [&] {
        return AsyncCancelAction(client_node_, client_, second, false, 1000, clock, nullptr,
        nullptr, note);
      });
  ASSERT_TRUE(server.WaitForCancelRequests(2));
  while (call.wait_for(1ms) != std::future_status::ready) {
    clock.Advance(1000ms);
  }
  EXPECT_EQ(CancelAnswer::kRefused, call.get());
  server.ReleaseResponses();
  ASSERT_TRUE(late.WaitFor([](const std::vector<CancelAnswer> & all) {return !all.empty();}));
  EXPECT_EQ(std::vector<CancelAnswer>{row.expected}, late.Get());
}

INSTANTIATE_TEST_SUITE_P(
  Table, LateCancelAnswerTest,
  ::testing::Values(LateRow{"Taken", true, CancelAnswer::kTaken},
    LateRow{"Refused", false, CancelAnswer::kRefused}),
  [](const ::testing::TestParamInfo<LateRow> & info) {return info.param.name;});

// The server's answer to a cancel decides: a goal being cancelled or already ended is taken, a
// goal the server does not know no longer runs, a refusal cancelled nothing.
TEST(CancelAnswer, TheServersAnswerSaysWhetherTheGoalStillRuns)
{
  using Response = action_msgs::srv::CancelGoal::Response;
  const std::vector<std::pair<int8_t, CancelAnswer>> cases = {
    {Response::ERROR_NONE, CancelAnswer::kTaken},
    {Response::ERROR_GOAL_TERMINATED, CancelAnswer::kTaken},
    {Response::ERROR_REJECTED, CancelAnswer::kRefused},
    {Response::ERROR_UNKNOWN_GOAL_ID, CancelAnswer::kGoalUnknown},
  };
  for (const auto & [code, read] : cases) {
    Response answer;
    answer.return_code = code;
    EXPECT_EQ(read, common_util::detail::ReadCancelAnswer(answer)) << int{code};
  }
}

struct ClockCase
{
  const char * name;
  bool server;
  bool cancel;
  const char * log_text;
};

void PrintTo(const ClockCase & c, std::ostream * os) {*os << c.name;}

class AsyncActionClockTest : public AsyncActionTest,
  public ::testing::WithParamInterface<ClockCase> {};

// The waits follow the clock they are given: an hour on a clock moved by hand ends when the test
// moves it past the hour, once the awaited request has reached the server.
TEST_P(AsyncActionClockTest, WaitsEndWhenTheirClockPassesTheTimeout)
{
  constexpr int64_t kHourMs = 3600 * 1000;
  const ClockCase & c = GetParam();
  Server::Script script;
  script.outcome = Server::Outcome::kHold;
  script.withhold_goal_response = !c.cancel;
  script.withhold_cancel_response = c.cancel;
  if (c.server) {
    StartServer(script);
  }
  const GoalHandle::SharedPtr handle = c.cancel ? SendAccepted() : nullptr;
  if (c.cancel) {
    ASSERT_NE(nullptr, handle);
  }
  test_support::ManualClock clock;
  velkaron_test::LogCapture log;
  auto call = std::async(std::launch::async, [&] {
        return c.cancel ?
        AsyncCancelAction(client_node_, client_, handle, false, kHourMs, clock) !=
        CancelAnswer::kRefused :
        AsyncCallAction(client_node_, client_, Planner::Goal(), {}, kHourMs, clock);
      });
  if (c.server) {
    EXPECT_TRUE(c.cancel ? server_->WaitForCancelRequests(1) : server_->WaitForGoals(1));
  }
  while (call.wait_for(1ms) != std::future_status::ready) {
    clock.Advance(std::chrono::milliseconds(kHourMs));
  }
  EXPECT_FALSE(call.get());
  EXPECT_EQ(1u, log.Count(c.log_text));
}

INSTANTIATE_TEST_SUITE_P(
  Table, AsyncActionClockTest,
  ::testing::Values(
    ClockCase{"AbsentServer", false, false, "ErrorCode: 100500034, Action server not exist"},
    ClockCase{"WithheldGoalAnswer", true, false,
      "ErrorCode: 100500035, AsyncCallAction server send goal timeout"},
    ClockCase{"WithheldCancelAnswer", true, true,
      "ErrorCode: 100500035, AsyncCancelAction server send goal timeout"}),
  [](const ::testing::TestParamInfo<ClockCase> & info) {return info.param.name;});

}  // namespace
