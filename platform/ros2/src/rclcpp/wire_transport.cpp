// The process's transport: every endpoint joins the in-process graph, and endpoints of types with
// type support also meet peers in other processes over DDS. Inside the process messages still pass
// as shared pointers; a sample is serialized only when a reader in another process matched.
// Samples that come back from our own participant are ignored, so nothing arrives twice.

#include <fastdds/dds/core/status/PublicationMatchedStatus.hpp>
#include <fastdds/dds/core/status/SubscriptionMatchedStatus.hpp>
#include <fastdds/dds/publisher/DataWriterListener.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/rtps/common/WriteParams.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "./dds_participant.hpp"
#include "rclcpp/contexts/default_context.hpp"
#include "rclcpp/detail/dds_exit.hpp"
#include "./in_process_transport.hpp"
#include "./qos_match.hpp"
#include "rclcpp/detail/transport.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/logging.hpp"

namespace rclcpp
{
namespace detail
{
namespace
{

// A Humble service waits this long for its reply writer to meet the client's reply reader.
constexpr std::chrono::milliseconds kReplyMatchWait{100};
// Requests whose replies never came (the service vanished) are forgotten beyond this many.
constexpr size_t kMaxPendingRemoteRequests = 4096;

rclcpp::Logger Log() {return rclcpp::get_logger("rclcpp.dds");}

// The RTPS entity kinds of readers have this bit set, those of writers do not.
bool IsReader(const rtps::GUID_t & guid) {return (guid.entityId.value[3] & 0x04) != 0;}

// Tracks the readers a writer matched; counts those of other processes.
class WriterMatches : public dds::DataWriterListener
{
public:
  WriterMatches(DdsParticipant & participant, std::function<void()> graph_changed)
  : participant_(participant), graph_changed_(std::move(graph_changed))
  {}

  void on_publication_matched(
    dds::DataWriter *, const dds::PublicationMatchedStatus & status) override
  {
    rtps::GUID_t reader = rtps::iHandle2GUID(status.last_subscription_handle);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (status.current_count_change > 0) {
        matched_.insert(reader);
      } else if (status.current_count_change < 0) {
        matched_.erase(reader);
      }
      if (!participant_.IsLocal(reader)) {
        remote_ += status.current_count_change;
      }
    }
    matched_changed_.notify_all();
    graph_changed_();
  }

  int remote() const {return remote_.load(std::memory_order_relaxed);}

  // Waits until the reader `guid` matched.
  bool WaitForReader(const rtps::GUID_t & guid, std::chrono::milliseconds timeout)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return matched_changed_.wait_for(lock, timeout, [&]() {return matched_.count(guid) != 0;});
  }

private:
  DdsParticipant & participant_;
  std::function<void()> graph_changed_;
  std::mutex mutex_;
  std::condition_variable matched_changed_;
  std::set<rtps::GUID_t> matched_;
  std::atomic<int> remote_{0};
};

// Takes samples of other processes and hands them to `on_sample`; counts the writers it matched.
class SampleTaker : public dds::DataReaderListener
{
public:
  // Called with a decoded message; malformed samples are logged and dropped before.
  using Handler = std::function<void (std::shared_ptr<void> &&, const dds::SampleInfo &)>;

  SampleTaker(
    DdsParticipant & participant, std::function<void()> graph_changed, const WireType & type,
    std::string dds_topic, Handler on_sample)
  : participant_(participant), graph_changed_(std::move(graph_changed)), type_(type),
    dds_topic_(std::move(dds_topic)), on_sample_(std::move(on_sample))
  {}

  void on_data_available(dds::DataReader * reader) override
  {
    IncomingSample sample;
    sample.type = &type_;
    dds::SampleInfo info;
    for (;;) {
      // Our own samples reach our subscriptions in process; they are not decoded again. Only a
      // reader that matched a writer of ours can get one, so only such a reader asks first.
      sample.skip = false;
      if (local_.load(std::memory_order_relaxed) > 0) {
        if (reader->get_first_untaken_info(&info) != ReturnCode_t::RETCODE_OK) {
          break;
        }
        sample.skip = participant_.IsLocal(info.sample_identity.writer_guid());
      }
      if (reader->take_next_sample(&sample, &info) != ReturnCode_t::RETCODE_OK) {
        break;
      }
      if (!info.valid_data || participant_.IsLocal(info.sample_identity.writer_guid())) {
        continue;
      }
      if (!sample.message) {
        RCLCPP_WARN(
          Log(), "Dropped a malformed %s sample of %zu bytes on '%s': %s", type_.dds_name.c_str(),
          sample.size, dds_topic_.c_str(), sample.error.c_str());
        continue;
      }
      on_sample_(std::move(sample.message), info);
    }
  }

  void on_subscription_matched(
    dds::DataReader *, const dds::SubscriptionMatchedStatus & status) override
  {
    if (participant_.IsLocal(rtps::iHandle2GUID(status.last_publication_handle))) {
      local_ += status.current_count_change;
    } else {
      remote_ += status.current_count_change;
    }
    graph_changed_();
  }

  int remote() const {return remote_.load(std::memory_order_relaxed);}

private:
  DdsParticipant & participant_;
  std::function<void()> graph_changed_;
  const WireType & type_;
  const std::string dds_topic_;
  Handler on_sample_;
  std::atomic<int> remote_{0};
  // Writers of our own participant it matched; until one matched (and now and then after one
  // left) a sample of ours is decoded and then dropped.
  std::atomic<int> local_{0};
};

// Publishers and subscriptions of this process with a DDS endpoint, warned of each endpoint of
// another process on their topic whose QoS keeps it from theirs (DDS does not say which one it
// refused). Endpoints of this process warn each other in process.
class IncompatibleQosWatch
{
public:
  struct Watched
  {
    std::string dds_topic;
    std::string dds_type;
    bool is_writer;
    MatchQos qos;
    IncompatibleQosHandler warn;
  };

  // Destroying it ends the warnings.
  class Registration
  {
public:
    Registration(IncompatibleQosWatch & watch, uint64_t id)
    : watch_(watch), id_(id) {}
    ~Registration() {watch_.Remove(id_);}
    Registration(const Registration &) = delete;
    Registration & operator=(const Registration &) = delete;

private:
    IncompatibleQosWatch & watch_;
    uint64_t id_;
  };

  // Watches `watched`, first against the endpoints of other processes known now.
  std::unique_ptr<Registration> Add(
    Watched watched, const std::vector<GraphEndpoint> & known)
  {
    uint64_t id;
    IncompatibleQosHandler warn = watched.warn;
    std::vector<const char *> refusals;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      id = ++next_id_;
      for (const auto & remote : known) {
        if (const char * policy = Refusal(watched, remote)) {
          refusals.push_back(policy);
        }
      }
      watched_.emplace(id, std::move(watched));
    }
    for (const char * policy : refusals) {
      warn(policy);
    }
    return std::make_unique<Registration>(*this, id);
  }

  // An endpoint of another process was discovered (or changed its QoS).
  void Check(const GraphEndpoint & remote)
  {
    std::vector<std::pair<IncompatibleQosHandler, const char *>> notices;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto & entry : watched_) {
        if (const char * policy = Refusal(entry.second, remote)) {
          notices.emplace_back(entry.second.warn, policy);
        }
      }
    }
    for (const auto & notice : notices) {
      notice.first(notice.second);
    }
  }

private:
  void Remove(uint64_t id)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    watched_.erase(id);
  }

  // The policy that keeps `remote` from `local` when both are of one topic and type.
  static const char * Refusal(const Watched & local, const GraphEndpoint & remote)
  {
    if (remote.local || remote.is_writer == local.is_writer || remote.topic != local.dds_topic ||
      remote.type != local.dds_type)
    {
      return nullptr;
    }
    return local.is_writer ? IncompatiblePolicy(local.qos, remote.qos) :
           IncompatiblePolicy(remote.qos, local.qos);
  }

  std::mutex mutex_;
  uint64_t next_id_ = 0;
  std::map<uint64_t, Watched> watched_;
};

// A writer or reader with its listener; deleting it leaves the DDS graph. The participant owns
// the entity: once it closed (the process is ending), the entity is gone and the endpoint is off.
template<typename EntityT, typename ListenerT>
struct DdsEndpoint
{
  DdsParticipant * participant = nullptr;
  EntityT * entity = nullptr;
  rtps::GUID_t guid;  // kept, so a listener never asks an entity that Close deleted
  std::unique_ptr<ListenerT> listener;
  std::shared_ptr<EndpointOwner> owner;  // the node that lists this endpoint

  DdsEndpoint() = default;
  DdsEndpoint(const DdsEndpoint &) = delete;
  DdsEndpoint & operator=(const DdsEndpoint &) = delete;
  ~DdsEndpoint()
  {
    if (owner) {
      owner->RemoveEndpoint(GuidToGid(guid), kIsWriter);
    }
    if (entity) {
      if constexpr (std::is_same_v<EntityT, dds::DataWriter>) {
        participant->DeleteWriter(entity);
      } else {
        participant->DeleteReader(entity);
      }
    }
  }
  explicit operator bool() const {return entity != nullptr && participant->IsOpen();}

  void SetOwner(const std::shared_ptr<EndpointOwner> & node)
  {
    if (entity && node && !owner) {
      owner = node;
      owner->AddEndpoint(GuidToGid(guid), kIsWriter);
    }
  }

  static constexpr bool kIsWriter = std::is_same_v<EntityT, dds::DataWriter>;
};

using Writer = DdsEndpoint<dds::DataWriter, WriterMatches>;
using Reader = DdsEndpoint<dds::DataReader, SampleTaker>;

class WireTransport;

class WirePublisherLink : public PublisherLink
{
public:
  WirePublisherLink(
    std::unique_ptr<PublisherLink> inner, const WireType * type, bool transient_local)
  : inner_(std::move(inner)), type_(type), transient_local_(transient_local)
  {}

  void Publish(const std::shared_ptr<const void> & message) override
  {
    inner_->Publish(message);
    Write(message.get());
  }

  void PublishBorrowed(
    const void * message, std::shared_ptr<const void> (*share)(const void *)) override
  {
    if (!Remote()) {
      inner_->Publish(share(message));
    } else if (transient_local_ || inner_->SubscriptionCount() > 0) {
      std::shared_ptr<const void> shared = share(message);
      inner_->Publish(shared);
      Write(shared.get());
    } else {
      Write(message);
    }
  }

  // Whether another process could take a sample written now.
  bool Remote() const {return writer_ && (transient_local_ || writer_.listener->remote() > 0);}

  // Encoded straight into the writer's payload, only when another process could take it.
  void Write(const void * message)
  {
    if (Remote()) {
      OutgoingSample sample{type_, message};
      writer_.entity->write(&sample);
    }
  }

  size_t SubscriptionCount() const override
  {
    size_t remote = writer_ ? static_cast<size_t>(std::max(writer_.listener->remote(), 0)) : 0;
    return inner_->SubscriptionCount() + remote;
  }

  void AssertLiveliness() override
  {
    if (writer_) {
      writer_.entity->assert_liveliness();
    }
  }
  void SetOwner(const std::shared_ptr<EndpointOwner> & owner) override {writer_.SetOwner(owner);}

  std::unique_ptr<PublisherLink> inner_;
  const WireType * type_;
  bool transient_local_;
  std::unique_ptr<IncompatibleQosWatch::Registration> watch_;
  Writer writer_;
};

class WireSubscriptionLink : public SubscriptionLink
{
public:
  explicit WireSubscriptionLink(std::unique_ptr<SubscriptionLink> inner)
  : inner_(std::move(inner))
  {}

  size_t PublisherCount() const override
  {
    size_t remote = reader_ ? static_cast<size_t>(std::max(reader_.listener->remote(), 0)) : 0;
    return inner_->PublisherCount() + remote;
  }

  void SetOwner(const std::shared_ptr<EndpointOwner> & owner) override {reader_.SetOwner(owner);}

  std::unique_ptr<SubscriptionLink> inner_;
  std::unique_ptr<IncompatibleQosWatch::Registration> watch_;
  Reader reader_;
};

class WireServiceLink : public ServiceLink
{
public:
  WireServiceLink(std::unique_ptr<ServiceLink> inner, std::string name, const WireType * reply)
  : inner_(std::move(inner)), name_(std::move(name)), reply_type_(reply)
  {}

  void SendResponse(const rmw_request_id_t & id, const std::shared_ptr<void> & response) override
  {
    if (!RequestIdIsRemote(id)) {
      inner_->SendResponse(id, response);
      return;
    }
    if (!reply_writer_) {
      return;
    }
    // A client names its reply reader, and the reply waits for that very reader to match; one
    // that named only its request writer is answered at once, as Humble answers it.
    rtps::GUID_t client = RequestIdToGuid(id);
    if (IsReader(client) && !reply_writer_.listener->WaitForReader(client, kReplyMatchWait)) {
      RCLCPP_WARN(
        Log(), "Reply to request %ld on '%s' dropped: the client's reply reader never matched",
        static_cast<long>(id.sequence_number), name_.c_str());  // NOLINT(runtime/int)
      return;
    }
    OutgoingSample sample{reply_type_, response.get()};
    rtps::WriteParams params;
    rtps::SequenceNumber_t sequence(
      static_cast<int32_t>(id.sequence_number >> 32),
      static_cast<uint32_t>(id.sequence_number & 0xffffffffu));
    rtps::SampleIdentity related;
    related.writer_guid(client);
    related.sequence_number(sequence);
    params.related_sample_identity(related);
    reply_writer_.entity->write(&sample, params);
  }

  void SetOwner(const std::shared_ptr<EndpointOwner> & owner) override
  {
    request_reader_.SetOwner(owner);
    reply_writer_.SetOwner(owner);
  }

  std::unique_ptr<ServiceLink> inner_;
  std::string name_;
  const WireType * reply_type_;
  Reader request_reader_;
  Writer reply_writer_;
};

class WireClientLink : public ClientLink
{
public:
  WireClientLink(
    std::unique_ptr<ClientLink> inner, std::string name, const WireType * request,
    const WireType * reply, std::weak_ptr<ResponseSink> sink)
  : inner_(std::move(inner)), name_(std::move(name)), request_type_(request),
    reply_type_(reply), sink_(std::move(sink))
  {}

  bool SendRequest(int64_t sequence_number, const std::shared_ptr<void> & request) override
  {
    if (inner_->ServiceIsReady() || !RemoteServiceReady()) {
      return inner_->SendRequest(sequence_number, request);
    }
    OutgoingSample sample{request_type_, request.get()};
    rtps::WriteParams params;
    params.related_sample_identity().writer_guid(reply_reader_.guid);
    // Held across the write so a fast reply finds its pending entry.
    std::lock_guard<std::mutex> lock(pending_mutex_);
    if (!request_writer_.entity->write(&sample, params)) {
      return false;
    }
    pending_[ToInt64(params.sample_identity().sequence_number())] = sequence_number;
    if (pending_.size() > kMaxPendingRemoteRequests) {
      pending_.erase(pending_.begin());
    }
    return true;
  }

  bool ServiceIsReady() const override
  {
    return inner_->ServiceIsReady() || RemoteServiceReady();
  }

  void OnReply(std::shared_ptr<void> && response, const dds::SampleInfo & info)
  {
    const auto & target = info.related_sample_identity.writer_guid();
    if (target != reply_reader_.guid && target != request_writer_.guid) {
      return;  // another client's reply
    }
    int64_t sequence_number;
    {
      std::lock_guard<std::mutex> lock(pending_mutex_);
      auto it = pending_.find(ToInt64(info.related_sample_identity.sequence_number()));
      if (it == pending_.end()) {
        return;
      }
      sequence_number = it->second;
      pending_.erase(it);
    }
    auto sink = sink_.lock();
    if (sink) {
      rmw_request_id_t id{};
      GuidToRequestId(info.sample_identity.writer_guid(), id);
      id.sequence_number = sequence_number;
      sink->DeliverResponse(id, response);
    }
  }

  bool RemoteServiceReady() const
  {
    return request_writer_ && reply_reader_ && request_writer_.listener->remote() > 0 &&
           reply_reader_.listener->remote() > 0;
  }

  void SetOwner(const std::shared_ptr<EndpointOwner> & owner) override
  {
    request_writer_.SetOwner(owner);
    reply_reader_.SetOwner(owner);
  }

  std::unique_ptr<ClientLink> inner_;
  std::string name_;
  const WireType * request_type_;
  const WireType * reply_type_;
  std::weak_ptr<ResponseSink> sink_;
  std::mutex pending_mutex_;
  std::map<int64_t, int64_t> pending_;  // DDS sequence number -> the client's
  // Last, so they leave the graph (and stop calling OnReply) before anything else goes.
  Writer request_writer_;
  Reader reply_reader_;
};

class WireTransport : public Transport
{
public:
  WireTransport()
  : inner_(MakeInProcessTransport())
  {}

  std::unique_ptr<PublisherLink> AddPublisher(
    const std::string & topic, const TypeKey & type, const rmw_qos_profile_t & qos,
    IncompatibleQosHandler on_incompatible) override
  {
    auto link = std::make_unique<WirePublisherLink>(
      inner_->AddPublisher(topic, type, qos, on_incompatible), type.wire,
      qos.durability == RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL);
    if (auto * participant = Participant(type.wire)) {
      const std::string dds_topic = TopicDdsName(topic);
      link->watch_ = Watch(*participant, dds_topic, *type.wire, true, qos, on_incompatible);
      OpenWriter(*participant, dds_topic, *type.wire, qos, link->writer_);
    }
    return link;
  }

  std::unique_ptr<SubscriptionLink> AddSubscription(
    const std::string & topic, const TypeKey & type, const rmw_qos_profile_t & qos,
    std::weak_ptr<MessageSink> sink, IncompatibleQosHandler on_incompatible) override
  {
    auto link = std::make_unique<WireSubscriptionLink>(
      inner_->AddSubscription(topic, type, qos, sink, on_incompatible));
    if (auto * participant = Participant(type.wire)) {
      const WireType * wire = type.wire;
      std::string dds_topic = TopicDdsName(topic);
      link->watch_ = Watch(*participant, dds_topic, *wire, false, qos, on_incompatible);
      OpenReader(
        *participant, dds_topic, *wire, qos, link->reader_,
        [sink](std::shared_ptr<void> && message, const dds::SampleInfo &) {
          if (auto target = sink.lock()) {
            // DDS judged its lifespan as it arrived.
            target->Deliver(std::move(message), kNeverExpires);
          }
        });
    }
    return link;
  }

  std::unique_ptr<ServiceLink> AddService(
    const std::string & name, const TypeKey & type, const rmw_qos_profile_t & qos,
    std::weak_ptr<RequestSink> sink) override
  {
    auto link = std::make_unique<WireServiceLink>(
      inner_->AddService(name, type, qos, sink), name, type.reply_wire);
    auto * participant = type.reply_wire ? Participant(type.wire) : nullptr;
    if (!participant) {
      return link;
    }
    const WireType * wire = type.wire;
    std::string dds_topic = RequestDdsName(name);
    OpenWriter(*participant, ReplyDdsName(name), *type.reply_wire, qos, link->reply_writer_);
    OpenReader(
      *participant, dds_topic, *wire, qos, link->request_reader_,
      [sink](std::shared_ptr<void> && request, const dds::SampleInfo & info) {
        auto target = sink.lock();
        if (!target) {
          return;
        }
        // Reply to the reader the client named, else to its request writer.
        rmw_request_id_t id{};
        const auto & named = info.related_sample_identity.writer_guid();
        GuidToRequestId(
          named != rtps::GUID_t::unknown() ? named : info.sample_identity.writer_guid(), id);
        id.sequence_number = ToInt64(info.sample_identity.sequence_number());
        target->DeliverRequest(id, request);
      });
    return link;
  }

  std::unique_ptr<ClientLink> AddClient(
    const std::string & name, const TypeKey & type, const rmw_qos_profile_t & qos,
    std::weak_ptr<ResponseSink> sink) override
  {
    auto link = std::make_unique<WireClientLink>(
      inner_->AddClient(name, type, qos, sink), name, type.wire, type.reply_wire, sink);
    auto * participant = type.reply_wire ? Participant(type.wire) : nullptr;
    if (!participant) {
      return link;
    }
    auto * raw = link.get();
    // The reader first: a request is only written once both ends met the service.
    OpenReader(
      *participant, ReplyDdsName(name), *type.reply_wire, qos, link->reply_reader_,
      [raw](std::shared_ptr<void> && reply, const dds::SampleInfo & info) {
        raw->OnReply(std::move(reply), info);
      });
    OpenWriter(*participant, RequestDdsName(name), *type.wire, qos, link->request_writer_);
    return link;
  }

  size_t CountPublishers(const std::string & topic) const override
  {
    auto * participant = Joined();
    size_t remote = participant ? participant->CountRemote(TopicDdsName(topic), true) : 0;
    return inner_->CountPublishers(topic) + remote;
  }

  size_t CountSubscribers(const std::string & topic) const override
  {
    auto * participant = Joined();
    size_t remote = participant ? participant->CountRemote(TopicDdsName(topic), false) : 0;
    return inner_->CountSubscribers(topic) + remote;
  }

  bool WaitForGraph(
    const std::function<bool()> & done, std::chrono::steady_clock::time_point deadline) override
  {
    return inner_->WaitForGraph(done, deadline);
  }

  void WakeGraphWaiters() override {inner_->WakeGraphWaiters();}

  std::map<std::string, std::vector<std::string>> GetNamesAndTypes(bool services) const override
  {
    auto names = inner_->GetNamesAndTypes(services);
    if (auto * participant = Joined()) {
      for (const auto & endpoint : participant->Endpoints()) {
        std::string name;
        std::string type;
        if (RosNameAndType(endpoint, services, name, type)) {
          auto & types = names[name];
          if (std::find(types.begin(), types.end(), type) == types.end()) {
            types.push_back(type);
          }
        }
      }
    }
    return names;
  }

  // Joins DDS on first use; null for types without type support or when DDS is off.
  DdsParticipant * Participant(const WireType * type) const
  {
    return type ? Joined() : nullptr;
  }

  // Joins `domain` on first use; without one, the global default context's domain once it is
  // initialized, else ROS_DOMAIN_ID's.
  DdsParticipant * Joined(std::optional<size_t> domain = std::nullopt) const
  {
    std::call_once(
      participant_once_, [this, domain]() {
        std::optional<size_t> joined = domain;
        if (!joined) {
          const auto context = rclcpp::contexts::get_global_default_context();
          if (context->is_valid()) {
            joined = context->get_domain_id();
          }
        }
        const DdsSettings settings = joined ? DdsSettings::ForDomain(*joined) :
          DdsSettings::FromEnvironment();
        participant_ = DdsParticipant::Create(
          settings, [this]() {inner_->WakeGraphWaiters();},
          [this](const GraphEndpoint & remote) {watch_.Check(remote);});
        if (settings.enabled && !participant_) {
          join_error_ = "could not create the DDS participant of domain " +
            std::to_string(settings.domain_id);
        }
        if (participant_) {
          // A process that ends through exit() closes its participant before Fast DDS's own
          // statics go (registered after them, so it runs first): left to them, the shared-memory
          // ports are closed after their segments are gone, and the process crashes on its way out.
          std::atexit(CloseDdsParticipantBeforeExit);
        }
      });
    return participant_.get();
  }

  // Why DDS is on but the participant could not be made; empty otherwise.
  const std::string & JoinError(size_t domain) const
  {
    Joined(domain);
    return join_error_;
  }

private:
  std::function<void()> GraphChanged()
  {
    return [this]() {inner_->WakeGraphWaiters();};
  }

  // Warnings for endpoints of other processes, for a publisher or subscription that wants them.
  std::unique_ptr<IncompatibleQosWatch::Registration> Watch(
    DdsParticipant & participant, const std::string & dds_topic, const WireType & type,
    bool is_writer, const rmw_qos_profile_t & qos, const IncompatibleQosHandler & warn)
  {
    if (!warn) {
      return nullptr;
    }
    return watch_.Add(
      IncompatibleQosWatch::Watched{dds_topic, type.dds_name, is_writer, MatchQos::FromRmw(qos),
        warn},
      participant.RemoteEndpoints(dds_topic));
  }

  void OpenWriter(
    DdsParticipant & participant, const std::string & dds_topic, const WireType & type,
    const rmw_qos_profile_t & qos, Writer & writer)
  {
    auto * topic = participant.GetTopic(dds_topic, type.dds_name);
    if (!topic) {
      return;
    }
    writer.participant = &participant;
    writer.listener = std::make_unique<WriterMatches>(participant, GraphChanged());
    writer.entity = participant.CreateWriter(topic, qos, writer.listener.get());
    if (!writer.entity) {
      RCLCPP_WARN(Log(), "Cannot create a DDS writer on '%s'", dds_topic.c_str());
      return;
    }
    writer.guid = writer.entity->guid();
  }

  void OpenReader(
    DdsParticipant & participant, const std::string & dds_topic, const WireType & type,
    const rmw_qos_profile_t & qos, Reader & reader, SampleTaker::Handler on_sample)
  {
    auto * topic = participant.GetTopic(dds_topic, type.dds_name);
    if (!topic) {
      return;
    }
    reader.participant = &participant;
    reader.listener = std::make_unique<SampleTaker>(
      participant, GraphChanged(), type, dds_topic, std::move(on_sample));
    reader.entity = participant.CreateReader(topic, qos, reader.listener.get());
    if (!reader.entity) {
      RCLCPP_WARN(Log(), "Cannot create a DDS reader on '%s'", dds_topic.c_str());
      return;
    }
    reader.guid = reader.entity->guid();
  }

  std::unique_ptr<Transport> inner_;
  mutable IncompatibleQosWatch watch_;
  mutable std::once_flag participant_once_;
  mutable std::unique_ptr<DdsParticipant> participant_;
  mutable std::string join_error_;
};

WireTransport & Instance()
{
  static WireTransport * transport = new WireTransport();  // outlives every endpoint
  return *transport;
}

}  // namespace

Transport & Transport::Get()
{
  return Instance();
}

DdsParticipant * ProcessParticipant()
{
  return Instance().Joined();
}

void RequireProcessParticipant(size_t domain)
{
  // Humble's first node makes the participant, and a node whose participant cannot be made is
  // refused: rmw_fastrtps_cpp/src/init_rmw_context_impl.cpp:59-77
  const std::string & error = Instance().JoinError(domain);
  if (!error.empty()) {
    throw rclcpp::exceptions::RCLError(
            1 /* RCL_RET_ERROR */, error, "failed to initialize rcl node: ");
  }
}

}  // namespace detail
}  // namespace rclcpp
