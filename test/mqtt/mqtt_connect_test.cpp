#include "mqtt/mqtt_connect.h"

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "mqtt/open_exchanges.h"
#include "mqtt_test_kit.h"
#include "support/clock/manual_clock.h"
#include "support/ros/log_capture.h"

namespace velkaron_test {
namespace {

using velkaron_mqtt::StepTime;

class ConnectStepTest : public MqttFixture {
 protected:
  void SetUp() override {
    MqttFixture::SetUp();
    ASSERT_TRUE(client_->Connect());
    clock_ = std::make_shared<test_support::ManualClock>();
  }

  // A begin hook that starts the step at the current manual time.
  velkaron_mqtt::BeginHook BeginNow() {
    return [this](StepTime& t) {
      t = clock_->Now();
      return begin_;
    };
  }
  velkaron_mqtt::ContinueHook KeepOn() {
    return [this](const StepTime&) { return keep_on_; };
  }
  template <class Step>
  std::shared_ptr<Step> Prepare(std::shared_ptr<Step> step) {
    step->SetClock(clock_);
    step->SetClient(client_);
    return step;
  }

  // A heartbeat step with its exchanges booked and a visit's outage patience, run until the
  // robot's go-out (a last exchange) has left.
  std::shared_ptr<velkaron_mqtt::MqttConnectHeartbeat> GoOutSent() {
    auto step = Prepare(std::make_shared<velkaron_mqtt::MqttConnectHeartbeat>(
        BeginNow(), KeepOn(), 5, "S1", true, 10));
    step->SetExchanges(std::make_shared<velkaron_mqtt::OpenExchanges>(clock_));
    step->SetSendFailureTolerance(std::chrono::seconds(180));
    EXPECT_EQ(step->Process(false), velkaron_mqtt::kStepWaiting);
    EXPECT_EQ(step->Process(false), velkaron_mqtt::kStepExchanged);
    EXPECT_EQ(step->Process(true), velkaron_mqtt::kStepExchanged);
    return step;
  }

  std::shared_ptr<test_support::ManualClock> clock_;
  bool begin_ = true;
  bool keep_on_ = true;
};

TEST_F(ConnectStepTest, BeginsWithoutSendingThenSendsOncePerInterval) {
  begin_ = false;
  auto step = Prepare(std::make_shared<velkaron_mqtt::MqttConnectHeartbeat>(
      BeginNow(), KeepOn(), 10, "S1", true, 30));
  EXPECT_EQ(step->Process(false), velkaron_mqtt::kStepNotBegun);
  begin_ = true;
  EXPECT_EQ(step->Process(false), velkaron_mqtt::kStepWaiting);
  EXPECT_EQ(step->Process(false), velkaron_mqtt::kStepExchanged);
  EXPECT_EQ(step->Process(false), velkaron_mqtt::kStepWaiting);
  clock_->Advance(std::chrono::seconds(9));
  EXPECT_EQ(step->Process(false), velkaron_mqtt::kStepWaiting);
  clock_->Advance(std::chrono::seconds(1));
  EXPECT_EQ(step->Process(false), velkaron_mqtt::kStepExchanged);
  ASSERT_TRUE(station_->WaitForCount("dockState", 2));
  EXPECT_EQ(station_->Requests("dockState")[0].payload,
            R"({"req_header":{"msg_id":{"uuid":"4"},"robot_id":{"uuid":"S1"}},)"
            R"("robot_state":2,"robot_desire":1})");
  // The stop poll tells the station the robot goes out.
  EXPECT_EQ(step->Process(true), velkaron_mqtt::kStepFinished);
  ASSERT_TRUE(station_->WaitForCount("dockState", 3));
  EXPECT_NE(station_->Requests("dockState")[2].payload.find("\"robot_desire\":2"),
            std::string::npos);
  EXPECT_EQ(step->Process(false), velkaron_mqtt::kStepFinished);
}

TEST_F(ConnectStepTest, StopPollOfAStepThatNeverBeganSendsNothing) {
  begin_ = false;
  auto step = Prepare(std::make_shared<velkaron_mqtt::MqttConnectMaterial>(
      BeginNow(), KeepOn(), 5, "S1", 3, 2, 60, 30));
  EXPECT_EQ(step->Process(false), velkaron_mqtt::kStepNotBegun);
  EXPECT_EQ(step->Process(true), velkaron_mqtt::kStepFinished);
  station_->ClearRequests();
  auto hb = Prepare(std::make_shared<velkaron_mqtt::MqttConnectHeartbeat>(
      BeginNow(), KeepOn(), 5, "S1", false, 30));
  begin_ = true;
  hb->Process(false);
  EXPECT_EQ(hb->Process(true), velkaron_mqtt::kStepFinished);  // no go-out flag: nothing sent
  EXPECT_EQ(station_->Count("supplyMaterialRequest") + station_->Count("dockState"), 0u);
}

struct MaterialCase {
  int supply_type;
  bool expect_stop_sent;
};

class MaterialStopTest : public ConnectStepTest,
                         public ::testing::WithParamInterface<MaterialCase> {};

TEST_P(MaterialStopTest, FinalExchangeStopsTheSupplyUnlessHeatingFan) {
  auto step = Prepare(std::make_shared<velkaron_mqtt::MqttConnectMaterial>(
      BeginNow(), KeepOn(), 5, "S1", GetParam().supply_type, 2, 60, 30));
  step->Process(false);
  EXPECT_EQ(step->Process(false), velkaron_mqtt::kStepExchanged);
  keep_on_ = false;  // the continue hook ends the step: this exchange is the last
  clock_->Advance(std::chrono::seconds(5));
  EXPECT_EQ(step->Process(false), velkaron_mqtt::kStepFinished);
  const size_t expected = GetParam().expect_stop_sent ? 2 : 1;
  ASSERT_TRUE(station_->WaitForCount("supplyMaterialRequest", expected));
  const auto requests = station_->Requests("supplyMaterialRequest");
  EXPECT_NE(requests[0].payload.find("\"action\":2"), std::string::npos);
  if (GetParam().expect_stop_sent) {
    EXPECT_NE(requests[1].payload.find("\"action\":4"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(SupplyTypes, MaterialStopTest,
                         ::testing::Values(MaterialCase{3, true}, MaterialCase{2, true},
                                           MaterialCase{6, false}));

TEST_F(ConnectStepTest, CheckFinishSendsNothingOnItsFinalExchange) {
  auto step = Prepare(std::make_shared<velkaron_mqtt::MqttConnectCheckFinish>(
      BeginNow(), KeepOn(), 3, "S1", 30));
  step->Process(false);
  EXPECT_EQ(step->Process(false), velkaron_mqtt::kStepExchanged);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  EXPECT_NE(station_->Requests("checkStation")[0].payload.find("\"check_type\":2"),
            std::string::npos);
  EXPECT_EQ(step->Process(true), velkaron_mqtt::kStepFinished);
  clock_->Advance(std::chrono::seconds(10));
  EXPECT_EQ(station_->Count("checkStation"), 1u);
}

TEST_F(ConnectStepTest, SendFailuresAreToleratedForTheToleranceThenFail) {
  auto step = Prepare(std::make_shared<velkaron_mqtt::MqttConnectMaterial>(
      BeginNow(), KeepOn(), 5, "S1", 3, 2, 60, 30));
  step->SetSendFailureTolerance(std::chrono::seconds(30));
  step->Process(false);
  EXPECT_EQ(step->Process(false), velkaron_mqtt::kStepExchanged);
  broker_.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !client_->IsConnected(); }, std::chrono::seconds(10)));
  for (int i = 0; i < 6; ++i) {  // 0, 5, ... 25 s of failing sends
    clock_->Advance(std::chrono::seconds(5));
    EXPECT_EQ(step->Process(false), velkaron_mqtt::kStepExchanged) << i;
  }
  clock_->Advance(std::chrono::seconds(5));
  EXPECT_EQ(step->Process(false), velkaron_mqtt::kStepFailed);
}

TEST_F(ConnectStepTest, ABrokerHiccupWithinTheToleranceLetsTheStepGoOn) {
  auto step = Prepare(std::make_shared<velkaron_mqtt::MqttConnectHeartbeat>(
      BeginNow(), KeepOn(), 5, "S1", true, 30));
  step->SetSendFailureTolerance(std::chrono::seconds(30));
  step->Process(false);
  broker_.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !client_->IsConnected(); }, std::chrono::seconds(10)));
  EXPECT_EQ(step->Process(false), velkaron_mqtt::kStepExchanged);
  ASSERT_TRUE(broker_.Start());
  ASSERT_TRUE(WaitUntil([&] { return client_->IsConnected(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(station_->WaitReady());
  clock_->Advance(std::chrono::seconds(40));  // beyond the tolerance, but the send succeeds
  EXPECT_TRUE(WaitUntil([&] {
    clock_->Advance(std::chrono::seconds(5));
    return step->Process(false) == velkaron_mqtt::kStepExchanged &&
           station_->WaitForCount("dockState", 1, std::chrono::milliseconds(300));
  }));
}

TEST_F(ConnectStepTest, WithoutToleranceAFailedSendFailsAtOnceAndSoDoesALastExchange) {
  auto step = Prepare(std::make_shared<velkaron_mqtt::MqttConnectHeartbeat>(
      BeginNow(), KeepOn(), 5, "S1", true, 30));
  step->Process(false);
  broker_.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !client_->IsConnected(); }, std::chrono::seconds(10)));
  EXPECT_EQ(step->Process(false), velkaron_mqtt::kStepFailed);
  // The last exchange has no more patience than the others: it fails, and the step gives up.
  EXPECT_EQ(step->Process(true), velkaron_mqtt::kStepFailed);
  EXPECT_EQ(step->State(), 2);
  EXPECT_EQ(step->Process(true), velkaron_mqtt::kStepFinished);
}

TEST_F(ConnectStepTest, EmptyStepPacesItsHooks) {
  velkaron_mqtt::MqttConnectEmpty step(BeginNow(), KeepOn(), 2);
  step.SetClock(clock_);
  EXPECT_EQ(step.Process(false), velkaron_mqtt::kStepWaiting);
  EXPECT_EQ(step.Process(false), velkaron_mqtt::kStepExchanged);
  keep_on_ = false;
  clock_->Advance(std::chrono::seconds(2));
  EXPECT_EQ(step.Process(false), velkaron_mqtt::kStepFinished);
}

TEST_F(ConnectStepTest, AStationIdThatCannotNameATopicFailsAtOnceDespiteTheTolerance) {
  for (const std::string id : {"", "S1/#", "+"}) {
    auto step = Prepare(std::make_shared<velkaron_mqtt::MqttConnectMaterial>(
        BeginNow(), KeepOn(), 5, id, 3, 2, 60, 30));
    step->SetSendFailureTolerance(std::chrono::seconds(180));
    step->Process(false);
    EXPECT_EQ(step->Process(false), velkaron_mqtt::kStepFailed) << id;
  }
  EXPECT_EQ(station_->Count("supplyMaterialRequest"), 0u);
}

// Every exchange a step makes goes through the one send-failure rule, its last one (go-out, stop)
// included: while the broker is away a send that did not leave the robot is sent again at the
// step's next turn (not before), until the link has been away for the tolerance; then the
// exchange fails. A link that comes back in time lets the exchange through.
enum class StepKind { kHeartbeat, kMaterial, kCheckFinish };
enum class Which { kPeriodic, kLastByHook, kLastByStop };

struct OutageCase {
  const char* name;
  StepKind kind;
  Which which;
  bool link_returns;  // within the tolerance
};

void PrintTo(const OutageCase& c, std::ostream* os) { *os << c.name; }

class ExchangeOutageTest : public ConnectStepTest, public ::testing::WithParamInterface<OutageCase> {
 protected:
  std::shared_ptr<velkaron_mqtt::MqttConnectBase> Make(StepKind kind) {
    switch (kind) {
      case StepKind::kHeartbeat:
        return Prepare(std::make_shared<velkaron_mqtt::MqttConnectHeartbeat>(
            BeginNow(), KeepOn(), 5, "S1", true, 30));
      case StepKind::kMaterial:
        return Prepare(std::make_shared<velkaron_mqtt::MqttConnectMaterial>(
            BeginNow(), KeepOn(), 5, "S1", 2, 2, 60, 30));
      case StepKind::kCheckFinish:
        return Prepare(std::make_shared<velkaron_mqtt::MqttConnectCheckFinish>(
            BeginNow(), KeepOn(), 5, "S1", 30));
    }
    return nullptr;
  }
};

TEST_P(ExchangeOutageTest, AnUnsentRequestIsSentAgainAtItsTurnWithinTheToleranceThenFails) {
  const auto& c = GetParam();
  const std::map<StepKind, std::string> kinds = {{StepKind::kHeartbeat, "dockState"},
                                                 {StepKind::kMaterial, "supplyMaterialRequest"},
                                                 {StepKind::kCheckFinish, "checkStation"}};
  auto step = Make(c.kind);
  step->SetSendFailureTolerance(std::chrono::seconds(30));
  const bool last = c.which != Which::kPeriodic;
  const bool stop = c.which == Which::kLastByStop;
  ASSERT_EQ(step->Process(false), velkaron_mqtt::kStepWaiting);
  ASSERT_EQ(step->Process(false), velkaron_mqtt::kStepExchanged);
  ASSERT_TRUE(station_->WaitForCount(kinds.at(c.kind), 1));
  broker_.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !client_->IsConnected(); }, std::chrono::seconds(10)));
  keep_on_ = c.which != Which::kLastByHook;
  // The exchange due now: at once for a stop, at the next interval otherwise.
  if (!stop) clock_->Advance(std::chrono::seconds(5));
  for (int turn = 0; turn < 3; ++turn) {
    EXPECT_EQ(step->Process(stop), velkaron_mqtt::kStepExchanged) << turn;
    // Not sent again before its turn.
    clock_->Advance(std::chrono::seconds(4));
    EXPECT_EQ(step->Process(stop), velkaron_mqtt::kStepWaiting) << turn;
    clock_->Advance(std::chrono::seconds(1));
  }
  if (c.link_returns) {
    ASSERT_TRUE(broker_.Start());
    ASSERT_TRUE(WaitUntil([&] { return client_->IsConnected(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(station_->WaitReady());
    station_->ClearRequests();
    EXPECT_EQ(step->Process(stop), last ? velkaron_mqtt::kStepFinished : velkaron_mqtt::kStepExchanged);
    ASSERT_TRUE(station_->WaitForCount(kinds.at(c.kind), 1));
    const auto sent = station_->Requests(kinds.at(c.kind)).back().payload;
    if (last && c.kind == StepKind::kHeartbeat) {
      EXPECT_NE(sent.find("\"robot_desire\":2"), std::string::npos) << sent;
    }
    if (last && c.kind == StepKind::kMaterial) {
      EXPECT_NE(sent.find("\"action\":4"), std::string::npos) << sent;
    }
    return;
  }
  for (int turn = 3; turn < 6; ++turn) {
    EXPECT_EQ(step->Process(stop), velkaron_mqtt::kStepExchanged) << turn;
    clock_->Advance(std::chrono::seconds(5));
  }
  // The link has been away for the whole tolerance: this exchange fails.
  EXPECT_EQ(step->Process(stop), velkaron_mqtt::kStepFailed);
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, ExchangeOutageTest,
    ::testing::Values(
        OutageCase{"HeartbeatPeriodicFails", StepKind::kHeartbeat, Which::kPeriodic, false},
        OutageCase{"HeartbeatPeriodicRecovers", StepKind::kHeartbeat, Which::kPeriodic, true},
        OutageCase{"HeartbeatGoOutByItsHookFails", StepKind::kHeartbeat, Which::kLastByHook, false},
        OutageCase{"HeartbeatGoOutByItsHookRecovers", StepKind::kHeartbeat, Which::kLastByHook,
                   true},
        OutageCase{"HeartbeatGoOutByStopFails", StepKind::kHeartbeat, Which::kLastByStop, false},
        OutageCase{"HeartbeatGoOutByStopRecovers", StepKind::kHeartbeat, Which::kLastByStop, true},
        OutageCase{"MaterialPeriodicFails", StepKind::kMaterial, Which::kPeriodic, false},
        OutageCase{"MaterialPeriodicRecovers", StepKind::kMaterial, Which::kPeriodic, true},
        OutageCase{"MaterialStopByItsHookFails", StepKind::kMaterial, Which::kLastByHook, false},
        OutageCase{"MaterialStopByItsHookRecovers", StepKind::kMaterial, Which::kLastByHook, true},
        OutageCase{"MaterialStopByStopFails", StepKind::kMaterial, Which::kLastByStop, false},
        OutageCase{"MaterialStopByStopRecovers", StepKind::kMaterial, Which::kLastByStop, true},
        OutageCase{"WaterCheckPeriodicFails", StepKind::kCheckFinish, Which::kPeriodic, false},
        OutageCase{"WaterCheckPeriodicRecovers", StepKind::kCheckFinish, Which::kPeriodic, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The judge itself, turn by turn: a turn is (sent, link up, seconds since the start, links made
// so far).
struct JudgeCase {
  const char* name;
  std::vector<std::tuple<bool, bool, int, uint64_t>> turns;
  velkaron_mqtt::SendVerdict last;
};

class SendJudgeTest : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(SendJudgeTest, UnsentRequestsAreRetriedWhileTheLinkIsAwayWithinThePatience) {
  velkaron_mqtt::SendJudge judge(std::chrono::seconds(30));
  const auto start = common_util::SteadyClock::TimePoint{};
  velkaron_mqtt::SendVerdict verdict = velkaron_mqtt::SendVerdict::SENT;
  for (const auto& [sent, link_up, at, links] : GetParam().turns) {
    verdict = judge.Judge(sent, link_up, links, start + std::chrono::seconds(at));
  }
  EXPECT_EQ(verdict, GetParam().last);
}

using V = velkaron_mqtt::SendVerdict;
INSTANTIATE_TEST_SUITE_P(
    Turns, SendJudgeTest,
    ::testing::Values(
        JudgeCase{"LinkDownWithinPatience", {{false, false, 0, 0}, {false, false, 29, 0}}, V::RETRY},
        JudgeCase{"LinkDownBeyondPatience", {{false, false, 0, 0}, {false, false, 30, 0}}, V::FAILED},
        JudgeCase{"ASentRequestStartsAfresh",
                  {{false, false, 0, 0}, {true, true, 20, 0}, {false, false, 40, 0}}, V::RETRY},
        JudgeCase{"LinkUpOnce", {{false, true, 0, 0}}, V::RETRY},
        JudgeCase{"LinkUpTwice", {{false, true, 0, 0}, {false, true, 1, 0}}, V::FAILED},
        JudgeCase{"LinkUpThenSeenDown", {{false, true, 0, 0}, {false, false, 1, 0}}, V::RETRY},
        // The link went and was made again between two failures with the link up: the second is
        // the first the library had no time to see of a new outage, not the same one again.
        JudgeCase{"LinkUpFailuresOfTwoLinks", {{false, true, 0, 0}, {false, true, 5, 1}}, V::RETRY},
        // The link came back between two failed sends: the second meets a new outage.
        JudgeCase{"ALinkMadeAgainTimesANewOutage",
                  {{false, false, 0, 0}, {false, false, 25, 1}, {false, false, 50, 1}}, V::RETRY},
        JudgeCase{"ANewOutageHasItsOwnPatience",
                  {{false, false, 0, 0}, {false, false, 25, 1}, {false, false, 55, 1}},
                  V::FAILED},
        // A link down at every send, however often it came back in between: twice the patience.
        JudgeCase{"ALinkDownAtEverySendWithinTwiceThePatience",
                  {{false, false, 0, 0}, {false, false, 25, 1}, {false, false, 50, 2},
                   {false, false, 59, 3}},
                  V::RETRY},
        JudgeCase{"ALinkDownAtEverySendBeyondTwiceThePatience",
                  {{false, false, 0, 0}, {false, false, 25, 1}, {false, false, 50, 2},
                   {false, false, 60, 3}},
                  V::FAILED}),
    [](const auto& info) { return std::string(info.param.name); });

// A last exchange (go-out, supply stop) that left the robot is owed its answer: a station off the
// broker when it went never heard it. It is sent again at each turn until the station answers,
// or until the station has been silent since it first left for as long as the visit lets it
// (the send-failure tolerance; the answer time-out when there is none); then the step fails and
// the missing answer is logged.
struct LastAnswerCase {
  const char* name;
  StepKind kind;
  int answered_after;  // sends of the last request before the station answers; 0: never
  int sends;           // of the last request in all
  int patience_sec = 30;
};

void PrintTo(const LastAnswerCase& c, std::ostream* os) { *os << c.name; }

// Steps whose last exchange is owed an answer within 10 s: the go-out and the supply stop.
class LastExchangeTest : public ConnectStepTest {
 protected:
  // A step of `kind` (heart beat or material), the kind of its requests and the station's answer
  // to its last one.
  std::shared_ptr<velkaron_mqtt::MqttConnectBase> MakeLast(StepKind kind, std::string& request_kind,
                                                           std::string& reply) {
    if (kind == StepKind::kHeartbeat) {
      request_kind = "dockState";
      reply = R"({"rsp_header":{"err_code":0},"robot_state":2,"robot_desire":2})";
      return Prepare(std::make_shared<velkaron_mqtt::MqttConnectHeartbeat>(
          BeginNow(), KeepOn(), 5, "S1", true, 10));
    }
    request_kind = "supplyMaterialRequest";
    reply = R"({"rsp_header":{"err_code":0},"supply_type":2})";
    return Prepare(std::make_shared<velkaron_mqtt::MqttConnectMaterial>(
        BeginNow(), KeepOn(), 5, "S1", 2, 2, 60, 10));
  }
  // The step of `kind` with `patience`, a book of owed answers and the station silent, run
  // through its periodic exchange: its last request is due next.
  void Begin(StepKind kind, std::chrono::seconds patience) {
    book_ = std::make_shared<velkaron_mqtt::OpenExchanges>(clock_);
    step_ = MakeLast(kind, kind_, reply_);
    step_->SetExchanges(book_);
    step_->SetSendFailureTolerance(patience);
    station_->Silence(kind_);
    ASSERT_EQ(step_->Process(false), velkaron_mqtt::kStepWaiting);
    ASSERT_EQ(step_->Process(false), velkaron_mqtt::kStepExchanged);
  }
  // The station's answer to the last request, taken by the oldest request it is owed.
  velkaron_mqtt::OpenExchanges::Match Answer() {
    return book_->Take(mqtt::make_message(station_->Topic(kind_ + "Re"), reply_));
  }

  std::shared_ptr<velkaron_mqtt::OpenExchanges> book_;
  std::shared_ptr<velkaron_mqtt::MqttConnectBase> step_;
  std::string kind_, reply_;
};

class LastAnswerTest : public LastExchangeTest, public ::testing::WithParamInterface<LastAnswerCase> {};

TEST_P(LastAnswerTest, ALastExchangeIsSentAgainUntilAnsweredOrItsTimeOutHasPassed) {
  const auto& c = GetParam();
  task_center_test::LogCapture log;
  auto book = std::make_shared<velkaron_mqtt::OpenExchanges>(clock_);
  std::string kind, reply;
  auto step = MakeLast(c.kind, kind, reply);
  step->SetExchanges(book);
  step->SetSendFailureTolerance(std::chrono::seconds(c.patience_sec));
  auto answer = [&] {
    return book->Take(mqtt::make_message(station_->Topic(kind + "Re"), reply));
  };
  EXPECT_EQ(step->Process(false), velkaron_mqtt::kStepWaiting);
  EXPECT_EQ(step->Process(false), velkaron_mqtt::kStepExchanged);
  EXPECT_EQ(answer(), velkaron_mqtt::OpenExchanges::Match::kOpen);
  EXPECT_EQ(step->Process(true), velkaron_mqtt::kStepExchanged);
  for (int sent = 1;; ++sent) {
    ASSERT_LE(sent, 10) << "the step never ended";
    if (sent == c.answered_after) {
      // A second after the heart beat's answer: the same reply within a second is its copy.
      clock_->Advance(std::chrono::seconds(1));
      EXPECT_EQ(answer(), velkaron_mqtt::OpenExchanges::Match::kOpen);
      // The answer ends the step at its next poll, not at its next turn.
      EXPECT_EQ(step->Process(true), velkaron_mqtt::kStepFinished);
      break;
    }
    EXPECT_EQ(step->Process(true), velkaron_mqtt::kStepWaiting);
    clock_->Advance(std::chrono::seconds(5));
    const int result = step->Process(true);
    if (result == velkaron_mqtt::kStepFinished || result == velkaron_mqtt::kStepFailed) {
      // An answer never heard is a failed exchange, not a made one.
      EXPECT_EQ(result, c.answered_after == 0 ? velkaron_mqtt::kStepFailed :
                                                velkaron_mqtt::kStepFinished);
      break;
    }
    EXPECT_EQ(result, velkaron_mqtt::kStepExchanged);
  }
  EXPECT_EQ(step->State(), 2);
  ASSERT_TRUE(station_->WaitForCount(kind, 1 + static_cast<size_t>(c.sends)));
  const auto sent = station_->Requests(kind);
  EXPECT_EQ(sent.size(), 1u + static_cast<size_t>(c.sends));
  for (size_t i = 1; i < sent.size(); ++i) {
    const bool last = sent[i].payload.find(c.kind == StepKind::kHeartbeat ?
                                           "\"robot_desire\":2" : "\"action\":4") !=
                      std::string::npos;
    EXPECT_TRUE(last) << sent[i].payload;
  }
  EXPECT_EQ(log.Count("did not answer the last request"), c.answered_after == 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, LastAnswerTest,
    ::testing::Values(LastAnswerCase{"go_out_answered", StepKind::kHeartbeat, 1, 1},
                      LastAnswerCase{"go_out_answered_when_sent_again", StepKind::kHeartbeat, 2, 2},
                      // Sent at 0, 5, ... 30 s (the turn at the bound still sends).
                      LastAnswerCase{"go_out_never_answered", StepKind::kHeartbeat, 0, 7},
                      // Sent at 0, 5 and 10 s: the answer time-out.
                      LastAnswerCase{"go_out_never_answered_without_patience",
                                     StepKind::kHeartbeat, 0, 3, 0},
                      LastAnswerCase{"stop_answered_when_sent_again", StepKind::kMaterial, 2, 2},
                      LastAnswerCase{"stop_never_answered", StepKind::kMaterial, 0, 7}),
    [](const auto& info) { return std::string(info.param.name); });

// A last exchange (go-out, supply stop) that left the robot just before the broker went away
// lost its answer with the broker. The outage is well within the link's patience: the step keeps
// sending it at its turns while the link is away, and once the link is back the station hears it
// again. It neither ends as if it had been answered nor gives up after the answer's own time-out
// while the link it needs is down.
TEST_F(ConnectStepTest, ALastExchangeThatLeftJustBeforeAnOutageIsSentAgainOnceTheLinkIsBack) {
  task_center_test::LogCapture log;
  // The go-out leaves the robot; the broker goes before the station's answer reaches it.
  auto step = GoOutSent();
  ASSERT_TRUE(station_->WaitForCount("dockState", 2));
  broker_.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !client_->IsConnected(); }, std::chrono::seconds(10)));
  // 30 s of outage, turn by turn.
  for (int turn = 0; turn < 6; ++turn) {
    clock_->Advance(std::chrono::seconds(5));
    EXPECT_EQ(step->Process(true), velkaron_mqtt::kStepExchanged) << "turn " << turn;
  }
  ASSERT_TRUE(broker_.Start());
  ASSERT_TRUE(WaitUntil([&] { return client_->IsConnected(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(station_->WaitReady());
  station_->ClearRequests();
  clock_->Advance(std::chrono::seconds(5));
  step->Process(true);
  EXPECT_TRUE(station_->WaitForCount("dockState", 1)) << "the go-out was not sent again";
  const auto sent = station_->Requests("dockState");
  if (!sent.empty()) {
    EXPECT_NE(sent.back().payload.find("\"robot_desire\":2"), std::string::npos);
  }
  EXPECT_EQ(log.Count("did not answer the last request"), 0u);
}

// The station leaves a last exchange unanswered while the link looks up (the library has not yet
// seen the broker go), is given its one more wait, and then the link goes for 30 s, well within
// the patience. Once the link is back the station, which reconnects later than the robot, is
// silent again. The two silences are not in a row: an outage lies between them, so the second one
// gets its one more wait too instead of failing the exchange at once.
TEST_F(ConnectStepTest, ASilenceBeforeAnOutageDoesNotCutTheWaitForTheLastAnswerAfterIt) {
  task_center_test::LogCapture log;
  // The go-out leaves at 0 s; nobody answers. Sent again at 5 and 10 s; at 15 s the silence with
  // the link up is given one more wait.
  auto step = GoOutSent();
  for (int turn = 0; turn < 3; ++turn) {
    clock_->Advance(std::chrono::seconds(5));
    ASSERT_EQ(step->Process(true), velkaron_mqtt::kStepExchanged) << "turn " << turn;
  }
  broker_.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !client_->IsConnected(); }, std::chrono::seconds(10)));
  for (int turn = 0; turn < 6; ++turn) {  // 20 ... 45 s
    clock_->Advance(std::chrono::seconds(5));
    ASSERT_EQ(step->Process(true), velkaron_mqtt::kStepExchanged) << "outage turn " << turn;
  }
  ASSERT_TRUE(broker_.Start());
  ASSERT_TRUE(WaitUntil([&] { return client_->IsConnected(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(station_->WaitReady());
  // Sent at 50, 55 and 60 s with the link up; the station is not back yet.
  for (int turn = 0; turn < 3; ++turn) {
    clock_->Advance(std::chrono::seconds(5));
    ASSERT_EQ(step->Process(true), velkaron_mqtt::kStepExchanged) << "back turn " << turn;
  }
  // 65 s: the first silence since the link came back.
  clock_->Advance(std::chrono::seconds(5));
  EXPECT_EQ(step->Process(true), velkaron_mqtt::kStepExchanged)
      << "the silence before the outage was counted against the wait after it";
  EXPECT_EQ(log.Count("did not answer the last request"), 0u);
}


// The supply stop goes out while the answer to the supply's last command is still on its way; that
// answer comes a little later than an answer is owed. It tells the step nothing about its stop:
// the stop is not taken as heard, and is sent again at its turn.
TEST_F(ConnectStepTest, ALateAnswerToTheLastCommandIsNotTheStopsAnswer) {
  auto book = std::make_shared<velkaron_mqtt::OpenExchanges>(clock_);
  auto step = Prepare(std::make_shared<velkaron_mqtt::MqttConnectMaterial>(
      BeginNow(), KeepOn(), 5, "S1", 2, 2, 60, 10));
  step->SetExchanges(book);
  station_->Silence("supplyMaterialRequest");
  ASSERT_EQ(step->Process(false), velkaron_mqtt::kStepWaiting);
  ASSERT_EQ(step->Process(false), velkaron_mqtt::kStepExchanged);
  clock_->Advance(std::chrono::seconds(4));
  ASSERT_EQ(step->Process(true), velkaron_mqtt::kStepExchanged);
  ASSERT_TRUE(station_->WaitForCount("supplyMaterialRequest", 2));
  // The command's answer, 11 s after the command and 7 s after the stop.
  clock_->Advance(std::chrono::seconds(7));
  book->Take(mqtt::make_message(station_->Topic("supplyMaterialRequestRe"),
                                R"({"rsp_header":{"err_code":0},"supply_type":2})"));
  EXPECT_FALSE(step->LastAnswered());
  EXPECT_NE(step->Process(true), velkaron_mqtt::kStepFinished);
}

// The station drops off the broker just as the robot says it goes out; the robot's own link
// stays up. A station away for a minute is well within the patience every other exchange of the
// visit has with it: the go-out is sent on until the station is back and answers it.
TEST_F(ConnectStepTest, AStationAwayForAMinuteAtTheGoOutStillHearsIt) {
  auto book = std::make_shared<velkaron_mqtt::OpenExchanges>(clock_);
  auto step = Prepare(std::make_shared<velkaron_mqtt::MqttConnectHeartbeat>(
      BeginNow(), KeepOn(), 5, "S1", true, 10));
  step->SetExchanges(book);
  step->SetSendFailureTolerance(std::chrono::seconds(180));
  station_->Silence("dockState");
  ASSERT_EQ(step->Process(false), velkaron_mqtt::kStepWaiting);
  ASSERT_EQ(step->Process(false), velkaron_mqtt::kStepExchanged);
  ASSERT_EQ(step->Process(true), velkaron_mqtt::kStepExchanged);
  for (int turn = 1; turn <= 12; ++turn) {
    clock_->Advance(std::chrono::seconds(5));
    ASSERT_EQ(step->Process(true), velkaron_mqtt::kStepExchanged) << "at " << 5 * turn << " s";
  }
  // Back: it answers the go-out it hears.
  EXPECT_EQ(book->Take(mqtt::make_message(
                station_->Topic("dockStateRe"),
                R"({"rsp_header":{"err_code":0},"robot_state":2,"robot_desire":2})")),
            velkaron_mqtt::OpenExchanges::Match::kOpen);
  EXPECT_EQ(step->Process(true), velkaron_mqtt::kStepFinished);
}

// The station never answers the go-out; the robot's own link drops for one turn twice, each time
// after the station had already been silent for most of the patience. Only the turns the link was
// away are time the station could not hear the go-out: the rest, far more than the patience in
// all, is silence with the link up. The last exchange fails instead of waiting on for ever.
TEST_F(ConnectStepTest, AStationSilentAcrossShortOutagesStillFailsTheLastExchange) {
  task_center_test::LogCapture log;
  auto step = GoOutSent();  // 180 s of patience, turns every 5 s
  bool failed = false;
  auto up_turns = [&](int turns) {
    for (int turn = 0; turn < turns && !failed; ++turn) {
      clock_->Advance(std::chrono::seconds(5));
      failed = step->Process(true) == velkaron_mqtt::kStepFailed;
    }
  };
  for (int cycle = 0; cycle < 2 && !failed; ++cycle) {
    up_turns(30);  // 150 s of silence with the link up
    if (failed) {
      break;
    }
    broker_.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !client_->IsConnected(); }, std::chrono::seconds(10)));
    clock_->Advance(std::chrono::seconds(5));
    failed = step->Process(true) == velkaron_mqtt::kStepFailed;
    ASSERT_TRUE(broker_.Start());
    ASSERT_TRUE(WaitUntil([&] { return client_->IsConnected(); }, std::chrono::seconds(20)));
  }
  up_turns(30);
  // 450 s of silence with the link up, 10 s with it away.
  EXPECT_TRUE(failed) << "the go-out is still waiting for an answer after 450 s of silence";
  EXPECT_EQ(log.Count("did not answer the last request"), failed ? 1u : 0u);
}

// The last exchange (go-out, supply stop) leaves the robot; right after each sending the robot's
// link drops and is back just before the next turn, so every answer the station gives is lost with
// the link. Each outage is a few seconds, far within the patience, and the link is up at every
// turn: the last request goes out each time. The station could never have been heard, so its
// silence begins again after each outage; once the link holds, the station's answer ends the step
// instead of a failure.
struct DropsBetweenTurnsCase {
  const char* name;
  StepKind kind;
};

void PrintTo(const DropsBetweenTurnsCase& c, std::ostream* os) { *os << c.name; }

class DropsBetweenTurnsTest : public LastExchangeTest,
                              public ::testing::WithParamInterface<DropsBetweenTurnsCase> {
 protected:
  // The case's step, with `patience` (30 s unless told) and turns every 5 s, run until its last
  // request has left the robot (at 0 s) with the station silent: the exchange before it was
  // answered.
  void LastRequestSent(std::chrono::seconds patience = std::chrono::seconds(30)) {
    ASSERT_NO_FATAL_FAILURE(Begin(GetParam().kind, patience));
    // The station answered the exchange before the last: no answer of it is still owed.
    ASSERT_EQ(Answer(), velkaron_mqtt::OpenExchanges::Match::kOpen);
    ASSERT_EQ(step_->Process(true), velkaron_mqtt::kStepExchanged);
    ASSERT_TRUE(station_->WaitForCount(kind_, 2));
  }
  // One turn of 5 s whose link drops and is back just before the turn.
  void DropUntilTheNextTurn() {
    broker_.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !client_->IsConnected(); }, std::chrono::seconds(10)));
    clock_->Advance(std::chrono::seconds(5));
    ASSERT_TRUE(broker_.Start());
    ASSERT_TRUE(WaitUntil([&] { return client_->IsConnected(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(station_->WaitReady());
  }
};

TEST_P(DropsBetweenTurnsTest, ALastExchangeWhoseAnswersAreLostToDropsWaitsForTheAnswer) {
  task_center_test::LogCapture log;
  LastRequestSent();
  // Eight turns, 5 ... 40 s: the link away between each two.
  for (int turn = 1; turn <= 8; ++turn) {
    DropUntilTheNextTurn();
    const size_t sent = station_->Count(kind_);
    ASSERT_EQ(step_->Process(true), velkaron_mqtt::kStepExchanged)
        << "at " << 5 * turn << " s, the link away for all but an instant since the last request";
    ASSERT_TRUE(station_->WaitForCount(kind_, sent + 1)) << "the last request was not sent again";
  }
  // The link holds: the station's answer to the last request ends the step.
  EXPECT_EQ(Answer(), velkaron_mqtt::OpenExchanges::Match::kOpen);
  EXPECT_EQ(step_->Process(true), velkaron_mqtt::kStepFinished);
  EXPECT_EQ(log.Count("did not answer the last request"), 0u);
}

// A station that never answers the last request, behind a link that drops between every two turns:
// no turn counts as silence with the link up, yet the station is given up on once it has been
// silent for more than twice the bound (10 s) since the last request left, not before.
TEST_P(DropsBetweenTurnsTest, ASilentStationBehindALinkDroppingAtEveryTurnIsGivenUpOn) {
  task_center_test::LogCapture log;
  LastRequestSent(std::chrono::seconds(10));
  int failed_at = 0;
  for (int turn = 1; turn <= 8 && failed_at == 0; ++turn) {
    DropUntilTheNextTurn();
    if (step_->Process(true) == velkaron_mqtt::kStepFailed) {
      failed_at = 5 * turn;
    }
  }
  EXPECT_EQ(failed_at, 25) << "0: still waiting at 40 s";
  EXPECT_EQ(log.Count("did not answer the last request"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DropsBetweenTurnsTest,
    ::testing::Values(DropsBetweenTurnsCase{"go_out", StepKind::kHeartbeat},
                      DropsBetweenTurnsCase{"supply_stop", StepKind::kMaterial}),
    [](const auto& info) { return std::string(info.param.name); });

// The last exchange waits 30 s of the station's silence with the link up, asked every 20 s. One of
// the first two turns meets an outage of the robot's link that lasts all but the turn's last
// second; the other turn the link holds. Where the outage falls makes no difference: a turn in
// which the link was made again is no silence of the station's, so after the two turns the
// station has been silent for one turn (20 s) and may still answer.
struct OutageTurnCase {
  const char* name;
  int outage_turn;  // 1 or 2
};

void PrintTo(const OutageTurnCase& c, std::ostream* os) { *os << c.name; }

class OutageTurnTest : public ConnectStepTest,
                       public ::testing::WithParamInterface<OutageTurnCase> {};

TEST_P(OutageTurnTest, ATurnWithAnOutageIsNoSilenceWhereverItFalls) {
  task_center_test::LogCapture log;
  auto book = std::make_shared<velkaron_mqtt::OpenExchanges>(clock_);
  auto step = Prepare(std::make_shared<velkaron_mqtt::MqttConnectHeartbeat>(
      BeginNow(), KeepOn(), 20, "S1", true, 10));
  step->SetExchanges(book);
  step->SetSendFailureTolerance(std::chrono::seconds(30));
  station_->Silence("dockState");
  ASSERT_EQ(step->Process(false), velkaron_mqtt::kStepWaiting);
  ASSERT_EQ(step->Process(false), velkaron_mqtt::kStepExchanged);
  ASSERT_EQ(step->Process(true), velkaron_mqtt::kStepExchanged);  // the go-out, at 0 s
  ASSERT_TRUE(station_->WaitForCount("dockState", 2));
  for (int turn = 1; turn <= 2; ++turn) {
    if (turn == GetParam().outage_turn) {
      broker_.Stop();
      ASSERT_TRUE(WaitUntil([&] { return !client_->IsConnected(); }, std::chrono::seconds(10)));
      clock_->Advance(std::chrono::seconds(19));
      ASSERT_TRUE(broker_.Start());
      ASSERT_TRUE(WaitUntil([&] { return client_->IsConnected(); }, std::chrono::seconds(20)));
      ASSERT_TRUE(station_->WaitReady());
      clock_->Advance(std::chrono::seconds(1));
    } else {
      clock_->Advance(std::chrono::seconds(20));
    }
    const size_t sent = station_->Count("dockState");
    ASSERT_EQ(step->Process(true), velkaron_mqtt::kStepExchanged)
        << "at " << 20 * turn << " s, the station silent for one turn with the link up";
    ASSERT_TRUE(station_->WaitForCount("dockState", sent + 1)) << "the go-out was not sent again";
  }
  EXPECT_EQ(log.Count("did not answer the last request"), 0u);
  // The station answers the go-out it now hears: the step ends.
  EXPECT_EQ(book->Take(mqtt::make_message(
                station_->Topic("dockStateRe"),
                R"({"rsp_header":{"err_code":0},"robot_state":2,"robot_desire":2})")),
            velkaron_mqtt::OpenExchanges::Match::kOpen);
  EXPECT_EQ(step->Process(true), velkaron_mqtt::kStepFinished);
}

INSTANTIATE_TEST_SUITE_P(
    Turns, OutageTurnTest,
    ::testing::Values(OutageTurnCase{"outage_in_the_first_turn", 1},
                      OutageTurnCase{"outage_in_the_second_turn", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The go-out leaves at 0 s, the station silent; the step is stopped again at 3 s, by Stop (its
// last exchange keeps its turn) or by StopNow (sent again at once, its turns from then on). The
// station's time still runs from the first sending: it is given up on at the first turn more
// than 10 s after it, neither earlier nor later.
struct StoppedAgainCase {
  const char* name;
  bool now;       // StopNow, else Stop
  int failed_at;  // the turn the step fails at
};

void PrintTo(const StoppedAgainCase& c, std::ostream* os) { *os << c.name; }

class StoppedAgainTest : public LastExchangeTest,
                         public ::testing::WithParamInterface<StoppedAgainCase> {};

TEST_P(StoppedAgainTest, AStepStoppedAgainKeepsTheSilenceOfItsFirstLastSending) {
  const auto& c = GetParam();
  task_center_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(Begin(StepKind::kHeartbeat, std::chrono::seconds(10)));
  ASSERT_EQ(book_->Take(mqtt::make_message(
                station_->Topic(kind_ + "Re"),
                R"({"rsp_header":{"err_code":0},"robot_state":2,"robot_desire":1})")),
            velkaron_mqtt::OpenExchanges::Match::kOpen);
  ASSERT_EQ(step_->Process(true), velkaron_mqtt::kStepExchanged);  // the go-out, at 0 s
  ASSERT_TRUE(station_->WaitForCount(kind_, 2));
  int failed_at = 0;
  for (int at = 1; at <= 20 && failed_at == 0; ++at) {
    clock_->Advance(std::chrono::seconds(1));
    if (at == 3) {
      // Stopped again, twice over.
      c.now ? step_->StopNow() : step_->Stop();
      c.now ? step_->StopNow() : step_->Stop();
    }
    const int result = step_->Process(true);
    ASSERT_NE(result, velkaron_mqtt::kStepFinished) << "at " << at << " s";
    if (result == velkaron_mqtt::kStepFailed) failed_at = at;
  }
  EXPECT_EQ(failed_at, c.failed_at) << "0: still waiting at 20 s";
  EXPECT_EQ(log.Count("did not answer the last request"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StoppedAgainTest,
    ::testing::Values(StoppedAgainCase{"stop", false, 15}, StoppedAgainCase{"stop_now", true, 13}),
    [](const auto& info) { return std::string(info.param.name); });

// The station answers the go-out sent at the turn at the bound after that turn's sending: the
// answer ends the step at its next poll, however late in the silence that poll comes.
TEST_F(LastExchangeTest, AnAnswerToTheSendingAtTheBoundEndsTheStepAtALaterPoll) {
  task_center_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(Begin(StepKind::kHeartbeat, std::chrono::seconds(10)));
  ASSERT_EQ(step_->Process(true), velkaron_mqtt::kStepExchanged);  // the go-out, at 0 s
  for (int turn = 1; turn <= 2; ++turn) {  // 5 and 10 s: sent again
    clock_->Advance(std::chrono::seconds(5));
    ASSERT_EQ(step_->Process(true), velkaron_mqtt::kStepExchanged) << "at " << 5 * turn << " s";
  }
  ASSERT_TRUE(station_->WaitForCount(kind_, 4));
  clock_->Advance(std::chrono::seconds(1));
  EXPECT_EQ(book_->Take(mqtt::make_message(station_->Topic(kind_ + "Re"), reply_)),
            velkaron_mqtt::OpenExchanges::Match::kOpen);
  // The next poll comes at the next turn, 15 s: past the bound.
  clock_->Advance(std::chrono::seconds(4));
  EXPECT_EQ(step_->Process(true), velkaron_mqtt::kStepFinished);
  EXPECT_EQ(log.Count("did not answer the last request"), 0u);
}

// The go-out is due while the broker is away: it is kept back at 0 and 5 s, and leaves at 10 s,
// the turn the link is back at. The station's 10 s run from that sending: the outage before it is
// no time the station had, and it is given up on at 25 s, the first turn more than 10 s later.
TEST_F(LastExchangeTest, TheStationsTimeRunsFromTheFirstSendingThatLeftAfterAnOutage) {
  task_center_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(Begin(StepKind::kHeartbeat, std::chrono::seconds(10)));
  ASSERT_TRUE(station_->WaitForCount(kind_, 1));
  broker_.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !client_->IsConnected(); }, std::chrono::seconds(10)));
  clock_->Advance(std::chrono::seconds(1));
  ASSERT_EQ(step_->Process(true), velkaron_mqtt::kStepExchanged);  // kept back, at 0 s
  clock_->Advance(std::chrono::seconds(5));
  ASSERT_EQ(step_->Process(true), velkaron_mqtt::kStepExchanged);  // kept back, at 5 s
  ASSERT_FALSE(step_->LastSent());
  ASSERT_TRUE(broker_.Start());
  ASSERT_TRUE(WaitUntil([&] { return client_->IsConnected(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(station_->WaitReady());
  station_->Silence(kind_);
  clock_->Advance(std::chrono::seconds(5));
  ASSERT_EQ(step_->Process(true), velkaron_mqtt::kStepExchanged);  // it leaves, at 10 s
  ASSERT_TRUE(step_->LastSent());
  int failed_at = 0;
  for (int at = 15; at <= 40 && failed_at == 0; at += 5) {
    clock_->Advance(std::chrono::seconds(5));
    if (step_->Process(true) == velkaron_mqtt::kStepFailed) failed_at = at;
  }
  EXPECT_EQ(failed_at, 25) << "0: still waiting at 40 s";
  EXPECT_EQ(log.Count("did not answer the last request"), 1u);
}

// A step whose last exchange has nothing to say (the water check, a heating fan's supply, a heart
// beat without go-out) is stopped while the broker is away: it ends at once, neither waiting for
// the link nor owing the station anything.
class NothingToSayTest;

struct NothingToSayCase {
  const char* name;
  std::function<std::shared_ptr<velkaron_mqtt::MqttConnectBase>(NothingToSayTest&)> make;
};

void PrintTo(const NothingToSayCase& c, std::ostream* os) { *os << c.name; }

class NothingToSayTest : public ConnectStepTest,
                         public ::testing::WithParamInterface<NothingToSayCase> {
 public:
  velkaron_mqtt::BeginHook Begin() { return BeginNow(); }
  velkaron_mqtt::ContinueHook Keep() { return KeepOn(); }
  template <class Step>
  std::shared_ptr<Step> Ready(std::shared_ptr<Step> step) { return Prepare(step); }
};

TEST_P(NothingToSayTest, AStepWithNothingToSayAtTheEndEndsAtOnceDuringAnOutage) {
  task_center_test::LogCapture log;
  auto step = GetParam().make(*this);
  step->SetExchanges(std::make_shared<velkaron_mqtt::OpenExchanges>(clock_));
  step->SetSendFailureTolerance(std::chrono::seconds(180));
  ASSERT_EQ(step->Process(false), velkaron_mqtt::kStepWaiting);
  ASSERT_EQ(step->Process(false), velkaron_mqtt::kStepExchanged);
  broker_.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !client_->IsConnected(); }, std::chrono::seconds(10)));
  clock_->Advance(std::chrono::seconds(1));
  EXPECT_EQ(step->Process(true), velkaron_mqtt::kStepFinished);
  EXPECT_FALSE(step->LastSent());
  EXPECT_EQ(log.Count("did not answer the last request"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, NothingToSayTest,
    ::testing::Values(
        NothingToSayCase{"water_check",
                         [](NothingToSayTest& f) {
                           return std::shared_ptr<velkaron_mqtt::MqttConnectBase>(
                               f.Ready(std::make_shared<velkaron_mqtt::MqttConnectCheckFinish>(
                                   f.Begin(), f.Keep(), 5, "S1", 10)));
                         }},
        NothingToSayCase{"heating_fan",
                         [](NothingToSayTest& f) {
                           return std::shared_ptr<velkaron_mqtt::MqttConnectBase>(
                               f.Ready(std::make_shared<velkaron_mqtt::MqttConnectMaterial>(
                                   f.Begin(), f.Keep(), 5, "S1", 6, 2, 60, 10)));
                         }},
        NothingToSayCase{"heart_beat_without_go_out",
                         [](NothingToSayTest& f) {
                           return std::shared_ptr<velkaron_mqtt::MqttConnectBase>(
                               f.Ready(std::make_shared<velkaron_mqtt::MqttConnectHeartbeat>(
                                   f.Begin(), f.Keep(), 5, "S1", false, 10)));
                         }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkaron_test
