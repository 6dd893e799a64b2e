#ifndef MQTT_OPEN_EXCHANGES_H
#define MQTT_OPEN_EXCHANGES_H

#include <mqtt/async_client.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include <google/protobuf/message.h>

#include "common_util/steady_clock.h"
#include "mqtt/mqtt_client.h"
#include "robot/base_station_common.pb.h"

namespace velkaron_mqtt
{

// What a station reply answers, as far as the reply itself tells: the topic it came on (which
// station, which kind of exchange) and the subject the station echoes (the check type of a
// station check, the supply type of a supply request).
struct ExchangeId
{
  static constexpr int kAnySubject = -1;

  std::string reply_topic;
  int subject = kAnySubject;

  bool operator<(const ExchangeId & other) const
  {
    return std::tie(reply_topic, subject) < std::tie(other.reply_topic, other.subject);
  }
};

// What the book keeps of one request beside its exchange.
struct Asking
{
  static constexpr int kAnyWish = -1;

  // How long its answer is owed: as long as the step that sent it waits for it (the step's
  // time-out for a request sent once). Zero: the book's answer bound (a request sent again).
  common_util::SteadyClock::Duration bound{};
  // What it asked that the reply does not echo (the robot's desire of a dock state).
  int wish = kAnyWish;
  // Set when its answer is taken; may be shared by the requests of one conversation.
  std::shared_ptr<std::atomic<bool>> answered;
  // Its answer holds whenever it was asked (the station takes on the disinfectant water; the
  // water is ready): once its asker has gone, the answer is owed to no one and may still come
  // within the request's bound. A later request of the exchange takes the first acceptance that
  // comes as its own, whoever's it is, instead of losing its own answer to it (a request sent
  // once would then wait for ever), and stays open for a refusal while an answer owed to no one
  // may still come: a refusal that may be its own is never dropped (a stale one fails it at once).
  bool answer_holds_later = false;
};

// The exchanges of station `station_id`: its check of `check_type`, its dock state, its
// disinfectant water, its supply of `supply_type`.
ExchangeId CheckExchange(const std::string & station_id, int check_type);
ExchangeId DockStateExchange(const std::string & station_id);
ExchangeId PrepareExchange(const std::string & station_id);
ExchangeId SupplyExchange(const std::string & station_id, int supply_type);

// The answers a station's requests are still owed. A request owes one answer to its exchange; a
// reply takes the oldest answer owed to the exchange it answers and is acted on; a reply that no
// exchange is owed (a duplicate, another station's, one nobody asked for) is dropped, and so is
// one owed to an exchange whose asker has moved on since (it answers an earlier approach's
// check-in). No reply of the stations names its request (their correlation data and msg_id are
// the same on every request of a kind), so replies are matched by station, kind and echoed
// subject and, within one exchange, in the order the requests went out (a dock state's answer
// to the oldest request whose robot desire it carries, when one asked it). An answer owed to an
// open exchange for longer than its request's bound is no longer owed: a request nobody answered
// (lost with a broker session) does not take the answer of a later one. An answer owed to an
// exchange its asker closed, running or ended, is kept, however many, until the link's delay
// bound has passed since its request went out (or its request's own bound, when longer): it says
// where the robot stood then and is never taken as a later request's answer. Later than that no
// answer is expected (the system takes a station that silent for a lost link), and the entry goes.
// The cost: a request the station truly lost shifts its exchange's answers by one. While resends
// come faster than the answer bound, each approach then closes with its last resend still owed
// (an earlier answer went to the lost request's entry), and that entry takes the first real
// answer of the next approach: one answer per approach, whose asker asks again (the check-in asks
// each heart beat and counts only "not ready" answers against its approaches), for as long as
// the link's delay bound, not longer.
// A station may send one reply twice (a QoS 1 redelivery, or a station that answers twice), and
// the copy cannot be told from a second answer. A reply with the topic and payload of the reply
// matched just before it on its exchange, within kCopyWindow of it on the book's clock and with
// no request of the exchange gone out since, is taken for a copy: it matches nothing and takes
// no entry. That is the safe side: if it was in fact a second answer, its entry stays owed and at
// worst takes one later answer (whose asker asks again); a copy taken as an answer would shift
// every later answer onto the wrong request. The window is short: a copy the station sends again
// only after it reconnected is taken as an answer. Answers that hold whenever they were asked
// (the preparation) need no copy rule.
class OpenExchanges
{
public:
  // Which request an entry stands for: given by Opened, named again by NotSent.
  using Ticket = uint64_t;
  enum class Match
  {
    kOpen,  // answers an open exchange: act on it
    kLate,  // answers an exchange closed before it came: dropped
    kNone,  // answers nothing that was asked: dropped
  };

  static constexpr std::chrono::seconds kDefaultAnswerBound{10};
  // How soon after a matched reply the same reply again is taken for its copy (strictly less).
  static constexpr std::chrono::seconds kCopyWindow{1};
  // How long after its request went out an answer may still come over the link; read each time
  // it is used, so a reloaded bound reaches a book already made.
  using DelayBound = std::function<common_util::SteadyClock::Duration()>;

  // Ages are measured on `clock`; an answer owed to an open exchange for `answer_bound` or longer
  // is forgotten, unless its request carries a bound of its own; one owed to a closed exchange
  // once `link_delay_bound` has passed as well. No `link_delay_bound`: the visits' patience with a
  // silent station (max_mqtt_delay_time, SendJudge::VisitPatience).
  explicit OpenExchanges(
    std::shared_ptr<common_util::SteadyClock> clock = common_util::SystemSteadyClock(),
    common_util::SteadyClock::Duration answer_bound = kDefaultAnswerBound,
    DelayBound link_delay_bound = {});

  // A request of `id` is about to leave the robot: one answer is owed from now.
  Ticket Opened(const ExchangeId & id, const Asking & asking = {});
  // The request `ticket` of `id` did not leave after all: its entry goes, if still there (an
  // ended visit's may have gone already; another request's is never taken for it).
  void NotSent(const ExchangeId & id, Ticket ticket);
  // The asker stops waiting: the answers still owed to `id` (those within their bound) come late
  // and are kept until they come or the link's delay bound has passed.
  void Closed(const ExchangeId & id);
  // Closed for every exchange: the asker of them all has gone (the visit ended). What it is still
  // owed comes late and is kept, however many, as Closed keeps it; an answer that holds later
  // (Asking::answer_holds_later) is owed to no one any more and may come within its request's
  // bound.
  void CloseAll();
  // What `message`, a reply on one of the station reply topics, answers. Each message is
  // matched once: every receiver of the visit that asks about it gets the same answer, and only
  // the first asker takes an owed answer or logs the drop. `wish`, when given, receives the
  // wish of the request answered (Asking::kAnyWish when none).
  Match Take(const mqtt::const_message_ptr & message, int * wish = nullptr);
  // Answers owed to `id`, late ones included, expired open ones and those owed to no one not.
  size_t Owed(const ExchangeId & id) const;

private:
  struct Owing
  {
    Ticket order;  // when the request went out, among all of this book
    common_util::SteadyClock::TimePoint sent_at;
    common_util::SteadyClock::TimePoint expires_at;  // its own bound's end
    bool late;
    bool holds_later;  // Asking::answer_holds_later
    bool given;  // open, and given an answer that may have been owed to no one
    int wish;
    std::shared_ptr<std::atomic<bool>> answered;
  };
  struct Taken
  {
    Match match;
    int wish;
    bool copy = false;  // matches nothing: a copy of the reply matched just before it
  };
  // The reply matched last on an exchange, and when.
  struct LastMatched
  {
    std::string payload;
    common_util::SteadyClock::TimePoint at;
    Ticket next_order;  // the order of the first request to go out after it
  };
  // `desire`: the robot desire the reply carries (Asking::kAnyWish when none).
  Taken TakeUnlock(const ExchangeId & id, int desire, const mqtt::const_message_ptr & message);
  // A reply, a refusal or not, of an exchange whose answers hold whenever they were asked.
  Taken TakeHoldingUnlock(std::deque<Owing> & owing, bool refusal);
  // Whether `owing` is no longer owed at `now`, the link's delay bound being `delay_bound`.
  static bool Expired(
    const Owing & owing, common_util::SteadyClock::TimePoint now,
    common_util::SteadyClock::Duration delay_bound);
  void ForgetExpiredUnlock();

  const std::shared_ptr<common_util::SteadyClock> clock_;
  const common_util::SteadyClock::Duration answer_bound_;
  const DelayBound link_delay_bound_;

  mutable std::mutex mutex_;
  Ticket next_order_ = 0;
  std::map<ExchangeId, std::deque<Owing>> owed_;
  // By the exchange the reply names (its topic and echoed subject).
  std::map<ExchangeId, LastMatched> last_matched_;
  // The messages matched last, with what they matched: receivers ask one after the other.
  std::deque<std::pair<mqtt::const_message_ptr, Taken>> matched_;
};

// The book of station `station_id` on `client`, kept as long as the client: an answer owed to an
// ended visit is matched by that visit's closed entry and dropped, never taken by the next
// visit's request (see CloseAll). Made on first use, aged on `clock` with `answer_bound` and
// the link's delay bound read from the parameters when used.
std::shared_ptr<OpenExchanges> StationExchanges(
  MqttClient & client, const std::string & station_id,
  std::shared_ptr<common_util::SteadyClock> clock, common_util::SteadyClock::Duration answer_bound);

// Sends `request` as exchange `id` through `client`: the answer is owed before the request can
// leave, on the terms of `asking`, and forgiven when it did not leave. `book` may be empty
// (nothing is matched then). Returns the client's send status (0 sent, 1 not sent, 2 no JSON
// form).
velkaron_base_station_common::EnumErrCode SendExchange(
  MqttClient & client, OpenExchanges * book, const google::protobuf::Message & request,
  const ExchangeId & id, const std::string & req_topic, bool log_json_error = false,
  const MqttClient::SendWanted & wanted = {}, const Asking & asking = {});

}  // namespace velkaron_mqtt

#endif  // MQTT_OPEN_EXCHANGES_H
