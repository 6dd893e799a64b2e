// Every (model, cmd) pair through the running node's "do_task": the handler it reaches and its
// answer on an idle task center, unknown pairs, unreadable payloads, and concurrent callers.
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "support/task_center/do_task_fixture.h"
#include "robot/task_center.pb.h"
#include "task_center/log_capture.h"

namespace task_handler_test
{
// Fixtures and scripted tasks of the test kit.
using namespace velkaron_test;  // NOLINT
namespace dispatch
{
namespace
{

struct PairCase
{
  int32_t model;
  int32_t cmd;
  Bytes payload;
  // INFO line the handler writes on entry; empty for the handlers that write none.
  std::string entry_log;
  int32_t code;
  std::string message;
};

std::ostream & operator<<(std::ostream & out, const PairCase & c)
{
  return out << c.model << "/" << c.cmd << " (" << c.payload.size() << " bytes)";
}

Bytes MapPayload(const std::string & map_id)
{
  task_center::SetDefaultMap set;
  set.set_map_id_str(map_id);
  return ToBytes(set);
}

const char kSuccess[] = "success!";
const char kWeb[] = "request from web step into TaskHandler::";

// A job whose only step is of a type no task exists for.
Bytes UnknownStepJob()
{
  task_center::TaskDesc job;
  job.add_sub_task()->set_type(static_cast<task_center::SubTaskDescType>(99));
  return ToBytes(job);
}

// Answers on an idle task center: normal status, asleep, nothing queued, no station in use.
const std::vector<PairCase> kPairs = {
  {1, 1, {}, "Request from web step into HandleLocation", 10008, "Map id illegal"},
  {2, 1, {}, std::string(kWeb) + "HandleNavigation", 10008, "Map id illegal"},
  {2, 103, {}, std::string(kWeb) + "HandleOnClickReturn", 10009,
    "find base station failed."},
  // No docking point is known on an empty map.
  {2, 106, {}, "Req into HandleGoStationWaitPointRest", 10009, "find docking point failed."},
  // A job with a step that could never start is refused, not queued.
  {4, 2001, UnknownStepJob(), std::string(kWeb) + "HandleSweep", 10009,
    "SweepCompositeTask sub task 0 has unknown type 99"},
  // No mapping node answers; a continue without a map id names no map state file.
  {5, 301, {}, std::string(kWeb) + "HandleSlamWork", 10009, "Start Slam Task Error!"},
  {5, 303, {}, std::string(kWeb) + "HandleSlamWork", 10009, "Continue Slam Task Error!"},
  {5, 302, {}, std::string(kWeb) + "HandleSlamWork", 10009, "current task is not slam"},
  {5, 4, {}, std::string(kWeb) + "HandleSlamWork", 10009, "current task is not slam"},
  {7, 501, {}, std::string(kWeb) + "HandleTeleControl", 0, kSuccess},
  {7, 502, {}, std::string(kWeb) + "HandleTeleControl", 0, kSuccess},
  {7, 503, {}, std::string(kWeb) + "HandleCancelTask", 0, kSuccess},
  {7, 504, {}, std::string(kWeb) + "HandlePauseTask", 0, kSuccess},
  {7, 505, {}, std::string(kWeb) + "HandleRecoverTask", 0, kSuccess},
  {7, 506, {}, "Req into HandleCancelAllTask", 0, kSuccess},
  {9, 601, {}, "TaskHandler::HandleTakeElevator", 10007, "Request take elevator data is empty"},
  // A valid ride request queues its ride: the elevator ride suite covers it.
  {10, 103, {}, "request step into TaskHandler::HandleRobotTriggerSupply", 10009,
    "find base station failed."},
  {10, 105, {}, "Req into HandleTemporaryDocking", 10009, "find docking point failed."},
  {101, 1001, {}, "", 0, kSuccess},
  {101, 1002, {}, "", 0, kSuccess},
  {101, 1004, {}, "current task is null or current task is not sweep task", 0, kSuccess},
  {101, 1005, {}, "", 0, kSuccess},
  {101, 1006, {}, "", 0, kSuccess},
  {101, 1007, {}, "HandleQueryRobotInfo", 0, kSuccess},
  {102, 2002, MapPayload("absent_map"), "", 10009, "request parameter illegal or map not data"},
  {102, 3001, MapPayload("absent_map"), "", 0, kSuccess},
  {102, 20003, {}, "", 0, kSuccess},
  {200, 5, {}, "Req into HandlePauseSingle", 0, kSuccess},
  {200, 701, {}, "Req into HandleSleep", 0, kSuccess},
  {200, 702, {}, "Req into HandleWakeup", 0, kSuccess},
  {200, 30003, {}, "Req into HandleRecoveryErrorStation", 10009, "error station info unvalid"},
  {200, 40001, {}, "HandleOutDockingStatus", 0, kSuccess},
  {300, 30001, {}, "handle upgrade", 0, ""},
  {300, 30002, {}, "handle upgrade", 10009, "TaskCenter is not in OTA status"},
  // A patrol job is queued once readable: an unreadable one shows the handler without queueing.
  {1000, 2001, FromString(std::string("\x0a\xff\xff", 3)), std::string(kWeb) + "HandlePatrolClean",
    10006, "biz data deserialize failed"},
  {1001, 2001, {}, std::string(kWeb) + "HandleCancelPatrolClean", 10009,
    "cancel patrol clean is not supported, use cancel task"},
  // Pairs without a handler.
  {3, 1, {}, "", 10001, "model(3) is not exit"},
  {-1, 1, {}, "", 10001, "model(-1) is not exit"},
  {4, 2002, {}, "", 10002, "cmd(2002) is not exit"},
  {101, 1003, {}, "", 10002, "cmd(1003) is not exit"},
  {7, -5, {}, "", 10002, "cmd(-5) is not exit"},
};

class DoTaskPairTest : public DoTaskTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(DoTaskPairTest, ReachesItsHandler)
{
  const PairCase & pair = GetParam();
  task_center_test::LogCapture logs;
  const DoTaskSrv::Response response = Call(pair.model, pair.cmd, pair.payload);
  EXPECT_EQ(response.code, pair.code);
  EXPECT_EQ(response.message, pair.message);
  if (!pair.entry_log.empty()) {
    EXPECT_EQ(logs.Count(pair.entry_log), 1u) << pair.entry_log;
  }
  // No request of an idle task center queues anything.
  EXPECT_EQ(QueueSize(), 0u);
}

INSTANTIATE_TEST_SUITE_P(AllPairs, DoTaskPairTest, ::testing::ValuesIn(kPairs));

struct MalformedCase
{
  int32_t model;
  int32_t cmd;
  // Whether a mapping task must be current for the handler to read the payload.
  bool mapping_current;
  std::string message;
};

std::ostream & operator<<(std::ostream & out, const MalformedCase & c)
{
  return out << c.model << "/" << c.cmd;
}

const char kUnreadable[] = "biz data deserialize failed";

// Every pair that reads a payload.
const std::vector<MalformedCase> kMalformed = {
  {1, 1, false, kUnreadable},
  {2, 1, false, kUnreadable},
  {2, 103, false, "Parse request biz_data failed"},
  {10, 103, false, "Parse request biz_data failed"},
  {4, 2001, false, kUnreadable},
  {1000, 2001, false, kUnreadable},
  {5, 301, false, kUnreadable},
  {5, 303, false, kUnreadable},
  {5, 302, true, kUnreadable},
  {9, 601, false, "Deserialize biz_data failed"},
  {102, 2002, false, kUnreadable},
  {102, 3001, false, kUnreadable},
  {102, 20003, false, kUnreadable},
};

class MalformedPayloadTest : public DoTaskTest,
  public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedPayloadTest, IsRefusedWithParseErrorAndQueuesNothing)
{
  const MalformedCase & pair = GetParam();
  size_t queued = 0;
  if (pair.mapping_current) {
    QueueCurrent(5, "slam");
    queued = 1;
  }
  task_center_test::LogCapture logs;
  // 'n' opens field 13 with wire type 6, which does not exist.
  ::testing::internal::CaptureStdout();
  const DoTaskSrv::Response response = Call(pair.model, pair.cmd, FromString("not a message"));
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(response.code, 10006);
  EXPECT_EQ(response.message, pair.message);
  EXPECT_NE(out.find("parse protobuf data failed"), std::string::npos);
  EXPECT_GE(logs.Count("ErrorCode: 100500006, "), 1u);
  EXPECT_TRUE(Published(100500006));
  EXPECT_EQ(QueueSize(), queued);
}

INSTANTIATE_TEST_SUITE_P(PayloadPairs, MalformedPayloadTest, ::testing::ValuesIn(kMalformed));

// A truncated payload is as unreadable as one of the wrong kind.
TEST_F(DoTaskTest, TruncatedPayloadIsUnreadable)
{
  task_center::TaskDesc job;
  job.set_id("job-1");
  Bytes bytes = ToBytes(job);
  bytes.pop_back();
  const DoTaskSrv::Response response = Call(4, 2001, bytes);
  EXPECT_EQ(response.code, 10006);
  EXPECT_EQ(QueueSize(), 0u);
}

// The station requests log a binary payload by its size (and hex at DEBUG), never as text.
TEST_F(DoTaskTest, SupplyPayloadIsLoggedBySizeNotAsText)
{
  task_center::SupplyTagMessage tag;
  tag.set_tag(task_center::SUPPLY_POWER_OUT);
  const Bytes payload = ToBytes(tag);
  ASSERT_EQ(payload, (Bytes{0x08, 0x01}));
  ASSERT_EQ(rcutils_logging_set_logger_level("task_center", RCUTILS_LOG_SEVERITY_DEBUG),
    RCUTILS_RET_OK);
  task_center_test::LogCapture logs;
  Call(10, 103, payload);
  rcutils_logging_set_logger_level("task_center", RCUTILS_LOG_SEVERITY_INFO);
  EXPECT_EQ(logs.Count("biz_data size: 2"), 1u);
  EXPECT_EQ(logs.Count("biz_data hex: 0801"), 1u);
  EXPECT_EQ(logs.Count("supply_flag.tag: 1"), 1u);
  EXPECT_EQ(logs.Count("context:"), 0u);
}

// Callers at the same time are each answered, one request after the other.
TEST_F(DoTaskTest, ConcurrentCallersAreAllAnswered)
{
  // Within the service's keep-last depth of 10: a larger burst may drop requests, as in ROS 2.
  constexpr int kCallers = 8;
  std::vector<std::future<DoTaskSrv::Response>> replies;
  for (int i = 0; i < kCallers; ++i) {
    replies.push_back(std::async(std::launch::async, [this, i] {
        return Call(i % 2 == 0 ? 101 : 3, 1001);
      }));
  }
  for (int i = 0; i < kCallers; ++i) {
    const DoTaskSrv::Response response = replies[i].get();
    EXPECT_EQ(response.code, i % 2 == 0 ? 0 : 10001) << i;
  }
}

}  // namespace
}  // namespace dispatch
}  // namespace task_handler_test
