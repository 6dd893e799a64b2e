// A scripted lift-system server for tests of the lift client and the elevator ride. Each method
// answers from a per-method script: the reply to send (default: status SUCCESS), an optional
// gRPC failure, and a gate that holds the call back. A lift told to refuse answers every call
// with its refusal, whatever the scripts say.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/lift_system_cloud.grpc.pb.h"
#include "support/grpc/call_gate.h"

namespace velkaron_test {

class ScriptedLiftService : public lift_system_cloud::LifySystemService::Service {
 public:
  // Fills the reply of one call of `method` (the n-th call of it, counted from 1).
  template <class Reply>
  using Script = std::function<grpc::Status(int n, Reply* reply)>;

  ScriptedLiftService() = default;

  Script<lift_system_cloud::GetTakeLiftWaitPointRsp> wait_point;
  Script<lift_system_cloud::GetLiftRsp> get_lift;
  Script<lift_system_cloud::OrderLiftRsp> order_lift;
  Script<lift_system_cloud::GetLiftArrivedInfoRsp> arrived;
  Script<lift_system_cloud::OperateLiftDoorRsp> door;
  Script<lift_system_cloud::EndTakeLiftRsp> end_take;
  Script<lift_system_cloud::GetLiftDeviceInfoRsp> device_info;
  Script<lift_system_cloud::ContinueUseLiftWaitPointRsp> continue_wait_point;
  Script<lift_system_cloud::ContinueUseLiftRsp> continue_lift;

  // A plain ride from floor 1 to floor 2: the lift's waiting point "WP1" at (1, 1); lift "L1"
  // with its waiting and boarding points at (2, 0) and (3, 0) on the start floor and at (2, 5)
  // and (3, 5, yaw 1) on the target floor; the order accepted; the car at the start floor on the
  // first poll, then on its way, then at the target floor. Points and slots stay valid 300 s.
  void ScriptPlainRide() {
    wait_point = [](int, lift_system_cloud::GetTakeLiftWaitPointRsp* r) {
      r->set_lift_wait_point_id("WP1");
      r->set_lift_id("L1");
      SetPose(r->mutable_lift_wait_point(), 1, 1);
      r->set_reflush_time(WallSeconds());
      r->set_remain_valid_time(300);
      return grpc::Status::OK;
    };
    get_lift = [](int, lift_system_cloud::GetLiftRsp* r) {
      r->set_lift_id("L1");
      auto* set = r->mutable_take_lift_point_set();
      SetPose(set->mutable_cur_map_wait_lift_p(), 2, 0);
      SetPose(set->mutable_cur_map_take_lift_p(), 3, 0);
      SetPose(set->mutable_tar_map_wait_lift_p(), 2, 5);
      SetPose(set->mutable_tar_map_take_lift_p(), 3, 5, 1.0);
      r->set_reflush_time(WallSeconds());
      r->set_remain_valid_time(300);
      return grpc::Status::OK;
    };
    order_lift = [](int, lift_system_cloud::OrderLiftRsp* r) {
      r->set_origin_floor(1);
      r->set_target_floor(2);
      return grpc::Status::OK;
    };
    arrived = [](int n, lift_system_cloud::GetLiftArrivedInfoRsp* r) {
      r->set_lift_status(n == 1 ? lift_system_cloud::ARRIVE_START_FLOOR
                         : n == 2 ? lift_system_cloud::WAIT_ARRIVE_TARGET_FLOOR
                                  : lift_system_cloud::ARRIVE_TARGET_FLOOR);
      return grpc::Status::OK;
    };
  }

  // Every call is held here before it is answered (open by default).
  CallGate gate{true};

  // From now on every call is answered with `code` as its status (the scripts' replies
  // otherwise); SUCCESS answers as scripted again.
  void Refuse(lift_system_cloud::StatusCode code) { refusal_ = code; }

  // Method names in arrival order ("GetLift", "OperateLiftDoor(open)", ...).
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  int Count(const std::string& method) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& c : calls_) n += c == method ? 1 : 0;
    return n;
  }
  std::vector<lift_system_cloud::OperateLiftDoorReq> DoorRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return doors_;
  }

  grpc::Status GetTakeLiftWaitPoint(grpc::ServerContext* c, const lift_system_cloud::GetTakeLiftWaitPointReq*,
                                    lift_system_cloud::GetTakeLiftWaitPointRsp* r) override {
    return Answer(c, "GetTakeLiftWaitPoint", wait_point, r);
  }
  grpc::Status GetLift(grpc::ServerContext* c, const lift_system_cloud::GetLiftReq*,
                       lift_system_cloud::GetLiftRsp* r) override {
    if (!get_lift_gate.Hold(c)) return grpc::Status::CANCELLED;
    return Answer(c, "GetLift", get_lift, r);
  }
  grpc::Status OrderLift(grpc::ServerContext* c, const lift_system_cloud::OrderLiftReq*,
                         lift_system_cloud::OrderLiftRsp* r) override {
    return Answer(c, "OrderLift", order_lift, r);
  }
  grpc::Status GetLiftArrivedInfo(grpc::ServerContext* c, const lift_system_cloud::GetLiftArrivedInfoReq*,
                                  lift_system_cloud::GetLiftArrivedInfoRsp* r) override {
    return Answer(c, "GetLiftArrivedInfo", arrived, r);
  }
  grpc::Status OperateLiftDoor(grpc::ServerContext* c, const lift_system_cloud::OperateLiftDoorReq* q,
                               lift_system_cloud::OperateLiftDoorRsp* r) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      doors_.push_back(*q);
    }
    return Answer(c, q->open_door() ? "OperateLiftDoor(open)" : "OperateLiftDoor(close)", door, r);
  }
  grpc::Status EndTakeLift(grpc::ServerContext* c, const lift_system_cloud::EndTakeLiftReq*,
                           lift_system_cloud::EndTakeLiftRsp* r) override {
    return Answer(c, "EndTakeLift", end_take, r);
  }
  grpc::Status GetLiftDeviceInfo(grpc::ServerContext* c, const lift_system_cloud::GetLiftDeviceInfoReq*,
                                 lift_system_cloud::GetLiftDeviceInfoRsp* r) override {
    return Answer(c, "GetLiftDeviceInfo", device_info, r);
  }
  grpc::Status ContinueUseLiftWaitPoint(grpc::ServerContext* c,
                                        const lift_system_cloud::ContinueUseLiftWaitPointReq*,
                                        lift_system_cloud::ContinueUseLiftWaitPointRsp* r) override {
    return Answer(c, "ContinueUseLiftWaitPoint", continue_wait_point, r);
  }
  grpc::Status ContinueUseLift(grpc::ServerContext* c, const lift_system_cloud::ContinueUseLiftReq*,
                               lift_system_cloud::ContinueUseLiftRsp* r) override {
    return Answer(c, "ContinueUseLift", continue_lift, r);
  }
  grpc::Status AbandonLiftWaitPoint(grpc::ServerContext* c, const lift_system_cloud::AbandonLiftWaitPointReq* q,
                                    lift_system_cloud::AbandonLiftWaitPointRsp* r) override {
    Given(q->robot_id() + " wait point " + q->lift_wait_point_id());
    return Answer<lift_system_cloud::AbandonLiftWaitPointRsp>(c, "AbandonLiftWaitPoint", nullptr, r);
  }
  grpc::Status AbandonLift(grpc::ServerContext* c, const lift_system_cloud::AbandonLiftReq* q,
                           lift_system_cloud::AbandonLiftRsp* r) override {
    Given(q->robot_id() + " lift " + q->lift_id());
    return Answer<lift_system_cloud::AbandonLiftRsp>(c, "AbandonLift", nullptr, r);
  }

  // What was given back, in arrival order: "<robot> lift <id>", "<robot> wait point <id>".
  std::vector<std::string> GivenBack() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return given_back_;
  }

  // Holds GetLift calls only, on top of `gate` (open by default).
  CallGate get_lift_gate{true};

 private:
  static int32_t WallSeconds() {
    return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
  }
  template <class Pose>
  static void SetPose(Pose* pose, double x, double y, double yaw = 0.0) {
    pose->set_x(x);
    pose->set_y(y);
    pose->set_yaw(yaw);
  }

  void Given(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    given_back_.push_back(what);
  }

  template <class Reply>
  grpc::Status Answer(grpc::ServerContext* context, const std::string& method,
                      const Script<Reply>& script, Reply* reply) {
    int n = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(method);
      n = ++counts_[method];
    }
    if (!gate.Hold(context)) return grpc::Status::CANCELLED;
    grpc::Status status = grpc::Status::OK;
    if (script && reply != nullptr) status = script(n, reply);
    const auto refusal = static_cast<lift_system_cloud::StatusCode>(refusal_.load());
    if (refusal != lift_system_cloud::SUCCESS && reply != nullptr) reply->set_status_code(refusal);
    return status;
  }

  std::atomic<int> refusal_{lift_system_cloud::SUCCESS};
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, int> counts_;
  std::vector<lift_system_cloud::OperateLiftDoorReq> doors_;
  std::vector<std::string> given_back_;
};

}  // namespace velkaron_test
