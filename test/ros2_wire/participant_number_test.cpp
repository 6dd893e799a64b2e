// Participants that take numbers beyond the first few of the domain (the first ones' shared-memory
// ports are held by other or killed processes, or a profile numbers them) still meet each other
// on loopback, as the first numbers do.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>
#include <gtest/gtest.h>

#include "dds_participant.hpp"
#include "ros2_wire/process_view.h"
#include "ros2_wire/wire_test_env.h"
#include "startup/child_process.h"
#include "support/ros/wait.h"

namespace
{

using namespace std::chrono_literals;
namespace dds = eprosima::fastdds::dds;

// Longer than several of Fast DDS's announcement periods (3 s): a pair that can only meet by
// chance of a later announcement would have met by then too. Grows with a sanitizer's slowdown:
// processes starting together take the numbering lock in turn, each slower under it.
constexpr auto kMeetWait = 10s * velkaron_test::kSanitizerSlowdown;

class Meetings : public dds::DomainParticipantListener
{
public:
  void on_participant_discovery(
    dds::DomainParticipant *, eprosima::fastrtps::rtps::ParticipantDiscoveryInfo && info) override
  {
    if (info.status == eprosima::fastrtps::rtps::ParticipantDiscoveryInfo::DISCOVERED_PARTICIPANT) {
      ++met;
    }
  }

  std::atomic<int> met{0};
};

struct Participant
{
  // Of this program's domain unless `domain` is given.
  explicit Participant(int32_t number, int domain = -1)
  {
    wire_test::DomainId();
    const auto settings = rclcpp::detail::DdsSettings::FromEnvironment();
    auto qos = rclcpp::detail::ParticipantQos(settings);
    qos.wire_protocol().participant_id = number;
    participant = dds::DomainParticipantFactory::get_instance()->create_participant(
      domain < 0 ? settings.domain_id : static_cast<uint32_t>(domain), qos, &meetings,
      dds::StatusMask::none());
  }

  ~Participant()
  {
    if (participant) {
      dds::DomainParticipantFactory::get_instance()->delete_participant(participant);
    }
  }

  Meetings meetings;
  dds::DomainParticipant * participant = nullptr;
};

TEST(ParticipantNumbers, TwoParticipantsNumberedBeyondTheFirstFourMeetOnLoopback)
{
  Participant first(40);
  ASSERT_NE(nullptr, first.participant);
  Participant second(41);
  ASSERT_NE(nullptr, second.participant);
  EXPECT_TRUE(velkaron_test::WaitUntil(
    [&] {return first.meetings.met > 0 && second.meetings.met > 0;}, kMeetWait));
}

// A node of a context whose init options set a domain joins that domain, whatever ROS_DOMAIN_ID
// says: another domain, or a text that is no number (read only when the options set none).
TEST(ParticipantNumbers, ANodeJoinsTheDomainItsInitOptionsSet)
{
  const int own = wire_test::DomainId();
  const int other = wire_test::OtherDomainId();
  ASSERT_GE(other, 0);
  for (const std::string & environment_domain : {std::to_string(own), std::string("abc")}) {
    SCOPED_TRACE("ROS_DOMAIN_ID=" + environment_domain);
    Participant observer(0, other);
    ASSERT_NE(nullptr, observer.participant);
    startup_test::ChildProcess node(
      NUMBER_HOLDER_EXE, {"--node-in-domain", std::to_string(other)},
      {{"ROS_DOMAIN_ID", environment_domain}, {"ROS_AUTOMATIC_DISCOVERY_RANGE", "LOCALHOST"},
        {"ROS_LOCALHOST_ONLY", "1"}});
    ASSERT_TRUE(node.WaitForLine("node up", kMeetWait)) << node.Stderr();
    EXPECT_TRUE(velkaron_test::WaitUntil([&] {return observer.meetings.met > 0;}, kMeetWait))
      << node.Stderr();
    node.Signal(SIGTERM);
    EXPECT_TRUE(node.Wait(kMeetWait));
  }
  wire_test::RemoveDeadPortsOfDomain(other);
}

// Whether a live process holds the shared-memory port's listener lock.
bool PortHeld(uint32_t port)
{
  const int fd = open(("/dev/shm/fastrtps_port" + std::to_string(port) + "_el").c_str(), O_RDONLY);
  if (fd < 0) {
    return false;
  }
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held;
}

// A process killed with signal 9 leaves the shared-memory ports of its numbers in /dev/shm with
// no owner. Once every number of the domain has files, such a number is taken again, without a
// warning: killed processes never use the domain's numbers up. (The domain here has five numbers:
// its participants' ports are 50 apart.)
TEST(ParticipantNumbers, NumbersOfAProcessKilledWithSignal9AreTakenAgain)
{
  startup_test::TempDir dir;
  const std::string profile = dir.Write("five_numbers.xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<dds xmlns=\"http://www.eprosima.com/XMLSchemas/fastRTPS_Profiles\"><profiles>\n"
      "  <participant profile_name=\"five\" is_default_profile=\"true\">\n"
      "    <rtps><port><participantIDGain>50</participantIDGain></port></rtps>\n"
      "  </participant>\n"
      "</profiles></dds>\n");
  const int domain = wire_test::OtherDomainId();
  ASSERT_GE(domain, 0);
  wire_test::RemoveDeadPortsOfDomain(domain);
  const std::map<std::string, std::string> environment{
    {"ROS_DOMAIN_ID", std::to_string(domain)}, {"FASTRTPS_DEFAULT_PROFILES_FILE", profile},
    {"ROS_AUTOMATIC_DISCOVERY_RANGE", "LOCALHOST"}, {"ROS_LOCALHOST_ONLY", "1"}};
  std::vector<std::string> killed_files;
  {
    startup_test::ChildProcess holder(NUMBER_HOLDER_EXE, {"5"}, environment);
    ASSERT_TRUE(holder.WaitForLine("holding 0 1 2 3 4", kMeetWait)) << holder.Stderr();
    killed_files = wire_test::SharedMemoryFiles(std::to_string(holder.Pid()));
    holder.Signal(SIGKILL);
    ASSERT_TRUE(holder.Wait(kMeetWait));
  }
  const uint32_t metatraffic = 7400 + 250 * static_cast<uint32_t>(domain) + 10;
  for (uint32_t number = 0; number < 5; ++number) {
    EXPECT_FALSE(PortHeld(metatraffic + 50 * number)) << "number " << number;
  }
  // New processes take those numbers back, lowest first, each while the others live.
  std::vector<std::unique_ptr<startup_test::ChildProcess>> newcomers;
  for (int number = 0; number < 2; ++number) {
    newcomers.push_back(
      std::make_unique<startup_test::ChildProcess>(NUMBER_HOLDER_EXE, std::vector<std::string>{},
      environment));
    auto & newcomer = *newcomers.back();
    EXPECT_TRUE(newcomer.WaitForLine("holding " + std::to_string(number), kMeetWait))
      << newcomer.Stdout() << newcomer.Stderr();
    EXPECT_TRUE(PortHeld(metatraffic + 50 * static_cast<uint32_t>(number)));
    EXPECT_EQ(std::string::npos, newcomer.Stderr().find("Every participant number"))
      << newcomer.Stderr();
  }
  for (auto & newcomer : newcomers) {
    newcomer->Signal(SIGTERM);
    EXPECT_TRUE(newcomer->Wait(kMeetWait));
  }
  wire_test::RemoveFilesOfDeadOwners(killed_files);
  wire_test::RemoveDeadPortsOfDomain(domain);
}


// A domain of this program's own whose participants' ports are 50 apart: five numbers. Starts and
// ends without port files of those numbers (a port whose listener ended in order while a killed
// process still mapped it keeps its segment, with no lock file, for good).
class FiveNumbers : public ::testing::Test
{
protected:
  void SetUp() override
  {
    domain_ = wire_test::OtherDomainId();
    ASSERT_GE(domain_, 0);
    RemovePortFiles();
    environment_ = {
      {"ROS_DOMAIN_ID", std::to_string(domain_)},
      {"FASTRTPS_DEFAULT_PROFILES_FILE", dir_.Write("five_numbers.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<dds xmlns=\"http://www.eprosima.com/XMLSchemas/fastRTPS_Profiles\"><profiles>\n"
        "  <participant profile_name=\"five\" is_default_profile=\"true\">\n"
        "    <rtps><port><participantIDGain>50</participantIDGain></port></rtps>\n"
        "  </participant>\n"
        "</profiles></dds>\n")},
      {"ROS_AUTOMATIC_DISCOVERY_RANGE", "LOCALHOST"}, {"ROS_LOCALHOST_ONLY", "1"}};
  }

  void TearDown() override {RemovePortFiles();}

  uint32_t MetatrafficPort(uint32_t number) const
  {
    return 7400 + 250 * static_cast<uint32_t>(domain_) + 10 + 50 * number;
  }

  void RemovePortFiles() const
  {
    for (uint32_t number = 0; number < 5; ++number) {
      for (uint32_t port : {MetatrafficPort(number), MetatrafficPort(number) + 1}) {
        const std::string name = "fastrtps_port" + std::to_string(port);
        unlink(("/dev/shm/" + name).c_str());
        unlink(("/dev/shm/" + name + "_el").c_str());
        unlink(("/dev/shm/sem." + name + "_mutex").c_str());
      }
    }
  }

  std::unique_ptr<startup_test::ChildProcess> Holder(const std::string & count = "1") const
  {
    return std::make_unique<startup_test::ChildProcess>(
      NUMBER_HOLDER_EXE, std::vector<std::string>{count}, environment_);
  }

  // The numbers a holder printed, once it printed them.
  static std::string Numbers(startup_test::ChildProcess & holder)
  {
    if (!velkaron_test::WaitUntil(
        [&] {return holder.Stdout().find('\n') != std::string::npos;}, kMeetWait))
    {
      return "(none) " + holder.Stderr();
    }
    const std::string out = holder.Stdout();
    return out.substr(0, out.find('\n'));
  }

  static void End(startup_test::ChildProcess & holder, int signal)
  {
    holder.Signal(signal);
    EXPECT_TRUE(holder.Wait(kMeetWait));
  }

  startup_test::TempDir dir_;
  int domain_ = -1;
  std::map<std::string, std::string> environment_;
};

// The ports a process ends in order are kept by the processes that wrote to them; when that
// writer is then killed with signal 9 (a controller that answered tool calls), the ports keep
// their segment but no lock file: nobody listens and nobody writes. Such numbers are taken again
// once every number has files, and no process warns that live ones hold them all.
TEST_F(FiveNumbers, NumbersWhoseListenerEndedAndWhoseWriterWasKilledAreTakenAgain)
{
  auto writer = Holder("1");
  ASSERT_EQ("holding 0", Numbers(*writer));
  auto listener = Holder("4");
  ASSERT_EQ("holding 1 2 3 4", Numbers(*listener));
  // The writer has met the listener's participants and opened their ports.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      const auto files = wire_test::SharedMemoryFiles(std::to_string(writer->Pid()));
      for (uint32_t number = 1; number < 5; ++number) {
        const std::string port = "/dev/shm/fastrtps_port" + std::to_string(MetatrafficPort(number));
        if (std::find(files.begin(), files.end(), port) == files.end()) {
          return false;
        }
      }
      return true;
    }, kMeetWait));
  End(*listener, SIGTERM);
  End(*writer, SIGKILL);

  auto first = Holder();
  EXPECT_EQ("holding 0", Numbers(*first));
  auto second = Holder();
  EXPECT_EQ("holding 1", Numbers(*second));
  EXPECT_EQ(std::string::npos, second->Stderr().find("Every participant number"))
    << second->Stderr();
  End(*first, SIGTERM);
  End(*second, SIGTERM);
}

// Two processes that start together while a killed process's numbers are free each take a number
// of their own (rounds, as the two race).
TEST_F(FiveNumbers, TwoProcessesStartingTogetherTakeDistinctReclaimedNumbers)
{
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      auto killed = Holder("5");
      ASSERT_EQ("holding 0 1 2 3 4", Numbers(*killed));
      End(*killed, SIGKILL);
    }
    auto one = Holder();
    auto other = Holder();
    const std::string first = Numbers(*one);
    const std::string second = Numbers(*other);
    EXPECT_NE(first, second);
    End(*one, SIGTERM);
    End(*other, SIGTERM);
    RemovePortFiles();
  }
}

// The lock file under which the processes of `domain` choose their participant numbers.
std::string NumberingLockPath(int domain)
{
  return "/dev/shm/rclcpp_participant_numbers_" + std::to_string(domain);
}

// Whether some process holds the numbering lock file that stands at `path` now.
bool NumberingLockHeld(const std::string & path)
{
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held;
}

// Stops `holder` (SIGSTOP) while it holds the domain's numbering lock, as a process stopped in a
// debugger or by a terminal's Ctrl-Z amid making its participant; true once it is stopped there.
bool StopInsideNumberingLock(startup_test::ChildProcess & holder, const std::string & path)
{
  return velkaron_test::WaitUntil([&] {
      if (!NumberingLockHeld(path)) {
        return false;
      }
      holder.Signal(SIGSTOP);
      // Stopped: nobody else of this domain runs, so a lock still held is the holder's.
      if (NumberingLockHeld(path)) {
        return true;
      }
      holder.Signal(SIGCONT);
      return false;
    }, kMeetWait);
}

// A live process keeps its number although its ports' lock files were removed (an operator's
// clean-up of /dev/shm, say): its ports still have their listener, and a newcomer that took the
// number would listen on the same shared-memory queue (two listeners on one unicast port, each
// woken for only some of the samples) while its UDP port is moved past the domain's numbers.
TEST_F(FiveNumbers, ANumberWhoseLiveListenerLostItsLockFilesIsNotTakenAgain)
{
  auto live = Holder("5");
  ASSERT_EQ("holding 0 1 2 3 4", Numbers(*live));
  for (uint32_t port : {MetatrafficPort(2), MetatrafficPort(2) + 1}) {
    ASSERT_EQ(0, unlink(("/dev/shm/fastrtps_port" + std::to_string(port) + "_el").c_str()));
  }
  auto newcomer = Holder();
  EXPECT_NE("holding 2", Numbers(*newcomer)) << newcomer->Stderr();
  End(*newcomer, SIGTERM);
  End(*live, SIGTERM);
}

// A process stopped while it holds the numbering lock makes the others wait their bound, after
// which they choose without it; those that waited together must still not choose together.
TEST_F(FiveNumbers, ProcessesThatOutwaitAStoppedHolderTakeDistinctNumbers)
{
  const std::string path = NumberingLockPath(domain_);
  auto stopped = Holder("5");
  ASSERT_TRUE(StopInsideNumberingLock(*stopped, path));
  std::vector<std::unique_ptr<startup_test::ChildProcess>> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(Holder());
  }
  std::set<std::string> numbers;
  for (auto & waiter : waiters) {
    const std::string number = Numbers(*waiter);
    EXPECT_NE(std::string::npos, waiter->Stderr().find("stays locked")) << waiter->Stderr();
    EXPECT_TRUE(numbers.insert(number).second) << number << " twice";
  }
  End(*stopped, SIGKILL);
  for (auto & waiter : waiters) {
    End(*waiter, SIGTERM);
  }
  unlink(path.c_str());
}

// A numbering lock file of the test's own, locked before it stands at `path` (as a process of
// ours makes it); -1 when it could not be put there.
int PutLockedFile(const std::string & path)
{
  const std::string own = path + ".test";
  const int fd = open(own.c_str(), O_RDONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return -1;
  }
  const bool put = flock(fd, LOCK_EX | LOCK_NB) == 0 && rename(own.c_str(), path.c_str()) == 0;
  if (!put) {
    unlink(own.c_str());
    close(fd);
    return -1;
  }
  return fd;
}

// Whether process `pid` has the file that stands at `path` open.
bool HasOpen(pid_t pid, const std::string & path)
{
  struct stat named{};
  if (stat(path.c_str(), &named) != 0) {
    return false;
  }
  std::error_code error;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto & entry : std::filesystem::directory_iterator(fds, error)) {
    struct stat open_file{};
    if (stat(entry.path().c_str(), &open_file) == 0 && open_file.st_dev == named.st_dev &&
      open_file.st_ino == named.st_ino)
    {
      return true;
    }
  }
  return false;
}

// Holders that keep the numbering lock in turn, each well within the lock's bound (5 s) but
// together past it, are each waited for: the waiter behind them is merely queued, gives up on
// nobody, and chooses under the lock after them.
TEST_F(FiveNumbers, AWaiterBehindSlowHoldersInTurnWaitsForEachOfThem)
{
  constexpr auto kEachHolds = 3s;
  const std::string path = NumberingLockPath(domain_);
  int held = PutLockedFile(path);
  ASSERT_GE(held, 0);
  auto waiter = Holder();
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return HasOpen(waiter->Pid(), path);}, kMeetWait))
    << waiter->Stderr();
  for (int holder = 0; holder < 2; ++holder) {
    std::this_thread::sleep_for(kEachHolds);
    // The next holder's file replaces this one's as it lets go.
    const int next = holder == 0 ? PutLockedFile(path) : -1;
    if (next < 0) {
      unlink(path.c_str());
    }
    close(held);
    held = next;
    ASSERT_TRUE(holder == 1 || held >= 0);
  }
  EXPECT_NE("(none)", Numbers(*waiter).substr(0, 6));
  EXPECT_EQ(std::string::npos, waiter->Stderr().find("stays locked")) << waiter->Stderr();
  End(*waiter, SIGTERM);
}

// A process killed while it holds the numbering lock holds nobody up: the kernel lets its lock go,
// and the next process takes the file as it stands, without waiting for the bound.
TEST_F(FiveNumbers, AHolderKilledInsideTheNumberingLockHoldsNobodyUp)
{
  const std::string path = NumberingLockPath(domain_);
  auto killed = Holder("5");
  ASSERT_TRUE(StopInsideNumberingLock(*killed, path));
  End(*killed, SIGKILL);
  auto next = Holder();
  const std::string number = Numbers(*next);
  EXPECT_EQ(std::string::npos, next->Stderr().find("stays locked")) << next->Stderr();
  EXPECT_NE("(none)", number.substr(0, 6));
  End(*next, SIGTERM);
  struct stat info{};
  EXPECT_NE(0, stat(path.c_str(), &info)) << "the lock file outlives its last holder";
  wire_test::RemoveDeadPortsOfDomain(domain_);
}

// Ten processes that start at once in a domain of 120 numbers each take a number of their own,
// and the last to let the numbering lock go removes its file.
TEST(ParticipantNumbers, TenProcessesStartingTogetherTakeTenNumbers)
{
  const int domain = wire_test::OtherDomainId();
  ASSERT_GE(domain, 0);
  wire_test::RemoveDeadPortsOfDomain(domain);
  const std::map<std::string, std::string> environment{
    {"ROS_DOMAIN_ID", std::to_string(domain)},
    {"ROS_AUTOMATIC_DISCOVERY_RANGE", "LOCALHOST"}, {"ROS_LOCALHOST_ONLY", "1"}};
  std::vector<std::unique_ptr<startup_test::ChildProcess>> holders;
  for (int i = 0; i < 10; ++i) {
    holders.push_back(std::make_unique<startup_test::ChildProcess>(
        NUMBER_HOLDER_EXE, std::vector<std::string>{}, environment));
  }
  std::set<std::string> numbers;
  for (auto & holder : holders) {
    ASSERT_TRUE(velkaron_test::WaitUntil(
        [&] {return holder->Stdout().find('\n') != std::string::npos;}, kMeetWait))
      << holder->Stderr();
    const std::string out = holder->Stdout();
    EXPECT_TRUE(numbers.insert(out.substr(0, out.find('\n'))).second) << out;
    EXPECT_EQ(std::string::npos, holder->Stderr().find("stays locked")) << holder->Stderr();
  }
  struct stat info{};
  EXPECT_NE(0, stat(NumberingLockPath(domain).c_str(), &info));
  for (auto & holder : holders) {
    holder->Signal(SIGTERM);
    EXPECT_TRUE(holder->Wait(kMeetWait));
  }
  wire_test::RemoveDeadPortsOfDomain(domain);
}

// The numbering lock file removed from outside (a clean-up of /dev/shm) while a holder holds it:
// a newcomer (here this test) takes the new file at once. The old holder, letting go, must leave
// the newcomer's file alone; otherwise the next process to choose does so beside the newcomer.
TEST_F(FiveNumbers, AHolderWhoseLockFileWasReplacedLeavesTheNewFileInPlace)
{
  const std::string path = NumberingLockPath(domain_);
  auto first = Holder("5");
  ASSERT_TRUE(StopInsideNumberingLock(*first, path));
  ASSERT_EQ(0, unlink(path.c_str()));
  const int newcomer = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(newcomer, 0);
  ASSERT_EQ(0, flock(newcomer, LOCK_EX | LOCK_NB));
  struct stat held{};
  ASSERT_EQ(0, fstat(newcomer, &held));
  first->Signal(SIGCONT);
  // The first lets go and goes on to its next numbers: it has them all, or it waits its bound
  // for the newcomer's lock and says so.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      return first->Stdout().find('\n') != std::string::npos ||
      first->Stderr().find("stays locked") != std::string::npos;
    }, kMeetWait));
  struct stat after{};
  EXPECT_TRUE(stat(path.c_str(), &after) == 0 && after.st_ino == held.st_ino)
    << "the newcomer's lock file was removed by the holder before it";
  close(newcomer);
  Numbers(*first);
  End(*first, SIGTERM);
  unlink(path.c_str());
}

}  // namespace
