#include "./dds_participant.hpp"

#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <utility>

#include "./domain_id.hpp"
#include "rclcpp/detail/dds_exit.hpp"
#include "rclcpp/logging.hpp"

namespace rclcpp
{
namespace detail
{
namespace
{

constexpr const char * kLoopback = "127.0.0.1";
// The process's participant once it joined, for the exit hook.
std::atomic<DdsParticipant *> g_joined{nullptr};
// Memory reserved per history slot; larger samples grow their slot.
constexpr uint32_t kInitialSampleSize = 512;

rclcpp::Logger Log() {return rclcpp::get_logger("rclcpp.dds");}

// Encodes and decodes in place: a writer's sample is an OutgoingSample, a reader's an
// IncomingSample, each carrying its message type's codec, so one registered type serves every
// message type of the same DDS name.
class WireDataType : public dds::TopicDataType
{
public:
  explicit WireDataType(const std::string & name)
  {
    setName(name.c_str());
    m_typeSize = kInitialSampleSize;
    m_isGetKeyDefined = false;
  }

  bool serialize(void * data, rtps::SerializedPayload_t * payload) override
  {
    const auto & sample = *static_cast<OutgoingSample *>(data);
    const size_t size = sample.size;
    if (size > payload->max_size) {  // sized by getSerializedSizeProvider
      return false;
    }
    sample.type->serialize_into(sample.message, payload->data);
    payload->length = static_cast<uint32_t>(size);
    payload->encapsulation = CDR_LE;
    return true;
  }

  bool deserialize(rtps::SerializedPayload_t * payload, void * data) override
  {
    auto & sample = *static_cast<IncomingSample *>(data);
    sample.size = payload->length;
    sample.error.clear();
    sample.message = sample.skip ? nullptr :
      sample.type->deserialize(payload->data, payload->length, sample.error);
    return true;  // a malformed sample is reported by its taker
  }

  std::function<uint32_t()> getSerializedSizeProvider(void * data) override
  {
    auto & sample = *static_cast<OutgoingSample *>(data);
    sample.size = static_cast<uint32_t>(sample.type->serialized_size(sample.message));
    return [size = sample.size]() {return size;};
  }

  void * createData() override {return new IncomingSample();}
  void deleteData(void * data) override {delete static_cast<IncomingSample *>(data);}
  bool getKey(void *, rtps::InstanceHandle_t *, bool) override {return false;}
};

// The participant profile of FASTRTPS_DEFAULT_PROFILES_FILE (or DEFAULT_FASTRTPS_PROFILES.xml in
// the working directory) marked as default, with its transports, as a Humble node loads it.
dds::DomainParticipantQos BaseQos()
{
  auto * factory = dds::DomainParticipantFactory::get_instance();
  factory->load_profiles();
  dds::DomainParticipantQos qos = factory->get_default_participant_qos();
  qos.name("/");
  const std::string enclave = "enclave=/;";
  qos.user_data().data_vec(std::vector<rtps::octet>(enclave.begin(), enclave.end()));
  return qos;
}

// Loopback only, as Humble keeps it: UDPv4 allowed on 127.0.0.1 alone, so every socket binds
// 127.0.0.1 (or joins the discovery multicast group on the loopback interface only) and every
// packet leaves from 127.0.0.1, plus shared memory, which never leaves the host either. A
// profile's UDPv4 and shared-memory transports keep their tuning; other kinds are left out.
void ConfineToLoopback(dds::DomainParticipantQos & qos)
{
  using eprosima::fastdds::rtps::SharedMemTransportDescriptor;
  using eprosima::fastdds::rtps::UDPv4TransportDescriptor;
  auto & transport = qos.transport();
  std::vector<std::shared_ptr<eprosima::fastdds::rtps::TransportDescriptorInterface>> kept;
  std::shared_ptr<UDPv4TransportDescriptor> udp;
  bool shared_memory = false;
  if (!transport.use_builtin_transports) {
    for (const auto & descriptor : transport.user_transports) {
      if (auto * profile_udp = dynamic_cast<UDPv4TransportDescriptor *>(descriptor.get())) {
        udp = std::make_shared<UDPv4TransportDescriptor>(*profile_udp);
        udp->interfaceWhiteList = {kLoopback};
        kept.push_back(udp);
      } else if (dynamic_cast<SharedMemTransportDescriptor *>(descriptor.get())) {
        shared_memory = true;
        kept.push_back(descriptor);
      } else {
        RCLCPP_WARN(
          Log(), "ROS_LOCALHOST_ONLY=1: a transport of the profile that is neither UDPv4 nor "
          "shared memory is left out");
      }
    }
  }
  if (!udp) {
    udp = std::make_shared<UDPv4TransportDescriptor>();
    udp->interfaceWhiteList.emplace_back(kLoopback);
    kept.push_back(udp);
  }
  if (!shared_memory) {
    kept.push_back(std::make_shared<SharedMemTransportDescriptor>());
  }
  transport.use_builtin_transports = false;
  transport.user_transports = std::move(kept);
}

// Whether a live participant holds UDP `port` of this host. Fast DDS binds a participant's unicast
// ports without SO_REUSEADDR (only multicast sockets share: src/cpp/rtps/transport/
// UDPv4Transport.cpp, OpenAndBindInputSocket, Fast DDS 2.9), on 127.0.0.1 or on every address, so
// a bind of 127.0.0.1:port fails for as long as it listens, and the kernel frees the port the
// moment its process dies, however it died.
bool UdpPortHeld(uint32_t port)
{
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool held = bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0 &&
    errno == EADDRINUSE;
  close(fd);
  return held;
}

// What a shared-memory port of this host has in /dev/shm: nothing; files but no listener; or a
// live listener's (or files this process may not open, left alone).
enum class PortFiles {kNone, kOwnerGone, kLive};

PortFiles SharedMemoryPortFiles(uint32_t port)
{
  const std::string name = "/dev/shm/fastrtps_port" + std::to_string(port);
  const std::string lock = name + "_el";
  const bool segment = access(name.c_str(), F_OK) == 0;
  if (!segment && access(lock.c_str(), F_OK) != 0) {
    return PortFiles::kNone;
  }
  if (segment && access(name.c_str(), R_OK | W_OK) != 0) {
    return PortFiles::kLive;  // another user's port: Fast DDS could neither open nor reset it
  }
  // A unicast port's listener holds its "_el" lock for as long as it listens; Fast DDS 2.9 resets
  // a port whose lock is free and opens one whose lock file is missing as it stands
  // (src/cpp/rtps/transport/shared_mem/SharedMemGlobal.hpp: Port::is_zombie, open_existing_port,
  // check_port). A missing lock file says nothing of the listener (a clean-up of /dev/shm may
  // have removed a live one's): the caller asks its UDP port.
  const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return errno == ENOENT ? PortFiles::kOwnerGone : PortFiles::kLive;
  }
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);  // lets the lock go again at once
  return free ? PortFiles::kOwnerGone : PortFiles::kLive;
}

// Whether the file at `path` is the one `fd` has open.
bool SameFile(int fd, const std::string & path)
{
  struct stat held{};
  struct stat named{};
  return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Held while a process of ours chooses a participant number of a domain and until the
// participant holds that number's ports, so that processes starting together choose in turn
// (each sees the ports the one before it took). Each holder makes the lock file already locked
// (made under another name and linked into place, which only one process can do) or locks the
// file that stands there, and removes its own file as it lets go; a holder that waits on a
// removed file tries the one that stands there now. A holder that hangs (a process stopped while
// it made its participant) is waited for a bounded time; then the lock moves to a file named
// after the hung one's, which the processes that gave up on it take in turn as they took the
// first.
class NumberingLock
{
public:
  explicit NumberingLock(uint32_t domain)
  {
    std::string path = "/dev/shm/rclcpp_participant_numbers_" + std::to_string(domain);
    while (true) {
      std::string hung;
      const Outcome outcome = Take(path, hung);
      if (outcome == Outcome::kHeld) {
        path_ = path;
        return;
      }
      if (outcome == Outcome::kFailed) {
        RCLCPP_WARN(
          Log(), "Cannot make %s (%s); the participant number is chosen without it",
          path.c_str(), std::strerror(errno));
        return;
      }
      const std::string next = path + "." + hung;
      RCLCPP_WARN(
        Log(), "%s stays locked; the participant number is chosen under %s", path.c_str(),
        next.c_str());
      path = next;
    }
  }

  ~NumberingLock()
  {
    if (fd_ >= 0) {
      if (SameFile(fd_, path_)) {  // not a file a newcomer made after ours was removed
        unlink(path_.c_str());
      }
      close(fd_);
    }
  }

  NumberingLock(const NumberingLock &) = delete;
  NumberingLock & operator=(const NumberingLock &) = delete;

private:
  enum class Outcome {kHeld, kHung, kFailed};

  static constexpr auto kLongestWait = std::chrono::seconds(5);
  static constexpr auto kRetry = std::chrono::milliseconds(2);

  // Takes the lock file at `path`; kHung (with `hung` naming the file: its device and inode)
  // once one holder kept it kLongestWait. The wait is counted afresh for each holder: processes
  // starting together hold it in turn, and only one that hangs is given up on.
  Outcome Take(const std::string & path, std::string & hung)
  {
    while (true) {
      if (MakeLocked(path)) {
        return Outcome::kHeld;
      }
      if (errno != EEXIST) {
        return Outcome::kFailed;
      }
      fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) {
        if (errno == ENOENT) {
          continue;  // removed by its holder meanwhile: make it
        }
        return Outcome::kFailed;
      }
      const auto give_up = std::chrono::steady_clock::now() + kLongestWait;
      while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() >= give_up) {
          struct stat held{};
          fstat(fd_, &held);
          hung = std::to_string(held.st_dev) + "_" + std::to_string(held.st_ino);
          Release();
          return Outcome::kHung;
        }
        std::this_thread::sleep_for(kRetry);
      }
      if (SameFile(fd_, path)) {
        return Outcome::kHeld;
      }
      Release();  // removed by the holder before us: take the file that stands there now
    }
  }

  // Makes the lock file at `path` locked before it appears there: made and locked under a name of
  // this process's own, then linked to `path`, which fails with EEXIST when a file stands there
  // (link(2)).
  bool MakeLocked(const std::string & path)
  {
    const std::string own = path + ".making." + std::to_string(getpid());
    fd_ = open(own.c_str(), O_RDONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      return false;
    }
    const bool made = flock(fd_, LOCK_EX | LOCK_NB) == 0 && link(own.c_str(), path.c_str()) == 0;
    const int error = errno;
    unlink(own.c_str());
    if (!made) {
      Release();
    }
    errno = error;
    return made;
  }

  void Release()
  {
    close(fd_);
    fd_ = -1;
  }

  std::string path_;
  int fd_ = -1;
};

// Fast DDS numbers a participant left to itself with the first number whose ports are free, and
// the ports of a killed participant are free again at once. But processes that talked to the
// killed one keep its shared-memory ports open until Fast DDS's health check gives them up: a
// restarted process that took the same number at once and remade those ports would not be heard
// by them meanwhile. So the number is the first whose ports have no files at all; once every
// number has files, the first whose ports have no listener is taken again (Fast DDS resets or
// reopens such a port when it opens it), so ended and killed processes never use the numbers up.
void ChooseParticipantNumber(dds::DomainParticipantQos & qos, uint32_t domain)
{
  auto & wire = qos.wire_protocol();
  const auto & ports = wire.port;
  const uint32_t domain_base = ports.portBase + ports.domainIDGain * domain;
  int32_t reclaimable = -1;
  for (uint32_t id = 0; ports.participantIDGain * id + ports.offsetd3 < ports.domainIDGain; ++id) {
    const uint32_t step = ports.participantIDGain * id;
    // The number's unicast ports: metatraffic at offsetd1 (fastdds/rtps/common/PortParameters.h:100),
    // user data at offsetd3 (:45, the RTPS well-known user unicast port), Fast DDS 2.9.1
    const uint32_t metatraffic_port = domain_base + ports.offsetd1 + step;
    const uint32_t user_port = domain_base + ports.offsetd3 + step;
    if (UdpPortHeld(metatraffic_port) || UdpPortHeld(user_port)) {
      continue;  // a live participant's, whatever its shared-memory files say
    }
    const PortFiles metatraffic = SharedMemoryPortFiles(metatraffic_port);
    const PortFiles user = SharedMemoryPortFiles(user_port);
    if (metatraffic == PortFiles::kNone && user == PortFiles::kNone) {
      wire.participant_id = static_cast<int32_t>(id);
      return;
    }
    if (reclaimable < 0 && metatraffic != PortFiles::kLive && user != PortFiles::kLive) {
      reclaimable = static_cast<int32_t>(id);
    }
  }
  if (reclaimable >= 0) {
    wire.participant_id = reclaimable;
    return;
  }
  RCLCPP_WARN(
    Log(), "Every participant number of DDS domain %u is held by a live process; Fast DDS "
    "numbers this one itself", domain);
}

std::string ToString(const eprosima::fastrtps::string_255 & text) {return text.to_string();}

}  // namespace

namespace
{

// The environment's transport settings, for a participant of any domain.
DdsSettings TransportSettingsFromEnvironment()
{
  DdsSettings settings;
  const char * range = std::getenv("ROS_AUTOMATIC_DISCOVERY_RANGE");
  if (range && std::string(range) == "OFF") {
    settings.enabled = false;
  }
  const char * localhost = std::getenv("ROS_LOCALHOST_ONLY");
  settings.localhost_only = (localhost && std::string(localhost) == "1") ||
    (range && std::string(range) == "LOCALHOST");
  return settings;
}

// One past 232 (no ports Fast DDS can number) is kept, so that no participant can be made in it.
uint32_t ClampDomain(size_t domain)
{
  return static_cast<uint32_t>(std::min<size_t>(domain, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

DdsSettings DdsSettings::FromEnvironment()
{
  DdsSettings settings = TransportSettingsFromEnvironment();
  // rclcpp::init refused a ROS_DOMAIN_ID that is no number.
  const DomainIdReading domain = ReadDomainIdFromEnvironment();
  if (!domain.error.empty()) {
    RCLCPP_ERROR(Log(), "%s; this process joins no DDS domain", domain.error.c_str());
    settings.enabled = false;
  } else if (domain.set) {
    settings.domain_id = ClampDomain(domain.value);
  }
  return settings;
}

// Humble's participant joins the context's domain: rcl/src/rcl/init.c:147-155 (the init options'
// domain id, else rcl_get_default_domain_id), rmw_fastrtps_cpp init_rmw_context_impl.cpp:59-77.
DdsSettings DdsSettings::ForDomain(size_t domain)
{
  DdsSettings settings = TransportSettingsFromEnvironment();
  settings.domain_id = ClampDomain(domain);
  return settings;
}

namespace
{

// Fast DDS ends the process (exit(EXIT_FAILURE)) for a port past 65535 instead of failing the
// participant: fastdds/rtps/common/PortParameters.h:74-83 (getMulticastPort), :100-109
// (getUnicastPort), Fast DDS 2.9.1
bool PortsPass65535(const dds::DomainParticipantQos & qos, uint32_t domain)
{
  const auto & ports = qos.wire_protocol().port;
  const int32_t number = std::max(qos.wire_protocol().participant_id, 0);
  const uint64_t highest = uint64_t{ports.portBase} + uint64_t{ports.domainIDGain} * domain +
    std::max({uint64_t{ports.offsetd0}, uint64_t{ports.offsetd2},
      uint64_t{ports.participantIDGain} * static_cast<uint64_t>(number) +
      std::max(ports.offsetd1, ports.offsetd3)});
  return highest > 65535;
}

}  // namespace

dds::DomainParticipant * CreateParticipant(
  uint32_t domain, const dds::DomainParticipantQos & qos,
  dds::DomainParticipantListener * listener, const dds::StatusMask & mask)
{
  dds::DomainParticipantQos numbered = qos;
  std::unique_ptr<NumberingLock> numbering;  // until the participant holds its ports
  if (numbered.wire_protocol().participant_id < 0 && !PortsPass65535(numbered, domain)) {
    numbering = std::make_unique<NumberingLock>(domain);
    ChooseParticipantNumber(numbered, domain);
  }
  if (PortsPass65535(numbered, domain)) {
    RCLCPP_ERROR(
      Log(), "Cannot join DDS domain %u: its ports would pass 65535 (domains run from 0 to 232)",
      domain);
    return nullptr;
  }
  return dds::DomainParticipantFactory::get_instance()->create_participant(
    domain, numbered, listener, mask);
}

dds::DomainParticipantQos ParticipantQos(const DdsSettings & settings)
{
  auto qos = BaseQos();
  if (settings.localhost_only) {
    ConfineToLoopback(qos);
  }
  return qos;
}

std::unique_ptr<DdsParticipant> DdsParticipant::Create(
  const DdsSettings & settings, std::function<void()> graph_changed,
  EndpointHandler remote_endpoint)
{
  if (!settings.enabled) {
    return nullptr;
  }
  std::unique_ptr<DdsParticipant> self(
    new DdsParticipant(std::move(graph_changed), std::move(remote_endpoint)));
  const auto qos = ParticipantQos(settings);
  // Only discovery goes to the participant: with "data on readers" it would take every reader's
  // "data available" from the readers' own listeners.
  self->participant_ = CreateParticipant(
    settings.domain_id, qos, self.get(), dds::StatusMask::none());
  if (!self->participant_) {
    RCLCPP_ERROR(
      Log(), "Cannot join DDS domain %u; this process reaches no other process",
      settings.domain_id);
    return nullptr;
  }
  self->open_ = true;
  self->prefix_ = self->participant_->guid().guidPrefix;
  self->publisher_ = self->participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
  self->subscriber_ = self->participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
  if (!self->publisher_ || !self->subscriber_) {
    RCLCPP_ERROR(Log(), "Cannot create the DDS publisher and subscriber");
    return nullptr;
  }
  g_joined = self.get();
  return self;
}

DdsParticipant::~DdsParticipant()
{
  DdsParticipant * self = this;
  g_joined.compare_exchange_strong(self, nullptr);
  Close();
}

void DdsParticipant::Close()
{
  std::lock_guard<std::mutex> lock(entities_mutex_);
  if (!participant_) {
    return;
  }
  open_.store(false, std::memory_order_release);
  participant_->set_listener(nullptr);
  participant_->delete_contained_entities();
  dds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
  participant_ = nullptr;
  publisher_ = nullptr;
  subscriber_ = nullptr;
  topics_.clear();
}

void CloseDdsParticipantBeforeExit()
{
  if (auto * participant = g_joined.load()) {
    participant->Close();
  }
}

dds::Topic * DdsParticipant::GetTopic(const std::string & topic_name, const std::string & type_name)
{
  std::lock_guard<std::mutex> lock(entities_mutex_);
  if (!participant_) {
    return nullptr;
  }
  auto it = topics_.find(topic_name);
  if (it != topics_.end()) {
    if (it->second->get_type_name() != type_name) {
      RCLCPP_WARN(
        Log(), "DDS topic '%s' is used with types '%s' and '%s'; the second stays in process",
        topic_name.c_str(), it->second->get_type_name().c_str(), type_name.c_str());
      return nullptr;
    }
    return it->second;
  }
  if (!participant_->find_type(type_name).get()) {
    dds::TypeSupport type(new WireDataType(type_name));
    if (type.register_type(participant_) != ReturnCode_t::RETCODE_OK) {
      return nullptr;
    }
  }
  auto * topic = participant_->create_topic(topic_name, type_name, dds::TOPIC_QOS_DEFAULT);
  if (topic) {
    topics_.emplace(topic_name, topic);
  }
  return topic;
}

namespace
{

eprosima::fastrtps::Duration_t ToDds(std::chrono::nanoseconds duration)
{
  if (duration == std::chrono::nanoseconds::max()) {
    return eprosima::fastrtps::c_TimeInfinite;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  return eprosima::fastrtps::Duration_t(
    static_cast<int32_t>(seconds.count()), static_cast<uint32_t>((duration - seconds).count()));
}

std::chrono::nanoseconds FromDds(const eprosima::fastrtps::Duration_t & duration)
{
  if (duration == eprosima::fastrtps::c_TimeInfinite) {
    return std::chrono::nanoseconds::max();
  }
  return std::chrono::seconds(duration.seconds) + std::chrono::nanoseconds(duration.nanosec);
}

// ROS 2's QoS as Humble gives it to Fast DDS; the policies that decide a match come from the
// matching rule's own reading of it, so both agree.
template<typename QosT>
void MapQos(const rmw_qos_profile_t & in, QosT & out)
{
  const MatchQos match = MatchQos::FromRmw(in);
  out.reliability().kind = match.reliable ?
    dds::RELIABLE_RELIABILITY_QOS : dds::BEST_EFFORT_RELIABILITY_QOS;
  // Fast DDS writers default to transient local; ROS 2's default is volatile.
  out.durability().kind = match.durability == MatchQos::kTransientLocal ?
    dds::TRANSIENT_LOCAL_DURABILITY_QOS : dds::VOLATILE_DURABILITY_QOS;
  out.deadline().period = ToDds(match.deadline);
  out.lifespan().duration = ToDds(DdsDuration(in.lifespan));
  out.liveliness().kind = match.liveliness == MatchQos::kManualByTopic ?
    dds::MANUAL_BY_TOPIC_LIVELINESS_QOS : dds::AUTOMATIC_LIVELINESS_QOS;
  out.liveliness().lease_duration = ToDds(match.lease);
  if (match.lease != std::chrono::nanoseconds::max()) {
    // Announced well within the lease, as Humble does (Fast DDS asks for less than 70 %).
    out.liveliness().announcement_period = ToDds(match.lease * 2 / 3);
  }
  if (in.history == RMW_QOS_POLICY_HISTORY_KEEP_ALL) {
    out.history().kind = dds::KEEP_ALL_HISTORY_QOS;
  } else {
    out.history().kind = dds::KEEP_LAST_HISTORY_QOS;
    out.history().depth = in.depth > 0 ? static_cast<int32_t>(in.depth) : 1;
  }
  out.endpoint().history_memory_policy = rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
  out.data_sharing().off();
}

// What another participant's endpoint announced of the policies that decide a match.
template<typename QosT>
MatchQos AnnouncedQos(const QosT & in)
{
  MatchQos out;
  out.reliable = in.m_reliability.kind == dds::RELIABLE_RELIABILITY_QOS;
  switch (in.m_durability.kind) {
    case dds::VOLATILE_DURABILITY_QOS: out.durability = MatchQos::kVolatile; break;
    case dds::TRANSIENT_LOCAL_DURABILITY_QOS: out.durability = MatchQos::kTransientLocal; break;
    case dds::TRANSIENT_DURABILITY_QOS: out.durability = MatchQos::kTransient; break;
    default: out.durability = MatchQos::kPersistent; break;
  }
  out.deadline = FromDds(in.m_deadline.period);
  switch (in.m_liveliness.kind) {
    case dds::AUTOMATIC_LIVELINESS_QOS: out.liveliness = MatchQos::kAutomatic; break;
    case dds::MANUAL_BY_PARTICIPANT_LIVELINESS_QOS:
      out.liveliness = MatchQos::kManualByParticipant;
      break;
    default: out.liveliness = MatchQos::kManualByTopic; break;
  }
  out.lease = FromDds(in.m_liveliness.lease_duration);
  return out;
}

}  // namespace

dds::DataWriter * DdsParticipant::CreateWriter(
  dds::Topic * topic, const rmw_qos_profile_t & qos, dds::DataWriterListener * listener)
{
  dds::DataWriterQos writer_qos = dds::DATAWRITER_QOS_DEFAULT;
  MapQos(qos, writer_qos);
  writer_qos.publish_mode().kind = dds::SYNCHRONOUS_PUBLISH_MODE;
  std::lock_guard<std::mutex> lock(entities_mutex_);
  if (!publisher_) {
    return nullptr;
  }
  return publisher_->create_datawriter(topic, writer_qos, listener, dds::StatusMask::all());
}

dds::DataReader * DdsParticipant::CreateReader(
  dds::Topic * topic, const rmw_qos_profile_t & qos, dds::DataReaderListener * listener)
{
  dds::DataReaderQos reader_qos = dds::DATAREADER_QOS_DEFAULT;
  MapQos(qos, reader_qos);
  std::lock_guard<std::mutex> lock(entities_mutex_);
  if (!subscriber_) {
    return nullptr;
  }
  return subscriber_->create_datareader(topic, reader_qos, listener, dds::StatusMask::all());
}

void DdsParticipant::DeleteWriter(dds::DataWriter * writer)
{
  std::lock_guard<std::mutex> lock(entities_mutex_);
  if (writer && publisher_) {
    writer->set_listener(nullptr);
    publisher_->delete_datawriter(writer);
  }
}

void DdsParticipant::DeleteReader(dds::DataReader * reader)
{
  std::lock_guard<std::mutex> lock(entities_mutex_);
  if (reader && subscriber_) {
    reader->set_listener(nullptr);
    subscriber_->delete_datareader(reader);
  }
}

size_t DdsParticipant::CountRemote(const std::string & topic_name, bool writers) const
{
  std::lock_guard<std::mutex> lock(graph_mutex_);
  return static_cast<size_t>(std::count_if(
      endpoints_.begin(), endpoints_.end(), [&](const auto & entry) {
        return !entry.second.local && entry.second.is_writer == writers &&
        entry.second.topic == topic_name;
      }));
}

std::vector<GraphEndpoint> DdsParticipant::RemoteEndpoints(const std::string & topic_name) const
{
  std::lock_guard<std::mutex> lock(graph_mutex_);
  std::vector<GraphEndpoint> out;
  for (const auto & entry : endpoints_) {
    if (!entry.second.local && entry.second.topic == topic_name) {
      out.push_back(entry.second);
    }
  }
  return out;
}

std::vector<GraphEndpoint> DdsParticipant::Endpoints() const
{
  std::lock_guard<std::mutex> lock(graph_mutex_);
  std::vector<GraphEndpoint> out;
  out.reserve(endpoints_.size());
  for (const auto & entry : endpoints_) {
    out.push_back(entry.second);
  }
  return out;
}

std::map<rtps::GUID_t, GraphEndpoint> DdsParticipant::EndpointsByGuid() const
{
  std::lock_guard<std::mutex> lock(graph_mutex_);
  return endpoints_;
}

void DdsParticipant::Record(const rtps::GUID_t & guid, GraphEndpoint endpoint, bool removed)
{
  endpoint.local = IsLocal(guid);
  {
    std::lock_guard<std::mutex> lock(graph_mutex_);
    if (removed) {
      endpoints_.erase(guid);
    } else {
      endpoints_[guid] = endpoint;
    }
  }
  if (!removed && !endpoint.local && remote_endpoint_) {
    remote_endpoint_(endpoint);
  }
  graph_changed_();
}

void DdsParticipant::on_participant_discovery(
  dds::DomainParticipant *, rtps::ParticipantDiscoveryInfo && info)
{
  if (info.status != rtps::ParticipantDiscoveryInfo::REMOVED_PARTICIPANT &&
    info.status != rtps::ParticipantDiscoveryInfo::DROPPED_PARTICIPANT)
  {
    return;
  }
  const auto gone = info.info.m_guid.guidPrefix;
  {
    std::lock_guard<std::mutex> lock(graph_mutex_);
    for (auto it = endpoints_.begin(); it != endpoints_.end(); ) {
      it = it->first.guidPrefix == gone ? endpoints_.erase(it) : std::next(it);
    }
  }
  graph_changed_();
}

void DdsParticipant::on_subscriber_discovery(
  dds::DomainParticipant *, rtps::ReaderDiscoveryInfo && info)
{
  const auto & reader = info.info;
  Record(
    reader.guid(), GraphEndpoint{ToString(reader.topicName()), ToString(reader.typeName()), false,
      false, AnnouncedQos(reader.m_qos)},
    info.status == rtps::ReaderDiscoveryInfo::REMOVED_READER);
}

void DdsParticipant::on_publisher_discovery(
  dds::DomainParticipant *, rtps::WriterDiscoveryInfo && info)
{
  const auto & writer = info.info;
  Record(
    writer.guid(), GraphEndpoint{ToString(writer.topicName()), ToString(writer.typeName()), true,
      false, AnnouncedQos(writer.m_qos)},
    info.status == rtps::WriterDiscoveryInfo::REMOVED_WRITER);
}

void GuidToRequestId(const rtps::GUID_t & guid, rmw_request_id_t & id)
{
  static_assert(sizeof(id.writer_guid) == rtps::GuidPrefix_t::size + rtps::EntityId_t::size);
  std::memcpy(id.writer_guid, guid.guidPrefix.value, rtps::GuidPrefix_t::size);
  std::memcpy(
    id.writer_guid + rtps::GuidPrefix_t::size, guid.entityId.value, rtps::EntityId_t::size);
}

bool RequestIdIsRemote(const rmw_request_id_t & id)
{
  for (size_t i = rtps::GuidPrefix_t::size; i < sizeof(id.writer_guid); ++i) {
    if (id.writer_guid[i] != 0) {
      return true;
    }
  }
  return false;
}

rtps::GUID_t RequestIdToGuid(const rmw_request_id_t & id)
{
  rtps::GUID_t guid;
  std::memcpy(guid.guidPrefix.value, id.writer_guid, rtps::GuidPrefix_t::size);
  std::memcpy(
    guid.entityId.value, id.writer_guid + rtps::GuidPrefix_t::size, rtps::EntityId_t::size);
  return guid;
}

namespace
{

bool StripAffixes(const std::string & text, const std::string & prefix, const std::string & suffix,
  std::string & out)
{
  if (text.size() < prefix.size() + suffix.size() || text.compare(0, prefix.size(), prefix) != 0 ||
    text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
  {
    return false;
  }
  out = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  return true;
}

// "pkg::msg::dds_::Name_" -> "pkg/msg/Name"
bool RosTypeName(const std::string & dds_type, const std::string & suffix, std::string & out)
{
  auto marker = dds_type.find("::dds_::");
  std::string name;
  if (marker == std::string::npos ||
    !StripAffixes(dds_type.substr(marker + 8), "", suffix, name) || name.empty())
  {
    return false;
  }
  std::string prefix = dds_type.substr(0, marker);
  auto separator = prefix.find("::");
  if (separator == std::string::npos) {
    return false;
  }
  out = prefix.substr(0, separator) + "/" + prefix.substr(separator + 2) + "/" + name;
  return true;
}

}  // namespace

bool RosNameAndType(
  const GraphEndpoint & endpoint, bool services, std::string & name, std::string & type)
{
  if (!services) {
    return StripAffixes(endpoint.topic, "rt", "", name) && RosTypeName(endpoint.type, "_", type);
  }
  return StripAffixes(endpoint.topic, "rq", "Request", name) &&
         RosTypeName(endpoint.type, "_Request_", type);
}

rmw_dds_common::msg::Gid GuidToGid(const rtps::GUID_t & guid)
{
  rmw_dds_common::msg::Gid gid;
  std::memcpy(gid.data.data(), guid.guidPrefix.value, rtps::GuidPrefix_t::size);
  std::memcpy(
    gid.data.data() + rtps::GuidPrefix_t::size, guid.entityId.value, rtps::EntityId_t::size);
  return gid;
}

int64_t ToInt64(const rtps::SequenceNumber_t & sequence)
{
  return static_cast<int64_t>((static_cast<uint64_t>(sequence.high) << 32) | sequence.low);
}

}  // namespace detail
}  // namespace rclcpp
