#include "task_center/task/actuator_worker.h"

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "actuator_fixture.h"
#include "support/ros/log_capture.h"
#include "task_center/task/sweep_task_procter.h"

namespace velkaron_test {
namespace {

using task_center::ActuatorOutcome;
using task_center::ActuatorWorker;
using Request = BottomOperate::Request;

Request Marked(int32_t operate_type) {
  Request request;
  request.operate_type = operate_type;
  return request;
}

TEST_F(ActuatorTest, CallsRunOneAtATimeInTheOrderPosted) {
  service_->HoldAnswers(Result(0));
  Watched<std::vector<int32_t>> done;
  ActuatorWorker worker(Call());
  for (int32_t kind : {3, 6, 0}) {
    worker.Post(Marked(kind), [&done](const Request& r, const ActuatorOutcome& o) {
      EXPECT_TRUE(o.Ok());
      done.Update([&](std::vector<int32_t>& all) { all.push_back(r.operate_type); });
    });
  }
  ASSERT_TRUE(service_->WaitForRequests(1));
  // The second call waits for the first reply.
  EXPECT_EQ(service_->RequestCount(), 1u);
  EXPECT_TRUE(worker.Snapshot().in_call);
  // Each later call goes out only once the one before it was answered.
  for (size_t seen : {1u, 2u, 3u}) {
    ASSERT_TRUE(service_->WaitForRequests(seen));
    EXPECT_EQ(service_->RequestCount(), seen);
    service_->ReleaseHeld();
  }
  ASSERT_TRUE(worker.WaitIdle(std::chrono::seconds(10)));
  EXPECT_EQ(done.Get(), (std::vector<int32_t>{3, 6, 0}));
  const auto requests = service_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].operate_type, 3);
  EXPECT_EQ(requests[1].operate_type, 6);
  EXPECT_EQ(requests[2].operate_type, 0);
}

// A finished owner's last switch-offs and the next owner's calls reach the one controller one at
// a time, in the order they were posted, whichever worker posted them.
TEST_F(ActuatorTest, TwoWorkersOfOneControllerTakeTurnsInTheOrderPosted) {
  service_->HoldAnswers(Result(0));
  auto finished = std::make_unique<ActuatorWorker>(Call());
  finished->Post(Marked(3));
  ASSERT_TRUE(service_->WaitForRequests(1));
  std::vector<ActuatorWorker::Job> closes;
  closes.push_back(ActuatorWorker::Job{[] { return std::optional<Request>(Marked(0)); },
                                       ActuatorWorker::Done(), {}});
  finished->Finish(std::move(closes));
  ActuatorWorker next(Call());
  next.Post(Marked(6));
  // The next worker has taken up its call: it is due once the earlier ones have gone.
  ASSERT_TRUE(WaitUntil([&] { return next.Snapshot().in_call; }));
  for (size_t seen : {1u, 2u, 3u}) {
    ASSERT_TRUE(service_->WaitForRequests(seen));
    service_->ReleaseHeld();
  }
  ASSERT_TRUE(next.WaitIdle(std::chrono::seconds(10)));
  finished.reset();
  std::vector<int32_t> order;
  for (const auto& request : service_->Requests()) order.push_back(request.operate_type);
  EXPECT_EQ(order, (std::vector<int32_t>{3, 0, 6}));
}

TEST_F(ActuatorTest, CancelDropsQueuedCallsAndSendsTheCloseNext) {
  service_->HoldAnswers(Result(0));
  ActuatorWorker worker(Call());
  worker.Post(Marked(3));
  worker.Post(Marked(6));
  ASSERT_TRUE(service_->WaitForRequests(1));
  worker.Cancel(Marked(0));
  service_->Answer(Result(0));
  service_->Release();
  ASSERT_TRUE(worker.WaitIdle(std::chrono::seconds(10)));
  const auto requests = service_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].operate_type, 0);
}

TEST_F(ActuatorTest, ShutdownRunsTheCloseAfterTheRunningCallAndRefusesLaterPosts) {
  service_->HoldAnswers(Result(0));
  auto worker = std::make_unique<ActuatorWorker>(Call());
  worker->Post(Marked(3));
  worker->Post(Marked(6));
  ASSERT_TRUE(service_->WaitForRequests(1));
  worker->Shutdown(Marked(0));
  worker->Post(Marked(12));
  service_->Answer(Result(0));
  service_->Release();
  worker.reset();
  const auto requests = service_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].operate_type, 0);
}

// The owner goes while its call waits for the controller: Release returns at once, the
// owner's own work runs no step after it, the close still goes out after the running call, and
// the process's bounded join waits for it.
TEST_F(ActuatorTest, ReleaseReturnsAtOnceAndTheCloseGoesOutAfterTheOwner) {
  service_->HoldAnswers(Result(0));
  auto owner_steps = std::make_shared<std::atomic<int>>(0);
  auto worker = std::make_unique<ActuatorWorker>(Call(20000));
  worker->Post(Marked(3), [owner_steps](const BottomOperate::Request&, const task_center::ActuatorOutcome&) {
    owner_steps->fetch_add(1);
  }, task_center::Switching{task_center::actuator_part::kCleaning, true});
  worker->Post(Marked(6));
  ASSERT_TRUE(service_->WaitForRequests(1));
  std::vector<ActuatorWorker::Job> closes;
  closes.push_back(ActuatorWorker::Job{[] { return std::optional<BottomOperate::Request>(Marked(0)); }, nullptr,
                                       task_center::Switching{task_center::actuator_part::kCleaning, false},
                                       task_center::actuator_part::kCleaning});
  ActuatorWorker::Release(std::move(worker), std::move(closes));
  // Still held: the released worker is not joined within a short bound.
  EXPECT_FALSE(ActuatorWorker::JoinReleased(std::chrono::milliseconds(50)));
  service_->Answer(Result(0));
  service_->Release();
  ASSERT_TRUE(ActuatorWorker::JoinReleased(std::chrono::seconds(20)));
  const auto requests = service_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].operate_type, 0);
  EXPECT_EQ(owner_steps->load(), 0);
}

// A worker made in a process without its actuator devices says so and sends nothing: each of its
// works, its last switch-off included, ends unanswered, and its release waits for no call.
TEST_F(ActuatorTest, AWorkerMadeWithoutTheProcessDevicesReportsItAndSendsNothing) {
  task_center_test::LogCapture log;
  const auto devices = task_center::g_actuator_devices.Get();
  ASSERT_TRUE(devices);
  velkaron_test::ProcessStateChanges without;
  without.Put(task_center::g_actuator_devices, std::shared_ptr<task_center::ActuatorDevices>());
  auto worker = std::make_unique<ActuatorWorker>(Call());
  without.Restore();
  EXPECT_EQ(log.Count("ErrorCode: 100500251, the actuator worker of bottom_operate sends nothing"),
            1u);
  Watched<std::vector<ActuatorOutcome>> outcomes;
  const auto record = [&outcomes](const Request&, const ActuatorOutcome& o) {
    outcomes.Update([&o](std::vector<ActuatorOutcome>& all) { all.push_back(o); });
  };
  worker->Post(Marked(3), record, task_center::Switching{task_center::actuator_part::kCleaning, true});
  ASSERT_TRUE(worker->WaitIdle(std::chrono::seconds(10)));
  std::vector<ActuatorWorker::Job> closes;
  closes.push_back(ActuatorWorker::Job{[] { return std::optional<Request>(Marked(0)); }, record,
                                       task_center::Switching{task_center::actuator_part::kCleaning, false}});
  ActuatorWorker::Release(std::move(worker), std::move(closes));
  // Ended within the release: the close has run and nothing is left to join.
  const auto ended = outcomes.Get();
  ASSERT_EQ(ended.size(), 2u);
  for (const auto& outcome : ended) {
    EXPECT_FALSE(outcome.skipped);
    EXPECT_FALSE(outcome.replied);
  }
  EXPECT_TRUE(devices->JoinReleased(std::chrono::steady_clock::duration::zero()));
  EXPECT_EQ(service_->RequestCount(), 0u);
}

using Plan = ScriptedService<BottomOperate>::Plan;

// How the controller answers a switch-on and then a switch-off of one part.
struct RecordCase {
  const char* name;
  Plan on;
  Plan off;
  int32_t off_result;
  bool on_after_off;  // the part may still be on after the switch-off
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class MayBeOnRecord : public ActuatorTest, public ::testing::WithParamInterface<RecordCase> {};

// A part counts as possibly on from the moment its switch-on is sent, whatever becomes of the
// answer; only a switch-off the controller confirmed clears it.
TEST_P(MayBeOnRecord, ASwitchOnCountsOnceSentAndOnlyAConfirmedSwitchOffClearsIt) {
  const auto& c = GetParam();
  constexpr uint32_t kPart = 1;
  const int32_t kOn = 3, kOff = 4;
  service_->AnswerWith([&c, kOff](const Request& r) {
    return Result(r.operate_type == kOff ? c.off_result : 0);
  });
  service_->PlanWith([&c, kOn](const Request& r) { return r.operate_type == kOn ? c.on : c.off; });
  ActuatorWorker worker(Call(300));
  EXPECT_FALSE(worker.MayBeOn(kPart));
  // A switch-on that decides at its turn to send nothing changes nothing.
  worker.Post([] { return std::optional<Request>(); }, {}, task_center::Switching{kPart, true});
  ASSERT_TRUE(worker.WaitIdle(std::chrono::seconds(10)));
  EXPECT_FALSE(worker.MayBeOn(kPart));
  worker.Post(Marked(kOn), {}, task_center::Switching{kPart, true});
  ASSERT_TRUE(worker.WaitIdle(std::chrono::seconds(10)));
  EXPECT_TRUE(worker.MayBeOn(kPart));
  if (c.on == Plan::kHold) service_->Release();  // answered after the call gave up
  worker.Post(Marked(kOff), {}, task_center::Switching{kPart, false});
  ASSERT_TRUE(worker.WaitIdle(std::chrono::seconds(10)));
  EXPECT_EQ(worker.MayBeOn(kPart), c.on_after_off);
  EXPECT_FALSE(worker.MayBeOn(2));  // another part
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MayBeOnRecord,
    ::testing::Values(RecordCase{"on_answered_off_confirmed", Plan::kAnswer, Plan::kAnswer, 0, false},
                      RecordCase{"on_late_off_confirmed", Plan::kHold, Plan::kAnswer, 0, false},
                      RecordCase{"on_never_off_confirmed", Plan::kDrop, Plan::kAnswer, 0, false},
                      RecordCase{"on_twice_off_confirmed", Plan::kTwice, Plan::kAnswer, 0, false},
                      RecordCase{"off_refused", Plan::kAnswer, Plan::kAnswer, 1, true},
                      RecordCase{"off_never_answered", Plan::kAnswer, Plan::kDrop, 0, true},
                      RecordCase{"off_answered_twice", Plan::kAnswer, Plan::kTwice, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct OutcomeCase {
  const char* name;
  bool server;
  int32_t result;
  bool done;
  int32_t errornum;
  const char* code;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class SweepOutcome : public ActuatorTest, public ::testing::WithParamInterface<OutcomeCase> {};

// Whatever the answer, the opening work was sent: the actuators may be open until a close is
// confirmed, and the destruction closes them.
TEST_P(SweepOutcome, SetsTheFlagsOrTheTaskError) {
  const auto& c = GetParam();
  if (!c.server) service_->Remove();
  service_->Answer(Result(c.result));
  task_center_test::LogCapture log;
  {
    task_center::SweepTaskProcter procter(Call());
    task_center::ActionZone zone;
    zone.set_sweep(task_center::CLEAN_TYPE_STANDARD);
    procter.StartAsyncThread(task_center::ASYNC_WORK_CLEAN, zone);
    ASSERT_TRUE(procter.WaitIdle(std::chrono::seconds(10)));
    EXPECT_EQ(procter.AsyncWorkDone(), c.done);
    EXPECT_TRUE(procter.ProcterOpen());
    EXPECT_EQ(procter.ErrorNum(), c.errornum);
    EXPECT_EQ(procter.Snapshot().last_request.main_swp.cmd, 1);
    if (c.code != nullptr) {
      EXPECT_EQ(log.Count(std::string("ErrorCode: ") + c.code), 1u);
    }
  }
  // Destroyed with the actuators open (or possibly open): switched off, after the procter.
  if (c.server) {
    ASSERT_TRUE(service_->WaitForRequests(2));
    ASSERT_TRUE(task_center::ActuatorWorker::JoinReleased(std::chrono::seconds(10)));
    const auto requests = service_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].main_swp.cmd, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Results, SweepOutcome,
    ::testing::Values(OutcomeCase{"done", true, 0, true, 0, nullptr},
                      OutcomeCase{"bumper", true, 2, false, 20004, "100500015"},
                      OutcomeCase{"refused", true, 1, false, 10009, "100500004"},
                      OutcomeCase{"no_server", false, 0, false, 10004, "100500004"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ActuatorTest, StartReturnsWhileTheControllerIsSilentAndOnlyTheLatestWorkCountsAsDone) {
  service_->NeverAnswer();
  task_center_test::LogCapture log;
  task_center::SweepTaskProcter procter(Call(1500));
  task_center::ActionZone zone;
  procter.StartAsyncThread(task_center::ASYNC_WORK_CLEAN, zone);
  procter.StartAsyncThread(task_center::ASYNC_WORK_CLOSE, zone);
  // Both returned although the first call is still waiting for its reply.
  ASSERT_TRUE(service_->WaitForRequests(1));
  EXPECT_TRUE(procter.Snapshot().in_call);
  EXPECT_FALSE(procter.AsyncWorkDone());
  service_->Answer(Result(0));
  ASSERT_TRUE(procter.WaitIdle(std::chrono::seconds(10)));
  EXPECT_TRUE(procter.AsyncWorkDone());   // the close, answered
  EXPECT_FALSE(procter.ProcterOpen());
  // The clean was never answered: reported, but it does not fail the close that overtook it.
  EXPECT_EQ(log.Count("ErrorCode: 100500004, Call bottom_operate failed"), 1u);
  EXPECT_EQ(procter.ErrorNum(), 0);
}

TEST_F(ActuatorTest, ANewWorkStartsWithoutTheFailureOfTheLastOne) {
  service_->Answer(Result(2));
  task_center::SweepTaskProcter procter(Call());
  task_center::ActionZone zone;
  procter.StartAsyncThread(task_center::ASYNC_WORK_CLEAN, zone);
  ASSERT_TRUE(procter.WaitIdle(std::chrono::seconds(10)));
  EXPECT_EQ(procter.ErrorNum(), 20004);
  service_->Answer(Result(0));
  procter.StartAsyncThread(task_center::ASYNC_WORK_CLOSE, zone);
  EXPECT_EQ(procter.ErrorNum(), 0);
  ASSERT_TRUE(procter.WaitIdle(std::chrono::seconds(10)));
  EXPECT_TRUE(procter.AsyncWorkDone());
  EXPECT_EQ(procter.ErrorNum(), 0);
}

struct MopWaterCase {
  const char* name;
  int64_t start_sum;
  int64_t end_sum;
  bool alarm;
};

void PrintTo(const MopWaterCase& c, std::ostream* os) { *os << c.name; }

class MopWater : public ActuatorTest, public ::testing::WithParamInterface<MopWaterCase> {};

TEST_P(MopWater, CloseChecksTheWaterUsedSinceThePumpStarted) {
  const auto& c = GetParam();
  settings_.Set(&task_center::ParamManager::sweep_task_mop_water_accumulation_threshold, 100);
  task_center_test::LogCapture log;
  task_center::SweepTaskProcter procter(Call());
  task_center::ActionZone zone;
  zone.set_mop(task_center::CLEAN_TYPE_SOFT);
  robot_->mop_water_sum = c.start_sum;
  procter.StartAsyncThread(task_center::ASYNC_WORK_CLEAN, zone);
  ASSERT_TRUE(procter.WaitIdle(std::chrono::seconds(10)));
  robot_->mop_water_sum = c.end_sum;
  procter.StartAsyncThread(task_center::ASYNC_WORK_CLOSE, zone);
  ASSERT_TRUE(procter.WaitIdle(std::chrono::seconds(10)));
  EXPECT_TRUE(procter.AsyncWorkDone());
  EXPECT_EQ(log.Count("ErrorCode: 100500099"), c.alarm ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sums, MopWater,
    ::testing::Values(MopWaterCase{"blocked", 1000, 1050, true},
                      MopWaterCase{"flowing", 1000, 1200, false},
                      MopWaterCase{"sum_went_back", 5000, 10, false},
                      MopWaterCase{"beyond_32_bits", 0, (int64_t{1} << 32) + 5, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkaron_test

namespace velkaron_test {
namespace {

TEST_F(ActuatorTest, CloseNowDropsQueuedWorksAndSwitchesOffAfterTheRunningOne) {
  service_->HoldAnswers(Result(0));
  task_center::SweepTaskProcter procter(Call());
  task_center::ActionZone zone;
  zone.set_sweep(task_center::CLEAN_TYPE_STRONG);
  procter.StartAsyncThread(task_center::ASYNC_WORK_CLEAN, zone);
  procter.StartAsyncThread(task_center::ASYNC_WORK_DIRTY_CLEAN, zone);
  ASSERT_TRUE(service_->WaitForRequests(1));
  procter.CloseNow();
  service_->Answer(Result(0));
  service_->Release();
  ASSERT_TRUE(procter.WaitIdle(std::chrono::seconds(10)));
  const auto requests = service_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].main_swp.cmd, 0);
  EXPECT_TRUE(procter.AsyncWorkDone());
  EXPECT_FALSE(procter.ProcterOpen());
}

}  // namespace
}  // namespace velkaron_test
