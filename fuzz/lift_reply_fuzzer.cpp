// The lift system's replies to an elevator ride, through the real lift client and ride link
// against a gRPC server on 127.0.0.1 whose answers are the input. Input (FuzzedDataProvider):
// the reply bytes of the calls in turn: waiting point, lift, the two renewals, order, arrival,
// doors, device info, end of the ride and the leases given back.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "common_util/grpc/wire_time.h"
#include "common_util/outside_values.h"
#include "fuzz_support.h"
#include "raw_reply_server.h"
#include "task_center/grpc/lift_control_grpc.h"
#include "task_center/task/lift_ride_link.h"

namespace
{

namespace lsc = lift_system_cloud;
using task_center::LiftRideLink;
using task_center::LiftSystemClient;
using velkaron_fuzz::Check;

constexpr size_t kMostReplies = 16;
constexpr size_t kMostReplyBytes = 512;

struct Site
{
  velkaron_fuzz::RawReplyServer server;
  std::shared_ptr<LiftSystemClient> client;
};

Site & TheSite()
{
  static Site * const site = [] {
      velkaron_fuzz::PrepareProcess();
      auto * made = new Site();
      made->client = std::make_shared<LiftSystemClient>(
        common_util::GrpcChannelSettings{made->server.Address(), "", true},
        [] {return std::chrono::seconds(5);});
      // The completion thread ends before the process's globals are destroyed.
      std::atexit([] {TheSite().client->Shutdown();});
      return made;
    }();
  return *site;
}

// Waits for the slot's answer; the client's deadline bounds the wait.
template <class Slot>
int Await(const Slot & slot)
{
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (slot.Result() == task_center::LIFT_RESULT_WAITING) {
    Check(std::chrono::steady_clock::now() < give_up);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return slot.Result();
}

bool UsableIfPresent(bool present, const pose::Pose & point)
{
  return !present || UsablePlanePose(point.x(), point.y(), point.yaw());
}

bool LeaseEndUsable(int64_t end)
{
  int64_t seconds = 0;
  return end == -1 || common_util::WireSeconds(end, &seconds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  Site & site = TheSite();
  FuzzedDataProvider input(data, size);
  std::deque<std::string> replies;
  while (replies.size() < kMostReplies && input.remaining_bytes() > 0) {
    replies.push_back(input.ConsumeRandomLengthString(kMostReplyBytes));
  }
  site.server.SetReplies(std::move(replies));

  auto link = std::make_unique<LiftRideLink>("robot-1");
  link->Attach(site.client);
  auto & requests = link->Requests();

  link->Send(requests.get_take_lift_wait_point, &LiftSystemClient::GetTakeLiftWaitPoint,
    lsc::GetTakeLiftWaitPointReq());
  if (Await(requests.get_take_lift_wait_point) == task_center::LIFT_RESULT_SUCCESS) {
    // A waiting point taken names itself, lies somewhere and ends at a time.
    const auto reply = requests.get_take_lift_wait_point.Reply();
    Check(!link->WaitPointId().empty());
    Check(UsableIfPresent(reply.has_lift_wait_point(), reply.lift_wait_point()));
  }
  Check(LeaseEndUsable(link->WaitPointValidUntil()));

  link->Send(requests.get_lift, &LiftSystemClient::GetLift, lsc::GetLiftReq());
  if (Await(requests.get_lift) == task_center::LIFT_RESULT_SUCCESS) {
    const auto set = requests.get_lift.Reply().take_lift_point_set();
    Check(!link->LiftId().empty());
    Check(UsableIfPresent(set.has_cur_map_wait_lift_p(), set.cur_map_wait_lift_p()));
    Check(UsableIfPresent(set.has_cur_map_take_lift_p(), set.cur_map_take_lift_p()));
    Check(UsableIfPresent(set.has_tar_map_wait_lift_p(), set.tar_map_wait_lift_p()));
    Check(UsableIfPresent(set.has_tar_map_take_lift_p(), set.tar_map_take_lift_p()));
  }
  Check(LeaseEndUsable(link->LiftValidUntil()));

  // Renewals of whatever is held, asked at once.
  const int64_t always = std::numeric_limits<int64_t>::max();
  if (link->CheckValid(task_center::LiftLease::kWaitPoint, always)) {
    Await(requests.continue_use_lift_wait_point);
  }
  if (link->CheckValid(task_center::LiftLease::kLift, always)) {
    Await(requests.continue_use_lift);
  }
  Check(LeaseEndUsable(link->WaitPointValidUntil()));
  Check(LeaseEndUsable(link->LiftValidUntil()));

  link->Send(requests.order_lift, &LiftSystemClient::OrderLift, lsc::OrderLiftReq());
  Await(requests.order_lift);
  link->Send(requests.get_lift_arrived_info, &LiftSystemClient::GetLiftArrivedInfo,
    lsc::GetLiftArrivedInfoReq());
  Await(requests.get_lift_arrived_info);
  link->Send(requests.open_door, &LiftSystemClient::OpenLiftDoor, lsc::OperateLiftDoorReq());
  Await(requests.open_door);
  link->Send(requests.close_door, &LiftSystemClient::CloseLiftDoor, lsc::OperateLiftDoorReq());
  Await(requests.close_door);
  link->Send(requests.get_lift_device_info, &LiftSystemClient::GetLiftDeviceInfo,
    lsc::GetLiftDeviceInfoReq());
  Await(requests.get_lift_device_info);
  link->EndOnceTakeLift();
  Await(requests.end_take_lift);

  // The ride ends: what it holds is given back, and nothing is left waiting at the client.
  link->AbandonLeases();
  link.reset();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (site.client->CallsInFlight() != 0) {
    Check(std::chrono::steady_clock::now() < give_up);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return 0;
}
