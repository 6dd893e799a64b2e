// Participants that take numbers beyond the first few of the domain (the first ones' shared-memory
// ports are held by other or killed processes, or a profile numbers them) still meet each other
// on loopback, as the first numbers do.
#include <atomic>
#include <chrono>
#include <memory>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>
#include <gtest/gtest.h>

#include "dds_participant.hpp"
#include "ros2_wire/wire_test_env.h"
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

}  // namespace
