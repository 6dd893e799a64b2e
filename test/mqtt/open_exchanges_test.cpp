#include "mqtt/open_exchanges.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "support/clock/manual_clock.h"
#include "support/task_center/setting_changes.h"
#include "task_center/param_manager.h"
#include "task_center/task_center_holders.h"
#include "mqtt_test_kit.h"

namespace velkaron_test {
namespace {

mqtt::const_message_ptr ReplyOn(const std::string& topic, const std::string& payload) {
  return mqtt::make_message(topic, payload);
}

// How a visit asks for its water preparation: once, within `bound`, for an answer that holds
// whenever it was asked.
velkaron_mqtt::Asking PreparationAsking(std::chrono::seconds bound) {
  velkaron_mqtt::Asking asking;
  asking.bound = bound;
  asking.answer_holds_later = true;
  return asking;
}

// Within one exchange answers are owed in the order the requests went out; once the asker
// closes the exchange, what it is still owed comes late and is dropped before a new request's
// answer is taken.
TEST(OpenExchangesTest, AClosedExchangesAnswersComeLateAndGoFirst) {
  auto clock = std::make_shared<test_support::ManualClock>();
  velkaron_mqtt::OpenExchanges book(clock);
  const auto pose = velkaron_mqtt::CheckExchange("S1", velkaron_base_station_mqtt::ENUM_IN_POSE);
  const std::string answer = R"({"check_type":0,"robot_check":2})";
  // The station's answers come a second apart: the same reply sooner is a copy.
  auto reply = [&] {
    clock->Advance(velkaron_mqtt::OpenExchanges::kCopyWindow);
    return ReplyOn("clean_robot_station/S1/checkStationRe", answer);
  };
  book.Opened(pose);
  book.Opened(pose);
  EXPECT_EQ(book.Take(reply()), velkaron_mqtt::OpenExchanges::Match::kOpen);
  book.Closed(pose);
  book.Opened(pose);
  EXPECT_EQ(book.Take(reply()), velkaron_mqtt::OpenExchanges::Match::kLate);
  EXPECT_EQ(book.Take(reply()), velkaron_mqtt::OpenExchanges::Match::kOpen);
  EXPECT_EQ(book.Take(reply()), velkaron_mqtt::OpenExchanges::Match::kNone);
  // A request that did not leave owes nothing.
  book.NotSent(pose, book.Opened(pose));
  EXPECT_EQ(book.Take(reply()), velkaron_mqtt::OpenExchanges::Match::kNone);
  // Nor does it take another request's entry: an ended asker's request, dropped with its asker,
  // that turns out not to have left after a later asker's went out.
  velkaron_mqtt::Asking holds;
  holds.answer_holds_later = true;
  const auto prepare = velkaron_mqtt::PrepareExchange("S1");
  const auto held = book.Opened(prepare, holds);
  book.CloseAll();
  book.Opened(prepare, holds);
  book.NotSent(prepare, held);
  EXPECT_EQ(book.Owed(prepare), 1u);
  EXPECT_EQ(book.Take(ReplyOn(prepare.reply_topic, R"({"rsp_header":{"err_code":0}})")),
            velkaron_mqtt::OpenExchanges::Match::kOpen);
  // A supply reply is matched by the supply type it echoes, or to the oldest one without it.
  const auto charging = velkaron_mqtt::SupplyExchange("S1", 2);
  const auto dust = velkaron_mqtt::SupplyExchange("S1", 7);
  book.Opened(dust);
  book.Opened(charging);
  const std::string topic = "clean_robot_station/S1/supplyMaterialRequestRe";
  EXPECT_EQ(book.Take(ReplyOn(topic, R"({"supply_type":2})")),
            velkaron_mqtt::OpenExchanges::Match::kOpen);
  clock->Advance(velkaron_mqtt::OpenExchanges::kCopyWindow);
  EXPECT_EQ(book.Take(ReplyOn(topic, R"({"supply_type":2})")),
            velkaron_mqtt::OpenExchanges::Match::kNone);
  EXPECT_EQ(book.Take(ReplyOn(topic, R"({"rsp_header":{"err_code":5}})")),
            velkaron_mqtt::OpenExchanges::Match::kOpen);
  EXPECT_EQ(book.Owed(dust), 0u);
}

}  // namespace
}  // namespace velkaron_test

namespace velkaron_test {
namespace {

// A check-in request that never reaches the station (published just before the broker went
// away, then dropped with the old session) is answered by nobody. Its resend is answered and
// ends the approach; the next approach's own answer must still be taken, not dropped as the
// lost request's late one. No reply names its request, so what tells them apart is time: an
// answer owed for longer than the answer bound is no longer owed.
TEST(OpenExchangesTest, ARequestNobodyAnswersDoesNotEatTheNextApproachsAnswer) {
  auto clock = std::make_shared<test_support::ManualClock>();
  velkaron_mqtt::OpenExchanges book(clock, std::chrono::seconds(10));
  const auto pose = velkaron_mqtt::CheckExchange("S1", velkaron_base_station_mqtt::ENUM_IN_POSE);
  auto reply = [] {
    return mqtt::make_message("clean_robot_station/S1/checkStationRe",
                              R"({"check_type":0,"robot_check":2})");
  };
  book.Opened(pose);  // lost with the broker's old session: never answered
  clock->Advance(std::chrono::seconds(10));
  book.Opened(pose);  // the resend, one period later
  clock->Advance(std::chrono::seconds(1));
  EXPECT_EQ(book.Take(reply()), velkaron_mqtt::OpenExchanges::Match::kOpen);  // not ready
  book.Closed(pose);
  // The robot backs off and checks in again; the station answers this request.
  clock->Advance(std::chrono::seconds(15));
  book.Opened(pose);
  clock->Advance(std::chrono::seconds(1));
  EXPECT_EQ(book.Take(reply()), velkaron_mqtt::OpenExchanges::Match::kOpen)
      << "the answer to the only request the station received was dropped as late";
}

// Answers owed to an approach the robot has left are absorbed until the link's delay bound has
// passed since their request: taken by the next approach's request they would be acted on. Past
// it no answer is expected, and the entry no longer swallows one. A request of an open exchange
// that outlives its bound unanswered counts as lost and is forgotten, whichever answer then comes
// first.
TEST(OpenExchangesTest, AClosedExchangesAnswerIsAbsorbedWithinTheLinksDelayBoundAnOpenOnesIsForgotten) {
  auto clock = std::make_shared<test_support::ManualClock>();
  velkaron_mqtt::OpenExchanges book(clock, std::chrono::seconds(10),
                                    [] { return std::chrono::seconds(180); });
  const auto pose = velkaron_mqtt::CheckExchange("S1", velkaron_base_station_mqtt::ENUM_IN_POSE);
  auto reply = [] {
    return mqtt::make_message("clean_robot_station/S1/checkStationRe",
                              R"({"check_type":0,"robot_check":1})");
  };
  struct Case {
    std::chrono::seconds late_by;
    bool closed;
    velkaron_mqtt::OpenExchanges::Match first;
    size_t owed_before;
  };
  using M = velkaron_mqtt::OpenExchanges::Match;
  for (const Case& c : {Case{std::chrono::seconds(9), true, M::kLate, 2},
                        Case{std::chrono::seconds(10), true, M::kLate, 2},
                        Case{std::chrono::seconds(179), true, M::kLate, 2},
                        Case{std::chrono::seconds(180), true, M::kOpen, 1},
                        Case{std::chrono::seconds(600), true, M::kOpen, 1},
                        Case{std::chrono::seconds(9), false, M::kOpen, 2},
                        Case{std::chrono::seconds(10), false, M::kOpen, 1}}) {
    SCOPED_TRACE(testing::Message() << c.late_by.count() << (c.closed ? " closed" : " open"));
    book.Opened(pose);
    if (c.closed) book.Closed(pose);
    clock->Advance(c.late_by);
    book.Opened(pose);
    EXPECT_EQ(book.Owed(pose), c.owed_before);
    EXPECT_EQ(book.Take(reply()), c.first);
    // The rest of the backlog, a second apart (the same reply sooner is a copy).
    do {
      clock->Advance(velkaron_mqtt::OpenExchanges::kCopyWindow);
    } while (book.Take(reply()) != M::kNone);
    EXPECT_EQ(book.Owed(pose), 0u);
  }
}

}  // namespace
}  // namespace velkaron_test

namespace velkaron_test {
namespace {

// A station failing a water-finish check may answer with its error header alone (no check
// type, as a supply failure may come without its supply type). The failure answers the open
// check and must reach the line, not be dropped as answering nothing.
TEST(OpenExchangesTest, ACheckFailureWithoutItsCheckTypeAnswersTheOpenCheck) {
  velkaron_mqtt::OpenExchanges book;
  const auto finish =
      velkaron_mqtt::CheckExchange("S1", velkaron_base_station_mqtt::ENUM_WATER_FINISH);
  book.Opened(finish);
  EXPECT_EQ(book.Take(mqtt::make_message("clean_robot_station/S1/checkStationRe",
                                         R"({"rsp_header":{"err_code":3,"err_msg":"jam"}})")),
            velkaron_mqtt::OpenExchanges::Match::kOpen);
  EXPECT_EQ(book.Owed(finish), 0u);
}

}  // namespace
}  // namespace velkaron_test

namespace velkaron_test {
namespace {

// Station S1's dock-state answer; `desire` is empty or names the robot desire it agrees to
// (",\"robot_desire\":N").
mqtt::const_message_ptr DockStateReply(const std::string& desire) {
  return mqtt::make_message("clean_robot_station/S1/dockStateRe",
                            R"({"rsp_header":{"err_code":0},"robot_state":2)" + desire + "}");
}

// A request sent once (the water preparation) is owed its answer for as long as its asker waits,
// beyond the bound of the requests sent again; a dock-state answer, which does not echo what was
// asked, comes back with the wish of the request it answers, oldest first.
TEST(OpenExchangesTest, ARequestsOwnBoundAndWishGoWithItsAnswer) {
  auto clock = std::make_shared<test_support::ManualClock>();
  velkaron_mqtt::OpenExchanges book(clock, std::chrono::seconds(10));
  velkaron_mqtt::Asking once;
  once.bound = std::chrono::seconds(300);
  const auto prepare = velkaron_mqtt::PrepareExchange("S1");
  book.Opened(prepare, once);
  clock->Advance(std::chrono::seconds(15));
  EXPECT_EQ(book.Owed(prepare), 1u);
  EXPECT_EQ(book.Take(mqtt::make_message("clean_robot_station/S1/preWaterRequestRe",
                                         R"({"rsp_header":{"err_code":0}})")),
            velkaron_mqtt::OpenExchanges::Match::kOpen);

  const auto dock = velkaron_mqtt::DockStateExchange("S1");
  velkaron_mqtt::Asking stay, out;
  stay.wish = 1;
  out.wish = 2;
  out.answered = std::make_shared<std::atomic<bool>>(false);
  book.Opened(dock, stay);
  book.Opened(dock, out);
  int wish = 0;
  const auto first = DockStateReply(R"(,"robot_desire":1)");
  EXPECT_EQ(book.Take(first, &wish), velkaron_mqtt::OpenExchanges::Match::kOpen);
  EXPECT_EQ(wish, 1);
  EXPECT_FALSE(out.answered->load());
  // Every receiver of one message hears the same.
  EXPECT_EQ(book.Take(first, &wish), velkaron_mqtt::OpenExchanges::Match::kOpen);
  EXPECT_EQ(wish, 1);
  // The go-out's own answer, a second later (the same reply sooner is a copy of the first).
  clock->Advance(velkaron_mqtt::OpenExchanges::kCopyWindow);
  EXPECT_EQ(book.Take(DockStateReply(R"(,"robot_desire":1)"), &wish),
            velkaron_mqtt::OpenExchanges::Match::kOpen);
  EXPECT_EQ(wish, 2);
  EXPECT_TRUE(out.answered->load());
}

// A dock-state answer carries the robot desire it agrees to: a go-out's answer is taken for the
// go-out although a stay-in before it is still owed its answer; one naming no desire takes the
// oldest owed.
TEST(OpenExchangesTest, ADockStateAnswerTakesTheRequestWhoseDesireItCarries) {
  auto clock = std::make_shared<test_support::ManualClock>();
  velkaron_mqtt::OpenExchanges book(clock, std::chrono::seconds(10));
  const auto dock = velkaron_mqtt::DockStateExchange("S1");
  velkaron_mqtt::Asking stay, out;
  stay.wish = 1;
  out.wish = 2;
  out.answered = std::make_shared<std::atomic<bool>>(false);
  book.Opened(dock, stay);
  book.Opened(dock, stay);
  book.Opened(dock, out);
  int wish = 0;
  EXPECT_EQ(book.Take(DockStateReply(R"(,"robot_desire":2)"), &wish),
            velkaron_mqtt::OpenExchanges::Match::kOpen);
  EXPECT_EQ(wish, 2);
  EXPECT_TRUE(out.answered->load());
  EXPECT_EQ(book.Take(DockStateReply(""), &wish), velkaron_mqtt::OpenExchanges::Match::kOpen);
  EXPECT_EQ(wish, 1);
  EXPECT_EQ(book.Take(DockStateReply(R"(,"robot_desire":2)"), &wish),
            velkaron_mqtt::OpenExchanges::Match::kOpen);
  EXPECT_EQ(wish, 1) << "with no go-out owed, the oldest owed answer is taken";
  EXPECT_EQ(book.Owed(dock), 0u);
}

// A line's last heart beat goes out while the station still owes the stay-in before it; the
// station, slow, answers that stay-in twice. Neither copy says "go out": the go-out is still
// waiting for its answer, and no stay-in answer is handed to it as its own.
TEST(OpenExchangesTest, AStayInAnswerGivenTwiceDoesNotAnswerTheGoOut) {
  auto clock = std::make_shared<test_support::ManualClock>();
  velkaron_mqtt::OpenExchanges book(clock, std::chrono::seconds(10));
  const auto dock = velkaron_mqtt::DockStateExchange("S1");
  velkaron_mqtt::Asking stay, out;
  stay.wish = 1;
  out.wish = 2;
  out.answered = std::make_shared<std::atomic<bool>>(false);
  book.Opened(dock, stay);
  book.Closed(dock);
  book.Opened(dock, out);
  EXPECT_EQ(book.Take(DockStateReply(R"(,"robot_desire":1)")),
            velkaron_mqtt::OpenExchanges::Match::kLate);
  EXPECT_NE(book.Take(DockStateReply(R"(,"robot_desire":1)")),
            velkaron_mqtt::OpenExchanges::Match::kOpen);
  EXPECT_FALSE(out.answered->load()) << "the go-out taken as answered by a stay-in";
  int wish = 0;
  EXPECT_EQ(book.Take(DockStateReply(R"(,"robot_desire":2)"), &wish),
            velkaron_mqtt::OpenExchanges::Match::kOpen);
  EXPECT_EQ(wish, 2);
}

}  // namespace
}  // namespace velkaron_test

namespace velkaron_test {
namespace {

// A visit that ends while the station still owes it answers (its water acceptance, its check-in)
// leaves them in the station's book as late: the next visit's own requests of the same exchanges
// get their own answers, the old ones are dropped. The book is the station's for as long as the
// client lives, one per station.
TEST(OpenExchangesTest, AnEndedVisitsOwedAnswersAreDroppedNotTakenByTheNextVisit) {
  MqttClient client("127.0.0.1:1", "robot-book-test");
  auto clock = std::make_shared<test_support::ManualClock>();
  auto book = velkaron_mqtt::StationExchanges(client, "S1", clock, std::chrono::seconds(10));
  ASSERT_TRUE(book);
  EXPECT_EQ(velkaron_mqtt::StationExchanges(client, "S1", clock, std::chrono::seconds(10)), book);
  EXPECT_NE(velkaron_mqtt::StationExchanges(client, "S2", clock, std::chrono::seconds(10)), book);
  const auto pose = velkaron_mqtt::CheckExchange("S1", velkaron_base_station_mqtt::ENUM_IN_POSE);
  const auto water = velkaron_mqtt::PrepareExchange("S1");
  struct Row {
    velkaron_mqtt::ExchangeId id;
    std::string topic;
  };
  using M = velkaron_mqtt::OpenExchanges::Match;
  for (const Row& row : {Row{pose, "clean_robot_station/S1/checkStationRe"},
                         Row{water, water.reply_topic}}) {
    SCOPED_TRACE(row.topic);
    // The station's answers come a second apart: the same reply sooner is a copy.
    auto reply = [&] {
      clock->Advance(velkaron_mqtt::OpenExchanges::kCopyWindow);
      return ReplyOn(row.topic, R"({"check_type":0,"robot_check":1})");
    };
    book->Opened(row.id);
    book->CloseAll();
    // Leaving the station and coming back takes longer than any answer is owed.
    clock->Advance(std::chrono::seconds(30));
    book->Opened(row.id);
    EXPECT_EQ(book->Take(reply()), M::kLate);
    EXPECT_EQ(book->Take(reply()), M::kOpen);
    EXPECT_EQ(book->Take(reply()), M::kNone);
  }
}

}  // namespace
}  // namespace velkaron_test

namespace velkaron_test {
namespace {

// What an ended visit is still owed is kept, however many, until the link's delay bound has
// passed since its request went out, whatever bound its request was opened with (the book's, or a
// request's own, as the water preparation's, which the delay bound never cuts short): an answer
// about where the robot stood then is never taken by a later visit. Past that bound a silent
// station's entries stop costing later visits anything, however many visits it ignored.
TEST(OpenExchangesTest, AnEndedVisitsOwedAnswersAreKeptUntilTheLinksDelayBound) {
  using std::chrono::seconds;
  const auto pose = velkaron_mqtt::CheckExchange("S1", velkaron_base_station_mqtt::ENUM_IN_POSE);
  const auto water = velkaron_mqtt::PrepareExchange("S1");
  using M = velkaron_mqtt::OpenExchanges::Match;
  struct Case {
    velkaron_mqtt::ExchangeId id;
    seconds own_bound;  // zero: the book's
    seconds later;
    size_t visits;     // ended visits, one after the other
    size_t requests;   // each ended visit's requests left unanswered
    size_t kept;       // what the next visit finds still owed to them
  };
  for (const Case& c : {Case{pose, seconds(0), seconds(9), 1, 1, 1},
                        Case{pose, seconds(0), seconds(10), 1, 1, 1},
                        Case{pose, seconds(0), seconds(179), 1, 1, 1},
                        Case{pose, seconds(0), seconds(180), 1, 1, 0},
                        Case{pose, seconds(0), seconds(600), 1, 1, 0},
                        Case{pose, seconds(0), seconds(30), 1, 5, 5},
                        Case{pose, seconds(0), seconds(600), 1, 5, 0},
                        Case{pose, seconds(0), seconds(30), 4, 2, 8},
                        Case{pose, seconds(0), seconds(60), 4, 2, 4},
                        Case{pose, seconds(0), seconds(600), 4, 2, 0},
                        Case{water, seconds(300), seconds(30), 1, 1, 1},
                        Case{water, seconds(300), seconds(200), 1, 1, 1},
                        Case{water, seconds(300), seconds(300), 1, 1, 0},
                        Case{water, seconds(300), seconds(3600), 3, 1, 0}}) {
    SCOPED_TRACE(testing::Message() << c.id.reply_topic << " after " << c.later.count() << "s, "
                                    << c.visits << " visits of " << c.requests);
    auto clock = std::make_shared<test_support::ManualClock>();
    velkaron_mqtt::OpenExchanges book(clock, seconds(10), [] { return seconds(180); });
    auto reply = [&] { return ReplyOn(c.id.reply_topic, R"({"check_type":0,"robot_check":1})"); };
    velkaron_mqtt::Asking asking;
    asking.bound = c.own_bound;
    for (size_t visit = 0; visit < c.visits; ++visit) {
      for (size_t request = 0; request < c.requests; ++request) {
        book.Opened(c.id, asking);
      }
      book.CloseAll();
      clock->Advance(c.later);
    }
    book.Opened(c.id);
    EXPECT_EQ(book.Owed(c.id), c.kept + 1);
    // The backlog comes a second apart (the same reply sooner is a copy).
    for (size_t late = 0; late < c.kept; ++late) {
      EXPECT_EQ(book.Take(reply()), M::kLate);
      clock->Advance(velkaron_mqtt::OpenExchanges::kCopyWindow);
    }
    EXPECT_EQ(book.Take(reply()), M::kOpen);
    clock->Advance(velkaron_mqtt::OpenExchanges::kCopyWindow);
    EXPECT_EQ(book.Take(reply()), M::kNone);
  }
}

}  // namespace
}  // namespace velkaron_test

namespace velkaron_test {
namespace {

// The water preparation's answer holds whenever it was asked: once the visit that asked has
// ended, its entry goes, and the next request takes whichever answer comes first, its own or the
// ended visit's. A stale refusal fails that request at once; an entry kept for it would swallow a
// later request's own refusal, which the request, asked once, would then wait for until its bound.
TEST(OpenExchangesTest, AnEndedVisitsPreparationIsOwedToNoOne) {
  auto clock = std::make_shared<test_support::ManualClock>();
  velkaron_mqtt::OpenExchanges book(clock, std::chrono::seconds(10));
  const auto prepare = velkaron_mqtt::PrepareExchange("S1");
  const velkaron_mqtt::Asking once = PreparationAsking(std::chrono::seconds(60));
  using M = velkaron_mqtt::OpenExchanges::Match;
  const auto refusal = [&] {
    return ReplyOn(prepare.reply_topic, R"({"rsp_header":{"err_code":5,"err_msg":"busy"}})");
  };
  // Acceptances come a second apart: the same reply sooner is a copy.
  const auto acceptance = [&] {
    clock->Advance(velkaron_mqtt::OpenExchanges::kCopyWindow);
    return ReplyOn(prepare.reply_topic, R"({"rsp_header":{"err_code":0}})");
  };
  book.Opened(prepare, once);
  book.CloseAll();
  EXPECT_EQ(book.Owed(prepare), 0u);
  clock->Advance(std::chrono::seconds(600));
  book.Opened(prepare, once);
  EXPECT_EQ(book.Take(refusal()), M::kOpen);
  EXPECT_EQ(book.Take(acceptance()), M::kNone);
  book.Opened(prepare, once);
  book.CloseAll();
  book.Opened(prepare, once);
  EXPECT_EQ(book.Take(acceptance()), M::kOpen);
  EXPECT_EQ(book.Take(acceptance()), M::kNone);
  EXPECT_EQ(book.Owed(prepare), 0u);
}

}  // namespace
}  // namespace velkaron_test

namespace velkaron_test {
namespace {

// A visit ends while its water preparation, asked once, is still owed its answer. The station's
// acceptance of it then comes while no visit asks for water: that was the ended visit's answer,
// and nothing is owed any more. The next visit asks for its own water and the station refuses it:
// that refusal is the next visit's only answer and must reach it. Dropped as the ended visit's,
// the next visit waits out its whole preparation time.
TEST(OpenExchangesTest, AnEndedVisitsPreparationAcceptedWhileNobodyAsksOwesNothingAnyMore) {
  auto clock = std::make_shared<test_support::ManualClock>();
  velkaron_mqtt::OpenExchanges book(clock, std::chrono::seconds(10));
  const auto prepare = velkaron_mqtt::PrepareExchange("S1");
  const velkaron_mqtt::Asking once = PreparationAsking(std::chrono::seconds(300));
  using M = velkaron_mqtt::OpenExchanges::Match;
  book.Opened(prepare, once);
  clock->Advance(std::chrono::seconds(2));
  book.CloseAll();
  clock->Advance(std::chrono::seconds(3));
  book.Take(ReplyOn(prepare.reply_topic, R"({"rsp_header":{"err_code":0}})"));
  EXPECT_EQ(book.Owed(prepare), 0u) << "the ended visit's answer came, yet it is still owed one";
  clock->Advance(std::chrono::seconds(60));
  book.Opened(prepare, once);
  EXPECT_EQ(book.Take(ReplyOn(prepare.reply_topic,
                              R"({"rsp_header":{"err_code":5,"err_msg":"no tablets"}})")),
            M::kOpen)
      << "the next visit's own refusal was dropped: it waits out its preparation time";
}

}  // namespace
}  // namespace velkaron_test

namespace velkaron_test {
namespace {

// An ended visit's preparation answer may still come while the next visit waits for its own, and
// neither names its request. The next request takes the first acceptance, whoever's it is, and a
// refusal after it still reaches it (it may be its own); a second acceptance tells it nothing.
// Once the ended visit's request is past its bound nothing is on its way for no one any more.
TEST(OpenExchangesTest, AnAcceptanceOwedToNoOneLeavesTheNextRequestOpenForARefusal) {
  auto clock = std::make_shared<test_support::ManualClock>();
  velkaron_mqtt::OpenExchanges book(clock, std::chrono::seconds(10));
  const auto prepare = velkaron_mqtt::PrepareExchange("S1");
  const velkaron_mqtt::Asking once = PreparationAsking(std::chrono::seconds(60));
  using M = velkaron_mqtt::OpenExchanges::Match;
  const std::string accept = R"({"rsp_header":{"err_code":0}})";
  const std::string refuse = R"({"rsp_header":{"err_code":5,"err_msg":"no tablets"}})";
  struct Case {
    std::chrono::seconds between;  // from the ended visit's request to the next one's
    std::string first, second;
    M first_match, second_match;
  };
  using std::chrono::seconds;
  for (const Case& c : {Case{seconds(5), accept, refuse, M::kOpen, M::kOpen},
                        Case{seconds(5), accept, accept, M::kOpen, M::kNone},
                        Case{seconds(5), refuse, accept, M::kOpen, M::kNone},
                        Case{seconds(60), accept, refuse, M::kOpen, M::kNone}}) {
    SCOPED_TRACE(testing::Message() << c.between.count() << "s: " << c.first << " then "
                                    << c.second);
    book.Opened(prepare, once);
    book.CloseAll();
    clock->Advance(c.between);
    book.Opened(prepare, once);
    EXPECT_EQ(book.Owed(prepare), 1u);
    // The replies come a second apart: the same reply sooner is a copy.
    EXPECT_EQ(book.Take(ReplyOn(prepare.reply_topic, c.first)), c.first_match);
    clock->Advance(velkaron_mqtt::OpenExchanges::kCopyWindow);
    EXPECT_EQ(book.Take(ReplyOn(prepare.reply_topic, c.second)), c.second_match);
    clock->Advance(velkaron_mqtt::OpenExchanges::kCopyWindow);
    EXPECT_EQ(book.Take(ReplyOn(prepare.reply_topic, refuse)), M::kNone);
    book.CloseAll();
    clock->Advance(seconds(3600));
  }
}

// Answers kept for ended askers per exchange: every request still on its way when its asker
// ended (within its answer bound), however many are at once against the resend period, each kept
// until the link's delay bound has passed since it went out, or its own answer bound when that
// is the longer.
TEST(OpenExchangesTest, EveryAnswerOnItsWayWhenItsAskerEndsIsKeptUntilTheLinksDelayBound) {
  using std::chrono::seconds;
  struct Case {
    seconds bound, period, delay;
    size_t kept;  // of 12 requests, one every period, the last just sent
  };
  for (const Case& c : {Case{seconds(10), seconds(10), seconds(180), 1},
                        Case{seconds(10), seconds(0), seconds(180), 12},
                        Case{seconds(10), seconds(1), seconds(180), 10},
                        Case{seconds(40), seconds(10), seconds(180), 4},
                        Case{seconds(45), seconds(10), seconds(180), 5},
                        Case{seconds(5), seconds(10), seconds(180), 1},
                        Case{seconds(45), seconds(10), seconds(30), 5}}) {
    SCOPED_TRACE(testing::Message() << c.bound.count() << "s bound, " << c.period.count()
                                    << "s period, " << c.delay.count() << "s delay bound");
    auto clock = std::make_shared<test_support::ManualClock>();
    velkaron_mqtt::OpenExchanges book(clock, c.bound, [&c] { return c.delay; });
    const auto pose = velkaron_mqtt::CheckExchange("S1", velkaron_base_station_mqtt::ENUM_IN_POSE);
    constexpr size_t kRequests = 12;
    for (size_t i = 0; i < kRequests; ++i) {
      if (i > 0) clock->Advance(c.period);
      book.Opened(pose);
    }
    book.CloseAll();
    EXPECT_EQ(book.Owed(pose), c.kept);
    // The oldest kept goes once the longer of its bounds has passed since it went out.
    const seconds oldest_age = c.period * static_cast<int>(c.kept - 1);
    clock->Advance(std::max(c.bound, c.delay) - oldest_age - seconds(1));
    EXPECT_EQ(book.Owed(pose), c.kept);
    clock->Advance(seconds(1));
    EXPECT_EQ(book.Owed(pose), c.period == seconds(0) ? 0 : c.kept - 1);
  }
}

}  // namespace
}  // namespace velkaron_test

namespace velkaron_test {
namespace {

// A visit ends with more check-in answers still on their way than its newest requests within one
// answer bound: an earlier approach's resend (closed when that approach took its answer)
// besides its last approach's two, or requests resent faster than an earlier heart beat (the
// heart beat reloaded since). Whatever the station still sends them
// comes, in the order asked, after the next visit has asked; each is about where the robot stood
// then and is dropped, and the next visit takes only its own answer.
TEST(OpenExchangesTest, EveryCheckInAnswerStillOnItsWayWhenAVisitEndsIsDropped) {
  using std::chrono::seconds;
  using M = velkaron_mqtt::OpenExchanges::Match;
  const auto pose = velkaron_mqtt::CheckExchange("S1", velkaron_base_station_mqtt::ENUM_IN_POSE);
  const std::string not_ready = R"({"rsp_header":{"err_code":0},"robot_check":2,"check_type":0})";
  const std::string ready = R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})";
  struct Case {
    const char* name;
    // The ended visit's check-ins; returns how many answers are still on their way at its end.
    std::function<size_t(velkaron_mqtt::OpenExchanges&, test_support::ManualClock&)> visit;
  };
  const Case cases[] = {
      {"two approaches",
       [&](velkaron_mqtt::OpenExchanges& book, test_support::ManualClock& clock) {
         book.Opened(pose);
         clock.Advance(seconds(6));
         book.Opened(pose);
         EXPECT_EQ(book.Take(ReplyOn(pose.reply_topic, not_ready)), M::kOpen);
         book.Closed(pose);
         clock.Advance(seconds(14));
         book.Opened(pose);
         clock.Advance(seconds(6));
         book.Opened(pose);
         return size_t{3};
       }},
      {"heart beat reloaded",
       [&](velkaron_mqtt::OpenExchanges& book, test_support::ManualClock& clock) {
         for (int i = 0; i < 4; ++i) {
           if (i > 0) clock.Advance(seconds(2));
           book.Opened(pose);
         }
         return size_t{4};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<test_support::ManualClock>();
    velkaron_mqtt::OpenExchanges book(clock, seconds(10), [] { return seconds(180); });
    const size_t on_their_way = c.visit(book, *clock);
    book.CloseAll();
    clock->Advance(seconds(1));
    book.Opened(pose);
    for (size_t i = 0; i < on_their_way; ++i) {
      SCOPED_TRACE(testing::Message() << "ended visit's answer " << i + 1 << " of " << on_their_way);
      EXPECT_EQ(book.Take(ReplyOn(pose.reply_topic, i + 1 == on_their_way ? ready : not_ready)),
                M::kLate);
      // The backlog comes a second apart: the same reply sooner is a copy.
      clock->Advance(velkaron_mqtt::OpenExchanges::kCopyWindow);
    }
    EXPECT_EQ(book.Take(ReplyOn(pose.reply_topic, not_ready)), M::kOpen);
  }
}

}  // namespace
}  // namespace velkaron_test

namespace velkaron_test {
namespace {

// The station's book, made once for many visits, reads the link's delay bound (max_mqtt_delay_time)
// each time it uses it: a bound reloaded after the book was made decides how long an ended visit's
// entry still swallows an answer, shorter or longer.
TEST(OpenExchangesTest, AReloadedLinkDelayBoundReachesTheStationsBook) {
  using std::chrono::seconds;
  using M = velkaron_mqtt::OpenExchanges::Match;
  SettingChanges settings;
  settings.Use(std::make_shared<task_center::ParamManager>(nullptr));
  settings.Set(&task_center::ParamManager::max_mqtt_delay_time, 180);
  MqttClient client("127.0.0.1:1", "robot-delay-bound-test");
  auto clock = std::make_shared<test_support::ManualClock>();
  auto book = velkaron_mqtt::StationExchanges(client, "S1", clock, seconds(10));
  const auto pose = velkaron_mqtt::CheckExchange("S1", velkaron_base_station_mqtt::ENUM_IN_POSE);
  auto reply = [&] { return ReplyOn(pose.reply_topic, R"({"check_type":0,"robot_check":1})"); };
  struct Case {
    int reloaded;   // max_mqtt_delay_time once the visit has ended
    seconds later;  // from the ended visit's request to the next visit's
    M first;        // what the first answer after the next visit's request matches
  };
  for (const Case& c : {Case{180, seconds(40), M::kLate}, Case{30, seconds(40), M::kOpen},
                        Case{180, seconds(200), M::kOpen}, Case{300, seconds(200), M::kLate}}) {
    SCOPED_TRACE(testing::Message() << "reloaded to " << c.reloaded << " s, next visit "
                                    << c.later.count() << " s later");
    settings.Set(&task_center::ParamManager::max_mqtt_delay_time, 180);
    book->Opened(pose);
    book->CloseAll();
    settings.Set(&task_center::ParamManager::max_mqtt_delay_time, c.reloaded);
    clock->Advance(c.later);
    book->Opened(pose);
    EXPECT_EQ(book->Take(reply()), c.first);
    while (book->Take(reply()) != M::kNone) {
    }
    clock->Advance(seconds(3600));
  }
}

}  // namespace
}  // namespace velkaron_test

namespace velkaron_test {
namespace {

// A reply that repeats the one just matched on its exchange, within a second of it on the book's
// clock, is taken for its copy: it takes no entry, and the request it might have answered stays
// owed. Later, or saying something else, it is an answer.
TEST(OpenExchangesTest, TheSameReplyWithinASecondOfTheOneMatchedIsItsCopy) {
  using std::chrono::milliseconds;
  using M = velkaron_mqtt::OpenExchanges::Match;
  const std::string not_ready = R"({"rsp_header":{"err_code":0},"robot_check":2,"check_type":0})";
  const std::string ready = R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})";
  struct Case {
    milliseconds gap;
    std::string second;
    M match;
    size_t owed_after;
  };
  for (const Case& c : {Case{milliseconds(0), not_ready, M::kNone, 1},
                        Case{milliseconds(999), not_ready, M::kNone, 1},
                        Case{milliseconds(1000), not_ready, M::kOpen, 0},
                        Case{milliseconds(0), ready, M::kOpen, 0}}) {
    SCOPED_TRACE(testing::Message() << c.gap.count() << " ms later: " << c.second);
    auto clock = std::make_shared<test_support::ManualClock>();
    velkaron_mqtt::OpenExchanges book(clock, std::chrono::seconds(10));
    const auto pose = velkaron_mqtt::CheckExchange("S1", velkaron_base_station_mqtt::ENUM_IN_POSE);
    book.Opened(pose);
    book.Opened(pose);
    EXPECT_EQ(book.Take(ReplyOn(pose.reply_topic, not_ready)), M::kOpen);
    clock->Advance(c.gap);
    EXPECT_EQ(book.Take(ReplyOn(pose.reply_topic, c.second)), c.match);
    EXPECT_EQ(book.Owed(pose), c.owed_after);
  }
}

}  // namespace
}  // namespace velkaron_test

namespace velkaron_test {
namespace {

TEST(OpenExchangesTest, TheNextVisitsAcceptanceSoonAfterOneOwedToNoOneIsItsOwn) {
  using std::chrono::milliseconds;
  using M = velkaron_mqtt::OpenExchanges::Match;
  const std::string accept = R"({"rsp_header":{"err_code":0}})";
  auto clock = std::make_shared<test_support::ManualClock>();
  velkaron_mqtt::OpenExchanges book(clock, std::chrono::seconds(10));
  const auto prepare = velkaron_mqtt::PrepareExchange("S1");
  const velkaron_mqtt::Asking once = PreparationAsking(std::chrono::seconds(1800));
  book.Opened(prepare, once);
  clock->Advance(std::chrono::seconds(2));
  book.CloseAll();
  clock->Advance(milliseconds(200));
  EXPECT_EQ(book.Take(ReplyOn(prepare.reply_topic, accept)), M::kNone);
  clock->Advance(milliseconds(300));
  book.Opened(prepare, once);
  clock->Advance(milliseconds(300));
  EXPECT_EQ(book.Take(ReplyOn(prepare.reply_topic, accept)), M::kOpen)
      << "the next visit's own acceptance was dropped: it waits out its preparation time";
}

}  // namespace
}  // namespace velkaron_test
