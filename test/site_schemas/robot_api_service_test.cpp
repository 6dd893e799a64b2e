// The cloud robot API service: its 38 calls with their kinds and HTTP rules, and the one call
// the robot makes, AddMsgRemind, in the prepared asynchronous form, over a real loopback server.
#include "support/grpc/loopback_server.h"

#include "cloud/robot_api_server.grpc.pb.h"
#include "google/api/annotations.pb.h"

#include <gtest/gtest.h>

namespace {

using namespace robot_api_server;
using namespace std::chrono_literals;

// The expected facts about one call, held as text so that they can be compared with the names in
// the descriptor. An empty http means that the call has no HTTP rule.
struct CallRow {
  const char* name;
  const char* request;
  const char* response;
  const char* kind;  // "unary", "server", "bidi"
  const char* http;  // "GET <path>", "POST <path>" or ""
};

// Rows stand in the order in which the service declares its calls, since the test pairs them by
// index. A new call needs its row at the same position and a higher count in the test, plus a
// higher rule count if it has an HTTP rule.
const CallRow kCalls[] = {
    {"UpsertTaskRecord", "UpsertTaskRecordReq", "UpsertTaskRecordResp", "unary", ""},
    {"GetEdgeNodeVersion", "EdgeNodeVersionReq", "EdgeNodeVersionResp", "unary", ""},
    {"GetNewVersions", "CheckNewVersionReq", "CheckNewVersionResp", "unary", ""},
    {"GetImageNames", "ImageNamesReq", "ImageNamesResp", "unary", ""},
    {"SetEdgeNodeNewVersion", "SetVersionReq", "SetVersionResp", "unary", ""},
    {"GetVersionStatus", "VersionStatusReq", "VersionStatusResp", "unary", ""},
    {"AvailableBaseStation", "velkaron_base_station_cloud.AvailableBaseStationReq",
     "velkaron_base_station_cloud.AvailableBaseStationRsp", "unary", ""},
    {"UploadRobotStatus", "UploadRobotStatusReq", "UploadRobotStatusResp", "unary", ""},
    {"UploadOTAStatus", "UploadOTAStatusReq", "UploadOTAStatusResp", "unary", ""},
    {"GenRobotInitConfig", "GenRobotInitConfigReq", "GenRobotInitConfigResp", "unary", ""},
    {"AddMsgRemind", "AddMsgRemindReq", "AddMsgRemindResp", "unary", ""},
    {"GetRobotList", "RobotListReq", "RobotListResp", "unary", "GET /api/v1/server/robot/list"},
    {"GetDefaultRobot", "DefaultRobotReq", "DefaultRobotResp", "unary",
     "GET /api/v1/server/robot/default"},
    {"GetRobotInfo", "RobotStaticInfoReq", "RobotStaticInfoResp", "unary",
     "GET /api/v1/server/robot/info"},
    {"GetRobotStatus", "RobotStatusReq", "RobotStatusResp", "unary",
     "GET /api/v1/server/robot/status"},
    {"GetCurMapPGM", "CurMapPGMReq", "MapPGMResp", "unary", "GET /api/v1/server/robot/get_cur_map"},
    {"GetMapPGM", "MapPGMReq", "MapPGMResp", "unary", "GET /api/v1/server/robot/get_map"},
    {"GetCurTaskPaths", "CurTaskPathReq", "CurTaskPathResp", "unary",
     "GET /api/v1/server/robot/get_cur_task_paths"},
    {"LoginRobot", "RobotLoginReq", "EmptyResp", "unary", "GET /api/v1/server/robot/login"},
    {"GetCleanSum", "APICleanSumReq", "APICleanSumResp", "unary",
     "GET /api/v1/server/robot/clean_sum"},
    {"GetCleanInfo", "APICleanInfoReq", "APICleanInfoResp", "unary",
     "GET /api/v1/server/robot/clean_info"},
    {"GetTaskRecordInfo", "TaskRecordInfoReq", "TaskRecordInfoResp", "unary",
     "GET /api/v1/server/robot/task_info"},
    {"DoAction", "DoReq", "EmptyResp", "unary", "POST /api/v1/server/robot/do"},
    {"GetCleanList", "CleanListReq", "CleanListResp", "unary",
     "GET /api/v1/server/robot/clean_list"},
    {"RobotStatusTopic", "RobotTopicReq", "RobotTopicResp", "bidi",
     "GET /api/v1/server/robot/robot_topic"},
    {"GetTrashList", "TrashListReq", "TrashListResp", "unary",
     "GET /api/v1/server/robot/waste_list"},
    {"UploadMap", "UploadMapReq", "UploadMapResp", "unary", ""},
    {"GetResources", "ListResourceReq", "ListResourceResp", "server", ""},
    {"UploadRobotInfo", "UploadRobotInfoReq", "UploadRobotInfoResp", "unary", ""},
    {"UploadWorkMap", "UploadworkMapReq", "UploadworkMapResp", "unary", ""},
    {"RobotInit", "RobotInitReq", "google.protobuf.Empty", "unary", ""},
    {"GetRobotInfos", "GetRobotInfosReq", "GetRobotInfosResp", "unary", ""},
    {"UpdateCurZoneConf", "UpdateCurZoneConfReq", "google.protobuf.Empty", "unary", ""},
    {"CreateDevice", "CreateDeviceReq", "CreateDeviceResp", "unary", ""},
    {"CreateDeviceBoardAssociation", "CreateDeviceBoardsAssociationReq", "google.protobuf.Empty",
     "unary", ""},
    {"GetBoardInfo", "GetBoardInfoReq", "GetBoardInfoResp", "unary", ""},
    {"ActivateBoardByBoardId", "ActivateBoardByBoardIdReq", "ActivateBoardByBoardIdResp", "unary",
     ""},
    {"ActivateBoardByDeviceId", "ActivateBoardByDeviceIdReq", "google.protobuf.Empty", "unary", ""},
};

// Adds the service's own package to a name without a dot: "RobotInitReq" becomes
// "robot_api_server.RobotInitReq", while "google.protobuf.Empty" stays as it is. A type nested in
// a message would have to be written out in full, because its dot stops the prefix.
std::string Qualified(const char* name) {
  const std::string n = name;
  return n.find('.') == std::string::npos ? "robot_api_server." + n : n;
}

// Reads the descriptor that is compiled in with the generated code, so no server is needed.
TEST(RobotApiService, ThirtyEightCallsInOrder) {
  const auto* service = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(
      RobotApiServer::service_full_name());
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(service->method_count(), 38);
  // Both counts are fatal because the loop indexes the descriptor and the table with the same i; a
  // short table would be read past its end.
  ASSERT_EQ(std::size(kCalls), 38u);
  int http_rules = 0;
  for (int i = 0; i < service->method_count(); ++i) {
    const auto* m = service->method(i);
    const auto& row = kCalls[i];
    // Puts the call's name into each failure message, as the same checks run for every row.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(m->name(), row.name);
    EXPECT_EQ(m->input_type()->full_name(), Qualified(row.request));
    EXPECT_EQ(m->output_type()->full_name(), Qualified(row.response));
    // Made a std::string so that == below compares the text and not two pointers.
    const std::string kind = row.kind;
    EXPECT_EQ(m->client_streaming(), kind == "bidi");
    // The kinds map to the client and server flags like this: "unary" is false and false, "server"
    // is false and true, "bidi" is true and true.
    EXPECT_EQ(m->server_streaming(), kind == "bidi" || kind == "server");
    EXPECT_FALSE(m->options().deprecated());

    const bool has_rule = m->options().HasExtension(google::api::http);
    // An empty string has the terminator as its first character, so this asks whether the row
    // expects a rule.
    EXPECT_EQ(has_rule, row.http[0] != '\0');
    if (has_rule) {
      ++http_rules;
      const auto& rule = m->options().GetExtension(google::api::http);
      // Whatever is not a POST is taken as a GET. A rule of another kind, such as PUT, would give
      // "GET " with no path, which matches no row.
      const std::string text = rule.has_post() ? "POST " + rule.post() : "GET " + rule.get();
      EXPECT_EQ(text, row.http);
      // Holds for the POST call as well: without a body entry, the HTTP mapping takes the request
      // fields from the URL.
      EXPECT_EQ(rule.body(), "");
      EXPECT_EQ(rule.additional_bindings_size(), 0);
    }
  }
  // Fourteen GET rows and one POST row. The total guards against a rule and its table entry being
  // dropped together.
  EXPECT_EQ(http_rules, 15);
}

// Keeps a copy of each request and leaves the reply empty. The vector has no lock, because the
// tests send one reminder at a time and look at it after the call has finished.
class ReminderSink final : public RobotApiServer::Service {
 public:
  grpc::Status AddMsgRemind(grpc::ServerContext*, const AddMsgRemindReq* request,
                            AddMsgRemindResp*) override {
    received.push_back(*request);
    return grpc::Status::OK;
  }
  std::vector<AddMsgRemindReq> received;
};

// The robot's own use: prepared asynchronous call, started, finished on a completion queue.
grpc::Status SendReminder(RobotApiServer::Stub* stub, const AddMsgRemindReq& request) {
  // Queue, context, reply and status are declared outside the inner block because gRPC uses them
  // until the completion event has been taken from the queue.
  grpc::CompletionQueue queue;
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + 5s);
  AddMsgRemindResp reply;
  grpc::Status status;
  {
    // The request is serialized here and need not outlive the call set-up.
    AddMsgRemindReq copy = request;
    // Preparing only sets the call up. Nothing starts before StartCall, and Finish may be asked
    // for only after that.
    auto reader = stub->PrepareAsyncAddMsgRemind(&context, copy, &queue);
    reader->StartCall();
    // The last argument is the tag that the queue hands back with the event. The address of reply
    // serves as a value that is unique within this function.
    reader->Finish(&reply, &status, &reply);
  }
  void* tag = nullptr;
  bool ok = false;
  // Waits longer than the call's own 5 s limit, so even a call that gets no answer delivers its
  // event here instead of a TIMEOUT.
  const auto next = queue.AsyncNext(&tag, &ok, std::chrono::system_clock::now() + 10s);
  EXPECT_EQ(next, grpc::CompletionQueue::GOT_EVENT);
  EXPECT_EQ(tag, &reply);
  // For a client's Finish, ok is true even when the call failed. The outcome of the call is in
  // status alone.
  EXPECT_TRUE(ok);
  // A completion queue has to be shut down and then drained until Next returns false before it is
  // destroyed.
  queue.Shutdown();
  while (queue.Next(&tag, &ok)) {
  }
  // The reply is dropped, so callers learn only whether the call went through.
  return status;
}

TEST(RobotApiService, AddMsgRemindPreparedAsync) {
  ReminderSink service;
  velkaron_test::LoopbackServer server(&service);
  auto stub = RobotApiServer::NewStub(server.NewChannel());

  AddMsgRemindReq request;
  request.set_robotid("r1");
  request.set_level(MsgRemindLevelError);
  request.set_msg("error 100500021");
  ASSERT_TRUE(SendReminder(stub.get(), request).ok());
  // Fatal, because the next line reads the first element.
  ASSERT_EQ(service.received.size(), 1u);
  EXPECT_EQ(service.received[0].msg(), "error 100500021");
  EXPECT_EQ(server.CalledMethods(),
            std::vector<std::string>{"/robot_api_server.RobotApiServer/AddMsgRemind"});
}

// A request with no field set encodes to zero bytes but is still sent as a message, so the handler
// runs once and stores it.
TEST(RobotApiService, EmptyReminderIsStillSent) {
  ReminderSink service;
  velkaron_test::LoopbackServer server(&service);
  auto stub = RobotApiServer::NewStub(server.NewChannel());
  ASSERT_TRUE(SendReminder(stub.get(), AddMsgRemindReq()).ok());
  ASSERT_EQ(service.received.size(), 1u);
  EXPECT_EQ(service.received[0].ByteSizeLong(), 0u);
}

// Uses the generated service class itself, with nothing overridden. One call goes through the
// asynchronous helper and one through the blocking stub, and both have to end in the same code.
TEST(RobotApiService, BaseServerAnswersUnimplemented) {
  RobotApiServer::Service service;
  velkaron_test::LoopbackServer server(&service);
  auto stub = RobotApiServer::NewStub(server.NewChannel());

  const auto status = SendReminder(stub.get(), AddMsgRemindReq());
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(status.error_message(), "");

  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + 5s);
  google::protobuf::Empty reply;
  EXPECT_EQ(stub->CreateDeviceBoardAssociation(&context, CreateDeviceBoardsAssociationReq(), &reply)
                .error_code(),
            grpc::StatusCode::UNIMPLEMENTED);
  // Both calls are on record, so the refusals came from the server and not from a failed
  // connection.
  EXPECT_EQ(server.CalledMethods(),
            (std::vector<std::string>{
                "/robot_api_server.RobotApiServer/AddMsgRemind",
                "/robot_api_server.RobotApiServer/CreateDeviceBoardAssociation"}));
}

// The checks inside SendReminder still have to hold here: the event arrives with its tag and ok
// set, and the failure shows only in the returned status.
TEST(RobotApiService, DeadServerFailsTheReminder) {
  ReminderSink service;
  velkaron_test::LoopbackServer server(&service);
  auto channel = server.NewChannel();
  server.Stop();
  auto stub = RobotApiServer::NewStub(channel);
  EXPECT_FALSE(SendReminder(stub.get(), AddMsgRemindReq()).ok());
}

}  // namespace
