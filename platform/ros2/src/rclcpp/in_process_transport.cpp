// The process-wide graph: endpoints meet by resolved name and type when their QoS match as DDS
// would match them; messages, requests and responses pass as shared pointers.

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "./in_process_transport.hpp"
#include "./qos_match.hpp"
#include "rclcpp/detail/transport.hpp"
#include "rclcpp/logging.hpp"

namespace rclcpp
{
namespace detail
{
namespace
{

// Kept by a transient-local publisher with keep-all history.
constexpr size_t kKeepAllHistoryCap = 1000;

size_t HistoryDepth(const rmw_qos_profile_t & qos)
{
  if (qos.history == RMW_QOS_POLICY_HISTORY_KEEP_ALL) {
    return qos.depth > 0 ? qos.depth : kKeepAllHistoryCap;
  }
  return qos.depth > 0 ? qos.depth : 1;
}

void EncodeClientId(uint64_t id, int8_t (&guid)[16])
{
  std::memset(guid, 0, sizeof(guid));
  std::memcpy(guid, &id, sizeof(id));
}

uint64_t DecodeClientId(const int8_t (&guid)[16])
{
  uint64_t id = 0;
  std::memcpy(&id, guid, sizeof(id));
  return id;
}

// A warning owed to an endpoint, given once the graph's locks are released.
struct IncompatibleNotice
{
  IncompatibleQosHandler handler;
  const char * policy;
};

void Give(const std::vector<IncompatibleNotice> & notices)
{
  for (const auto & notice : notices) {
    if (notice.handler) {
      notice.handler(notice.policy);
    }
  }
}

struct SubscriberEntry
{
  uint64_t id;
  std::type_index type;
  MatchQos qos;
  std::weak_ptr<MessageSink> sink;
  IncompatibleQosHandler on_incompatible;
};

class InProcessPublisherLink;

struct Topic
{
  std::string name;
  std::mutex mutex;
  std::vector<SubscriberEntry> subscribers;
  std::vector<InProcessPublisherLink *> publishers;
  bool type_conflict_reported = false;
};

class InProcessTransport : public Transport
{
public:
  std::unique_ptr<PublisherLink> AddPublisher(
    const std::string & topic, const TypeKey & type, const rmw_qos_profile_t & qos,
    IncompatibleQosHandler on_incompatible) override;
  std::unique_ptr<SubscriptionLink> AddSubscription(
    const std::string & topic, const TypeKey & type, const rmw_qos_profile_t & qos,
    std::weak_ptr<MessageSink> sink, IncompatibleQosHandler on_incompatible) override;
  std::unique_ptr<ServiceLink> AddService(
    const std::string & name, const TypeKey & type, const rmw_qos_profile_t & qos,
    std::weak_ptr<RequestSink> sink) override;
  std::unique_ptr<ClientLink> AddClient(
    const std::string & name, const TypeKey & type, const rmw_qos_profile_t & qos,
    std::weak_ptr<ResponseSink> sink) override;
  size_t CountPublishers(const std::string & topic) const override;
  // Empty: listing is for the network graph, which holds every endpoint that has type support.
  std::map<std::string, std::vector<std::string>> GetNamesAndTypes(bool services) const override;
  size_t CountSubscribers(const std::string & topic) const override;
  bool WaitForGraph(
    const std::function<bool()> & done, std::chrono::steady_clock::time_point deadline) override;
  void WakeGraphWaiters() override;

  std::shared_ptr<Topic> GetTopic(const std::string & name);
  uint64_t NextId() {return ++next_id_;}

  void CheckTypeUnlock(Topic & topic, const TypeKey & type)
  {
    if (topic.type_conflict_reported) {
      return;
    }
    auto conflicting = [&](const std::type_index & other) {return other != type.id;};
    bool conflict = std::any_of(
      topic.subscribers.begin(), topic.subscribers.end(),
      [&](const SubscriberEntry & entry) {return conflicting(entry.type);});
    if (!conflict) {
      for (auto * publisher : topic.publishers) {
        conflict = conflict || conflicting(PublisherType(publisher));
      }
    }
    if (conflict) {
      topic.type_conflict_reported = true;
      RCLCPP_WARN(
        rclcpp::get_logger("rclcpp"),
        "Topic '%s' has endpoints of different types (one is '%s'); they do not connect",
        topic.name.c_str(), type.name.c_str());
    }
  }

  static std::type_index PublisherType(InProcessPublisherLink * publisher);

  struct ServiceEntry
  {
    uint64_t id;
    std::type_index type;
    MatchQos qos;
    std::weak_ptr<RequestSink> sink;
  };
  struct ClientEntry
  {
    std::type_index type;
    std::weak_ptr<ResponseSink> sink;
  };

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Topic>> topics_;
  std::map<std::string, std::vector<ServiceEntry>> services_;
  std::map<uint64_t, ClientEntry> clients_;
  uint64_t next_id_ = 0;

  std::mutex graph_mutex_;
  std::condition_variable graph_changed_;
  uint64_t graph_generation_ = 0;
};

class InProcessPublisherLink : public PublisherLink
{
public:
  using Sinks = std::vector<std::weak_ptr<MessageSink>>;

  InProcessPublisherLink(
    InProcessTransport & transport, std::shared_ptr<Topic> topic, const TypeKey & type,
    const rmw_qos_profile_t & qos, IncompatibleQosHandler on_incompatible)
  : transport_(transport), topic_(std::move(topic)), type_(type.id),
    qos_(MatchQos::FromRmw(qos)), depth_(HistoryDepth(qos)),
    on_incompatible_(std::move(on_incompatible))
  {
    std::vector<IncompatibleNotice> notices;
    {
      std::lock_guard<std::mutex> lock(topic_->mutex);
      topic_->publishers.push_back(this);
      transport_.CheckTypeUnlock(*topic_, type);
      for (const auto & subscriber : topic_->subscribers) {
        NoteIfIncompatibleUnlock(subscriber, notices);
      }
      RefreshMatchesUnlock();
    }
    Give(notices);
  }

  ~InProcessPublisherLink() override
  {
    {
      std::lock_guard<std::mutex> lock(topic_->mutex);
      auto & publishers = topic_->publishers;
      publishers.erase(std::remove(publishers.begin(), publishers.end(), this), publishers.end());
    }
    transport_.WakeGraphWaiters();
  }

  void Publish(const std::shared_ptr<const void> & message) override
  {
    const SteadyTime lifespan_end = LifespanEnd(qos_);
    std::shared_ptr<const Sinks> sinks;
    {
      std::lock_guard<std::mutex> lock(topic_->mutex);
      if (transient_local()) {
        DropExpiredHistoryUnlock();
        history_.push_back(Kept{message, lifespan_end});
        if (history_.size() > depth_) {
          history_.pop_front();
        }
      }
      sinks = matched_;
    }
    for (const auto & weak : *sinks) {
      if (auto sink = weak.lock()) {
        sink->Deliver(message, lifespan_end);
      }
    }
  }

  size_t SubscriptionCount() const override
  {
    std::lock_guard<std::mutex> lock(topic_->mutex);
    return matched_->size();
  }

  // Whether this publisher reaches `subscriber`; endpoints of one type whose QoS do not match
  // owe each other a warning. Caller holds the topic mutex.
  bool ReachesUnlock(const SubscriberEntry & subscriber) const
  {
    return subscriber.type == type_ && !IncompatiblePolicy(qos_, subscriber.qos);
  }

  void NoteIfIncompatibleUnlock(
    const SubscriberEntry & subscriber, std::vector<IncompatibleNotice> & notices) const
  {
    if (subscriber.type != type_) {
      return;
    }
    if (const char * policy = IncompatiblePolicy(qos_, subscriber.qos)) {
      notices.push_back(IncompatibleNotice{on_incompatible_, policy});
      notices.push_back(IncompatibleNotice{subscriber.on_incompatible, policy});
    }
  }

  // The subscriptions it reaches, after one came or went. Caller holds the topic mutex.
  void RefreshMatchesUnlock()
  {
    auto sinks = std::make_shared<Sinks>();
    for (const auto & subscriber : topic_->subscribers) {
      if (ReachesUnlock(subscriber)) {
        sinks->push_back(subscriber.sink);
      }
    }
    matched_ = std::move(sinks);
  }

  // Gives what is kept and still within its lifespan. Caller holds the topic mutex.
  void ReplayUnlock(const std::shared_ptr<MessageSink> & sink)
  {
    DropExpiredHistoryUnlock();
    for (const auto & kept : history_) {
      sink->Deliver(kept.message, kept.lifespan_end);
    }
  }

  // Kept messages share one lifespan, so they expire oldest first. Caller holds the topic mutex.
  void DropExpiredHistoryUnlock()
  {
    while (!history_.empty() && PastLifespan(history_.front().lifespan_end)) {
      history_.pop_front();
    }
  }

  bool transient_local() const {return qos_.durability >= MatchQos::kTransientLocal;}

  InProcessTransport & transport_;
  std::shared_ptr<Topic> topic_;
  std::type_index type_;
  MatchQos qos_;
  size_t depth_;
  IncompatibleQosHandler on_incompatible_;
  struct Kept
  {
    std::shared_ptr<const void> message;
    SteadyTime lifespan_end;
  };
  // Guarded by the topic mutex; `matched_` is replaced, never changed, so Publish delivers to
  // its copy without holding the mutex.
  std::deque<Kept> history_;
  std::shared_ptr<const Sinks> matched_ = std::make_shared<const Sinks>();
};

std::type_index InProcessTransport::PublisherType(InProcessPublisherLink * publisher)
{
  return publisher->type_;
}

class InProcessSubscriptionLink : public SubscriptionLink
{
public:
  InProcessSubscriptionLink(
    InProcessTransport & transport, std::shared_ptr<Topic> topic, SubscriberEntry entry)
  : transport_(transport), topic_(std::move(topic)), entry_(std::move(entry))
  {}

  ~InProcessSubscriptionLink() override
  {
    {
      std::lock_guard<std::mutex> lock(topic_->mutex);
      auto & subscribers = topic_->subscribers;
      subscribers.erase(
        std::remove_if(
          subscribers.begin(), subscribers.end(),
          [this](const SubscriberEntry & entry) {return entry.id == entry_.id;}),
        subscribers.end());
      for (auto * publisher : topic_->publishers) {
        publisher->RefreshMatchesUnlock();
      }
    }
    transport_.WakeGraphWaiters();
  }

  size_t PublisherCount() const override
  {
    std::lock_guard<std::mutex> lock(topic_->mutex);
    return static_cast<size_t>(std::count_if(
        topic_->publishers.begin(), topic_->publishers.end(),
        [this](const InProcessPublisherLink * publisher) {
          return publisher->ReachesUnlock(entry_);
        }));
  }

private:
  InProcessTransport & transport_;
  std::shared_ptr<Topic> topic_;
  const SubscriberEntry entry_;
};

class InProcessServiceLink : public ServiceLink
{
public:
  InProcessServiceLink(InProcessTransport & transport, std::string name, uint64_t id)
  : transport_(transport), name_(std::move(name)), id_(id)
  {}

  ~InProcessServiceLink() override
  {
    {
      std::lock_guard<std::mutex> lock(transport_.mutex_);
      auto it = transport_.services_.find(name_);
      if (it != transport_.services_.end()) {
        auto & entries = it->second;
        entries.erase(
          std::remove_if(
            entries.begin(), entries.end(),
            [this](const InProcessTransport::ServiceEntry & entry) {return entry.id == id_;}),
          entries.end());
        if (entries.empty()) {
          transport_.services_.erase(it);
        }
      }
    }
    transport_.WakeGraphWaiters();
  }

  void SendResponse(const rmw_request_id_t & id, const std::shared_ptr<void> & response) override
  {
    std::shared_ptr<ResponseSink> sink;
    {
      std::lock_guard<std::mutex> lock(transport_.mutex_);
      auto it = transport_.clients_.find(DecodeClientId(id.writer_guid));
      if (it != transport_.clients_.end()) {
        sink = it->second.sink.lock();
      }
    }
    if (sink) {
      sink->DeliverResponse(id, response);
    }
  }

private:
  InProcessTransport & transport_;
  std::string name_;
  uint64_t id_;
};

class InProcessClientLink : public ClientLink
{
public:
  InProcessClientLink(
    InProcessTransport & transport, std::string name, uint64_t id, std::type_index type,
    const MatchQos & qos)
  : transport_(transport), name_(std::move(name)), id_(id), type_(type), qos_(qos)
  {}

  ~InProcessClientLink() override
  {
    std::lock_guard<std::mutex> lock(transport_.mutex_);
    transport_.clients_.erase(id_);
  }

  bool SendRequest(int64_t sequence_number, const std::shared_ptr<void> & request) override
  {
    std::shared_ptr<RequestSink> sink = FindService();
    if (!sink) {
      return false;
    }
    rmw_request_id_t id{};
    EncodeClientId(id_, id.writer_guid);
    id.sequence_number = sequence_number;
    sink->DeliverRequest(id, request);
    return true;
  }

  bool ServiceIsReady() const override
  {
    return FindService() != nullptr;
  }

private:
  std::shared_ptr<RequestSink> FindService() const
  {
    std::lock_guard<std::mutex> lock(transport_.mutex_);
    auto it = transport_.services_.find(name_);
    if (it == transport_.services_.end()) {
      return nullptr;
    }
    for (const auto & entry : it->second) {
      if (entry.type != type_ || !ServiceMatchesClient(entry.qos, qos_)) {
        continue;
      }
      if (auto sink = entry.sink.lock()) {
        return sink;
      }
    }
    return nullptr;
  }

  InProcessTransport & transport_;
  std::string name_;
  uint64_t id_;
  std::type_index type_;
  MatchQos qos_;
};

std::shared_ptr<Topic> InProcessTransport::GetTopic(const std::string & name)
{
  std::lock_guard<std::mutex> lock(mutex_);
  auto & topic = topics_[name];
  if (!topic) {
    topic = std::make_shared<Topic>();
    topic->name = name;
  }
  return topic;
}

std::unique_ptr<PublisherLink> InProcessTransport::AddPublisher(
  const std::string & topic, const TypeKey & type, const rmw_qos_profile_t & qos,
  IncompatibleQosHandler on_incompatible)
{
  auto link = std::make_unique<InProcessPublisherLink>(
    *this, GetTopic(topic), type, qos, std::move(on_incompatible));
  WakeGraphWaiters();
  return link;
}

std::unique_ptr<SubscriptionLink> InProcessTransport::AddSubscription(
  const std::string & topic_name, const TypeKey & type, const rmw_qos_profile_t & qos,
  std::weak_ptr<MessageSink> sink, IncompatibleQosHandler on_incompatible)
{
  auto topic = GetTopic(topic_name);
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = NextId();
  }
  SubscriberEntry entry{id, type.id, MatchQos::FromRmw(qos), sink, std::move(on_incompatible)};
  std::vector<IncompatibleNotice> notices;
  {
    std::lock_guard<std::mutex> lock(topic->mutex);
    topic->subscribers.push_back(entry);
    CheckTypeUnlock(*topic, type);
    // A late-joining transient-local subscription gets what the transient-local publishers it
    // matched kept.
    auto strong_sink = sink.lock();
    for (auto * publisher : topic->publishers) {
      publisher->NoteIfIncompatibleUnlock(entry, notices);
      if (!publisher->ReachesUnlock(entry)) {
        continue;
      }
      publisher->RefreshMatchesUnlock();
      if (strong_sink && entry.qos.durability >= MatchQos::kTransientLocal &&
        publisher->transient_local())
      {
        publisher->ReplayUnlock(strong_sink);
      }
    }
  }
  Give(notices);
  WakeGraphWaiters();
  return std::make_unique<InProcessSubscriptionLink>(*this, topic, std::move(entry));
}

std::unique_ptr<ServiceLink> InProcessTransport::AddService(
  const std::string & name, const TypeKey & type, const rmw_qos_profile_t & qos,
  std::weak_ptr<RequestSink> sink)
{
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = NextId();
    auto & entries = services_[name];
    for (const auto & entry : entries) {
      if (entry.type != type.id) {
        RCLCPP_WARN(
          rclcpp::get_logger("rclcpp"),
          "Service '%s' is offered with different types (one is '%s')", name.c_str(),
          type.name.c_str());
        break;
      }
    }
    entries.push_back(ServiceEntry{id, type.id, MatchQos::FromRmw(qos), std::move(sink)});
  }
  WakeGraphWaiters();
  return std::make_unique<InProcessServiceLink>(*this, name, id);
}

std::unique_ptr<ClientLink> InProcessTransport::AddClient(
  const std::string & name, const TypeKey & type, const rmw_qos_profile_t & qos,
  std::weak_ptr<ResponseSink> sink)
{
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = NextId();
    clients_.emplace(id, ClientEntry{type.id, std::move(sink)});
  }
  return std::make_unique<InProcessClientLink>(*this, name, id, type.id, MatchQos::FromRmw(qos));
}

std::map<std::string, std::vector<std::string>> InProcessTransport::GetNamesAndTypes(bool) const
{
  return {};
}

size_t InProcessTransport::CountPublishers(const std::string & topic_name) const
{
  std::shared_ptr<Topic> topic;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = topics_.find(topic_name);
    if (it == topics_.end()) {
      return 0;
    }
    topic = it->second;
  }
  std::lock_guard<std::mutex> lock(topic->mutex);
  return topic->publishers.size();
}

size_t InProcessTransport::CountSubscribers(const std::string & topic_name) const
{
  std::shared_ptr<Topic> topic;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = topics_.find(topic_name);
    if (it == topics_.end()) {
      return 0;
    }
    topic = it->second;
  }
  std::lock_guard<std::mutex> lock(topic->mutex);
  return topic->subscribers.size();
}

bool InProcessTransport::WaitForGraph(
  const std::function<bool()> & done, std::chrono::steady_clock::time_point deadline)
{
  while (true) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> lock(graph_mutex_);
      seen = graph_generation_;
    }
    if (done()) {
      return true;
    }
    std::unique_lock<std::mutex> lock(graph_mutex_);
    auto changed = [&]() {return graph_generation_ != seen;};
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      graph_changed_.wait(lock, changed);
    } else if (!graph_changed_.wait_until(lock, deadline, changed)) {
      lock.unlock();
      return done();
    }
  }
}

void InProcessTransport::WakeGraphWaiters()
{
  {
    std::lock_guard<std::mutex> lock(graph_mutex_);
    ++graph_generation_;
  }
  graph_changed_.notify_all();
}

}  // namespace

std::unique_ptr<Transport> MakeInProcessTransport()
{
  return std::make_unique<InProcessTransport>();
}

}  // namespace detail
}  // namespace rclcpp
