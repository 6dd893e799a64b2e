#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "action_msgs/srv/cancel_goal.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "rclcpp_lifecycle/lifecycle_node.hpp"
#include "support/ros/blocked_thread.h"
#include "support/ros/ros_test.h"
#include "support/ros/scripted_action_server.h"
#include "support/ros/wait.h"
#include "test_interfaces/action/fibonacci.hpp"

namespace {

using Fibonacci = test_interfaces::action::Fibonacci;
using Client = rclcpp_action::Client<Fibonacci>;
using GoalHandle = rclcpp_action::ClientGoalHandle<Fibonacci>;
using Server = velkaron_test::ScriptedActionServer<Fibonacci>;
using velkaron_test::Watched;
using velkaron_test::WaitUntil;
using namespace std::chrono_literals;

Fibonacci::Result Sequence(std::vector<int32_t> values) {
  Fibonacci::Result result;
  result.sequence = std::move(values);
  return result;
}

Fibonacci::Feedback Partial(std::vector<int32_t> values) {
  Fibonacci::Feedback feedback;
  feedback.partial_sequence = std::move(values);
  return feedback;
}

// What one goal's callbacks saw.
struct Observed {
  Watched<int> responses;
  Watched<std::vector<std::vector<int32_t>>> feedback;
  Watched<std::vector<GoalHandle::WrappedResult>> results;
  GoalHandle::SharedPtr handle;
  bool rejected = false;
};

class ActionTest : public velkaron_test::RosTest {
 protected:
  void SetUp() override {
    RosTest::SetUp();
    server_ = std::make_unique<Server>(node_, "fibonacci", Server::Script());
    client_ = rclcpp_action::create_client<Fibonacci>(node_, "fibonacci");
    ASSERT_TRUE(client_->wait_for_action_server(std::chrono::seconds(5)));
  }

  // The callbacks hold the observer weakly: the goal handle keeps its callbacks and the
  // observer keeps the handle, so a strong capture would be a cycle that is never freed.
  static Client::SendGoalOptions Options(const std::shared_ptr<Observed>& observed) {
    const std::weak_ptr<Observed> weak = observed;
    Client::SendGoalOptions options;
    options.goal_response_callback = [weak](GoalHandle::SharedPtr handle) {
      if (auto seen = weak.lock()) {
        seen->rejected = handle == nullptr;
        seen->responses.Update([](int& n) { ++n; });
      }
    };
    options.feedback_callback = [weak](GoalHandle::SharedPtr,
                                       std::shared_ptr<const Fibonacci::Feedback> feedback) {
      if (auto seen = weak.lock()) {
        seen->feedback.Update([&](auto& all) { all.push_back(feedback->partial_sequence); });
      }
    };
    options.result_callback = [weak](const GoalHandle::WrappedResult& result) {
      if (auto seen = weak.lock()) {
        seen->results.Update([&](auto& all) { all.push_back(result); });
      }
    };
    return options;
  }

  // Sends a goal and waits for the server's answer.
  std::shared_ptr<Observed> Send(int32_t order, bool with_result_callback = true) {
    auto seen = std::make_shared<Observed>();
    auto options = Options(seen);
    if (!with_result_callback) options.result_callback = nullptr;
    Fibonacci::Goal goal;
    goal.order = order;
    auto future = client_->async_send_goal(goal, options);
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
    if (future.wait_for(0s) == std::future_status::ready) seen->handle = future.get();
    EXPECT_TRUE(seen->responses.WaitFor([](int n) { return n == 1; }));
    return seen;
  }

  static bool WaitForResult(const std::shared_ptr<Observed>& seen) {
    return seen->results.WaitFor([](const auto& all) { return all.size() == 1; });
  }

  static bool WaitForStatus(const GoalHandle::SharedPtr& handle, int8_t status) {
    return WaitUntil([&] { return handle->get_status() == status; });
  }

  std::unique_ptr<Server> server_;
  Client::SharedPtr client_;
};

struct OutcomeCase {
  const char* name;
  rclcpp_action::ResultCode code;  // CANCELED: the test cancels the goal
  std::vector<int32_t> result;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class ActionOutcome : public ActionTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ActionOutcome, AcceptedGoalGivesFeedbackThenItsResult) {
  const OutcomeCase c = GetParam();
  Server::Script script;
  script.outcome = Server::Outcome::kHold;
  script.cancel_result = Sequence(c.result);
  server_->SetScript(script);

  auto seen = Send(5);
  ASSERT_NE(seen->handle, nullptr);
  EXPECT_FALSE(seen->rejected);
  EXPECT_TRUE(seen->handle->is_result_aware());
  EXPECT_TRUE(seen->handle->is_feedback_aware());
  ASSERT_TRUE(server_->WaitForGoals(1));
  EXPECT_EQ(server_->Goals()[0].order, 5);
  server_->PublishFeedback(Partial({0, 1}));
  server_->PublishFeedback(Partial({0, 1, 1}));
  ASSERT_TRUE(seen->feedback.WaitFor([](const auto& all) { return all.size() == 2; }));
  EXPECT_EQ(seen->feedback.Get()[1], (std::vector<int32_t>{0, 1, 1}));

  if (c.code == rclcpp_action::ResultCode::SUCCEEDED) {
    server_->SucceedAll(Sequence(c.result));
  } else if (c.code == rclcpp_action::ResultCode::ABORTED) {
    server_->AbortAll(Sequence(c.result));
  } else {
    auto cancel = client_->async_cancel_goal(seen->handle);
    ASSERT_EQ(cancel.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(cancel.get()->return_code, action_msgs::srv::CancelGoal::Response::ERROR_NONE);
    ASSERT_EQ(cancel.get()->goals_canceling.size(), 1u);
    EXPECT_EQ(cancel.get()->goals_canceling[0].goal_id.uuid, seen->handle->get_goal_id());
  }
  ASSERT_TRUE(WaitForResult(seen));
  const auto result = seen->results.Get()[0];
  EXPECT_EQ(result.code, c.code);
  EXPECT_EQ(result.goal_id, seen->handle->get_goal_id());
  ASSERT_NE(result.result, nullptr);
  EXPECT_EQ(result.result->sequence, c.result);
  EXPECT_EQ(seen->handle->get_status(), static_cast<int8_t>(c.code));
  auto future = seen->handle->async_result();
  ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(future.get().code, c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ActionOutcome,
    ::testing::Values(
        OutcomeCase{"succeeded", rclcpp_action::ResultCode::SUCCEEDED, {0, 1, 1, 2, 3}},
        OutcomeCase{"aborted", rclcpp_action::ResultCode::ABORTED, {7}},
        OutcomeCase{"canceled", rclcpp_action::ResultCode::CANCELED, {0, 1}}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

TEST_F(ActionTest, RejectedGoalAnswersWithANullHandle) {
  Server::Script script;
  script.accept = false;
  server_->SetScript(script);
  auto seen = Send(3);
  EXPECT_EQ(seen->handle, nullptr);
  EXPECT_TRUE(seen->rejected);
  EXPECT_TRUE(server_->WaitForGoals(1));
  EXPECT_TRUE(seen->results.Get().empty());
}

TEST_F(ActionTest, RefusedCancelLeavesTheGoalRunning) {
  Server::Script script;
  script.outcome = Server::Outcome::kHold;
  script.accept_cancel = false;
  server_->SetScript(script);
  auto seen = Send(4);
  ASSERT_NE(seen->handle, nullptr);

  auto cancel = client_->async_cancel_goal(seen->handle);
  ASSERT_EQ(cancel.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(cancel.get()->return_code, action_msgs::srv::CancelGoal::Response::ERROR_REJECTED);
  EXPECT_TRUE(cancel.get()->goals_canceling.empty());
  EXPECT_EQ(server_->CancelRequestCount(), 1u);
  EXPECT_TRUE(server_->Handles()[0]->is_executing());

  server_->SucceedAll(Sequence({1}));
  ASSERT_TRUE(WaitForResult(seen));
  EXPECT_EQ(seen->results.Get()[0].code, rclcpp_action::ResultCode::SUCCEEDED);
}

TEST_F(ActionTest, SlowCancelPassesThroughCanceling) {
  Server::Script script;
  script.outcome = Server::Outcome::kHold;
  script.cancel_delay = 300ms;
  server_->SetScript(script);
  auto seen = Send(4);
  ASSERT_NE(seen->handle, nullptr);

  auto cancel_callbacks = std::make_shared<Watched<int>>();
  auto cancel = client_->async_cancel_goal(
      seen->handle, [cancel_callbacks](action_msgs::srv::CancelGoal::Response::SharedPtr) {
        cancel_callbacks->Update([](int& n) { ++n; });
      });
  ASSERT_EQ(cancel.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(cancel_callbacks->WaitFor([](int n) { return n == 1; }));
  EXPECT_TRUE(WaitForStatus(seen->handle, action_msgs::msg::GoalStatus::STATUS_CANCELING));
  ASSERT_TRUE(WaitForResult(seen));
  EXPECT_EQ(seen->results.Get()[0].code, rclcpp_action::ResultCode::CANCELED);
}

TEST_F(ActionTest, CancelAllGoalsCancelsEveryActiveGoal) {
  Server::Script script;
  script.outcome = Server::Outcome::kHold;
  server_->SetScript(script);
  auto first = Send(1);
  auto second = Send(2);
  auto cancel = client_->async_cancel_all_goals();
  ASSERT_EQ(cancel.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(cancel.get()->goals_canceling.size(), 2u);
  ASSERT_TRUE(WaitForResult(first));
  ASSERT_TRUE(WaitForResult(second));
  EXPECT_EQ(first->results.Get()[0].code, rclcpp_action::ResultCode::CANCELED);
  EXPECT_EQ(second->results.Get()[0].code, rclcpp_action::ResultCode::CANCELED);
}

// What a cancel request selects and how the server answers it, as Humble's rcl_action selects
// (rcl_action/src/rcl_action/action_server.c:734-785) and rclcpp_action answers
// (rclcpp_action/src/server.cpp:562): an id alone answers for that goal; "all" (id and stamp
// zero), a stamp, or an id beside a stamp answer ERROR_NONE with what they select, nothing
// included, and only when goals were selected and every one was refused is it ERROR_REJECTED.
using CancelGoal = action_msgs::srv::CancelGoal;

struct CancelCase {
  const char* name;
  bool goal;           // one goal runs
  bool accept_cancel;  // the server's cancel callback accepts
  bool known_id;       // the request names the running goal's id (else another one, or none)
  bool by_id;
  enum Stamp { kNone, kBeforeTheGoal, kAfterTheGoal } stamp;
  int8_t code;
  size_t canceling;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class CancelSelection : public ActionTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelSelection, AnswersAsHumble) {
  const CancelCase c = GetParam();
  Server::Script script;
  script.outcome = Server::Outcome::kHold;
  script.accept_cancel = c.accept_cancel;
  server_->SetScript(script);
  std::shared_ptr<Observed> seen;
  if (c.goal) {
    seen = Send(3);
    ASSERT_NE(seen->handle, nullptr);
  }
  auto request = std::make_shared<CancelGoal::Request>();
  if (c.by_id) {
    if (c.known_id) {
      request->goal_info.goal_id.uuid = seen->handle->get_goal_id();
    } else {
      request->goal_info.goal_id.uuid.fill(7);
    }
  }
  const rclcpp::Time accepted = c.goal ? seen->handle->get_goal_stamp() : node_->now();
  if (c.stamp == CancelCase::kBeforeTheGoal) {
    request->goal_info.stamp = accepted - rclcpp::Duration(1s);
  } else if (c.stamp == CancelCase::kAfterTheGoal) {
    request->goal_info.stamp = accepted + rclcpp::Duration(1s);
  }
  auto cancel = node_->create_client<CancelGoal>("fibonacci/_action/cancel_goal");
  ASSERT_TRUE(cancel->wait_for_service(5s));
  auto answer = cancel->async_send_request(request);
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  const auto response = answer.get();
  EXPECT_EQ(response->return_code, c.code);
  EXPECT_EQ(response->goals_canceling.size(), c.canceling);
  if (c.goal) {
    server_->SucceedAll(Sequence({1}));
    EXPECT_TRUE(WaitForResult(seen));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, CancelSelection,
    ::testing::Values(
        CancelCase{"AllWithoutGoals", false, true, false, false, CancelCase::kNone,
                   CancelGoal::Response::ERROR_NONE, 0},
        CancelCase{"BeforeAStampThatSelectsNoGoal", true, true, false, false,
                   CancelCase::kBeforeTheGoal, CancelGoal::Response::ERROR_NONE, 0},
        CancelCase{"UnknownIdBesideAStampThatSelectsNoGoal", true, true, false, true,
                   CancelCase::kBeforeTheGoal, CancelGoal::Response::ERROR_NONE, 0},
        CancelCase{"UnknownIdBesideAStampThatSelectsTheGoal", true, true, false, true,
                   CancelCase::kAfterTheGoal, CancelGoal::Response::ERROR_NONE, 1},
        CancelCase{"UnknownIdAlone", true, true, false, true, CancelCase::kNone,
                   CancelGoal::Response::ERROR_UNKNOWN_GOAL_ID, 0},
        CancelCase{"AllRefusedByTheServer", true, false, false, false, CancelCase::kNone,
                   CancelGoal::Response::ERROR_REJECTED, 0},
        CancelCase{"KnownIdAlone", true, true, true, true, CancelCase::kNone,
                   CancelGoal::Response::ERROR_NONE, 1}),
    [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

// A cancel of every goal lists them in the order the server accepted them: rcl_action's
// rcl_action_process_cancel_request walks action_server->impl->goal_handles, to which
// rcl_action_accept_new_goal appends (rcl_action/src/rcl_action/action_server.c, the "cancel all
// goals at or before the timestamp" loop), and rclcpp_action's server.cpp asks the cancel
// callback and fills goals_canceling in that order. Goals sent with their ids in falling order.
TEST_F(ActionTest, CancelAllListsTheGoalsInTheOrderTheyWereAccepted) {
  using SendGoal = Fibonacci::Impl::SendGoalService;
  Server::Script script;
  script.outcome = Server::Outcome::kHold;
  server_->SetScript(script);
  auto send = node_->create_client<SendGoal>("fibonacci/_action/send_goal");
  ASSERT_TRUE(send->wait_for_service(5s));
  const std::vector<uint8_t> firsts{0xf0, 0x80, 0x10};
  for (uint8_t first : firsts) {
    auto request = std::make_shared<SendGoal::Request>();
    request->goal_id.uuid.fill(1);
    request->goal_id.uuid[0] = first;
    request->goal.order = 3;
    auto answer = send->async_send_request(request);
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    ASSERT_TRUE(answer.get()->accepted);
  }
  auto cancel = node_->create_client<CancelGoal>("fibonacci/_action/cancel_goal");
  ASSERT_TRUE(cancel->wait_for_service(5s));
  auto answer = cancel->async_send_request(std::make_shared<CancelGoal::Request>());
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  const auto response = answer.get();
  EXPECT_EQ(response->return_code, CancelGoal::Response::ERROR_NONE);
  std::vector<uint8_t> listed;
  for (const auto& info : response->goals_canceling) listed.push_back(info.goal_id.uuid[0]);
  EXPECT_EQ(listed, firsts);
  server_->ReportCanceledAll(Sequence({}));
}

TEST_F(ActionTest, AsyncGetResultReplacesTheResultCallback) {
  Server::Script script;
  script.outcome = Server::Outcome::kHold;
  server_->SetScript(script);
  auto seen = Send(6);
  ASSERT_NE(seen->handle, nullptr);

  auto replaced = std::make_shared<Watched<std::vector<GoalHandle::WrappedResult>>>();
  auto future = client_->async_get_result(
      seen->handle, [replaced](const GoalHandle::WrappedResult& result) {
        replaced->Update([&](auto& all) { all.push_back(result); });
      });
  server_->SucceedAll(Sequence({8}));
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get().code, rclcpp_action::ResultCode::SUCCEEDED);
  ASSERT_TRUE(replaced->WaitFor([](const auto& all) { return all.size() == 1; }));
  EXPECT_EQ(replaced->Get()[0].result->sequence, std::vector<int32_t>{8});
  EXPECT_TRUE(seen->results.Get().empty());
}

TEST_F(ActionTest, AsyncGetResultMakesAnUnawareHandleAware) {
  Server::Script script;
  script.outcome = Server::Outcome::kHold;
  server_->SetScript(script);
  auto seen = Send(2, /*with_result_callback=*/false);
  ASSERT_NE(seen->handle, nullptr);
  EXPECT_FALSE(seen->handle->is_result_aware());
  EXPECT_THROW(seen->handle->async_result(), rclcpp_action::exceptions::UnawareGoalHandleError);

  auto future = client_->async_get_result(seen->handle);
  EXPECT_TRUE(seen->handle->is_result_aware());
  server_->AbortAll(Sequence({5}));
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get().code, rclcpp_action::ResultCode::ABORTED);
}

// A goal that ended before anyone asked for its result is still the client's: its result and a
// cancel request can be asked for until the result arrives, and only then is it forgotten.
TEST_F(ActionTest, FinishedGoalIsKeptUntilItsResultArrives) {
  Server::Script script;
  script.outcome = Server::Outcome::kHold;
  server_->SetScript(script);
  auto seen = Send(2, /*with_result_callback=*/false);
  ASSERT_NE(seen->handle, nullptr);
  // Ended once the client holds the goal, so the final status reaches the handle.
  server_->SucceedAll(Sequence({1}));
  ASSERT_TRUE(WaitForStatus(seen->handle, action_msgs::msg::GoalStatus::STATUS_SUCCEEDED));

  auto cancel = client_->async_cancel_goal(seen->handle);
  ASSERT_EQ(cancel.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(cancel.get()->return_code,
            action_msgs::srv::CancelGoal::Response::ERROR_GOAL_TERMINATED);
  auto result = client_->async_get_result(seen->handle);
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get().code, rclcpp_action::ResultCode::SUCCEEDED);
  EXPECT_EQ(result.get().result->sequence, std::vector<int32_t>{1});

  // The result is out before the goal is forgotten, once its result callbacks have run.
  ASSERT_TRUE(WaitUntil([&] {
    try {
      client_->async_get_result(seen->handle);
      return false;
    } catch (const rclcpp_action::exceptions::UnknownGoalHandleError&) {
      return true;
    }
  }));
  EXPECT_THROW(client_->async_cancel_goal(seen->handle),
               rclcpp_action::exceptions::UnknownGoalHandleError);
}

// The goal is forgotten only after its result callback ran: the callback may still ask the
// client about its own goal, as it may of a goal it holds.
TEST_F(ActionTest, ResultCallbackMayStillAskForItsGoal) {
  Server::Script script;
  script.outcome = Server::Outcome::kHold;
  server_->SetScript(script);
  auto seen = Send(2, /*with_result_callback=*/false);
  ASSERT_NE(seen->handle, nullptr);
  Watched<std::vector<std::string>> asked;
  // Held weakly: the handle keeps its callback.
  std::weak_ptr<Client> client = client_;
  std::weak_ptr<GoalHandle> handle = seen->handle;
  client_->async_get_result(seen->handle, [&asked, client, handle](
                                              const GoalHandle::WrappedResult&) {
    std::string outcome = "answered";
    try {
      client.lock()->async_get_result(handle.lock());
    } catch (const rclcpp_action::exceptions::UnknownGoalHandleError&) {
      outcome = "unknown goal";
    }
    asked.Update([&](auto& all) { all.push_back(outcome); });
  });
  server_->SucceedAll(Sequence({1}));
  ASSERT_TRUE(asked.WaitFor([](const auto& all) { return all.size() == 1; }));
  EXPECT_EQ(asked.Get()[0], "answered");
}

// An action's name is remapped as a topic's; its services and topics follow it.
TEST_F(ActionTest, RemappedActionNameReachesTheServerOfThatName) {
  auto node = std::make_shared<rclcpp::Node>(
      "remapped_client",
      rclcpp::NodeOptions().arguments({"--ros-args", "-r", "elsewhere:=fibonacci"}));
  auto client = rclcpp_action::create_client<Fibonacci>(node, "elsewhere");
  EXPECT_TRUE(client->wait_for_action_server(5s));
}

TEST_F(ActionTest, AbsentServerIsNotReady) {
  auto lonely = rclcpp_action::create_client<Fibonacci>(node_, "nowhere");
  EXPECT_FALSE(lonely->action_server_is_ready());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(lonely->wait_for_action_server(200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);

  // A goal sent to an absent server is never answered.
  server_->Remove();
  ASSERT_TRUE(WaitUntil([&] { return !client_->action_server_is_ready(); }));
  auto future = client_->async_send_goal(Fibonacci::Goal());

  server_->Restore();
  EXPECT_TRUE(client_->wait_for_action_server(std::chrono::seconds(5)));
  // The answer to a later goal is in, and the lost goal still has none.
  auto later = Send(4);
  EXPECT_NE(later->handle, nullptr);
  EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(server_->Goals().size(), 1u);
}

// The longest time-out is a wait without end: a server that comes later is seen.
TEST_F(ActionTest, WaitWithTheLongestTimeOutSeesALateServer) {
  auto late = rclcpp_action::create_client<Fibonacci>(node_, "late_fibonacci");
  std::promise<void> seen;
  std::thread creator([&] {
    std::this_thread::sleep_for(50ms);  // gives an instant return the time to show
    Server server(node_, "late_fibonacci", Server::Script());
    seen.get_future().wait_for(5s);
  });
  EXPECT_TRUE(late->wait_for_action_server(std::chrono::nanoseconds::max()));
  seen.set_value();
  creator.join();
}

TEST_F(ActionTest, GoalHandleOutlivesItsClient) {
  Server::Script script;
  script.outcome = Server::Outcome::kHold;
  server_->SetScript(script);
  auto seen = Send(3);
  ASSERT_NE(seen->handle, nullptr);
  auto future = seen->handle->async_result();

  client_.reset();
  EXPECT_EQ(seen->handle->get_status(), action_msgs::msg::GoalStatus::STATUS_UNKNOWN);
  ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
  EXPECT_THROW(future.get(), rclcpp_action::exceptions::UnawareGoalHandleError);
  // The server still ends the goal; nobody listens and nothing breaks.
  server_->SucceedAll(Sequence({1}));
  EXPECT_TRUE(WaitUntil([&] { return !server_->Handles()[0]->is_active(); }));
  EXPECT_TRUE(seen->results.Get().empty());
}

TEST_F(ActionTest, GoalAcceptedWhileItsClientGoesStillEndsItsResultFuture) {
  Server::Script script;
  script.outcome = Server::Outcome::kHold;
  server_->SetScript(script);
  // Holds the goal's answer on the executor until the client is going.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto first = std::make_shared<std::atomic<bool>>(true);
  client_->set_on_ready_callback([&entered, released, first](size_t, int entity) {
    if (entity == static_cast<int>(rclcpp_action::ClientBase::EntityType::GoalClient) &&
        first->exchange(false)) {
      entered.set_value();
      released.wait();
    }
  });
  auto seen = std::make_shared<Observed>();
  Fibonacci::Goal goal;
  goal.order = 2;
  auto accepted = client_->async_send_goal(goal, Options(seen));
  ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);

  // The destructor waits for the running on-ready callback: released once the client is going.
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  std::thread dropper([&] {
    tid = velkaron_test::CurrentThreadId();
    client_.reset();
    done = true;
  });
  WaitUntil([&] { return done || (tid != 0 && velkaron_test::SleepsOnFutex(tid)); });
  release.set_value();
  dropper.join();

  ASSERT_EQ(accepted.wait_for(5s), std::future_status::ready);
  GoalHandle::SharedPtr handle;
  try {
    handle = accepted.get();
  } catch (const std::exception&) {
    return;  // no handle was given out, so nobody can wait on one
  }
  if (!handle) return;
  // Nobody is left to ask for the result, so the handle says so instead of waiting for ever.
  auto result = handle->async_result();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_THROW(result.get(), rclcpp_action::exceptions::UnawareGoalHandleError);
}

TEST_F(ActionTest, FeedbackSentBeforeTheResultReachesTheClientFirst) {
  // Server and client each on an executor this thread spins, so both the last feedback and the
  // result are waiting when the client's executor next looks.
  auto server_node = std::make_shared<rclcpp::Node>("ordered_server");
  auto client_node = std::make_shared<rclcpp::Node>("ordered_client");
  Server::Script script;
  script.outcome = Server::Outcome::kHold;
  Server server(server_node, "ordered", script);
  auto client = rclcpp_action::create_client<Fibonacci>(client_node, "ordered");
  rclcpp::executors::SingleThreadedExecutor server_spin;
  rclcpp::executors::SingleThreadedExecutor client_spin;
  server_spin.add_node(server_node);
  client_spin.add_node(client_node);
  ASSERT_TRUE(client->wait_for_action_server(5s));
  auto spin_until = [](rclcpp::Executor& executor, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      executor.spin_once(10ms);
    }
    return true;
  };

  std::vector<std::string> order;  // written on this thread only
  Client::SendGoalOptions options;
  options.feedback_callback = [&order](GoalHandle::SharedPtr,
                                       std::shared_ptr<const Fibonacci::Feedback>) {
    order.push_back("feedback");
  };
  options.result_callback = [&order](const GoalHandle::WrappedResult&) {
    order.push_back("result");
  };
  Fibonacci::Goal goal;
  goal.order = 3;
  auto accepted = client->async_send_goal(goal, options);
  ASSERT_TRUE(spin_until(server_spin, [&server] { return server.Handles().size() == 1; }));
  ASSERT_EQ(client_spin.spin_until_future_complete(accepted, 5s),
            rclcpp::FutureReturnCode::SUCCESS);
  ASSERT_NE(accepted.get(), nullptr);

  // The server takes the result request, reports progress, then ends the goal.
  server_spin.spin_some();
  server.PublishFeedback(Partial({0, 1}));
  server.SucceedAll(Sequence({0, 1, 1}));
  ASSERT_TRUE(WaitUntil([&server] { return !server.Handles()[0]->is_active(); }));
  server_spin.spin_some();

  ASSERT_TRUE(spin_until(client_spin, [&order] {
    return std::find(order.begin(), order.end(), "result") != order.end();
  }));
  client_spin.spin_some();
  EXPECT_EQ(order, (std::vector<std::string>{"feedback", "result"}));
}

// Two ways to stop a client's on-ready callback: clear it, or destroy the client.
struct StopCase {
  const char* name;
  std::function<void(Client::SharedPtr&)> stop;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class OnReadyStop : public ActionTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(OnReadyStop, CallbackIsNoLongerRunningOnceTheStopReturns) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto first = std::make_shared<std::atomic<bool>>(true);
  // Shared with the callback, which may outlive the test when the stop does not wait for it.
  auto running = std::make_shared<std::atomic<bool>>(false);
  auto entered_by = std::make_shared<std::promise<void>>();
  auto entered_future = entered_by->get_future();
  client_->set_on_ready_callback([entered_by, running, released, first](size_t, int) {
    if (first->exchange(false)) {
      *running = true;
      entered_by->set_value();
      released.wait();
      *running = false;
    }
  });
  Fibonacci::Goal goal;
  goal.order = 1;
  auto accepted = client_->async_send_goal(goal);
  ASSERT_EQ(entered_future.wait_for(5s), std::future_status::ready);

  // Whoever clears the callback may free what it uses right after.
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  std::atomic<bool> running_at_return{false};
  std::thread clearer([&] {
    tid = velkaron_test::CurrentThreadId();
    GetParam().stop(client_);
    running_at_return = running->load();
    done = true;
  });
  WaitUntil([&] { return done || (tid != 0 && velkaron_test::SleepsOnFutex(tid)); });
  release.set_value();
  clearer.join();
  EXPECT_FALSE(running_at_return);
  if (client_) {
    EXPECT_EQ(accepted.wait_for(5s), std::future_status::ready);
  }
}

INSTANTIATE_TEST_SUITE_P(
    ClearOrDestroy, OnReadyStop,
    ::testing::Values(
        StopCase{"Clear", [](Client::SharedPtr& client) { client->clear_on_ready_callback(); }},
        // Whoever drops the client may free what its callback uses right after.
        StopCase{"DestroyClient", [](Client::SharedPtr& client) { client.reset(); }}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(ActionTest, OnReadyCallbackMayDropTheLastReferenceToItsClient) {
  // A destructor that waited for its own caller would never return, so the client runs in a
  // child process that reports by its exit code.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto owner = std::make_shared<Client::SharedPtr>(std::move(client_));
        auto dropped = std::make_shared<std::promise<void>>();
        auto dropped_future = dropped->get_future();
        (*owner)->set_on_ready_callback([owner, dropped](size_t, int) {
          if (*owner) {
            owner->reset();
            dropped->set_value();
          }
        });
        Fibonacci::Goal goal;
        goal.order = 1;
        (*owner)->async_send_goal(goal);
        std::_Exit(dropped_future.wait_for(5s) == std::future_status::ready ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << "destroying the client from inside its on-ready callback waits for itself";
}

TEST_F(ActionTest, OnReadyCallbacksOnTwoThreadsMayEachClearIt) {
  // Threads that wait for each other never come back, so the clients run in a child process
  // that reports by its exit code.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // A one-shot callback that clears itself, on a client whose parts run side by side.
        auto group = node_->create_callback_group(rclcpp::CallbackGroupType::Reentrant);
        auto client = rclcpp_action::create_client<Fibonacci>(node_, "fibonacci", group);
        if (!client->wait_for_action_server(5s)) std::_Exit(2);
        auto inside = std::make_shared<std::atomic<int>>(0);
        Client* raw = client.get();
        client->set_on_ready_callback([inside, raw](size_t, int) {
          if (inside->fetch_add(1) < 2) {
            // Both goal answers are being handled before either clears.
            WaitUntil([&] { return inside->load() >= 2; });
            raw->clear_on_ready_callback();
          }
        });
        Fibonacci::Goal goal;
        goal.order = 1;
        auto first = client->async_send_goal(goal);
        auto second = client->async_send_goal(goal);
        const bool answered = first.wait_for(5s) == std::future_status::ready &&
                              second.wait_for(5s) == std::future_status::ready;
        std::_Exit(answered ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << "two clears from inside the callback wait for each other";
}

TEST_F(ActionTest, OnReadyCallbackSeesResponsesUntilCleared) {
  auto events = std::make_shared<Watched<int>>();
  client_->set_on_ready_callback([events](size_t count, int) {
    events->Update([count](int& n) { n += static_cast<int>(count); });
  });
  auto seen = Send(1);
  EXPECT_TRUE(events->WaitFor([](int n) { return n >= 1; }));
  client_->clear_on_ready_callback();
  EXPECT_THROW(client_->set_on_ready_callback(nullptr), std::invalid_argument);
}

TEST_F(ActionTest, OnReadyCallbackThatThrowsLeavesTheClientWorking) {
  // A user's on-ready callback that throws is logged; the answer it was told about is still
  // handled. A throw that escaped would end the process, so the client runs in a child process
  // that reports by its exit code.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        client_->set_on_ready_callback(
            [](size_t, int) { throw std::runtime_error("on-ready callback failed"); });
        auto seen = std::make_shared<Observed>();
        Fibonacci::Goal goal;
        goal.order = 2;
        auto accepted = client_->async_send_goal(goal, Options(seen));
        if (accepted.wait_for(5s) != std::future_status::ready) std::_Exit(1);
        try {
          if (accepted.get() == nullptr) std::_Exit(2);
        } catch (const std::exception&) {
          std::_Exit(3);
        }
        if (!WaitForResult(seen)) std::_Exit(4);
        std::_Exit(seen->results.Get()[0].code == rclcpp_action::ResultCode::SUCCEEDED ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "")
      << "a throwing on-ready callback loses the goal's answer or ends the process";
}

TEST_F(ActionTest, CancelAllRacingAGoalThatStartsAtOnceNeverEndsTheServer) {
  // Goal and cancel requests side by side on a reentrant server: a cancel that catches the goal
  // between its acceptance and its start must not make the start fail. A failure there ends the
  // process, so the server runs in a child process that reports by its exit code.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto server_node = MakeNode("racing_server");
        auto group = server_node->create_callback_group(rclcpp::CallbackGroupType::Reentrant);
        using ServerHandle = rclcpp_action::ServerGoalHandle<Fibonacci>;
        // The goals are kept canceling: every cancel of all goals looks at each of them.
        auto kept = std::make_shared<Watched<std::vector<std::shared_ptr<ServerHandle>>>>();
        auto server = rclcpp_action::create_server<Fibonacci>(
            server_node, "racing_cancels",
            [](const rclcpp_action::GoalUUID&, std::shared_ptr<const Fibonacci::Goal>) {
              return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
            },
            [](std::shared_ptr<ServerHandle>) { return rclcpp_action::CancelResponse::ACCEPT; },
            [kept](std::shared_ptr<ServerHandle> handle) {
              kept->Update([&](auto& all) { all.push_back(handle); });
            },
            rcl_action_server_get_default_options(), group);
        auto client_group = node_->create_callback_group(rclcpp::CallbackGroupType::Reentrant);
        auto client =
            rclcpp_action::create_client<Fibonacci>(node_, "racing_cancels", client_group);
        if (!client->wait_for_action_server(5s)) std::_Exit(2);
        Fibonacci::Goal goal;
        goal.order = 1;
        // A few goals and cancels in flight at once keep every server thread busy with them.
        for (int round = 0; round < 400; ++round) {
          std::vector<std::shared_future<GoalHandle::SharedPtr>> accepted;
          std::vector<std::shared_future<Client::CancelResponse::SharedPtr>> canceled;
          for (int i = 0; i < 4; ++i) {
            accepted.push_back(client->async_send_goal(goal));
            canceled.push_back(client->async_cancel_all_goals());
          }
          for (int i = 0; i < 4; ++i) {
            if (accepted[i].wait_for(5s) != std::future_status::ready ||
                canceled[i].wait_for(5s) != std::future_status::ready) {
              std::_Exit(1);
            }
          }
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "")
      << "a cancel between a goal's acceptance and its start ends the server";
}

TEST_F(ActionTest, ServerGoalHandleRefusesInvalidTransitions) {
  Server::Script script;
  script.outcome = Server::Outcome::kHold;
  server_->SetScript(script);
  auto seen = Send(1);
  ASSERT_TRUE(WaitUntil([&] { return server_->Handles().size() == 1; }));
  auto handle = server_->Handles()[0];
  EXPECT_TRUE(handle->is_executing());
  EXPECT_THROW(handle->canceled(std::make_shared<Fibonacci::Result>()),
               rclcpp::exceptions::RCLError);
  EXPECT_THROW(handle->execute(), rclcpp::exceptions::RCLError);
  handle->succeed(std::make_shared<Fibonacci::Result>());
  EXPECT_FALSE(handle->is_active());
  EXPECT_THROW(handle->abort(std::make_shared<Fibonacci::Result>()), rclcpp::exceptions::RCLError);
  ASSERT_TRUE(WaitForResult(seen));
  EXPECT_EQ(seen->results.Get()[0].code, rclcpp_action::ResultCode::SUCCEEDED);
}

TEST_F(ActionTest, ClientOnAnUnconfiguredLifecycleNodeWorksInItsOwnGroup) {
  auto lifecycle = std::make_shared<rclcpp_lifecycle::LifecycleNode>("lifecycle_client");
  auto group = lifecycle->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  executor_->Add(lifecycle);
  auto client = rclcpp_action::create_client<Fibonacci>(lifecycle, "/fibonacci", group);
  ASSERT_TRUE(client->wait_for_action_server(std::chrono::seconds(5)));

  auto seen = std::make_shared<Observed>();
  Fibonacci::Goal goal;
  goal.order = 9;
  auto future = client->async_send_goal(goal, Options(seen));
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  ASSERT_NE(future.get(), nullptr);
  ASSERT_TRUE(WaitForResult(seen));
  EXPECT_EQ(seen->results.Get()[0].code, rclcpp_action::ResultCode::SUCCEEDED);
}

// A node that makes its action server and client in its own member functions, once from `this`
// and once from its interfaces, as ROS 2 code does.
class FibonacciNode : public rclcpp::Node {
 public:
  explicit FibonacciNode(bool from_interfaces) : rclcpp::Node("fibonacci_node") {
    if (from_interfaces) {
      server_ = rclcpp_action::create_server<Fibonacci>(
          get_node_base_interface(), get_node_clock_interface(), get_node_logging_interface(),
          get_node_waitables_interface(), "own_fibonacci", Accept(), CancelAll(), Succeed());
      client_ = rclcpp_action::create_client<Fibonacci>(
          get_node_base_interface(), get_node_graph_interface(), get_node_logging_interface(),
          get_node_waitables_interface(), "own_fibonacci");
    } else {
      server_ = rclcpp_action::create_server<Fibonacci>(this, "own_fibonacci", Accept(),
                                                        CancelAll(), Succeed());
      client_ = rclcpp_action::create_client<Fibonacci>(this, "own_fibonacci");
    }
  }

  Client::SharedPtr client() const { return client_; }

 private:
  using ServerHandle = rclcpp_action::ServerGoalHandle<Fibonacci>;

  static rclcpp_action::Server<Fibonacci>::GoalCallback Accept() {
    return [](const rclcpp_action::GoalUUID&, std::shared_ptr<const Fibonacci::Goal>) {
      return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
    };
  }
  static rclcpp_action::Server<Fibonacci>::CancelCallback CancelAll() {
    return [](std::shared_ptr<ServerHandle>) { return rclcpp_action::CancelResponse::ACCEPT; };
  }
  static rclcpp_action::Server<Fibonacci>::AcceptedCallback Succeed() {
    return [](std::shared_ptr<ServerHandle> handle) {
      auto result = std::make_shared<Fibonacci::Result>();
      result->sequence = {0, 1, 1};
      handle->succeed(result);
    };
  }

  rclcpp_action::Server<Fibonacci>::SharedPtr server_;
  Client::SharedPtr client_;
};

class ActionInMemberFunctions : public ActionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ActionInMemberFunctions, GoalRunsBetweenServerAndClientOfTheSameNode) {
  auto node = std::make_shared<FibonacciNode>(GetParam());
  executor_->Add(node);
  ASSERT_TRUE(node->client()->wait_for_action_server(std::chrono::seconds(5)));
  auto seen = std::make_shared<Observed>();
  auto future = node->client()->async_send_goal(Fibonacci::Goal(), Options(seen));
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  ASSERT_NE(future.get(), nullptr);
  ASSERT_TRUE(seen->results.WaitFor([](const auto& all) { return all.size() == 1; }));
  EXPECT_EQ(seen->results.Get()[0].result->sequence, (std::vector<int32_t>{0, 1, 1}));
}

INSTANTIATE_TEST_SUITE_P(FromThisAndFromInterfaces, ActionInMemberFunctions,
                         ::testing::Bool());

}  // namespace

// A goal started by the application while a cancel request for it is decided on an executor
// thread: once the goal is canceling, the status the server publishes stays canceling, whichever
// thread stores its status last.
TEST_F(ActionTest, StartedGoalCanceledMeanwhilePublishesCanceling) {
  using ServerHandle = rclcpp_action::ServerGoalHandle<Fibonacci>;
  using GoalStatus = action_msgs::msg::GoalStatus;
  auto group = node_->create_callback_group(rclcpp::CallbackGroupType::Reentrant);
  // Shared with the callbacks: the executor may still be running one as the test ends.
  auto accepted = std::make_shared<Watched<std::vector<std::shared_ptr<ServerHandle>>>>();
  auto starting = std::make_shared<std::atomic<bool>>(false);
  auto server = rclcpp_action::create_server<Fibonacci>(
      node_, "canceled_meanwhile",
      [](const rclcpp_action::GoalUUID&, std::shared_ptr<const Fibonacci::Goal>) {
        return rclcpp_action::GoalResponse::ACCEPT_AND_DEFER;
      },
      [starting](std::shared_ptr<ServerHandle> handle) {
        // Accept once the application's start is under way, so both land side by side.
        WaitUntil([&] { return starting->load(); });
        WaitUntil([&] { return handle->is_executing(); }, 1s);
        return rclcpp_action::CancelResponse::ACCEPT;
      },
      [accepted](std::shared_ptr<ServerHandle> handle) {
        accepted->Update([&](auto& all) { all.push_back(handle); });
      },
      rcl_action_server_get_default_options(), group);
  auto statuses = std::make_shared<Watched<std::vector<action_msgs::msg::GoalStatusArray>>>();
  auto listener = node_->create_subscription<action_msgs::msg::GoalStatusArray>(
      "canceled_meanwhile/_action/status", rclcpp::QoS(100).reliable().transient_local(),
      [statuses](action_msgs::msg::GoalStatusArray::ConstSharedPtr message) {
        statuses->Update([&](auto& all) { all.push_back(*message); });
      });
  auto client = rclcpp_action::create_client<Fibonacci>(node_, "canceled_meanwhile");
  ASSERT_TRUE(client->wait_for_action_server(5s));

  constexpr size_t kGoals = 1000;
  std::vector<rclcpp_action::GoalUUID> canceling;
  for (size_t i = 0; i < kGoals; ++i) {
    auto sent = client->async_send_goal(Fibonacci::Goal());
    ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
    auto handle = sent.get();
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(accepted->WaitFor([&](const auto& all) { return all.size() == i + 1; }));
    auto goal = accepted->Get()[i];
    *starting = false;
    auto cancel = client->async_cancel_goal(handle);
    std::thread start([&] {
      *starting = true;
      try {
        goal->execute();
      } catch (const rclcpp::exceptions::RCLError&) {
        // canceled before it started: nothing to compare
      }
    });
    start.join();
    ASSERT_EQ(cancel.wait_for(5s), std::future_status::ready);
    if (goal->is_canceling()) canceling.push_back(goal->get_goal_id());
  }
  ASSERT_FALSE(canceling.empty());
  // A later goal's status message carries every earlier goal's last stored status.
  auto last = client->async_send_goal(Fibonacci::Goal());
  ASSERT_EQ(last.wait_for(5s), std::future_status::ready);
  const auto marker = last.get()->get_goal_id();
  action_msgs::msg::GoalStatusArray final_list;
  ASSERT_TRUE(statuses->WaitFor([&](const auto& all) {
    for (const auto& message : all) {
      for (const auto& status : message.status_list) {
        if (status.goal_info.goal_id.uuid == marker) {
          final_list = message;
          return true;
        }
      }
    }
    return false;
  }));
  size_t reverted = 0;
  for (const auto& status : final_list.status_list) {
    if (std::find(canceling.begin(), canceling.end(), status.goal_info.goal_id.uuid) !=
            canceling.end() &&
        status.status != GoalStatus::STATUS_CANCELING) {
      ++reverted;
    }
  }
  EXPECT_EQ(reverted, 0u) << "of " << canceling.size()
                          << " canceling goals, these publish another status";
  for (const auto& goal : accepted->Get()) {
    if (goal->is_canceling()) goal->canceled(std::make_shared<Fibonacci::Result>());
  }
}

namespace {

using ServerGoal = rclcpp_action::ServerGoalHandle<Fibonacci>;

// A server that accepts and starts every goal and keeps its handles for the test.
rclcpp_action::Server<Fibonacci>::SharedPtr StartingServer(
    const rclcpp::Node::SharedPtr& node, const std::string& name,
    Watched<std::vector<std::shared_ptr<ServerGoal>>>& accepted) {
  return rclcpp_action::create_server<Fibonacci>(
      node, name,
      [](const rclcpp_action::GoalUUID&, std::shared_ptr<const Fibonacci::Goal>) {
        return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
      },
      [](std::shared_ptr<ServerGoal>) { return rclcpp_action::CancelResponse::ACCEPT; },
      [&accepted](std::shared_ptr<ServerGoal> handle) {
        accepted.Update([&](auto& all) { all.push_back(handle); });
      });
}

}  // namespace

// The client runs on other executor threads than the server: whichever of the server's answer
// and its status it takes first, a goal the server started at once is executing for it.
TEST_F(ActionTest, GoalAcceptedToExecuteIsExecutingForAClientOfAnotherNode) {
  Watched<std::vector<std::shared_ptr<ServerGoal>>> accepted;
  auto server = StartingServer(node_, "started_at_once", accepted);
  auto client_node = MakeNode("client_elsewhere");
  auto client = rclcpp_action::create_client<Fibonacci>(client_node, "started_at_once");
  ASSERT_TRUE(client->wait_for_action_server(5s));
  // The status of one goal is published once until it ends: each round is one chance to miss it.
  for (int i = 0; i < 20; ++i) {
    auto sent = client->async_send_goal(Fibonacci::Goal());
    ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
    auto handle = sent.get();
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(WaitForStatus(handle, action_msgs::msg::GoalStatus::STATUS_EXECUTING))
        << "goal " << i << " stays in status " << static_cast<int>(handle->get_status());
  }
  for (const auto& goal : accepted.Get()) goal->succeed(std::make_shared<Fibonacci::Result>());
}

// More results than a queue's depth are answered while the client is not spun; every result
// future completes once it is.
TEST_F(ActionTest, ResultsAnsweredWhileTheClientIsNotSpinningAllArrive) {
  auto server_node = velkaron_test::MakeNodeWithParameters("results_server");
  auto client_node = velkaron_test::MakeNodeWithParameters("results_client");
  rclcpp::executors::SingleThreadedExecutor server_executor;
  rclcpp::executors::SingleThreadedExecutor client_executor;
  server_executor.add_node(server_node);
  client_executor.add_node(client_node);
  Watched<std::vector<std::shared_ptr<ServerGoal>>> accepted;
  auto server = StartingServer(server_node, "many_results", accepted);
  auto client = rclcpp_action::create_client<Fibonacci>(client_node, "many_results");
  ASSERT_TRUE(client->wait_for_action_server(5s));

  constexpr size_t kGoals = 15;  // more than the default depth of 10
  std::vector<GoalHandle::SharedPtr> handles;
  for (size_t i = 0; i < kGoals; ++i) {
    auto sent = client->async_send_goal(Fibonacci::Goal());
    server_executor.spin_some();  // one request at a time: the server's queue keeps its depth
    ASSERT_EQ(client_executor.spin_until_future_complete(sent, 5s),
              rclcpp::FutureReturnCode::SUCCESS);
    ASSERT_NE(sent.get(), nullptr);
    handles.push_back(sent.get());
  }
  ASSERT_EQ(accepted.Get().size(), kGoals);
  for (size_t i = 0; i < kGoals; ++i) {
    accepted.Get()[i]->succeed(std::make_shared<Fibonacci::Result>(Sequence({int32_t(i)})));
  }
  std::vector<std::shared_future<GoalHandle::WrappedResult>> results;
  for (const auto& handle : handles) {
    results.push_back(client->async_get_result(handle));
    server_executor.spin_some();  // answered at once: the goal has ended
  }
  for (size_t i = 0; i < kGoals; ++i) {
    ASSERT_EQ(client_executor.spin_until_future_complete(results[i], 5s),
              rclcpp::FutureReturnCode::SUCCESS)
        << "result " << i << " of " << kGoals;
    EXPECT_EQ(results[i].get().code, rclcpp_action::ResultCode::SUCCEEDED);
    EXPECT_EQ(results[i].get().result->sequence, std::vector<int32_t>{int32_t(i)});
  }
}

namespace {

// A server that accepts, starts and at once ends every goal, in its accepted callback: the
// goal's final status is out before the client may have taken the server's answer.
rclcpp_action::Server<Fibonacci>::SharedPtr EndingServer(
    const rclcpp::Node::SharedPtr& node, const std::string& name,
    rclcpp::CallbackGroup::SharedPtr group = nullptr) {
  return rclcpp_action::create_server<Fibonacci>(
      node, name,
      [](const rclcpp_action::GoalUUID&, std::shared_ptr<const Fibonacci::Goal>) {
        return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
      },
      [](std::shared_ptr<ServerGoal>) { return rclcpp_action::CancelResponse::ACCEPT; },
      [](std::shared_ptr<ServerGoal> handle) {
        auto result = std::make_shared<Fibonacci::Result>();
        result->sequence = {handle->get_goal()->order};
        handle->succeed(result);
      },
      rcl_action_server_get_default_options(), group);
}

}  // namespace

// The server has answered, started and ended the goal before the client spins: the client
// takes the final status first and the answer then, and the handle it gives out has ended.
TEST_F(ActionTest, GoalEndedBeforeItsAnswerIsTakenHasEndedForTheClient) {
  auto server_node = velkaron_test::MakeNodeWithParameters("ending_server");
  auto client_node = velkaron_test::MakeNodeWithParameters("ending_client");
  rclcpp::executors::SingleThreadedExecutor server_executor;
  rclcpp::executors::SingleThreadedExecutor client_executor;
  server_executor.add_node(server_node);
  client_executor.add_node(client_node);
  auto server = EndingServer(server_node, "ends_at_once");
  auto client = rclcpp_action::create_client<Fibonacci>(client_node, "ends_at_once");
  ASSERT_TRUE(client->wait_for_action_server(5s));
  for (int i = 0; i < 3; ++i) {
    Fibonacci::Goal goal;
    goal.order = i;
    auto sent = client->async_send_goal(goal);
    server_executor.spin_some();
    ASSERT_EQ(client_executor.spin_until_future_complete(sent, 5s),
              rclcpp::FutureReturnCode::SUCCESS);
    auto handle = sent.get();
    ASSERT_NE(handle, nullptr);
    client_executor.spin_some();
    EXPECT_EQ(handle->get_status(), action_msgs::msg::GoalStatus::STATUS_SUCCEEDED) << "goal " << i;
    auto result = client->async_get_result(handle);
    server_executor.spin_some();
    ASSERT_EQ(client_executor.spin_until_future_complete(result, 5s),
              rclcpp::FutureReturnCode::SUCCESS);
    EXPECT_EQ(result.get().code, rclcpp_action::ResultCode::SUCCEEDED);
    EXPECT_EQ(result.get().result->sequence, std::vector<int32_t>{i});
  }
}

// Goals sent from several threads at once to a server on other threads that ends each as soon as
// it starts: every goal ends succeeded for the client, status and result alike.
TEST_F(ActionTest, GoalsSentAtOnceFromManyThreadsAllEndForTheClient) {
  auto server_node = MakeNode("busy_server");
  auto server_group = server_node->create_callback_group(rclcpp::CallbackGroupType::Reentrant);
  auto server = EndingServer(server_node, "busy", server_group);
  auto client_node = MakeNode("busy_client");
  auto client = rclcpp_action::create_client<Fibonacci>(client_node, "busy");
  ASSERT_TRUE(client->wait_for_action_server(5s));
  // Two goals a thread in flight at once: within the depth of the server's goal service.
  constexpr int kThreads = 4;
  constexpr int kGoals = 2;
  for (int round = 0; round < 20; ++round) {
  std::vector<std::vector<std::shared_future<GoalHandle::SharedPtr>>> sent(kThreads);
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kGoals; ++i) {
        Fibonacci::Goal goal;
        goal.order = t * 1000 + i;
        sent[t].push_back(client->async_send_goal(goal));
      }
    });
  }
  for (auto& sender : senders) sender.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kGoals; ++i) {
      ASSERT_EQ(sent[t][i].wait_for(5s), std::future_status::ready) << t << "/" << i;
      auto handle = sent[t][i].get();
      ASSERT_NE(handle, nullptr);
      EXPECT_TRUE(WaitForStatus(handle, action_msgs::msg::GoalStatus::STATUS_SUCCEEDED))
          << t << "/" << i << " stays in status " << static_cast<int>(handle->get_status());
      auto result = client->async_get_result(handle);
      ASSERT_EQ(result.wait_for(5s), std::future_status::ready) << t << "/" << i;
      EXPECT_EQ(result.get().code, rclcpp_action::ResultCode::SUCCEEDED);
      EXPECT_EQ(result.get().result->sequence, std::vector<int32_t>{t * 1000 + i});
    }
  }
  }
}

// The client goes while its goals' answers and statuses are still on their way: nothing of it
// is called afterwards, and the server and process go on.
TEST_F(ActionTest, ClientGoneWhileItsGoalsAwaitTheirAnswers) {
  auto server_node = velkaron_test::MakeNodeWithParameters("gone_server");
  auto client_node = velkaron_test::MakeNodeWithParameters("gone_client");
  rclcpp::executors::SingleThreadedExecutor server_executor;
  rclcpp::executors::SingleThreadedExecutor client_executor;
  server_executor.add_node(server_node);
  client_executor.add_node(client_node);
  auto server = EndingServer(server_node, "client_goes");
  auto client = rclcpp_action::create_client<Fibonacci>(client_node, "client_goes");
  ASSERT_TRUE(client->wait_for_action_server(5s));
  auto calls = std::make_shared<std::atomic<int>>(0);
  Client::SendGoalOptions options;
  options.goal_response_callback = [calls](GoalHandle::SharedPtr) { ++*calls; };
  options.result_callback = [calls](const GoalHandle::WrappedResult&) { ++*calls; };
  std::vector<std::shared_future<GoalHandle::SharedPtr>> sent;
  for (int i = 0; i < 5; ++i) sent.push_back(client->async_send_goal(Fibonacci::Goal(), options));
  server_executor.spin_some();
  client.reset();
  for (int i = 0; i < 3; ++i) {
    client_executor.spin_all(100ms);
    server_executor.spin_all(100ms);
  }
  EXPECT_EQ(*calls, 0);
  // A new client of the same node goes on working.
  auto again = rclcpp_action::create_client<Fibonacci>(client_node, "client_goes");
  ASSERT_TRUE(again->wait_for_action_server(5s));
  auto next = again->async_send_goal(Fibonacci::Goal());
  server_executor.spin_all(100ms);
  ASSERT_EQ(client_executor.spin_until_future_complete(next, 5s),
            rclcpp::FutureReturnCode::SUCCESS);
  ASSERT_NE(next.get(), nullptr);
}


namespace {

struct ManyGoalsCase {
  const char* name;
  bool reentrant;
  bool separate_nodes;
};

void PrintTo(const ManyGoalsCase& c, std::ostream* os) { *os << c.name; }

class ManyGoals : public ActionTest, public ::testing::WithParamInterface<ManyGoalsCase> {};

}  // namespace

// Goals sent from several threads at once to a server that accepts, starts and ends each in its
// acceptance callback: every goal is answered and every result arrives.
TEST_P(ManyGoals, EveryGoalSentAtOnceIsAnsweredAndEnds) {
  const ManyGoalsCase c = GetParam();
  auto server_node = MakeNode("many_goals_server");
  auto client_node = c.separate_nodes ? MakeNode("many_goals_client") : server_node;
  auto group = server_node->create_callback_group(
      c.reentrant ? rclcpp::CallbackGroupType::Reentrant
                  : rclcpp::CallbackGroupType::MutuallyExclusive);
  // Every request is kept until served: what is tested here is the answers.
  auto options = rcl_action_server_get_default_options();
  options.goal_service_qos.history = RMW_QOS_POLICY_HISTORY_KEEP_ALL;
  options.result_service_qos.history = RMW_QOS_POLICY_HISTORY_KEEP_ALL;
  auto server = rclcpp_action::create_server<Fibonacci>(
      server_node, "many_goals",
      [](const rclcpp_action::GoalUUID&, std::shared_ptr<const Fibonacci::Goal>) {
        return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
      },
      [](std::shared_ptr<ServerGoal>) { return rclcpp_action::CancelResponse::ACCEPT; },
      [](std::shared_ptr<ServerGoal> handle) {
        handle->succeed(std::make_shared<Fibonacci::Result>(
            Sequence({handle->get_goal()->order})));
      },
      options, c.reentrant ? group : nullptr);
  auto client = rclcpp_action::create_client<Fibonacci>(client_node, "many_goals");
  ASSERT_TRUE(client->wait_for_action_server(5s));
  constexpr int kThreads = 4;
  constexpr int kPerThread = 40;
  std::vector<std::shared_future<GoalHandle::SharedPtr>> sent(kThreads * kPerThread);
  std::vector<std::promise<GoalHandle::WrappedResult>> results(kThreads * kPerThread);
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const int n = t * kPerThread + i;
        Fibonacci::Goal goal;
        goal.order = n;
        Client::SendGoalOptions options;
        options.result_callback = [&results, n](const GoalHandle::WrappedResult& r) {
          results[n].set_value(r);
        };
        sent[n] = client->async_send_goal(goal, options);
      }
    });
  }
  for (auto& s : senders) s.join();
  for (size_t n = 0; n < sent.size(); ++n) {
    ASSERT_EQ(sent[n].wait_for(10s), std::future_status::ready) << "goal " << n;
    ASSERT_NE(sent[n].get(), nullptr) << "goal " << n;
  }
  for (size_t n = 0; n < results.size(); ++n) {
    auto f = results[n].get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready) << "result " << n;
    auto r = f.get();
    EXPECT_EQ(r.code, rclcpp_action::ResultCode::SUCCEEDED);
    EXPECT_EQ(r.result->sequence, std::vector<int32_t>{int32_t(n)});
    EXPECT_EQ(sent[n].get()->get_status(), action_msgs::msg::GoalStatus::STATUS_SUCCEEDED)
        << "goal " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Groups, ManyGoals,
    ::testing::Values(ManyGoalsCase{"one_node_exclusive", false, false},
                      ManyGoalsCase{"one_node_reentrant", true, false},
                      ManyGoalsCase{"two_nodes_exclusive", false, true},
                      ManyGoalsCase{"two_nodes_reentrant", true, true}),
    [](const ::testing::TestParamInfo<ManyGoalsCase>& info) {
      return std::string(info.param.name);
    });

// A client destroyed while its goal awaits the server's answer: the answer goes nowhere, the
// goal's future ends and the server goes on.
TEST_F(ActionTest, ClientDestroyedBeforeTheAnswerLeavesTheServerWorking) {
  auto server_node = velkaron_test::MakeNodeWithParameters("late_answer_server");
  rclcpp::executors::SingleThreadedExecutor server_executor;
  server_executor.add_node(server_node);
  Watched<std::vector<std::shared_ptr<ServerGoal>>> accepted;
  auto server = StartingServer(server_node, "late_answer", accepted);
  auto client_node = MakeNode("late_answer_client");
  auto client = rclcpp_action::create_client<Fibonacci>(client_node, "late_answer");
  ASSERT_TRUE(client->wait_for_action_server(5s));
  std::atomic<int> responses{0};
  Client::SendGoalOptions options;
  options.goal_response_callback = [&](GoalHandle::SharedPtr) { ++responses; };
  options.result_callback = [&](const GoalHandle::WrappedResult&) { ++responses; };
  auto sent = client->async_send_goal(Fibonacci::Goal(), options);
  client.reset();
  server_executor.spin_some();
  ASSERT_EQ(accepted.Get().size(), 1u);
  accepted.Get()[0]->succeed(std::make_shared<Fibonacci::Result>());
  server_executor.spin_some();
  // A later client of the same server is answered.
  auto again = rclcpp_action::create_client<Fibonacci>(client_node, "late_answer");
  ASSERT_TRUE(again->wait_for_action_server(5s));
  auto next = again->async_send_goal(Fibonacci::Goal());
  server_executor.spin_some();
  ASSERT_EQ(next.wait_for(5s), std::future_status::ready);
  ASSERT_NE(next.get(), nullptr);
  EXPECT_EQ(sent.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(responses.load(), 0);
  for (const auto& goal : accepted.Get()) {
    if (goal->is_executing()) goal->succeed(std::make_shared<Fibonacci::Result>());
  }
}
