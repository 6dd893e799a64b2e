/*
 * Carries a ride's requests to the lift system and keeps the two leases it can hold, one on a wait
 * point and one on a lift. Answers arrive in the Cb methods, which check them, update the lease
 * and then store a result in the request's slot for the ride to poll. CheckValid has to be called
 * regularly, as it both notices a lapsed lease and asks for its renewal. A lease end of -1 means
 * that none is held, and grants that cannot be used are given back.
 */
#include "task_center/task/lift_ride_link.h"

#include <utility>

#include "common_util/grpc/wire_time.h"
#include "common_util/outside_values.h"
#include "task_center/error_report.h"

namespace task_center
{

namespace
{

constexpr int kErrorWaitPointInvalid = 100500133;
constexpr int kErrorLiftInvalid = 100500134;
constexpr int kErrorWaitPointRenewMismatch = 100500135;
constexpr int kErrorLiftRenewMismatch = 100500136;
constexpr int kErrorGetWaitPoint = 100500131;
constexpr int kErrorEndLiftUnexpected = 100500132;
constexpr int kErrorGetLift = 100500137;
constexpr int kErrorOrderLift = 100500138;
constexpr int kErrorArrivedInfo = 100500139;
constexpr int kErrorDoor = 100500140;
constexpr int kErrorEndTakeLift = 100500141;
constexpr int kErrorDeviceInfo = 100500142;

// The end of a lease the lift system granted: reflush_time (seconds since the epoch) plus
// remain_valid_time (seconds), added in 64 bits; false when it is no time the wire can carry.
template <class Reply>
bool LeaseEnd(const Reply & reply, int64_t * end)
{
  // For example, a reflush_time of 1000 and a remain_valid_time of 30 end the lease at 1030.
  return common_util::WireSeconds(
    static_cast<int64_t>(reply.reflush_time()) + reply.remain_valid_time(), end);
}

// A point the lift system sent is driven to or localized at: a missing one is the ride's to
// notice, one that is there must be usable.
bool UsableIfPresent(bool present, const pose::Pose & point)
{
  return !present || UsablePlanePose(point.x(), point.y(), point.yaw());
}

// One unusable point is enough to refuse the whole set; points that are absent pass.
bool UsablePoints(const lift_system_cloud::TakeLiftPointSet & set)
{
  return UsableIfPresent(set.has_cur_map_wait_lift_p(), set.cur_map_wait_lift_p()) &&
         UsableIfPresent(set.has_cur_map_take_lift_p(), set.cur_map_take_lift_p()) &&
         UsableIfPresent(set.has_tar_map_wait_lift_p(), set.tar_map_wait_lift_p()) &&
         UsableIfPresent(set.has_tar_map_take_lift_p(), set.tar_map_take_lift_p());
}

}  // namespace

LiftRideLink::LiftRideLink(std::string robot_id, Clock clock)
: robot_id_(std::move(robot_id))
{
  // Set through SetClock, so that a null clock is replaced and the epoch offset is ready before
  // the first Now().
  SetClock(std::move(clock));
}

LiftRideLink::~LiftRideLink()
{
  // The observer is cleared before the leases are taken: a callback storing a grant after the
  // exchanges below would leave it reserved.
  Detach();
  // A grant that landed after the ride gave its leases back is still held: nobody else can
  // return it once this link is gone.
  const int64_t now = Now();
  // The exchange reads the end and marks the lease as not held in one step, so no other caller can
  // give the same lease back a second time.
  const int64_t wait_point_end = wait_point_valid_until_.exchange(-1);
  const int64_t lift_end = lift_valid_until_.exchange(-1);
  if (client_ && wait_point_end != -1 && now < wait_point_end) {
    client_->ReturnWaitPoint(robot_id_, WaitPointId());
  }
  if (client_ && lift_end != -1 && now < lift_end) {
    client_->ReturnLift(robot_id_, LiftId());
  }
}

// Must be called before Now() is used with a new clock, because the offset belongs to the clock it
// was measured with.
void LiftRideLink::SetClock(Clock clock)
{
  clock_ = clock ? std::move(clock) : common_util::SystemSteadyClock();
  // The offset turns steady time into seconds since the epoch, the scale of the lease ends. If the
  // system clock shows 5000 s when the steady clock shows 400 s, the offset is 4600 s, and a
  // steady time of 410 s reads as 5010. A later jump of the system clock does not move Now().
  epoch_offset_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
    std::chrono::system_clock::now().time_since_epoch() - clock_->Now().time_since_epoch());
}

int64_t LiftRideLink::Now() const
{
  return std::chrono::duration_cast<std::chrono::seconds>(
    clock_->Now().time_since_epoch() + epoch_offset_).count();
}

void LiftRideLink::Attach(std::shared_ptr<LiftSystemClient> client)
{
  // Without a client given, the shared instance is used. The result is still checked for null here
  // and wherever a request is sent.
  client_ = client ? std::move(client) : LiftSystemClient::GetInstance();
  if (client_) {
    client_->SetObserver(this);
  }
}

// Only the observer is cleared. client_ is kept, because the destructor still returns leases
// through it.
void LiftRideLink::Detach()
{
  if (client_) {
    client_->ClearObserver(this);
  }
}

bool LiftRideLink::Attached() const
{
  return client_ != nullptr;
}

// Returns a copy made under the mutex, as a callback may replace the id while the ride builds a
// request.
std::string LiftRideLink::WaitPointId() const
{
  std::lock_guard<std::mutex> lock(ids_mutex_);
  return wait_point_id_;
}

std::string LiftRideLink::LiftId() const
{
  std::lock_guard<std::mutex> lock(ids_mutex_);
  return lift_id_;
}

// Puts one answer into its slot; each callback ends here. A null reply leaves the earlier response
// in place, and stamp records the time of the answer, from which retry periods are measured.
template <class Request, class Response>
bool LiftRideLink::Store(
  LiftRequestSlot<Request, Response> & slot, int result,
  const typename std::decay<Response>::type * reply, bool stamp)
{
  std::lock_guard<std::mutex> lock(slot.mutex_);
  // Each outdated answer still expected uses up one count and is dropped. With a count of 1, the
  // first answer is ignored and the next one is stored.
  if (slot.stale_answers_ > 0) {
    --slot.stale_answers_;
    return false;
  }
  if (reply) {
    slot.response_ = *reply;
  }
  if (stamp) {
    slot.reply_time_.store(Now());
  }
  // Stored last: a poller that reads the result without the lock then finds the response and the
  // reply time already filled in.
  slot.result_.store(result);
  return true;
}

// Returns false, with an error reported, once the lease is not held or has run out. While it lasts
// the answer is true, and a renewal is sent on the way if the end is near and none is pending. A
// refused renewal does not make the lease invalid before its end.
bool LiftRideLink::CheckValid(LiftLease lease, int64_t renew_before_sec)
{
  if (lease == LiftLease::kNone) {
    return true;
  }
  const bool wait_point = lease == LiftLease::kWaitPoint;
  std::atomic<int64_t> & valid_until = wait_point ? wait_point_valid_until_ : lift_valid_until_;
  const int64_t granted = (wait_point ? wait_point_granted_ : lift_granted_).load();
  const int code = wait_point ? kErrorWaitPointInvalid : kErrorLiftInvalid;
  const char * text = wait_point ? "wait lift point invalid, task failed" : "lift invalid, task failed";
  const int64_t end = valid_until.load();
  if (end == -1) {
    ReportError(code, "%s", text);
    return false;
  }
  const int64_t now = Now();
  if (now >= end) {
    // Marked as not held, so that nothing later tries to give back or renew a lapsed lease.
    valid_until.store(-1);
    ReportError(code, "%s", text);
    return false;
  }
  // A renewed lease no longer than the renewal window would be due again at once, so half its
  // length is used instead. With renew_before_sec at 30, a lease renewed for 20 s is asked for
  // again in its last 10 s, and one renewed for 100 s in its last 30 s. Before the first renewal
  // granted is -1 and the full window applies.
  const int64_t window = granted != -1 && granted <= renew_before_sec ? granted / 2 :
    renew_before_sec;
  if (end - now >= window || !client_) {
    return true;
  }
  // A renewal is asked once no answer is awaited and a refusal is old enough to ask again.
  const auto renewal_due = [now](const auto & slot) {
      // A reply time of -1 means there is no refusal to wait out. A slot that is waiting or has
      // failed is not asked again.
      const int64_t refused = slot.ReplyTime();
      return slot.Result() == LIFT_RESULT_NONE &&
             (refused == -1 || now - refused >= kRefusedRenewalRetrySec);
    };
  if (wait_point) {
    auto & slot = requests_.continue_use_lift_wait_point;
    if (!renewal_due(slot)) {
      return true;
    }
    lift_system_cloud::ContinueUseLiftWaitPointReq request;
    request.set_robot_id(robot_id_);
    request.set_lift_wait_point_id(WaitPointId());
    Send(slot, &LiftSystemClient::ContinueUseLiftWaitPoint, request);
  } else {
    auto & slot = requests_.continue_use_lift;
    if (!renewal_due(slot)) {
      return true;
    }
    lift_system_cloud::ContinueUseLiftReq request;
    request.set_robot_id(robot_id_);
    request.set_lift_id(LiftId());
    Send(slot, &LiftSystemClient::ContinueUseLift, request);
  }
  return true;
}

// Made to be polled: the first call sends the request, later ones follow its slot. True means only
// that nothing has failed so far, as it is returned on sending, while waiting and on success
// alike.
bool LiftRideLink::EndOnceTakeLift()
{
  auto & slot = requests_.end_take_lift;
  const int result = slot.Result();
  switch (result) {
    case LIFT_RESULT_SUCCESS:
      // The slot is freed once its success has been seen, so that it can serve another request.
      Free(slot);
      return true;
    case LIFT_RESULT_WAITING:
      return true;
    case LIFT_RESULT_NONE: {
        lift_system_cloud::EndTakeLiftReq request;
        request.set_robot_id(robot_id_);
        request.set_is_tmp_cancel(false);
        request.set_lift_id(LiftId());
        Send(slot, &LiftSystemClient::EndTakeLift, request);
        return true;
      }
    case LIFT_RESULT_FAILED:
      ReportError(kErrorDoor, "operator lift door failed");
      return false;
    default:
      ReportError(kErrorEndLiftUnexpected, "EndOnceTakeLift unexpect grpc status : %d", result);
      return false;
  }
}

// Frees a finished slot first, so that an old outcome is not taken for the answer to this request.
// One still waiting is left alone and no second request is sent.
bool LiftRideLink::EndTakeLiftAgain()
{
  auto & slot = requests_.end_take_lift;
  const int result = slot.Result();
  if (result == LIFT_RESULT_SUCCESS || result == LIFT_RESULT_FAILED) {
    Free(slot);
  }
  return EndOnceTakeLift();
}

void LiftRideLink::AbandonWaitPoint()
{
  // Taking the end out first means that a second call finds -1 and sends nothing. A lease already
  // past its end is dropped without a request.
  const int64_t end = wait_point_valid_until_.exchange(-1);
  if (end != -1 && Now() < end && client_) {
    lift_system_cloud::AbandonLiftWaitPointReq request;
    request.set_robot_id(robot_id_);
    request.set_lift_wait_point_id(WaitPointId());
    request.set_abandon_reason(lift_system_cloud::NORMAL);
    client_->AbandonLiftWaitPoint(request);
  }
}

// Gives back whatever the ride still holds. Either lease may be missing, and calling it again is
// harmless.
void LiftRideLink::AbandonLeases()
{
  AbandonWaitPoint();
  const int64_t end = lift_valid_until_.exchange(-1);
  if (end != -1 && Now() < end && client_) {
    lift_system_cloud::AbandonLiftReq request;
    request.set_robot_id(robot_id_);
    request.set_lift_id(LiftId());
    client_->AbandonLift(request);
  }
}

// Handles the renewal answer for both kinds of lease. The slot returns to NONE with a stamp when
// the renewal was refused or failed, to be asked again later, and to NONE without one when it
// succeeded. It becomes FAILED when the reply names another id or the lease is no longer held.
// held_id must point to an id guarded by ids_mutex_.
template <class Request, class Reply>
void LiftRideLink::RenewalReply(
  bool ok, const Reply & reply, const std::string & reply_id, const std::string * held_id,
  std::atomic<int64_t> * valid_until, std::atomic<int64_t> * granted,
  LiftRequestSlot<Request, Reply> * slot, int mismatch_code,
  const char * mismatch_text, const char * lease_name, const char * expired_text)
{
  if (!ok) {
    // A failed call waits out the same retry period as a refusal: no resend every cycle.
    Store(*slot, LIFT_RESULT_NONE, nullptr, true);
    return;
  }
  if (reply.status_code() != lift_system_cloud::SUCCESS) {
    // Refused: the lease is not extended; asked again while it lasts.
    ReportError(kErrorLeaseRenewRefused, "renew %s refused, ret status code : %d", lease_name,
      reply.status_code());
    Store(*slot, LIFT_RESULT_NONE, &reply, true);
    return;
  }
  bool mismatch = false;
  {
    // The lock covers only the comparison and is gone before the client is called, as HoldsLease
    // takes the same mutex.
    std::lock_guard<std::mutex> lock(ids_mutex_);
    mismatch = reply_id != *held_id;
  }
  if (mismatch) {
    // The ride keeps the id it holds, for its end to give back; the one named was never asked
    // for and goes back at once.
    ReportError(mismatch_code, "%s", mismatch_text);
    // Set before the slot's result, so that whoever sees FAILED can also see that the lease is
    // broken.
    lease_broken_.store(true);
    if (client_) {
      client_->GiveBack(robot_id_, reply);
    }
    Store(*slot, LIFT_RESULT_FAILED, &reply, false);
    return;
  }
  int64_t renewed_until = 0;
  if (!LeaseEnd(reply, &renewed_until)) {
    ReportError(kErrorLeaseRenewRefused, "renew %s answered a time out of range", lease_name);
    Store(*slot, LIFT_RESULT_NONE, &reply, true);  // as refused: asked again while it lasts
    return;
  }
  const int64_t end = valid_until->load();
  const int64_t now = Now();
  // The answer may come late, so the lease must still be held and running at this moment to be
  // extended.
  if (end != -1 && now < end) {
    // Keeps the length of the renewed lease for CheckValid's window: renewed until 1030 at time
    // 1000, it is 30.
    granted->store(renewed_until - now);
    valid_until->store(renewed_until);
    {
      // This lock has its own block because Store takes the same mutex and would block on it.
      std::lock_guard<std::mutex> lock(slot->mutex_);
      slot->reply_time_.store(-1);  // no refusal to wait out
    }
    Store(*slot, LIFT_RESULT_NONE, &reply, false);
    return;
  }
  valid_until->store(-1);
  RCLCPP_INFO(TaskCenterLogger(), "%s", expired_text);
  // Renewed for a lease the ride no longer holds (it ran out, or was given back while the
  // renewal was on its way): the renewal reserved it again, for nobody.
  if (client_) {
    client_->GiveBack(robot_id_, reply);
  }
  Store(*slot, LIFT_RESULT_FAILED, &reply, false);
}

void LiftRideLink::ContinueUseLiftWaitPointCb(
  bool ok, const lift_system_cloud::ContinueUseLiftWaitPointRsp & reply)
{
  // The held id goes in by address, not as a copy, so that it is read under the lock when the
  // comparison is made.
  RenewalReply(ok, reply, reply.lift_wait_point_id(), &wait_point_id_, &wait_point_valid_until_,
    &wait_point_granted_, &requests_.continue_use_lift_wait_point,
    kErrorWaitPointRenewMismatch,
    "renew wait lift point, but rsp wait lift point id inconsistent", "wait lift point",
    "wait lift point is invalid, renew failed");
}

void LiftRideLink::ContinueUseLiftCb(bool ok, const lift_system_cloud::ContinueUseLiftRsp & reply)
{
  RenewalReply(ok, reply, reply.lift_id(), &lift_id_, &lift_valid_until_, &lift_granted_,
    &requests_.continue_use_lift, kErrorLiftRenewMismatch,
    "renew lift, but rsp lift id inconsistent", "lift", "lift  is invalid, renew failed");
}

// Tells whether a lease is the one this ride holds now. Only the -1 mark is looked at, not the
// clock, so a lease past its end counts as held until CheckValid or an abandon clears it.
bool LiftRideLink::HoldsLease(const std::string & robot_id, const ReservedLease & lease) const
{
  if (robot_id != robot_id_) {
    return false;
  }
  std::lock_guard<std::mutex> lock(ids_mutex_);
  if (lease.lift) {
    return lift_valid_until_.load() != -1 && lift_id_ == lease.id;
  }
  return wait_point_valid_until_.load() != -1 && wait_point_id_ == lease.id;
}

// Takes the grant of a wait point. The lease is recorded only if the reply has an id, a usable
// point or none, and a valid end.
void LiftRideLink::GetTakeLiftWaitPointCb(
  bool ok, const lift_system_cloud::GetTakeLiftWaitPointRsp & reply)
{
  auto & slot = requests_.get_take_lift_wait_point;
  if (!ok) {
    Store(slot, LIFT_RESULT_FAILED, nullptr, false);
    return;
  }
  if (reply.status_code() != lift_system_cloud::SUCCESS) {
    ReportError(kErrorGetWaitPoint, "get take lift wait point failed, ret status code : %d",
      reply.status_code());
    Store(slot, LIFT_RESULT_FAILED, nullptr, false);
    return;
  }
  int64_t end = 0;
  if (reply.lift_wait_point_id().empty() ||
    !UsableIfPresent(reply.has_lift_wait_point(), reply.lift_wait_point()) ||
    !LeaseEnd(reply, &end))
  {
    ReportError(kErrorGetWaitPoint, "take lift wait point reply refused: no id, point or time");
    // The status was SUCCESS, so the wait point is reserved although the ride cannot use it: it is
    // given back.
    if (client_) {
      client_->GiveBack(robot_id_, reply);
    }
    Store(slot, LIFT_RESULT_FAILED, nullptr, false);
    return;
  }
  {
    // The id is written before the lease end. In the reverse order, a reader could see a lease in
    // force and pair it with the previous id.
    std::lock_guard<std::mutex> lock(ids_mutex_);
    wait_point_id_ = reply.lift_wait_point_id();
  }
  // Not renewed yet: CheckValid then uses its full renewal window.
  wait_point_granted_.store(-1);
  wait_point_valid_until_.store(end);
  Store(slot, LIFT_RESULT_SUCCESS, &reply, false);
}

// Takes the grant of a lift. An occupied lift is not a failure and leaves the slot open for
// another try; a refusal, an unusable reply or a call that failed ends in FAILED.
void LiftRideLink::GetLiftCb(bool ok, const lift_system_cloud::GetLiftRsp & reply)
{
  auto & slot = requests_.get_lift;
  if (!ok) {
    // A call without an answer (its deadline passed) may have been granted: the lift asked for
    // is given back rather than left reserved until its lease lapses.
    GiveBackAskedLift(slot.LastRequest().lift_id());
    Store(slot, LIFT_RESULT_FAILED, nullptr, false);
    return;
  }
  if (reply.status_code() == lift_system_cloud::LIFT_OCCUPIED) {
    // The stamp records when the lift was found occupied, so that the next try can be spaced from
    // it.
    Store(slot, LIFT_RESULT_NONE, nullptr, true);
    return;
  }
  if (reply.status_code() != lift_system_cloud::SUCCESS) {
    ReportError(kErrorGetLift, "get lift failed, ret status code : %d", reply.status_code());
    Store(slot, LIFT_RESULT_FAILED, nullptr, false);
    return;
  }
  int64_t end = 0;
  if (reply.lift_id().empty() || !UsablePoints(reply.take_lift_point_set()) ||
    !LeaseEnd(reply, &end))
  {
    ReportError(kErrorGetLift, "get lift reply refused: no id, a point or time out of range");
    if (client_) {
      client_->GiveBack(robot_id_, reply);
    }
    Store(slot, LIFT_RESULT_FAILED, nullptr, false);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(ids_mutex_);
    // The lift granted may differ from the one noted before. Its id replaces the old one, and
    // later requests read it through LiftId().
    if (reply.lift_id() != lift_id_) {
      RCLCPP_INFO(TaskCenterLogger(),
        "assign lift id not match current wait lift point, try use new lift");
    }
    lift_id_ = reply.lift_id();
  }
  lift_granted_.store(-1);
  lift_valid_until_.store(end);
  Store(slot, LIFT_RESULT_SUCCESS, &reply, true);
}

// Returns a lift whose grant is uncertain. If the ride already holds a lease on that very lift,
// nothing is sent, since returning it would give up the lease in use.
void LiftRideLink::GiveBackAskedLift(const std::string & lift_id)
{
  if (client_ == nullptr || lift_id.empty() ||
    HoldsLease(robot_id_, ReservedLease{true, lift_id}))
  {
    return;
  }
  RCLCPP_INFO(TaskCenterLogger(), "lift %s asked for without an answer: given back",
    lift_id.c_str());
  client_->ReturnLift(robot_id_, lift_id);
}

void LiftRideLink::OrderLiftCb(bool ok, const lift_system_cloud::OrderLiftRsp & reply)
{
  auto & slot = requests_.order_lift;
  if (!ok) {
    Store(slot, LIFT_RESULT_FAILED, nullptr, false);
    return;
  }
  if (reply.status_code() != lift_system_cloud::SUCCESS) {
    ReportError(kErrorOrderLift, "call lift failed, ret status code : %d", reply.status_code());
    // The refused reply is stored as well, so that its content can be read next to the FAILED
    // result.
    Store(slot, LIFT_RESULT_FAILED, &reply, false);
    return;
  }
  {
    // Until the first device-info reply the car is taken to stand at the origin floor.
    auto & device = requests_.get_lift_device_info;
    // The floor belongs to the device-info slot, so that slot's mutex is taken. It is released
    // before Store locks the order slot, and the two are not held together.
    std::lock_guard<std::mutex> lock(device.mutex_);
    device.response_.set_current_floor(reply.origin_floor());
  }
  Store(slot, LIFT_RESULT_SUCCESS, &reply, false);
}

void LiftRideLink::GetLiftArrivedInfoCb(
  bool ok, const lift_system_cloud::GetLiftArrivedInfoRsp & reply)
{
  auto & slot = requests_.get_lift_arrived_info;
  if (!ok) {
    Store(slot, LIFT_RESULT_FAILED, nullptr, false);
    return;
  }
  if (reply.status_code() != lift_system_cloud::SUCCESS) {
    ReportError(kErrorArrivedInfo, "call lift failed, ret status code : %d", reply.status_code());
    // The refused reply is not stored, so the slot's response keeps what it held before.
    Store(slot, LIFT_RESULT_FAILED, nullptr, false);
    return;
  }
  Store(slot, LIFT_RESULT_SUCCESS, &reply, true);
}

void LiftRideLink::OpenDoorCb(bool ok, const lift_system_cloud::OperateLiftDoorRsp & reply)
{
  auto & slot = requests_.open_door;
  if (!ok) {
    Store(slot, LIFT_RESULT_FAILED, nullptr, false);
    return;
  }
  if (reply.status_code() != lift_system_cloud::SUCCESS) {
    ReportError(kErrorDoor, "open door failed, ret status code : %d", reply.status_code());
    Store(slot, LIFT_RESULT_FAILED, nullptr, false);
    return;
  }
  // The time of this reply is kept, so that the time since the opening can be measured; closing
  // the door stamps none.
  Store(slot, LIFT_RESULT_SUCCESS, &reply, true);
}

void LiftRideLink::CloseDoorCb(bool ok, const lift_system_cloud::OperateLiftDoorRsp & reply)
{
  auto & slot = requests_.close_door;
  if (!ok) {
    Store(slot, LIFT_RESULT_FAILED, nullptr, false);
    return;
  }
  if (reply.status_code() != lift_system_cloud::SUCCESS) {
    ReportError(kErrorDoor, "close door failed, ret status code : %d", reply.status_code());
    Store(slot, LIFT_RESULT_FAILED, nullptr, false);
    return;
  }
  Store(slot, LIFT_RESULT_SUCCESS, &reply, false);
}

// EndOnceTakeLift reads this result on its next call: SUCCESS frees the slot there, and FAILED
// makes it report an error and return false.
void LiftRideLink::EndTakeLiftCb(bool ok, const lift_system_cloud::EndTakeLiftRsp & reply)
{
  auto & slot = requests_.end_take_lift;
  if (!ok) {
    Store(slot, LIFT_RESULT_FAILED, nullptr, false);
    return;
  }
  if (reply.status_code() != lift_system_cloud::SUCCESS) {
    ReportError(kErrorEndTakeLift, "end once take lift failed, ret status code : %d",
      reply.status_code());
    Store(slot, LIFT_RESULT_FAILED, nullptr, false);
    return;
  }
  Store(slot, LIFT_RESULT_SUCCESS, &reply, false);
}

void LiftRideLink::GetLiftDeviceInfoCb(
  bool ok, const lift_system_cloud::GetLiftDeviceInfoRsp & reply)
{
  auto & slot = requests_.get_lift_device_info;
  if (!ok) {
    // A call that failed changes neither the response nor the reply time, so the last device
    // information stays readable.
    Store(slot, LIFT_RESULT_FAILED, nullptr, false);
    return;
  }
  if (reply.status_code() != lift_system_cloud::SUCCESS) {
    ReportError(kErrorDeviceInfo, "get lift device info failed, ret status code : %d",
      reply.status_code());
    // Stamped too: a reply that lacks information is asked again after the poll's interval.
    Store(slot, LIFT_RESULT_FAILED, &reply, true);
    return;
  }
  Store(slot, LIFT_RESULT_SUCCESS, &reply, true);
}

}  // namespace task_center
