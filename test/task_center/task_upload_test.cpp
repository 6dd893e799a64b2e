// Upload of task records to a real task-management server on 127.0.0.1, through the outbox that
// keeps each record on disk until the server has accepted it.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "common_util/grpc/record_delivery.h"
#include "common_util/record_outbox.h"
#include "common_util/replace_file.h"
#include "fake_task.h"
#include "log_capture.h"
#include "map_files/map_paths.h"
#include "support/clock/manual_clock.h"
#include "support/files/immutable_flag.h"
#include "support/grpc/call_gate.h"
#include "support/grpc/loopback_server.h"
#include "support/grpc/scripted_lift_service.h"
#include "support/grpc/scripted_task_manage.h"
#include "support/ros/wait.h"
#include "task_center/grpc/task_upload.h"
#include "task_center/task/base_clean_composite_task.h"
#include "task_center_fixture.h"

namespace task_center_test
{
namespace
{

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using task_center::TaskStatus;
using task_manage::TaskDataManageReq;

constexpr char kUploadFailed[] = "ErrorCode: 100500072, SweepTaskUploadClient::AsyncCompleteRpc";

using velkaron_test::ScriptedTaskManage;

// Runs of a test so far in this process: a test run again (a repeat) must not queue a request
// equal to the last one its earlier run queued, which the process takes as queued already.
int g_runs = 0;

// The running test's name and run, unique to this run of it.
std::string RunName()
{
  return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "." +
         std::to_string(g_runs);
}

// A status record unique to the running test, so no request equals one of an earlier test.
TaskDataManageReq StatusRecord(const std::string & tag, task_manage::TaskRecordStatus status)
{
  TaskDataManageReq request;
  request.set_cmd(task_manage::CMD_UPDATE_RECORD_STATUS);
  request.mutable_updaterecordstatusreq()->set_recordid(RunName() + "_" + tag);
  request.mutable_updaterecordstatusreq()->set_recordstatus(status);
  return request;
}

// "<tag>:<status>" of each status record, in the order the server received them.
std::vector<std::string> Ids(const std::vector<TaskDataManageReq> & requests)
{
  std::vector<std::string> ids;
  for (const auto & r : requests) {
    ids.push_back(r.updaterecordstatusreq().recordid().substr(
        r.updaterecordstatusreq().recordid().rfind('_') + 1) + ":" +
      std::to_string(r.updaterecordstatusreq().recordstatus()));
  }
  return ids;
}

std::vector<std::string> FileNames(const fs::path & directory)
{
  std::vector<std::string> names;
  std::error_code ignored;
  for (fs::directory_iterator it(directory, ignored), end; it != end; it.increment(ignored)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class TaskUpload : public ::testing::Test
{
protected:
  void SetUp() override
  {
    velkaron_test::EnsureRosInit();
    ++g_runs;
    server_ = std::make_unique<velkaron_test::LoopbackServer>(&service_);
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char & c : name) {
      c = c == '/' ? '_' : c;
    }
    outbox_ = task_center::ResolveFixedPath("/task_upload_test/" + name);
    fs::remove_all(outbox_);
  }

  // A client of the test's server, sending from the outbox of the test's process (made with the
  // first client, with these bounds, as the process makes it at its start).
  std::unique_ptr<task_center::TaskUploadClient> MakeClient(
    std::chrono::milliseconds deadline = task_center::kTaskUploadDeadline,
    size_t records = task_center::kTaskUploadOutboxRecords,
    size_t bytes = task_center::kTaskUploadOutboxBytes)
  {
    if (!records_) {
      task_center::TaskRecordOutboxSettings outbox;
      outbox.directory = outbox_.string();
      outbox.records = records;
      outbox.bytes = bytes;
      outbox.clock = clock_;
      records_ = std::make_shared<task_center::TaskRecordOutbox>(outbox);
    }
    task_center::TaskUploadSettings settings;
    settings.address = server_->Address();
    settings.deadline = deadline;
    return std::make_unique<task_center::TaskUploadClient>(settings, records_);
  }

  // The process ends (a kill, as every stop ends it) and starts again: the next client sends
  // from a new outbox, which loads what the last one left.
  void Restart()
  {
    records_->Outbox().Stop();
    records_.reset();
  }

  // The site fails and a file stands where the outbox's directory goes, so that the disk refuses
  // every record; a new client uploads a done status of a task named afresh at each repeat (an
  // equal one is not queued again). The task's tag.
  std::string UploadARecordTheDiskRefuses(std::unique_ptr<task_center::TaskUploadClient> * client)
  {
    static int run = 0;
    service_.fail = true;
    fs::create_directories(outbox_.parent_path());
    std::ofstream(outbox_) << "in the way";  // no directory, no record file
    *client = MakeClient();
    const std::string tag = "A" + std::to_string(++run);
    (*client)->UploadTaskData(StatusRecord(tag, task_manage::TaskRecordStatusDone));
    return tag;
  }

  // Lets every record be accepted before the shutdown, which would cancel the call still open.
  static void FinishAndShutdown(task_center::TaskUploadClient & client)
  {
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return client.RecordsPending() == 0;}));
    client.Shutdown();
  }

  // Moves the clock to the end of the back-off the outbox now waits for, once it waits for it,
  // in two steps: a call that went out before the end would be one call too many.
  void PassBackoff(std::chrono::milliseconds backoff)
  {
    ASSERT_TRUE(clock_->WaitForSleeper(clock_->Now()));
    clock_->Advance(backoff - 1ms);
    clock_->Advance(1ms);
  }

  // Lets up to twenty minutes of back-off pass, a minute at a time, until the server has received
  // the status record of `record_id`; true when it has.
  bool ReceivedWithinTwentyMinutes(const std::string & record_id)
  {
    const auto has = [&record_id](const std::vector<TaskDataManageReq> & all) {
        return std::any_of(all.begin(), all.end(), [&record_id](const TaskDataManageReq & r) {
                 return r.updaterecordstatusreq().recordid() == record_id;
               });
      };
    for (int minute = 0; minute < 20 && !service_.requests.WaitFor(has, 200ms); ++minute) {
      if (clock_->WaitForSleeper(clock_->Now(), 1000ms)) {
        clock_->Advance(60s);
      }
    }
    return service_.requests.WaitFor(has, 1000ms);
  }

  // The server got a visit record, or one was set aside, or an outbox error line was logged.
  bool VisitRecordKept(const LogCapture & log) const
  {
    const auto requests = service_.Requests();
    const bool delivered = std::any_of(requests.begin(), requests.end(),
        [](const TaskDataManageReq & r) {return r.has_bsrecorddata();});
    bool set_aside = false;
    for (const std::string & name : FileNames(outbox_)) {
      set_aside = set_aside || name.find(".refused") != std::string::npos;
    }
    return delivered || set_aside || log.Count("ErrorCode: 100500230") > 0;
  }

  ScriptedTaskManage service_;
  std::unique_ptr<velkaron_test::LoopbackServer> server_;
  std::shared_ptr<test_support::ManualClock> clock_ = std::make_shared<test_support::ManualClock>();
  fs::path outbox_;
  std::shared_ptr<task_center::TaskRecordOutbox> records_;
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
  const std::string id = RunName();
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
  EXPECT_EQ((std::vector<std::string>{"A:1", "A:2", "A:1"}), Ids(service_.Requests()));
}

// A job's final record is uploaded once, when the job goes: an outage then must not lose it.
TEST_F(TaskUpload, ARecordGoesAgainAfterEachFailureUntilTheServerAcceptsIt)
{
  LogCapture log;
  auto client = MakeClient();
  TaskDataManageReq record;
  record.set_cmd(task_manage::CMD_UPLOAD_RECORD_DESC);
  record.mutable_taskdesc()->set_id("job-1");
  record.mutable_taskdesc()->add_sub_task()->set_uuid("zone-1");
  service_.fail_next = 3;
  client->UploadTaskData(record);
  ASSERT_TRUE(service_.WaitForRequests(1));
  // Uploaded while the first waits for its retry: it goes after it, not before.
  const auto later = StatusRecord("B", task_manage::TaskRecordStatusDone);
  client->UploadTaskData(later);
  for (const auto backoff : {1000ms, 2000ms, 4000ms}) {
    ASSERT_NO_FATAL_FAILURE(PassBackoff(backoff));
  }
  ASSERT_TRUE(service_.WaitForRequests(5));
  FinishAndShutdown(*client);
  const auto requests = service_.Requests();
  ASSERT_EQ(5u, requests.size());
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(record.SerializeAsString(), requests[i].SerializeAsString()) << i;
  }
  EXPECT_EQ(later.SerializeAsString(), requests[4].SerializeAsString());
  EXPECT_EQ(3u, log.Count(kUploadFailed));
  EXPECT_EQ(3u, log.Count("error code : 14, error_message : scripted failure"));
  EXPECT_EQ(std::vector<std::string>{}, FileNames(outbox_));
}

TEST_F(TaskUpload, BackoffDoublesUpToItsLimitAndASuccessResetsIt)
{
  LogCapture log;
  auto client = MakeClient();
  service_.fail = true;
  client->UploadTaskData(StatusRecord("A", task_manage::TaskRecordStatusWorking));
  ASSERT_TRUE(service_.WaitForRequests(1));
  size_t sent = 1;
  for (const int seconds : {1, 2, 4, 8, 16, 32, 60, 60}) {
    ASSERT_NO_FATAL_FAILURE(PassBackoff(std::chrono::seconds(seconds)));
    ASSERT_TRUE(service_.WaitForRequests(++sent)) << seconds;
  }
  ASSERT_TRUE(clock_->WaitForSleeper(clock_->Now()));  // the last call has failed
  service_.fail = false;
  ASSERT_NO_FATAL_FAILURE(PassBackoff(60s));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return client->RecordsPending() == 0;}));
  EXPECT_EQ(sent + 1, service_.Requests().size());

  // A call that succeeded ends the back-off: the next failure is retried after the first period.
  service_.fail_next = 1;
  client->UploadTaskData(StatusRecord("B", task_manage::TaskRecordStatusWorking));
  ASSERT_NO_FATAL_FAILURE(PassBackoff(task_center::kTaskUploadFirstBackoff));
  FinishAndShutdown(*client);
  EXPECT_EQ(sent + 3, service_.Requests().size());
  EXPECT_EQ(sent + 1, log.Count(kUploadFailed));
}

TEST_F(TaskUpload, LateStoreAfterTheDeadlineGetsTheSameBytesAgain)
{
  LogCapture log;
  auto client = MakeClient(1000ms);
  const auto a = StatusRecord("A", task_manage::TaskRecordStatusWorking);
  client->UploadTaskData(StatusRecord("B", task_manage::TaskRecordStatusWorking));
  // Connected and answered, so only the server's silence counts below.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return client->RecordsPending() == 0;}));
  // The server stores the record on arrival but answers after the deadline.
  service_.gate.Close();
  client->UploadTaskData(a);
  ASSERT_TRUE(service_.gate.WaitHeld(1, 5000ms));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return log.Count(kUploadFailed) == 1;}));
  EXPECT_EQ(1u, log.Count("error code : 4,"));  // DEADLINE_EXCEEDED

  service_.gate.Open();
  ASSERT_NO_FATAL_FAILURE(PassBackoff(task_center::kTaskUploadFirstBackoff));
  ASSERT_TRUE(service_.WaitForRequests(3));
  FinishAndShutdown(*client);
  const auto requests = service_.Requests();
  EXPECT_EQ((std::vector<std::string>{"B:1", "A:1", "A:1"}), Ids(requests));
  EXPECT_EQ(requests[1].SerializeAsString(), requests[2].SerializeAsString());
  EXPECT_EQ(1u, log.Count(kUploadFailed));
}

TEST_F(TaskUpload, ShutdownCancelsAHungCallAndKeepsItsRecord)
{
  LogCapture log;
  auto client = MakeClient();  // deadline far beyond the test
  service_.gate.Close();
  client->UploadTaskData(StatusRecord("A", task_manage::TaskRecordStatusWorking));
  ASSERT_TRUE(service_.gate.WaitHeld(1, 5000ms));

  auto done = std::async(std::launch::async, [&client] {client->Shutdown();});
  ASSERT_EQ(std::future_status::ready, done.wait_for(5s));
  EXPECT_EQ(1u, log.Count(kUploadFailed));
  EXPECT_EQ(1u, client->RecordsStored());

  // Kept on the disk for the next client, beside the record of the call cancelled.
  client->UploadTaskData(StatusRecord("B", task_manage::TaskRecordStatusWorking));
  EXPECT_EQ(1u, log.Count("SweepTaskUploadClient is shut down, record kept for the next client"));
  EXPECT_EQ(2u, client->RecordsStored());
  EXPECT_EQ(1u, service_.Requests().size());
}

// The controller is ended by a kill: what one client could not deliver, the next one sends, in
// the order it was uploaded. A replacement the kill interrupted is cleared away, a file of
// someone else's is left alone.
TEST_F(TaskUpload, RecordsLeftByOneClientAreSentByTheNext)
{
  LogCapture log;
  service_.fail = true;
  auto first = MakeClient();
  first->UploadTaskData(StatusRecord("A", task_manage::TaskRecordStatusWorking));
  first->UploadTaskData(StatusRecord("B", task_manage::TaskRecordStatusDone));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return log.Count(kUploadFailed) == 1;}));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return first->RecordsStored() == 2;}));
  first.reset();
  Restart();
  const auto kept = FileNames(outbox_);
  ASSERT_EQ(2u, kept.size());
  std::ofstream(outbox_ / (kept.back() + common_util::kReplaceFileTemporarySuffix)) << "half a rec";
  std::ofstream(outbox_ / "notes.txt") << "not a record";

  service_.fail = false;
  auto second = MakeClient();
  ASSERT_TRUE(service_.WaitForRequests(3));
  FinishAndShutdown(*second);
  EXPECT_EQ((std::vector<std::string>{"A:1", "A:1", "B:3"}), Ids(service_.Requests()));
  EXPECT_EQ(std::vector<std::string>{"notes.txt"}, FileNames(outbox_));
}

// A job's final record is uploaded as the job goes, and the controller is ended by a kill on
// every stop: a record the upload call has taken is on the disk for the next start.
TEST_F(TaskUpload, ARecordUploadedRightBeforeAKillIsSentAfterTheRestart)
{
  TaskDataManageReq record;
  record.set_cmd(task_manage::CMD_UPLOAD_RECORD_DESC);
  // The test's name alone: the killed process, which runs this test anew, makes the same record.
  record.mutable_taskdesc()->set_id(
    std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_job");
  record.mutable_taskdesc()->add_sub_task()->set_uuid("zone-1");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT({
      service_.fail = true;
      auto client = MakeClient();
      client->UploadTaskData(record);
      std::raise(SIGKILL);
    }, ::testing::KilledBySignal(SIGKILL), "");

  auto client = MakeClient();
  EXPECT_TRUE(service_.WaitForRequests(1)) << "the record was lost with the process";
  FinishAndShutdown(*client);
  ASSERT_EQ(1u, service_.Requests().size());
  EXPECT_EQ(record.SerializeAsString(), service_.Requests()[0].SerializeAsString());
}

// Two tasks upload at once while the server holds the first call: every record arrives once,
// each task's records in the order that task uploaded them.
TEST_F(TaskUpload, RecordsOfTwoTasksAtOnceArriveOnceEachInTheirOrder)
{
  auto client = MakeClient();
  service_.gate.Close();
  client->UploadTaskData(StatusRecord("first", task_manage::TaskRecordStatusWorking));
  ASSERT_TRUE(service_.gate.WaitHeld(1, 5000ms));
  constexpr int kEach = 40;
  const auto upload = [&client](const std::string & task) {
      for (int i = 0; i < kEach; ++i) {
        client->UploadTaskData(StatusRecord(task + std::to_string(i),
          task_manage::TaskRecordStatusWorking));
      }
    };
  std::thread a(upload, "a");
  std::thread b(upload, "b");
  a.join();
  b.join();
  service_.gate.Open();
  ASSERT_TRUE(service_.WaitForRequests(1 + 2 * kEach));
  FinishAndShutdown(*client);
  const auto ids = Ids(service_.Requests());
  ASSERT_EQ(static_cast<size_t>(1 + 2 * kEach), ids.size());
  for (const std::string task : {"a", "b"}) {
    std::vector<std::string> mine;
    std::copy_if(ids.begin(), ids.end(), std::back_inserter(mine),
      [&task](const std::string & id) {return id.compare(0, task.size(), task) == 0;});
    std::vector<std::string> expected;
    for (int i = 0; i < kEach; ++i) {
      expected.push_back(task + std::to_string(i) + ":1");
    }
    EXPECT_EQ(expected, mine) << task;
  }
  EXPECT_EQ(std::vector<std::string>{}, FileNames(outbox_));
}

// Runs, once, at the next file replacement's rename (after its temporary file is flushed), on the
// replacing thread.
std::mutex g_before_rename_mutex;
std::function<void()> g_before_rename;

void RunBeforeRename(const std::string &)
{
  std::function<void()> step;
  {
    std::lock_guard<std::mutex> lock(g_before_rename_mutex);
    step.swap(g_before_rename);
  }
  if (step) {
    step();
  }
}

void BeforeNextRename(std::function<void()> step)
{
  {
    std::lock_guard<std::mutex> lock(g_before_rename_mutex);
    g_before_rename = std::move(step);
  }
  common_util::SetReplaceFileHook(RunBeforeRename);
}

std::string ReadFile(const fs::path & path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A job ends while the task center is inactive (its record is kept on the disk for the next
// client) just as the task center activates again: the new client's start must not take the
// half-written record away from under its writer.
TEST_F(TaskUpload, ARecordKeptWithoutAClientSurvivesTheNextClientStarting)
{
  const auto record = StatusRecord("A", task_manage::TaskRecordStatusDone);
  MakeClient()->Shutdown();  // the last activation; the task center is inactive now
  std::unique_ptr<task_center::TaskUploadClient> client;
  BeforeNextRename([&] {client = MakeClient();});
  const bool kept = records_->Outbox().Add(record.SerializeAsString());
  common_util::SetReplaceFileHook(nullptr);
  EXPECT_TRUE(kept) << "the record was lost";
  ASSERT_NE(nullptr, client);
  EXPECT_TRUE(service_.WaitForRequests(1)) << "the record never reached the server";
  client->Shutdown();
}

// A task's thread still holds the client of the last activation when the task center is
// deactivated and activated again: its status is kept on the disk by the old client and must
// still reach the server before the task's next status, not after the next restart.
TEST_F(TaskUpload, ARecordOfAClientShutDownWhileTheNextRunsIsSentInItsOrder)
{
  auto old_client = MakeClient();
  old_client->Shutdown();
  auto client = MakeClient();
  old_client->UploadTaskData(StatusRecord("job", task_manage::TaskRecordStatusWorking));
  client->UploadTaskData(StatusRecord("job", task_manage::TaskRecordStatusDone));
  ASSERT_TRUE(service_.WaitForRequests(1));
  EXPECT_TRUE(service_.WaitForRequests(2)) << "the running client never sends the kept record";
  FinishAndShutdown(*client);
  client.reset();
  auto restarted = MakeClient();
  FinishAndShutdown(*restarted);
  EXPECT_EQ((std::vector<std::string>{"job:1", "job:3"}), Ids(service_.Requests()))
    << "the task's working status reached the server after its final one";
}

// A job's record is still being written by the client of the last activation when the task center
// is deactivated and activated again (the task ended on another thread just then): once it is on
// the disk it must reach the server through the running client, not wait for the next restart.
TEST_F(TaskUpload, ARecordTheLastClientWasWritingWhenTheNextStartedIsSent)
{
  auto old_client = MakeClient();
  std::unique_ptr<task_center::TaskUploadClient> client;
  BeforeNextRename([&] {
      old_client->Shutdown();
      // Another task's record kept meanwhile, after the one being written.
      ASSERT_TRUE(records_->Outbox().Add(
        StatusRecord("other", task_manage::TaskRecordStatusDone).SerializeAsString()));
      client = MakeClient();
    });
  old_client->UploadTaskData(StatusRecord("job", task_manage::TaskRecordStatusDone));
  common_util::SetReplaceFileHook(nullptr);
  ASSERT_NE(nullptr, client);
  EXPECT_TRUE(service_.WaitForRequests(2)) << "the record on the disk waits for the next restart: "
                                           << FileNames(outbox_).front();
  client->Shutdown();
}

// A record the server refused for good is set aside for a person to look at; a later run of the
// controller numbers its records afresh and must not replace it by a record it refuses then.
TEST_F(TaskUpload, ARecordSetAsideByAnEarlierRunIsNotReplaced)
{
  static int run = 0;
  outbox_ = outbox_.string() + "_" + std::to_string(run++);  // a fresh run on every repeat
  const auto earlier = StatusRecord("P", task_manage::TaskRecordStatusDone);
  const auto now = StatusRecord("Q", task_manage::TaskRecordStatusDone);
  fs::create_directories(outbox_);
  const fs::path set_aside = outbox_ / "00000000000000000001.refused";
  std::ofstream(set_aside, std::ios::binary) << earlier.SerializeAsString();
  service_.RefuseForGood(now.updaterecordstatusreq().recordid(),
    grpc::StatusCode::INVALID_ARGUMENT);
  auto client = MakeClient();
  client->UploadTaskData(now);
  ASSERT_TRUE(service_.WaitForRequests(1));
  FinishAndShutdown(*client);
  EXPECT_EQ(earlier.SerializeAsString(), ReadFile(set_aside))
    << "the earlier run's refused record was replaced";
  EXPECT_EQ(2u, FileNames(outbox_).size());
}

struct BoundCase
{
  const char * name;
  bool by_bytes;
};

void PrintTo(const BoundCase & c, std::ostream * os) {*os << c.name;}

class OutboxBound : public TaskUpload, public ::testing::WithParamInterface<BoundCase> {};

// Three records at most, counted in records or in bytes: the fourth and fifth push out the
// oldest two, each with an error line that names it; the rest still reach the server in order.
TEST_P(OutboxBound, TheOldestRecordGoesWithAnErrorLineNamingIt)
{
  LogCapture log;
  std::vector<TaskDataManageReq> records;
  for (const char * tag : {"r1", "r2", "r3", "r4", "r5"}) {
    records.push_back(StatusRecord(tag, task_manage::TaskRecordStatusWorking));
  }
  const size_t size = records.front().ByteSizeLong();
  auto client = GetParam().by_bytes ?
    MakeClient(task_center::kTaskUploadDeadline, 1000, 3 * size) :
    MakeClient(task_center::kTaskUploadDeadline, 3);
  service_.gate.Close();
  client->UploadTaskData(records[0]);
  ASSERT_TRUE(service_.gate.WaitHeld(1, 5000ms));
  for (size_t i = 1; i < records.size(); ++i) {
    client->UploadTaskData(records[i]);
  }
  EXPECT_EQ(3u, client->RecordsPending());
  const std::string id = records.front().updaterecordstatusreq().recordid();
  const std::string dropped = "ErrorCode: 100500230, outbox " + outbox_.string() + " is full";
  EXPECT_EQ(2u, log.Count(dropped));
  EXPECT_EQ(1u, log.Count("oldest record dropped: status 1 of task " + id + " ("));
  EXPECT_EQ(1u, log.Count("oldest record dropped: status 1 of task " +
    records[1].updaterecordstatusreq().recordid() + " ("));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return FileNames(outbox_).size() == 3;}));

  service_.gate.Open();
  ASSERT_TRUE(service_.WaitForRequests(4));
  FinishAndShutdown(*client);
  EXPECT_EQ((std::vector<std::string>{"r1:1", "r3:1", "r4:1", "r5:1"}), Ids(service_.Requests()));
  EXPECT_EQ(std::vector<std::string>{}, FileNames(outbox_));
}

INSTANTIATE_TEST_SUITE_P(Bounds, OutboxBound,
  ::testing::Values(BoundCase{"Records", false}, BoundCase{"Bytes", true}),
  [](const ::testing::TestParamInfo<BoundCase> & info) {return info.param.name;});

struct CodeCase
{
  const char * name;
  grpc::StatusCode code;
};

void PrintTo(const CodeCase & c, std::ostream * os) {*os << c.name;}

class RefusedForGood : public TaskUpload, public ::testing::WithParamInterface<CodeCase> {};

// A record the server will never take (a malformed one, or one it already holds from a call whose
// answer was lost) must not hold back every record of every later job behind it: twenty minutes
// of retries later, the job queued after it has still not reached the site.
TEST_P(RefusedForGood, DoesNotHoldBackTheRecordsQueuedAfterIt)
{
  const auto refused = StatusRecord("P", task_manage::TaskRecordStatusDone);
  const auto later = StatusRecord("Q", task_manage::TaskRecordStatusDone);
  service_.RefuseForGood(refused.updaterecordstatusreq().recordid(), GetParam().code);
  auto client = MakeClient();
  client->UploadTaskData(refused);
  client->UploadTaskData(later);
  ASSERT_TRUE(service_.WaitForRequests(1));
  EXPECT_TRUE(ReceivedWithinTwentyMinutes(later.updaterecordstatusreq().recordid()))
    << service_.Requests().size() << " calls, all of them the refused record";
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return client->RecordsPending() == 0;}, 1000ms))
    << client->RecordsPending() << " records still pending";
  client->Shutdown();
}

INSTANTIATE_TEST_SUITE_P(Codes, RefusedForGood,
  ::testing::Values(CodeCase{"InvalidArgument", grpc::StatusCode::INVALID_ARGUMENT},
    CodeCase{"AlreadyExists", grpc::StatusCode::ALREADY_EXISTS},
    CodeCase{"OutOfRange", grpc::StatusCode::OUT_OF_RANGE},
    CodeCase{"NotFound", grpc::StatusCode::NOT_FOUND},
    CodeCase{"FailedPrecondition", grpc::StatusCode::FAILED_PRECONDITION}),
  [](const ::testing::TestParamInfo<CodeCase> & info) {return info.param.name;});

class FailedThisTime : public TaskUpload, public ::testing::WithParamInterface<CodeCase> {};

// An answer about the call, the link or the robot's standing with the site (a quota, a key being
// renewed, a server restarting) is no verdict on the record: it goes again after the back-off.
TEST_P(FailedThisTime, TheRecordGoesAgainAfterTheBackoff)
{
  const auto record = StatusRecord("A", task_manage::TaskRecordStatusDone);
  service_.failure_code = GetParam().code;
  service_.fail_next = 1;
  auto client = MakeClient();
  client->UploadTaskData(record);
  ASSERT_TRUE(service_.WaitForRequests(1));
  ASSERT_NO_FATAL_FAILURE(PassBackoff(task_center::kTaskUploadFirstBackoff));
  ASSERT_TRUE(service_.WaitForRequests(2)) << "the record was given up after one answer";
  FinishAndShutdown(*client);
  EXPECT_EQ((std::vector<std::string>{"A:3", "A:3"}), Ids(service_.Requests()));
  EXPECT_EQ(std::vector<std::string>{}, FileNames(outbox_));
}

INSTANTIATE_TEST_SUITE_P(Codes, FailedThisTime,
  ::testing::Values(CodeCase{"Unavailable", grpc::StatusCode::UNAVAILABLE},
    CodeCase{"ResourceExhaustedBySmallRecord", grpc::StatusCode::RESOURCE_EXHAUSTED},
    CodeCase{"PermissionDenied", grpc::StatusCode::PERMISSION_DENIED},
    CodeCase{"Unauthenticated", grpc::StatusCode::UNAUTHENTICATED},
    CodeCase{"Aborted", grpc::StatusCode::ABORTED},
    CodeCase{"Internal", grpc::StatusCode::INTERNAL},
    CodeCase{"Unknown", grpc::StatusCode::UNKNOWN},
    // The server, not the record: one that does not serve the method yet answers every record so.
    CodeCase{"Unimplemented", grpc::StatusCode::UNIMPLEMENTED}),
  [](const ::testing::TestParamInfo<CodeCase> & info) {return info.param.name;});

struct AnswerCase
{
  const char * name;
  grpc::StatusCode code;
  const char * text;
  size_t record_bytes;
  common_util::RecordOutbox::Delivery delivery;
};

void PrintTo(const AnswerCase & c, std::ostream * os) {*os << c.name;}

class ServerAnswer : public ::testing::TestWithParam<AnswerCase> {};

const char * NameOf(common_util::RecordOutbox::Delivery delivery)
{
  switch (delivery) {
    case common_util::RecordOutbox::Delivery::kAccepted: return "accepted";
    case common_util::RecordOutbox::Delivery::kFailed: return "failed, sent again";
    default: return "refused for good";
  }
}

// A site server told to take at most 1 MiB answers a record of 1.5 MiB with RESOURCE_EXHAUSTED in
// the words of the gRPC library it is built on: every one of them is about the record's size, and
// a record held back by it holds back the records of every later job; a quota is not.
TEST_P(ServerAnswer, IsSortedByWhatItSaysAboutTheRecord)
{
  const AnswerCase & c = GetParam();
  EXPECT_STREQ(NameOf(c.delivery),
    NameOf(common_util::DeliveryOf(grpc::Status(c.code, c.text), c.record_bytes)))
    << "answer \"" << c.text << "\" to a record of " << c.record_bytes << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Answers, ServerAnswer,
  ::testing::Values(
    AnswerCase{"SizeLimitOfACServer", grpc::StatusCode::RESOURCE_EXHAUSTED,
      "Received message larger than max (1572864 vs. 1048576)", 1572864,
      common_util::RecordOutbox::Delivery::kRefused},
    AnswerCase{"SizeLimitOfAGoServer", grpc::StatusCode::RESOURCE_EXHAUSTED,
      "grpc: received message larger than max (1572864 vs. 1048576)", 1572864,
      common_util::RecordOutbox::Delivery::kRefused},
    AnswerCase{"SizeLimitOfAJavaServer", grpc::StatusCode::RESOURCE_EXHAUSTED,
      "gRPC message exceeds maximum size 1048576: 1572864", 1572864,
      common_util::RecordOutbox::Delivery::kRefused},
    AnswerCase{"SizeLimitOfADotNetServer", grpc::StatusCode::RESOURCE_EXHAUSTED,
      "Received message exceeds the maximum configured message size.", 1572864,
      common_util::RecordOutbox::Delivery::kRefused},
    AnswerCase{"SizeLimitInOtherWords", grpc::StatusCode::RESOURCE_EXHAUSTED,
      "MESSAGE TOO LARGE", 1572864, common_util::RecordOutbox::Delivery::kRefused},
    AnswerCase{"Quota", grpc::StatusCode::RESOURCE_EXHAUSTED, "quota exceeded, try later", 1572864,
      common_util::RecordOutbox::Delivery::kFailed},
    AnswerCase{"RateLimit", grpc::StatusCode::RESOURCE_EXHAUSTED,
      "rate limit exceeded: too many messages per minute", 1572864,
      common_util::RecordOutbox::Delivery::kFailed}),
  [](const ::testing::TestParamInfo<AnswerCase> & info) {return info.param.name;});

// A long job's final record carries every covered point and can outgrow the largest message the
// site takes (gRPC's 4 MiB unless its server says otherwise): the site answers
// RESOURCE_EXHAUSTED on every try, and that one record must not hold back the records of every
// later job until a thousand of them have piled up behind it.
TEST_F(TaskUpload, ARecordTooLargeForTheServerDoesNotHoldBackTheRecordsQueuedAfterIt)
{
  LogCapture log;
  TaskDataManageReq large;
  large.set_cmd(task_manage::CMD_UPLOAD_RECORD_DESC);
  large.mutable_taskdesc()->set_id(RunName() + "_job");
  auto * covered = large.mutable_taskdesc()->add_sub_task()->mutable_action_zone()->
    mutable_action_data()->mutable_action_pts();
  for (int i = 0; i < 200000; ++i) {
    task_center::ActionPoint * point = covered->Add();
    point->set_x(0.1 * i);
    point->set_y(0.05 * i);
    point->set_angle(1.5);
  }
  ASSERT_GT(large.ByteSizeLong(), size_t{4} << 20);
  const auto later = StatusRecord("Q", task_manage::TaskRecordStatusDone);
  auto client = MakeClient();
  client->UploadTaskData(large);
  client->UploadTaskData(later);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return log.Count("error code : 8,") >= 1;}))
    << "the large record was not refused by the server's size limit";
  EXPECT_TRUE(ReceivedWithinTwentyMinutes(later.updaterecordstatusreq().recordid()))
    << log.Count("error code : 8,") << " calls, all of them the large record";
  client->Shutdown();
}

// The site's address answers before its task service is up (a server of another version, or one
// still being deployed): UNIMPLEMENTED is the answer of the server to every call, not a verdict on
// the record. Once the task service answers there, the record must still reach it.
TEST_F(TaskUpload, ARecordAnsweredByAServerWithoutTheTaskServiceReachesItOnceItIsThere)
{
  LogCapture log;
  const auto record = StatusRecord("A", task_manage::TaskRecordStatusDone);
  auto with_service = std::move(server_);
  velkaron_test::ScriptedLiftService other_service;  // what the address serves instead
  server_ = std::make_unique<velkaron_test::LoopbackServer>(&other_service);
  auto first = MakeClient();
  first->UploadTaskData(record);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return log.Count("error code : 12,") >= 1;}))
    << "the server without the task service did not answer";
  first->Shutdown();
  server_ = std::move(with_service);
  auto second = MakeClient();
  EXPECT_TRUE(ReceivedWithinTwentyMinutes(record.updaterecordstatusreq().recordid()))
    << "the record was given up for an answer about the server, not about the record; outbox: "
    << ::testing::PrintToString(FileNames(outbox_));
  second->Shutdown();
}

// The same job record at a site whose server is told to take at most 1 MiB (below gRPC's
// default): RESOURCE_EXHAUSTED on every try is still about the record's size, and it must not hold
// back the records of every later job until a thousand of them have piled up behind it.
TEST_F(TaskUpload, ARecordTooLargeForASmallerServerLimitDoesNotHoldBackTheRecordsQueuedAfterIt)
{
  LogCapture log;
  server_ = std::make_unique<velkaron_test::LoopbackServer>(&service_, std::nullopt, 1 << 20);
  TaskDataManageReq large;
  large.set_cmd(task_manage::CMD_UPLOAD_RECORD_DESC);
  large.mutable_taskdesc()->set_id(RunName() + "_job");
  auto * covered = large.mutable_taskdesc()->add_sub_task()->mutable_action_zone()->
    mutable_action_data()->mutable_action_pts();
  for (int i = 0; i < 70000; ++i) {
    task_center::ActionPoint * point = covered->Add();
    point->set_x(0.1 * i);
    point->set_y(0.05 * i);
    point->set_angle(1.5);
  }
  ASSERT_GT(large.ByteSizeLong(), size_t{1} << 20);
  ASSERT_LT(large.ByteSizeLong(), size_t{4} << 20);
  const auto later = StatusRecord("Q", task_manage::TaskRecordStatusDone);
  auto client = MakeClient();
  client->UploadTaskData(large);
  client->UploadTaskData(later);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return log.Count("error code : 8,") >= 1;}))
    << "the large record was not refused by the server's size limit";
  EXPECT_TRUE(ReceivedWithinTwentyMinutes(later.updaterecordstatusreq().recordid()))
    << log.Count("error code : 8,") << " calls, all of them the large record";
  client->Shutdown();
}

// A visit record whose failure text is not UTF-8 (a station's or a configured text cut inside a
// character, or in a legacy encoding) serializes, but the bytes no longer parse: it must not leave
// the outbox as if the site had accepted it, without a line that names it.
TaskDataManageReq UnparsableVisitRecord()
{
  TaskDataManageReq visit;
  visit.set_cmd(task_manage::CMD_UPLOAD_BS_RECORD);
  visit.mutable_bsrecorddata()->set_bsid(RunName() + "_bs");
  visit.mutable_bsrecorddata()->set_status(1);
  visit.mutable_bsrecorddata()->set_failmsg("station \xb8\xc4 fault");  // two GBK bytes, no UTF-8
  return visit;
}

TEST_F(TaskUpload, ARecordThatNoLongerParsesIsNotDroppedInSilence)
{
  LogCapture log;
  const auto later = StatusRecord("Q", task_manage::TaskRecordStatusDone);
  auto client = MakeClient();
  client->UploadTaskData(UnparsableVisitRecord());
  client->UploadTaskData(later);
  ASSERT_TRUE(service_.WaitForRequests(1));
  FinishAndShutdown(*client);
  EXPECT_TRUE(VisitRecordKept(log)) << "the visit record is gone: not at the server, not set "
    "aside, no error line";
}

// The same visit record uploaded through the client of the last activation, shut down while the
// next one runs (a task's thread still held it): kept on the disk for the running client, which
// must not pass it over in silence either.
TEST_F(TaskUpload, ARecordThatNoLongerParsesKeptForTheRunningClientIsNotPassedOverInSilence)
{
  LogCapture log;
  const auto later = StatusRecord("Q", task_manage::TaskRecordStatusDone);
  auto old_client = MakeClient();
  old_client->Shutdown();
  auto client = MakeClient();
  old_client->UploadTaskData(UnparsableVisitRecord());
  client->UploadTaskData(later);
  ASSERT_TRUE(service_.WaitForRequests(1));
  FinishAndShutdown(*client);
  EXPECT_TRUE(VisitRecordKept(log)) << "the visit record waits unnamed in the outbox: not at the "
    "server, not set aside, no error line";
}

// A disk that could not take a record for a moment (full, or its directory in the way): once it
// takes files again, the record is written too, so the next stop (a kill) does not lose it.
TEST_F(TaskUpload, ARecordTheDiskRefusedOnceIsWrittenOnceTheDiskTakesFilesAgain)
{
  LogCapture log;
  service_.fail = true;
  fs::create_directories(outbox_.parent_path());
  std::ofstream(outbox_) << "in the way";  // no directory, no record file
  const auto a = StatusRecord("A", task_manage::TaskRecordStatusDone);
  const auto b = StatusRecord("B", task_manage::TaskRecordStatusDone);
  auto first = MakeClient();
  first->UploadTaskData(a);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      return log.Count("ErrorCode: 100500230, outbox file") == 1;
    }));
  ASSERT_TRUE(service_.WaitForRequests(1));
  fs::remove(outbox_);  // the disk takes files again
  first->UploadTaskData(b);
  // The outbox's own turn may be writing the refused record while the new one is written.
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return first->RecordsStored() == 2;}))
    << "the record the disk refused is in memory only";
  first.reset();  // the stop: what is not on the disk is gone
  Restart();

  service_.fail = false;
  auto second = MakeClient();
  FinishAndShutdown(*second);
  EXPECT_EQ((std::vector<std::string>{"A:3", "A:3", "B:3"}), Ids(service_.Requests()));
}

// A disk that could not take the last record of the day (full for a moment) while the site is down:
// once the disk takes files again, the outbox's own next turn writes it, so the stop (a kill) that
// comes before any other record does not lose it.
TEST_F(TaskUpload, ARecordTheDiskRefusedIsWrittenByALaterTurnWithoutAnotherRecord)
{
  LogCapture log;
  std::unique_ptr<task_center::TaskUploadClient> client;
  UploadARecordTheDiskRefuses(&client);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      return log.Count("ErrorCode: 100500230, outbox file") == 1;
    }));
  ASSERT_TRUE(service_.WaitForRequests(1));
  fs::remove(outbox_);  // the disk takes files again
  for (const auto backoff : {1000ms, 2000ms, 4000ms}) {
    ASSERT_NO_FATAL_FAILURE(PassBackoff(backoff));
  }
  ASSERT_TRUE(service_.WaitForRequests(4));  // three more turns of the outbox
  EXPECT_EQ(1u, client->RecordsStored()) << "the record is in memory only: a kill now loses it";
  client->Shutdown();
}

// The disk refuses a task's record (its directory in the way): the outbox still sends it from
// memory, but a kill before then loses it, so the task center says so at once.
TEST_F(TaskUpload, ARecordTheDiskRefusesIsSaidToBeHeldInMemoryOnly)
{
  LogCapture log;
  std::unique_ptr<task_center::TaskUploadClient> client;
  const std::string id = UploadARecordTheDiskRefuses(&client);
  const std::string said = "ErrorCode: 100500231, the disk refused a task record, it is held in "
    "memory only and lost if the process ends before it is sent: status 3 of task ";
  const auto lines = log.All();
  EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(), [&](const std::string & line) {
      return line.find(said) != std::string::npos && line.find("_" + id) != std::string::npos;
    }));
  EXPECT_EQ(0u, client->RecordsStored());
  EXPECT_EQ(1u, client->RecordsPending());
  client->Shutdown();
  fs::remove(outbox_);
}

// The disk refuses a task's record while the site holds its call; the disk takes files again,
// but something that cannot be moved now stands under that record's name, so the next record's
// upload moves it to the next free number and writes it there. The site's answer to the held
// call then comes for a record now under another name: each record reaches the site once, in
// its order, and the next start sends neither again.
TEST_F(TaskUpload, AnAnswerForARecordMovedToTheNextNumberWhileItsCallIsOpenCountsForIt)
{
  fs::create_directories(outbox_);
  if (!velkaron_test::SetImmutable(outbox_.string(), true)) {
    GTEST_SKIP() << "the directory cannot be made immutable here";
  }
  velkaron_test::SetImmutable(outbox_.string(), false);
  const fs::path stuck = outbox_ / "00000000000000000001.rec";
  // Whatever ends the test, the next run can clear the folder.
  const std::shared_ptr<void> release(nullptr, [this, stuck](void *) {
      velkaron_test::SetImmutable(stuck.string(), false);
      velkaron_test::SetImmutable(outbox_.string(), false);
    });
  LogCapture log;
  auto client = MakeClient();
  service_.gate.Close();
  ASSERT_TRUE(velkaron_test::SetImmutable(outbox_.string(), true));
  client->UploadTaskData(StatusRecord("A", task_manage::TaskRecordStatusDone));
  ASSERT_TRUE(velkaron_test::SetImmutable(outbox_.string(), false));
  ASSERT_EQ(0u, client->RecordsStored());
  ASSERT_TRUE(service_.gate.WaitHeld(1, 5000ms));
  // Under the held record's name: a folder that can be neither set aside nor removed.
  fs::create_directory(stuck);
  ASSERT_TRUE(velkaron_test::SetImmutable(stuck.string(), true));
  client->UploadTaskData(StatusRecord("B", task_manage::TaskRecordStatusDone));
  const size_t stored = client->RecordsStored();
  service_.gate.Open();
  ASSERT_TRUE(service_.WaitForRequests(2));
  FinishAndShutdown(*client);
  client.reset();
  Restart();
  auto next = MakeClient();  // the next start
  next->UploadTaskData(StatusRecord("C", task_manage::TaskRecordStatusDone));
  ASSERT_TRUE(service_.WaitForRequests(3));
  FinishAndShutdown(*next);

  EXPECT_EQ(2u, stored) << "the held record is not on the disk: " <<
    ::testing::PrintToString(log.All());
  EXPECT_EQ((std::vector<std::string>{"A:3", "B:3", "C:3"}), Ids(service_.Requests()));
  EXPECT_EQ(std::vector<std::string>{"00000000000000000001.rec"}, FileNames(outbox_));
}

class TaskUploadNode : public TaskCenterTest
{
protected:
  void SetUp() override
  {
    // Records an earlier test left in the process's outbox are not for this test's server.
    fs::remove_all(task_center::ResolveFixedPath(task_center::TaskUploadOutboxDirectory));
    ++g_runs;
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
  // Accepted before the deactivation, which would otherwise cancel it.
  ASSERT_TRUE(velkaron_test::WaitUntil(
      [] {return task_center::GetTaskUploadClient()->RecordsPending() == 0;}));
  task_center_->deactivate();
  task_center_->activate();

  task_center::GetTaskUploadClient()->UploadTaskData(a);
  task_center::GetTaskUploadClient()->UploadTaskData(
    StatusRecord("B", task_manage::TaskRecordStatusDone));
  ASSERT_TRUE(service_.WaitForRequests(2));
  EXPECT_EQ((std::vector<std::string>{"A:1", "B:3"}), Ids(service_.Requests()));
}

// A job may end while the task center is inactive (its scheduler is told to stop, not awaited):
// its final record is kept for the server like any other, not dropped without a word.
TEST_F(TaskUploadNode, AJobRecordMadeWhileTheTaskCenterIsInactiveIsSentOnceItIsActive)
{
  Start();
  task_center_->deactivate();
  ASSERT_EQ(nullptr, task_center::GetTaskUploadClient());
  const std::string id = RunName();
  FakeTask job(4, 0, id + "_job");
  job.queued_ = true;
  task_center::TaskDesc record;
  record.set_id(id + "_job");
  record.add_sub_task()->set_uuid("zone-1");
  task_center::UploadJobRecord(job, std::move(record));

  task_center_->activate();
  ASSERT_TRUE(service_.WaitForRequests(1)) << "the job's final record was lost";
  EXPECT_EQ(id + "_job", service_.Requests()[0].taskdesc().id());
}

TEST_F(TaskUploadNode, ARecordTheServerRefusedGoesOnceTheTaskCenterIsActiveAgain)
{
  LogCapture log;
  Start();
  service_.fail = true;
  task_center::GetTaskUploadClient()->UploadTaskData(
    StatusRecord("A", task_manage::TaskRecordStatusDone));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return log.Count(kUploadFailed) == 1;}));
  task_center_->deactivate();

  service_.fail = false;
  const size_t refused = service_.Requests().size();  // one, unless a retry came in between
  task_center_->activate();
  ASSERT_TRUE(service_.WaitForRequests(refused + 1));
  EXPECT_EQ(std::vector<std::string>(refused + 1, "A:3"), Ids(service_.Requests()));
}
// A status the server already has is not queued again because it was set while the task center
// was inactive (no client to compare it with what went last).
TEST_F(TaskUploadNode, AStatusRepeatedWhileTheTaskCenterIsInactiveIsNotSentAgain)
{
  Start();
  const auto a = StatusRecord("A", task_manage::TaskRecordStatusWorking);
  task_center::UploadTaskRecord(a);
  ASSERT_TRUE(service_.WaitForRequests(1));
  ASSERT_TRUE(velkaron_test::WaitUntil(
      [] {return task_center::GetTaskUploadClient()->RecordsPending() == 0;}));
  task_center_->deactivate();
  ASSERT_EQ(nullptr, task_center::GetTaskUploadClient());
  task_center::UploadTaskRecord(a);
  task_center::UploadTaskRecord(a);

  task_center_->activate();
  task_center::UploadTaskRecord(StatusRecord("B", task_manage::TaskRecordStatusDone));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      const auto ids = Ids(service_.Requests());
      return !ids.empty() && ids.back() == "B:3";
    }));
  EXPECT_EQ((std::vector<std::string>{"A:1", "B:3"}), Ids(service_.Requests()));
}
// Records uploaded from a task's thread while the task center is deactivated and activated again
// (the client taken, shut down and replaced under it) all reach the server, first in the order
// they were uploaded.
TEST_F(TaskUploadNode, RecordsUploadedWhileTheTaskCenterGoesInactiveAndBackAllArriveInOrder)
{
  Start();
  std::atomic<int> uploaded{0};
  std::atomic<bool> stop{false};
  auto writer = std::async(std::launch::async, [&] {
      for (int i = 0; !stop.load(); ++i) {
        task_center::UploadTaskRecord(
          StatusRecord("R" + std::to_string(i), task_manage::TaskRecordStatusWorking));
        uploaded.store(i + 1);
      }
    });
  for (int cycle = 0; cycle < 20; ++cycle) {
    const int before = uploaded.load();
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return uploaded.load() > before + 2;}));
    task_center_->deactivate();
    ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE,
      task_center_->get_current_state().id());
    task_center_->activate();
  }
  stop.store(true);
  writer.get();
  const size_t kRecords = static_cast<size_t>(uploaded.load());

  std::vector<std::string> expected;
  for (size_t i = 0; i < kRecords; ++i) {
    expected.push_back("R" + std::to_string(i) + ":1");
  }
  const auto first_arrivals = [&] {
      std::vector<std::string> seen;
      for (const std::string & id : Ids(service_.Requests())) {
        if (std::find(seen.begin(), seen.end(), id) == seen.end()) {
          seen.push_back(id);
        }
      }
      return seen;
    };
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return first_arrivals().size() == kRecords;},
    20000ms)) << first_arrivals().size() << " of " << kRecords << " arrived";
  EXPECT_EQ(expected, first_arrivals());
}
}  // namespace
}  // namespace task_center_test
