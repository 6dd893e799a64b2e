// Task-management schema: the three forms of the upload request, and the service on a real
// loopback server.
#include "site_schemas/wire_checks.h"
#include "support/grpc/loopback_server.h"

#include "cloud/task_manage.grpc.pb.h"

namespace {

using velkaron_test::Case;
using namespace task_manage;

// Each row pairs a function that fills a message with the bytes it must have. Cmd says which kind
// of upload it is, and the row sets just the sub-message that belongs to that command; the others
// stay absent and take no bytes.
TEST(TaskManageSchema, UploadRequestForms) {
  velkaron_test::RunByteTable({
      Case<TaskDataManageReq>("CMD_NONE with nothing set is never on the wire",
                              [](TaskDataManageReq&) {}, ""),
      Case<TaskDataManageReq>(
          "record status of a job in TASK_OVER",
          [](TaskDataManageReq& m) {
            m.set_cmd(CMD_UPDATE_RECORD_STATUS);
            m.mutable_updaterecordstatusreq()->set_recordid("t1");
            m.mutable_updaterecordstatusreq()->set_recordstatus(TaskRecordStatusDone);
          },
          "08 01 22 06 0A 02 74 31 10 03"),
      Case<TaskDataManageReq>(
          "record status of a job in TASK_ERROR is CFail (5), not Cancel",
          [](TaskDataManageReq& m) {
            m.set_cmd(CMD_UPDATE_RECORD_STATUS);
            m.mutable_updaterecordstatusreq()->set_recordid("t1");
            m.mutable_updaterecordstatusreq()->set_recordstatus(TaskRecordStatusCFail);
          },
          "08 01 22 06 0A 02 74 31 10 05"),
      Case<TaskDataManageReq>(
          "final task description",
          [](TaskDataManageReq& m) {
            m.set_cmd(CMD_UPLOAD_RECORD_DESC);
            m.mutable_taskdesc()->set_id("j");
          },
          "08 02 1A 03 0A 01 6A"),
      Case<TaskDataManageReq>(
          "successful station visit: Status 0, empty FailMsg and PowerCost stay off the wire",
          [](TaskDataManageReq& m) {
            m.set_cmd(CMD_UPLOAD_BS_RECORD);
            // The pointer refers to the record inside m, so filling it fills the request. Status,
            // FailMsg and PowerCost are deliberately not touched, since their defaults are what a
            // successful visit reports.
            auto* r = m.mutable_bsrecorddata();
            r->set_bsid("S1");
            r->set_tag(task_center::SUPPLY_PURE_CHARGE);
            r->set_startat(100);
            r->set_endat(200);
            r->set_watercost(5);
          },
          "08 03 12 0D 0A 02 53 31 10 04 28 64 30 C8 01 38 05"),
      Case<BsRecordData>(
          "failed visit",
          [](BsRecordData& r) {
            // The record is encoded alone here, without the surrounding request, to show that a
            // non-zero status and its message do appear.
            r.set_status(1);
            r.set_failmsg("x");
          },
          "18 01 22 01 78"),
  });
}

// The lists are in declaration order and keep the schema's capitals, while the C++ accessors are
// lower case: RecordId is read with recordid(). Renumbering, renaming or reordering a field fails
// here, though only a new number would change the bytes.
TEST(TaskManageSchema, FieldNumbersAndNames) {
  EXPECT_EQ(site_schemas::FieldList(TaskDataManageReq::descriptor()),
            "1 Cmd, 2 BsRecordData, 3 TaskDesc, 4 UpdateRecordStatusReq");
  EXPECT_EQ(site_schemas::FieldList(BsRecordData::descriptor()),
            "1 BsId, 2 Tag, 3 Status, 4 FailMsg, 5 StartAt, 6 EndAt, 7 WaterCost, 8 PowerCost");
  EXPECT_EQ(site_schemas::FieldList(UpdateRecordStatusReq::descriptor()),
            "1 RecordId, 2 RecordStatus");
}

class TaskManageRecorder final : public TaskManage::Service {
 public:
  grpc::Status TaskDataManage(grpc::ServerContext*, const TaskDataManageReq* request,
                              TaskDataManageResp*) override {
    // gRPC owns the request and it ends with the call, so it is copied. The copy is made before
    // the handler returns, and the test reads it after its blocking call has come back, so no lock
    // is used; overlapping calls would need one.
    last = *request;
    return grpc::Status::OK;
  }
  TaskDataManageReq last;
};

TEST(TaskManageService, TaskDataManageReachesTheServerOnItsPath) {
  TaskManageRecorder service;
  // The server holds a pointer to the service, so the service is declared first and is destroyed
  // last.
  velkaron_test::LoopbackServer server(&service);
  auto stub = TaskManage::NewStub(server.NewChannel());

  TaskDataManageReq request;
  request.set_cmd(CMD_UPDATE_RECORD_STATUS);
  request.mutable_updaterecordstatusreq()->set_recordid("t1");
  TaskDataManageResp reply;
  grpc::ClientContext context;
  // Without a deadline, a call that is never answered would block the test for good.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(stub->TaskDataManage(&context, request, &reply).ok());

  EXPECT_EQ(service.last.updaterecordstatusreq().recordid(), "t1");
  // The path is built from package, service and method name. Renaming one of them would cut off
  // existing clients even with unchanged messages. The list also shows that exactly one call
  // arrived.
  EXPECT_EQ(server.CalledMethods(),
            std::vector<std::string>{"/task_manage.TaskManage/TaskDataManage"});
}

TEST(TaskManageService, UnusedMethodsAnswerUnimplemented) {
  TaskManage::Service service;  // nothing overridden
  velkaron_test::LoopbackServer server(&service);
  auto stub = TaskManage::NewStub(server.NewChannel());
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  SyncCronTaskResp reply;
  const auto status = stub->SyncCronTask(&context, SyncCronTaskReq(), &reply);
  // The generated base class answers a method that is not overridden with this code and an empty
  // message.
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(status.error_message(), "");
  // The recorded path shows that the answer came from this server and not from a failed
  // connection.
  EXPECT_EQ(server.CalledMethods(),
            std::vector<std::string>{"/task_manage.TaskManage/SyncCronTask"});
}

}  // namespace
