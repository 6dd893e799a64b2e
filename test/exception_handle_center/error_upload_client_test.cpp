// The error upload client on its own node: TLS, plain text only when allowed, fail closed
// otherwise, and a hardware id of any length.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "exception_handle_center/center_fixture.h"
#include "support/clock/manual_clock.h"
#include "support/environment_changes.h"

namespace
{

using namespace std::chrono_literals;
using exception_handle_center::ErrorUploadClient;
using velkaron_test::CenterEnvironment;
using velkaron_test::LoopbackServer;
using velkaron_test::RemindService;
using velkaron_test::WaitUntil;

class UploadClient : public ::testing::Test
{
protected:
  void SetUp() override {velkaron_test::ClearErrorOutbox();}

  // A client on a node of its own with these parameters, sending from the outbox of the test's
  // process (made with the first client, its back-off on `clock`, as the process makes it at its
  // start).
  std::unique_ptr<ErrorUploadClient> Make(const std::string & address, const std::string & crt,
    bool allow_insecure,
    std::shared_ptr<const common_util::SteadyClock> clock = common_util::SystemSteadyClock())
  {
    rclcpp::NodeOptions options;
    options.parameter_overrides({{"error_upload_server_address", address},
        {"error_upload_server_crt", crt}, {"error_upload_allow_insecure", allow_insecure}});
    node = std::make_shared<rclcpp_lifecycle::LifecycleNode>(
      "upload_" + std::to_string(counter++), options);
    if (!reports) {
      common_util::RecordOutbox::Settings settings =
        exception_handle_center::ErrorReportOutboxSettings(node->get_logger());
      settings.clock = std::move(clock);
      reports = std::make_shared<common_util::RecordOutbox>(std::move(settings));
    }
    return std::make_unique<ErrorUploadClient>(*node, reports);
  }

  static robot_api_server::AddMsgRemindReq Report()
  {
    robot_api_server::AddMsgRemindReq request;
    request.set_robotid("id");
    request.set_level(robot_api_server::MsgRemindLevelWarn);
    request.set_msg("m");
    return request;
  }

  static inline int counter = 0;
  velkaron_test::LogCapture log;
  std::shared_ptr<rclcpp_lifecycle::LifecycleNode> node;
  std::shared_ptr<common_util::RecordOutbox> reports;
};

TEST_F(UploadClient, MissingCertificateWithoutPlainTextFailsClosed)
{
  auto & service = *CenterEnvironment::service;
  const size_t before = service.requests.Get().size();
  auto client = Make(CenterEnvironment::server->Address(), "/nonexistent/ca.pem", false);
  EXPECT_EQ(log.Count("ErrorCode: 100500041, No file or no content in /nonexistent/ca.pem, "
    "error uploads are disabled."), 1u);
  client->SendMsgRemind(Report());
  ASSERT_TRUE(WaitUntil([&] {
      return log.Count("ErrorCode: 101700014, ErrorUploadClient::AsyncCompleteRpc error code : 14") ==
      1;
    }));
  client.reset();
  EXPECT_EQ(service.requests.Get().size(), before);
}

// With the certificate missing and plain text refused the upload is disabled for the whole run:
// its reports are not piled up on the disk and tried again every minute, each try an error line.
TEST_F(UploadClient, ADisabledUploadKeepsNoReportsForRetries)
{
  auto client = Make(CenterEnvironment::server->Address(), "/nonexistent/ca.pem", false);
  ASSERT_EQ(log.Count("error uploads are disabled."), 1u);
  client->SendMsgRemind(Report());
  ASSERT_TRUE(WaitUntil([&] {
      return log.Count("ErrorCode: 101700014, ErrorUploadClient::AsyncCompleteRpc error code : 14") ==
      1;
    }));
  client.reset();
  size_t kept = 0;
  std::error_code ignored;
  for (std::filesystem::directory_iterator it(common_util::ResolveFixedPath(
      exception_handle_center::ErrorUploadOutboxDirectory), ignored), end; it != end;
    it.increment(ignored))
  {
    ++kept;
  }
  EXPECT_EQ(kept, 0u) << "reports of a disabled upload are kept on the disk for retries";
}

TEST_F(UploadClient, PlainTextOnlyWhenAllowedAndSaidSo)
{
  RemindService plain_service;
  LoopbackServer plain_server(&plain_service);
  auto client = Make(plain_server.Address(), "", true);
  EXPECT_EQ(log.Count("use insecure credentials"), 0u);  // no certificate was asked for
  client->SendMsgRemind(Report());
  ASSERT_TRUE(plain_service.requests.WaitFor([](const auto & all) {return all.size() == 1;}));
  EXPECT_EQ(plain_service.requests.Get().front().level(), robot_api_server::MsgRemindLevelWarn);
  EXPECT_TRUE(WaitUntil([&] {return log.Count("Error upload success") == 1;}));

  auto fallback = Make(plain_server.Address(), "/nonexistent/ca.pem", true);
  EXPECT_EQ(log.Count("ErrorCode: 100500041, No file or no content in /nonexistent/ca.pem, "
    "use insecure credentials."), 1u);
  client.reset();
  fallback.reset();
  plain_server.Stop();
}

TEST_F(UploadClient, ServerCertificateFromAnotherAuthorityIsRefused)
{
  auto client = Make(CenterEnvironment::server->Address(),
      CenterEnvironment::certificates->OtherCaPath(), false);
  client->SendMsgRemind(Report());
  ASSERT_TRUE(WaitUntil([&] {return log.Count("ErrorCode: 101700014") == 1;}, 10s));
  EXPECT_EQ(log.Count("Error upload success"), 0u);
}

// Nothing leaves the robot until an address is given: no channel, no call, no failure line.
TEST_F(UploadClient, EmptyAddressTurnsTheUploadOff)
{
  auto client = Make("", "/nonexistent/ca.pem", false);
  EXPECT_EQ(log.Count("Error upload is off: error_upload_server_address is empty"), 1u);
  EXPECT_EQ(log.Count("ErrorCode: 100500041"), 0u);
  client->SendMsgRemind(Report());  // returns before anything could be started
  client.reset();
  EXPECT_EQ(log.Count("ErrorCode: 101700014"), 0u);
  EXPECT_EQ(log.Count("Error upload success"), 0u);
}

// An outage when an error is reported: the report is kept and reaches the server once it is back,
// like every other record the robot sends.
TEST_F(UploadClient, AReportRefusedOnceReachesTheServerLater)
{
  RemindService plain_service;
  plain_service.fail_next = 1;
  LoopbackServer plain_server(&plain_service);
  const auto clock = std::make_shared<test_support::ManualClock>();
  auto client = Make(plain_server.Address(), "", true, clock);
  client->SendMsgRemind(Report());
  ASSERT_TRUE(plain_service.requests.WaitFor([](const auto & all) {return all.size() == 1;}));
  ASSERT_TRUE(clock->WaitForSleeper(clock->Now())) << "no back-off after the refusal";
  clock->Advance(ErrorUploadClient::kFirstBackoff);
  EXPECT_TRUE(plain_service.requests.WaitFor([](const auto & all) {return all.size() == 2;}))
    << "the refused report was not sent again";
  EXPECT_TRUE(WaitUntil([&] {return log.Count("Error upload success") == 1;}));
  client.reset();
  plain_server.Stop();
}

// A tree still holds the last client when the center is configured again (the last client shut
// down, the next one not made yet): its report is kept on the disk for the next client, as a task
// record is, not dropped.
TEST_F(UploadClient, AReportToAClientShutDownReachesTheServerThroughTheNext)
{
  RemindService plain_service;
  LoopbackServer plain_server(&plain_service);
  auto old_client = Make(plain_server.Address(), "", true);
  old_client->Shutdown();
  old_client->SendMsgRemind(Report());
  auto client = Make(plain_server.Address(), "", true);
  // A safety limit only: on a loaded machine a new client's first call has taken seconds to
  // arrive.
  EXPECT_TRUE(plain_service.requests.WaitFor([](const auto & all) {return all.size() == 1;}, 30s))
    << "the report was dropped";
  client.reset();
  plain_server.Stop();
}

// The disk refuses a report (the outbox's directory in the way): the outbox still sends it from
// memory, but a kill before then loses it, so the client says so at once.
TEST_F(UploadClient, AReportTheDiskRefusesIsSaidToBeHeldInMemoryOnly)
{
  RemindService plain_service;
  LoopbackServer plain_server(&plain_service);
  const std::string directory =
    common_util::ResolveFixedPath(exception_handle_center::ErrorUploadOutboxDirectory);
  std::filesystem::create_directories(std::filesystem::path(directory).parent_path());
  std::ofstream(directory) << "in the way";  // no directory, no report file
  auto client = Make(plain_server.Address(), "", true);
  client->SendMsgRemind(Report());
  EXPECT_EQ(1u, log.Count("ErrorCode: 101700024, the disk refused an error report, it is held in "
    "memory only and lost if the process ends before it is sent: m"));
  EXPECT_TRUE(plain_service.requests.WaitFor([](const auto & all) {return all.size() == 1;}))
    << "the report memory holds was not sent";
  client.reset();
  plain_server.Stop();
  velkaron_test::ClearErrorOutbox();
}

// The hardware id as the library gives it, and what is said of it.
struct HardwareIdCase
{
  const char * name;
  const char * uuid;
  const char * robot_id;
  const char * said;
};

void PrintTo(const HardwareIdCase & c, std::ostream * os) {*os << c.name;}

class HardwareId : public UploadClient, public ::testing::WithParamInterface<HardwareIdCase> {};

TEST_P(HardwareId, IsKeptAsItIsAndReportedForWhatItIs)
{
  std::unique_ptr<exception_handle_center::ErrorUploadClient> client;
  {
    velkaron_test::EnvironmentChanges environment;
    environment.Set("VELKARON_HARDWARE_UUID", GetParam().uuid);
    client = Make("127.0.0.1:1", "", true);
  }
  EXPECT_EQ(client->robot_id_, GetParam().robot_id);
  EXPECT_EQ(log.Count(std::string("ErrorCode: 101700019, ") + GetParam().said), 1u);
  EXPECT_EQ(log.Count("ErrorCode: 101700019"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
  Table, HardwareId,
  ::testing::Values(
    HardwareIdCase{"Short", "abc", "abc", "robot uuid \"abc\" is too short to be grouped"},
    HardwareIdCase{"Missing", "", "", "robot has no hardware id"}),
  [](const ::testing::TestParamInfo<HardwareIdCase> & info) {return std::string(info.param.name);});

}  // namespace
