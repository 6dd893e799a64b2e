#ifndef TASK_CENTER_TASK_LIFT_RIDE_LINK_H
#define TASK_CENTER_TASK_LIFT_RIDE_LINK_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "cloud/lift_system_cloud.pb.h"
#include "common_util/steady_clock.h"
#include "task_center/grpc/lift_control_grpc.h"

namespace task_center
{

// A lift-system renewal refused: the lease is asked for again until it would end.
constexpr int kErrorLeaseRenewRefused = 100500177;
// Seconds from a refused or failed renewal to the next request.
constexpr int64_t kRefusedRenewalRetrySec = 5;

enum LiftRequestResult : int
{
  LIFT_RESULT_NONE = 0,     // nothing outstanding: the call may be sent (again)
  LIFT_RESULT_WAITING = 1,  // sent, reply not handled yet
  LIFT_RESULT_SUCCESS = 2,  // status SUCCESS, reply in response
  LIFT_RESULT_FAILED = 3,   // the call failed or the reply carried another status
};

// One awaited lift call. Only its LiftRideLink writes it: the link sends the request and its
// callback stores the reply (under the slot's lock, before the result); others read copies.
template <class Request, class Response>
class LiftRequestSlot
{
public:
  int Result() const {return result_.load();}
  // Seconds (the link's clock) of the last reply that stamps it; -1 before.
  int64_t ReplyTime() const {return reply_time_.load();}
  Response Reply() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return response_;
  }
  Request LastRequest() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return request_;
  }

private:
  friend class LiftRideLink;

  mutable std::mutex mutex_;
  std::atomic<int> result_{LIFT_RESULT_NONE};
  std::atomic<int64_t> reply_time_{-1};
  Request request_;
  Response response_;
  // Answers on their way that were asked for before the slot was forgotten; guarded.
  int stale_answers_ = 0;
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
// a renewal reply that names another lease raises LeaseBroken(), which the ride's own step on
// the scheduler thread turns into its error status; the ride keeps the id it held.
//
// A lease answer the ride does not count is given back (LiftSystemClient::GiveBack): a grant
// refused for what it carries, a renewal naming another lease than the one held, and a renewal
// granted for a lease the ride no longer holds (it ran out on the ride's clock, or was given
// back while the renewal was on its way).
//
// Time is the ride's steady clock, read as seconds since the epoch (anchored to the wall clock
// when the clock is set) so that the lift system's lease stamps compare with it.
class LiftRideLink : public LiftSystemObserver
{
public:
  using Clock = std::shared_ptr<const common_util::SteadyClock>;

  explicit LiftRideLink(std::string robot_id, Clock clock = nullptr);
  ~LiftRideLink() override;

  LiftRideLink(const LiftRideLink &) = delete;
  LiftRideLink & operator=(const LiftRideLink &) = delete;

  // Before Attach: the clock of every time this link and its ride measure (null: steady clock).
  void SetClock(Clock clock);
  const common_util::SteadyClock & SteadyClock() const {return *clock_;}
  // Seconds since the epoch on the link's clock.
  int64_t Now() const;

  // Becomes the current observer of `client` (null: the process-wide client).
  void Attach(std::shared_ptr<LiftSystemClient> client = nullptr);
  // Stops being the observer, if it still is; afterwards no callback reaches this object.
  void Detach();
  bool Attached() const;

  // The slots, for reading; only the operations below change them.
  LiftRequestSet & Requests() {return requests_;}
  const LiftRequestSet & Requests() const {return requests_;}

  // Sends `request` with `call`; the slot awaits its answer from now on.
  template <class Request, class Response>
  void Send(
    LiftRequestSlot<Request, Response> & slot, void (LiftSystemClient::*call)(const Request &),
    const Request & request);
  // Sends the slot's last request again.
  template <class Request, class Response>
  void Resend(
    LiftRequestSlot<Request, Response> & slot, void (LiftSystemClient::*call)(const Request &));
  // The slot's answer has been used: the call may be sent again.
  template <class Request, class Response>
  void Free(LiftRequestSlot<Request, Response> & slot) {slot.result_.store(LIFT_RESULT_NONE);}
  // Earlier answers no longer count: the slot starts afresh and an answer on its way is dropped.
  template <class Request, class Response>
  void Forget(LiftRequestSlot<Request, Response> & slot);

  // True while `lease` is held and valid. Renews it once fewer than `renew_before_sec` seconds
  // remain (half of what the last renewal granted, when that was no more: a lease shorter than
  // the renewal time is not renewed on every check) and no renewal is under way; a refused or failed renewal is asked again every
  // kRefusedRenewalRetrySec seconds. False (and the lease forgotten) when it is missing or has
  // run out, with error 100500133 (waiting point) or 100500134 (lift).
  bool CheckValid(LiftLease lease, int64_t renew_before_sec);
  // A renewal answered for another waiting point or lift: the ride must fail.
  bool LeaseBroken() const {return lease_broken_.load();}

  // Sends EndTakeLift unless one is outstanding or answered (then resets an answered slot);
  // false when the last one failed.
  bool EndOnceTakeLift();
  // Ends the lift use anew: an answered EndTakeLift is forgotten and the end sent again,
  // unless one is on its way.
  bool EndTakeLiftAgain();
  // Gives back whatever lease is still valid (AbandonLiftWaitPoint, AbandonLift) and forgets
  // both. The first gives back only the waiting point.
  void AbandonWaitPoint();
  void AbandonLeases();

  std::string WaitPointId() const;
  std::string LiftId() const;
  int64_t WaitPointValidUntil() const {return wait_point_valid_until_.load();}
  int64_t LiftValidUntil() const {return lift_valid_until_.load();}
  const std::string & RobotId() const {return robot_id_;}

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
  bool HoldsLease(const std::string & robot_id, const ReservedLease & lease) const override;

private:
  // Stores an answer: `reply` (when given) and the reply time (when `stamp`), then `result`.
  // False, with nothing stored, for an answer to a request sent before the slot was forgotten.
  template <class Request, class Response>
  bool Store(
    LiftRequestSlot<Request, Response> & slot, int result,
    const typename std::decay<Response>::type * reply, bool stamp);
  // The renewal replies: status SUCCESS and the held id renew the lease; a refused renewal
  // (another status) is asked again after kRefusedRenewalRetrySec while the lease lasts; another
  // id breaks the ride and is given back.
  template <class Request, class Reply>
  void RenewalReply(
    bool ok, const Reply & reply, const std::string & reply_id, const std::string * held_id,
    std::atomic<int64_t> * valid_until, std::atomic<int64_t> * granted,
    LiftRequestSlot<Request, Reply> * slot, int mismatch_code, const char * mismatch_text, const char * lease_name,
    const char * expired_text);
  // A lift call that failed on its way may have reserved `lift_id`: given back unless held.
  void GiveBackAskedLift(const std::string & lift_id);

  const std::string robot_id_;
  Clock clock_;
  // Wall-clock time minus the clock's time when the clock was set.
  std::chrono::nanoseconds epoch_offset_{0};
  std::shared_ptr<LiftSystemClient> client_;
  LiftRequestSet requests_;

  mutable std::mutex ids_mutex_;  // guards the two ids
  std::string wait_point_id_;
  std::string lift_id_;
  std::atomic<int64_t> wait_point_valid_until_{-1};
  std::atomic<int64_t> lift_valid_until_{-1};
  // Seconds the last renewal of each lease granted; -1 after a first grant.
  std::atomic<int64_t> wait_point_granted_{-1};
  std::atomic<int64_t> lift_granted_{-1};
  std::atomic<bool> lease_broken_{false};
};

template <class Request, class Response>
void LiftRideLink::Send(
  LiftRequestSlot<Request, Response> & slot, void (LiftSystemClient::*call)(const Request &),
  const Request & request)
{
  {
    std::lock_guard<std::mutex> lock(slot.mutex_);
    slot.request_ = request;
  }
  Resend(slot, call);
}

template <class Request, class Response>
void LiftRideLink::Resend(
  LiftRequestSlot<Request, Response> & slot, void (LiftSystemClient::*call)(const Request &))
{
  // Waiting before the call: its answer may come before the call returns.
  slot.result_.store(LIFT_RESULT_WAITING);
  if (client_) {
    (client_.get()->*call)(slot.LastRequest());
  }
}

template <class Request, class Response>
void LiftRideLink::Forget(LiftRequestSlot<Request, Response> & slot)
{
  std::lock_guard<std::mutex> lock(slot.mutex_);
  if (slot.result_.load() == LIFT_RESULT_WAITING) {
    ++slot.stale_answers_;
  }
  slot.response_ = Response();
  slot.reply_time_.store(-1);
  slot.result_.store(LIFT_RESULT_NONE);
}

}  // namespace task_center

#endif  // TASK_CENTER_TASK_LIFT_RIDE_LINK_H
