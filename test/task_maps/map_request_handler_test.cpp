// The map requests: set the default map against a scripted map server and pose publisher,
// forget a deleted map, report the current map.
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <geometry_msgs/msg/pose_stamped.hpp>
#include <gtest/gtest.h>
#include <nav2_msgs/srv/load_map.hpp>
#include <velkaron_protocol/msg/localization_map_and_pose.hpp>

#include "map_tree.h"
#include "robot/data_center.pb.h"
#include "robot/task_center.pb.h"
#include "support/files/immutable_flag.h"
#include "support/ros/ros_test.h"
#include "support/ros/scripted_service.h"
#include "support/ros/topic_injector.h"
#include "support/ros/topic_recorder.h"
#include "support/ros/wait.h"
#include "task_center/client_manager.h"
#include "task_center/log_capture.h"
#include "task_center/map_id_holder.h"
#include "task_center/map_request_handler.h"
#include "task_center/task_center_holders.h"
#include "task_center/topic_pub_manager.h"
#include "task_center_node.h"

namespace task_maps_test
{
namespace
{

using LoadMap = nav2_msgs::srv::LoadMap;
using PoseStamped = geometry_msgs::msg::PoseStamped;
using Report = velkaron_protocol::msg::LocalizationMapAndPose;
using Request = task_center::MapRequestHandler::Request;
using Response = task_center::MapRequestHandler::Response;
using task_center_test::LogCapture;

// Calls the set, delete and last-map handlers directly with serialized payloads and checks what
// each call leaves behind: the response, the current map id, the history file, the load requests
// and the pose reports. A test lays out maps and history on disk, sets CurrentMapId, then sends
// its request through Call. MapRequestTest fills the process-wide holders before each test and
// empties them afterwards, since the handler is constructed without a node or client. The
// parameterized suites run one test body over a table of cases, so a new situation usually needs a
// table row and not a new test.
std::shared_ptr<Request> RequestWith(const std::string & payload)
{
  auto request = std::make_shared<Request>();
  request->biz_data.assign(payload.begin(), payload.end());
  return request;
}

std::shared_ptr<Request> SetMapRequest(const std::string & map_id)
{
  task_center::SetDefaultMap message;
  message.set_map_id(3);  // never read; keeps the payload non-empty for an empty id
  message.set_map_id_str(map_id);
  return RequestWith(message.SerializeAsString());
}

std::shared_ptr<Request> DelMapRequest(const std::string & map_id)
{
  task_center::DelMapRequest message;
  // Set for the same reason as in SetMapRequest: with an empty id string the message still
  // serializes to some bytes, so EmptyIdWithBlankHistory gets past the check for an empty payload
  // and reaches the handling of the id.
  message.set_map_id(3);
  message.set_map_id_str(map_id);
  return RequestWith(message.SerializeAsString());
}

class MapRequestTest : public velkaron_test::RosTest
{
protected:
  // The map tree and the current id are cleared first, so nothing from an earlier test decides the
  // outcome. The node then has to exist before the holders, the client manager and the publisher
  // manager can be given it, and the handler comes last, when all of them are in place.
  void SetUp() override
  {
    RosTest::SetUp();
    ResetMapTree();
    task_center::CurrentMapId.Set("");
    task_center_ = MakeTaskCenterNode();
    task_center::SetTaskCenterInstance(task_center_);
    executor_->Add(task_center_);
    auto clients = std::make_shared<task_center::ClientManager>(task_center_);
    clients->Init();
    task_center::g_client_manager.Set(clients);
    task_center::TopicPubManager::GetInstance()->Init(task_center_, nullptr);
    // The recorder and the scripted server sit on the base fixture's node, not on the task
    // center's, so reports and load requests really cross ROS between two nodes. A report can
    // therefore arrive after the handler has returned, which is why tests wait for it.
    reports_ = std::make_unique<velkaron_test::TopicRecorder<Report>>(node_,
        "localization_map_and_pose");
    map_server_ = std::make_unique<velkaron_test::ScriptedService<LoadMap>>(node_,
        "/map_server/load_map");
    handler_ = std::make_unique<task_center::MapRequestHandler>();
  }

  // The handler goes first because it works through the holders emptied below. The instance holder
  // is set to null before the fixture gives up its own pointer to the node, and the current id is
  // blanked so that the next test starts without a map.
  void TearDown() override
  {
    handler_.reset();
    RosTest::TearDown();
    task_center::TopicPubManager::GetInstance()->Reset();
    task_center::g_client_manager.Set(nullptr);
    task_center::SetTaskCenterInstance(nullptr);
    task_center_.reset();
    task_center::CurrentMapId.Set("");
  }

  // The handler's bool and the response code are separate answers. A refused request still returns
  // true and carries its reason in the code, for example 10008 for an empty payload; the tests
  // expect false just where the map server fails to load the map.
  std::shared_ptr<Response> Call(
    bool (task_center::MapRequestHandler::* handler)(const std::shared_ptr<Request> &,
    const std::shared_ptr<Response> &),
    const std::shared_ptr<Request> & request, bool expected_result = true)
  {
    auto response = std::make_shared<Response>();
    // EXPECT and not ASSERT: ASSERT needs a function returning void, and callers want the response
    // even when the bool is wrong.
    EXPECT_EQ(expected_result, ((*handler_).*handler)(request, response));
    return response;
  }

  std::shared_ptr<task_center::TaskCenter> task_center_;
  std::unique_ptr<velkaron_test::TopicRecorder<Report>> reports_;
  std::unique_ptr<velkaron_test::ScriptedService<LoadMap>> map_server_;
  std::unique_ptr<task_center::MapRequestHandler> handler_;
  LogCapture log_;
};

// Short names for the member pointers that Call takes as its first argument.
#define SET_MAP &task_center::MapRequestHandler::HandleMapSet
#define DEL_MAP &task_center::MapRequestHandler::HandleMapDel
#define LAST_MAP &task_center::MapRequestHandler::QueryLastMap

// ---- set default map: where the robot's pose comes from ----

enum class PoseSource { kPresent, kLate, kSilent, kNotAPose };

// The source picks what the publisher thread sends: kPresent a good pose every 10 ms, kLate one
// good pose some time after the subscription appears, kNotAPose a pose with a NaN x every 10 ms,
// and kSilent nothing.
struct PoseCase
{
  const char * name;
  PoseSource source;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// the raw bytes of the struct.
void PrintTo(const PoseCase & c, std::ostream * os) {*os << c.name;}

class MapSetPose : public MapRequestTest, public ::testing::WithParamInterface<PoseCase> {};

TEST_P(MapSetPose, ReportsThePoseAndLoadsTheMap)
{
  MakeMap("m1");
  MakeMap("m2");
  task_center::CurrentMapId.Set("m1");
  WriteHistory("m1");
  // x, y and the rotation all differ from a default pose, whose quaternion is z 0 and w 1, so a
  // report built from the default point cannot pass for this one.
  PoseStamped robot;
  robot.header.frame_id = "map";
  robot.pose.position.x = 3.5;
  robot.pose.position.y = -1.25;
  robot.pose.orientation.z = 1.0;
  robot.pose.orientation.w = 0.0;
  velkaron_test::TopicInjector<PoseStamped> globalpose(node_, "globalpose");
  std::atomic<bool> done{false};
  // The pose has to come from another thread because the request below blocks this one while the
  // handler waits for a pose.
  std::thread publisher([&] {
      if (GetParam().source == PoseSource::kPresent) {
        while (!done) {
          globalpose.Publish(robot);
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      } else if (GetParam().source == PoseSource::kNotAPose) {
        PoseStamped broken = robot;
        broken.pose.position.x = std::numeric_limits<double>::quiet_NaN();
        while (!done) {
          globalpose.Publish(broken);
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      } else if (GetParam().source == PoseSource::kLate) {
        // This case sends a single message, so it waits for the handler's subscription first; sent
        // earlier, the message could be lost. The further 200 ms have to stay shorter than the
        // handler's own wait, or the case turns into the silent one.
        if (globalpose.WaitForSubscribers()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          globalpose.Publish(robot);
        }
      }
    });

  const auto response = Call(SET_MAP, SetMapRequest("m2"));
  // The flag must be set before the join, or the publishing loops would not end. No ASSERT may
  // stand between the start of the thread and the join: an early return would destroy a joinable
  // thread, which terminates the process.
  done = true;
  publisher.join();

  EXPECT_EQ(0, response->code);
  EXPECT_EQ("success!", response->message);
  EXPECT_EQ(std::optional<std::string>("m2"), ReadHistory());
  EXPECT_EQ("m2", task_center::CurrentMapId.Get());
  ASSERT_EQ(1u, map_server_->RequestCount());
  EXPECT_EQ(MapFolder("m2") + "/map.yaml", map_server_->Requests()[0].map_url);
  ASSERT_TRUE(reports_->WaitForCount(1));
  const Report report = reports_->Last();
  EXPECT_EQ("map", report.header.frame_id);
  EXPECT_EQ(0, report.header.stamp.sec);
  // Two files of the same map go to two receivers: localization is pointed at map.pbstream through
  // the report, while the map server is asked for map.yaml.
  EXPECT_EQ(MapFolder("m2") + "/map.pbstream", report.map_path);
  EXPECT_EQ("", report.aux_text_1);
  // Without a usable pose the request still succeeds with code 0. The report then carries a
  // default-constructed pose, and one log line tells of the fallback.
  const bool silent = GetParam().source == PoseSource::kSilent ||
    GetParam().source == PoseSource::kNotAPose;
  EXPECT_EQ(silent ? geometry_msgs::msg::Pose() : robot.pose, report.pose.pose);
  EXPECT_EQ(silent ? 1u : 0u, log_.Count(
      "ErrorCode: 100500063, Get Robot position failed, use default point to set map"));
  // Poses that are no pose are refused with one line for the wait, however many come.
  EXPECT_EQ(GetParam().source == PoseSource::kNotAPose ? 1u : 0u,
    log_.Count("ErrorCode: 100500196, global pose out of range, refused"));
  // The subscription lived only for the wait.
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {
      return task_center_->count_subscribers("globalpose") == 0;
    }));
}

INSTANTIATE_TEST_SUITE_P(
  Table, MapSetPose,
  ::testing::Values(
    PoseCase{"Present", PoseSource::kPresent},
    PoseCase{"LateWithinTheWait", PoseSource::kLate},
    PoseCase{"Silent", PoseSource::kSilent},
    PoseCase{"NotAPose", PoseSource::kNotAPose}),
  [](const ::testing::TestParamInfo<PoseCase> & info) {return info.param.name;});

// Setting the map that is already current logs that no change is needed, yet the report is still
// sent and the map server still gets its load request. An early return for an unchanged id would
// break this.
TEST_F(MapRequestTest, MapSetOfTheCurrentMapLoadsItAgain)
{
  MakeMap("m1");
  task_center::CurrentMapId.Set("m1");
  WriteHistory("m1");

  EXPECT_EQ(0, Call(SET_MAP, SetMapRequest("m1"))->code);
  EXPECT_EQ(1u, log_.Count("don't need to change map data, map_id : m1"));
  EXPECT_EQ(1u, map_server_->RequestCount());
  EXPECT_TRUE(reports_->WaitForCount(1));
}

// The description's path must not be derived by replacing the first ".pbstream" in the state
// file's path. For this id that would turn "a.pbstream/map.pbstream" into "a.yaml/map.pbstream",
// which names no file.
TEST_F(MapRequestTest, MapSetFindsTheDescriptionOfAnIdContainingTheStateSuffix)
{
  MakeMap("a.pbstream");
  EXPECT_EQ(0, Call(SET_MAP, SetMapRequest("a.pbstream"))->code);
  ASSERT_EQ(1u, map_server_->RequestCount());
  EXPECT_EQ(MapFolder("a.pbstream") + "/map.yaml", map_server_->Requests()[0].map_url);
}

// ---- set default map: refused requests change nothing ----

struct RefusedCase
{
  const char * name;
  std::shared_ptr<Request> request;
  int32_t code;
  std::string message;
  // Part of a log line that has to appear exactly once. The last case gives just the code, since
  // the rest of that line is not pinned here.
  std::string logged;
};

void PrintTo(const RefusedCase & c, std::ostream * os) {*os << c.name;}

class MapSetRefused : public MapRequestTest, public ::testing::WithParamInterface<RefusedCase> {};

// Every refusal must leave all four traces as they were: the history file, the current id, the map
// server and the reports. The bool result stays true, as Call expects by default.
TEST_P(MapSetRefused, AnswersWithoutTouchingTheMap)
{
  const RefusedCase & c = GetParam();
  MakeMap("m1");
  // An image and a state file but no description, so m3 has a folder and still does not count as a
  // map that can be set.
  MakeMap("m3", MapFileSet{true, false, true});
  // A complete map beside the map directory. Because its files do exist, the refusal of "../m2"
  // has to come from the check of the path and not from missing data.
  MakeMap("../m2");
  task_center::CurrentMapId.Set("m1");
  WriteHistory("m1");

  const auto response = Call(SET_MAP, c.request);

  EXPECT_EQ(c.code, response->code);
  EXPECT_EQ(c.message, response->message);
  EXPECT_TRUE(response->reply.empty());
  EXPECT_EQ(1u, log_.Count(c.logged)) << ::testing::PrintToString(log_.All());
  EXPECT_EQ(std::optional<std::string>("m1"), ReadHistory());
  EXPECT_EQ("m1", task_center::CurrentMapId.Get());
  EXPECT_EQ(0u, map_server_->RequestCount());
  EXPECT_EQ(0u, reports_->Count());
}

// The checks show in the codes: 10008 for an empty payload or an empty id, 10006 for bytes that do
// not parse, 10009 for a map that cannot be used. In the three 0xff bytes each one announces a
// further byte, so the first protobuf tag never ends and parsing fails.
INSTANTIATE_TEST_SUITE_P(
  Table, MapSetRefused,
  ::testing::Values(
    RefusedCase{"EmptyPayload", RequestWith(""), 10008, "request parameter empty",
      "ErrorCode: 100500007, HandleMapSet request data empty"},
    RefusedCase{"UnreadablePayload", RequestWith("\xff\xff\xff"), 10006,
      "biz data deserialize failed", "ErrorCode: 100500006, Parse request biz_data failed"},
    RefusedCase{"EmptyMapId", SetMapRequest(""), 10008, "request parameter illegal",
      "ErrorCode: 100500062, HandleMapSet request map id illegal id:"},
    RefusedCase{"MapLacksYaml", SetMapRequest("m3"), 10009,
      "request parameter illegal or map not data",
      "ErrorCode: 100500048, New default map data is not exist, set default map failed!"},
    RefusedCase{"IdLeavesTheMapDirectory", SetMapRequest("../m2"), 10009,
      "request parameter illegal or map not data", "ErrorCode: 100500161, "}),
  [](const ::testing::TestParamInfo<RefusedCase> & info) {return info.param.name;});

// ---- set default map: the map server fails after the switch ----

struct LoadFailureCase
{
  const char * name;
  bool server_present;
  // Used when the server is present; an absent server sends no answer, so the 0 in that row has no
  // effect.
  uint8_t result;
  std::string call_error;  // the blocking call's own error, if any
};

void PrintTo(const LoadFailureCase & c, std::ostream * os) {*os << c.name;}

class MapSetLoadFails : public MapRequestTest, public ::testing::WithParamInterface<LoadFailureCase>
{};

// The load is the last step of a set request, so its failure finds the switch already made. The
// test pins that nothing is rolled back: code 10009 and a false result go together with m2 in the
// history and as the current id.
TEST_P(MapSetLoadFails, AnswersTheFailureAndKeepsTheNewMapRecorded)
{
  const LoadFailureCase & c = GetParam();
  MakeMap("m1");
  MakeMap("m2");
  task_center::CurrentMapId.Set("m1");
  WriteHistory("m1");
  if (c.server_present) {
    LoadMap::Response answer;
    answer.result = c.result;
    map_server_->Answer(answer);
  } else {
    map_server_->Remove();
  }

  const auto response = Call(SET_MAP, SetMapRequest("m2"), false);

  EXPECT_EQ(10009, response->code);
  EXPECT_EQ("SyncCallService to load map error!", response->message);
  EXPECT_EQ(1u, log_.Count("ErrorCode: 100500065, SyncCallService to load map error!"));
  // Just the absent server makes the call itself fail. In the other rows the call completes and
  // brings back a failing result, so there is no such line to look for.
  if (!c.call_error.empty()) {
    EXPECT_EQ(1u, log_.Count(c.call_error));
  }
  // Localization was already told to use the new map, so it stays the recorded one.
  EXPECT_EQ(std::optional<std::string>("m2"), ReadHistory());
  EXPECT_EQ("m2", task_center::CurrentMapId.Get());
  EXPECT_TRUE(reports_->WaitForCount(1));
}

INSTANTIATE_TEST_SUITE_P(
  Table, MapSetLoadFails,
  ::testing::Values(
    LoadFailureCase{"ServerAbsent", false, 0, "ErrorCode: 101400002, "},
    LoadFailureCase{"MapDoesNotExist", true, LoadMap::Response::RESULT_MAP_DOES_NOT_EXIST, ""},
    LoadFailureCase{"UndefinedFailure", true, LoadMap::Response::RESULT_UNDEFINED_FAILURE, ""}),
  [](const ::testing::TestParamInfo<LoadFailureCase> & info) {return info.param.name;});

// ---- map deletion and the last-map query ----

struct DelCase
{
  const char * name;
  // nullopt: none; "<dir>": a folder that cannot be removed and names no map; "<kept m1>": a
  // file naming m1 that cannot be removed.
  std::optional<std::string> history;
  std::string current;
  std::shared_ptr<Request> request;
  // nullopt means that no regular file is left. ReadHistory gives the same for a folder, so the
  // "<dir>" case does not tell whether the folder is still there.
  std::optional<std::string> history_after;
  std::string current_after;
  int32_t code;
  std::string message;
};

void PrintTo(const DelCase & c, std::ostream * os) {*os << c.name;}

class MapDel : public MapRequestTest, public ::testing::WithParamInterface<DelCase> {};

TEST_P(MapDel, ForgetsOnlyTheCurrentMap)
{
  const DelCase & c = GetParam();
  MakeMap("m1");
  const bool kept = c.history == std::optional<std::string>("<kept m1>");
  if (c.history == std::optional<std::string>("<dir>")) {
    // The child makes the folder non-empty, so removing it as if it were a single file fails.
    fs::create_directories(HistoryPath() + "/blocked");
  } else if (kept) {
    WriteHistory("m1");
    // Needs support from the file system and rights of the process, so the case is skipped where
    // the flag cannot be set.
    if (!velkaron_test::SetImmutable(HistoryPath(), true)) {
      GTEST_SKIP() << "the file system or the process cannot make a file immutable";
    }
  } else if (c.history) {
    WriteHistory(*c.history);
  }
  task_center::CurrentMapId.Set(c.current);

  const auto response = Call(DEL_MAP, c.request);
  // The flag is taken off before anything is checked. Left on, it would keep the next ResetMapTree
  // from emptying the map directory, and that function ignores the error.
  if (kept) {
    velkaron_test::SetImmutable(HistoryPath(), false);
  }

  EXPECT_EQ(c.code, response->code);
  EXPECT_EQ(c.message, response->message);
  EXPECT_EQ(c.history_after, ReadHistory());
  EXPECT_EQ(c.current_after, task_center::CurrentMapId.Get());
  EXPECT_TRUE(fs::exists(MapFolder("m1") + "/map.pbstream")) << "map files are never deleted";
}

// A delete acts when the id matches the current map or the one in the history; m2 matches neither,
// so the request succeeds and changes nothing. In the refused rows and the failed removal, history
// and current id stay as they were.
INSTANTIATE_TEST_SUITE_P(
  Table, MapDel,
  ::testing::Values(
    DelCase{"CurrentMap", std::string("m1"), "m1", DelMapRequest("m1"), std::nullopt, "", 0,
      "success!"},
    DelCase{"MapKnownOnlyFromHistory", std::string("m1"), "", DelMapRequest("m1"), std::nullopt,
      "", 0, "success!"},
    DelCase{"OtherMap", std::string("m1"), "m1", DelMapRequest("m2"), std::string("m1"), "m1", 0,
      "success!"},
    DelCase{"EmptyIdWithBlankHistory", std::string("  "), "", DelMapRequest(""), std::nullopt, "",
      0, "success!"},
    // A failed removal of a history that names m1 changes nothing: the robot is still on m1.
    DelCase{"HistoryCannotBeRemoved", std::string("<kept m1>"), "m1", DelMapRequest("m1"),
      std::string("m1"), "m1", 10009, "remove history map file failed"},
    // A history that names no map brings m1 back after no restart: the delete goes through.
    DelCase{"HistoryIsAFolder", std::string("<dir>"), "m1", DelMapRequest("m1"), std::nullopt, "",
      0, "success!"},
    DelCase{"EmptyPayload", std::string("m1"), "m1", RequestWith(""), std::string("m1"), "m1",
      10008, "request parameter empty"},
    DelCase{"UnreadablePayload", std::string("m1"), "m1", RequestWith("\xff\xff\xff"),
      std::string("m1"), "m1", 10006, "biz data deserialize failed"}),
  [](const ::testing::TestParamInfo<DelCase> & info) {return info.param.name;});

// An empty reply also parses, into a message with default values. Tests that expect no map
// therefore check that the reply is empty and do not rely on this function.
data_center::MapInfo ReplyOf(const Response & response)
{
  data_center::MapInfo info;
  EXPECT_TRUE(info.ParseFromArray(response.reply.data(), static_cast<int>(response.reply.size())));
  return info;
}

// SetUp blanks the current id, so the first answer comes from the history; once m2 is current it
// wins, although the history still says m1. The payload plays no part: text that is no message and
// an empty payload are both accepted.
TEST_F(MapRequestTest, LastMapIsTheCurrentOrTheHistoryMap)
{
  WriteHistory("m1");  // no complete map: restoring at start failed
  auto response = Call(LAST_MAP, RequestWith("ignored"));
  EXPECT_EQ(0, response->code);
  EXPECT_EQ("success!", response->message);
  EXPECT_EQ("m1", ReplyOf(*response).map_id_str());
  EXPECT_EQ(0, ReplyOf(*response).map_id());

  task_center::CurrentMapId.Set("m2");
  EXPECT_EQ("m2", ReplyOf(*Call(LAST_MAP, RequestWith(""))).map_id_str());
}

// The byte 0xff occurs in no valid UTF-8 text. The query still answers with code 0, but with an
// empty reply. The literal below is split because "\xff1" would be read as one longer hex escape.
TEST_F(MapRequestTest, LastMapIgnoresAHistoryIdThatIsNotText)
{
  // A file the controller did not write; its id could not travel in a reply.
  WriteHistory("m\xff" "1");
  const auto response = Call(LAST_MAP, RequestWith(""));
  EXPECT_EQ(0, response->code);
  EXPECT_TRUE(response->reply.empty());
  EXPECT_EQ(1u, log_.Count("ErrorCode: 100500183, history map id is not UTF-8 text"));
}

// The delete has to clear both the current id and the history. If either were left, the query
// would fall back on it and report m1 again.
TEST_F(MapRequestTest, LastMapAfterDeletingTheCurrentMapIsEmpty)
{
  MakeMap("m1");
  WriteHistory("m1");
  task_center::CurrentMapId.Set("m1");
  ASSERT_EQ(0, Call(DEL_MAP, DelMapRequest("m1"))->code);

  const auto response = Call(LAST_MAP, RequestWith(""));
  EXPECT_EQ(0, response->code);
  EXPECT_EQ("success!", response->message);
  EXPECT_TRUE(response->reply.empty());
}

}  // namespace
}  // namespace task_maps_test
