// Upload of task records to a real task-management server on 127.0.0.1.
#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "fake_task.h"
#include "log_capture.h"
#include "support/clock/manual_clock.h"
#include "support/grpc/call_gate.h"
#include "support/grpc/loopback_server.h"
#include "support/grpc/scripted_task_manage.h"
#include "support/ros/wait.h"
#include "task_center/grpc/task_upload.h"
#include "task_center_fixture.h"

namespace task_center_test
{
namespace
{

using namespace std::chrono_literals;
using task_center::TaskStatus;
using task_manage::TaskDataManageReq;

constexpr char kUploadFailed[] = "ErrorCode: 100500072, SweepTaskUploadClient::AsyncCompleteRpc";

using velkaron_test::ScriptedTaskManage;

// A status record unique to the running test, so no request equals one of an earlier test.
TaskDataManageReq StatusRecord(const std::string & tag, task_manage::TaskRecordStatus status)
{
  TaskDataManageReq request;
  request.set_cmd(task_manage::CMD_UPDATE_RECORD_STATUS);
  request.mutable_updaterecordstatusreq()->set_recordid(
    std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" + tag);
  request.mutable_updaterecordstatusreq()->set_recordstatus(status);
  return request;
}

// "<tag>:<status>" of each status record, sorted: calls in flight together may reach the server's
// handlers in any order.
std::vector<std::string> Ids(const std::vector<TaskDataManageReq> & requests)
{
  std::vector<std::string> ids;
  for (const auto & r : requests) {
    ids.push_back(r.updaterecordstatusreq().recordid().substr(
        r.updaterecordstatusreq().recordid().rfind('_') + 1) + ":" +
      std::to_string(r.updaterecordstatusreq().recordstatus()));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

class TaskUpload : public ::testing::Test
{
protected:
  void SetUp() override
  {
    velkaron_test::EnsureRosInit();
    server_ = std::make_unique<velkaron_test::LoopbackServer>(&service_);
  }

  std::unique_ptr<task_center::TaskUploadClient> MakeClient(
    std::chrono::milliseconds deadline = task_center::kTaskUploadDeadline)
  {
    return std::make_unique<task_center::TaskUploadClient>(server_->Address(), deadline, clock_);
  }

  // Lets every call finish before the shutdown, which would cancel the ones still open.
  static void FinishAndShutdown(task_center::TaskUploadClient & client)
  {
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return client.CallsInFlight() == 0;}));
    client.Shutdown();
  }

  // Uploads `request` and says whether that started a call (a call may already have ended
  // when the upload returns, so the calls in flight cannot tell).
  static bool Sends(task_center::TaskUploadClient & client, const TaskDataManageReq & request)
  {
    const uint64_t before = client.CallsStarted();
    client.UploadTaskData(request);
    return client.CallsStarted() > before;
  }

  static bool WaitIdle(task_center::TaskUploadClient & client)
  {
    return velkaron_test::WaitUntil([&] {return client.CallsInFlight() == 0;});
  }

  ScriptedTaskManage service_;
  std::unique_ptr<velkaron_test::LoopbackServer> server_;
  std::shared_ptr<test_support::ManualClock> clock_ = std::make_shared<test_support::ManualClock>();
};

struct MappingCase
{
  int32_t task_status;
  task_manage::TaskRecordStatus record_status;
};

class RecordStatusMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(RecordStatusMapping, TaskStatusToRecordStatus)
{
  EXPECT_EQ(GetParam().record_status,
    task_center::ToRecordStatus(static_cast<TaskStatus>(GetParam().task_status)));
}

INSTANTIATE_TEST_SUITE_P(
  Table, RecordStatusMapping,
  ::testing::Values(
    MappingCase{0, task_manage::TaskRecordStatusWait},
    MappingCase{1, task_manage::TaskRecordStatusWorking},
    MappingCase{2, task_manage::TaskRecordStatusWorking},
    MappingCase{3, task_manage::TaskRecordStatusWorking},
    MappingCase{4, task_manage::TaskRecordStatusDone},
    MappingCase{5, task_manage::TaskRecordStatusCFail},
    MappingCase{6, task_manage::TaskRecordStatusWait},
    MappingCase{7, task_manage::TaskRecordStatusPause},
    MappingCase{8, task_manage::TaskRecordStatusCancel},
    MappingCase{9, task_manage::TaskRecordStatusWorking},
    MappingCase{42, task_manage::TaskRecordStatusWorking}));

TEST_F(TaskUpload, CleaningJobStatusIsSentAndOtherModelsAreNot)
{
  auto client = MakeClient();
  const std::string id = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  FakeTask patrol(1000, 0, id + "_patrol");
  FakeTask job(4, 0, id + "_job");
  job.status_ = static_cast<int32_t>(TaskStatus::TASK_CANCELING);
  client->UploadRecordStatus(&patrol);
  client->UploadRecordStatus(&job);
  ASSERT_TRUE(service_.WaitForRequests(1));
  FinishAndShutdown(*client);
  const auto requests = service_.Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(task_manage::CMD_UPDATE_RECORD_STATUS, requests[0].cmd());
  EXPECT_EQ(id + "_job", requests[0].updaterecordstatusreq().recordid());
  EXPECT_EQ(task_manage::TaskRecordStatusWorking,
    requests[0].updaterecordstatusreq().recordstatus());
  EXPECT_FALSE(requests[0].has_bsrecorddata());
  EXPECT_FALSE(requests[0].has_taskdesc());
}

TEST_F(TaskUpload, OnlyTheRequestRightBeforeCounts)
{
  auto client = MakeClient();
  const auto a = StatusRecord("A", task_manage::TaskRecordStatusWorking);
  const auto b = StatusRecord("A", task_manage::TaskRecordStatusPause);
  client->UploadTaskData(a);
  client->UploadTaskData(a);  // equal to the one before: not sent
  client->UploadTaskData(b);
  client->UploadTaskData(a);
  ASSERT_TRUE(service_.WaitForRequests(3));
  client->UploadTaskData(TaskDataManageReq());  // empty: never sent
  FinishAndShutdown(*client);
  EXPECT_EQ((std::vector<std::string>{"A:1", "A:1", "A:2"}), Ids(service_.Requests()));
}

TEST_F(TaskUpload, FailedSendIsRetriedOnlyAfterTheBackoff)
{
  LogCapture log;
  auto client = MakeClient();
  const auto a = StatusRecord("A", task_manage::TaskRecordStatusWorking);
  service_.fail = true;
  client->UploadTaskData(a);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return log.Count(kUploadFailed) == 1;}));
  EXPECT_EQ(1u, log.Count("error code : 14, error_message : scripted failure"));
  ASSERT_TRUE(WaitIdle(*client));

  service_.fail = false;
  // A running job sets its status every scheduler pass: none of these goes out yet.
  for (int pass = 0; pass < 5; ++pass) {
    EXPECT_FALSE(Sends(*client, a));
  }
  clock_->Advance(task_center::kTaskUploadFirstBackoff - 1ms);
  EXPECT_FALSE(Sends(*client, a));
  clock_->Advance(1ms);
  EXPECT_TRUE(Sends(*client, a));  // the server does not have it yet
  ASSERT_TRUE(service_.WaitForRequests(2));
  ASSERT_TRUE(WaitIdle(*client));
  EXPECT_FALSE(Sends(*client, a));  // not failed this time: stays home
  client->UploadTaskData(StatusRecord("B", task_manage::TaskRecordStatusDone));
  ASSERT_TRUE(service_.WaitForRequests(3));
  FinishAndShutdown(*client);
  EXPECT_EQ((std::vector<std::string>{"A:1", "A:1", "B:3"}), Ids(service_.Requests()));
  EXPECT_EQ(1u, log.Count(kUploadFailed));
}

TEST_F(TaskUpload, BackoffDoublesUpToItsLimitAndEachPeriodLogsOnce)
{
  LogCapture log;
  auto client = MakeClient();
  service_.fail = true;
  // Three different records failing together: one line, the others counted.
  for (const char * tag : {"A", "B", "C"}) {
    EXPECT_TRUE(Sends(*client, StatusRecord(tag, task_manage::TaskRecordStatusWorking)));
  }
  ASSERT_TRUE(service_.WaitForRequests(3));
  ASSERT_TRUE(WaitIdle(*client));
  EXPECT_EQ(1u, log.Count(kUploadFailed));

  const auto c = StatusRecord("C", task_manage::TaskRecordStatusWorking);
  size_t sent = 3;
  // The back-off after the n-th failure in a row (three so far), from the last failure.
  for (const int seconds : {4, 8, 16, 32, 60, 60}) {
    clock_->Advance(std::chrono::seconds(seconds) - 1ms);
    EXPECT_FALSE(Sends(*client, c)) << seconds;
    clock_->Advance(1ms);
    EXPECT_TRUE(Sends(*client, c)) << seconds;
    ASSERT_TRUE(service_.WaitForRequests(++sent));
    ASSERT_TRUE(WaitIdle(*client));
  }
  EXPECT_EQ(7u, log.Count(kUploadFailed));
  EXPECT_EQ(1u, log.Count("2 more failed calls not logged"));

  // A call that succeeds ends the back-off: the next failure is retried after the first period.
  service_.fail = false;
  clock_->Advance(60s);
  EXPECT_TRUE(Sends(*client, c));
  ASSERT_TRUE(WaitIdle(*client));
  service_.fail = true;
  const auto d = StatusRecord("D", task_manage::TaskRecordStatusWorking);
  EXPECT_TRUE(Sends(*client, d));
  ASSERT_TRUE(WaitIdle(*client));
  EXPECT_EQ(8u, log.Count(kUploadFailed));
  clock_->Advance(task_center::kTaskUploadFirstBackoff);
  EXPECT_TRUE(Sends(*client, d));
  FinishAndShutdown(*client);
}

TEST_F(TaskUpload, LateStoreAfterTheDeadlineGetsTheSameBytesAgain)
{
  LogCapture log;
  auto client = MakeClient(1000ms);
  const auto a = StatusRecord("A", task_manage::TaskRecordStatusWorking);
  client->UploadTaskData(StatusRecord("B", task_manage::TaskRecordStatusWorking));
  // Connected and answered, so only the server's silence counts below.
  ASSERT_TRUE(WaitIdle(*client));
  // The server stores the record on arrival but answers after the deadline.
  service_.gate.Close();
  client->UploadTaskData(a);
  ASSERT_TRUE(service_.gate.WaitHeld(1, 5000ms));
  EXPECT_FALSE(Sends(*client, a));  // in flight: not sent twice
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return log.Count(kUploadFailed) == 1;}));
  EXPECT_EQ(1u, log.Count("error code : 4,"));  // DEADLINE_EXCEEDED
  ASSERT_TRUE(WaitIdle(*client));

  service_.gate.Open();
  EXPECT_FALSE(Sends(*client, a));  // inside the back-off
  clock_->Advance(task_center::kTaskUploadFirstBackoff);
  EXPECT_TRUE(Sends(*client, a));
  ASSERT_TRUE(service_.WaitForRequests(3));
  FinishAndShutdown(*client);
  const auto requests = service_.Requests();
  EXPECT_EQ((std::vector<std::string>{"A:1", "A:1", "B:1"}), Ids(requests));
  EXPECT_EQ(requests[1].SerializeAsString(), requests[2].SerializeAsString());
  EXPECT_EQ(1u, log.Count(kUploadFailed));
}

TEST_F(TaskUpload, ShutdownCancelsAHungCallAndReturns)
{
  LogCapture log;
  auto client = MakeClient();  // deadline far beyond the test
  service_.gate.Close();
  client->UploadTaskData(StatusRecord("A", task_manage::TaskRecordStatusWorking));
  ASSERT_TRUE(service_.gate.WaitHeld(1, 5000ms));

  auto done = std::async(std::launch::async, [&client] {client->Shutdown();});
  ASSERT_EQ(std::future_status::ready, done.wait_for(5s));
  EXPECT_EQ(1u, log.Count(kUploadFailed));

  client->UploadTaskData(StatusRecord("B", task_manage::TaskRecordStatusWorking));  // dropped
  EXPECT_EQ(1u, service_.Requests().size());
}

class TaskUploadNode : public TaskCenterTest
{
protected:
  void SetUp() override
  {
    TaskCenterTest::SetUp();
    server_ = std::make_unique<velkaron_test::LoopbackServer>(&service_);
    task_center_ = MakeTaskCenter(
      {rclcpp::Parameter("task_manage_server_address", server_->Address())});
  }

  ScriptedTaskManage service_;
  std::unique_ptr<velkaron_test::LoopbackServer> server_;
};

TEST_F(TaskUploadNode, DeactivationIsNotHeldByAServerThatNeverAnswers)
{
  Start();
  const auto client = task_center::GetTaskUploadClient();
  ASSERT_NE(nullptr, client);
  service_.gate.Close();
  client->UploadTaskData(StatusRecord("A", task_manage::TaskRecordStatusWorking));
  ASSERT_TRUE(service_.gate.WaitHeld(1, 5000ms));

  auto done = std::async(std::launch::async, [this] {task_center_->deactivate();});
  ASSERT_EQ(std::future_status::ready, done.wait_for(5s));
  EXPECT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE,
    task_center_->get_current_state().id());
  EXPECT_EQ(nullptr, task_center::GetTaskUploadClient());
}

TEST_F(TaskUploadNode, RequestSentBeforeReactivationIsNotSentAgain)
{
  Start();
  const auto a = StatusRecord("A", task_manage::TaskRecordStatusWorking);
  task_center::GetTaskUploadClient()->UploadTaskData(a);
  ASSERT_TRUE(service_.WaitForRequests(1));
  // Answered before the deactivation, which would otherwise cancel it.
  ASSERT_TRUE(velkaron_test::WaitUntil(
      [] {return task_center::GetTaskUploadClient()->CallsInFlight() == 0;}));
  task_center_->deactivate();
  task_center_->activate();

  task_center::GetTaskUploadClient()->UploadTaskData(a);
  task_center::GetTaskUploadClient()->UploadTaskData(
    StatusRecord("B", task_manage::TaskRecordStatusDone));
  ASSERT_TRUE(service_.WaitForRequests(2));
  EXPECT_EQ((std::vector<std::string>{"A:1", "B:3"}), Ids(service_.Requests()));
}

}  // namespace
}  // namespace task_center_test
