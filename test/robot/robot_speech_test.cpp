// Speech: event speeches by priority, formatting, the speech-status topic, and the state speech
// after 600 s of silence on a driven clock.
#include <chrono>
#include <string>
#include <vector>

#include <velkaron_protocol/msg/speak_status.hpp>

#include "robot_fixture.h"

namespace
{

using robot_test::RobotNodeTest;
using namespace std::chrono_literals;

std::vector<rclcpp::Parameter> Strategies()
{
  return robot_test::SpeechStrategyParameters({
    {"in_no_status", 1000, "all is well"},
    {"in_low_battery", 3, "battery low"},
    {"in_sweep_task_start", 5, "start"},
    {"in_sweep_task_cancel", 6, "cancel"},
    {"in_sweep_task_abort", 5, "abort"},
    {"in_sweep_task_complete", 4, "complete at [%0]"},
    {"slam_work", 5, "no placeholder"},
  });
}

class RobotSpeech : public RobotNodeTest
{
protected:
  void SetUp() override
  {
    RobotNodeTest::SetUp();
    StartRobot(Strategies());
  }

  void Status(bool speaking)
  {
    robot::Robot::SpeakStatus message;
    message.speaking = speaking;
    robot_->SpeakStatusCallback(message);
  }

  std::string Current()
  {
    const robot::RobotStrategyBase * s = robot_->CurrentSpeakingStrategy();
    return s == nullptr ? std::string("<none>") : s->name;
  }
};

TEST_F(RobotSpeech, AMoreImportantSpeechIsNotInterrupted)
{
  Event(0, 10000);  // priority 5
  EXPECT_EQ("in_sweep_task_start", Current());
  Event(0, 10011);  // 6: refused
  Event(0, 10043);  // 5: equally important, spoken
  Event(0, 10001, {"9:00"});  // 4: spoken, formatted
  EXPECT_EQ((std::vector<std::string>{"start", "abort", "complete at 9:00"}), Spoken());
  EXPECT_EQ("in_sweep_task_complete", Current());

  // The end of the speech frees the way for any event.
  Status(true);
  Status(false);
  EXPECT_EQ("<none>", Current());
  Event(0, 10011);
  EXPECT_EQ("cancel", Spoken().back());
}

TEST_F(RobotSpeech, ASpeechThatEndsBeforeTheServiceAnswersIsNoLongerCurrent)
{
  speak_->AnswerWith([this](const Speak::Request &) {
      Status(true);
      Status(false);
      return Speak::Response();
    });
  Event(0, 10000);  // priority 5, over before its call returns
  EXPECT_EQ("<none>", Current());
  Event(0, 10011);  // 6: nothing is speaking, so it is spoken
  EXPECT_EQ((std::vector<std::string>{"start", "cancel"}), Spoken());
}

TEST_F(RobotSpeech, ArgumentsThatDoNotFitTheTextAreNotSpoken)
{
  Event(0, 10008, {"x"});
  EXPECT_TRUE(Spoken().empty());
  EXPECT_EQ("<none>", Current());
}

TEST_F(RobotSpeech, AFailedSpeechLeavesTheCurrentSpeechAsItWas)
{
  Event(0, 10000);
  speak_->Remove();
  Event(0, 10001, {"x"});  // the service is gone: the call fails after its server wait
  EXPECT_EQ("in_sweep_task_start", Current());
  speak_->Restore();
}

TEST_F(RobotSpeech, OnlyTheEndOfASpeechStampsTheSilence)
{
  Status(true);
  Status(true);
  clock_->Advance(590s);
  Status(false);  // silence counts from here
  Status(false);
  clock_->Advance(20s);
  // 610 s after start but only 20 s of silence: the idle thread looks and says nothing.
  ASSERT_TRUE(clock_->WaitForSleeper(clock_->Now()));
  EXPECT_EQ(0u, speak_->RequestCount());
}

TEST_F(RobotSpeech, TheStateIsSpokenOnceAfter600SecondsOfSilence)
{
  clock_->Advance(599s);
  ASSERT_TRUE(clock_->WaitForSleeper(clock_->Now()));
  EXPECT_EQ(0u, speak_->RequestCount());
  clock_->Advance(1s);
  ASSERT_TRUE(speak_->WaitForRequests(1));
  EXPECT_EQ("all is well", Spoken().front());
  EXPECT_EQ("in_no_status", Current());
  // Once per silence, not once a second.
  for (int second = 0; second < 3; ++second) {
    clock_->Advance(1s);
    ASSERT_TRUE(clock_->WaitForSleeper(clock_->Now()));
  }
  EXPECT_EQ(1u, speak_->RequestCount());

  // The state is low battery now: the next state speech says so.
  robot::RobotInfo info;
  robot_test::SetBattery(info, 5);
  ASSERT_EQ(0, Send(info));
  robot_->HandleRobotData();  // the low-battery event is spoken at once
  ASSERT_EQ(2u, speak_->RequestCount());
  clock_->Advance(600s);
  ASSERT_TRUE(speak_->WaitForRequests(3));
  EXPECT_EQ((std::vector<std::string>{"all is well", "battery low", "battery low"}), Spoken());
}

}  // namespace
