#ifndef TASK_CENTER_TASK_LIFT_RIDE_LINK_H
#define TASK_CENTER_TASK_LIFT_RIDE_LINK_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "cloud/lift_system_cloud.pb.h"
#include "task_center/grpc/lift_control_grpc.h"

namespace task_center
{

enum LiftRequestResult : int
{
  LIFT_RESULT_NONE = 0,     // nothing outstanding: the call may be sent (again)
  LIFT_RESULT_WAITING = 1,  // sent, reply not handled yet
  LIFT_RESULT_SUCCESS = 2,  // status SUCCESS, reply in response
  LIFT_RESULT_FAILED = 3,   // the call failed or the reply carried another status
};

// One awaited lift call. The sender fills request, sets result to WAITING and sends; the
// callback writes response and reply_time first and result last, so a reader that has seen
// the result may read the rest.
template <class Request, class Response>
struct LiftRequestSlot
{
  std::atomic<int> result{LIFT_RESULT_NONE};
  Request request;
  Response response;
  // UNIX seconds of the last reply that sets it; -1 before.
  std::atomic<int64_t> reply_time{-1};
};

struct LiftRequestSet
{
  LiftRequestSlot<lift_system_cloud::GetTakeLiftWaitPointReq,
    lift_system_cloud::GetTakeLiftWaitPointRsp> get_take_lift_wait_point;
  LiftRequestSlot<lift_system_cloud::GetLiftReq, lift_system_cloud::GetLiftRsp> get_lift;
  LiftRequestSlot<lift_system_cloud::OrderLiftReq, lift_system_cloud::OrderLiftRsp> order_lift;
  LiftRequestSlot<lift_system_cloud::GetLiftArrivedInfoReq,
    lift_system_cloud::GetLiftArrivedInfoRsp> get_lift_arrived_info;
  LiftRequestSlot<lift_system_cloud::OperateLiftDoorReq,
    lift_system_cloud::OperateLiftDoorRsp> open_door;
  LiftRequestSlot<lift_system_cloud::OperateLiftDoorReq,
    lift_system_cloud::OperateLiftDoorRsp> close_door;
  LiftRequestSlot<lift_system_cloud::EndTakeLiftReq, lift_system_cloud::EndTakeLiftRsp> end_take_lift;
  LiftRequestSlot<lift_system_cloud::GetLiftDeviceInfoReq,
    lift_system_cloud::GetLiftDeviceInfoRsp> get_lift_device_info;
  LiftRequestSlot<lift_system_cloud::ContinueUseLiftWaitPointReq,
    lift_system_cloud::ContinueUseLiftWaitPointRsp> continue_use_lift_wait_point;
  LiftRequestSlot<lift_system_cloud::ContinueUseLiftReq,
    lift_system_cloud::ContinueUseLiftRsp> continue_use_lift;
};

// Which lease a ride step needs.
enum class LiftLease
{
  kNone,
  kWaitPoint,
  kLift,
};

// The lift side of one elevator ride: the request slots, the two leases the lift system grants
// (a waiting point, then a lift), their renewal, and the replies of the lift client. It is the
// ride's observer at the lift client from Attach until Detach (or its destruction); it only
// ever clears itself, so a ride that was refused and is deleted never cuts another ride off.
//
// Callbacks run on the lift client's completion thread and take no lock of the task center:
// a renewal reply that names another lease only raises LeaseBroken(), which the ride's own
// step on the scheduler thread turns into its error status.
class LiftRideLink : public LiftSystemObserver
{
public:
  // Seconds since the epoch; replaceable for tests.
  using Clock = std::function<int64_t()>;

  LiftRideLink(std::string robot_id, Clock clock = Clock());
  ~LiftRideLink() override;

  LiftRideLink(const LiftRideLink &) = delete;
  LiftRideLink & operator=(const LiftRideLink &) = delete;

  // Becomes the current observer of `client` (null: the process-wide client).
  void Attach(std::shared_ptr<LiftSystemClient> client = nullptr);
  // Stops being the observer, if it still is; afterwards no callback reaches this object.
  void Detach();
  bool Attached() const;
  // The client attached to (null before Attach).
  LiftSystemClient * Client() const {return client_.get();}

  // True while `lease` is held and valid. Renews it once fewer than `renew_before_sec` seconds
  // remain and no renewal is under way. False (and the lease forgotten) when it is missing or
  // has run out, with error 100500133 (waiting point) or 100500134 (lift).
  bool CheckValid(LiftLease lease, int64_t renew_before_sec);
  // A renewal answered for another waiting point or lift: the ride must fail.
  bool LeaseBroken() const {return lease_broken_.load();}

  // Sends EndTakeLift unless one is outstanding or answered (then resets an answered slot);
  // false when the last one failed.
  bool EndOnceTakeLift();
  // Gives back whatever lease is still valid (AbandonLiftWaitPoint, AbandonLift) and forgets
  // both. The first gives back only the waiting point.
  void AbandonWaitPoint();
  void AbandonLeases();

  std::string WaitPointId() const;
  std::string LiftId() const;
  int64_t WaitPointValidUntil() const {return wait_point_valid_until_.load();}
  int64_t LiftValidUntil() const {return lift_valid_until_.load();}
  const std::string & RobotId() const {return robot_id_;}
  int64_t Now() const;

  LiftRequestSet requests_;

  void GetTakeLiftWaitPointCb(bool ok, const lift_system_cloud::GetTakeLiftWaitPointRsp & reply) override;
  void GetLiftCb(bool ok, const lift_system_cloud::GetLiftRsp & reply) override;
  void OrderLiftCb(bool ok, const lift_system_cloud::OrderLiftRsp & reply) override;
  void GetLiftArrivedInfoCb(bool ok, const lift_system_cloud::GetLiftArrivedInfoRsp & reply) override;
  void OpenDoorCb(bool ok, const lift_system_cloud::OperateLiftDoorRsp & reply) override;
  void CloseDoorCb(bool ok, const lift_system_cloud::OperateLiftDoorRsp & reply) override;
  void EndTakeLiftCb(bool ok, const lift_system_cloud::EndTakeLiftRsp & reply) override;
  void GetLiftDeviceInfoCb(bool ok, const lift_system_cloud::GetLiftDeviceInfoRsp & reply) override;
  void ContinueUseLiftWaitPointCb(
    bool ok, const lift_system_cloud::ContinueUseLiftWaitPointRsp & reply) override;
  void ContinueUseLiftCb(bool ok, const lift_system_cloud::ContinueUseLiftRsp & reply) override;

private:
  // The renewal replies: status SUCCESS and the held id renew the lease; a refused renewal
  // (another status) leaves the slot FAILED and the lease to run out unless renewed again.
  template <class Reply>
  void RenewalReply(
    bool ok, const Reply & reply, const std::string & reply_id, std::string * held_id,
    std::atomic<int64_t> * valid_until, std::atomic<int> * result, int mismatch_code,
    const char * mismatch_text, const char * expired_text);

  const std::string robot_id_;
  const Clock clock_;
  std::shared_ptr<LiftSystemClient> client_;

  mutable std::mutex ids_mutex_;  // guards the two ids
  std::string wait_point_id_;
  std::string lift_id_;
  std::atomic<int64_t> wait_point_valid_until_{-1};
  std::atomic<int64_t> lift_valid_until_{-1};
  std::atomic<bool> lease_broken_{false};
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_LIFT_RIDE_LINK_H
