// Lift-system schema: the byte vectors the lift system and the robot agree on, and the service
// on a real loopback server.
#include "site_schemas/wire_checks.h"
#include "support/grpc/loopback_server.h"

#include "cloud/lift_system_cloud.grpc.pb.h"

namespace {

using site_schemas::Encode;
using site_schemas::ParseFails;
using site_schemas::Parsed;
using velkaron_test::Case;
using namespace lift_system_cloud;

// Each row pairs a function that fills a message with the bytes expected for it. Fields are
// written in field-number order, whatever order the setters ran in, and a plain field holding its
// default is left out.
TEST(LiftSystemSchema, RequestVectors) {
  velkaron_test::RunByteTable({
      Case<GetLiftArrivedInfoReq>(
          "lift comes first",
          [](GetLiftArrivedInfoReq& m) {
            // lift_id has the lower number here, while in the door request robot_id does. Both are
            // strings, so exchanging the numbers would still parse but would swap the two ids.
            m.set_lift_id("A");
            m.set_robot_id("B");
          },
          "0A 01 41 12 01 42"),
      Case<OperateLiftDoorReq>(
          "open to enter",
          [](OperateLiftDoorReq& m) {
            m.set_robot_id("R");
            m.set_lift_id("L");
            m.set_open_door(true);
            m.set_open_door_time(30);
            // False is the default and leaves no bytes, so the vector ends with the door time of
            // 30.
            m.set_robot_in_lift(false);
          },
          "0A 01 52 12 01 4C 18 01 20 1E"),
      Case<OperateLiftDoorReq>(
          "close after entering",
          [](OperateLiftDoorReq& m) {
            m.set_robot_id("R");
            m.set_lift_id("L");
            // Neither false nor 0 is written, so a reader cannot tell "close the door" from a door
            // field that was not set. Only robot_in_lift remains after the ids.
            m.set_open_door(false);
            m.set_open_door_time(0);
            m.set_robot_in_lift(true);
          },
          "0A 01 52 12 01 4C 28 01"),
      Case<EndTakeLiftReq>(
          "is_tmp_cancel false never appears",
          [](EndTakeLiftReq& m) {
            m.set_robot_id("R");
            m.set_lift_id("L");
            m.set_is_tmp_cancel(false);
          },
          "0A 01 52 12 01 4C"),
      Case<AbandonLiftWaitPointReq>(
          "abandon_reason NORMAL never appears",
          [](AbandonLiftWaitPointReq& m) {
            m.set_robot_id("R");
            // NORMAL is the zero value, so a missing reason and a normal one are the same to the
            // reader.
            m.set_abandon_reason(NORMAL);
          },
          "0A 01 52"),
      Case<OrderLiftRsp>(
          "negative floor takes ten bytes",
          [](OrderLiftRsp& m) {
            m.set_status_code(SUCCESS);
            // A negative int32 is extended to 64 bits before encoding. At seven bits per byte, 64
            // bits need ten bytes, where the floor 3 needs one.
            m.set_origin_floor(-1);
            m.set_target_floor(3);
          },
          "10 FF FF FF FF FF FF FF FF FF 01 18 03"),
      Case<OrderLiftRsp>("unknown floor", [](OrderLiftRsp& m) { m.set_origin_floor(2147483647); },
                         "10 FF FF FF FF 07"),
      Case<GetTakeLiftWaitPointRsp>(
          "waiting point X 1.0",
          [](GetTakeLiftWaitPointRsp& m) { m.mutable_lift_wait_point()->set_x(1.0); },
          "12 09 09 00 00 00 00 00 00 F0 3F"),
      Case<GetLiftRsp>(
          "a set but empty point set is written",
          [](GetLiftRsp& m) {
            m.set_status_code(LIFT_OCCUPIED);
            // Calling mutable_ is enough to mark the sub-message as present. It is written with
            // length zero, and the reader then sees has_take_lift_point_set() as true.
            m.mutable_take_lift_point_set();
          },
          "08 0A 1A 00"),
      Case<LiftConfig>(
          "oneof member",
          [](LiftConfig& m) {
            m.set_lift_system(BEIJIAXIN);
            // Filling bjx_config selects it in the oneof. lift_system is a separate field that
            // does not follow this choice, so a sender sets both.
            m.mutable_bjx_config()->set_bjx_version("v");
          },
          "08 02 1A 03 1A 01 76"),
  });
}

TEST(LiftSystemSchema, RepliesAsTheRobotReadsThem) {
  // The largest int32, used in the table above for an unknown floor, has to come back unchanged.
  // Its 31 bits take five bytes of seven bits each.
  EXPECT_EQ(Parsed<OrderLiftRsp>("10 FF FF FF FF 07").origin_floor(), 2147483647);

  const auto wait = Parsed<GetTakeLiftWaitPointRsp>("12 09 09 00 00 00 00 00 00 F0 3F");
  // The bytes carry no status, and a missing status reads as SUCCESS. In the same way the missing
  // y and yaw below read as 0.0, just like real zeros.
  EXPECT_EQ(wait.status_code(), SUCCESS);
  EXPECT_EQ(wait.lift_wait_point().x(), 1.0);
  EXPECT_EQ(wait.lift_wait_point().y(), 0.0);
  EXPECT_EQ(wait.lift_wait_point().yaw(), 0.0);

  // A status without a name parses and is kept as its number.
  EXPECT_EQ(Parsed<GetLiftRsp>("08 0C").status_code(), 12);
  // Because a parsed status may hold a number without a name, a switch over it needs a default
  // branch.
  EXPECT_FALSE(StatusCode_IsValid(12));

  // An empty body is a successful grant with nothing in it.
  const auto empty = Parsed<GetLiftRsp>("");
  EXPECT_EQ(empty.status_code(), SUCCESS);
  EXPECT_EQ(empty.lift_id(), "");
  EXPECT_FALSE(empty.has_take_lift_point_set());
  EXPECT_EQ(empty.reflush_time() + empty.remain_valid_time(), 0);
  // Reading the unset point set yields zeros and does not create it. Code that needs a real pose
  // has to ask has_take_lift_point_set() first.
  EXPECT_EQ(empty.take_lift_point_set().tar_map_take_lift_p().yaw(), 0.0);

  // The byte FF cannot occur in UTF-8, and one bad string field makes the whole message fail to
  // parse.
  EXPECT_TRUE(ParseFails<GetLiftRsp>("12 01 FF")) << "lift_id must be UTF-8";
  EXPECT_TRUE(ParseFails<OperateLiftDoorReq>("0A 01 FF")) << "robot_id must be UTF-8";
}

TEST(LiftSystemSchema, LaterFieldsReplaceOrMerge) {
  // A later scalar replaces, a repeated message field merges.
  const auto rsp = Parsed<GetLiftRsp>("12 01 41 12 01 42 1A 02 0A 00 1A 02 12 00");
  // lift_id arrives as "A" and then "B", and the later one stays. The point set also arrives
  // twice, each time with a different empty point, and both points are present afterwards.
  EXPECT_EQ(rsp.lift_id(), "B");
  EXPECT_TRUE(rsp.take_lift_point_set().has_cur_map_wait_lift_p());
  EXPECT_TRUE(rsp.take_lift_point_set().has_cur_map_take_lift_p());
  // Unknown fields stay with the message.
  EXPECT_EQ(Encode(Parsed<EndTakeLiftRsp>("10 01")), "10 01");
  // Last oneof member wins.
  EXPECT_EQ(Parsed<LiftConfig>("12 00 1A 00").liftConfig_case(), LiftConfig::kBjxConfig);
}

// The numbers are what travels, so they are compared as literals. Checking the last valid value
// and the one after it makes the test fail when a value is added or removed.
TEST(LiftSystemSchema, EnumValues) {
  EXPECT_TRUE(LiftStatus_IsValid(3));
  EXPECT_FALSE(LiftStatus_IsValid(4));
  EXPECT_TRUE(LiftDoorStatus_IsValid(5));
  EXPECT_FALSE(LiftDoorStatus_IsValid(6));
  EXPECT_EQ(CLOSE_OVER, 1);
  EXPECT_EQ(LIFT_OCCUPIED, 10);
  EXPECT_EQ(ORDER_IN_QUEUE, 1);
  EXPECT_EQ(POINT_OCCUPY, 1);
  EXPECT_FALSE(LiftSystemId_IsValid(3));
}

TEST(LiftSystemService, MethodPaths) {
  const auto* service = LifySystemService::service_full_name();
  // The full name is part of each call's path, so a change of even one letter makes client and
  // server miss each other.
  EXPECT_STREQ(service, "lift_system_cloud.LifySystemService");
  const char* expected[] = {"GetTakeLiftWaitPoint", "GetLift", "OrderLift", "GetLiftArrivedInfo",
                            "OperateLiftDoor", "EndTakeLift", "GetLiftDeviceInfo",
                            "ContinueUseLiftWaitPoint", "ContinueUseLift",
                            "AbandonLiftWaitPoint", "AbandonLift"};
  const auto* d = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(service);
  ASSERT_NE(d, nullptr);
  // Fatal on a mismatch, because the loop uses the same index for expected, which has 11 entries.
  ASSERT_EQ(d->method_count(), 11);
  for (int i = 0; i < d->method_count(); ++i) {
    EXPECT_EQ(d->method(i)->name(), expected[i]);
    // A call with neither side streaming is unary; a change here would also change the generated
    // stub and handler signatures.
    EXPECT_FALSE(d->method(i)->client_streaming() || d->method(i)->server_streaming());
  }
}

class ScriptedLift final : public LifySystemService::Service {
 public:
  grpc::Status OrderLift(grpc::ServerContext*, const OrderLiftReq* request,
                         OrderLiftRsp* reply) override {
    // Copied because the request belongs to the call and is gone after the handler returns.
    last = *request;
    // A non-zero status, so the client's check cannot pass on a reply left at its defaults.
    reply->set_status_code(ORDER_IN_QUEUE);
    reply->set_origin_floor(2);
    reply->set_target_floor(5);
    return grpc::Status::OK;
  }
  OrderLiftReq last;
};

// A queued order is still a successful call: the status is OK, and the queueing shows only in
// status_code, next to the floors.
TEST(LiftSystemService, OrderLiftOverLoopback) {
  ScriptedLift service;
  velkaron_test::LoopbackServer server(&service);
  auto stub = LifySystemService::NewStub(server.NewChannel());

  OrderLiftReq request;
  request.set_robot_id("R");
  request.set_lift_id("L");
  request.set_origin_map("m1");
  request.set_target_map("m2");
  OrderLiftRsp reply;
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(stub->OrderLift(&context, request, &reply).ok());

  EXPECT_EQ(reply.status_code(), ORDER_IN_QUEUE);
  EXPECT_EQ(reply.target_floor(), 5);
  EXPECT_EQ(service.last.target_map(), "m2");
  EXPECT_EQ(server.CalledMethods(),
            std::vector<std::string>{"/lift_system_cloud.LifySystemService/OrderLift"});
}

}  // namespace
