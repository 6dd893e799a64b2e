/*
 * Sends error reports to a remote gRPC server by way of an outbox that can hand them on to a later
 * client. SendMsgRemind serializes a request and adds it to the outbox; the outbox gives the bytes
 * to Send, which answers through a Done callback when the call has ended or could not start. The
 * constructor decides whether this path exists: with an empty address or no channel, no sender is
 * attached to the outbox. Shutdown ends the link to the outbox before it stops the client, and the
 * destructor runs it as well.
 */
#include "exception_handle_center/grpc/error_upload_client.h"

#include <velkaron_hardware/hardware_information.h>

#include "common_util/fixed_paths.h"
#include "common_util/grpc/record_delivery.h"
#include "exception_handle_center/center_settings.h"
#include "exception_handle_center/exception_handle_center.h"
#include "exception_handle_center/exception_handle_center_constants.h"

namespace exception_handle_center
{

namespace
{

// Gives an empty string both when the information object cannot be created and when it holds no
// uuid, so the constructor has a single case to test.
std::string ReadHardwareUuid()
{
  VelkaronHardwareInformation * info = VelkaronHardwareInformation_create();
  if (info == nullptr) {
    return std::string();
  }
  const char * uuid = VelkaronHardwareInformation_get_uuid(info);
  // Copied before the destroy call, because the pointer was obtained from info and must not be
  // relied on once info is gone.
  std::string text = uuid ? uuid : "";
  VelkaronHardwareInformation_destroy(info);
  return text;
}

}  // namespace

common_util::RecordOutbox::Settings ErrorReportOutboxSettings(const rclcpp::Logger & logger)
{
  common_util::RecordOutbox::Settings outbox;
  outbox.directory = common_util::ResolveFixedPath(ErrorUploadOutboxDirectory);
  outbox.logger = logger;
  outbox.error_code = kErrorUploadOutbox;
  outbox.first_backoff = ErrorUploadClient::kFirstBackoff;
  outbox.max_backoff = ErrorUploadClient::kMaxBackoff;
  // Turns stored bytes back into a readable description; nullopt tells the outbox that they do not
  // parse as a request.
  outbox.describe = [](const std::string & bytes) -> std::optional<std::string> {
      robot_api_server::AddMsgRemindReq request;
      if (!request.ParseFromString(bytes)) {
        return std::nullopt;
      }
      return "error report \"" + request.msg() + "\" of robot " + request.robotid();
    };
  return outbox;
}

// Sets dashes after characters 8, 12, 16 and 20: 0123456789abcdef0123456789abcdef becomes
// 01234567-89ab-cdef-0123-456789abcdef. A text under 20 characters comes back unchanged, which
// also keeps substr from throwing on a start beyond the end.
std::string GroupRobotId(const std::string & uuid)
{
  if (uuid.size() < 20) {
    return uuid;
  }
  return uuid.substr(0, 8) + "-" + uuid.substr(8, 4) + "-" + uuid.substr(12, 4) + "-" +
         uuid.substr(16, 4) + "-" + uuid.substr(20);
}

ErrorUploadClient::ErrorUploadClient(rclcpp_lifecycle::LifecycleNode & node,
  std::shared_ptr<common_util::RecordOutbox> reports)
: logger_(node.get_logger()), reports_(std::move(reports))
{
  common_util::GrpcChannelSettings settings;
  const auto & table = CenterSettingsTable();
  settings.root_certificates_path =
    table.Declare(node, &CenterSettings::error_upload_server_crt).as_string();
  settings.target = table.Declare(node, &CenterSettings::error_upload_server_address).as_string();
  settings.allow_insecure =
    table.Declare(node, &CenterSettings::error_upload_allow_insecure).as_bool();
  // Nothing leaves the robot until an address is given.
  upload_on_ = !settings.target.empty();
  if (!upload_on_) {
    RCLCPP_INFO(logger_, "Error upload is off: %s is empty",
      table.NameOf(&CenterSettings::error_upload_server_address).c_str());
  }
  // With uploading off the client is built around an empty channel, so client_ exists either way
  // and Shutdown and Send can use it without a null check.
  client_ = std::make_unique<common_util::GrpcAsyncClient>(
    upload_on_ ? common_util::MakeGrpcChannel(settings) : common_util::GrpcChannel{});
  const auto & channel = client_->ChannelInfo();
  if (upload_on_ && !channel.problem.empty()) {
    RCLCPP_ERROR(logger_, "ErrorCode: %d, %s, %s.", kErrorUploadCertificate,
      channel.problem.c_str(), channel.channel ? "use insecure credentials" :
      "error uploads are disabled");
  }
  if (client_->Channel()) {
    stub_ = robot_api_server::RobotApiServer::NewStub(client_->Channel());
  }
  const std::string uuid = ReadHardwareUuid();
  // Both cases are only logged: robot_id_ is still set, empty or ungrouped, and uploading goes on.
  if (uuid.empty()) {
    RCLCPP_ERROR(logger_, "ErrorCode: %d, robot has no hardware id", kErrorRobotIdShort);
  } else if (uuid.size() < 20) {
    RCLCPP_ERROR(logger_, "ErrorCode: %d, robot uuid \"%s\" is too short to be grouped",
      kErrorRobotIdShort, uuid.c_str());
  }
  robot_id_ = GroupRobotId(uuid);
  RCLCPP_INFO(logger_, "robot id : %s", robot_id_.c_str());
  // Without a channel (uploads disabled) nothing is kept for a server that will never be asked.
  if (!upload_on_ || !client_->Channel()) {
    return;
  }
  // Attached last, once client_, stub_ and robot_id_ are set, since the outbox may already hold
  // reports and call Send from here on. The lambda keeps a bare this, so the sender has to be
  // detached before the object is gone.
  sender_ = reports_->Attach([this](const std::string & bytes,
    common_util::RecordOutbox::Done done) {
      Send(bytes, std::move(done));
    });
}

ErrorUploadClient::~ErrorUploadClient()
{
  Shutdown();
}

// Detaching first keeps the outbox from handing reports to a client that is already stopping.
// After an explicit call the destructor runs both steps a second time.
void ErrorUploadClient::Shutdown()
{
  reports_->Detach(sender_);
  client_->Shutdown();
}

void ErrorUploadClient::SendMsgRemind(const robot_api_server::AddMsgRemindReq & request)
{
  if (!upload_on_) {
    RCLCPP_DEBUG(logger_, "Error upload is off, not sent: %s", request.msg().c_str());
    return;
  }
  if (sender_ == 0) {
    // Uploads disabled: the one call fails and says so; nothing is kept to be tried again.
    Send(request.SerializeAsString(), [](common_util::RecordOutbox::Delivery) {});
    return;
  }
  // Also once shut down (the center is being configured again): the outbox keeps it for the
  // next client.
  const common_util::RecordOutbox::Added added = reports_->Add(request.SerializeAsString());
  // The result answers two questions: as a condition, whether the report was kept at all, and
  // through on_disk, whether it would outlast the process.
  if (!added) {
    RCLCPP_ERROR(logger_, "ErrorCode: %d, the outbox of error reports cannot keep a report, "
      "lost: %s", kErrorUploadFailed, request.msg().c_str());
  } else if (!added.on_disk) {
    RCLCPP_ERROR(logger_, "ErrorCode: %d, the disk refused an error report, it is held in "
      "memory only and lost if the process ends before it is sent: %s", kErrorUploadMemoryOnly,
      request.msg().c_str());
  }
}

// Takes bytes rather than a request because that is the form the outbox works with. Each way out
// reports through done: kRefused for bytes that do not parse, kFailed when Start takes no call,
// otherwise what DeliveryOf makes of the final status and the size.
void ErrorUploadClient::Send(const std::string & bytes, common_util::RecordOutbox::Done done)
{
  robot_api_server::AddMsgRemindReq request;
  if (!request.ParseFromString(bytes)) {
    // It serialized but does not parse back (a text that is not UTF-8): no try will send it, so
    // it is set aside like a report the site refuses, not dropped.
    RCLCPP_ERROR(logger_, "ErrorCode: %d, a report of %zu bytes does not parse, set aside",
      kErrorUploadFailed, bytes.size());
    done(common_util::RecordOutbox::Delivery::kRefused);
    return;
  }
  // Local copies let both lambdas do without this, so the completion does not reach back into the
  // client after Send has returned. The request is a local captured by reference, so the preparing
  // lambda has to run before Start returns.
  auto * stub = stub_.get();
  rclcpp::Logger logger = logger_;
  const bool started = client_->Start<robot_api_server::AddMsgRemindResp>(kCallTimeout,
      [stub, &request](grpc::ClientContext * context, grpc::CompletionQueue * cq) {
        return stub->PrepareAsyncAddMsgRemind(context, request, cq);
      },
      [logger, done, size = bytes.size()](const grpc::Status & status,
      const robot_api_server::AddMsgRemindResp &) {
        if (status.ok()) {
          RCLCPP_INFO(logger, "Error upload success");
        } else {
          RCLCPP_ERROR(logger, "ErrorCode: %d, ErrorUploadClient::AsyncCompleteRpc error code : "
            "%d, error_message : %s, error_detail : %s", kErrorUploadFailed,
            static_cast<int>(status.error_code()), status.error_message().c_str(),
            status.error_details().c_str());
        }
        done(common_util::DeliveryOf(status, size));
      });
  if (!started) {
    done(common_util::RecordOutbox::Delivery::kFailed);  // shut down: kept for the next client
  }
}

}  // namespace exception_handle_center
