// Participants that take numbers beyond the first few of the domain (the first ones' shared-memory
// ports are held by other or killed processes, or a profile numbers them) still meet each other
// on loopback, as the first numbers do.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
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
// chance of a later announcement would have met by then too.
constexpr auto kMeetWait = 10s;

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
  explicit Participant(int32_t number)
  {
    wire_test::DomainId();
    const auto settings = rclcpp::detail::DdsSettings::FromEnvironment();
    auto qos = rclcpp::detail::ParticipantQos(settings);
    qos.wire_protocol().participant_id = number;
    participant = dds::DomainParticipantFactory::get_instance()->create_participant(
      settings.domain_id, qos, &meetings, dds::StatusMask::none());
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

}  // namespace
