#ifndef EXCEPTION_HANDLE_CENTER_GRPC_ERROR_UPLOAD_CLIENT_H
#define EXCEPTION_HANDLE_CENTER_GRPC_ERROR_UPLOAD_CLIENT_H

#include <chrono>
#include <memory>
#include <string>

#include <rclcpp_lifecycle/lifecycle_node.hpp>

#include "cloud/robot_api_server.grpc.pb.h"
#include "common_util/grpc/grpc_async_client.h"
#include "common_util/instance_holder.h"
#include "common_util/record_outbox.h"
#include "common_util/steady_clock.h"

namespace exception_handle_center
{

// Reports errors to the cloud robot API (AddMsgRemind). Each report is kept in the error reports'
// outbox until the server has accepted it, sent again after a back-off, across restarts; the
// outbox is made once where the process starts and handed to the client of each configuration.
// Calls are asynchronous, each with a deadline; their outcome is logged on the client's
// completion thread, which the client owns and joins when released. With an empty
// error_upload_server_address the upload is off: no channel is made, the client sends nothing
// from the outbox and reports are not sent.
class ErrorUploadClient
{
public:
  static constexpr std::chrono::milliseconds kCallTimeout{10000};
  static constexpr std::chrono::seconds kFirstBackoff{1};
  static constexpr std::chrono::seconds kMaxBackoff{60};

  // Declares its parameters on the node (the exception handling center) and logs through it;
  // sends the reports of `reports`.
  ErrorUploadClient(rclcpp_lifecycle::LifecycleNode & node,
    std::shared_ptr<common_util::RecordOutbox> reports);
  ~ErrorUploadClient();

  // Queues the report and returns once it is on the disk, never waiting for the server; a report
  // the disk refused is said (kErrorUploadMemoryOnly): memory holds it until the disk takes it.
  void SendMsgRemind(const robot_api_server::AddMsgRemindReq & request);
  // Stops sending (what is not accepted stays in the outbox for the next client), cancels what
  // is in flight, drains the queue and joins the completion thread.
  void Shutdown();

  // The robot's hardware id in the grouped 8-4-4-4-12 form.
  std::string robot_id_;

private:
  void Send(const std::string & bytes, common_util::RecordOutbox::Done done);

  rclcpp::Logger logger_;
  bool upload_on_ = false;
  const std::shared_ptr<common_util::RecordOutbox> reports_;
  std::unique_ptr<common_util::GrpcAsyncClient> client_;
  std::unique_ptr<robot_api_server::RobotApiServer::Stub> stub_;
  // Set while the client sends from the outbox (an address and a channel); 0 otherwise.
  common_util::RecordOutbox::SenderId sender_ = 0;
};

// The settings of the error reports' outbox (ErrorUploadOutboxDirectory), its lines said with
// `logger`: how it names a report, its error code and back-off.
common_util::RecordOutbox::Settings ErrorReportOutboxSettings(const rclcpp::Logger & logger);

// Where the reports not accepted yet are kept, beside the task records.
inline const std::string ErrorUploadOutboxDirectory = "/opt/velkaron/data/resource/error_upload";

// Groups a hardware UUID as 8-4-4-4-rest; a text shorter than 20 characters is kept as it is.
std::string GroupRobotId(const std::string & uuid);

// The one upload client of the process, set when the exception handling center is configured.
inline common_util::InstanceHolder<ErrorUploadClient> g_error_upload_client;

}  // namespace exception_handle_center

#endif  // EXCEPTION_HANDLE_CENTER_GRPC_ERROR_UPLOAD_CLIENT_H
