/*
 * Runs station visits of the task center against a scripted station, broker, planner and bottom
 * controller, on a manual clock. A background ticker thread looks at the current visit under the
 * task-center mutex, moves the clock where the visit's step needs it, lets the traffic on the link
 * settle and runs a scheduler cycle. Tests steer that thread through shared settings such as
 * wanted_step_ and line_held_, or hold it and step the visit themselves. How a visit ended is read
 * back from the end line it logs, which is parsed into a status and a record. SetUp installs the
 * default visit context before it starts the ticker, and TearDown joins the ticker before it takes
 * the rest down.
 */
#include "station_visits/visit_fixture.h"

namespace station_visits_test
{

namespace
{

// Every reply the station has sent the robot: its answers, and those the test published for it.
size_t RepliesOut(const velkaron_test::ScriptedStation & station)
{
  // The link counter recognises replies by their topic and cannot tell the two kinds apart, so
  // leaving one out would make the replies sent and the replies arrived disagree.
  return station.RepliesSent() + station.RawRepliesSent();
}

}  // namespace

// The arguments are not in the order of the JSON. Report(1, 0, 0) gives
// {"state_info":{"work_state":{"manual_charge_state":0}},"consumables_state":{"tap_water":0},"abnormal_info":{"emergency_stop":1}}.
std::string Report(int emergency, int tap_water, int manual_charge)
{
  return std::string(R"({"state_info":{"work_state":{"manual_charge_state":)") +
         std::to_string(manual_charge) + R"(}},"consumables_state":{"tap_water":)" +
         std::to_string(tap_water) + R"(},"abnormal_info":{"emergency_stop":)" +
         std::to_string(emergency) + "}}";
}

// The order matters towards the end: the station is ready before the client connects, the client
// and the clock exist before the default context takes them, and the ticker, which uses them all,
// starts last. A failed ASSERT leaves early with the later members unset, which is why TearDown
// checks whether the ticker is joinable.
void VisitTest::SetUp()
{
  DoTaskTest::SetUp();
  auto params = task_center::g_param_manager.Get();
  ASSERT_TRUE(params);
  // Tests that must see the robot backing out, such as ShutDownWhileBackingOut, raise this time
  // again before the visit starts.
  settings_.Set(&task_center::ParamManager::out_base_station_time, 0);
  settings_.Set(&task_center::ParamManager::out_station_wait_location_stable_time, 0);
  settings_.Set(&task_center::ParamManager::final_deep_self_clean_do_not_out, false);
  settings_.Set(&task_center::ParamManager::heart_beat_sec, 1);
  events_ = std::make_unique<velkaron_test::TopicRecorder<velkaron_protocol::msg::RobotEvent>>(
    node_, "robot_event");
  task_center::CurrentMapId.Set(kMap);
  // The station lies on the map the robot is on, so a supply needs no ride to another floor first.
  cloud_test::WriteStationMap(kMap, "[-5.0, -2.0, 0.0]",
    {cloud_test::Point(mtm::bs, kStation, {10, 20}, {10, 30})});
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->sleep_flag_ = false;
  }
  bottom_ = std::make_unique<velkaron_test::ScriptedService<BottomOperate>>(node_,
      "bottom_operate");
  costmap_ = std::make_unique<velkaron_test::ScriptedService<
        nav2_msgs::srv::ClearEntireCostmap>>(node_, "local_costmap/clear_entirely_local_costmap");
  bottom_client_ = node_->create_client<BottomOperate>("bottom_operate");
  // The map server reloads the station's map after the visit.
  nav2_msgs::srv::LoadMap::Response loaded;
  loaded.result = nav2_msgs::srv::LoadMap::Response::RESULT_SUCCESS;
  load_map_ = std::make_unique<velkaron_test::ScriptedService<nav2_msgs::srv::LoadMap>>(
    node_, "/map_server/load_map");
  load_map_->Answer(loaded);
  // The alignment node: every request to align is answered as aligned.
  align_result_ = node_->create_publisher<velkaron_protocol::msg::Align>("align_result", 1);
  align_request_ = node_->create_subscription<velkaron_protocol::msg::Align>("align_request", 10,
      [this](std::shared_ptr<const velkaron_protocol::msg::Align> msg) {
        ++align_requests_;
        // Requests with another move_flag get no reply, and a test that clears align_answers_
        // keeps the visit waiting at ALIGN until it calls Aligned itself.
        if (msg->move_flag == 0 && align_answers_) {
          velkaron_protocol::msg::Align done;
          done.move_flag = 1;
          align_result_->publish(done);
        }
      });

  ASSERT_TRUE(broker_.Running());
  station_ = std::make_unique<velkaron_test::ScriptedStation>(broker_, kStation);
  ASSERT_TRUE(station_->WaitReady());
  AnswerLikeAStation(true);
  MqttClientOptions options;
  options.user_name = broker_.User();
  options.password = broker_.Password();
  // Reconnects within a second or two (the robot's take 10-30 s) for the broker outages.
  options.min_retry_interval = 1s;
  options.max_retry_interval = 2s;
  mqtt_ = std::make_shared<MqttClient>(broker_.Address(), "robot-visit-test", options);
  ASSERT_TRUE(ConnectNow(*mqtt_));
  // Has to come before the ticker starts, because CountLink and ExchangesDone use talking_ without
  // checking it for null.
  TalkTo(*station_);
  clock_ = std::make_shared<test_support::ManualClock>();
  task_center::StationVisitContext context;
  context.mqtt_client = mqtt_;
  context.sub_task_context.clock = clock_;
  context.sub_task_context.mqtt_client = mqtt_;
  // The line gets no timer of its own: the ticker or the test calls TimerRun, so that one run of
  // the line goes with one second of the manual clock.
  context.sub_task_context.own_timer = false;
  context.sub_task_context.queue_size = [] {return size_t{1};};
  // A call to the controller waits 3 s of real time at the most. Tests with a silent controller
  // put in a shorter or longer wait through the default context.
  context.actuator_call = task_center::ActuatorWorker::ServiceCall(node_, bottom_client_, 3000);
  StationVisit::SetDefaultContext(context);
  // Started last, since its first round may already touch the clock, the client and the scheduler.
  ticker_ = std::thread([this] {Tick();});
}

// The ticker is joined first, so that no cycle runs on members that are being taken down. The
// planner's held responses and the last switch-offs come next, while the node and the scripted
// services they use still exist.
void VisitTest::TearDown()
{
  stop_ = true;
  if (ticker_.joinable()) {
    ticker_.join();
  }
  if (planner_) {
    planner_->ReleaseResponses();
  }
  WaitForTheLastSwitchOffs();
  DoTaskTest::TearDown();
  // The default context outlives the fixture and shares ownership of this test's client and clock,
  // so it is emptied for the next test.
  StationVisit::SetDefaultContext({});
  planner_.reset();
}

// Posts a job that asks for no controller call and waits for its callback. This relies on the
// workers taking their jobs in one common order: once this one has had its turn, the switch-offs
// posted before it have run.
void VisitTest::WaitForTheLastSwitchOffs()
{
  // Shared with the callback, which may still run after the 60 s wait below has given up and this
  // function has returned.
  auto turn = std::make_shared<std::promise<void>>();
  task_center::ActuatorWorker last([](const BottomOperate::Request &, BottomOperate::Response &) {
      return false;
    });
  last.Post([] {return std::optional<BottomOperate::Request>();},
    [turn](const BottomOperate::Request &, const task_center::ActuatorOutcome &) {
      turn->set_value();
    });
  EXPECT_EQ(std::future_status::ready, turn->get_future().wait_for(60s));
}

// The water check (type 1) and the finish check (type 2) are answered ready whatever pose_ready
// says; it decides the pose check alone. With pose_ready false, a check of type 0 gets robot_check
// 2 while one of type 1 still gets robot_check 1. A payload that names neither type 1 nor type 2
// is answered as type 0.
void VisitTest::AnswerLikeAStation(bool pose_ready)
{
  station_->ReplyWith("checkStation", [pose_ready](const std::string & payload) {
      const bool water = payload.find("\"check_type\":1") != std::string::npos;
      const bool finish = payload.find("\"check_type\":2") != std::string::npos;
      return std::optional<std::string>(std::string(R"({"rsp_header":{"err_code":0},)") +
      R"("robot_check":)" + ((water || finish || pose_ready) ? "1" : "2") +
      R"(,"check_type":)" + (water ? "1}" : finish ? "2}" : "0}"));
    });
  station_->Reply("preWaterRequest", R"({"rsp_header":{"err_code":0}})");
  station_->ReplyWith("dockState", [](const std::string & payload) {
      // The reply repeats the desire it was asked with, so a go-out (2) is not answered as if it
      // were a request to come in (1).
      const bool out = payload.find("\"robot_desire\":2") != std::string::npos;
      return std::optional<std::string>(std::string(R"({"rsp_header":{"err_code":0},)") +
      R"("robot_state":2,"robot_desire":)" + (out ? "2}" : "1}"));
    });
  station_->ReplyWith("supplyMaterialRequest", [](const std::string & payload) {
      const auto at = payload.find("\"supply_type\":");
      // The key with its quotes and colon is 14 characters long. In {"supply_type":2,"action":1}
      // it starts at 1 and the next comma stands at 16, so the value has 16 - 1 - 14 = 1
      // character, "2".
      const std::string type = at == std::string::npos ? "0" :
      payload.substr(at + 14, payload.find_first_of(",}", at) - at - 14);
      return std::optional<std::string>(R"({"rsp_header":{"err_code":0},"supply_type":)" +
      type + "}");
    });
}

// Keeps the address and no ownership, so the station has to outlive the ticker's use of it. A test
// that brings a second station must call this, or the exchanges are counted against the wrong one.
void VisitTest::TalkTo(velkaron_test::ScriptedStation & station)
{
  talking_ = &station;
  broker_.SendWithoutDelay();
}

// Tries for up to 10 s. Between failed tries the station publishes an empty message, which gives
// the broker traffic to handle while the client is still connecting.
bool VisitTest::ConnectedSoon(const std::function<bool()> & connected)
{
  return WaitUntil([&] {
           if (connected()) {
             return true;
           }
           station_->PublishRaw(station_->Topic("wake"), "");
           return false;
         }, 10s);
}

bool VisitTest::ConnectNow(MqttClient & client)
{
  return ConnectedSoon([&client] {
             return client.StartConnect() == MqttClient::ConnectState::CONNECTED;
           });
}

// The visit and its sub-task carry a client each, and replacing one alone would split them over
// two links. mqtt_ itself stays as it is, so the ticker goes on counting the exchanges of the old
// client.
void VisitTest::UseClient(const std::shared_ptr<MqttClient> & client)
{
  task_center::StationVisitContext context = StationVisit::DefaultContext();
  context.mqtt_client = client;
  context.sub_task_context.mqtt_client = client;
  StationVisit::SetDefaultContext(context);
}

std::shared_ptr<MqttClient> VisitTest::UseMuteBroker(velkaron_test::MuteBroker::Mode mode,
  MqttClientOptions options)
{
  mute_broker_ = std::make_unique<velkaron_test::MuteBroker>(mode);
  if (mute_broker_->Port() <= 0) {
    ADD_FAILURE() << "the mute broker did not start";
    return nullptr;
  }
  auto client = std::make_shared<MqttClient>(mute_broker_->Address(), "robot-mute", options);
  // A silent broker is left unconnected on purpose: waiting for a connection there would use up
  // the whole 10 s and fail. Failures are added by hand since the ASSERT macros need a function
  // that returns void.
  if (mode != velkaron_test::MuteBroker::Mode::kSilent && !ConnectNow(*client)) {
    ADD_FAILURE() << "no connection to the mute broker";
    return nullptr;
  }
  UseClient(client);
  return client;
}

void VisitTest::MakePlanner(PlannerServer::Outcome outcome)
{
  PlannerServer::Script script;
  script.outcome = outcome;
  planner_ = std::make_unique<PlannerServer>(node_, "planner", script);
}

// Counts a message as a reply when its topic ends in "Re" and is longer than that:
// "checkStationRe" counts, "stationReport" does not.
void VisitTest::LinkCounter::MessageArrived(mqtt::const_message_ptr message)
{
  const std::string & topic = message->get_topic();
  if (topic.size() > 2 && topic.compare(topic.size() - 2, 2, "Re") == 0) {
    ++replies;
  }
}

// One round looks at the visit, holds still if the test asked for that, gives the step its second
// of clock time and ends with a scheduler cycle. A round that holds skips the cycle as well, so
// the ticker does not carry the visit on. TickerMovesTheClockAt repeats the conditions under which
// the clock moves here, and the two must be changed together.
void VisitTest::Tick()
{
  while (!stop_) {
    // Counted before the look, so a higher number tells a waiting test that the round it
    // interrupted is over. HoldLine and TickerRoundPassed depend on this.
    ++ticker_rounds_;
    Look look = LookAtVisit();
    // Without a visit the step is negative and matches nothing, and neither does the -1 that tests
    // store in wanted_step_ to let the ticker go on.
    if (look.step >= 0 && look.step == wanted_step_.load()) {
      std::this_thread::sleep_for(2ms);
      continue;
    }
    if (look.line && line_held_) {
      std::this_thread::sleep_for(2ms);
      continue;
    }
    if (look.line) {
      // The counter must be in place before the line runs, or what the line publishes in this
      // round would be missing from the count.
      CountLink(look.visit, ticker_link_);
      look.line->TimerRun();
      look.line->WaitActuatorsIdle(std::chrono::seconds(5));
      // The reference is dropped before the waits that follow, so the ticker does not keep the
      // sub-task alive through them.
      look.line.reset();
      // The clock moves after the answers are in. Moved earlier, it would make an answer that is
      // merely on its way look late by a second of the visit's time.
      ExchangesDone(*ticker_link_.counter, 100ms);
      clock_->Advance(std::chrono::seconds(1));
    } else if (look.step == StationVisit::WAIT_WATER && clock_while_preparing_) {
      CountLink(look.visit, ticker_link_);
      clock_->Advance(std::chrono::seconds(1));
      // Waits until the preparation has used the second just given, so that the next one does not
      // come before it has acted on this one.
      PreparationDone(clock_->Now());
      ExchangesDone(*ticker_link_.counter, 100ms);
    } else if (look.step == StationVisit::LEAVE || look.step == StationVisit::SETTLE) {
      clock_->Advance(std::chrono::seconds(1));
      std::this_thread::sleep_for(2ms);
    } else if (look.step == StationVisit::CHECK_IN && clock_while_checking_in_) {
      // Slower while the link is down: its return takes real time.
      clock_->Advance(std::chrono::seconds(1));
      std::this_thread::sleep_for(mqtt_->IsConnected() ? 20ms : 100ms);
    } else if (!look.cycles) {
      std::this_thread::sleep_for(2ms);
      continue;
    } else {
      std::this_thread::sleep_for(5ms);
    }
    center_->task_scheduler_.RunCycle();
  }
}

// A step that a test is holding through wanted_step_ is not considered: for such a step this may
// say true while the ticker stands still.
bool VisitTest::TickerMovesTheClockAt(int step) const
{
  return (step == StationVisit::WORK && !line_held_) ||
         (step == StationVisit::WAIT_WATER && clock_while_preparing_) ||
         step == StationVisit::LEAVE || step == StationVisit::SETTLE ||
         (step == StationVisit::CHECK_IN && clock_while_checking_in_);
}

// Takes its picture in one go under the task-center mutex, so the step, the line and the need for
// cycles belong together. The raw visit pointer serves as an identity for CountLink and is not to
// be dereferenced, as the visit may be gone once the lock is released.
VisitTest::Look VisitTest::LookAtVisit()
{
  Look look;
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  auto * composite = dynamic_cast<task_center::CompositeTask *>(center_->current_task_);
  // Cycles are needed to begin a queued job or to give a composite job its next sub-task. A
  // running job that is neither without a sub-task nor at a visit gets no cycle from the ticker.
  look.cycles = composite ? !composite->sub_task_ :
    !center_->current_task_ && !center_->task_queue_.empty();
  if (auto visit = CurrentVisitUnlock()) {
    look.visit = visit.get();
    look.step = visit->CurrentStep();
    look.cycles = true;
    if (look.step == StationVisit::WORK) {
      look.line = visit->SubTask();
    }
  }
  return look;
}

// Keeps one counter per visit, told apart by address. For a new visit the station's totals so far
// become the baseline: with 10 requests taken before, a later total of 12 means that two belong to
// this visit's count.
void VisitTest::CountLink(const void * visit, CountedLink & link)
{
  if (visit == link.visit && link.counter) {
    return;
  }
  link.visit = visit;
  auto counter = std::make_shared<LinkCounter>();
  counter->requests_before = talking_.load()->RequestsTaken();
  counter->replies_before = RepliesOut(*talking_.load());
  mqtt_->Attach(counter);
  link.counter = counter;
}

// Waits until what was published has reached the station and what the station sent has come back.
// Say 2 were published, the station's requests went from 10 to 12 and its replies from 8 to 10:
// two replies must have arrived. A silenced station sends none, so nothing is waited for there and
// the call returns once the requests are taken.
void VisitTest::ExchangesDone(LinkCounter & counter, std::chrono::milliseconds pace_while_down)
{
  velkaron_test::ScriptedStation * station = talking_.load();
  // The count starts afresh: nothing is under way while the link is down, and a publish
  // counted then never reached the station.
  auto recount = [&] {
      counter.published = 0;
      counter.replies = 0;
      counter.requests_before = station->RequestsTaken();
      counter.replies_before = RepliesOut(*station);
    };
  if (!mqtt_->IsConnected()) {
    std::this_thread::sleep_for(pace_while_down);
    recount();
    return;
  }
  const bool done = WaitUntil([&] {
      return stop_ || !mqtt_->IsConnected() ||
      (station->RequestsTaken() - counter.requests_before >= counter.published &&
      counter.replies >= RepliesOut(*station) - counter.replies_before);
    }, 2s);
  // Something was lost on the way. Without a fresh count the difference would remain, and later
  // calls would spend their full 2 s on the same lost message.
  if (!done) {
    recount();
  }
}

// The preparation sleeps on the manual clock once it has done its work for this moment. If it does
// not sleep it may have finished, and then the visit needs scheduler cycles to notice that and
// leave WAIT_WATER, so the loop runs them while it waits.
void VisitTest::PreparationDone(common_util::SteadyClock::TimePoint now)
{
  WaitUntil([&] {
      if (stop_ || clock_->WaitForSleeper(now, 1ms)) {
        return true;
      }
      center_->task_scheduler_.RunCycle();
      return LookAtVisit().step != StationVisit::WAIT_WATER;
    }, 5s);
}

// The caller must hold the task-center mutex. Returns null when the current job is no composite or
// its sub-task is no visit. A visit that is found is also remembered in last_visit_, which
// ReleaseVisit needs after the job has let go of it.
std::shared_ptr<StationVisit> VisitTest::CurrentVisitUnlock()
{
  auto * composite = dynamic_cast<task_center::CompositeTask *>(center_->current_task_);
  std::shared_ptr<StationVisit> visit;
  if (composite && composite->sub_task_) {
    visit = std::dynamic_pointer_cast<StationVisit>(composite->sub_task_);
  }
  if (visit) {
    last_visit_ = visit;
  }
  return visit;
}

std::shared_ptr<StationVisit> VisitTest::Visit()
{
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  return CurrentVisitUnlock();
}

// Waits until nobody owns the visit seen last. A test must reset its own shared pointers to the
// visit first, or this wait runs out. The weak pointer is copied under the mutex because the
// ticker writes it as well.
void VisitTest::ReleaseVisit()
{
  std::weak_ptr<StationVisit> weak;
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    weak = last_visit_;
  }
  EXPECT_TRUE(WaitUntil([&weak] {return weak.expired();}));
}

std::shared_ptr<StationVisit> VisitTest::ChargingVisit()
{
  auto visit = ChargingVisitAt(StationVisit::WORK);
  auto sub = visit ? visit->SubTask() : nullptr;
  if (!sub || !WaitUntil([&] {return sub->IsChargingOn();}, 60s)) {
    ADD_FAILURE() << "no visit charging at its work";
    return nullptr;
  }
  return visit;
}

// Both conditions are needed: a request for another device may carry a charge_switch of 0 without
// being about charging.
bool VisitTest::ChargeOff(const BottomOperate::Request & request)
{
  return request.operate_type == BottomOperate::Request::OPERATE_CHARGE &&
         request.charge_switch == 0;
}

// Replaces the controller's whole answer script: a charging switch-off gets a result other than
// RESULT_OK, other requests succeed. The returned reference is the live count, and a second call
// sets it back to 0 for holders of the earlier reference too.
std::atomic<int> & VisitTest::RefuseChargeOffs()
{
  refused_charge_offs_ = 0;
  bottom_->AnswerWith([this](const BottomOperate::Request & request) {
      BottomOperate::Response response;
      response.result = BottomOperate::Response::RESULT_OK;
      if (ChargeOff(request)) {
        ++refused_charge_offs_;
        response.result = BottomOperate::Response::RESULT_OK + 1;
      }
      return response;
    });
  return refused_charge_offs_;
}

bool VisitTest::ChargingSwitchedOn() const
{
  const auto calls = bottom_->Requests();
  return std::any_of(calls.begin(), calls.end(), [](const BottomOperate::Request & r) {
             return r.operate_type == BottomOperate::Request::OPERATE_CHARGE &&
             r.charge_switch == 1;
           });
}

// ASSERT ends just this function, so a caller that cannot go on without the cancel has to wrap the
// call in ASSERT_NO_FATAL_FAILURE. The mutex is taken here and must not be held already.
void VisitTest::CancelCurrentTask()
{
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  ASSERT_NE(nullptr, center_->current_task_);
  center_->current_task_->DoCancel();
}

std::shared_ptr<StationVisit> VisitTest::WaitVisitAt(int step, bool keep_held)
{
  std::shared_ptr<StationVisit> visit;
  // Set before the wait, so the ticker stops at the step as soon as it sees the visit there.
  wanted_step_ = step;
  EXPECT_TRUE(WaitUntil([&] {
      visit = Visit();
      return visit && visit->CurrentStep() == step;
    }, 20s)) << "never at step " << step;
  // Unless the hold is kept, the ticker goes on from here, and the visit may have left the step by
  // the time the caller looks at it.
  if (!keep_held) {
    wanted_step_ = -1;
  }
  return visit;
}

// The planner is made before the request, since the job may send its first goal as soon as it is
// queued.
void VisitTest::StartVisit(task_center::SupplyTag tag, PlannerServer::Outcome drive)
{
  MakePlanner(drive);
  EXPECT_EQ(0, Supply(10, tag).code);
}

std::shared_ptr<StationVisit> VisitTest::ChargingVisitAt(int step, bool keep_held)
{
  StartVisit(task_center::SUPPLY_PURE_CHARGE);
  return WaitVisitAt(step, keep_held);
}

std::shared_ptr<StationVisit> VisitTest::ChargingVisitAligning(bool keep_held)
{
  // Switched off before the visit starts, or the fixture's own subscription would confirm the
  // alignment before the test could.
  align_answers_ = false;
  auto visit = ChargingVisitAt(StationVisit::ALIGN, keep_held);
  if (visit && !WaitUntil([this] {return align_requests_.load() >= 1;})) {
    ADD_FAILURE() << "the alignment was never asked";
    return nullptr;
  }
  return visit;
}

// The link times and the silence are set before the visit exists, so already its first check-in
// goes unanswered under them.
std::shared_ptr<StationVisit> VisitTest::AligningVisitSteppedByTheTest()
{
  StopScheduler();
  LinkTimes(10, 30);
  station_->Silence("checkStation");
  return ChargingVisitAligning();
}

bool VisitTest::ConfirmAlignment(const StationVisit & visit)
{
  // One store does two things: it frees a visit that was held at ALIGN and makes the ticker stop
  // at CHECK_IN. It comes before the confirmation, or the ticker could run past the step.
  wanted_step_ = StationVisit::CHECK_IN;
  Aligned();
  return WaitUntil([&] {return visit.CurrentStep() == StationVisit::CHECK_IN;});
}

// The link goes down before the alignment is confirmed, so the check-in starts without one. The
// ticker is held at CHECK_IN by then, and the single cycle at the end is the test's own first pass
// through that step.
std::shared_ptr<StationVisit> VisitTest::CheckingInWithTheLinkDown()
{
  auto visit = AligningVisitSteppedByTheTest();
  if (!visit) {
    return nullptr;
  }
  DropTheLink();
  // DropTheLink reports through ASSERT, which returns from that function alone, so the failure has
  // to be asked for here.
  if (HasFatalFailure() || !ConfirmAlignment(*visit)) {
    ADD_FAILURE() << "the visit never checked in with the link down";
    return nullptr;
  }
  center_->task_scheduler_.RunCycle();
  return visit;
}

void VisitTest::Aligned()
{
  velkaron_protocol::msg::Align aligned;
  aligned.move_flag = 1;
  align_result_->publish(aligned);
}

// The answer arrives on the client's side of the program, so the log line is awaited before the
// cycle that lets the visit act on it.
void VisitTest::AnswerReadyAndExpectCheckedIn(
  velkaron_test::LogCapture & log, const StationVisit & visit)
{
  AnswerTheCheckIn(true);
  ASSERT_TRUE(log.WaitForLineContaining("POSE READY", 10s));
  center_->task_scheduler_.RunCycle();
  EXPECT_GE(visit.CurrentStep(), StationVisit::START_WORK);
  EXPECT_TRUE(robot_->in_station.load());
  EXPECT_EQ(0u, log.Count("MQTT connect time out"));
  EXPECT_EQ(0u, log.Count("check in unanswered"));
}

// Published without a request, so it works while checkStation is silenced and the test decides
// when the answer comes. It answers the pose check: robot_check 1 is ready, 2 is not.
void VisitTest::AnswerTheCheckIn(bool ready)
{
  station_->PublishRaw(station_->Topic("checkStationRe"), std::string(
      R"({"rsp_header":{"err_code":0},"robot_check":)") + (ready ? "1" : "2") +
    R"(,"check_type":0})");
}

void VisitTest::LinkTimes(int heart_beat_sec, int max_mqtt_delay_time)
{
  settings_.Set(&task_center::ParamManager::heart_beat_sec, heart_beat_sec);
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, max_mqtt_delay_time);
}

void VisitTest::WaterCheckTimes(int heart_beat_sec, int max_mqtt_delay_time)
{
  LinkTimes(heart_beat_sec, max_mqtt_delay_time);
  settings_.Set(&task_center::ParamManager::prepare_water_timeout_sec, 600);
}

// The number is the total of goals accepted so far, this one included. It works with a planner
// that holds its goals, since the success is handed out here.
bool VisitTest::Approach(size_t n)
{
  const bool came = WaitUntil([&] {return planner_->Handles().size() == n;});
  planner_->SucceedAll(Planner::Result());
  return came;
}

// Leaves the visit at its second goal, the drive-off, with one of the first approach's two
// check-ins still unanswered. A later answer can thus be tested for being taken for the wrong
// approach.
void VisitTest::FirstApproachRefused()
{
  station_->Silence("checkStation");
  StartVisit(task_center::SUPPLY_PURE_CHARGE, PlannerServer::Outcome::kHold);
  ASSERT_TRUE(Approach(1));
  // Two check-ins of the first approach, the first answered "not ready": the robot backs off.
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  ASSERT_NO_FATAL_FAILURE(ResendsHeard(1, 2, 2s));
  AnswerTheCheckIn(false);
  ASSERT_TRUE(WaitUntil([this] {return planner_->Handles().size() == 2;}));
}

void VisitTest::EndedVisitOwesACheckInAnswer()
{
  // With a single approach allowed, the refusal below ends the visit instead of sending the robot
  // back for another try.
  settings_.Set(&task_center::ParamManager::align_retry_times, 1);
  station_->Silence("checkStation");
  StartVisit(task_center::SUPPLY_PURE_CHARGE);
  // Its only approach asks twice and is refused: the visit ends, the second answer still owed.
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  ASSERT_NO_FATAL_FAILURE(ResendsHeard(1, 2, 2s));
  AnswerTheCheckIn(false);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  ReleaseVisit();
}

// The count of check-ins runs over the whole test: after EndedVisitOwesACheckInAnswer, which
// leaves two, the next visit's first is number 3. The planner already in place is used again.
void VisitTest::NextVisitAtItsCheckIn(size_t check_ins)
{
  settings_.Set(&task_center::ParamManager::align_retry_times, 3);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  auto visit = WaitVisitAt(StationVisit::CHECK_IN);
  ASSERT_TRUE(visit);
  ASSERT_TRUE(station_->WaitForCount("checkStation", check_ins));
}

// Moves the clock once per resend and waits for it to arrive before moving on, so that no two
// periods melt into one check-in. With heard 1, last 5 and a period of 10 s it advances four
// times, 40 s in total, awaiting check-ins 2, 3, 4 and 5.
void VisitTest::ResendsHeard(size_t heard, size_t last, std::chrono::seconds period)
{
  for (size_t sent = heard + 1; sent <= last; ++sent) {
    clock_->Advance(period);
    ASSERT_TRUE(station_->WaitForCount("checkStation", sent)) << sent;
  }
}

// That nothing happens is shown by progress, not by time: the visit must pass its check-in three
// more times without the ready line. The wait ends early if that line appears, and the expectation
// after it then fails.
void VisitTest::ExpectTheAnswerNotTaken(const velkaron_test::LogCapture & log)
{
  const size_t passes = log.Count("StationTaskTotal CheckInBasestation");
  ASSERT_TRUE(WaitUntil([&] {
      return log.Count("POSE READY") > 0 ||
             log.Count("StationTaskTotal CheckInBasestation") >= passes + 3;
    }));
  EXPECT_EQ(0u, log.Count("POSE READY"));
  EXPECT_FALSE(robot_->in_station.load());
  auto visit = Visit();
  ASSERT_TRUE(visit);
  EXPECT_EQ(StationVisit::CHECK_IN, visit->CurrentStep());
}

bool VisitTest::ReportHeard(const velkaron_test::LogCapture & log)
{
  const size_t heard = log.Count("/stationReport");
  station_->PublishReport(Report(0));
  return WaitUntil([&] {return log.Count("/stationReport") > heard;});
}

// Gives at most the stated number of clock seconds, with up to 200 ms of real time after each for
// the check-in to arrive. A visit that left its check-in counts as success too, so the caller has
// to look at which of the two it was.
bool VisitTest::UntilTheNextCheckInIsHeard(const StationVisit & visit, int most,
  const std::function<void()> & one_second)
{
  const size_t sent = station_->Count("checkStation");
  for (int s = 0; s < most && CheckingIn(visit) && station_->Count("checkStation") == sent &&
    !HasFatalFailure(); ++s)
  {
    one_second();
    station_->WaitForCount("checkStation", sent + 1, 200ms);
  }
  return station_->Count("checkStation") > sent || !CheckingIn(visit);
}

bool VisitTest::CheckedInOnTheNextResend(
  velkaron_test::LogCapture & log, const StationVisit & visit)
{
  AnswerLikeAStation(true);
  // The clock stands still from the resend on: the station's answer is not outrun by the next.
  UntilTheNextCheckInIsHeard(visit, 20, [&] {CheckInSecond(log, visit);});
  return WaitUntil([&] {return !CheckingIn(visit);}, 20s);
}

// The clock moves first, so that the cycle already sees the new second. Meant for a visit the
// ticker is holding, as its own cycles would otherwise mix in.
void VisitTest::SchedulerSecond()
{
  clock_->Advance(1s);
  center_->task_scheduler_.RunCycle();
}

// Waits for two new rounds. If round 7 is under way now, round 8 is the first that surely began
// after this call, and the start of round 9 shows that round 8 is complete.
bool VisitTest::TickerRoundPassed()
{
  const uint64_t round = ticker_rounds_.load();
  return WaitUntil([&] {return ticker_rounds_.load() > round + 1;});
}

void VisitTest::TickerSecond()
{
  clock_->Advance(1s);
  TickerRoundPassed();
}

// Where the ticker moves the clock itself, this waits for its second instead of adding another, or
// the visit would see two seconds pass for one call.
void VisitTest::VisitSecond()
{
  const int step = LookAtVisit().step;
  if (!TickerMovesTheClockAt(step)) {
    TickerSecond();
    return;
  }
  // The ticker's second: a visit that has moved on meanwhile to a step where it does not move the
  // clock is seen at the next call.
  const auto at = clock_->Now();
  WaitUntil([&] {return clock_->Now() > at;}, 1s);
}

// A result below the limit means that the visit left its check-in. A result equal to the limit
// leaves that open, since it may have left on the last second, so the step has to be looked at as
// well.
int VisitTest::SecondsCheckingIn(const StationVisit & visit, int seconds)
{
  int second = 0;
  while (second < seconds && CheckingIn(visit)) {
    ++second;
    SchedulerSecond();
  }
  return second;
}

void VisitTest::DropTheLink()
{
  broker_.Stop();
  ASSERT_TRUE(WaitUntil([this] {return !mqtt_->IsConnected();}));
}

void VisitTest::BringTheLinkBack()
{
  ASSERT_TRUE(broker_.Start());
  ASSERT_TRUE(station_->WaitReady());
  // Unlike ConnectNow this does not start a connection: the client has to return through its own
  // reconnect, which SetUp's options limit to a wait of 1 to 2 s.
  ASSERT_TRUE(ConnectedSoon([this] {return mqtt_->IsConnected();}));
}

void VisitTest::BringTheLinkBackAndReport(const velkaron_test::LogCapture & log)
{
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  ASSERT_TRUE(ReportHeard(log));
}

void VisitTest::LoseTheStation(StationVisit & visit)
{
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  EXPECT_TRUE(visit.BaseStationInvalidCb());
}

// Runs no cycle itself and waits for the ticker or the scheduler to make the next pass, which it
// recognises by one more log line. The lines are counted before the clock moves, so that a quick
// pass is not missed.
bool VisitTest::CheckInSecond(velkaron_test::LogCapture & log, const StationVisit & visit)
{
  const size_t passes = log.Count("StationTaskTotal CheckInBasestation");
  clock_->Advance(1s);
  return WaitUntil([&] {
             return visit.CurrentStep() != StationVisit::CHECK_IN ||
             log.Count("StationTaskTotal CheckInBasestation") > passes;
           });
}

void VisitTest::CountedCheckInSecond(
  velkaron_test::LogCapture & log, const StationVisit & visit, int & second)
{
  ++second;
  EXPECT_TRUE(CheckInSecond(log, visit)) << second;
}

std::shared_ptr<StationVisit> VisitTest::VisitAtAnUnansweredCheckIn()
{
  LinkTimes(10, 30);
  station_->Silence("checkStation");
  auto visit = ChargingVisitAt(StationVisit::CHECK_IN);
  if (!visit || !station_->WaitForCount("checkStation", 1)) {
    ADD_FAILURE() << "no check-in reached the station";
    return nullptr;
  }
  return visit;
}

// The step to hold at is set while the visit still checks in, so the ticker catches it right after
// the check-in is given up. The clock advances by 4 times 10 s, for check-ins 2 to 5, before that
// is expected.
void VisitTest::CheckInGivenUpThenHeldAt(velkaron_test::LogCapture & log, int step)
{
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  wanted_step_ = step;
  ASSERT_NO_FATAL_FAILURE(ResendsHeard(1, 5, 10s));
  ASSERT_TRUE(WaitUntil([&] {return visit->CurrentStep() == step;}, 20s));
  ASSERT_EQ(1u, log.Count("check in unanswered"));
}

// Model 10 asks as the robot monitor does and 2 as the operator does; 103 is the supply request,
// with the tag as its serialized message.
velkaron_test::DoTaskSrv::Response VisitTest::Supply(int32_t model, task_center::SupplyTag tag)
{
  task_center::SupplyTagMessage message;
  message.set_tag(tag);
  return Call(model, 103, velkaron_test::ToBytes(message));
}

// Also waits for a first supply and a first dock-state request, so the line's exchanges with the
// station have begun and not just the charging. Returns null without adding a failure, which is
// left to the caller.
std::shared_ptr<StationVisit> VisitTest::ChargingVisitAtWork()
{
  StartVisit(task_center::SUPPLY_PURE_CHARGE);
  auto visit = WaitVisitAt(StationVisit::WORK);
  auto sub = visit ? visit->SubTask() : nullptr;
  if (!sub || !WaitUntil([&] {return sub->IsChargingOn();}, 60s) ||
    !station_->WaitForCount("supplyMaterialRequest", 1) ||
    !station_->WaitForCount("dockState", 1))
  {
    return nullptr;
  }
  return visit;
}

std::shared_ptr<StationVisit> VisitTest::ChargingVisitWithItsLineHeld()
{
  auto visit = ChargingVisitAtWork();
  if (!visit || !HoldLine()) {
    ADD_FAILURE() << "no visit charging at its work with its line held";
    return nullptr;
  }
  return visit;
}

std::shared_ptr<StationVisit> VisitTest::RestingVisitWithItsLineHeld()
{
  settings_.Set(&task_center::ParamManager::final_deep_self_clean_do_not_out, true);
  return ChargingVisitWithItsLineHeld();
}

// The time on the way out must be above SetUp's 0 for the robot to be caught moving. The first
// forward speed on cmd_vel shows that it does, and the ticker is held from then on, so the
// shutdown itself has to bring the visit to its end.
bool VisitTest::ShutDownWhileBackingOut(
  velkaron_test::TopicRecorder<geometry_msgs::msg::Twist> & cmd_vel, int32_t out_seconds)
{
  settings_.Set(&task_center::ParamManager::out_base_station_time, out_seconds);
  StartVisit(task_center::SUPPLY_PURE_CHARGE);
  if (!WaitVisitAt(StationVisit::LEAVE) ||
    !cmd_vel.WaitForMessage([](const geometry_msgs::msg::Twist & t) {
      return t.linear.x > 0.0;
    }, 15s))
  {
    ADD_FAILURE() << "the visit never backed out";
    return false;
  }
  // Backing out: from here only the task center's own scheduler would run the visit.
  wanted_step_ = StationVisit::LEAVE;
  return center_->shutdown().id() == lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED;
}

void VisitTest::UseAMapWithAState(const std::string & map)
{
  map_files_test::WriteHeldMap(map);
  cloud_test::WriteStationMap(map, "[-5.0, -2.0, 0.0]",
    {cloud_test::Point(mtm::bs, kStation, {10, 20}, {10, 30})});
  task_center::CurrentMapId.Set(map);
}

// The counter is shared because the station's script keeps it after this function has returned. It
// counts go-outs that the line sends; the one published below by the test is not among them. An
// empty pair means that the line did not stop.
std::pair<std::shared_ptr<StationVisit>, std::shared_ptr<task_center::StationTaskWithProcter>>
VisitTest::LineStoppedByTheStationsGoOut(std::shared_ptr<std::atomic<int>> go_outs)
{
  settings_.Set(&task_center::ParamManager::final_deep_self_clean_do_not_out, true);
  station_->ReplyWith("dockState", [go_outs](const std::string & payload) {
      const bool out = payload.find("\"robot_desire\":2") != std::string::npos;
      if (out) {
        ++*go_outs;
      }
      return std::optional<std::string>(std::string(R"({"rsp_header":{"err_code":0},)") +
      R"("robot_state":2,"robot_desire":)" + (out ? "2}" : "1}"));
    });
  auto visit = ChargingVisitAtWork();
  auto sub = visit ? visit->SubTask() : nullptr;
  if (!sub || !HoldLine()) {
    return {};
  }
  // The exchange is opened by hand, so that the reply published next has a request to belong to
  // although the held line has sent none.
  sub->Exchanges()->Opened(velkaron_mqtt::DockStateExchange(kStation));
  station_->PublishRaw(station_->Topic("dockStateRe"),
    R"({"rsp_header":{"err_code":0},"robot_state":2,"robot_desire":2})");
  if (!WaitUntil([&] {return sub->InnerStatus() == task_center::StationInnerStatus::CANCEL;})) {
    return {};
  }
  return {visit, sub};
}

// An empty optional means no reply. The go-out (robot_desire 2) and the supply stop (action 4) get
// none, while coming in and the other supply actions are answered as before, so the visit is
// disturbed at its end alone.
void VisitTest::LeaveTheLastExchangesUnanswered()
{
  station_->ReplyWith("dockState", [](const std::string & payload) {
      if (payload.find("\"robot_desire\":2") != std::string::npos) {
        return std::optional<std::string>();
      }
      return std::optional<std::string>(
        R"({"rsp_header":{"err_code":0},"robot_state":2,"robot_desire":1})");
    });
  station_->ReplyWith("supplyMaterialRequest", [](const std::string & payload) {
      if (payload.find("\"action\":4") != std::string::npos) {
        return std::optional<std::string>();
      }
      return std::optional<std::string>(R"({"rsp_header":{"err_code":0},"supply_type":2})");
    });
}

bool VisitTest::StationErrorAtTheHeartBeat(task_center::StationTaskWithProcter & sub,
  const velkaron_test::LogCapture & log)
{
  sub.Exchanges()->Opened(velkaron_mqtt::DockStateExchange(kStation));
  station_->PublishRaw(station_->Topic("dockStateRe"),
    R"({"rsp_header":{"err_code":3,"err_msg":"jam"}})");
  return WaitUntil([&log] {return log.Count("ErrorCode: 100500101") >= 1;});
}

// The last exchanges are muted before the cancel, since it may send them at once. For a station
// error the line is held meanwhile, so the error is known before the line runs again, and it is
// let go after the cancel. TASK_IDLE is returned when the set-up fails.
TaskStatus VisitTest::CancelWithLastExchangesUnanswered(bool station_error)
{
  settings_.Set(&task_center::ParamManager::final_deep_self_clean_do_not_out, true);
  velkaron_test::LogCapture log;
  auto visit = ChargingVisitAtWork();
  if (!visit) {
    ADD_FAILURE() << "the visit never charged at its work";
    return TaskStatus::TASK_IDLE;
  }
  auto sub = visit->SubTask();
  if (station_error && !HoldLine()) {
    ADD_FAILURE() << "the line never held";
    return TaskStatus::TASK_IDLE;
  }
  LeaveTheLastExchangesUnanswered();
  if (station_error) {
    EXPECT_TRUE(StationErrorAtTheHeartBeat(*sub, log));
  }
  CancelCurrentTask();
  line_held_ = false;
  // Both references are dropped so that the test does not keep the visit alive while it waits for
  // its end.
  sub.reset();
  visit.reset();
  return VisitEnd(120s);
}

bool VisitTest::EventSent(int32_t id)
{
  return events_->WaitForMessage([id](const velkaron_protocol::msg::RobotEvent & e) {
             return e.event_id == id;
           });
}

// Alternates between the preparation's work and the clock: wait until it sleeps, let its exchanges
// finish, then add a second. The condition is asked again after the exchanges, as an answer may
// have fulfilled it, and the clock then stays where it is. Gives false if the preparation neither
// sleeps nor fulfils the condition within 20 s of real time.
bool VisitTest::ClockRunsUntil(const std::function<bool()> & done)
{
  // An hour of the preparation's clock at the most.
  for (int second = 0; second < 3600; ++second) {
    bool asleep = false;
    // The preparation has done what it had to do up to now and sleeps again, or `done` holds.
    if (!WaitUntil([&] {
        asleep = clock_->WaitForSleeper(clock_->Now(), 0ms);
        return asleep || done();
      }, 20s))
    {
      return false;
    }
    if (!asleep) {
      return true;
    }
    ExchangesDone(StepsCounter(), 0ms);
    if (done()) {
      return true;
    }
    clock_->Advance(1s);
  }
  return done();
}

// Also waits for the preparation to sleep again, so a test can change the station's script without
// catching it halfway through its work.
bool VisitTest::PreparationRunsUntil(const std::function<bool()> & done)
{
  return ClockRunsUntil(done) && clock_->WaitForSleeper(clock_->Now());
}

bool VisitTest::PreparationRunsFor(std::chrono::seconds span)
{
  const auto from = clock_->Now();
  return PreparationRunsUntil([&] {return clock_->Now() - from >= span;});
}

size_t VisitTest::WaterChecksOwed() const
{
  const auto book = mqtt_->StationExchanges(kStation, nullptr);
  return book ? book->Owed(velkaron_mqtt::CheckExchange(kStation,
           velkaron_base_station_mqtt::ENUM_WATER_READY)) : 0;
}

void VisitTest::WaterVisitSteppedByTheTest(task_center::SupplyTag tag)
{
  // Cleared before the start, or the ticker would move the clock at WAIT_WATER beside the test.
  clock_while_preparing_ = false;
  StartVisit(tag);
  ASSERT_TRUE(WaitVisitAt(StationVisit::WAIT_WATER));
}

bool VisitTest::GaveUpOnTheWater(const velkaron_test::LogCapture & log)
{
  return log.Count("prepare water check rsp timeout") >= 1;
}

// The script covers the checks still to come; the message published by hand answers a check the
// station has already received and left open.
void VisitTest::WaterReady()
{
  AnswerLikeAStation(true);
  station_->PublishRaw(station_->Topic("checkStationRe"),
    R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":1})");
}

void VisitTest::WaterNeverReady()
{
  station_->ReplyWith("checkStation", [](const std::string & payload) {
      const bool water = payload.find("\"check_type\":1") != std::string::npos;
      return std::optional<std::string>(std::string(R"({"rsp_header":{"err_code":0},)") +
      R"("robot_check":)" + (water ? "2" : "1") + R"(,"check_type":)" + (water ? "1}" : "0}"));
    });
}

// The topic must end in "Re", as the counter ignores others and the wait would run out.
bool VisitTest::AnswerTaken(const std::string & short_topic, const std::string & payload)
{
  // Attached after the visit's receivers: it counts the answer once they have it.
  auto counter = std::make_shared<LinkCounter>();
  mqtt_->Attach(counter);
  station_->PublishRaw(station_->Topic(short_topic), payload);
  return WaitUntil([&] {return counter->replies.load() >= 1;});
}

// Runs the clock to the given number of checks, then through the silent span, and expects the
// preparation still to be waiting. The caller has to have silenced the station before. The number
// covers check-ins of whatever type, and the last argument is just wording for the failure
// message.
void VisitTest::WaterCheckLeftUnansweredThenReady(const velkaron_test::LogCapture & log,
  size_t checks, std::chrono::seconds silent, const std::string & check)
{
  ASSERT_TRUE(PreparationRunsUntil([&] {
      return GaveUpOnTheWater(log) || station_->Count("checkStation") >= checks;
    }));
  ASSERT_FALSE(GaveUpOnTheWater(log));
  const auto heard_at = clock_->Now();
  ASSERT_TRUE(ClockRunsUntil([&] {
      return GaveUpOnTheWater(log) || clock_->Now() - heard_at >= silent;
    }));
  EXPECT_FALSE(GaveUpOnTheWater(log)) << "the preparation gave up "
    << std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - heard_at).count()
    << " s after the station had " << check;
  // It answers the last check it had: the water is ready.
  WaterReady();
  // Hands the clock back to the ticker, without which the visit could not run to its end.
  clock_while_preparing_ = true;
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s));
  EXPECT_EQ(0u, log.Count("MQTT Prepare water check get error"));
}

// Needs a planner that holds its goals, so the visit is still on its drive. The held responses are
// released and the planner is removed once the visit is gone, which leaves room for the next
// visit's planner.
void VisitTest::CancelTheVisitHeldOnItsDrive()
{
  CancelCurrentTask();
  EXPECT_EQ(TaskStatus::TASK_CANCEL, VisitEnd());
  ReleaseVisit();
  planner_->ReleaseResponses();
  planner_.reset();
}

void VisitTest::CancelAVisitOwedItsPreparationAnswer()
{
  settings_.Set(&task_center::ParamManager::prepare_water_timeout_sec, 60);
  station_->Silence("preWaterRequest");
  // The held drive leaves time for the preparation to be asked on the way. The cancel then ends
  // the visit while the station still owes that answer.
  StartVisit(task_center::DEEP_SELF_CLEAN_FINAL, PlannerServer::Outcome::kHold);
  ASSERT_TRUE(station_->WaitForCount("preWaterRequest", 1));
  ASSERT_TRUE(planner_->WaitForGoals(1));
  ASSERT_NO_FATAL_FAILURE(CancelTheVisitHeldOnItsDrive());
}

void VisitTest::PreparationAskedAndUnanswered()
{
  // A visit that waits for an answer it dropped gives up sooner than half an hour.
  settings_.Set(&task_center::ParamManager::prepare_water_timeout_sec, 300);
  station_->Silence("preWaterRequest");
  ASSERT_NO_FATAL_FAILURE(WaterVisitSteppedByTheTest());
  ASSERT_TRUE(PreparationRunsUntil([&] {return station_->Count("preWaterRequest") >= 1;}));
}

// The ticker moves the clock here, so the line must not be held or the wait runs out after 60 s.
// The extra cycle lets the visit see what the line did in its last second.
bool VisitTest::LineRunsFor(std::chrono::seconds span)
{
  const auto until = clock_->Now() + span;
  if (!WaitUntil([&] {return clock_->Now() >= until;}, 60s)) {
    return false;
  }
  center_->task_scheduler_.RunCycle();
  return true;
}

// A round that began before the flag was set may still run the line. Once the counter has gone up,
// that round is over and the next one has seen the flag, so from then on the test alone steps the
// line.
bool VisitTest::HoldLine()
{
  line_held_ = true;
  const uint64_t round = ticker_rounds_.load();
  return WaitUntil([&] {return ticker_rounds_.load() > round;});
}

// Looks through the station's whole history for a go-out and a supply stop, in either order.
bool VisitTest::HeardTheLastRequests() const
{
  bool go_out = false;
  bool stop = false;
  for (const auto & request : station_->Requests()) {
    go_out = go_out || request.payload.find("\"robot_desire\":2") != std::string::npos;
    stop = stop || request.payload.find("\"action\":4") != std::string::npos;
  }
  return go_out && stop;
}

bool VisitTest::TickUntilTheLastRequestsLeft(
  task_center::StationTaskBase & sub, std::chrono::seconds limit)
{
  const auto cancelled_at = clock_->Now();
  while (!HeardTheLastRequests() && clock_->Now() - cancelled_at < limit) {
    LinkCounter & counter = StepsCounter();
    sub.TimerRun();
    // An answer still on its way when the clock moves would be asked for again.
    ExchangesDone(counter, 0ms);
    clock_->Advance(1s);
  }
  return HeardTheLastRequests();
}

// The test's thread has a link of its own beside the ticker's, so the two do not reset each
// other's baselines. The reference holds until a call finds another visit, as the counter is then
// replaced.
VisitTest::LinkCounter & VisitTest::StepsCounter()
{
  CountLink(Visit().get(), steps_link_);
  return *steps_link_.counter;
}

// Does for a held line what the ticker does at WORK, in the same order but without a scheduler
// cycle. On a line that is not held both threads would run it.
void VisitTest::LineSecond(task_center::StationTaskWithProcter & sub)
{
  LinkCounter & counter = StepsCounter();
  sub.TimerRun();
  sub.WaitActuatorsIdle(5s);
  ExchangesDone(counter, 0ms);
  clock_->Advance(1s);
}

bool VisitTest::LineTicksUntil(task_center::StationTaskWithProcter & sub,
  const std::function<bool()> & done)
{
  for (int second = 0; second < 600 && !done(); ++second) {
    LineSecond(sub);
  }
  return done();
}

// Measures on the visit's clock while the timeout is real time. After a timeout it still returns
// the seconds so far, so the caller has to check the status too.
int64_t VisitTest::SecondsUntilTheLineStops(
  task_center::StationTaskBase & sub, common_util::SteadyClock::TimePoint since,
  std::chrono::seconds timeout)
{
  WaitUntil([&] {
      return sub.InnerStatus() != task_center::StationInnerStatus::RUNNING;
    }, timeout);
  return std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - since).count();
}

// Waits for the line's whole run to be over, which can come later than the change of status that
// SecondsUntilTheLineStops looks for.
int64_t VisitTest::SecondsUntilTheLineHasEnded(
  task_center::StationTaskBase & sub, common_util::SteadyClock::TimePoint since,
  std::chrono::seconds timeout)
{
  WaitUntil([&] {return sub.RanToItsEnd();}, timeout);
  return std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - since).count();
}

void VisitTest::BatteryAt(int level)
{
  std::lock_guard<std::mutex> lock(robot_->levels_mutex);
  robot_->levels.battery = level;
}

// The battery is filled first, so the line is already charged when the preemption reaches the
// visit.
void VisitTest::ReleaseTheChargedVisit(StationVisit & visit)
{
  BatteryAt(100);
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  visit.DoPreempt();
}

bool VisitTest::RunChargedLineToItsEnd(
  StationVisit & visit, const std::shared_ptr<task_center::StationTaskWithProcter> & sub)
{
  ReleaseTheChargedVisit(visit);
  return LineTicksUntil(*sub, [&] {
             return sub->InnerStatus() == task_center::StationInnerStatus::OVER;
           });
}

// Both texts are required, so ends of other jobs are left out. The lines come in the order of the
// log and cover the test's earlier visits too.
std::vector<std::string> VisitTest::EndLines() const
{
  std::vector<std::string> ends;
  for (const auto & line : visit_log_.All()) {
    if (line.find("StationTaskTotal_") != std::string::npos &&
      line.find(" ended: status ") != std::string::npos)
    {
      ends.push_back(line);
    }
  }
  return ends;
}

// Waits for the queue to empty and then for an end line not seen before. After one visit
// ends_seen_ is 1, so the next call needs a second line and cannot return the first visit's
// result. If several are new the last one is taken; if none is, the test fails and the status seen
// earlier comes back.
TaskStatus VisitTest::VisitEnd(std::chrono::seconds timeout)
{
  EXPECT_TRUE(WaitUntil([this] {return QueueSize() == 0;}, timeout)) << "job still queued";
  std::vector<std::string> ends;
  EXPECT_TRUE(WaitUntil([&] {
      ends = EndLines();
      return ends.size() > ends_seen_;
    })) << "no visit ended";
  if (ends.size() > ends_seen_) {
    ends_seen_ = ends.size();
    seen_ = ParseEnd(ends.back());
  }
  return seen_.status;
}

// The line must contain the text searched for, as EndLines makes sure. The %n stores how many
// characters were read and is not part of the returned 3. For " ended: status 4, error 0, actuator
// error 0, record: " it is 53, and the record's text starts there. It stays 0 if the text after
// the third number does not match.
VisitTest::Seen VisitTest::ParseEnd(const std::string & line)
{
  Seen seen;
  const auto at = line.find(" ended: status ");
  int status = 0;
  int errornum = 0;
  int actuator_error = 0;
  int used = 0;
  if (std::sscanf(line.c_str() + at, " ended: status %d, error %d, actuator error %d, record: %n",
    &status, &errornum, &actuator_error, &used) < 3 || used == 0)
  {
    ADD_FAILURE() << "unreadable end line: " << line;
    return seen;
  }
  seen.status = static_cast<TaskStatus>(status);
  seen.errornum = errornum;
  seen.actuator_error = actuator_error;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(line.substr(at + used),
    &seen.record)) << line;
  return seen;
}

// For tests with exactly one visit. The ticker may be holding the visit at a step, so the shutdown
// has to wind it down itself, and the log must not say that tasks were left over. An empty string
// stands for a failure already added.
std::string VisitTest::EndLineAfterShutdown(const velkaron_test::LogCapture & log)
{
  if (center_->shutdown().id() != lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED) {
    ADD_FAILURE() << "the task center did not shut down";
    return "";
  }
  EXPECT_EQ(0u, log.Count("tasks still winding down")) << "the shutdown waited out its bound";
  const auto ends = EndLines();
  if (ends.size() != 1u) {
    ADD_FAILURE() << "visits ended: " << ends.size() << ", one expected";
    return "";
  }
  return ends.back();
}

std::string VisitTest::LoseTheStationThenShutDownAt(int step)
{
  velkaron_test::LogCapture log;
  // For the back-off the drives are held, so the test decides when the robot arrives and the
  // drive-off does not finish before the station is lost.
  MakePlanner(step == StationVisit::BACK_OFF ? PlannerServer::Outcome::kHold :
    PlannerServer::Outcome::kSucceed);
  if (step == StationVisit::ALIGN) {
    align_answers_ = false;
  } else if (step == StationVisit::CHECK_IN) {
    station_->Silence("checkStation");
  } else {
    AnswerLikeAStation(false);
    settings_.Set(&task_center::ParamManager::out_base_station_time, 30);
  }
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  if (step == StationVisit::BACK_OFF) {
    // The robot reaches the station, which refuses it.
    if (!planner_->WaitForGoals(1)) {
      ADD_FAILURE() << "no approach";
      return "";
    }
    planner_->SucceedAll(Planner::Result());
  }
  // The hold is kept through the loss, or the visit could move on from the step before the test
  // strikes.
  auto visit = WaitVisitAt(step, true);
  if (step == StationVisit::BACK_OFF &&
    std::dynamic_pointer_cast<task_center::SecondStationTaskTotal>(visit) &&
    (!planner_->WaitForGoals(2, 60s) ||
    !log.WaitForLineContaining("SecondStationTaskTotal::OutStation client.call success")))
  {
    ADD_FAILURE() << "no drive-off";
    return "";
  }
  // Being at the step is not enough: the request it waits on must have gone out as well. At ALIGN
  // that is the alignment request, at CHECK_IN the first check-in, and a back-off needs nothing
  // more here.
  const bool waiting = visit && (step == StationVisit::ALIGN ?
    WaitUntil([this] {return align_requests_.load() >= 1;}) :
    step != StationVisit::CHECK_IN || station_->WaitForCount("checkStation", 1));
  if (!waiting) {
    ADD_FAILURE() << "the visit never waited at step " << step;
    return "";
  }
  LoseTheStation(*visit);
  visit.reset();
  wanted_step_ = -1;
  return EndLineAfterShutdown(log);
}

void VisitTest::ExpectTheLossThenTheShutdownAtToFailTheVisit(int step)
{
  const std::string end = LoseTheStationThenShutDownAt(step);
  ASSERT_FALSE(end.empty());
  EXPECT_EQ(TaskStatus::TASK_ERROR, ParseEnd(end).status) << end;
  ReleaseVisit();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_FALSE(robot_->in_station.load());
}

// Goals count from 0 and those before the wanted one succeed. With goal 1, the first approach
// arrives, the station refuses the pose, and the next goal is the one stopped. The visit is then
// cancelled or shut down, and the station is lost while the planner still works on the cancel.
VisitTest::Seen VisitTest::LoseTheStationWhileAStoppedGoalStops(size_t goal, bool by_shutdown,
  bool refuse_cancel)
{
  velkaron_test::LogCapture log;
  settings_.Set(&task_center::ParamManager::align_retry_times, 3);
  AnswerLikeAStation(false);
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  // Longer than the test runs, so the stop does not finish by itself and ends when the test
  // reports the goal's result below.
  script.cancel_delay = std::chrono::hours(1);
  script.accept_cancel = !refuse_cancel;
  planner_ = std::make_unique<PlannerServer>(node_, "planner", script);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  for (size_t i = 0; i <= goal; ++i) {
    if (!planner_->WaitForGoals(i + 1, 60s) ||
      !WaitUntil([&] {return planner_->Handles().size() > i;}, 60s))
    {
      ADD_FAILURE() << "goal " << i << " never reached the planner";
      return {};
    }
    if (i < goal) {
      planner_->SucceedAll(Planner::Result());
    }
  }
  auto visit = Visit();
  // The visit holds the goal it sent: its answer has come back.
  const bool holding = visit && WaitUntil([&] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      return visit->GetTaskStatus() == TaskStatus::TASK_RUNNING;
    });
  if (!holding) {
    ADD_FAILURE() << "the visit never held goal " << goal;
    return {};
  }
  const size_t cancels = planner_->CancelRequestCount();
  std::atomic<uint8_t> state{0};
  std::thread shutdown;
  if (by_shutdown) {
    // On a thread of its own, because the shutdown waits for the visit, and the visit waits for
    // the goal that this thread has yet to end.
    shutdown = std::thread([&] {state = center_->shutdown().id();});
  } else {
    CancelCurrentTask();
  }
  const bool cancel_taken = planner_->WaitForCancelRequests(cancels + 1);
  bool still_stopping = false;
  int aligns = 0;
  size_t check_ins = 0;
  if (cancel_taken) {
    // As the lease client calls it: on its thread, with the task-center mutex held.
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    still_stopping = visit->GetTaskStatus() == TaskStatus::TASK_CANCELING;
    // Taken under the same lock as the loss, so the comparisons at the end show whether the visit
    // asked for something after it.
    aligns = align_requests_.load();
    check_ins = station_->Count("checkStation");
    EXPECT_TRUE(visit->BaseStationInvalidCb());
  }
  visit.reset();
  // A refused cancel leaves the goal running, so it ends by succeeding, as a robot that drove on
  // to its target would.
  if (refuse_cancel) {
    planner_->SucceedAll(Planner::Result());
  } else {
    planner_->ReportCanceledAll(Planner::Result());
  }
  Seen seen;
  if (by_shutdown) {
    shutdown.join();
    EXPECT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, state.load());
    EXPECT_EQ(0u, log.Count("tasks still winding down"));
    const auto ends = EndLines();
    if (ends.size() != 1u) {
      ADD_FAILURE() << "visits ended: " << ends.size() << ", one expected";
      return {};
    }
    seen = ParseEnd(ends.back());
  } else {
    VisitEnd(120s);
    seen = Last();
    ReleaseVisit();
  }
  // Reported this late so that the goal has been ended and the shutdown thread joined first;
  // returning earlier would destroy a joinable thread, which ends the program.
  if (!cancel_taken || !still_stopping) {
    ADD_FAILURE() << (cancel_taken ? "the goal's stop was over before the loss" :
      "the planner never had the cancel");
    return {};
  }
  EXPECT_EQ(aligns, align_requests_.load()) << "an alignment asked after the loss";
  EXPECT_EQ(check_ins, station_->Count("checkStation")) << "a check-in sent after the loss";
  return seen;
}

void VisitTest::ExpectTheLossWhileTheGoalStopsToFailTheVisit(size_t goal, bool by_shutdown,
  bool refuse_cancel)
{
  const Seen seen = LoseTheStationWhileAStoppedGoalStops(goal, by_shutdown, refuse_cancel);
  EXPECT_EQ(TaskStatus::TASK_ERROR, seen.status) << seen.record.ShortDebugString();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  // The goals 0 to goal make goal + 1, so one more would mean that the visit drove on after it was
  // stopped.
  EXPECT_EQ(goal + 1, planner_->Goals().size()) << "a goal after the stop";
  EXPECT_FALSE(robot_->in_station.load());
}

// The loss comes before the refusal, with three approaches allowed. The refusal alone would thus
// leave room for another try, and the loss has to keep the visit from making it.
VisitTest::Seen VisitTest::LoseTheStationThenRefuseTheCheckIn()
{
  settings_.Set(&task_center::ParamManager::align_retry_times, 3);
  station_->Silence("checkStation");
  auto visit = ChargingVisitAt(StationVisit::CHECK_IN);
  if (!visit || !station_->WaitForCount("checkStation", 1)) {
    ADD_FAILURE() << "no check-in reached the station";
    return {};
  }
  LoseTheStation(*visit);
  AnswerTheCheckIn(false);
  visit.reset();
  VisitEnd(120s);
  ReleaseVisit();
  return Last();
}

void VisitTest::ExpectTheLossToEndTheVisit()
{
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  EXPECT_EQ(1, Last().record.status());
  EXPECT_NE(std::string::npos, Last().record.failmsg().find("base station lost"))
    << Last().record.failmsg();
  ReleaseVisit();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
}

// Looks for movement in either direction, where ShutDownWhileBackingOut accepts a positive speed
// alone.
bool VisitTest::Drove(const velkaron_test::TopicRecorder<geometry_msgs::msg::Twist> & cmd_vel)
{
  const auto all = cmd_vel.Messages();
  return std::any_of(all.begin(), all.end(),
           [](const geometry_msgs::msg::Twist & t) {return t.linear.x != 0.0;});
}

std::map<std::string, task_manage::BsRecordData> VisitTest::UploadedVisitRecordFiles()
{
  std::map<std::string, task_manage::BsRecordData> by_name;
  std::error_code error;
  const std::string directory =
    task_center::ResolveFixedPath(task_center::TaskUploadOutboxDirectory);
  // Errors go into the error code instead of being thrown: a directory that does not exist gives
  // an empty map.
  for (std::filesystem::recursive_directory_iterator it(directory, error), end;
    !error && it != end; it.increment(error))
  {
    if (!it->is_regular_file(error)) {
      continue;
    }
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    task_manage::TaskDataManageReq request;
    // Other uploads in the outbox are passed over, and so is a station record without a station
    // id.
    if (request.ParseFromString(bytes) && request.cmd() == task_manage::CMD_UPLOAD_BS_RECORD &&
      !request.bsrecorddata().bsid().empty())
    {
      by_name[it->path().filename().string()] = request.bsrecorddata();
    }
  }
  return by_name;
}

// Counts the files that are new by name and equal in content. If before held a, and now a and b
// both carry the record, the result is 1. A count above 1 shows a record handed over twice.
int VisitTest::HandedOverSince(
  const std::map<std::string, task_manage::BsRecordData> & before,
  const task_manage::BsRecordData & record)
{
  const std::string wanted = record.ShortDebugString();
  int handed = 0;
  for (const auto & [name, kept] : UploadedVisitRecordFiles()) {
    handed += before.count(name) == 0 && kept.ShortDebugString() == wanted;
  }
  return handed;
}

}  // namespace station_visits_test
