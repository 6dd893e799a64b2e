#include "mqtt/open_exchanges.h"

#include <algorithm>

#include <google/protobuf/struct.pb.h>

#include "mqtt/send_judge.h"
#include "mqtt/station_json.h"
#include "mqtt/station_topics.h"
#include "robot/base_station_mqtt.pb.h"
#include "task_center/error_report.h"

namespace velkaron_mqtt
{

namespace
{

// Enough for every receiver of one visit to ask about a message before the next ones come.
constexpr size_t kRemembered = 16;

bool EndsWith(const std::string & text, const std::string & tail)
{
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether the check reply `json` names its check type at all (its zero value reads the same).
// The keys are read through reflection, inside the protobuf library: its map's inline code
// misreads the library's maps in a thread-sanitizer build.
bool EchoesCheckType(const std::string & json)
{
  google::protobuf::Struct fields;
  if (!StationJsonToMessage(json, &fields)) {
    return false;
  }
  const google::protobuf::FieldDescriptor * entries =
    fields.GetDescriptor()->FindFieldByNumber(google::protobuf::Struct::kFieldsFieldNumber);
  const google::protobuf::Reflection * reflection = fields.GetReflection();
  for (int i = 0; i < reflection->FieldSize(fields, entries); ++i) {
    const google::protobuf::Message & entry = reflection->GetRepeatedMessage(fields, entries, i);
    const std::string key =
      entry.GetReflection()->GetString(entry, entry.GetDescriptor()->map_key());
    if (key == "check_type" || key == "checkType") {
      return true;
    }
  }
  return false;
}

// The subject the reply echoes; kAnySubject when it echoes none or cannot be read.
int SubjectOf(const mqtt::const_message_ptr & message)
{
  const std::string & topic = message->get_topic();
  if (EndsWith(topic, "/" + StationShortNameCheckStationRe)) {
    velkaron_base_station_mqtt::StationCheckRsp reply;
    if (!StationJsonToMessage(message->to_string(), &reply)) {
      return ExchangeId::kAnySubject;
    }
    if (reply.check_type() != velkaron_base_station_mqtt::ENUM_IN_POSE ||
      reply.rsp_header().err_code() == velkaron_base_station_common::ENUM_SUCCESS)
    {
      return reply.check_type();
    }
    // A failure may come with its error header alone: one without a check type echoes none.
    return EchoesCheckType(message->to_string()) ? reply.check_type() : ExchangeId::kAnySubject;
  }
  if (EndsWith(topic, "/" + StationShortNameSupplyMaterialRequestRe)) {
    velkaron_base_station_mqtt::SupplyMaterialRsp reply;
    // A reply without a supply type echoes none.
    if (StationJsonToMessage(message->to_string(), &reply) && reply.supply_type() != 0) {
      return reply.supply_type();
    }
  }
  return ExchangeId::kAnySubject;
}

// The robot desire a dock-state reply carries, which tells a go-out's answer from a stay-in's;
// Asking::kAnyWish for other replies and for one that names none or cannot be read.
int DesireOf(const mqtt::const_message_ptr & message)
{
  if (!EndsWith(message->get_topic(), "/" + StationShortNameDockStateRe)) {
    return Asking::kAnyWish;
  }
  velkaron_base_station_mqtt::PositionConfirmRsp reply;
  if (!StationJsonToMessage(message->to_string(), &reply) || reply.robot_desire() == 0) {
    return Asking::kAnyWish;
  }
  return reply.robot_desire();
}

// Whether the reply refuses what it answers (its header carries an error code). Read for the
// exchanges whose answers hold whenever they were asked: the preparation and the station check.
bool Refuses(const mqtt::const_message_ptr & message)
{
  const std::string & topic = message->get_topic();
  if (EndsWith(topic, "/" + StationShortNamePreWaterRequestRe)) {
    velkaron_base_station_mqtt::PrepareDisinfectantRsp reply;
    return StationJsonToMessage(message->to_string(), &reply) &&
           reply.rsp_header().err_code() != velkaron_base_station_common::ENUM_SUCCESS;
  }
  if (EndsWith(topic, "/" + StationShortNameCheckStationRe)) {
    velkaron_base_station_mqtt::StationCheckRsp reply;
    return StationJsonToMessage(message->to_string(), &reply) &&
           reply.rsp_header().err_code() != velkaron_base_station_common::ENUM_SUCCESS;
  }
  return false;
}

// Whether an entry, `late` and `holds_later`, stands for an answer that may still come but is owed
// to no one: one that holds whenever it was asked, of an asker that has gone.
bool OwedToNoOne(bool late, bool holds_later)
{
  return late && holds_later;
}

}  // namespace

ExchangeId CheckExchange(const std::string & station_id, int check_type)
{
  return {FormatTopic(StationTopicCheckStationRe, station_id), check_type};
}

ExchangeId DockStateExchange(const std::string & station_id)
{
  return {FormatTopic(StationTopicDockStateRe, station_id), ExchangeId::kAnySubject};
}

ExchangeId PrepareExchange(const std::string & station_id)
{
  return {FormatTopic(StationTopicPreWaterRequestRe, station_id), ExchangeId::kAnySubject};
}

ExchangeId SupplyExchange(const std::string & station_id, int supply_type)
{
  return {FormatTopic(StationTopicSupplyMaterialRequestRe, station_id), supply_type};
}

OpenExchanges::OpenExchanges(
  std::shared_ptr<common_util::SteadyClock> clock, common_util::SteadyClock::Duration answer_bound,
  DelayBound link_delay_bound)
: clock_(clock ? std::move(clock) : common_util::SystemSteadyClock()),
  answer_bound_(answer_bound),
  link_delay_bound_(link_delay_bound ? std::move(link_delay_bound) : DelayBound([] {
      return common_util::SteadyClock::Duration(SendJudge::VisitPatience());
    })) {}

OpenExchanges::Ticket OpenExchanges::Opened(const ExchangeId & id, const Asking & asking)
{
  const auto bound = asking.bound > common_util::SteadyClock::Duration::zero() ?
    asking.bound : answer_bound_;
  std::lock_guard<std::mutex> lock(mutex_);
  const Ticket ticket = next_order_++;
  const auto now = clock_->Now();
  owed_[id].push_back(Owing{ticket, now, now + bound, false,
      asking.answer_holds_later, false, asking.wish, asking.answered});
  return ticket;
}

void OpenExchanges::NotSent(const ExchangeId & id, Ticket ticket)
{
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = owed_.find(id);
  if (found == owed_.end()) {
    return;
  }
  // No answer will come for the request that did not leave, whether or not its exchange was
  // closed meanwhile.
  auto & owing = found->second;
  owing.erase(std::remove_if(owing.begin(), owing.end(),
    [ticket](const Owing & o) {return o.order == ticket;}), owing.end());
  if (owing.empty()) {
    owed_.erase(found);
  }
}

void OpenExchanges::Closed(const ExchangeId & id)
{
  std::lock_guard<std::mutex> lock(mutex_);
  // A request already past its bound counts as lost; the others may still be answered.
  ForgetExpiredUnlock();
  auto found = owed_.find(id);
  if (found == owed_.end()) {
    return;
  }
  for (auto & owing : found->second) {
    owing.late = true;
  }
}

void OpenExchanges::CloseAll()
{
  std::lock_guard<std::mutex> lock(mutex_);
  ForgetExpiredUnlock();
  // Every entry stays, however many: the replies name no request, so any count of kept answers
  // could be outnumbered by a slow station's. Each goes once the link's delay bound has passed.
  for (auto & exchange : owed_) {
    for (auto & one : exchange.second) {
      one.late = true;
    }
  }
}

size_t OpenExchanges::Owed(const ExchangeId & id) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = owed_.find(id);
  if (found == owed_.end()) {
    return 0;
  }
  const auto now = clock_->Now();
  const auto delay_bound = link_delay_bound_();
  return static_cast<size_t>(std::count_if(found->second.begin(), found->second.end(),
    [now, delay_bound](const Owing & owing) {
      return !OwedToNoOne(owing.late, owing.holds_later) && !Expired(owing, now, delay_bound);
    }));
}

bool OpenExchanges::Expired(
  const Owing & owing, common_util::SteadyClock::TimePoint now,
  common_util::SteadyClock::Duration delay_bound)
{
  if (!owing.late || OwedToNoOne(owing.late, owing.holds_later)) {
    return owing.expires_at <= now;
  }
  // An answer about where the robot stood when it asked may come as long as the link carries
  // one at all, however many are owed; its request's own bound, when longer, is not cut short.
  return std::max(owing.expires_at, owing.sent_at + delay_bound) <= now;
}

void OpenExchanges::ForgetExpiredUnlock()
{
  const auto now = clock_->Now();
  const auto delay_bound = link_delay_bound_();
  for (auto it = owed_.begin(); it != owed_.end(); ) {
    auto & owing = it->second;
    // Each request has its own bound: an expired one may stand behind one still owed. An answer
    // owed to a closed exchange is kept until the link's delay bound, its asker running or
    // ended: taken by a later request of the exchange it would be acted on as that request's
    // answer. One owed to no one may come only within its request's bound.
    owing.erase(std::remove_if(owing.begin(), owing.end(),
      [now, delay_bound](const Owing & o) {return Expired(o, now, delay_bound);}),
      owing.end());
    it = owing.empty() ? owed_.erase(it) : std::next(it);
  }
}

OpenExchanges::Taken OpenExchanges::TakeHoldingUnlock(std::deque<Owing> & owing, bool refusal)
{
  // The answers on their way are those owed to no one and the open requests' own; the reply is
  // one of them, and none says whose. The oldest on its way is taken to have come; what the reply
  // says goes to the open request still waiting for an answer (its own, or an ended asker's that
  // holds for it as well), and a refusal to any open request: a refusal that may be its own is
  // never dropped, while a second acceptance tells the request nothing new.
  auto is_open = [](const Owing & o) {return !o.late;};
  const auto open = std::find_if(owing.begin(), owing.end(), is_open);
  const auto waiting = std::find_if(owing.begin(), owing.end(),
      [](const Owing & o) {return !o.late && !o.given;});
  Taken taken{Match::kNone, Asking::kAnyWish};
  if (waiting != owing.end()) {
    waiting->given = true;
    if (waiting->answered) {
      waiting->answered->store(true);
    }
    taken = Taken{Match::kOpen, waiting->wish};
  } else if (refusal && open != owing.end()) {
    taken = Taken{Match::kOpen, open->wish};
  }
  const auto stray = std::find_if(owing.begin(), owing.end(),
      [](const Owing & o) {return OwedToNoOne(o.late, o.holds_later);});
  owing.erase(stray != owing.end() ? stray : open != owing.end() ? open : owing.begin());
  return taken;
}

OpenExchanges::Taken OpenExchanges::TakeUnlock(
  const ExchangeId & id, int desire, const mqtt::const_message_ptr & message)
{
  ForgetExpiredUnlock();
  auto chosen = owed_.end();
  if (id.subject != ExchangeId::kAnySubject) {
    chosen = owed_.find(id);
  } else {
    // The exchange of this topic that has been owed longest.
    for (auto it = owed_.lower_bound(ExchangeId{id.reply_topic, ExchangeId::kAnySubject});
      it != owed_.end() && it->first.reply_topic == id.reply_topic; ++it)
    {
      if (!it->second.empty() &&
        (chosen == owed_.end() || it->second.front().order < chosen->second.front().order))
      {
        chosen = it;
      }
    }
  }
  const bool owed = chosen != owed_.end() && !chosen->second.empty();
  if (owed && chosen->second.front().holds_later) {
    // Whoever's it is, an answer that holds whenever it was asked cannot be taken wrongly: a copy
    // of one tells the waiting request nothing new, and an answer is never dropped for looking
    // like the one before.
    return TakeHoldingUnlock(chosen->second, Refuses(message));
  }
  const auto now = clock_->Now();
  const auto last = last_matched_.find(id);
  if (last != last_matched_.end() && now - last->second.at < kCopyWindow &&
    last->second.payload == message->to_string() &&
    !(owed && std::any_of(chosen->second.begin(), chosen->second.end(),
    [&last](const Owing & o) {return o.order >= last->second.next_order;})))
  {
    // Nothing was asked since the reply it repeats (the same words may answer a request asked
    // since, as a go-out right after the station's word to go out).
    return Taken{Match::kNone, Asking::kAnyWish, true};
  }
  if (!owed) {
    return Taken{Match::kNone, Asking::kAnyWish};
  }
  // Every way on takes an entry: the reply is matched.
  last_matched_[id] = LastMatched{message->to_string(), now, next_order_};
  auto & owing_list = chosen->second;
  // Late answers were owed before any open one: the oldest owed answer is taken, the oldest
  // asking what the reply says when one does (a lost stay-in's answer is not a go-out's).
  auto taken = std::find_if(owing_list.begin(), owing_list.end(),
      [desire](const Owing & o) {return desire != Asking::kAnyWish && o.wish == desire;});
  if (taken == owing_list.end()) {
    taken = owing_list.begin();
  }
  const Owing owing = *taken;
  owing_list.erase(taken);
  if (owing.late) {
    return Taken{Match::kLate, owing.wish};
  }
  if (owing.answered) {
    owing.answered->store(true);
  }
  return Taken{Match::kOpen, owing.wish};
}

OpenExchanges::Match OpenExchanges::Take(const mqtt::const_message_ptr & message, int * wish)
{
  if (wish) {
    *wish = Asking::kAnyWish;
  }
  if (!message) {
    return Match::kNone;
  }
  const ExchangeId id{message->get_topic(), SubjectOf(message)};
  Match match = Match::kNone;
  bool copy = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto seen = std::find_if(matched_.begin(), matched_.end(),
        [&message](const auto & m) {return m.first == message;});
    const Taken taken = seen != matched_.end() ? seen->second :
      TakeUnlock(id, DesireOf(message), message);
    if (wish) {
      *wish = taken.wish;
    }
    if (seen != matched_.end()) {
      return taken.match;
    }
    match = taken.match;
    copy = taken.copy;
    matched_.emplace_back(message, taken);
    if (matched_.size() > kRemembered) {
      matched_.pop_front();
    }
  }
  if (copy) {
    RCLCPP_INFO(task_center::TaskCenterLogger(),
      "reply on %s (subject %d) is a copy of the reply just matched, dropped: %s",
      id.reply_topic.c_str(), id.subject, message->to_string().c_str());
  } else if (match == Match::kNone) {
    RCLCPP_WARN(task_center::TaskCenterLogger(),
      "reply on %s (subject %d) answers no open exchange, dropped: %s", id.reply_topic.c_str(),
      id.subject, message->to_string().c_str());
  } else if (match == Match::kLate) {
    RCLCPP_INFO(task_center::TaskCenterLogger(),
      "reply on %s (subject %d) answers an exchange closed before it came, dropped: %s",
      id.reply_topic.c_str(), id.subject, message->to_string().c_str());
  }
  return match;
}

std::shared_ptr<OpenExchanges> StationExchanges(
  MqttClient & client, const std::string & station_id,
  std::shared_ptr<common_util::SteadyClock> clock, common_util::SteadyClock::Duration answer_bound)
{
  return client.StationExchanges(station_id, [&clock, answer_bound] {
             return std::make_shared<OpenExchanges>(std::move(clock), answer_bound);
           });
}

velkaron_base_station_common::EnumErrCode SendExchange(
  MqttClient & client, OpenExchanges * book, const google::protobuf::Message & request,
  const ExchangeId & id, const std::string & req_topic, bool log_json_error,
  const MqttClient::SendWanted & wanted, const Asking & asking)
{
  // Owed before it can leave: the answer may come back before the send returns.
  const OpenExchanges::Ticket ticket = book ? book->Opened(id, asking) : 0;
  const auto status = client.Send(request, req_topic, id.reply_topic, log_json_error, wanted);
  if (status != velkaron_base_station_common::ENUM_SUCCESS && book) {
    book->NotSent(id, ticket);
  }
  return status;
}

}  // namespace velkaron_mqtt
