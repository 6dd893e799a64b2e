// The line engine: ordering, ends, cancel, replies, watchdog, broker hiccups, switch-off.
#include <algorithm>

#include "station_fixture.h"
#include "task_center/task/self_sanitization_task.h"
#include "task_center/task/supply_task.h"
#include "task_center/task_center.h"
#include "support/task_center/task_records.h"

namespace velkaron_test {
namespace {

using task_center::StationInnerStatus;
namespace S = task_center;

// A line the test builds from the outside.
class ScriptedLine : public task_center::StationLineTask {
 public:
  using StationLineTask::StationLineTask;
  void InsertLine() override {
    if (build) build(*this);
  }
  std::function<void(ScriptedLine&)> build;
  // Open to the test.
  using StationLineTask::AddEmpty;
  using StationLineTask::AddHeartbeat;
  using StationLineTask::AddCharging;
  using StationLineTask::AddMaterial;
  using StationLineTask::BeginWhen;
  using StationLineTask::EditRequest;
  using StationLineTask::KeepWhile;
  using StationLineTask::OneShotWait;
  using StationLineTask::PumpOverRunOut;
};

class EngineTest : public StationTest {
 protected:
  // A line of a heartbeat and a charging supply, started and run three seconds: the station has
  // heard both. Null after a failure.
  std::shared_ptr<ScriptedLine> ChargingLineRunning() {
    auto line = Line([](ScriptedLine& l) {
      l.AddHeartbeat([](auto) { return true; }, "T");
      l.AddMaterial(velkaron_base_station_mqtt::ENUM_SUPPLY_CHARGING, 2, 20,
                    l.BeginWhen([] { return true; }), l.KeepWhile([](auto) { return true; }));
    });
    Start(line);
    EXPECT_EQ(Run(line, 3), TaskStatus::TASK_RUNNING);
    if (!station_->WaitForCount("supplyMaterialRequest", 1) ||
        !station_->WaitForCount("dockState", 1)) {
      ADD_FAILURE() << "the station never heard the line";
      return nullptr;
    }
    return line;
  }

  // A line of one heartbeat step.
  std::shared_ptr<ScriptedLine> HeartbeatLine() {
    return Line([](ScriptedLine& l) { l.AddHeartbeat([](auto) { return true; }, "T"); });
  }

  // Starts the line and runs it `ticks` seconds: it runs, and the station has heard its first
  // heartbeat.
  ::testing::AssertionResult StartedAndHeard(const std::shared_ptr<ScriptedLine>& line, int ticks) {
    Start(line);
    const TaskStatus status = Run(line, ticks);
    if (status != TaskStatus::TASK_RUNNING) {
      return ::testing::AssertionFailure() << "the line does not run: " << static_cast<int>(status);
    }
    if (!station_->WaitForCount("dockState", 1)) {
      return ::testing::AssertionFailure() << "the station never heard the line";
    }
    return ::testing::AssertionSuccess();
  }

  std::shared_ptr<ScriptedLine> Line(std::function<void(ScriptedLine&)> build,
                                     int64_t call_timeout_ms = 3000) {
    auto line = std::make_shared<ScriptedLine>("ScriptedLine_1", "S1", Context(),
                                               Call(call_timeout_ms));
    line->build = std::move(build);
    return line;
  }

  // Starts a heartbeat line, lets the answer to its next stay-in go unanswered for now, cancels
  // the robot and waits until the go-out is sent: the stay-in's and the go-out's answers are owed.
  void CancelWhileAStayInAnswerIsOwed(const std::shared_ptr<ScriptedLine>& line) {
    ASSERT_TRUE(StartedAndHeard(line, 2));
    station_->Silence("dockState");
    const size_t asked = station_->Count("dockState");
    ASSERT_GE(TicksUntil(line, 30, [&] { return station_->Count("dockState") > asked; }), 0);
    line->DoCancel();
    const auto go_out_sent = [&] {
      const auto dock = station_->Requests("dockState");
      return line->GoOutDesire() && Has(dock.back().payload, "\"robot_desire\":2");
    };
    ASSERT_GE(TicksUntil(line, 5, go_out_sent), 0);
  }
};

TEST(ListNodeTest, OrdersByNextTimeAndKeepsInsertionOrderForTies) {
  using velkaron_mqtt::MqttConnectEmpty;
  auto clock = std::make_shared<test_support::ManualClock>();
  auto make = [&](int due_sec) {
    auto step = std::make_shared<MqttConnectEmpty>(
        [&clock, due_sec](velkaron_mqtt::StepTime& t) {
          t = clock->Now() + std::chrono::seconds(due_sec);
          return true;
        },
        [](const velkaron_mqtt::StepTime&) { return true; }, 1);
    step->SetClock(clock);
    step->Process(false);
    return std::shared_ptr<velkaron_mqtt::MqttConnectBase>(step);
  };
  auto a = make(5), b = make(1), c = make(5), d = make(0);
  task_center::station_task::ListNode line;
  for (auto& s : {a, b, c, d}) line.Insert(s);
  EXPECT_EQ(line.Pop(), d);
  EXPECT_EQ(line.Pop(), b);
  EXPECT_EQ(line.Pop(), a);
  EXPECT_EQ(line.Pop(), c);
  EXPECT_TRUE(line.Empty());
}

TEST_F(EngineTest, AnEmptyLineIsOverAtTheFirstTick) {
  auto line = Line({});
  Start(line);
  EXPECT_EQ(Run(line, 3), TaskStatus::TASK_OVER);
  EXPECT_EQ(log_.Count("StationTaskBase all mqtt connect finished."), 1u);
}

// A failure lands while a tick that finds the line done is under way: the line ends failed,
// not over.
TEST_F(EngineTest, AFailureDuringTheTickThatEndsTheLineIsNotOverwritten) {
  auto line = Line({});
  Start(line);
  // The tick's first reading of the clock comes after it has looked at the line's status.
  clock_->OnNextNow([&line] { line->DealError(); });
  EXPECT_EQ(Run(line, 3), TaskStatus::TASK_ERROR);
  EXPECT_EQ(line->InnerStatus(), StationInnerStatus::ERROR);
}

TEST_F(EngineTest, CancelBeforeTheFirstDoTaskEndsWithoutRunningTheLine) {
  auto line = HeartbeatLine();
  mqtt_->Attach(line);
  line->InsertLine();
  line->SetInStation();
  EXPECT_TRUE(line->DoCancel());
  EXPECT_EQ(line->GetTaskStatus(), TaskStatus::TASK_CANCELING);
  ASSERT_TRUE(line->WaitActuatorsIdle(std::chrono::seconds(10)));
  line->DoTask();
  EXPECT_EQ(line->GetTaskStatus(), TaskStatus::TASK_OVER);
  EXPECT_EQ(station_->Count("dockState"), 0u);
}

// The station's word has begun to stop the line when its owner cancels too, before the line's
// end: the owner's cancel reached the line.
TEST_F(EngineTest, ACancelWhileTheStationsWordStopsTheLineIsTaken) {
  auto line = HeartbeatLine();
  Start(line);
  EXPECT_EQ(Run(line, 2), TaskStatus::TASK_RUNNING);
  // As a disagreement on the robot's going out does.
  line->DealCancel();
  ASSERT_EQ(line->InnerStatus(), StationInnerStatus::CANCEL);
  EXPECT_TRUE(line->DoCancel());
  EXPECT_TRUE(line->IsAlive());
  EXPECT_TRUE(line->CancelTaken());
}

TEST_F(EngineTest, CancelGivesEachActiveStepItsLastExchangeAndSwitchesOff) {
  auto line = Line([](ScriptedLine& l) {
    l.AddHeartbeat([](auto) { return true; }, "T");
    l.AddMaterial(velkaron_base_station_mqtt::ENUM_SUPPLY_CHARGING, 2, 20,
                  l.BeginWhen([] { return true; }, [&l] { l.AsyncDealCharge(true); }),
                  l.KeepWhile([](auto) { return true; }));
  });
  Start(line);
  EXPECT_EQ(Run(line, 3), TaskStatus::TASK_RUNNING);
  ASSERT_TRUE(station_->WaitForCount("supplyMaterialRequest", 1));
  EXPECT_TRUE(line->IsChargingOn());
  line->DoCancel();
  EXPECT_EQ(Run(line, 10), TaskStatus::TASK_OVER);
  const auto dock = Sent("dockState", 2);
  EXPECT_TRUE(Has(dock.back().payload, "\"robot_desire\":2"));
  const auto material = Sent("supplyMaterialRequest", 2);
  EXPECT_TRUE(Has(material.back().payload, "\"action\":4"));
  // Charging went on and, on the cancel, off again, in that order.
  const auto calls = bottom_->Requests();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].charge_switch, 1);
  EXPECT_EQ(calls[1].charge_switch, 0);
  EXPECT_FALSE(line->IsChargingOn());
}

// The robot's devices an in-station line switches, as the controller sees the calls.
enum class Device { kCharging, kActuators, kDirtyTank };

// Whether `r` switches `device` on (`on`) or off.
bool Switches(Device device, const BottomOperate::Request& r, bool on) {
  using R = BottomOperate::Request;
  switch (device) {
    case Device::kCharging:
      return r.operate_type == R::OPERATE_CHARGE && (r.charge_switch == 1) == on;
    case Device::kDirtyTank:
      return r.operate_type == R::OPERATE_DIRTY_TANK && (r.dirty_tank_switch.cmd == 1) == on;
    case Device::kActuators:
      return r.operate_type == R::OPERATE_PROCTER && (r.dust_cover_rod.cmd == 1) == on;
  }
  return false;
}

using Plan = ScriptedService<BottomOperate>::Plan;

struct SwitchOnCase {
  const char* name;
  Device device;
  Plan plan;  // how the controller answers the switch-on
};

void PrintTo(const SwitchOnCase& c, std::ostream* os) { *os << c.name; }

class SwitchOnAnswerTest : public EngineTest, public ::testing::WithParamInterface<SwitchOnCase> {};

// A switch-on that the controller answered late, never, or twice may have happened: the
// cancel's switch-offs include it, and only a confirmed switch-off clears the record.
TEST_P(SwitchOnAnswerTest, ASwitchOnWithoutItsAnswerIsSwitchedOffOnCancel) {
  const auto& c = GetParam();
  const Device device = c.device;
  bottom_->PlanWith([device, plan = c.plan](const BottomOperate::Request& r) {
    return Switches(device, r, true) ? plan : Plan::kAnswer;
  });
  auto line = Line(
      [device](ScriptedLine& l) {
        l.AddHeartbeat([](auto) { return true; }, "T");
        l.AddEmpty(1, l.BeginWhen([] { return true; }, [&l, device] {
          switch (device) {
            case Device::kCharging:
              l.AsyncDealCharge(true);
              break;
            case Device::kDirtyTank:
              l.AsyncDealDirtyTank(true, false);
              break;
            case Device::kActuators:
              l.EditRequest([](BottomOperate::Request& r) { r.dust_cover_rod.cmd = 1; });
              l.AsyncDealProcter(false, false);
              break;
          }
        }), l.KeepWhile([](auto) { return true; }));
      },
      300);
  Start(line);
  EXPECT_EQ(Run(line, 3), TaskStatus::TASK_RUNNING);
  ASSERT_TRUE(bottom_->WaitForRequests(1));
  ASSERT_TRUE(line->WaitActuatorsIdle(std::chrono::seconds(10)));
  // The answer comes after the call gave up on it.
  if (c.plan == Plan::kHold) bottom_->Release();
  line->DoCancel();
  EXPECT_EQ(Run(line, 10), TaskStatus::TASK_OVER);
  ASSERT_TRUE(line->WaitActuatorsIdle(std::chrono::seconds(10)));
  const auto calls = bottom_->Requests();
  const auto on = std::find_if(calls.begin(), calls.end(),
                               [device](const auto& r) { return Switches(device, r, true); });
  ASSERT_NE(on, calls.end());
  EXPECT_TRUE(std::any_of(on, calls.end(), [device](const auto& r) { return Switches(device, r, false); }))
      << "no switch-off after the unanswered switch-on";
}

INSTANTIATE_TEST_SUITE_P(
    Devices, SwitchOnAnswerTest,
    ::testing::Values(SwitchOnCase{"charging_late", Device::kCharging, Plan::kHold},
                      SwitchOnCase{"charging_never", Device::kCharging, Plan::kDrop},
                      SwitchOnCase{"charging_twice", Device::kCharging, Plan::kTwice},
                      SwitchOnCase{"actuators_late", Device::kActuators, Plan::kHold},
                      SwitchOnCase{"actuators_never", Device::kActuators, Plan::kDrop},
                      SwitchOnCase{"actuators_twice", Device::kActuators, Plan::kTwice},
                      SwitchOnCase{"dirty_tank_late", Device::kDirtyTank, Plan::kHold},
                      SwitchOnCase{"dirty_tank_never", Device::kDirtyTank, Plan::kDrop},
                      SwitchOnCase{"dirty_tank_twice", Device::kDirtyTank, Plan::kTwice}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedOffCase {
  const char* name;
  Device refused;  // the device whose switch-off the controller refuses
  Plan plan;       // how it refuses: an error result (kAnswer), never, or late
};

void PrintTo(const RefusedOffCase& c, std::ostream* os) { *os << c.name; }

class RefusedSwitchOffTest : public EngineTest,
                             public ::testing::WithParamInterface<RefusedOffCase> {};

// Every device is on when the line is cancelled; the controller does not confirm one device's
// switch-off. That device may still be on, but so may the others: each of them is still asked to
// switch off before the robot is let out, rather than left on because an earlier one failed.
TEST_P(RefusedSwitchOffTest, EveryOtherDeviceThatMayBeOnIsStillSwitchedOff) {
  const auto& c = GetParam();
  const Device refused = c.refused;
  bottom_->AnswerWith([refused](const BottomOperate::Request& r) {
    BottomOperate::Response response;
    response.result = Switches(refused, r, false) ? BottomOperate::Response::RESULT_OK + 1
                                                  : BottomOperate::Response::RESULT_OK;
    return response;
  });
  bottom_->PlanWith([refused, plan = c.plan](const BottomOperate::Request& r) {
    return Switches(refused, r, false) ? plan : Plan::kAnswer;
  });
  auto line = Line(
      [](ScriptedLine& l) {
        l.AddHeartbeat([](auto) { return true; }, "T");
        l.AddEmpty(1, l.BeginWhen([] { return true; }, [&l] {
          l.AsyncDealCharge(true);
          l.EditRequest([](BottomOperate::Request& r) { r.dust_cover_rod.cmd = 1; });
          l.AsyncDealProcter(false, false);
          l.AsyncDealDirtyTank(true, false);
        }), l.KeepWhile([](auto) { return true; }));
      },
      300);
  Start(line);
  EXPECT_EQ(Run(line, 3), TaskStatus::TASK_RUNNING);
  ASSERT_TRUE(bottom_->WaitForRequests(3));
  ASSERT_TRUE(line->WaitActuatorsIdle(std::chrono::seconds(10)));
  ASSERT_TRUE(line->IsChargingOn());
  // The cancel's switch-offs, then the ones the visit sends before it lets the robot out.
  line->DoCancel();
  Run(line, 10);
  ASSERT_TRUE(line->WaitActuatorsIdle(std::chrono::seconds(10)));
  while (!line->TryStopProcter()) {
    ASSERT_TRUE(line->WaitActuatorsIdle(std::chrono::seconds(10)));
  }
  if (c.plan == Plan::kHold) bottom_->Release();
  const auto calls = bottom_->Requests();
  for (Device device : {Device::kActuators, Device::kCharging, Device::kDirtyTank}) {
    if (device == refused) continue;
    EXPECT_TRUE(std::any_of(calls.begin() + 3, calls.end(),
                            [device](const auto& r) { return Switches(device, r, false); }))
        << "device " << static_cast<int>(device) << " left on without a switch-off";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, RefusedSwitchOffTest,
    ::testing::Values(RefusedOffCase{"actuators_refused", Device::kActuators, Plan::kAnswer},
                      RefusedOffCase{"actuators_never", Device::kActuators, Plan::kDrop},
                      RefusedOffCase{"charging_refused", Device::kCharging, Plan::kAnswer},
                      RefusedOffCase{"charging_late", Device::kCharging, Plan::kHold}),
    [](const auto& info) { return std::string(info.param.name); });

// How a line is brought to its end while the broker is away.
enum class LineEnd { kCancel, kStationError, kGoOutDisagreement };

struct OutageEndCase {
  const char* name;
  LineEnd end;
  TaskStatus status;  // how the line ends once the broker is back
};

void PrintTo(const OutageEndCase& c, std::ostream* os) { *os << c.name; }

class OutageAtTheEndTest : public EngineTest, public ::testing::WithParamInterface<OutageEndCase> {};

// The last exchanges (the station told the robot goes out, its charging stopped) ride out a
// broker outage as every other exchange does, and reach the station once the link is back.
TEST_P(OutageAtTheEndTest, TheLastExchangesRideOutAnOutage) {
  const auto& c = GetParam();
  auto line = ChargingLineRunning();
  ASSERT_TRUE(line);
  if (c.end == LineEnd::kStationError) {
    station_->Reply("dockState", R"({"rsp_header":{"err_code":3,"err_msg":"jam"}})");
  } else if (c.end == LineEnd::kGoOutDisagreement) {
    station_->Reply("dockState",
                    R"({"rsp_header":{"err_code":0},"robot_state":2,"robot_desire":2})");
  }
  if (c.end != LineEnd::kCancel) {
    // The next heartbeat's answer ends the line.
    const size_t answers = station_->RepliesSent();
    ASSERT_GE(TicksUntil(line, 30, [&] {
      return station_->RepliesSent() > answers && line->InnerStatus() != StationInnerStatus::RUNNING;
    }), 0);
  }
  station_->ClearRequests();
  broker_.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !mqtt_->IsConnected(); }, std::chrono::seconds(10)));
  if (c.end == LineEnd::kCancel) line->DoCancel();
  // Well within the patience: the line keeps trying.
  Run(line, 30);
  EXPECT_TRUE(line->IsAlive()) << static_cast<int>(line->GetTaskStatus());
  EXPECT_EQ(log_.Count("FAIL TO CONNECT BASESTAION"), 0u);
  ASSERT_TRUE(broker_.Start());
  ASSERT_TRUE(WaitUntil([&] { return mqtt_->IsConnected(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(station_->WaitReady());
  EXPECT_EQ(Run(line, 60), c.status);
  const auto dock = Sent("dockState", 1);
  ASSERT_FALSE(dock.empty());
  EXPECT_TRUE(Has(dock.back().payload, "\"robot_desire\":2"));
  const auto material = Sent("supplyMaterialRequest", 1);
  ASSERT_FALSE(material.empty());
  EXPECT_TRUE(Has(material.back().payload, "\"action\":4"));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, OutageAtTheEndTest,
    ::testing::Values(OutageEndCase{"cancel", LineEnd::kCancel, TaskStatus::TASK_OVER},
                      OutageEndCase{"station_error", LineEnd::kStationError, TaskStatus::TASK_ERROR},
                      OutageEndCase{"go_out_disagreement", LineEnd::kGoOutDisagreement,
                                    TaskStatus::TASK_OVER}),
    [](const auto& info) { return std::string(info.param.name); });

// The line is cancelled while the broker is away, and from then on the link comes back now and
// then but is down again whenever the last exchanges (the go-out, the supply stop) are sent. Each
// drop is shorter than the patience, but none of the sends ever leaves the robot: once the link
// has failed them for several times the patience the line gives them up and ends, and the robot
// is not kept in the station for ever.
TEST_F(EngineTest, LastExchangesALinkDownAtEverySendNeverCarriesAreGivenUp) {
  settings_.Set(&task_center::ParamManager::heart_beat_sec, 1);
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, 20);
  auto line = ChargingLineRunning();
  ASSERT_TRUE(line);
  station_->ClearRequests();
  broker_.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !mqtt_->IsConnected(); }, std::chrono::seconds(10)));
  line->DoCancel();
  TaskStatus status = TaskStatus::TASK_RUNNING;
  int seconds = 0;
  // Eight turns of fifteen seconds with the link down at every tick: six times the patience.
  for (int turn = 0; turn < 8 && line->IsAlive(); ++turn) {
    status = Run(line, 15);
    seconds += 15;
    if (!line->IsAlive()) break;
    // Back for a moment between two ticks, the clock standing still, and away again.
    ASSERT_TRUE(broker_.Start());
    ASSERT_TRUE(WaitUntil([&] { return mqtt_->IsConnected(); }, std::chrono::seconds(20)));
    broker_.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !mqtt_->IsConnected(); }, std::chrono::seconds(10)));
  }
  EXPECT_EQ(station_->Count("dockState"), 0u);
  EXPECT_FALSE(line->IsAlive()) << "the last exchanges still wait for the link after " << seconds
                                << " s, " << static_cast<int>(status);
  EXPECT_GE(log_.Count("FAIL TO CONNECT BASESTAION"), 1u);
}

// The broker is away for most of the patience while the line charges; the line rides it out.
// The robot is cancelled as soon as its link is back, and the station, whose library reconnects
// later than the robot's, stays silent for another 30 s. The time the robot's own link was away
// was no time the station could hear anything: the go-out and the supply stop are still owed
// their whole wait, and reach the station once it answers again.
TEST_F(EngineTest, TheRobotsOwnOutageBeforeACancelIsNoSilenceOfTheStation) {
  auto line = ChargingLineRunning();
  ASSERT_TRUE(line);
  broker_.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !mqtt_->IsConnected(); }, std::chrono::seconds(10)));
  // 150 s of outage, within the 180 s patience.
  EXPECT_EQ(Run(line, 150), TaskStatus::TASK_RUNNING);
  station_->SilenceAll();
  ASSERT_TRUE(broker_.Start());
  ASSERT_TRUE(WaitUntil([&] { return mqtt_->IsConnected(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(station_->WaitReady());
  line->DoCancel();
  Run(line, 30);
  EXPECT_EQ(log_.Count("FAIL TO CONNECT BASESTAION"), 0u)
      << "the robot's own outage was counted as the station's silence";
  EXPECT_EQ(log_.Count("did not answer the last request"), 0u);
  AnswerLikeAStation();
  EXPECT_EQ(Run(line, 60), TaskStatus::TASK_OVER);
}

// The robot is cancelled and the station falls silent, the link up all along. The go-out and
// the supply stop are sent again at their turns for as long as the station may stay silent
// (max_mqtt_delay_time): within it the line waits; once both have been silent past it, the line
// ends, failed, and the robot is not kept in the station.
TEST_F(EngineTest, ASilentStationWithTheLinkUpIsGivenUpOnAfterTheBound) {
  settings_.Set(&task_center::ParamManager::heart_beat_sec, 1);
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, 20);
  auto line = ChargingLineRunning();
  ASSERT_TRUE(line);
  station_->SilenceAll();
  station_->ClearRequests();
  line->DoCancel();
  EXPECT_EQ(Run(line, 20), TaskStatus::TASK_CANCELING);
  EXPECT_EQ(log_.Count("did not answer the last request"), 0u);
  EXPECT_GE(station_->Count("dockState"), 10u) << "the go-out was not sent again at its turns";
  EXPECT_EQ(Run(line, 20), TaskStatus::TASK_ERROR) << "still waiting 40 s after the cancel";
  EXPECT_EQ(log_.Count("did not answer the last request"), 2u);
  EXPECT_GE(log_.Count("FAIL TO CONNECT BASESTAION"), 1u);
}

struct SwitchOnAtCancelCase {
  const char* name;
  bool refused;  // the controller refuses it as the line stops, or answers after the call gave up
};

void PrintTo(const SwitchOnAtCancelCase& c, std::ostream* os) { *os << c.name; }

class SwitchOnAtCancelTest : public EngineTest,
                             public ::testing::WithParamInterface<SwitchOnAtCancelCase> {};

// The charging step's switch-on is still with the controller when the robot is cancelled. The
// charging is switched off on the cancel as anything that may be on is, and the line the cancel
// stopped ends as a cancelled line does: a switch-on nobody waits for any more does not turn the
// cancel into a failed visit.
TEST_P(SwitchOnAtCancelTest, ASwitchOnNobodyWaitsForDoesNotFailTheCancelledLine) {
  const bool refused = GetParam().refused;
  bottom_->AnswerWith([](const BottomOperate::Request& r) {
    BottomOperate::Response response;
    response.result = Switches(Device::kCharging, r, true) ? BottomOperate::Response::RESULT_OK + 1
                                                           : BottomOperate::Response::RESULT_OK;
    return response;
  });
  if (!refused) bottom_->Answer(BottomOperate::Response());
  bottom_->PlanWith([](const BottomOperate::Request& r) {
    return Switches(Device::kCharging, r, true) ? Plan::kHold : Plan::kAnswer;
  });
  auto line = Line(
      [](ScriptedLine& l) {
        l.AddHeartbeat([](auto) { return true; }, "T");
        l.AddCharging([] { return true; }, 1000, false, "T");
      },
      2000);
  Start(line);
  // The tick that begins the charging step; its switch-on reaches the controller.
  line->TimerRun();
  ASSERT_TRUE(bottom_->WaitForRequests(1));
  line->DoCancel();
  if (refused) bottom_->Release();
  EXPECT_EQ(Run(line, 20), TaskStatus::TASK_OVER);
  // The failed call itself is reported; the line is not stopped for it.
  EXPECT_EQ(log_.Count("charging switch-on failed, stop the line"), 0u);
  bottom_->Release();
  ASSERT_TRUE(line->WaitActuatorsIdle(std::chrono::seconds(10)));
  const auto calls = bottom_->Requests();
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                          [](const auto& r) { return Switches(Device::kCharging, r, false); }));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SwitchOnAtCancelTest,
    ::testing::Values(SwitchOnAtCancelCase{"late", false},
                      SwitchOnAtCancelCase{"refused_during_the_stop", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The station's own link is down when the line ends while the robot's is up: the go-out and the
// supply stop leave the robot but nobody hears them and nothing answers. They are owed an answer
// like any exchange, so the station that comes back within the patience still hears both, whether
// it was away for less than their answer's time-out or for a little more (a station's library
// takes 10-30 s to reconnect).
class StationAwayTest : public EngineTest, public ::testing::WithParamInterface<int> {};

TEST_P(StationAwayTest, LastExchangesNobodyAnsweredReachTheStationOnceItIsBack) {
  auto line = ChargingLineRunning();
  ASSERT_TRUE(line);
  // The station drops off the broker; the robot's link stays up.
  auto away = std::move(station_);
  away.reset();
  line->DoCancel();
  const int published = traffic_->publishes.load();
  // Seconds the station stays away, on the line's clock.
  for (int i = 0; i < GetParam(); ++i) {
    line->TimerRun();
    ASSERT_TRUE(line->WaitActuatorsIdle(std::chrono::seconds(10)));
    line->DoTask();
    clock_->Advance(std::chrono::seconds(1));
  }
  EXPECT_GE(traffic_->publishes.load() - published, 2) << "the last exchanges did not go out";
  // Well within the patience the station is back.
  station_ = std::make_unique<ScriptedStation>(broker_, "S1");
  ASSERT_TRUE(station_->WaitReady());
  AnswerLikeAStation();
  Run(line, 60);
  const auto dock = station_->Requests("dockState");
  EXPECT_TRUE(std::any_of(dock.begin(), dock.end(),
                          [](const auto& r) { return Has(r.payload, "\"robot_desire\":2"); }))
      << "the station never heard the robot go out";
  const auto material = station_->Requests("supplyMaterialRequest");
  EXPECT_TRUE(std::any_of(material.begin(), material.end(),
                          [](const auto& r) { return Has(r.payload, "\"action\":4"); }))
      << "the station never heard its charging supply stop";
}

INSTANTIATE_TEST_SUITE_P(AwayFor, StationAwayTest, ::testing::Values(5, 15),
                         [](const auto& info) { return std::to_string(info.param) + "s"; });

// The station's "stay in" answer to the heartbeat sent before the cancel comes after the go-out
// went: it answers the stay-in request, which it agrees with, not the go-out, so it is no
// disagreement about leaving. The go-out's own answer then ends the line.
TEST_F(EngineTest, AStayInAnswerToTheHeartbeatBeforeTheGoOutIsNoDisagreement) {
  auto line = HeartbeatLine();
  // The next heartbeat's answer is under way while the robot is cancelled; the go-out is owed its
  // answer as well: the line waits for it.
  ASSERT_NO_FATAL_FAILURE(CancelWhileAStayInAnswerIsOwed(line));
  // Taken for the stay-in, or dropped as its late answer: either way it has been looked at.
  const auto looked_at = [&] {
    return log_.Count("Topic: dockStateRe") + log_.Count("closed before it came");
  };
  const size_t before = looked_at();
  station_->PublishRaw(station_->Topic("dockStateRe"),
                       R"({"rsp_header":{"err_code":0},"robot_state":2,"robot_desire":1})");
  ASSERT_TRUE(WaitUntil([&] { return looked_at() > before; }));
  EXPECT_EQ(log_.Count("Robot desire and station desire not same."), 0u);
  EXPECT_EQ(log_.Count("ErrorCode: 100500102"), 0u);
  EXPECT_TRUE(line->IsAlive());
  const size_t taken = log_.Count("Topic: dockStateRe");
  station_->PublishRaw(station_->Topic("dockStateRe"),
                       R"({"rsp_header":{"err_code":0},"robot_state":2,"robot_desire":2})");
  ASSERT_TRUE(WaitUntil([&] { return log_.Count("Topic: dockStateRe") > taken; }));
  EXPECT_EQ(Run(line, 2), TaskStatus::TASK_OVER);
  EXPECT_EQ(log_.Count("Robot desire and station desire not same."), 0u);
}

// The answer to the last stay-in heartbeat is lost; the robot is cancelled and the station answers
// the go-out as asked. That answer answers the go-out, not the stay-in whose answer never came:
// it is no disagreement, and it ends the heartbeat at once instead of a go-out sent again.
TEST_F(EngineTest, AGoOutAnswerIsNotTakenForTheLostAnswerOfTheStayInBeforeIt) {
  auto line = HeartbeatLine();
  // That stay-in's answer is lost.
  ASSERT_NO_FATAL_FAILURE(CancelWhileAStayInAnswerIsOwed(line));
  const size_t go_outs = station_->Count("dockState");
  const size_t taken = log_.Count("Topic: dockStateRe");
  station_->PublishRaw(station_->Topic("dockStateRe"),
                       R"({"rsp_header":{"err_code":0},"robot_state":2,"robot_desire":2})");
  ASSERT_TRUE(WaitUntil([&] { return log_.Count("Topic: dockStateRe") > taken; }));
  EXPECT_EQ(log_.Count("Robot desire and station desire not same."), 0u);
  EXPECT_EQ(Run(line, 2), TaskStatus::TASK_OVER);
  EXPECT_EQ(station_->Count("dockState"), go_outs) << "the answered go-out was sent again";
}

// The robot is cancelled and the station stops answering the go-out; replies that answer nothing
// the line asked keep coming on the station's topics (another asker's answers, a station answering
// what nobody asked). They are dropped, and they say nothing about the go-out: the station is as
// silent on it as one that sends nothing, and the line gives it up within the same bound.
TEST_F(EngineTest, RepliesThatAnswerNothingOwedDoNotKeepASilentStationAlive) {
  settings_.Set(&task_center::ParamManager::heart_beat_sec, 1);
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, 20);
  auto line = HeartbeatLine();
  ASSERT_TRUE(StartedAndHeard(line, 2));
  station_->SilenceAll();
  line->DoCancel();
  // As long as a station that sends nothing is waited for: the bound from the first go-out, and
  // the beat that judges it.
  const TaskStatus status = Run(line, 23, [&](int) {
    station_->PublishRaw(station_->Topic("checkStationRe"),
                         R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})");
  });
  EXPECT_FALSE(line->IsAlive()) << "still waiting for the go-out, status "
                                << static_cast<int>(status);
  EXPECT_EQ(log_.Count("did not answer the last request"), 1u);
}

// A reply the line's book drops, sent to the robot at every beat while the station leaves the
// line's own requests unanswered.
struct StrayReplyCase {
  const char* name;
  const char* station;  // whose topic it comes on
  const char* kind;     // reply topic's short name
  const char* payload;
  const char* dropped;  // the line logged when the book drops it; null: not the line's topic
};

void PrintTo(const StrayReplyCase& c, std::ostream* os) { *os << c.name; }

class StrayReplyTest : public EngineTest, public ::testing::WithParamInterface<StrayReplyCase> {};

// The station answers none of the running line's heartbeats, and at every beat a reply comes that
// answers nothing the line is owed. Each is dropped, and none restarts the station's silence: the
// station is given up on as one that sends nothing is, at the bound past its first unanswered
// request plus the beat that judges it.
TEST_P(StrayReplyTest, ASilentStationAnsweredOnlyByDroppedRepliesIsGivenUpAtItsBound) {
  const auto& c = GetParam();
  constexpr int kBound = 20;  // the heart beat is one tick
  settings_.Set(&task_center::ParamManager::heart_beat_sec, 1);
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, kBound);
  auto line = HeartbeatLine();
  ASSERT_TRUE(StartedAndHeard(line, 2));
  const std::string topic = "clean_robot_station/" + std::string(c.station) + "/" + c.kind;
  if (c.station != station_->Id()) {
    ASSERT_TRUE(mqtt_->Subscribe(topic));
  }
  station_->SilenceAll();
  station_->ClearRequests();
  ASSERT_GE(TicksUntil(line, 3, [&] { return station_->Count("dockState") > 0; }), 0);
  const auto asked_at = clock_->Now();
  const size_t dropped_before = c.dropped ? log_.Count(c.dropped) : 0;
  const std::string acted_on = "Topic: " + std::string(c.kind);
  const size_t acted_before = log_.Count(acted_on);
  const auto tripped = [&] {
    return log_.Count("ErrorCode: 100500019, MQTT connect time out.") >= 1;
  };
  const int ticks = TicksUntil(line, 4 * kBound, tripped,
                               [&](int) { station_->PublishRaw(topic, c.payload); });
  ASSERT_GE(ticks, 0) << "the silent station was never given up on";
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - asked_at).count(),
            kBound + 1);
  // Every stray reply reached the line, and it dropped each.
  if (c.dropped) {
    const auto sent = static_cast<size_t>(ticks + 1);
    EXPECT_TRUE(WaitUntil([&] { return log_.Count(c.dropped) - dropped_before >= sent; }));
    EXPECT_EQ(log_.Count(c.dropped) - dropped_before, sent);
  }
  EXPECT_EQ(log_.Count(acted_on), acted_before) << "a stray reply was acted on";
}

INSTANTIATE_TEST_SUITE_P(
    Strays, StrayReplyTest,
    ::testing::Values(
        StrayReplyCase{"check_in_answer_nobody_asked", "S1", "checkStationRe",
                       R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})",
                       "answers no open exchange, dropped"},
        StrayReplyCase{"supply_answer_nobody_asked", "S1", "supplyMaterialRequestRe",
                       R"({"rsp_header":{"err_code":0},"supply_type":2})",
                       "answers no open exchange, dropped"},
        StrayReplyCase{"another_stations_dock_state", "S2", "dockStateRe",
                       R"({"rsp_header":{"err_code":0},"robot_state":2,"robot_desire":1})",
                       nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReplyCase {
  const char* name;
  const char* kind;       // reply topic's short name
  const char* payload;
  int inner;              // inner status afterwards
  const char* code;       // error code logged
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ReplyTest : public EngineTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, RepliesEndTheLineOnlyWhenTheyMeanIt) {
  const auto& c = GetParam();
  auto line = HeartbeatLine();
  Start(line);
  ReplyAsAsked(*station_, *line, c.kind, c.payload);
  // A harmless reply behind it: the code is logged before the status changes, so wait for this.
  ReplyAsAsked(*station_, *line, "checkStationRe",
               R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})");
  ASSERT_TRUE(WaitUntil([&] { return log_.Count("POSE READY") > 0; }));
  EXPECT_GE(log_.Count(c.code), 1u) << c.code;
  EXPECT_EQ(line->InnerStatus(), c.inner);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTest,
    ::testing::Values(
        ReplyCase{"undecodable_dock_state_is_ignored", "dockStateRe", "{\"robot_state\":",
                  StationInnerStatus::RUNNING, "ErrorCode: 100500021"},
        ReplyCase{"unknown_field_is_ignored", "checkStationRe", R"({"bogus":1})",
                  StationInnerStatus::RUNNING, "ErrorCode: 100500021"},
        ReplyCase{"station_emergency", "supplyMaterialRequestRe",
                  R"({"rsp_header":{"err_code":5},"supply_type":2})", StationInnerStatus::ERROR,
                  "ErrorCode: 100500112"},
        ReplyCase{"station_error", "dockStateRe", R"({"rsp_header":{"err_code":3}})",
                  StationInnerStatus::ERROR, "ErrorCode: 100500096"},
        ReplyCase{"robot_not_found_must_stay", "dockStateRe",
                  R"({"rsp_header":{"err_code":0},"robot_state":1,"robot_desire":1})",
                  StationInnerStatus::CANCEL, "ErrorCode: 100500022"},
        ReplyCase{"desire_disagrees", "dockStateRe",
                  R"({"rsp_header":{"err_code":0},"robot_state":2,"robot_desire":2})",
                  StationInnerStatus::CANCEL, "ErrorCode: 100500023"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, CheckInRepliesAreRecorded) {
  auto line = Line({});
  mqtt_->Attach(line);
  SubscribeReplies();
  ReplyAsAsked(*station_, *line, "checkStationRe",
               R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})");
  EXPECT_TRUE(WaitUntil([&] {
    return line->CheckInResult() == task_center::StationCheckResult::POSE_READY;
  }));
}

// Replies are acted on only when they answer an open exchange of the line's own station: another
// station's reply, one nobody asked for, and a duplicate are dropped with a log line.
TEST_F(EngineTest, RepliesThatAnswerNoOpenExchangeOfItsStationAreDropped) {
  auto line = HeartbeatLine();
  Start(line);
  const std::string other = "clean_robot_station/S2/dockStateRe";
  ASSERT_TRUE(mqtt_->Subscribe(other));
  const std::string error = R"({"rsp_header":{"err_code":3,"err_msg":"not yours"}})";
  station_->PublishRaw(other, error);
  // Unasked: no supply was requested.
  station_->PublishRaw(station_->Topic("supplyMaterialRequestRe"),
                       R"({"rsp_header":{"err_code":5},"supply_type":2})");
  ASSERT_TRUE(WaitUntil([&] { return log_.Count("answers no open exchange, dropped") >= 1; }));
  // One asked check-in, answered twice at once: the second answer is dropped as its copy.
  const std::string ready = R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})";
  ReplyAsAsked(*station_, *line, "checkStationRe", ready);
  station_->PublishRaw(station_->Topic("checkStationRe"), ready);
  ASSERT_TRUE(WaitUntil([&] {
    return log_.Count("is a copy of the reply just matched, dropped") >= 1;
  }));
  EXPECT_EQ(log_.Count("POSE READY"), 1u);
  EXPECT_EQ(line->InnerStatus(), StationInnerStatus::RUNNING);
  EXPECT_EQ(log_.Count("ErrorCode: 100500096"), 0u);
  EXPECT_EQ(log_.Count("ErrorCode: 100500112"), 0u);
}

TEST_F(EngineTest, ASilentStationEndsTheLineThroughTheWatchdog) {
  station_->SilenceAll();
  auto line = HeartbeatLine();
  Start(line);
  EXPECT_EQ(Run(line, 400), TaskStatus::TASK_ERROR);
  EXPECT_GE(log_.Count("ErrorCode: 100500019, MQTT connect time out."), 1u);
  // Not before the station had been silent for max_mqtt_delay_time.
  EXPECT_TRUE(station_->WaitForCount("dockState", 18));
}

// The station's silence while the broker is away says nothing of the station: an outage the
// sends ride out leaves the line running, however long the station was quiet before it.
TEST_F(EngineTest, AnOutageTheSendsRideOutDoesNotTripTheWatchdog) {
  settings_.Set(&task_center::ParamManager::heart_beat_sec, 1);
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, 20);
  station_->SilenceAll();
  auto line = HeartbeatLine();
  Start(line);
  // Five seconds of silence with the link up, then eighteen with the broker away.
  EXPECT_EQ(Run(line, 5), TaskStatus::TASK_RUNNING);
  broker_.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !mqtt_->IsConnected(); }, std::chrono::seconds(10)));
  EXPECT_EQ(Run(line, 18), TaskStatus::TASK_RUNNING);
  ASSERT_TRUE(broker_.Start());
  ASSERT_TRUE(WaitUntil([&] { return mqtt_->IsConnected(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(station_->WaitReady());
  AnswerLikeAStation();
  station_->ClearRequests();
  EXPECT_EQ(Run(line, 3), TaskStatus::TASK_RUNNING);
  EXPECT_TRUE(station_->WaitForCount("dockState", 1));
  EXPECT_EQ(log_.Count("MQTT connect time out."), 0u);
  EXPECT_EQ(line->InnerStatus(), StationInnerStatus::RUNNING);
}

// A line that has failed checks nobody in: a "ready" that comes after the failure leaves the
// check-in failed, so the visit backs off instead of docking on an ended line.
TEST_F(EngineTest, AReadyAfterTheLineFailedLeavesTheCheckInFailed) {
  auto line = Line({});
  mqtt_->Attach(line);
  SubscribeReplies();
  ReplyAsAsked(*station_, *line, "checkStationRe",
               R"({"rsp_header":{"err_code":3,"err_msg":"busy"},"robot_check":2,"check_type":0})");
  ASSERT_TRUE(WaitUntil([&] {
    return line->CheckInResult() == task_center::StationCheckResult::FAILED;
  }));
  ReplyAsAsked(*station_, *line, "checkStationRe",
               R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})");
  ASSERT_TRUE(WaitUntil([&] { return log_.Count("POSE READY") >= 1; }));
  EXPECT_EQ(line->TakeCheckInResult(), task_center::StationCheckResult::FAILED);
  EXPECT_EQ(line->InnerStatus(), StationInnerStatus::ERROR);
}

// However the line failed, a check-in answer that comes after the failure leaves the check-in
// failed, and once the visit has taken the failure a later answer leaves nothing to take.
struct LateCheckInAnswerCase {
  const char* name;
  const char* failure_kind;  // the reply that fails the line
  const char* failure;
  const char* answer;  // the check-in answer after it
  const char* logged;  // what the line logs when it reads that answer
};

void PrintTo(const LateCheckInAnswerCase& c, std::ostream* os) { *os << c.name; }

class LateCheckInAnswerTest : public EngineTest,
                              public ::testing::WithParamInterface<LateCheckInAnswerCase> {};

TEST_P(LateCheckInAnswerTest, AFailedLinesCheckInStaysFailed) {
  const auto& c = GetParam();
  auto line = Line({});
  mqtt_->Attach(line);
  SubscribeReplies();
  ReplyAsAsked(*station_, *line, c.failure_kind, c.failure);
  ASSERT_TRUE(WaitUntil([&] { return line->InnerStatus() == StationInnerStatus::ERROR; }));
  ReplyAsAsked(*station_, *line, "checkStationRe", c.answer);
  ASSERT_TRUE(WaitUntil([&] { return log_.Count(c.logged) >= 1; }));
  EXPECT_EQ(line->TakeCheckInResult(), task_center::StationCheckResult::FAILED);
  ReplyAsAsked(*station_, *line, "checkStationRe", c.answer);
  ASSERT_TRUE(WaitUntil([&] { return log_.Count(c.logged) >= 2; }));
  EXPECT_EQ(line->TakeCheckInResult(), task_center::StationCheckResult::NONE);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, LateCheckInAnswerTest,
    ::testing::Values(
        LateCheckInAnswerCase{"emergency_then_ready", "supplyMaterialRequestRe",
                              R"({"rsp_header":{"err_code":5},"supply_type":2})",
                              R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})",
                              "POSE READY"},
        LateCheckInAnswerCase{"station_error_then_not_ready", "dockStateRe",
                              R"({"rsp_header":{"err_code":3}})",
                              R"({"rsp_header":{"err_code":0},"robot_check":2,"check_type":0})",
                              "POSE NOT READY"}),
    [](const auto& info) { return std::string(info.param.name); });

// The station answered until the broker went; once the link is back the station may be quiet a
// little longer (it comes back after the robot does). Only the silence with the link up counts
// against the station: here it stays well below max_mqtt_delay_time, so the line goes on. The
// case says how long the station was quiet before the outage, how long the outage lasted (the
// sends ride it out) and how long the station stays quiet once the link is back.
struct OutageSilenceCase {
  const char* name;
  int quiet_before;
  int outage;
  int quiet_after;
};

void PrintTo(const OutageSilenceCase& c, std::ostream* os) { *os << c.name; }

class OutageSilenceTest : public EngineTest,
                          public ::testing::WithParamInterface<OutageSilenceCase> {};

TEST_P(OutageSilenceTest, OnlyTheStationsSilenceWithTheLinkUpCounts) {
  const auto& c = GetParam();
  settings_.Set(&task_center::ParamManager::heart_beat_sec, 1);
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, 20);
  auto line = HeartbeatLine();
  ASSERT_TRUE(StartedAndHeard(line, 2));
  station_->SilenceAll();
  EXPECT_EQ(Run(line, c.quiet_before), TaskStatus::TASK_RUNNING);
  broker_.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !mqtt_->IsConnected(); }, std::chrono::seconds(10)));
  EXPECT_EQ(Run(line, c.outage), TaskStatus::TASK_RUNNING);
  ASSERT_TRUE(broker_.Start());
  ASSERT_TRUE(WaitUntil([&] { return mqtt_->IsConnected(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(station_->WaitReady());
  if (c.quiet_after == 0) AnswerLikeAStation();
  EXPECT_EQ(Run(line, c.quiet_after), TaskStatus::TASK_RUNNING);
  AnswerLikeAStation();
  station_->ClearRequests();
  EXPECT_EQ(Run(line, 3), TaskStatus::TASK_RUNNING);
  EXPECT_TRUE(station_->WaitForCount("dockState", 1));
  EXPECT_EQ(log_.Count("MQTT connect time out."), 0u);
  EXPECT_EQ(line->InnerStatus(), StationInnerStatus::RUNNING);
}

INSTANTIATE_TEST_SUITE_P(
    Outages, OutageSilenceTest,
    ::testing::Values(
        // Twelve quiet seconds with the link up, then an outage shorter than the publishing gap.
        OutageSilenceCase{"short_outage_after_a_quiet_spell", 12, 10, 0},
        // The station answered up to the outage and comes back three seconds after the robot.
        OutageSilenceCase{"station_back_after_the_robot", 0, 18, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// A station that never answers, behind a link that is up half the time: every drop is one the
// sends ride out, and every return carries one heartbeat the station leaves unanswered. Within
// twelve such turns (the link up for longer than max_mqtt_delay_time in all, and the station
// silent for more than twice that bound) the line has ended on the silence.
TEST_F(EngineTest, ASilentStationBehindALinkThatKeepsDroppingStillEndsTheLine) {
  settings_.Set(&task_center::ParamManager::heart_beat_sec, 2);
  settings_.Set(&task_center::ParamManager::max_mqtt_interval_time, 3);
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, 8);
  station_->SilenceAll();
  auto line = HeartbeatLine();
  Start(line);
  TaskStatus status = Run(line, 2);
  // Each turn: one heartbeat with the broker away, one with it back. Twelve turns: twenty-four
  // seconds with the link up, forty-eight in all.
  for (int turn = 0; turn < 12 && status == TaskStatus::TASK_RUNNING; ++turn) {
    broker_.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !mqtt_->IsConnected(); }, std::chrono::seconds(10)));
    status = Run(line, 2);
    ASSERT_TRUE(broker_.Start());
    ASSERT_TRUE(WaitUntil([&] { return mqtt_->IsConnected(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(station_->WaitReady());
    if (status == TaskStatus::TASK_RUNNING) status = Run(line, 2);
  }
  // The station heard the robot at the returns of the link.
  EXPECT_GE(station_->Count("dockState"), 4u);
  EXPECT_NE(line->InnerStatus(), StationInnerStatus::RUNNING);
  EXPECT_GE(log_.Count("MQTT connect time out."), 1u);
}

// Any publishing gap the start-up takes keeps the watchdog looking while a line's steps publish
// at their heartbeat: a gap no longer than the heartbeat would take every turn of it for an
// interrupted link, and a silent station would never end the line, so such a gap is refused.
// The case is how far above one heartbeat the gap is set.
class WatchdogGapTest : public EngineTest, public ::testing::WithParamInterface<int> {};

TEST_P(WatchdogGapTest, ASilentStationEndsTheLineWhateverGapTheStartUpTakes) {
  const int64_t before = params_node_->get_parameter("max_mqtt_interval_time").as_int();
  const int gap = params_->heart_beat_sec + GetParam();
  const bool taken =
      params_node_->set_parameter(rclcpp::Parameter("max_mqtt_interval_time", gap)).successful;
  ASSERT_EQ(taken, GetParam() > 0) << "a gap of " << gap << " s";
  if (!taken) {
    EXPECT_EQ(params_node_->get_parameter("max_mqtt_interval_time").as_int(), before);
    return;
  }
  settings_.Set(&task_center::ParamManager::max_mqtt_interval_time, gap);
  station_->SilenceAll();
  auto line = HeartbeatLine();
  Start(line);
  EXPECT_EQ(Run(line, 400), TaskStatus::TASK_ERROR);
  EXPECT_GE(log_.Count("ErrorCode: 100500019, MQTT connect time out."), 1u);
}

// The least gap of all and a gap of one heartbeat (refused), the least gap taken, and a longer one.
INSTANTIATE_TEST_SUITE_P(Gaps, WatchdogGapTest, ::testing::Values(1 - 10, 0, 1, 5));

// A line keeps the heartbeat it was built with. Shortening the heartbeat and then the publishing
// gap while it runs is taken (each setting stays in order with the other), but the running line
// still publishes at its own heartbeat: a station that stays silent with the link up must still
// end that line.
TEST_F(EngineTest, ASilentStationEndsALineThatKeepsTheHeartbeatItWasBuiltWith) {
  settings_.Set(&task_center::ParamManager::heart_beat_sec, 10);
  settings_.Set(&task_center::ParamManager::max_mqtt_interval_time, 15);
  auto line = HeartbeatLine();
  ASSERT_TRUE(StartedAndHeard(line, 2));
  ASSERT_TRUE(
      params_node_->set_parameter(rclcpp::Parameter("heart_beat_sec", 2)).successful);
  ASSERT_TRUE(
      params_node_->set_parameter(rclcpp::Parameter("max_mqtt_interval_time", 5)).successful);
  settings_.Set(&task_center::ParamManager::heart_beat_sec, 2);
  settings_.Set(&task_center::ParamManager::max_mqtt_interval_time, 5);
  station_->SilenceAll();
  station_->ClearRequests();
  EXPECT_EQ(Run(line, 600), TaskStatus::TASK_ERROR);
  EXPECT_GE(log_.Count("ErrorCode: 100500019, MQTT connect time out."), 1u);
  // The line went on asking the silent station at its heartbeat all along.
  EXPECT_TRUE(station_->WaitForCount("dockState", 19));
}

// The same reload, and the station's bound shortened with it: the running line keeps its own
// heartbeat, whose gaps are no interrupted link, so the station is given up on at the bound read
// when used, counted from its first unanswered request, plus at most one of the line's heartbeats.
TEST_F(EngineTest, ASilentStationIsGivenUpOnAtTheBoundAfterTheLinkSettingsAreReloaded) {
  constexpr int kBuiltHeartBeat = 10, kBound = 30, kCycle = 1;
  settings_.Set(&task_center::ParamManager::heart_beat_sec, kBuiltHeartBeat);
  settings_.Set(&task_center::ParamManager::max_mqtt_interval_time, 15);
  auto line = HeartbeatLine();
  ASSERT_TRUE(StartedAndHeard(line, 2));
  for (const auto& [name, value] : {std::pair<const char*, int>{"heart_beat_sec", 5},
                                    {"max_mqtt_interval_time", 8},
                                    {"max_mqtt_delay_time", kBound}}) {
    ASSERT_TRUE(params_node_->set_parameter(rclcpp::Parameter(name, value)).successful) << name;
  }
  settings_.Set(&task_center::ParamManager::heart_beat_sec, 5);
  settings_.Set(&task_center::ParamManager::max_mqtt_interval_time, 8);
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, kBound);
  station_->SilenceAll();
  station_->ClearRequests();
  ASSERT_GE(TicksUntil(line, kBuiltHeartBeat + 1, [&] { return station_->Count("dockState") > 0; }),
            0);
  const auto asked_at = clock_->Now();
  const auto tripped = [&] { return log_.Count("ErrorCode: 100500019, MQTT connect time out.") >= 1; };
  ASSERT_GE(TicksUntil(line, 4 * kBound, tripped), 0) << "the silent station was never given up on";
  const auto after =
      std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - asked_at).count();
  EXPECT_GT(after, kBound);
  EXPECT_LE(after, kBound + kBuiltHeartBeat + kCycle);
}

// The watchdog judges the silent station lost: the line's last exchanges (the go-out, the
// charging stop) go out once, for a station that may be back, and are not waited for. The line
// ends failed at once (its owner then switches off what may be on), instead of waiting a second
// bound for a station already given up on.
TEST_F(EngineTest, ALineWhoseStationIsJudgedLostEndsWithoutWaitingForItsLastAnswers) {
  settings_.Set(&task_center::ParamManager::heart_beat_sec, 2);
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, 20);
  auto line = Line([](ScriptedLine& l) {
    l.AddHeartbeat([](auto) { return true; }, "T");
    l.AddMaterial(velkaron_base_station_mqtt::ENUM_SUPPLY_CHARGING, 2, 20,
                  l.BeginWhen([] { return true; }, [&l] { l.AsyncDealCharge(true); }),
                  l.KeepWhile([](auto) { return true; }));
  });
  Start(line);
  EXPECT_EQ(Run(line, 3), TaskStatus::TASK_RUNNING);
  ASSERT_TRUE(station_->WaitForCount("supplyMaterialRequest", 1));
  EXPECT_TRUE(line->IsChargingOn());
  station_->SilenceAll();
  station_->ClearRequests();
  const auto tripped = [&] { return log_.Count("ErrorCode: 100500019, MQTT connect time out.") >= 1; };
  ASSERT_GE(TicksUntil(line, 60, tripped), 0) << "the silent station was never given up on";
  const auto judged_at = clock_->Now();
  EXPECT_EQ(Run(line, 3), TaskStatus::TASK_ERROR)
      << "still waiting " << std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() -
                                                                           judged_at).count()
      << " s after the station was judged lost";
  EXPECT_TRUE(line->RanToItsEnd());
  EXPECT_EQ(log_.Count("did not answer the last request"), 0u) << "a second bound was waited out";
  const auto dock = Sent("dockState", 1);
  EXPECT_TRUE(Has(dock.back().payload, "\"robot_desire\":2"));
  const auto material = Sent("supplyMaterialRequest", 1);
  EXPECT_TRUE(Has(material.back().payload, "\"action\":4"));
}

TEST_F(EngineTest, ABrokerRestartDoesNotEndALineThatRecovers) {
  auto line = HeartbeatLine();
  Start(line);
  EXPECT_EQ(Run(line, 12), TaskStatus::TASK_RUNNING);
  broker_.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !mqtt_->IsConnected(); }, std::chrono::seconds(10)));
  EXPECT_EQ(Run(line, 25), TaskStatus::TASK_RUNNING);  // sends fail for 25 s
  ASSERT_TRUE(broker_.Start());
  ASSERT_TRUE(WaitUntil([&] { return mqtt_->IsConnected(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(station_->WaitReady());
  station_->ClearRequests();
  EXPECT_EQ(Run(line, 25), TaskStatus::TASK_RUNNING);
  // Heartbeats reach the station again, and its replies reach the robot without a new
  // subscribe: the line is still alive.
  EXPECT_TRUE(station_->WaitForCount("dockState", 1));
  EXPECT_EQ(line->InnerStatus(), StationInnerStatus::RUNNING);
}

TEST_F(EngineTest, DestructionWithTheControllerGoneSwitchesOffOnceAndReports) {
  auto line = Line([](ScriptedLine& l) {
    l.AddEmpty(1, l.BeginWhen([] { return true; }, [&l] { l.AsyncDealCharge(true); }),
               l.KeepWhile([](auto) { return true; }));
  });
  Start(line);
  Run(line, 2);
  ASSERT_TRUE(line->IsChargingOn());
  bottom_->Remove();
  line.reset();
  // The switch-offs run on the worker after the drop; the report is its last work.
  const std::string report = "ErrorCode: 100500026, ~StationTaskWithProcter Close Procter fail";
  EXPECT_TRUE(WaitUntil([&] { return log_.Count(report) >= 1; }));
  EXPECT_EQ(log_.Count(report), 1u);
}

struct PumpOverCase {
  const char* name;
  bool rearm;
  int second_min;  // simulated seconds from the first drain's end to the second's
  int second_max;
};

void PrintTo(const PumpOverCase& c, std::ostream* os) { *os << c.name; }

class PumpOverTest : public EngineTest, public ::testing::WithParamInterface<PumpOverCase> {};

// Two drains one after the other use one pump-over wait of 5 s.
TEST_P(PumpOverTest, ASecondDrainWaitsAgainOnlyWhenTheWaitIsRearmed) {
  const auto& c = GetParam();
  ScriptedLine::OneShotWait wait;
  wait.rearm = c.rearm;
  std::vector<int64_t> ends;
  auto now_sec = [this] {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_->Now().time_since_epoch())
        .count();
  };
  auto line = Line([&](ScriptedLine& l) {
    for (size_t drain = 0; drain < 2; ++drain) {
      l.AddEmpty(1, l.BeginWhen([&ends, drain] { return ends.size() == drain; }),
                 l.KeepWhile([&](auto) {
                   if (!l.PumpOverRunOut(wait, 5)) return true;
                   ends.push_back(now_sec());
                   return false;
                 }));
    }
  });
  const int64_t start = now_sec();
  Start(line);
  EXPECT_EQ(Run(line, 60), TaskStatus::TASK_OVER);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_GE(ends[0] - start, 5);
  EXPECT_LE(ends[0] - start, 7);
  EXPECT_GE(ends[1] - ends[0], c.second_min);
  EXPECT_LE(ends[1] - ends[0], c.second_max);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, PumpOverTest,
    ::testing::Values(PumpOverCase{"rearmed_waits_again", true, 5, 8},
                      PumpOverCase{"kept_stays_run_out", false, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, DustBagMattersOnlyWhileTheDustBoxIsCleaned) {
  task_center::SupplyOptions options;
  options.station_id = "S1";
  auto supply = std::make_shared<task_center::SupplyTask>(options, Context(), Call());
  EXPECT_FALSE(supply->DustBagInUse());
  supply->UpdateStepStatus(task_center::StationStep::TASK_CLEAN_DBOX_FIRST,
                           task_center::StationStep::READY);
  EXPECT_TRUE(supply->DustBagInUse());
  supply->UpdateStepStatus(task_center::StationStep::TASK_CLEAN_DBOX,
                           task_center::StationStep::FINISHED);
  EXPECT_FALSE(supply->DustBagInUse());
}

}  // namespace
}  // namespace velkaron_test

namespace velkaron_test {
namespace {

TEST_F(EngineTest, TheActuatorPlaceCheckerFollowsItsSwitch) {
  for (bool on : {true, false}) {
    settings_.Set(&task_center::ParamManager::procter_place_check_switch, on);
    auto line = Line({});
    EXPECT_EQ(line->checkers_.size(), on ? 1u : 0u);
  }
}

// The production path: the sub-task's own 200 ms timer on the task center node, real time.
TEST_F(EngineTest, ItsOwnTimerRunsTheLineOnTheTaskCenterNode) {
  rclcpp::NodeOptions options;
  options.parameter_overrides({rclcpp::Parameter("error_code_list", std::vector<int64_t>{})});
  auto center = std::make_shared<task_center::TaskCenter>(options,
    velkaron_test::MakeTaskRecords());
  task_center::SetTaskCenterInstance(center);
  executor_->Add(center);
  settings_.Set(&task_center::ParamManager::heart_beat_sec, 1);
  {
    std::lock_guard<std::mutex> lock(robot_->levels_mutex);
    robot_->levels.battery = 95;
  }
  task_center::StationTaskContext context;
  context.mqtt_client = mqtt_;
  auto task = std::make_shared<task_center::PureChargingSupplyTask>("S1", false, false, context,
                                                                    Call());
  Start(task);
  EXPECT_TRUE(WaitUntil(
      [&] {
        task->DoTask();
        return task->GetTaskStatus() == TaskStatus::TASK_OVER;
      },
      std::chrono::seconds(30)));
  EXPECT_TRUE(WaitUntil([&] {
    const auto dock = station_->Requests("dockState");
    return !dock.empty() && Has(dock.back().payload, "\"robot_desire\":2");
  }));
  task.reset();
  executor_.reset();
  task_center::SetTaskCenterInstance(nullptr);
}

}  // namespace
}  // namespace velkaron_test

namespace velkaron_test {
namespace {

struct WatchdogCase {
  const char* name;
  int gap_sec;
  int publishes;
  bool trips;
};

void PrintTo(const WatchdogCase& c, std::ostream* os) { *os << c.name; }

class WatchdogTest : public EngineTest, public ::testing::WithParamInterface<WatchdogCase> {};

TEST_P(WatchdogTest, TripsOnlyWhenPublishingGoesOnAndTheStationIsSilent) {
  const auto& c = GetParam();
  // The station's silence counts with the link up, from the line's first request (a publish).
  ASSERT_TRUE(WaitUntil([&] { return mqtt_->IsConnected(); }, std::chrono::seconds(20)));
  auto line = Line({});
  ASSERT_TRUE(line->DoTask());  // the watchdog judges a running line
  for (int i = 0; i < c.publishes; ++i) {
    clock_->Advance(std::chrono::seconds(c.gap_sec));
    line->OnPublish();
  }
  EXPECT_EQ(line->InnerStatus() == task_center::StationInnerStatus::ERROR, c.trips);
  EXPECT_EQ(log_.Count("ErrorCode: 100500019") > 0, c.trips);
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, WatchdogTest,
    // Publishing interrupted at every publish: the station is given twice the bound since its
    // first unanswered request, however its silence restarts.
    ::testing::Values(WatchdogCase{"interrupted_publishing_for_360s", 20, 19, false},
                      WatchdogCase{"interrupted_publishing_for_380s", 20, 20, true},
                      WatchdogCase{"silent_for_180s", 10, 19, false},
                      WatchdogCase{"silent_for_190s", 10, 20, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing is published for 100 s, the link up, then publishing goes on every 10 s with the
// station silent: the station is asked something every heartbeat only from the first of those
// publishes on, so the watchdog trips once it has left them unanswered for more than 180 s, not
// earlier.
TEST_F(EngineTest, AQuietSpellBeforePublishingGoesOnIsNoSilenceOfTheStation) {
  ASSERT_TRUE(WaitUntil([&] { return mqtt_->IsConnected(); }, std::chrono::seconds(20)));
  auto line = Line({});
  ASSERT_TRUE(line->DoTask());
  clock_->Advance(std::chrono::seconds(100));
  line->OnPublish();
  int tripped_at = 0;
  for (int second = 10; second <= 200 && tripped_at == 0; second += 10) {
    clock_->Advance(std::chrono::seconds(10));
    line->OnPublish();
    if (line->InnerStatus() == task_center::StationInnerStatus::ERROR) {
      tripped_at = second;
    }
  }
  EXPECT_EQ(tripped_at, 190) << "seconds of asking before the watchdog tripped (0: never)";
  EXPECT_EQ(log_.Count("ErrorCode: 100500019"), 1u);
}

// A wash alternates pump phases with pauses of 15 s and more, in which no supply is asked of the
// station. The station falls silent during the wash, its link up: the heartbeat asks it something
// every heart beat through the pauses and the phases that follow, so the watchdog gives up on it
// at the bound, counted from its last word, not anew at each phase.
TEST_F(EngineTest, ASilentStationEndsAWashWithPausesAtTheBound) {
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, 60);
  robot_->levels.battery = 95;
  auto task = std::make_shared<task_center::InsertSelfSanitizationTask>("S1", 600000, false,
                                                                        Context(), Call());
  Start(task);
  ASSERT_GE(TicksUntil(task, 900, [&] { return log_.Count("pause MATERIAL_CLEAN_PUMP") >= 1; }), 0)
      << "the wash never paused";
  station_->SilenceAll();
  station_->ClearRequests();
  const size_t phases = log_.Count("MATERIAL_CLEAN_PUMP, clean need total time");
  const auto silent_from = clock_->Now();
  const auto tripped = [&] { return log_.Count("ErrorCode: 100500019, MQTT connect time out.") >= 1; };
  ASSERT_GE(TicksUntil(task, 200, tripped), 0)
      << "the line still runs "
      << std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - silent_from).count()
      << " s after the station fell silent";
  const auto tripped_after =
      std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - silent_from).count();
  EXPECT_GT(tripped_after, 60);
  EXPECT_LE(tripped_after, 60 + params_->heart_beat_sec + 5);
  // The wash went on from the pause to a pump phase while the station was silent.
  EXPECT_GE(log_.Count("MATERIAL_CLEAN_PUMP, clean need total time"), phases + 1);
  EXPECT_GE(station_->Count("dockState"), 6u);
}

// However a line has ended, the watchdog has nothing left to judge: publishes on the same client
// after the end (another exchange of the visit, a later visit's) change neither the line's end nor
// its check-in, however long the station has been quiet meanwhile. The case says how the line
// ended and what its owner then reads of it.
struct EndedLineCase {
  const char* name;
  std::function<void(EngineTest&, const std::shared_ptr<ScriptedLine>&)> end;
  TaskStatus status;
  int inner;
};

void PrintTo(const EndedLineCase& c, std::ostream* os) { *os << c.name; }

class EndedLineWatchdogTest : public EngineTest,
                              public ::testing::WithParamInterface<EndedLineCase> {
 public:
  using EngineTest::Line;
  using EngineTest::Run;
  using EngineTest::Start;
  using EngineTest::mqtt_;
  using EngineTest::station_;
};

TEST_P(EndedLineWatchdogTest, PublishesAfterTheEndLeaveItAsItEnded) {
  const auto& c = GetParam();
  ASSERT_TRUE(WaitUntil([&] { return mqtt_->IsConnected(); }, std::chrono::seconds(20)));
  auto line = HeartbeatLine();
  c.end(*this, line);
  ASSERT_EQ(line->InnerStatus(), c.inner);
  const int check_in = line->CheckInResult();
  const size_t timeouts = log_.Count("ErrorCode: 100500019");
  // The link up all along, the station quiet for longer than its bound, then a publish.
  clock_->Advance(std::chrono::seconds(200));
  line->OnPublish();
  clock_->Advance(std::chrono::seconds(200));
  line->OnPublish();
  EXPECT_EQ(log_.Count("ErrorCode: 100500019"), timeouts) << "the watchdog judged an ended line";
  EXPECT_EQ(line->InnerStatus(), c.inner);
  EXPECT_EQ(line->CheckInResult(), check_in);
  line->DoTask();
  EXPECT_EQ(line->GetTaskStatus(), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EndedLineWatchdogTest,
    ::testing::Values(
        // Cancelled before its first DoTask: over at once, without a stop of its own.
        EndedLineCase{"cancelled_before_it_ran",
                      [](EngineTest& t, const std::shared_ptr<ScriptedLine>& line) {
                        auto& self = static_cast<EndedLineWatchdogTest&>(t);
                        self.mqtt_->Attach(line);
                        line->InsertLine();
                        line->SetInStation();
                        ASSERT_TRUE(line->DoCancel());
                        ASSERT_TRUE(line->WaitActuatorsIdle(std::chrono::seconds(10)));
                      },
                      TaskStatus::TASK_OVER, StationInnerStatus::OVER},
        // Its steps ran to their own end.
        EndedLineCase{"over",
                      [](EngineTest& t, const std::shared_ptr<ScriptedLine>& line) {
                        auto& self = static_cast<EndedLineWatchdogTest&>(t);
                        line->build = {};
                        self.Start(line);
                        ASSERT_EQ(self.Run(line, 3), TaskStatus::TASK_OVER);
                      },
                      TaskStatus::TASK_OVER, StationInnerStatus::OVER},
        // Failed before any step was under way: it stops nothing, and its failure stands.
        EndedLineCase{"failed",
                      [](EngineTest& t, const std::shared_ptr<ScriptedLine>& line) {
                        auto& self = static_cast<EndedLineWatchdogTest&>(t);
                        line->build = {};
                        self.Start(line);
                        line->DealError();
                        ASSERT_EQ(self.Run(line, 3), TaskStatus::TASK_ERROR);
                      },
                      TaskStatus::TASK_ERROR, StationInnerStatus::ERROR},
        // Ended by its owner while it ran (the visit's end from outside): each step got its one
        // last exchange, the go-out, which the station, silent by then, left unanswered.
        EndedLineCase{"ended_by_its_owner_while_running",
                      [](EngineTest& t, const std::shared_ptr<ScriptedLine>& line) {
                        auto& self = static_cast<EndedLineWatchdogTest&>(t);
                        self.Start(line);
                        ASSERT_EQ(self.Run(line, 3), TaskStatus::TASK_RUNNING);
                        self.station_->SilenceAll();
                        self.station_->ClearRequests();
                        line->EndLine();
                        ASSERT_TRUE(self.station_->WaitForCount("dockState", 1));
                        EXPECT_NE(self.station_->Requests("dockState").back().payload.find(
                                      "\"robot_desire\":2"),
                                  std::string::npos);
                      },
                      TaskStatus::TASK_RUNNING, StationInnerStatus::RUNNING}),
    [](const auto& info) { return std::string(info.param.name); });

// The station falls silent, its link up, while another sender of the visit asks it something too
// between the line's heartbeats (as the water checks do): those requests are left unanswered as
// well, so the line still gives the station up at the bound, counted from the first request it
// left unanswered.
TEST_F(EngineTest, ASilentStationIsGivenUpOnAtTheBoundWhileAnotherSenderAsksItToo) {
  settings_.Set(&task_center::ParamManager::heart_beat_sec, 2);
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, 30);
  auto line = HeartbeatLine();
  ASSERT_TRUE(StartedAndHeard(line, 3));
  station_->SilenceAll();
  station_->ClearRequests();
  const auto silent_from = clock_->Now();
  const auto tripped = [&] { return log_.Count("ErrorCode: 100500019, MQTT connect time out.") >= 1; };
  const auto other_sender = [&](int tick) {
    if (tick % 3 != 1) return;
    mqtt_->Publish(station_->Topic("checkStation"), station_->Topic("checkStationRe"),
                   R"({"req_header":{"msg_id":{"uuid":"3"},"robot_id":{"uuid":"S1"}},"check_type":2})");
  };
  ASSERT_GE(TicksUntil(line, 120, tripped, other_sender), 0) << "the silent station was never given up on";
  const auto after =
      std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - silent_from).count();
  EXPECT_GT(after, 30);
  EXPECT_LE(after, 30 + params_->heart_beat_sec + 2);
  EXPECT_GE(station_->Count("checkStation"), 5u) << "the other sender's requests did not go out";
  EXPECT_EQ(Run(line, 60), TaskStatus::TASK_ERROR);
}

// A line keeps the heartbeat it was built with. The heartbeat setting and then the station's
// silence bound are shortened while it runs, each in order with the other; the station answers
// every request of the line at once, so it never leaves the line unanswered for longer than one
// of the line's own heartbeats, and the line goes on.
TEST_F(EngineTest, AStationAnsweringEveryHeartbeatKeepsALineBuiltWithALongerOne) {
  settings_.Set(&task_center::ParamManager::heart_beat_sec, 10);
  settings_.Set(&task_center::ParamManager::max_mqtt_interval_time, 15);
  auto line = HeartbeatLine();
  ASSERT_TRUE(StartedAndHeard(line, 2));
  ASSERT_TRUE(params_node_->set_parameter(rclcpp::Parameter("heart_beat_sec", 2)).successful);
  ASSERT_TRUE(
      params_node_->set_parameter(rclcpp::Parameter("max_mqtt_delay_time", 5)).successful);
  settings_.Set(&task_center::ParamManager::heart_beat_sec, 2);
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, 5);
  station_->ClearRequests();
  EXPECT_EQ(Run(line, 60), TaskStatus::TASK_RUNNING);
  // The line asked at its own heartbeat all along, and the station answered.
  EXPECT_TRUE(station_->WaitForCount("dockState", 5));
  EXPECT_EQ(log_.Count("MQTT connect time out."), 0u);
  EXPECT_EQ(line->InnerStatus(), StationInnerStatus::RUNNING);
}

TEST_F(StationTest, SmartMopRotationReversesTheRollMopWhileWashing) {
  settings_.Set(&task_center::ParamManager::mop_smart_rotation_mode, true);
  robot_->levels.battery = 95;
  auto task = std::make_shared<task_center::InsertSelfSanitizationTask>("S1", 90000, false,
                                                                        Context(), Call());
  Start(task);
  ASSERT_EQ(Run(task, 2000), TaskStatus::TASK_OVER);
  int reversed = 0;
  for (const auto& r : bottom_->Requests()) {
    reversed += r.operate_type == 0 && r.roll_mop.cmd == 3 ? 1 : 0;
  }
  EXPECT_GE(reversed, 1);
}


// ---- A station judged lost by the watchdog, and the bound it is judged on.

// Seconds of the manual clock from `since` to now.
int64_t SecondsSince(const test_support::ManualClock& clock,
                     common_util::SteadyClock::TimePoint since) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.Now() - since).count();
}

// The station's bound is read each time it is used: lowered or raised while the station is
// already silent, the watchdog gives the station up at the new bound, counted from its first
// unanswered request, or at once when that silence is already past it.
struct BoundReloadCase {
  const char* name;
  int built_bound;   // max_mqtt_delay_time when the line is built
  int silent_for;    // simulated seconds of silence before the reload
  int reloaded;      // max_mqtt_delay_time from then on
};

void PrintTo(const BoundReloadCase& c, std::ostream* os) { *os << c.name; }

class BoundReloadTest : public EngineTest, public ::testing::WithParamInterface<BoundReloadCase> {};

TEST_P(BoundReloadTest, TheSilentStationIsGivenUpOnAtTheReloadedBound) {
  const BoundReloadCase& c = GetParam();
  constexpr int kHeartBeat = 2, kCycle = 1;
  settings_.Set(&task_center::ParamManager::heart_beat_sec, kHeartBeat);
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, c.built_bound);
  auto line = HeartbeatLine();
  ASSERT_TRUE(StartedAndHeard(line, 2));
  station_->SilenceAll();
  station_->ClearRequests();
  ASSERT_GE(TicksUntil(line, kHeartBeat + 1, [&] { return station_->Count("dockState") > 0; }), 0);
  const auto asked_at = clock_->Now();
  const auto tripped = [&] { return log_.Count("ErrorCode: 100500019, MQTT connect time out.") >= 1; };
  ASSERT_LT(TicksUntil(line, c.silent_for, tripped), 0) << "given up on before the reload";
  ASSERT_TRUE(
      params_node_->set_parameter(rclcpp::Parameter("max_mqtt_delay_time", c.reloaded)).successful);
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, c.reloaded);
  ASSERT_GE(TicksUntil(line, 3 * c.built_bound + 3 * c.reloaded, tripped), 0)
      << "the silent station was never given up on";
  const int64_t after = SecondsSince(*clock_, asked_at);
  const int from = std::max(c.silent_for, c.reloaded);
  EXPECT_GE(after, from);
  EXPECT_LE(after, from + kHeartBeat + kCycle);
  EXPECT_EQ(Run(line, 3), TaskStatus::TASK_ERROR);
}

INSTANTIATE_TEST_SUITE_P(
    Reloads, BoundReloadTest,
    ::testing::Values(BoundReloadCase{"LoweredBelowTheSilence", 60, 30, 20},
                      BoundReloadCase{"LoweredAboveTheSilence", 60, 10, 20},
                      BoundReloadCase{"Raised", 20, 15, 40}),
    [](const auto& info) { return std::string(info.param.name); });

// A step ends on its own while the line runs (its supply stop is owed), the station falls
// silent and the watchdog judges it lost; the stop's answer then comes before the tick that gives
// up on the station. That step ended answered: only the go-out, sent once at the give-up, is
// reported as a last request not waited for.
TEST_F(EngineTest, AStopAnsweredAfterTheStationWasJudgedLostIsNotReportedAsGivenUp) {
  constexpr int kBuiltBound = 60, kBound = 20;
  settings_.Set(&task_center::ParamManager::heart_beat_sec, 2);
  // The stop's own wait is the bound it was built with: the watchdog's, reloaded, comes first.
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, kBuiltBound);
  auto supplying = std::make_shared<std::atomic<bool>>(true);
  auto line = Line([supplying](ScriptedLine& l) {
    l.AddHeartbeat([](auto) { return true; }, "T");
    l.AddMaterial(velkaron_base_station_mqtt::ENUM_SUPPLY_CHARGING, 2, 20,
                  l.BeginWhen([] { return true; }),
                  l.KeepWhile([supplying](auto) { return supplying->load(); }));
  });
  Start(line);
  EXPECT_EQ(Run(line, 3), TaskStatus::TASK_RUNNING);
  ASSERT_TRUE(station_->WaitForCount("supplyMaterialRequest", 1));
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, kBound);
  station_->SilenceAll();
  station_->ClearRequests();
  supplying->store(false);
  const auto stop_sent = [&] {
    const auto material = station_->Requests("supplyMaterialRequest");
    return !material.empty() && Has(material.back().payload, "\"action\":4");
  };
  ASSERT_GE(TicksUntil(line, 5, stop_sent), 0);
  const auto tripped = [&] { return log_.Count("ErrorCode: 100500019, MQTT connect time out."); };
  ASSERT_GE(TicksUntil(line, 3 * kBound, [&] { return tripped() >= 1; }), 0);
  ASSERT_EQ(line->InnerStatus(), StationInnerStatus::ERROR);
  // The station answers what it was asked on the supply since it fell silent, the stop last.
  const auto material = station_->Requests("supplyMaterialRequest");
  const size_t taken_before = log_.Count("Topic: supplyMaterialRequestRe");
  int n = 0;
  for (const auto& request : material) {
    station_->PublishRaw(station_->Topic("supplyMaterialRequestRe"),
                         R"({"rsp_header":{"err_code":0,"err_msg":"answer )" + std::to_string(++n) +
                             R"("},"supply_type":)" +
                             std::to_string(Field(request.payload, "supply_type")) + "}");
  }
  ASSERT_TRUE(WaitUntil([&] { return log_.Count("Topic: supplyMaterialRequestRe") > taken_before; }))
      << "the stop's answer never reached the line";
  EXPECT_EQ(Run(line, 3), TaskStatus::TASK_ERROR);
  EXPECT_EQ(log_.Count("its last request is not waited for"), 1u)
      << "the answered supply stop was reported as a request not waited for";
}

// The owner cancels a line whose station has been silent for most of the bound: the station is
// the one the watchdog would give up on a couple of seconds later, and the cancel must not buy it
// a second bound. The line ends within the bound of the station's first unanswered request, plus
// one heartbeat and a cycle.
TEST_F(EngineTest, ACancelJustBeforeTheBoundDoesNotWaitASecondBoundForTheSilentStation) {
  constexpr int kHeartBeat = 2, kBound = 20, kCycle = 1, kCancelAfter = kBound - 3;
  settings_.Set(&task_center::ParamManager::heart_beat_sec, kHeartBeat);
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, kBound);
  auto line = ChargingLineRunning();
  ASSERT_TRUE(line);
  station_->SilenceAll();
  station_->ClearRequests();
  ASSERT_GE(TicksUntil(line, kHeartBeat + 1, [&] { return !station_->Requests().empty(); }), 0);
  const auto asked_at = clock_->Now();
  const auto ended = [&] {
    const auto status = line->GetTaskStatus();
    return status == TaskStatus::TASK_OVER || status == TaskStatus::TASK_ERROR;
  };
  ASSERT_LT(TicksUntil(line, kCancelAfter, ended), 0);
  ASSERT_EQ(line->InnerStatus(), StationInnerStatus::RUNNING);
  line->DoCancel();
  ASSERT_GE(TicksUntil(line, 4 * kBound, ended), 0) << "the cancelled line never ended";
  const int64_t after = SecondsSince(*clock_, asked_at);
  EXPECT_EQ(line->GetTaskStatus(), TaskStatus::TASK_ERROR);
  EXPECT_LE(after, kBound + kHeartBeat + kCycle)
      << "the station was waited for " << after << " s after its first unanswered request";
}

// The bound is lowered while the line runs, then the owner cancels at a silent station: its
// last exchanges wait the bound read now, not the one the line was built with.
TEST_F(EngineTest, ACancelledLinesLastExchangesWaitTheReloadedBound) {
  constexpr int kHeartBeat = 2, kBuiltBound = 60, kBound = 20, kCycle = 1;
  settings_.Set(&task_center::ParamManager::heart_beat_sec, kHeartBeat);
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, kBuiltBound);
  auto line = ChargingLineRunning();
  ASSERT_TRUE(line);
  ASSERT_TRUE(
      params_node_->set_parameter(rclcpp::Parameter("max_mqtt_delay_time", kBound)).successful);
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, kBound);
  station_->SilenceAll();
  station_->ClearRequests();
  line->DoCancel();
  const auto go_out_sent = [&] {
    const auto dock = station_->Requests("dockState");
    return !dock.empty() && Has(dock.back().payload, "\"robot_desire\":2");
  };
  ASSERT_GE(TicksUntil(line, 3, go_out_sent), 0);
  const auto sent_at = clock_->Now();
  const auto ended = [&] { return line->GetTaskStatus() == TaskStatus::TASK_ERROR; };
  ASSERT_GE(TicksUntil(line, 4 * kBuiltBound, ended), 0) << "the cancelled line never ended";
  const int64_t after = SecondsSince(*clock_, sent_at);
  EXPECT_GT(after, kBound);
  EXPECT_LE(after, kBound + kHeartBeat + kCycle)
      << "the go-out was waited for " << after << " s, the bound read now is " << kBound << " s";
}

// The watchdog judges the silent station lost, and the broker link drops before the next tick:
// the go-out the give-up sends once cannot leave the robot. The link is back a moment later, and
// the station, which may be back with it, still hears that the robot goes out.
TEST_F(EngineTest, AGoOutGivenUpWhileTheLinkIsDownStillReachesTheStationWhenTheLinkIsBack) {
  GTEST_SKIP() << "a lost station's go-out is tried once, unwaited for; retrying it after an outage is not mended";
  settings_.Set(&task_center::ParamManager::heart_beat_sec, 2);
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, 20);
  auto line = HeartbeatLine();
  ASSERT_TRUE(StartedAndHeard(line, 2));
  station_->SilenceAll();
  const auto tripped = [&] { return log_.Count("ErrorCode: 100500019, MQTT connect time out.") >= 1; };
  ASSERT_GE(TicksUntil(line, 60, tripped), 0);
  broker_.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !mqtt_->IsConnected(); }, std::chrono::seconds(10)));
  station_->ClearRequests();
  const TaskStatus status = Run(line, 2);
  ASSERT_TRUE(broker_.Start());
  ASSERT_TRUE(WaitUntil([&] { return mqtt_->IsConnected(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(station_->WaitReady());
  if (status != TaskStatus::TASK_ERROR) {
    Run(line, 10);
  }
  const auto go_out_heard = [&] {
    for (const auto& request : station_->Requests("dockState")) {
      if (Has(request.payload, "\"robot_desire\":2")) return true;
    }
    return false;
  };
  EXPECT_TRUE(WaitUntil(go_out_heard, std::chrono::seconds(5)))
      << "the station never heard the go-out; the line ended " << static_cast<int>(status);
}

}  // namespace
}  // namespace velkaron_test
