// The blocking service call against scripted servers.
#include <rcutils/logging.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rclcpp/rclcpp.hpp>
#include <rclcpp_lifecycle/lifecycle_node.hpp>
#include <velkaron_protocol/srv/task_center_srv.hpp>

#include "common_util/util.h"
#include "common_util/util_lifecycle.h"
#include "support/ros/ros_test.h"
#include "support/ros/scripted_service.h"
#include "support/ros/wait.h"

namespace
{

using namespace std::chrono_literals;
using Srv = velkaron_protocol::srv::TaskCenterSrv;
using velkaron_test::ScriptedService;
using velkaron_test::Watched;

// How long a call waits for the server to appear, apart from the time-out for its reply. Tests
// that pass 10000 ms for the reply can so tell from the elapsed time which of the two waits ran.
constexpr int64_t kServerWaitMs = 1000;

// ERROR lines of every logger, formatted, while a capture is alive.
Watched<std::vector<std::string>> g_error_lines;

// Stands in for the process-wide output handler and forwards nothing, so lines below ERROR are
// dropped while it is installed.
void CaptureErrors(
  const rcutils_log_location_t *, int severity, const char *, rcutils_time_point_value_t,
  const char * format, va_list * args)
{
  if (severity < RCUTILS_LOG_SEVERITY_ERROR) {
    return;
  }
  // A longer line is cut to 1023 characters and the closing null.
  char text[1024];
  // Formatting uses up an argument list, so it works on a copy and the caller's list stays usable.
  va_list copy;
  va_copy(copy, *args);
  std::vsnprintf(text, sizeof(text), format, copy);
  va_end(copy);
  g_error_lines.Update([&text](std::vector<std::string> & lines) {lines.emplace_back(text);});
}

Srv::Response Reply(int32_t code, const std::string & message = "")
{
  Srv::Response response;
  response.code = code;
  response.message = message;
  return response;
}

class SyncCallServiceTest : public velkaron_test::RosTest
{
protected:
  void SetUp() override
  {
    RosTest::SetUp();
    // Cleared before the handler goes in, so a line left by an earlier test does not count in this
    // one.
    g_error_lines.Update([](std::vector<std::string> & lines) {lines.clear();});
    previous_handler_ = rcutils_logging_get_output_handler();
    rcutils_logging_set_output_handler(CaptureErrors);
    client_node_ = MakeNode("caller");
    server_node_ = MakeNode("server");
    // Clients that are called this way live in a group of their own; the node holds its
    // groups weakly.
    client_group_ = client_node_->create_callback_group(rclcpp::CallbackGroupType::Reentrant);
    client_ = client_node_->create_client<Srv>("do_task", rmw_qos_profile_services_default,
        client_group_);
  }

  void TearDown() override
  {
    // The base goes down while the capture is still installed: errors logged during its shutdown
    // land in the list, and the old handler comes back last.
    RosTest::TearDown();
    rcutils_logging_set_output_handler(previous_handler_);
  }

  bool Call(ServiceCallData<Srv> & data, int64_t timeout_ms)
  {
    return SyncCallService<Srv>(client_node_, client_, data, timeout_ms, kServerWaitMs);
  }

  // The one ERROR line logged, or "" when there is not exactly one.
  std::string OnlyError()
  {
    const auto lines = g_error_lines.Get();
    // Two lines give "" as well, so comparing with an expected message checks both its text and
    // that nothing else was logged as an error.
    return lines.size() == 1 ? lines.front() : "";
  }

  static double SecondsSince(std::chrono::steady_clock::time_point begin)
  {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }

  rcutils_logging_output_handler_t previous_handler_ = nullptr;
  rclcpp::Node::SharedPtr client_node_;
  rclcpp::Node::SharedPtr server_node_;
  rclcpp::CallbackGroup::SharedPtr client_group_;
  rclcpp::Client<Srv>::SharedPtr client_;
};

TEST_F(SyncCallServiceTest, EmptyClientFailsWithoutWaiting)
{
  ServiceCallData<Srv> data;
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(SyncCallService<Srv>(client_node_, nullptr, data, 10000, kServerWaitMs));
  // The bound lies below the 1000 ms server wait, so a call that looked for a server first would
  // exceed it.
  EXPECT_LT(SecondsSince(begin), 0.9) << "must not wait for a server";
  EXPECT_EQ("ErrorCode: 101400001, SyncCallService client is nullptr", OnlyError());
}

TEST_F(SyncCallServiceTest, AbsentServerFailsAfterAboutOneSecond)
{
  ServiceCallData<Srv> data;
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(Call(data, 10000));
  const double waited = SecondsSince(begin);
  // The lower bound leaves 0.1 s of tolerance under the 1000 ms server wait; the upper one stays
  // well below the 10 s reply time-out.
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 5.0) << "the reply time-out must not be waited for";
  EXPECT_EQ("ErrorCode: 101400002, Server:/do_task not exist", OnlyError());
}

TEST_F(SyncCallServiceTest, ReplyReplacesTheResponseObject)
{
  ScriptedService<Srv> server(server_node_, "do_task");
  server.AnswerWith([](const Srv::Request & request) {
      // Both request fields show in the code: model 4 and cmd 2 give 4 * 100 + 2 = 402.
      return Reply(request.model * 100 + request.cmd, "success!");
    });
  ServiceCallData<Srv> data;
  data.request->model = 4;
  data.request->cmd = 2;
  // This second reference keeps the first response object alive, so its address cannot be reused
  // and the pointer comparison below is meaningful.
  const auto created_with = data.response;

  ASSERT_TRUE(Call(data, 10000)) << OnlyError();
  EXPECT_NE(created_with, data.response);
  EXPECT_EQ(402, data.response->code);
  EXPECT_EQ("success!", data.response->message);
  EXPECT_TRUE(g_error_lines.Get().empty());
}

TEST_F(SyncCallServiceTest, LateReplyTimesOutIsDroppedAndTheNextCallSucceeds)
{
  ScriptedService<Srv> server(server_node_, "do_task");
  server.HoldAnswers(Reply(1, "late"));
  ServiceCallData<Srv> first;
  EXPECT_FALSE(Call(first, 100));
  EXPECT_EQ("ErrorCode: 101400003, SyncCallService server:/do_task timeout", OnlyError());

  server.Answer(Reply(2, "in time"));
  ServiceCallData<Srv> second;
  ASSERT_TRUE(Call(second, 10000));
  EXPECT_EQ(2, second.response->code);
  // The late reply goes out after the second call; the third call's reply goes out after it,
  // so once that is in, the late one has arrived and landed nowhere.
  server.Release();
  server.AnswerAfter(1ms, Reply(3, "after the late one"));
  ServiceCallData<Srv> third;
  ASSERT_TRUE(Call(third, 10000));
  EXPECT_EQ(3, third.response->code);
  // The late reply carried code 1; a 2 here shows that it did not overwrite the result of a call
  // already finished.
  EXPECT_EQ(2, second.response->code);
  // One request per call: the call that timed out was not sent again.
  EXPECT_EQ(3u, server.RequestCount());
  // Still the single line of the first call, so neither the late reply nor the two later calls
  // logged an error.
  EXPECT_EQ("ErrorCode: 101400003, SyncCallService server:/do_task timeout", OnlyError());
}

class ZeroOrNegativeTimeout : public SyncCallServiceTest,
  public ::testing::WithParamInterface<int64_t>
{
};

TEST_P(ZeroOrNegativeTimeout, FailsAtOnceWhenTheReplyIsNotThereYet)
{
  ScriptedService<Srv> server(server_node_, "do_task");
  // The delay keeps the reply from being there already when a call with a time-out of 0 or -5
  // looks for it.
  server.AnswerAfter(300ms, Reply(0));
  ServiceCallData<Srv> data;
  EXPECT_FALSE(Call(data, GetParam()));
  EXPECT_EQ("ErrorCode: 101400003, SyncCallService server:/do_task timeout", OnlyError());
}

INSTANTIATE_TEST_SUITE_P(Timeouts, ZeroOrNegativeTimeout, ::testing::Values(0, -5));

TEST_F(SyncCallServiceTest, ConcurrentCallersOnOneClientEachGetTheirOwnReply)
{
  ScriptedService<Srv> server(server_node_, "do_task");
  server.AnswerWith([](const Srv::Request & request) {return Reply(request.cmd);});
  constexpr int kCallers = 8;
  std::vector<std::thread> callers;
  std::atomic<int> right{0};
  for (int i = 0; i < kCallers; ++i) {
    // The index is captured by value because the loop goes on changing it; the counter can be
    // captured by reference because all threads are joined before it goes out of scope.
    callers.emplace_back([this, i, &right] {
        ServiceCallData<Srv> data;
        // Each caller sends a number of its own, e.g. caller 3 sends 1003 and counts only if 1003
        // comes back, so swapped replies lower the total.
        data.request->cmd = 1000 + i;
        if (Call(data, 10000) && data.response->code == 1000 + i) {
          ++right;
        }
      });
  }
  for (auto & caller : callers) {
    caller.join();
  }
  EXPECT_EQ(kCallers, right.load());
  EXPECT_TRUE(g_error_lines.Get().empty());
}

TEST_F(SyncCallServiceTest, SendRefusedByTheClientLibraryIsAFailedCall)
{
  ScriptedService<Srv> server(server_node_, "do_task");
  ServiceCallData<Srv> data;
  // Without a request object the send itself fails: the call must return false with an error line,
  // and the server must see nothing.
  data.request.reset();
  EXPECT_FALSE(Call(data, 10000));
  EXPECT_EQ(0u, server.RequestCount());
  // Only the start of the message is compared. Were there no line or several, OnlyError() would
  // give "" and the search would fail.
  EXPECT_NE(std::string::npos,
    OnlyError().find("ErrorCode: 101400005, SyncCallService server:/do_task call failed"));
}

TEST_F(SyncCallServiceTest, LifecycleFormLogsOnTheNodesLogger)
{
  auto node = std::make_shared<rclcpp_lifecycle::LifecycleNode>("lifecycle_caller");
  // This node is created here and not by MakeNode, so the test adds it to the executor itself and
  // removes it at the end.
  executor_->Add(node);
  auto client = node->create_client<Srv>("do_task");
  ScriptedService<Srv> server(server_node_, "do_task");
  server.Answer(Reply(7));
  ServiceCallData<Srv> data;
  ASSERT_TRUE(SyncCallService<Srv>(node, client, data, 10000, kServerWaitMs));
  EXPECT_EQ(7, data.response->code);
  // The same client is used once with a server and once without, so the second call must end in
  // the server wait and not in a reply time-out.
  server.Remove();
  EXPECT_FALSE(SyncCallService<Srv>(node, client, data, 10000, kServerWaitMs));
  EXPECT_EQ("ErrorCode: 101400002, Server:/do_task not exist", OnlyError());
  executor_->Remove(node);
}

// A call made from a callback: the reply needs the client's callback group to be free.
struct GroupCase
{
  const char * name;
  bool same_group;
  bool succeeds;
};

class CallFromCallback : public SyncCallServiceTest,
  public ::testing::WithParamInterface<GroupCase>
{
};

TEST_P(CallFromCallback, SucceedsOnlyWhenTheClientsGroupCanRun)
{
  ScriptedService<Srv> server(server_node_, "do_task");
  server.Answer(Reply(0));
  auto node = MakeNode("caller_in_callback");
  auto trigger_group = node->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  // With a shared group, the timer callback blocks inside the call while holding the exclusive
  // group that the reply needs, so the reply cannot be handled and the call times out. A second
  // group leaves the reply free to run.
  auto client_group = GetParam().same_group ? trigger_group :
    node->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  auto client = node->create_client<Srv>("do_task", rmw_qos_profile_services_default,
      client_group);
  // Shared with the timer callback, which may still be returning when the test body ends.
  auto results = std::make_shared<Watched<std::vector<bool>>>();
  // The callback does not keep the node alive; it locks it for one run and returns if the node is
  // gone.
  std::weak_ptr<rclcpp::Node> weak_node = node;
  auto timer = node->create_wall_timer(10ms, [weak_node, client, results] {
        auto caller = weak_node.lock();
        // The timer fires every 10 ms, but only the first run makes a call. Its exclusive group
        // keeps runs from overlapping, so none can slip in between this check and the update
        // below.
        if (!caller || !results->Get().empty()) {
          return;
        }
        ServiceCallData<Srv> data;
        const bool ok = SyncCallService<Srv>(caller, client, data, 500, kServerWaitMs);
        results->Update([ok](std::vector<bool> & all) {all.push_back(ok);});
      }, trigger_group);

  // A call takes at most about 1.5 s (1000 ms for the server, 500 ms for the reply), so 10 s
  // without a result means it is stuck.
  ASSERT_TRUE(results->WaitFor([](const std::vector<bool> & all) {return !all.empty();}, 10s))
    << "the call hung";
  timer->cancel();
  EXPECT_EQ(GetParam().succeeds, results->Get().front());
  if (!GetParam().succeeds) {
    EXPECT_EQ("ErrorCode: 101400003, SyncCallService server:/do_task timeout", OnlyError());
  }
}

INSTANTIATE_TEST_SUITE_P(
  Groups, CallFromCallback,
  ::testing::Values(
    GroupCase{"OwnExclusiveGroupTimesOut", true, false},
    GroupCase{"OtherGroupSucceeds", false, true}),
  [](const ::testing::TestParamInfo<GroupCase> & info) {return info.param.name;});

}  // namespace
