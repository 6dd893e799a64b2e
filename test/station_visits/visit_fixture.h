// Whole visits to a base station through the task center's scheduler: an active task center, a
// Mosquitto broker with a scripted station, a scripted planner, alignment node and
// "bottom_operate", the station read from map files; supply jobs through "do_task". The visit's
// time is a manual clock that a ticker thread and the tests' own steps move.

#ifndef TEST_STATION_VISITS_VISIT_FIXTURE_H
#define TEST_STATION_VISITS_VISIT_FIXTURE_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <google/protobuf/text_format.h>

#include <geometry_msgs/msg/twist.hpp>
#include <nav2_msgs/srv/clear_entire_costmap.hpp>
#include <nav2_msgs/srv/load_map.hpp>
#include <velkaron_localization_ros_msgs/srv/localization_mode.hpp>
#include <velkaron_protocol/action/planner.hpp>
#include <velkaron_protocol/msg/align.hpp>
#include <velkaron_protocol/msg/localization_map_and_pose.hpp>
#include <velkaron_protocol/msg/robot_event.hpp>
#include <velkaron_protocol/srv/bottom_interact_srv.hpp>
#include <velkaron_protocol/srv/robot_base.hpp>

#include "cloud/scripted_lease_services.h"
#include "cloud/station_map_writer.h"
#include "support/grpc/loopback_server.h"
#include "support/grpc/scripted_lift_service.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/open_exchanges.h"
#include "mqtt/observer.h"
#include "support/clock/manual_clock.h"
#include "support/mqtt/mosquitto_broker.h"
#include "support/mqtt/mute_broker.h"
#include "support/mqtt/scripted_station.h"
#include "support/ros/log_capture.h"
#include "support/ros/scripted_action_server.h"
#include "support/ros/scripted_service.h"
#include "support/ros/topic_recorder.h"
#include "support/ros/wait.h"
#include "support/task_center/do_task_fixture.h"
#include "support/task_center/fake_robot_state.h"
#include "task_center/grpc/lift_control_grpc.h"
#include "map_files/map_dir_fixture.h"
#include "map_files/map_paths.h"
#include "task_center/map_id_holder.h"
#include "task_center/param_manager.h"
#include "task_center/task/second_station_task_total.h"
#include "task_center/task/second_supply_task.h"
#include "task_center/task/station_task_param.h"
#include "task_center/task/station_task_total.h"
#include "task_center/task/supply_composite_task.h"
#include "task_center/task/temporary_docking_task.h"
#include "task_center/task_center_holders.h"
#include "task_center/topic_sub_manager.h"

namespace station_visits_test
{

using namespace std::chrono_literals;
using Planner = velkaron_protocol::action::Planner;
using PlannerServer = velkaron_test::ScriptedActionServer<Planner>;
using BottomOperate = velkaron_protocol::srv::BottomInteractSrv;
using task_center::StationVisit;
using task_center::TaskStatus;
using velkaron_test::WaitUntil;
namespace mtm = manage_task_map;

constexpr char kMap[] = "floor1";
constexpr char kStation[] = "B1";

// A station report: its emergency stop, tap water and manual charging states.
std::string Report(int emergency, int tap_water = 0, int manual_charge = 0);

// A kind of visit, by its tag.
struct TagCase
{
  const char * name;
  task_center::SupplyTag tag;
  bool prepares_water;
  int begin_event;  // 0: none
};

inline void PrintTo(const TagCase & c, std::ostream * os) {*os << c.name;}

// Every kind of visit, by its tag.
inline const TagCase kEveryTag[] = {
  {"SupplyAll", task_center::SUPPLY_ALL, false, 10026},
  {"PowerOut", task_center::SUPPLY_POWER_OUT, false, 10026},
  {"InsertSelfClean", task_center::DEEP_SELF_CLEAN_INSERT, true, 10028},
  {"FinalSelfClean", task_center::DEEP_SELF_CLEAN_FINAL, true, 10028},
  {"PureCharge", task_center::SUPPLY_PURE_CHARGE, false, 0},
};

class VisitTest : public velkaron_test::DoTaskTest
{
protected:
  void SetUp() override;
  void TearDown() override;

  // A finished visit's last switch-offs run on after it, on its worker's own thread; a turn on
  // the same device comes after them, so the next test's set-up does not race their ends.
  static void WaitForTheLastSwitchOffs();

  // Pose checks answer `pose_ready`; water checks (ready, supply finished) are ready; supplies
  // succeed.
  void AnswerLikeAStation(bool pose_ready);

  // The station the visits talk to, whose exchanges a tick waits for; its link and the robot's
  // carry each message at once.
  void TalkTo(velkaron_test::ScriptedStation & station);

  // Waits until `connected` holds without the library's idle wait: its receive thread takes up a
  // new connection only once something arrives on the ones it already watches, so the station
  // pokes it meanwhile.
  bool ConnectedSoon(const std::function<bool()> & connected);
  bool ConnectNow(MqttClient & client);

  // Visits from now on talk through `client`.
  static void UseClient(const std::shared_ptr<MqttClient> & client);

  // Visits from now on talk through a client of a mute broker of this test; connected unless the
  // broker stays silent.
  std::shared_ptr<MqttClient> UseMuteBroker(velkaron_test::MuteBroker::Mode mode,
    MqttClientOptions options = {});

  void MakePlanner(PlannerServer::Outcome outcome);

  // How a visit ended, as its end line in the log tells.
  struct Seen
  {
    TaskStatus status = TaskStatus::TASK_IDLE;
    task_manage::BsRecordData record;
    int32_t errornum = 0;
    int32_t actuator_error = 0;
  };

  // Counts the robot's publishes and the replies it takes; attached after the visit's own
  // receivers, it sees a reply once they have taken it.
  class LinkCounter : public observer::Observer
  {
  public:
    void MessageArrived(mqtt::const_message_ptr message) override;
    void OnPublish() override {++published;}

    std::atomic<size_t> published{0};
    std::atomic<size_t> replies{0};
    size_t requests_before = 0;
    size_t replies_before = 0;
  };

  // The visit whose exchanges a counter counts, and that counter.
  struct CountedLink
  {
    const void * visit = nullptr;
    std::shared_ptr<LinkCounter> counter;
  };

  // The ticker's view of the visit in progress, taken under the task-center mutex.
  struct Look
  {
    const void * visit = nullptr;
    int step = -1;
    std::shared_ptr<task_center::StationTaskWithProcter> line;
    // The scheduler has the job's own steps to run (a visit, or its composite between two).
    bool cycles = false;
  };

  // Stands in for the time the robot spends: runs the in-station line of the visit in progress
  // one simulated second per tick, lets the waits of the water and of the way out pass one
  // simulated second per tick, and runs a scheduler cycle after each, as soon as the exchanges
  // and the work of the last second are done. Between ticks it runs the scheduler's cycles of the
  // visit's other steps. Holds only the line, never the visit, and nothing during a cycle; stops
  // at the step a test waits for until the test has seen it.
  void Tick();

  // Whether the ticker moves the clock while the visit is at `step` (see Tick).
  bool TickerMovesTheClockAt(int step) const;

  Look LookAtVisit();

  // From the first step of a visit on, the robot's exchanges with the station are counted on
  // `link`: a counter of its own for each visit.
  void CountLink(const void * visit, CountedLink & link);

  // The station has every request the robot sent, and the robot every reply the station sent
  // (the test's own published replies included), as `counter` counts them. Sends made while the broker is away failed and are not waited for;
  // the count then starts afresh after `pace_while_down` of real time.
  void ExchangesDone(LinkCounter & counter, std::chrono::milliseconds pace_while_down);

  // The water preparation has done what it had to do up to `now` and sleeps again, or it is
  // over and the visit takes up its result.
  void PreparationDone(common_util::SteadyClock::TimePoint now);

  // The visit of a supply job or a cleaning job; the caller holds the task-center mutex.
  std::shared_ptr<StationVisit> CurrentVisitUnlock();
  std::shared_ptr<StationVisit> Visit();

  // How the visit last seen to end by VisitEnd ended.
  Seen Last() const {return seen_;}

  // Waits until the last visit is gone.
  void ReleaseVisit();

  // A pure-charge visit at its work, with charging switched on.
  std::shared_ptr<StationVisit> ChargingVisit();

  static bool ChargeOff(const BottomOperate::Request & request);

  // Every later charging switch-off is refused; the counter returned counts them. The fixture
  // owns it: a finished visit's last switch-offs are answered after the test body has returned.
  std::atomic<int> & RefuseChargeOffs();

  // Whether charging was ever switched on.
  bool ChargingSwitchedOn() const;

  // The task under way is cancelled as "do_task" would.
  void CancelCurrentTask();

  // The visit once it is at `step`; held there (the ticker does not run it) until the test sets
  // wanted_step_ back to -1 when `keep_held`.
  std::shared_ptr<StationVisit> WaitVisitAt(int step, bool keep_held = false);

  // A visit of `tag` is asked for through "do_task", the planner driving as `drive` says.
  void StartVisit(task_center::SupplyTag tag,
    PlannerServer::Outcome drive = PlannerServer::Outcome::kSucceed);

  // A charging visit, the planner driving it in, once it is at `step` (see WaitVisitAt).
  std::shared_ptr<StationVisit> ChargingVisitAt(int step, bool keep_held = false);

  // A charging visit at its alignment: the robot has been asked to align and does not confirm it
  // (align_answers_ off until the test sets it). Held there when `keep_held` (see WaitVisitAt).
  std::shared_ptr<StationVisit> ChargingVisitAligning(bool keep_held = false);

  // A charging visit at its alignment that only the test steps (the scheduler stopped); check-ins
  // go every 10 s, and the station, which leaves them unanswered, may stay silent for 30 s.
  std::shared_ptr<StationVisit> AligningVisitSteppedByTheTest();

  // The robot reports itself aligned: true once the visit is at its check-in, held there.
  bool ConfirmAlignment(const StationVisit & visit);

  // AligningVisitSteppedByTheTest, whose link drops before the robot reports itself aligned; one
  // cycle then takes up its check-in, which falls due at once and is kept back. Null, after a
  // failure, when it never got there.
  std::shared_ptr<StationVisit> CheckingInWithTheLinkDown();

  // The robot reports itself aligned to whoever listens.
  void Aligned();

  // The station answers the check-in the visit stepped by the test waits on "ready": after one
  // more cycle the robot is checked in, on a line neither the watchdog nor the check-in's own
  // bound has given up.
  void AnswerReadyAndExpectCheckedIn(velkaron_test::LogCapture & log, const StationVisit & visit);

  // The station's word on the check-in it has: "ready" or "not ready".
  void AnswerTheCheckIn(bool ready);

  // The robot's check-ins go every `heart_beat_sec`, and the station may stay silent for
  // `max_mqtt_delay_time`.
  void LinkTimes(int heart_beat_sec, int max_mqtt_delay_time);

  // LinkTimes for the water checks, and a preparation that may take ten minutes.
  void WaterCheckTimes(int heart_beat_sec = 10, int max_mqtt_delay_time = 30);

  // The planner has the visit's approach numbered `n` (1 the first), whether it came, and the
  // robot reaches the station.
  bool Approach(size_t n);

  // A pure-charge visit whose planner holds every goal, its station silent on the check-in: the
  // first approach asks twice, the station refuses the first, and the planner has the next
  // approach.
  void FirstApproachRefused();

  // A pure-charge visit with one approach, its station silent on the check-in: the approach asks
  // twice and the station refuses the first; the visit ends failed, the second answer still owed.
  void EndedVisitOwesACheckInAnswer();

  // The next pure-charge visit, with approaches left, waits at its check-in, and the station has
  // `check_ins` of them in all.
  void NextVisitAtItsCheckIn(size_t check_ins);

  // The station has `heard` check-ins; the test moves the visit's clock on by `period` for each
  // resend until the station has `last`.
  void ResendsHeard(size_t heard, size_t last, std::chrono::seconds period);

  // An answer the visit at its check-in must not take has come: once visit passes have looked at
  // it (or the robot is checked in), the robot still checks in.
  void ExpectTheAnswerNotTaken(const velkaron_test::LogCapture & log);

  // A visit pass of the check-in step has heard the station's report.
  bool ReportHeard(const velkaron_test::LogCapture & log);

  static bool CheckingIn(const StationVisit & visit)
  {
    return visit.CurrentStep() == StationVisit::CHECK_IN;
  }

  // Simulated seconds of the test's (`one_second`), `most` at the most, until the station has
  // one more check-in than it has now or the visit has left its check-in: whether either came.
  // Stops at a fatal failure of `one_second`.
  bool UntilTheNextCheckInIsHeard(const StationVisit & visit, int most,
    const std::function<void()> & one_second);

  // The station answers every check-in "ready" from now on; the visit's clock moves on a second
  // at a time, each once the visit has passed its check-in again, until the next resend has
  // reached the station, and the station's answer then checks the robot in. Whether the visit
  // left its check-in.
  bool CheckedInOnTheNextResend(velkaron_test::LogCapture & log, const StationVisit & visit);

  // One simulated second, then one cycle of the stopped scheduler.
  void SchedulerSecond();

  // A whole round of the ticker has begun and ended since this was called: whether one did.
  bool TickerRoundPassed();

  // One simulated second, then a whole round of the ticker after it: the visit has been stepped
  // since the clock moved.
  void TickerSecond();

  // A simulated second of a visit the ticker runs: the ticker moves the clock at the steps where
  // it does (see Tick), the test at the others.
  void VisitSecond();

  // Simulated seconds, each with a cycle, while the visit stays at its check-in, `seconds` at
  // the most: how many went by.
  int SecondsCheckingIn(const StationVisit & visit, int seconds);

  // The broker goes away: the robot's link is down once this returns.
  void DropTheLink();

  // The broker is back: the station and the robot are linked again once this returns.
  void BringTheLinkBack();

  // The broker is back, and the station reports as it does whenever the link is up: the visit has
  // heard it once this returns.
  void BringTheLinkBackAndReport(const velkaron_test::LogCapture & log);

  // The station's lease is lost, as the lease client tells it: on its thread, with the
  // task-center mutex held.
  void LoseTheStation(StationVisit & visit);

  // One simulated second at the check-in: true once the visit has stepped after it (passed its
  // check-in again, or left it).
  bool CheckInSecond(velkaron_test::LogCapture & log, const StationVisit & visit);

  // CheckInSecond, the seconds counted on `second`: a failure names the second.
  void CountedCheckInSecond(velkaron_test::LogCapture & log, const StationVisit & visit,
    int & second);

  // A charging visit at its check-in, which the station has heard and leaves unanswered; check-ins
  // go out every 10 s and the station may stay silent for 30 s. Null if it never got there.
  std::shared_ptr<StationVisit> VisitAtAnUnansweredCheckIn();

  // VisitAtAnUnansweredCheckIn: its resends go out every 10 s of the test's until the station has
  // left the check-in unanswered for longer than it may; the visit, its check-in given up, is
  // held once at `step`.
  void CheckInGivenUpThenHeldAt(velkaron_test::LogCapture & log, int step);

  velkaron_test::DoTaskSrv::Response Supply(int32_t model, task_center::SupplyTag tag);

  // Starts a pure-charge visit; the visit once it charges at its work and the station has heard
  // its first heartbeat and supply, null when it never gets there.
  std::shared_ptr<StationVisit> ChargingVisitAtWork();

  // A pure-charge visit charging at its work, the station having heard its first heartbeat and
  // supply (ChargingVisitAtWork), with its line held (HoldLine); null, after a failure, when it
  // never got there.
  std::shared_ptr<StationVisit> ChargingVisitWithItsLineHeld();

  // ChargingVisitWithItsLineHeld, of a visit that stays docked.
  std::shared_ptr<StationVisit> RestingVisitWithItsLineHeld();

  // A pure-charge visit that backs the robot out of the station for `out_seconds`, its drives
  // heard on `cmd_vel`, is shut down with the task center while it backs out. True once the
  // task center is finalized.
  bool ShutDownWhileBackingOut(
    velkaron_test::TopicRecorder<geometry_msgs::msg::Twist> & cmd_vel, int32_t out_seconds);

  // The robot's map, with its station, is `map`, a map that has a localization state: a visit
  // that leaves the station relocates the robot on it.
  static void UseAMapWithAState(const std::string & map);

  // A charging visit at its work whose station, answering a heart beat, wants the robot out: the
  // line has begun to wind down on the station's word. The station answers every dock state, and
  // counts the robot's go-outs in `go_outs`. The visit and its line, nulls when it never got there.
  std::pair<std::shared_ptr<StationVisit>, std::shared_ptr<task_center::StationTaskWithProcter>>
  LineStoppedByTheStationsGoOut(std::shared_ptr<std::atomic<int>> go_outs);

  // The station answers every dock state and supply but the go-out and the supply stop, which it
  // leaves unanswered.
  void LeaveTheLastExchangesUnanswered();

  // The station answers the heartbeat the running line `sub` has asked with an error: true once
  // the line has taken it.
  bool StationErrorAtTheHeartBeat(task_center::StationTaskWithProcter & sub,
    const velkaron_test::LogCapture & log);

  // A charging visit at its work, whose station from then on answers neither the go-out nor the
  // supply stop, is cancelled by its user (after a station error has failed its line when
  // `station_error`); how the visit ended, TASK_IDLE when it never got that far.
  TaskStatus CancelWithLastExchangesUnanswered(bool station_error);

  bool EventSent(int32_t id);

  // Moves the preparation's clock on a second at a time, each once the preparation sleeps again
  // and the station has what it sent meanwhile (and the robot the station's answers), until
  // `done` holds: whether it does. Past the preparation nothing sleeps on the clock, and the
  // visit goes on without it: `done` is then waited for.
  bool ClockRunsUntil(const std::function<bool()> & done);

  // ClockRunsUntil, then returns once the preparation sleeps again: what it did on seeing `done`
  // (a request the station has just counted, say) is over, its time stamps included, before the
  // test moves the clock.
  bool PreparationRunsUntil(const std::function<bool()> & done);

  // PreparationRunsUntil `span` has passed on the visit's clock.
  bool PreparationRunsFor(std::chrono::seconds span);

  // The water checks the robot has sent the station that are still owed an answer, late ones (an
  // ended visit's) included. Counted on the robot as each is sent, not as the station takes it in:
  // a preparation run until one more is owed has sent no check after it (checks go a heart beat
  // apart, and the clock moves at most a second once one is owed).
  size_t WaterChecksOwed() const;

  // A deep-cleaning visit of `tag` that waits for its water, the ticker leaving the
  // preparation's clock to the test (clock_while_preparing_ off until the test sets it).
  void WaterVisitSteppedByTheTest(
    task_center::SupplyTag tag = task_center::DEEP_SELF_CLEAN_FINAL);

  // The preparation has given up on a station that left its water checks unanswered.
  static bool GaveUpOnTheWater(const velkaron_test::LogCapture & log);

  // The station answers its last water check "ready", and every later check as a station does.
  void WaterReady();

  // The station answers check-ins "ready" and water checks "not ready": the water it prepares is
  // never ready.
  void WaterNeverReady();

  // The station publishes `payload` on its topic `short_topic`: true once the robot's receivers
  // have taken it.
  bool AnswerTaken(const std::string & short_topic, const std::string & payload);

  // The preparation runs until the station has `checks` water checks in all; the station leaves
  // the last unanswered for `silent` on the preparation's clock, then answers it "ready": the
  // preparation has not given up meanwhile (the message names `check`), and the visit ends well.
  void WaterCheckLeftUnansweredThenReady(const velkaron_test::LogCapture & log, size_t checks,
    std::chrono::seconds silent, const std::string & check);

  // The task under way, a visit whose drive the planner holds, is cancelled; the planner goes
  // with it.
  void CancelTheVisitHeldOnItsDrive();

  // A deep-cleaning visit whose preparation request the station leaves unanswered (an acceptance
  // the station will give late, or never), while the planner holds its drive, is cancelled once
  // the station has the request; the planner of the next visit drives it in.
  void CancelAVisitOwedItsPreparationAnswer();

  // A deep-cleaning visit waits for its water, the station leaving its preparation request
  // unanswered; the preparation's clock has run until the station has that request.
  void PreparationAskedAndUnanswered();

  // Lets the ticker run the in-station line `span` more simulated seconds, then runs one whole
  // scheduler cycle: the visit has been stepped after everything the line did meanwhile.
  bool LineRunsFor(std::chrono::seconds span);

  // Holds the line; true once a tick under way when the hold came has ended.
  bool HoldLine();

  // Whether the station has had a cancelled charging line's go-out and its charging stop.
  bool HeardTheLastRequests() const;

  // The held line's ticks by hand, a second apart, each once its exchanges are over, until the
  // station has had its go-out and its charging stop, for `limit` on the visit's clock at the
  // most: whether it has.
  bool TickUntilTheLastRequestsLeft(task_center::StationTaskBase & sub, std::chrono::seconds limit);

  // The test's own count of the exchanges of the visit in progress (the ticker keeps its own).
  LinkCounter & StepsCounter();

  // One second of the held line `sub` by the test: a tick, its switches done and its exchanges
  // with the station over, then the clock moves on a second.
  void LineSecond(task_center::StationTaskWithProcter & sub);

  // Seconds of the held line by the test (LineSecond), ten simulated minutes at the most, until
  // `done` holds: whether it does.
  bool LineTicksUntil(task_center::StationTaskWithProcter & sub,
    const std::function<bool()> & done);

  // Waits up to `timeout` (real time) for the line to stop running: the simulated seconds from
  // `since` until it stopped, or until the wait ended.
  int64_t SecondsUntilTheLineStops(
    task_center::StationTaskBase & sub, common_util::SteadyClock::TimePoint since,
    std::chrono::seconds timeout);

  // The same, until the line has ended (RanToItsEnd: its last exchanges answered or given up on).
  int64_t SecondsUntilTheLineHasEnded(
    task_center::StationTaskBase & sub, common_util::SteadyClock::TimePoint since,
    std::chrono::seconds timeout);

  // The robot's battery stands at `level`.
  void BatteryAt(int level);

  // The battery is full and a task ranked higher asks for the robot: the visit is released from
  // its stay.
  void ReleaseTheChargedVisit(StationVisit & visit);

  // With the line held, the battery full and the visit released from its stay: the charging ends
  // and the line runs to its own end, by the test's seconds, while the scheduler stands still.
  // True once it has.
  bool RunChargedLineToItsEnd(
    StationVisit & visit, const std::shared_ptr<task_center::StationTaskWithProcter> & sub);

  // The end lines of visits logged so far.
  std::vector<std::string> EndLines() const;

  // Waits until the composite has ended and left the queue and the next visit has logged its
  // end; how that visit ended.
  TaskStatus VisitEnd(std::chrono::seconds timeout = 60s);

  static Seen ParseEnd(const std::string & line);

  // Shuts the task center down; it must not wait out its bound, and the one visit must have logged
  // its end: that end line, or "" after a failure.
  std::string EndLineAfterShutdown(const velkaron_test::LogCapture & log);

  // A pure-charge visit waits at `step` when the station's lease is lost, and the task center then
  // shuts down: ALIGN, the alignment is never confirmed; CHECK_IN, the station leaves the check-in
  // unanswered; BACK_OFF, the robot backs out of a station that refused the check-in (a timed
  // reverse, or a drive-off goal the planner holds). The visit's end line, "" after a failure.
  std::string LoseTheStationThenShutDownAt(int step);

  // LoseTheStationThenShutDownAt(`step`): the visit ends in error, the station is marked failed
  // and the robot is not left in the station.
  void ExpectTheLossThenTheShutdownAtToFailTheVisit(int step);

  // A pure-charge visit with approaches left whose station refuses every check-in; the planner
  // holds each goal and takes a cancel without ending the goal until the test reports it
  // cancelled. The goals before the one numbered `goal` (0 the first approach) are driven to their
  // end; that one is stopped by the robot's user or by the task center's shutdown, and the
  // station's lease is lost while the planner winds it down, which it then does. How the visit
  // ended, or a default Seen after a failure. When `refuse_cancel`, the planner refuses the cancel
  // and the goal runs on to the station (the robot held meanwhile), where it ends as reached. No
  // alignment is asked and no check-in sent after the loss.
  Seen LoseTheStationWhileAStoppedGoalStops(size_t goal, bool by_shutdown,
    bool refuse_cancel = false);

  // LoseTheStationWhileAStoppedGoalStops: the visit ends in error, the station is marked failed,
  // no goal reaches the planner after the stopped one and the robot is not left in the station.
  void ExpectTheLossWhileTheGoalStopsToFailTheVisit(size_t goal, bool by_shutdown,
    bool refuse_cancel = false);

  // A pure-charge visit with approaches left loses its station's lease once the station has its
  // check-in; the station then answers the check-in "not ready". How the visit ended, or a
  // default Seen when it never got that far.
  Seen LoseTheStationThenRefuseTheCheckIn();

  // The visit has ended in error on the station's loss: its record says so and the station is
  // marked failed.
  void ExpectTheLossToEndTheVisit();

  // Whether anything but a stop was sent on "cmd_vel".
  static bool Drove(const velkaron_test::TopicRecorder<geometry_msgs::msg::Twist> & cmd_vel);

  // The visit records handed to the upload so far, by file name: its outbox keeps them on the
  // disk while the site service does not take them, and the file names number them in the order
  // they were handed over (a directory lists its files in no order).
  static std::map<std::string, task_manage::BsRecordData> UploadedVisitRecordFiles();

  // How many of the files handed over since `before` hold `record`. Counted by content: a visit of
  // an earlier test in this process may hand its own record over meanwhile.
  static int HandedOverSince(
    const std::map<std::string, task_manage::BsRecordData> & before,
    const task_manage::BsRecordData & record);

  // Kept first: it sees every line the test's parts log, and passes them on to the console.
  velkaron_test::LogCapture visit_log_{true};
  velkaron_test::ScopedFakeRobotState robot_;
  std::unique_ptr<PlannerServer> planner_;
  std::unique_ptr<velkaron_test::ScriptedService<BottomOperate>> bottom_;
  std::unique_ptr<velkaron_test::ScriptedService<nav2_msgs::srv::ClearEntireCostmap>> costmap_;
  std::unique_ptr<velkaron_test::ScriptedService<nav2_msgs::srv::LoadMap>> load_map_;
  rclcpp::Client<BottomOperate>::SharedPtr bottom_client_;
  rclcpp::Publisher<velkaron_protocol::msg::Align>::SharedPtr align_result_;
  rclcpp::Subscription<velkaron_protocol::msg::Align>::SharedPtr align_request_;
  std::atomic<int> align_requests_{0};
  std::atomic<bool> align_answers_{true};
  std::unique_ptr<velkaron_test::TopicRecorder<velkaron_protocol::msg::RobotEvent>> events_;
  velkaron_test::MosquittoBroker broker_;
  std::unique_ptr<velkaron_test::ScriptedStation> station_;
  std::atomic<velkaron_test::ScriptedStation *> talking_{nullptr};
  std::unique_ptr<velkaron_test::MuteBroker> mute_broker_;
  std::shared_ptr<MqttClient> mqtt_;
  std::shared_ptr<test_support::ManualClock> clock_;
  std::weak_ptr<StationVisit> last_visit_;
  Seen seen_;
  size_t ends_seen_ = 0;
  std::atomic<int> wanted_step_{-1};
  std::atomic<int> refused_charge_offs_{0};
  // The ticker's: the visit whose exchanges it counts.
  CountedLink ticker_link_;
  // The test's own steps': the visit whose exchanges they count.
  CountedLink steps_link_;
  std::atomic<bool> stop_{false};
  // The ticker moves the clock while the visit waits for the water.
  std::atomic<bool> clock_while_preparing_{true};
  // The ticker leaves the in-station line alone.
  std::atomic<bool> line_held_{false};
  // Rounds the ticker has begun.
  std::atomic<uint64_t> ticker_rounds_{0};
  // The ticker moves the clock while the visit checks in (check-ins are sent again then).
  std::atomic<bool> clock_while_checking_in_{false};
  std::thread ticker_;
};

}  // namespace station_visits_test

#endif  // TEST_STATION_VISITS_VISIT_FIXTURE_H
